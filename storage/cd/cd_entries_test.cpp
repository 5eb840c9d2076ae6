/*
 * Runs the disc calls against host files in a CD root and a fake guest memory, then checks the
 * records, the bytes and the module state left behind. A typical test writes files, searches for
 * one so that its LBN becomes known, and reads through that LBN; the order matters, because an
 * unknown LBN sends the read into guessing. Untouched guest memory holds 0xEE, which shows writes
 * that go too far. One test takes its expected numbers from an image made by xorriso instead of
 * from constants.
 */
#include "storage/cd/cd_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <vector>

#include "storage/cd/cd_test_support.h"

namespace storage {
namespace {

using testing::writeText;

constexpr uint32_t kPath = 0x1000;
constexpr uint32_t kRecord = 0x2000;

using testing::FakeRdram;
using testing::kRdram;

struct CdEntriesTest : testing::CdRootTest {
  FakeRdram g;
  // 5000 bytes fill two sectors and 904 bytes of a third, so reads also meet a partly filled last
  // sector.
  std::string data = [] {
    std::string d(5000, '\0');
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>(i * 13 + 1);
    return d;
  }();
  void SetUp() override {
    CdRootTest::SetUp();
    writeText(root / "DATA" / "A.BIN", data);
  }
  int32_t search(const std::string& path) {
    g.put(kPath, path);
    return sceCdSearchFile(cd, g, {kRecord, kPath});
  }
};

TEST_F(CdEntriesTest, SearchWritesTheRecordAndReadGivesTheBytes) {
  ASSERT_EQ(search("cdrom0:\\DATA\\a.bin;1"), 1);
  EXPECT_EQ(g.word(kRecord), 0x100000u);
  EXPECT_EQ(g.word(kRecord + 4), 5000u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&g.bytes[kRecord + 8]), "a.bin");
  // The name ends at 8 + 5 = 13, and the 19 bytes up to 32 must be zero, not left at 0xEE.
  EXPECT_TRUE(g.all(kRecord + 13, 19, 0));
  EXPECT_EQ(cd.streamingLbn, 0x100000u);
  EXPECT_EQ(cd.endLbn, 0x100003u);

  EXPECT_EQ(sceCdRead(cd, g, {0x100000, 3, 0x10000}), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&g.bytes[0x10000]), 5000), data);
  // Three sectors are 6144 bytes, so 1144 bytes after the file's end are zero padding; the byte
  // behind them must keep its 0xEE.
  EXPECT_TRUE(g.all(0x10000 + 5000, 3 * 2048 - 5000, 0));
  EXPECT_EQ(g.bytes[0x10000 + 3 * 2048], 0xEE);
  EXPECT_EQ(cd.streamingLbn, 0x100003u);
  EXPECT_EQ(sceCdRead(cd, g, {0x100002, 1, 0x20000}), 1);  // the third sector holds the last 904 bytes
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&g.bytes[0x20000]), 904), data.substr(4096));
}

TEST_F(CdEntriesTest, SearchFailures) {
  writeText(root / "ABCDEFGHIJKLMNOPQRST.BIN", "x");
  ASSERT_EQ(search("ABCDEFGHIJKLMNOPQRST.BIN"), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&g.bytes[kRecord + 8])), "ABCDEFGHIJKLMNO");
  // The 15 characters kept fill bytes 8 to 22, and the terminator stands at 23.
  EXPECT_EQ(g.bytes[kRecord + 23], 0);

  struct Case {
    uint32_t record, path;
    const char* text;
  } cases[] = {
      {kRecord, 0, ""},                // no path
      {kRecord, kPath, "cdrom0:\\;1"},  // nothing left once normalised
      {kRecord, kPath, "MISSING.BIN"},
      {kRdram - 16, kPath, "DATA/A.BIN"},  // the record does not fit
      {0x7FFFFFF0, kPath, "DATA/A.BIN"},
  };
  for (const auto& c : cases) {
    if (c.path) g.put(c.path, c.text);
    // Cleared for each case, so the -1 of the case before cannot satisfy the check.
    cd.lastError = 0;
    EXPECT_EQ(sceCdSearchFile(cd, g, {c.record, c.path}), 0) << c.text;
    EXPECT_EQ(cd.lastError, -1) << c.text;
  }
  // Only 16 of the record's 32 bytes would fit here, and not even those may be written.
  EXPECT_EQ(g.bytes[kRdram - 16], 0xEE);
}

