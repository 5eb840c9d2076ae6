// The SIF command state block: a round trip is byte-identical, and every
// malformed block is refused with the state unchanged.
#include <gtest/gtest.h>

#include <vector>

#include "sif/sif_test_support.h"

namespace {

using namespace ps2_stubs;
using sif_test::SifRig;

std::vector<u8> saved(SifCommandState& s) {
  std::vector<u8> out;
  saveSifCommandState(s, out);
  return out;
}

void fill(SifCommandState& s) {
  // Keys are added out of order so that the save has to sort them. 0x80000001 * 3 wraps to
  // 0x80000003, and that entry replaces a default one.
  for (u32 r : {9u, 3u, 0x80000001u, 77u}) s.registers[r] = r * 3;
  for (u32 r : {5u, 1u}) s.softwareRegisters[r] = r + 100;
  s.handlers[0x80000020] = {0x100400, 7};
  s.handlers[0x80000002] = {0x100800, 8};
  s.commandBuffer = 0x1000;
  s.systemCommandBuffer = 0x2000;
  s.initialised = true;
  s.dmaNextId = 42;
}

TEST(SifCommandStateBlock, SaveLoadSaveIsByteIdentical) {
  SifRig a, b;
  fill(a.command());
  const std::vector<u8> first = saved(a.command());
  size_t at = 0;
  ASSERT_TRUE(loadSifCommandState(b.command(), first.data(), first.size(), at));
  EXPECT_EQ(at, first.size());
  EXPECT_EQ(saved(b.command()), first);
  // Reads back through the guest calls: 77 * 3 = 231 and 5 + 100 = 105.
  EXPECT_EQ(b.call(sceSifGetReg, {77}), 231);
  EXPECT_EQ(b.call(sceSifGetSreg, {5}), 105);
  EXPECT_EQ(b.call(sceSifGetDataTable, {}), 0x1000);
}

TEST(SifCommandStateBlock, MalformedBlocksChangeNothing) {
  SifRig a, b;
  fill(a.command());
  const std::vector<u8> good = saved(a.command());
  const std::vector<u8> before = saved(b.command());
  std::vector<std::vector<u8>> bad;
  // Every proper prefix is tried, so the block is cut inside each field as well as between them.
  for (size_t n = 0; n < good.size(); ++n) bad.emplace_back(good.begin(), good.begin() + n);
  auto patched = [&](size_t offset, u32 value) {
    std::vector<u8> v = good;
    std::memcpy(v.data() + offset, &value, 4);
    return v;
  };
  bad.push_back(patched(0, 2));      // version
  // The register count follows the 4-byte version and the 4-byte counter; 4097 is one more than
  // the loader accepts.
  bad.push_back(patched(8, 4097));   // register count
  std::vector<u8> flag = good;
  // The last byte is the initialised flag, which must be 0 or 1.
  flag[flag.size() - 1] = 2;
  bad.push_back(flag);
  for (const std::vector<u8>& block : bad) {
    size_t at = 0;
    EXPECT_FALSE(loadSifCommandState(b.command(), block.data(), block.size(), at)) << block.size();
    // A refusal must leave the read position alone as well as the state.
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(saved(b.command()), before);
  }
}

TEST(SifCommandStateBlock, AStoredZeroCounterLoadsAsOne) {
  SifRig a, b;
  // The saver writes the 0 as it stands; the loader is what raises it to 1.
  a.command().dmaNextId = 0;
  const std::vector<u8> block = saved(a.command());
  size_t at = 0;
  ASSERT_TRUE(loadSifCommandState(b.command(), block.data(), block.size(), at));
  EXPECT_EQ(b.command().dmaNextId, 1u);
}

}  // namespace
