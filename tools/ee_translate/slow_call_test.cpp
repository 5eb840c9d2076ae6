#include "tools/ee_translate/slow_call.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "tools/ee_translate/ee_prelude.h"

namespace ee_prelude {
namespace {

u64 lowHalf(u128 v) { return static_cast<u64>(v); }
u64 highHalf(u128 v) { return static_cast<u64>(v >> 64); }

// A value of T's width with every byte distinct and the top bit set, so a
// lost or sign-extended half shows.
template <typename T>
T pattern(u32 seed) {
  u128 v = 0;
  for (unsigned k = 0; k < sizeof(T); ++k) v |= static_cast<u128>((seed * 29 + k * 17 + 0x80) & 0xFF) << (8 * k);
  return static_cast<T>(v | (static_cast<u128>(0x80) << (8 * (sizeof(T) - 1))));
}

class SlowCall : public ::testing::Test {
 protected:
  void SetUp() override {
    rt = std::make_unique<PS2Runtime>();
    ASSERT_TRUE(rt->initialize());
    ctx = std::make_unique<R5900Context>();
  }
  u8* rdram() { return rt->rdram(); }

  // Stores a pattern at addr through the slow path and loads it back, as a
  // delay-slot access when br != 0; the runtime sees pc and the bracket.
  template <typename T>
  void roundTrip(u32 addr, u32 pc, u32 br) {
    SCOPED_TRACE(testing::Message() << sizeof(T) << " bytes at " << std::hex << addr << " br " << br);
    LocalBudget budget(rt->budget());
    const T v = pattern<T>(addr + sizeof(T));
    const bool slow = needsSlowPath<T>(addr);
    ctx->pc = 0;
    store<T>(rdram(), ctx.get(), rt.get(), addr, v, pc, br, budget);
    EXPECT_EQ(ctx->pc, slow ? pc : 0);
    EXPECT_EQ(ctx->inDelaySlot, 0);
    if (slow && br != 0) {
      EXPECT_EQ(ctx->delaySlotBranchPc, br);
    }
    ctx->pc = 0;
    const T back = load<T>(rdram(), ctx.get(), rt.get(), addr, pc + 4, br == 0 ? 0 : br + 4, budget);
    EXPECT_EQ(ctx->pc, slow ? pc + 4 : 0);
    EXPECT_EQ(lowHalf(back), lowHalf(v));
    EXPECT_EQ(highHalf(back), highHalf(v));
    for (unsigned k = 0; k < sizeof(T); ++k)
      EXPECT_EQ(u8(load<u8>(rdram(), ctx.get(), rt.get(), addr + k, pc, 0, budget)), u8(v >> (8 * k))) << k;
  }
  template <typename... T>
  void roundTripEach(u32 addr, u32 pc, u32 br) {
    (roundTrip<T>(addr, pc, br), ...);
  }