TEST_F(CdEntriesTest, ReadGuessesTheArgumentOrderWithoutTouchingRejectedBuffers) {
  ASSERT_EQ(search("DATA/A.BIN"), 1);
  // (buffer, count, lbn): order 1.
  EXPECT_EQ(sceCdRead(cd, g, {0x8000, 1, 0x100000}), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&g.bytes[0x8000]), 2048), data.substr(0, 2048));
  EXPECT_EQ(cd.streamingLbn, 0x100001u);

  // The same guess with the host file gone fails its read: the guessed
  // buffer keeps its bytes, the named one is zeroed.
  std::memset(&g.bytes[0x8000], 0xAB, 2048);
  fs::remove(root / "DATA" / "A.BIN");
  // The LBN is still registered, so the first guess gets as far as reading the host file and fails
  // there. The others fall earlier: 0x8000 and 1 are no known LBNs, and with 0x100000 as LBN and
  // a0 as count, 0x8000 is over the cap.
  EXPECT_EQ(sceCdRead(cd, g, {0x8000, 1, 0x100000}), 0);
  EXPECT_TRUE(g.all(0x8000, 2048, 0xAB));
  // As named, a2 is the buffer and a1 the count, so one sector at 0x100000 is zeroed.
  EXPECT_TRUE(g.all(0x100000, 2048, 0));
  EXPECT_EQ(cd.lastError, -1);
  EXPECT_EQ(cd.streamingLbn, 0x100001u);
}

TEST_F(CdEntriesTest, ReadIntoMainMemoryOnlyAndWhole) {
  ASSERT_EQ(search("DATA/A.BIN"), 1);
  // The same memory is reached through several address ranges, and each accepted one must land at
  // the plain offset. The refused rows either name something other than main memory or lack room
  // for the last sector.
  struct Case {
    uint32_t buffer, count;
    int64_t offset;  // where the bytes land; -1: the read fails
  } cases[] = {
      {0x00010000, 1, 0x10000},
      {0x20010000, 1, 0x10000},  // uncached
      {0x30010000, 1, 0x10000},  // uncached accelerated
      {0x80010000, 1, 0x10000},
      {0xA0010000, 1, 0x10000},
      {kRdram - 2048, 1, kRdram - 2048},
      {0xA0000000 + kRdram - 4096, 2, kRdram - 4096},
      {kRdram - 2048, 2, -1},  // the second sector has no room
      {kRdram - 1024, 1, -1},
      {0x70000000, 1, -1},  // scratchpad
      {0xF0000000, 1, -1},
      {kRdram, 1, -1},
      {0x22000000, 1, -1},
      {0x12000000, 1, -1},
      {0x90010000, 1, -1},
  };
  for (const auto& c : cases) {
    std::fill(g.bytes.begin(), g.bytes.end(), 0xEE);
    cd.lastError = 0;
    // A value that no read here can produce, so an unchanged position is told apart from one set
    // again.
    cd.streamingLbn = 7;
    EXPECT_EQ(sceCdRead(cd, g, {0x100000, c.count, c.buffer}), c.offset < 0 ? 0 : 1) << std::hex << c.buffer;
    if (c.offset < 0) {
      EXPECT_EQ(cd.lastError, -1) << std::hex << c.buffer;
      EXPECT_EQ(cd.streamingLbn, 7u) << std::hex << c.buffer;
      // Looks at both ends of memory, where a wrapped or shortened write would show: kRdram taken
      // modulo the memory size, for example, would be 0. Nothing is zeroed either, as a refused
      // buffer has no guest pointer.
      EXPECT_TRUE(g.all(0, 3 * 2048, 0xEE)) << std::hex << c.buffer;
      EXPECT_TRUE(g.all(kRdram - 4096, 4096, 0xEE)) << std::hex << c.buffer;
    } else {
      const size_t at = static_cast<size_t>(c.offset);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&g.bytes[at]), 2048), data.substr(0, 2048))
          << std::hex << c.buffer;
      EXPECT_EQ(cd.streamingLbn, 0x100000u + c.count) << std::hex << c.buffer;
    }
  }
}

