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
// the budget exceeds the cost and no poll is requested, and a refused charge
// leaves the budget as it was. The request is read from its place in the
// runtime, whatever precedes the budget there.
TEST(LocalBudget, ChargesOnlyAboveTheCostWithoutAPollRequest) {
  struct Runtime {
    u64 before[5];
    EeCycleBudget budget;
  };
  const u32 budgets[] = {0, 1, 31, 32, 33, 64, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  const u32 polls[] = {0, 1, 0x80000000u};
  for (u32 start : budgets) {
    for (u32 poll : polls) {
      SCOPED_TRACE(testing::Message() << std::hex << "budget " << start << " poll " << poll);
      Runtime rt{};
      rt.budget.cycleBudget = start;
      rt.budget.pollRequest = poll;
      LocalBudget local(rt.budget);
      const bool charges = start > 32 && poll == 0;
      EXPECT_EQ(local.charge(32, &rt), charges);
      EXPECT_EQ(local.budget, charges ? start - 32 : start);
      local.store();
      EXPECT_EQ(rt.budget.chargedCycles, charges ? 32u : 0u);
      EXPECT_EQ(rt.budget.cycleBudget, local.budget);
    }
  }
}

}  // namespace
}  // namespace ee_prelude
