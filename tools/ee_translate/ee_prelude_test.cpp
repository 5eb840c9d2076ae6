// The base-and-displacement accesses of generated code against the
// per-address path they shortcut: same value, same memory, same context
// (pc, exception state) for bases at and around the range edges.
#include "tools/ee_translate/ee_prelude.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "runtime/ps2_runtime.h"

namespace {

using ee_prelude::kBaseMargin;
using ee_prelude::kPlainRdramLimit;

struct Case {
  const char* name;
  u32 base;
  s32 disp;
};
// Bases just inside and just outside the shared test, both displacement
// extremes, mirrors, the RDRAM end and addresses that fail.
const Case kCases[] = {
    {"lowest shared base, most negative displacement", kBaseMargin, -0x8000},
    {"below the shared range", kBaseMargin - 1, -0x8000},
    {"highest shared base, largest displacement", kPlainRdramLimit - kBaseMargin - 1, 0x7FFF},
    {"above the shared range", kPlainRdramLimit - kBaseMargin, 0x7FFF},
    {"base 0 with a positive displacement", 0, 0x40},
    {"base 0 with a negative displacement (wraps)", 0, -4},
    {"cached mirror", 0x80100000, 0x10},
    {"uncached mirror, negative displacement", 0x20100010, -0x10},
    {"crossing the RDRAM end", PS2_RAM_SIZE - 0x10, 0xE},
    {"scratchpad", 0x70000000, 0x100},
    {"misaligned register address", 0x10000000, 2},
    {"unmapped TLB address", 0xC0001000, 0},
};

class BasedAccess : public ::testing::Test {
 protected:
  std::unique_ptr<PS2Runtime> rt = std::make_unique<PS2Runtime>();
  ee_prelude::SharedBudget budget;
  void SetUp() override {
    ASSERT_TRUE(rt->initialize());
    for (u32 k = 0; k < PS2_RAM_SIZE; k += 4093) rt->rdram()[k] = static_cast<u8>(k * 7 + 1);
    for (u32 k = PS2_RAM_SIZE - 64; k < PS2_RAM_SIZE; ++k) rt->rdram()[k] = static_cast<u8>(k);
    for (u32 k = 0; k < 64; ++k) rt->rdram()[k] = static_cast<u8>(0xA0 + k);
  }
  static R5900Context freshContext() {
    R5900Context c;
    c.reset();
    return c;
  }
  static void expectSameContext(const R5900Context& a, const R5900Context& b) {
    EXPECT_EQ(a.pc, b.pc);
    EXPECT_EQ(a.cop0Cause, b.cop0Cause);
    EXPECT_EQ(a.cop0Epc, b.cop0Epc);
    EXPECT_EQ(a.cop0Status, b.cop0Status);
    EXPECT_EQ(a.inDelaySlot, b.inDelaySlot);
  }
  template <typename T>
  void compareLoad(const Case& c) {
    R5900Context viaBase = freshContext(), viaAddr = freshContext();
    const T a = ee_prelude::loadAt<T>(rt->rdram(), &viaBase, rt.get(), c.base, c.disp, 0x200104, 0, budget);
    const T b = ee_prelude::load<T>(rt->rdram(), &viaAddr, rt.get(), c.base + static_cast<u32>(c.disp), 0x200104, 0,
                                    budget);
    EXPECT_EQ(a, b) << sizeof(T) << "-byte load";
    expectSameContext(viaBase, viaAddr);
  }
};

TEST_F(BasedAccess, LoadsMatchTheAddressPath) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    compareLoad<u8>(c);
    compareLoad<u16>(c);
    compareLoad<u32>(c);
    compareLoad<u64>(c);
  }
}

TEST_F(BasedAccess, StoresMatchTheAddressPath) {
  auto scratch = std::make_unique<u8[]>(PS2_RAM_SIZE);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const u32 addr = c.base + static_cast<u32>(c.disp);
    std::memcpy(scratch.get(), rt->rdram(), PS2_RAM_SIZE);
    R5900Context viaBase = freshContext(), viaAddr = freshContext();
    ee_prelude::store<u32>(rt->rdram(), &viaAddr, rt.get(), addr, 0x11223344u, 0x200100, 0x2000FC, budget);
    const u32 expectedPeek = ee_prelude::load<u32>(rt->rdram(), &viaAddr, rt.get(), addr, 0x200100, 0x2000FC, budget);
    std::swap_ranges(scratch.get(), scratch.get() + PS2_RAM_SIZE, rt->rdram());  // back to before the store
    ee_prelude::storeAt<u32>(rt->rdram(), &viaBase, rt.get(), c.base, c.disp, 0x11223344u, 0x200100, 0x2000FC, budget);
    EXPECT_EQ(ee_prelude::loadAt<u32>(rt->rdram(), &viaBase, rt.get(), c.base, c.disp, 0x200100, 0x2000FC, budget),
              expectedPeek);
    EXPECT_EQ(std::memcmp(scratch.get(), rt->rdram(), PS2_RAM_SIZE), 0) << "RDRAM differs";
    expectSameContext(viaBase, viaAddr);
  }
}

}  // namespace