// Collects standard output until the command closes it. A command that cannot start gives an empty
// string and the exit status is dropped, so callers must check the results themselves.
std::string runCommand(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// An image mastered by a standard tool, its tree as the CD root: every
// search gives the tool's own LBN and size, and reads give the image's bytes.
TEST_F(CdEntriesTest, SearchAgreesWithAMasteredImage) {
  writeText(root / "SYSTEM.CNF", "BOOT2 = cdrom0:\\MAIN.ELF;1\n");
  writeText(root / "MODULES" / "SND.IRX", std::string(70000, 'm'));
  writeText(root / "MOVIE.PSS", std::string(9000, 'p'));
  const fs::path image = dir.path / "disc.iso";
  runCommand("xorriso -as mkisofs -quiet -o '" + image.string() + "' '" + root.string() + "' 2>&1");
  ASSERT_TRUE(fs::exists(image)) << "xorriso (scripts/setup) makes the image";
  // From here on LBNs come from the image, so the expected values are the tool's and not the
  // 0x100000 numbering of the other tests.
  cd.paths.cdImage = image;
  const std::string report = runCommand("xorriso -indev '" + image.string() + "' -find / -exec report_lba 2>/dev/null");
  // The three groups are start LBA, size in bytes and path; the two uncaptured numbers are
  // skipped.
  const std::regex row(R"(File data lba:\s*\d+\s*,\s*(\d+)\s*,\s*\d+\s*,\s*(\d+)\s*,\s*'([^']+)')");
  int files = 0;
  for (std::sregex_iterator it(report.begin(), report.end(), row), end; it != end; ++it, ++files) {
    const std::string path = (*it)[3];
    const uint32_t lba = static_cast<uint32_t>(std::stoul((*it)[1])), size = static_cast<uint32_t>(std::stoul((*it)[2]));
    ASSERT_EQ(search("cdrom0:" + path + ";1"), 1) << path;
    EXPECT_EQ(g.word(kRecord), lba) << path;
    EXPECT_EQ(g.word(kRecord + 4), size) << path;
    ASSERT_EQ(sceCdRead(cd, g, {lba, 1, 0x40000}), 1) << path;
    // The reported path begins with a slash, and appending it whole would replace root instead of
    // extending it.
    const std::string host = testing::readText(root / path.substr(1));
    const size_t n = std::min<size_t>(host.size(), 2048);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&g.bytes[0x40000]), n), host.substr(0, n)) << path;
  }
  // The three files written above and DATA/A.BIN from SetUp. This also fails when the report is
  // empty and the loop never runs.
  EXPECT_EQ(files, 4);
}

TEST_F(CdEntriesTest, SmallEntries) {
  EXPECT_EQ(sceCdStatus(cd, g, {}), 0);
  cd.lastError = -1;
  EXPECT_EQ(sceCdInit(cd, g, {}), 1);
  EXPECT_EQ(sceCdStatus(cd, g, {}), 6);
  EXPECT_EQ(sceCdGetError(cd, g, {}), 0);
  EXPECT_EQ(sceCdMmode(cd, g, {2}), 1);
  EXPECT_EQ(cd.mode, 2u);
  EXPECT_EQ(cdHleComplete(cd, g, {}), 2);
  // A count of 0 succeeds for an LBN nobody registered and with no buffer, and still moves the
  // position.
  EXPECT_EQ(sceCdRead(cd, g, {0x1234, 0, 0}), 1);
  EXPECT_EQ(cd.streamingLbn, 0x1234u);
  EXPECT_EQ(sanitizeForLog("a\tb\x01\x7F\xC3z"), "a\tb...z");
}

}  // namespace
}  // namespace storage
