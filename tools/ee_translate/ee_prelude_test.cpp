#include "tools/ee_translate/ee_prelude.h"

#include <gtest/gtest.h>

#include "tools/ee_translate/entry_facts.h"

#include <bit>
#include <memory>
#include <vector>

namespace ee_prelude {
namespace {

// The generator plans tests of bases by the bound the generated code tests.
static_assert(ee_translate::kPlainBaseBound == kPlainBaseLimit && ee_translate::kBasedSpan == kBasedSpan);

// The based form of an access reaches the bytes the address form reaches:
// at and past the limit, across the end of RDRAM, in its mirror and where
// base + offset wraps around.
TEST(BasedAccess, ReachesWhatTheAddressFormReaches) {
  struct Case {
    u32 base, offset;
  };
  constexpr u32 kLimit = kPlainRdramLimit, kEnd = PS2_RAM_SIZE;
  const Case cases[] = {
      {0, 0},           {0, 0x7FFF},         {kLimit - 9, 8},        {kLimit - 8, 8}, {kLimit - 1, 1}, {kLimit - 1, 0x7FFF},
      {kLimit, 0},      {kEnd - 8, 0},       {kEnd - 2, 0},          {kEnd - 1, 1},   {kEnd, 4},
      {0x0FFFFFF0u, 8}, {0xFFFFFFFCu, 8},    {0xFFFF8001u, 0x7FFF},
      // Around the bound small offsets share, and the first offset past it.
      {kLimit - 4097, 4095}, {kLimit - 4096, 0}, {kLimit - 4096, 4095}, {kLimit - 4097, 4096}, {kLimit - 4096, 4096},
      {kLimit - 1, 15},
  };
  std::vector<u8> ram(kEnd);
  for (u32 k = 0; k < kEnd; ++k) ram[k] = static_cast<u8>(k * 7 + 3);
  auto ctx = std::make_unique<R5900Context>();
  SharedBudget budget;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.base << " + " << c.offset);
    const u32 a = c.base + c.offset;
    EXPECT_EQ((loadBased<u8>(ram.data(), ctx.get(), nullptr, c.base, c.offset, 0, 0, budget)),
              (load<u8>(ram.data(), ctx.get(), nullptr, a, 0, 0, budget)));
    EXPECT_EQ((loadBased<u32>(ram.data(), ctx.get(), nullptr, c.base, c.offset, 0, 0, budget)),
              (load<u32>(ram.data(), ctx.get(), nullptr, a, 0, 0, budget)));
    EXPECT_EQ((loadBased<u64>(ram.data(), ctx.get(), nullptr, c.base, c.offset, 0, 0, budget)),
              (load<u64>(ram.data(), ctx.get(), nullptr, a, 0, 0, budget)));
    EXPECT_EQ(std::bit_cast<u32>(loadFloatBased(ram.data(), ctx.get(), nullptr, c.base, c.offset, 0, 0, budget)),
              std::bit_cast<u32>(loadFloat(ram.data(), ctx.get(), nullptr, a, 0, 0, budget)));
    std::vector<u8> viaAddress = ram;
    storeBased<u64>(ram.data(), ctx.get(), nullptr, c.base, c.offset, 0x1122334455667788ull, 0, 0, budget);
    store<u64>(viaAddress.data(), ctx.get(), nullptr, a, 0x1122334455667788ull, 0, 0, budget);
    EXPECT_TRUE(ram == viaAddress);
  }
}

// The back edge's charge against the reference rule: it charges only when
// the budget exceeds the cost and no poll was requested when the budget was
// loaded, and a refused charge leaves the record as it was.
TEST(LocalBudget, ChargesOnlyAboveTheCostWithoutAPollRequest) {
  const u32 budgets[] = {0, 1, 31, 32, 33, 64, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  const u32 polls[] = {0, 1, 0x80000000u};
  for (u32 start : budgets) {
    for (u32 poll : polls) {
      SCOPED_TRACE(testing::Message() << std::hex << "budget " << start << " poll " << poll);
      EeCycleBudget shared{};
      shared.cycleBudget = start;
      shared.pollRequest = poll;
      LocalBudget local(shared);
      const bool charges = start > 32 && poll == 0;
      EXPECT_EQ(local.charge(32), charges);
      EXPECT_EQ(local.charge(32), charges && start - 32 > 32);
      local.store();
      const u32 spent = !charges ? 0 : start - 32 > 32 ? 64 : 32;
      EXPECT_EQ(shared.chargedCycles, spent);
      EXPECT_EQ(shared.cycleBudget, start - spent);
    }
  }
}

// A request the kernel makes inside a runtime entry (between store and load)
// stops the next charge; one made meanwhile elsewhere waits for the budget,
// and what was charged before either still reaches the record.
TEST(LocalBudget, ARequestIsSeenWhereTheBudgetIsLoaded) {
  EeCycleBudget shared{};
  shared.cycleBudget = 100;
  LocalBudget local(shared);
  ASSERT_TRUE(local.charge(32));
  shared.pollRequest = 1;  // from another thread: not seen yet
  EXPECT_TRUE(local.charge(32));
  local.store();
  EXPECT_EQ(shared.chargedCycles, 64u);
  EXPECT_EQ(shared.cycleBudget, 36u);
  local.load();  // back from the runtime with the request standing
  EXPECT_FALSE(local.charge(1));
  local.store();
  EXPECT_EQ(shared.chargedCycles, 64u);
  EXPECT_EQ(shared.cycleBudget, 36u);
  shared.pollRequest = 0;  // the kernel cleared it inside the next entry
  local.load();
  EXPECT_TRUE(local.charge(32));
  EXPECT_FALSE(local.charge(4));
  local.store();
  EXPECT_EQ(shared.chargedCycles, 96u);
  EXPECT_EQ(shared.cycleBudget, 4u);
}

// An inlined callee's return goes on in place while the budget has cycles:
// a stop made inside one of the callee's runtime entries (which also sets
// the poll request) is seen there, one from another thread waits for the
// budget as at the back edges.
TEST(LocalBudget, AnInlinedReturnSeesAStopMadeInsideTheCallee) {
  EeCycleBudget shared{};
  shared.cycleBudget = 100;
  LocalBudget local(shared);
  ASSERT_TRUE(local.charge(8));  // the admission's charge
  EXPECT_TRUE(inlinedCallGoesOn(nullptr, local));
  shared.pollRequest = 1;  // another thread: not seen yet
  EXPECT_TRUE(inlinedCallGoesOn(nullptr, local));
  local.store();  // a slow access in the callee enters the runtime, which asks for a stop
  local.load();
  EXPECT_FALSE(inlinedCallGoesOn(nullptr, local));
  shared.pollRequest = 0;
  shared.cycleBudget = 9;
  local.load();
  ASSERT_TRUE(local.charge(8));  // the charge leaves at least one cycle
  EXPECT_TRUE(inlinedCallGoesOn(nullptr, local));
}

}  // namespace
}  // namespace ee_prelude