  std::unique_ptr<PS2Runtime> rt;
  std::unique_ptr<R5900Context> ctx;
};

// Every width both ways through the runtime (scratchpad, at both ends),
// and across the end of RDRAM where the slow path wraps byte by byte; with
// pcs above 2^31, which the call site pushes sign-extended.
TEST_F(SlowCall, CarriesEveryWidthBothWays) {
  struct At {
    u32 pc, br;
  };
  const At ats[] = {{0x00100000u, 0}, {0x00200004u, 0x00200000u}, {0x80001004u, 0x80001000u}, {0xFFFFFFF0u, 0}};
  for (const auto& at : ats) {
    for (u32 addr : {0x70000000u, 0x70000010u, 0x70003FF0u}) roundTripEach<u8, u16, u32, u64, u128>(addr, at.pc, at.br);
    for (u32 back : {1u, 2u, 3u, 7u, 8u, 15u}) roundTripEach<u16, u32, u64, u128>(PS2_RAM_SIZE - back, at.pc, at.br);
  }
}

// The runtime sees the budget as the shared record, with what back edges
// charged before the access.
TEST_F(SlowCall, SeesTheSharedBudget) {
  rt->budget().cycleBudget = 1000;
  rt->budget().chargedCycles = 0;
  LocalBudget budget(rt->budget());
  ASSERT_TRUE(budget.charge(100));
  store<u32>(rdram(), ctx.get(), rt.get(), 0x70000040u, 7, 0x100000, 0, budget);
  EXPECT_EQ(rt->budget().cycleBudget, 900u);
  EXPECT_EQ(rt->budget().chargedCycles, 100u);
  ASSERT_TRUE(budget.charge(100));
  EXPECT_EQ(load<u32>(rdram(), ctx.get(), rt.get(), 0x70000040u, 0x100004, 0, budget), 7u);
  EXPECT_EQ(rt->budget().cycleBudget, 800u);
  EXPECT_EQ(rt->budget().chargedCycles, 200u);
  EXPECT_EQ(budget.budget, 800u);
}

struct Refusal : std::runtime_error {
  Refusal(const std::string& what, int code) : std::runtime_error(what), code(code) {}
  int code;
};
const void* g_thrown = nullptr;  // the object the body threw, to compare with the caught one

template <int Code>
void refuse(SlowFrame& f) {
  try {
    throw Refusal("refused at " + std::to_string(static_cast<u32>(f.addr)), Code);
  } catch (const Refusal& r) {
    g_thrown = &r;
    throw;
  }
}
void refuseWithInt(SlowFrame&) { throw 42; }

// A failure in the slow path reaches the caller as the same object, of its
// own type and message, for loads and stores of every width; a later call
// starts clean.
TEST(SlowCallFailure, ArrivesAtTheCallerAsThrown) {
  auto ctx = std::make_unique<R5900Context>();
  auto expectRefusal = [](auto&& access, int code) {
    try {
      access();
      ADD_FAILURE() << "no exception";
    } catch (const Refusal& r) {
      EXPECT_STREQ(r.what(), "refused at 4660");
      EXPECT_EQ(r.code, code);
      EXPECT_EQ(&r, g_thrown);
    }
  };
  u8* const ram = nullptr;
  PS2Runtime* const rt = nullptr;
  const SlowEntry refuse1 = &guardedEntry<&refuse<1>>, refuse2 = &guardedEntry<&refuse<2>>;
  expectRefusal([&] { slowLoadVia<u8>(refuse1, ram, ctx.get(), rt, 0x1234, 0, 0); }, 1);
  expectRefusal([&] { slowLoadVia<u16>(refuse1, ram, ctx.get(), rt, 0x1234, 0, 0); }, 1);
  expectRefusal([&] { slowLoadVia<u32>(refuse2, ram, ctx.get(), rt, 0x1234, 0, 0); }, 2);
  expectRefusal([&] { slowLoadVia<u64>(refuse2, ram, ctx.get(), rt, 0x1234, 0, 0); }, 2);
  expectRefusal([&] { slowLoadVia<u128>(refuse1, ram, ctx.get(), rt, 0x1234, 0, 0); }, 1);
  expectRefusal([&] { slowStoreVia<u8>(refuse2, ram, ctx.get(), rt, 0x1234, u8{1}, 0, 0); }, 2);
  expectRefusal([&] { slowStoreVia<u32>(refuse1, ram, ctx.get(), rt, 0x1234, 1u, 0, 0); }, 1);
  expectRefusal([&] { slowStoreVia<u128>(refuse2, ram, ctx.get(), rt, 0x1234, u128{1}, 0, 0); }, 2);
  EXPECT_THROW(slowLoadVia<u32>(&guardedEntry<&refuseWithInt>, ram, ctx.get(), rt, 0, 0, 0), int);
  EXPECT_THROW(slowStoreVia<u64>(&guardedEntry<&refuseWithInt>, ram, ctx.get(), rt, 0, 5, 0, 0), int);

  std::vector<u8> wrap(PS2_RAM_SIZE, 0x5A);
  EXPECT_EQ(slowLoadCall<u32>(wrap.data(), ctx.get(), rt, PS2_RAM_SIZE - 2, 0x100, 0), 0x5A5A5A5Au);
}

}  // namespace
}  // namespace ee_prelude
