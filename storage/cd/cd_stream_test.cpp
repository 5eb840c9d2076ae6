/*
 * Drives the stream entries the way a guest would, through call(), against a fake RDRAM and a host
 * whose VBlank count moves only when a test adds to it. The fixture registers one 100-sector file;
 * streams started on it have an end, while those at LBN 0x200 have none. Sector counts follow from
 * the default 2700 sectors per second, a 64-sector buffer and 16-sector banks. Parking shows up as
 * a ParkedReader exception, and the recorded movie port calls show what the decoder was told.
 */
#include "storage/cd/cd_stream.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "storage/cd/cd_state.h"
#include "storage/cd/cd_test_support.h"

namespace storage {
namespace {

using testing::FakeRdram;
using testing::FakeStreamHost;
using testing::kRdram;
using testing::ParkedReader;
using testing::writeText;

// The fixed guest addresses start at 0x3000, which leaves the memory below untouched for the wrap
// check.
constexpr uint32_t kMode = 0x3000;
constexpr uint32_t kError = 0x3100;
constexpr uint32_t kBuffer = 0x100000;

// The i * 7 part repeats every 256 bytes and would make all sectors alike; i / 2048 adds the
// sector number, so data from a wrong sector fails the comparison.
std::string pattern(size_t n, int seed) {
  std::string d(n, '\0');
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<char>(i * 7 + seed + i / 2048);
  return d;
}

struct CdStreamTest : testing::CdRootTest {
  FakeRdram g;
  FakeStreamHost host;
  std::string data = pattern(100 * 2048, 1);
  RegisteredCdFile file;

