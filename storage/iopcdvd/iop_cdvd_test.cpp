/*
 * Drives the service through its export numbers, as an IOP module would, with fake host, memory
 * and event flags behind it. The tests follow one another's effects within a sequence: a call
 * changes the error code, callback or event flag, and later calls read it back. The last test
 * saves such a state, loads it into a second service and compares the two blocks byte for byte.
 */
#include "storage/iopcdvd/iop_cdvd.h"

#include <gtest/gtest.h>

#include "storage/iopcdvd/iop_cdvd_test_support.h"

namespace storage {
namespace {

struct IopCdvdTest : ::testing::Test, testing::CdvdRig {
  std::optional<uint32_t> call(uint16_t number, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t gp = 0) {
    return cdvd.handleImport(number, {a0, a1, a2, gp});
  }
};

TEST_F(IopCdvdTest, FixedAnswersAndUnservedExports) {
  const std::pair<uint16_t, uint32_t> fixed[] = {{12, 0x14}, {13, 2}, {28, 10}, {5, 1}, {11, 0}, {8, 0}, {75, 1}};
  for (const auto& [number, v0] : fixed) EXPECT_EQ(call(number, 3), v0) << number;
  // The numbers lie mostly next to served exports, so a range that is too wide would show.
  for (uint16_t unserved : {0, 1, 2, 3, 9, 14, 27, 29, 49, 51, 74, 76, 300}) EXPECT_FALSE(call(unserved)) << unserved;
}

TEST_F(IopCdvdTest, CallbacksFollowReadsAndSeeksOnly) {
  EXPECT_EQ(call(37, 0x12340, 0, 0, 0x9000), 0u);
  EXPECT_EQ(call(37, 0x45600, 0, 0, 0x9100), 0x12340u);
  // The target lies above the 2 MiB of RAM, so the read fails and leaves its error code for export
  // 8.
  EXPECT_EQ(call(6, 0, 1, 0x300000), 0u);  // no room: failed, nothing pending
  EXPECT_FALSE(cdvd.takePendingCallback().pending);
  EXPECT_EQ(call(8), kCdvdReadFailed);
  EXPECT_EQ(call(7, 99), 1u);
  // The successful seek has cleared the read's error.
  EXPECT_EQ(call(8), 0u);
  const IopCdvdPendingCallback seek = cdvd.takePendingCallback();
  EXPECT_TRUE(seek.pending);
  EXPECT_EQ(seek.function, 0x45600u);
  EXPECT_EQ(seek.gp, 0x9100u);
  EXPECT_EQ(seek.reason, kCdvdReasonSeek);
  EXPECT_FALSE(cdvd.takePendingCallback().pending);  // taken once
  EXPECT_EQ(call(6, 0, 0, 0x1000), 1u);              // 0 sectors: a successful read
  EXPECT_EQ(cdvd.takePendingCallback().reason, kCdvdReasonRead);

  EXPECT_EQ(call(4, 5), 1u);  // mode 5 keeps the callback
  // Setting the function already in place reads it back without changing it, as the previous one
  // is returned.
  EXPECT_EQ(call(37, 0x45600), 0x45600u);
  EXPECT_EQ(call(4, 0), 1u);
  EXPECT_EQ(call(37, 0), 0u);
}

TEST_F(IopCdvdTest, MultiFunctionSubCodes) {
  ram.write32(0x800, 0xCAFE0030);
  EXPECT_EQ(call(50, static_cast<uint32_t>(-11)), 3u);
  EXPECT_EQ(call(50, static_cast<uint32_t>(-11)), 3u);  // created once
  EXPECT_EQ(events.flags[3], kCdvdFlagBits);
  EXPECT_EQ(events.calls, std::vector<std::string>{"create 2 0"});
  struct Case {
    int32_t sub;
    uint32_t p, v0;
  };
  // The order matters. Sub code -2 loads 0x30, the low byte of the word at 0x800, as the error
  // code, and the calls with 1 and -1 then write it out. The final -2 with no parameter sets it
  // back to 0.
  const Case cases[] = {{-23, 0x800, 0xCAFE0030}, {-23, 0, 0}, {-18, 0x800, 0}, {-17, 0, 5000}, {-15, 0, 15000},
                        {-9, 0, 550},          {-2, 0x800, 0x30}, {3, 0, 0},     {-24, 0, 0},    {-5, 0, 0},
                        {1, 0x900, 1},         {-1, 0x904, 1},   {2, 0, 2},      {-1, 0, 2},     {-2, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(call(50, static_cast<uint32_t>(c.sub), c.p), c.v0) << c.sub;
  EXPECT_EQ(ram.read32(0x900), 0x30u);  // the error code's low byte, as a word
  EXPECT_EQ(ram.read32(0x904), 0x30u);
  EXPECT_EQ(call(7, 1), 1u);  // a seek sets the flag's bits
  // 41 is 0x29 in decimal, the value of kCdvdFlagBits.
  EXPECT_EQ(events.calls.back(), "set 3 41");
}

TEST_F(IopCdvdTest, StateBlockRoundTripsAndRefusesOtherVersions) {
  std::vector<uint8_t> idle;
  cdvd.saveState(idle);
  EXPECT_EQ(idle.size(), 38u);
  call(37, 0x45600, 0, 0, 0x9100);
  call(75, 2);
  call(7, 1234);
  call(50, static_cast<uint32_t>(-11));
  // Mode 5 comes last because another mode would drop the callback and the seek's pending
  // completion, and the block would shrink to 38 bytes.
  call(4, 5);
  std::vector<uint8_t> busy;
  cdvd.saveState(busy);
  ASSERT_EQ(busy.size(), 50u);

  testing::CdvdRig other;
  size_t pos = 0;
  ASSERT_TRUE(other.cdvd.loadState(busy.data(), busy.size(), pos));
  EXPECT_EQ(pos, 50u);
  std::vector<uint8_t> again;
  other.cdvd.saveState(again);
  EXPECT_EQ(again, busy);
  EXPECT_EQ(other.cdvd.takePendingCallback().reason, kCdvdReasonSeek);

  std::vector<uint8_t> v2 = busy;
  v2[0] = 2;
  using Block = std::pair<const uint8_t*, size_t>;
  // Another version, a block one byte short and no data at all must each be refused without moving
  // the position.
  for (const auto& [bytes, size] : std::vector<Block>{{v2.data(), v2.size()}, {busy.data(), 49}, {nullptr, 0}}) {
    size_t at = 0;
    EXPECT_FALSE(cdvd.loadState(bytes, size, at));
    EXPECT_EQ(at, 0u);
  }
  std::vector<uint8_t> unchanged;
  cdvd.saveState(unchanged);
  EXPECT_EQ(unchanged, busy);
}

}  // namespace
}  // namespace storage