  void SetUp() override {
    CdRootTest::SetUp();
    writeText(root / "DATA" / "STREAM.BIN", data);
    ASSERT_TRUE(cd.resolveCdFile("DATA/STREAM.BIN", file));
  }
  int32_t call(CdStreamEntryFn entry, GuestCall c = {}) { return entry(cd, g, c, host); }
  // The speed is byte 1 of the mode record, so it is written into guest memory before the entry
  // reads it there.
  void start(uint32_t lbn, uint8_t speed = 0) {
    g.bytes[kMode + 1] = speed;
    ASSERT_EQ(call(sceCdStStart, {lbn, kMode}), 1);
  }
  int32_t read(uint32_t sectors, uint32_t mode, uint32_t buffer = kBuffer) {
    return call(sceCdStRead, {sectors, buffer, mode, kError});
  }
  int32_t stat() { return call(sceCdStStat); }
};

TEST_F(CdStreamTest, ClockFillsWholeBanksAndLosesWhatTheFullBufferCannotTake) {
  start(0x200);  // no registered file: the stream has no end
  EXPECT_EQ(cd.endLbn, kNoStreamEnd);
  EXPECT_EQ(stat(), 0);
  host.vblanks += 1;
  EXPECT_EQ(stat(), 32);  // 45 made, two banks offered
  EXPECT_EQ(cd.stream.producedSectors, 45u);
  // One VBlank adds 2700 x 1001 = 2,702,700 sixty-thousandths of a sector: 45 whole sectors and
  // 2700 left to carry over.
  EXPECT_EQ(cd.stream.clockRemainder, 2700u);
  host.vblanks += 1;
  EXPECT_EQ(stat(), 64);  // full: 26 lost and the fraction with them
  EXPECT_EQ(cd.stream.clockRemainder, 0u);
  EXPECT_EQ(read(16, 0), 0);  // nothing to read there, but the buffer stays as it was
}

TEST_F(CdStreamTest, LongRunRateIsExact) {
  GuestCall init{0x40000000, 2, 0x1000};  // room for everything the clock makes
  ASSERT_EQ(call(sceCdStInit, init), 1);
  start(0x200);
  host.vblanks += 600;
  EXPECT_EQ(cdStreamAvailableSectors(cd, host), 27027u);  // 600 x 2700 x 1001 / 60000
  // Single steps must add up to the same total as one jump of 600. Dropping the fraction each time
  // would give 600 x 45 = 27000, which is 27 short.
  for (int k = 0; k < 600; ++k) {
    host.vblanks += 1;
    cdStreamAvailableSectors(cd, host);
  }
  EXPECT_EQ(cd.stream.producedSectors, 2u * 27027u);
}

TEST_F(CdStreamTest, SpeedBytesPickTheRate) {
  const std::pair<uint8_t, uint32_t> cases[] = {{2, 675}, {3, 1350}, {11, 1080}, {0, 2700}, {12, 2700}};
  for (const auto& [speed, rate] : cases) {
    start(file.lbn, speed);
    EXPECT_EQ(cd.stream.sectorsPerSecond, rate) << int{speed};
  }
  EXPECT_EQ(call(sceCdStStart, {file.lbn, kRdram - 1}), 1);  // the record does not fit: speed 0
  EXPECT_EQ(cd.stream.sectorsPerSecond, 2700u);
}

TEST_F(CdStreamTest, InitRejectsZeroAndSubBankGeometry) {
  const GuestCall bad[] = {{0, 4, 1}, {64, 0, 1}, {64, 4, 0}, {10, 20, 1}};
  for (const GuestCall& c : bad) EXPECT_EQ(call(sceCdStInit, c), 0) << c.a0 << "/" << c.a1;
  // The refused calls left the earlier geometry in place.
  EXPECT_EQ(cd.stream.bufferSectors, 64u);
  ASSERT_EQ(call(sceCdStInit, {128, 8, 1}), 1);
  EXPECT_EQ(cd.stream.sectorsPerBank, 16u);
  EXPECT_EQ(cd.stream.bankCount, 8u);
  EXPECT_TRUE(cd.stream.initialized);
  EXPECT_EQ(cd.stream.lastClockTick, host.vblanks);
}

TEST_F(CdStreamTest, BlockingReadParksUntilTheNextVBlankThenDelivers) {
  start(file.lbn);
  EXPECT_EQ(cd.endLbn, file.lbn + 100);
  // The exception stands in for the unwind to the scheduler, and the catch block plays the kernel:
  // it lets a VBlank pass and re-enters with the saved words.
  try {
    read(16, 1);
    FAIL() << "the reader did not park";
  } catch (const ParkedReader& p) {
    EXPECT_EQ(p.deadline, host.vblanks);  // woken when the count passes it
    EXPECT_EQ(p.request.requested, 16u);
    EXPECT_EQ(p.request.buffer, kBuffer);
    EXPECT_EQ(p.request.errorAddr, kError);
    EXPECT_EQ(p.request.accumulated, 0u);
    host.vblanks += 1;
    // Three bytes and the terminator dirty the whole word, so the zero checked below must have
    // been written by the resumed read.
    g.put(kError, "\x7f\x7f\x7f");
    const uint32_t words[4] = {p.request.requested, p.request.buffer, p.request.errorAddr, p.request.accumulated};
    EXPECT_EQ(resumeCdStreamRead(cd, g, host, words), 16);
  }
  EXPECT_EQ(g.word(kError), 0u);
  EXPECT_EQ(g.text(kBuffer, 16 * 2048), data.substr(0, 16 * 2048));
  EXPECT_EQ(cd.streamingLbn, file.lbn + 16);
  EXPECT_EQ(stat(), 16);  // 45 made, 16 taken, one whole bank left
  EXPECT_EQ(host.port.calls.back(), "read 32768");
}

TEST_F(CdStreamTest, NonBlockingReadTakesOnlyWhatIsBuffered) {
  start(file.lbn);
  g.put(kError, "\x7f\x7f\x7f");
  EXPECT_EQ(read(16, 0), 0);
  EXPECT_EQ(g.word(kError), 0u);
  host.vblanks += 1;
  EXPECT_EQ(read(40, 0), 32);  // whole banks only
  EXPECT_EQ(g.text(kBuffer, 32 * 2048), data.substr(0, 32 * 2048));
}

TEST_F(CdStreamTest, FileEndIsOfferedWholeAndReportedToTheDecoder) {
  start(file.lbn);
  // The counters and the position are moved together, as if 90 sectors had been read: 100 - 90
  // leaves 10, less than a bank of 16.
  cd.stream.consumedSectors = 90;
  cd.stream.producedSectors = 100;
  cd.streamingLbn = file.lbn + 90;
  EXPECT_EQ(cdStreamBufferedSectors(cd, host), 10u);  // not a bank, but the end is in reach
  EXPECT_EQ(read(64, 1), 10);
  EXPECT_EQ(g.text(kBuffer, 10 * 2048), data.substr(90 * 2048));
  EXPECT_EQ(host.port.calls.back(), "read 20480 ended");
  // At the end a blocking read returns 0 and does not park, since no VBlank could bring more
  // sectors.
  EXPECT_EQ(read(1, 1), 0);
  EXPECT_EQ(host.port.calls.back(), "end");
  EXPECT_EQ(read(1, 0), 0);
  EXPECT_EQ(g.word(kError), 0u);
}

TEST_F(CdStreamTest, FailuresReportTheirStatus) {
  start(file.lbn);
  // One VBlank of sectors is buffered so the blocking reads below reach their failures without
  // parking first.
  host.vblanks += 1;
  EXPECT_EQ(read(16, 1, kRdram - 0x100), 0);  // no room for one sector
  EXPECT_EQ(static_cast<int32_t>(g.word(kError)), -1);
  EXPECT_EQ(cd.lastError, -1);

  // The file stays registered with its LBN while its host copy is gone, so the read itself has to
  // fail.
  fs::remove(root / "DATA" / "STREAM.BIN");
  EXPECT_EQ(read(16, 1), 0);
  EXPECT_EQ(static_cast<int32_t>(g.word(kError)), -1);
  EXPECT_EQ(cd.streamingLbn, file.lbn);  // a failed read does not move the stream

  ASSERT_EQ(call(sceCdStStop), 1);
  EXPECT_EQ(host.port.calls.back(), "end");
  EXPECT_EQ(read(16, 1), 0);  // not streaming
}

TEST_F(CdStreamTest, ReadsLandInMainMemoryOnlyAndNeverWrap) {
  // Without a clock the blocking reads cannot park, so every case gets as far as the address
  // check.
  host.clock = false;
  struct Case {
    uint32_t buffer;
    int32_t sectors, status;
    uint32_t landsAt;
  } cases[] = {
      {0xA0000000 + kBuffer, 4, 0, kBuffer},
      {0x30000000 + kBuffer, 4, 0, kBuffer},
      {kRdram - 4096, 2, -1, kRdram - 4096},  // two of four fit; the rest must not wrap to 0
      {0x70000000, 0, -1, 0},                 // scratchpad
      {0xF0000000, 0, -1, 0},
      {0x22000000, 0, -1, 0},
  };
  for (const auto& c : cases) {
    // The fill precedes start(), which writes the speed byte into the same memory. It also gives
    // the error word a value that is neither 0 nor -1.
    std::fill(g.bytes.begin(), g.bytes.end(), 0xEE);
    start(file.lbn);
    EXPECT_EQ(read(4, 1, c.buffer), c.sectors) << std::hex << c.buffer;
    EXPECT_EQ(static_cast<int32_t>(g.word(kError)), c.status) << std::hex << c.buffer;
    EXPECT_EQ(cd.streamingLbn, file.lbn + static_cast<uint32_t>(c.sectors)) << std::hex << c.buffer;
    if (c.sectors) {
      EXPECT_EQ(g.text(c.landsAt, c.sectors * 2048), data.substr(0, c.sectors * 2048)) << std::hex << c.buffer;
    }
    // A copy that wrapped past the end of RDRAM would show up from address 0 on.
    EXPECT_TRUE(g.all(0, 0x3000, 0xEE)) << std::hex << c.buffer;
  }
}

TEST_F(CdStreamTest, PausedTimeProducesNothing) {
  start(file.lbn);
  ASSERT_EQ(call(sceCdStPause), 1);
  // Fifty VBlanks would fill the 64-sector buffer many times over if paused time counted.
  host.vblanks += 50;
  EXPECT_EQ(stat(), 0);
  ASSERT_EQ(call(sceCdStResume), 1);
  EXPECT_EQ(stat(), 0);
  host.vblanks += 1;
  EXPECT_EQ(stat(), 32);
  ASSERT_EQ(call(sceCdStSeek, {file.lbn + 50}), 1);  // a seek empties the buffer
  EXPECT_EQ(stat(), 0);
  EXPECT_TRUE(cd.stream.streaming);
}

TEST_F(CdStreamTest, WithoutAClockReadsAreUnpaced) {
  host.clock = false;
  start(file.lbn);
  EXPECT_EQ(cd.stream.lastClockTick, 0u);
  EXPECT_EQ(read(30, 0), 30);
  EXPECT_EQ(read(100, 1), 70);  // to the file end
  EXPECT_EQ(g.text(kBuffer, 70 * 2048), data.substr(30 * 2048));
  // Unpaced sectors still go through the counters: 30 from the first read and 70 from the second.
  EXPECT_EQ(cd.stream.producedSectors, 100u);
}

TEST_F(CdStreamTest, StateLoadRestoresTheCountersAndTheClockCatchesUp) {
  start(0x200);
  host.vblanks += 1;
  ASSERT_EQ(stat(), 32);
  std::vector<uint8_t> block;
  cdSaveState(cd, block);
  host.vblanks += 1;
  ASSERT_EQ(stat(), 64);
  // A nonzero value here shows that loading resets the log counter and does not leave it as it
  // was.
  cd.streamReadLogs = 7;
  size_t pos = 0;
  ASSERT_TRUE(cdLoadState(cd, block.data(), block.size(), pos));
  EXPECT_EQ(cd.streamReadLogs, 0u);
  EXPECT_EQ(cd.stream.producedSectors, 45u);
  // The saved stamp is one VBlank old, so 45 more sectors are due; 45 + 45 = 90 is cut to the 64
  // the buffer holds.
  EXPECT_EQ(stat(), 64);  // one VBlank between the restored stamp and now
}

}  // namespace
}  // namespace storage
