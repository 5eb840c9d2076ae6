/*
 * Runs the card calls against a fake guest memory and a card folder on the host, then checks
 * result codes, guest bytes and the files left on disk. The fixture's helpers put names at fixed
 * guest addresses and call an entry directly; one test goes through the IOP dispatch instead.
 * Fixture tests start after sceMcInit, with nothing pending and both ports formatted. Cases in a
 * table share one store and one card folder, so what an earlier case leaves behind is seen by the
 * later ones.
 */
#include "storage/mc/mc_ops.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/file_size_limit.h"
#include "storage/mc/mc_test_support.h"

namespace storage::testing {
namespace {

// Guest memory starts above zero, so address 0 lies outside it and can serve as a null pointer in
// the calls below. The areas are fixed, and each helper call overwrites the name before it.
constexpr uint32_t kBase = 0x100000;
constexpr uint32_t kName = kBase;          // guest text
constexpr uint32_t kName2 = kBase + 0x400;  // second guest text
constexpr uint32_t kWords = kBase + 0x800;  // output words
constexpr uint32_t kBuf = kBase + 0x1000;
constexpr uint32_t kSize = 0x10000;

// Guest memory of one block; ranges must lie wholly inside it.
struct FakeGuest : GuestMemoryView {
  // The 0xEE fill shows which bytes a call left alone: after a five-byte read, the sixth byte must
  // still be 0xEE.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kSize, 0xEE);
  uint8_t* span(uint32_t addr, uint32_t size) override {
    // Added in 64 bits so that the end cannot wrap: 0xFFFFFFF0 + 0x20 would be 0x10 in 32 bits and
    // pass as inside the block.
    if (addr < kBase || uint64_t(addr) + size > uint64_t(kBase) + kSize) return nullptr;
    return bytes.data() + (addr - kBase);
  }
  void put(uint32_t addr, const std::string& s) { std::memcpy(span(addr, uint32_t(s.size() + 1)), s.c_str(), s.size() + 1); }
  int32_t word(uint32_t addr) {
    int32_t v;
    std::memcpy(&v, span(addr, 4), 4);
    return v;
  }
  std::string at(uint32_t addr, uint32_t max = 64) {
    const char* p = reinterpret_cast<const char*>(span(addr, max));
    return std::string(p, strnlen(p, max));
  }
};

struct McOpsTest : CardRootTest {
  FakeGuest g;
  void SetUp() override {
    CardRootTest::SetUp();
    sceMcInit(store, g, {});
  }
  int32_t call(McEntryFn fn, GuestCall a) { return fn(store, g, a); }
  int32_t open(const std::string& name, int32_t flags, uint32_t port = 0, uint32_t slot = 0) {
    g.put(kName, name);
    return call(sceMcOpen, {port, slot, kName, uint32_t(flags)});
  }
  int32_t named(McEntryFn fn, const std::string& name, uint32_t a3 = 0) {
    g.put(kName, name);
    return call(fn, {0, 0, kName, a3});
  }
  // The new name goes to its own area because named() writes the old one to kName.
  int32_t rename(const std::string& from, const std::string& to) {
    g.put(kName2, to);
    return named(sceMcRename, from, kName2);
  }
  // The arguments run a0 to t1: a3 is 0, t0 holds the most records wanted and t1 the table
  // address. A negative max reaches the call as a signed value again.
  int32_t listing(const std::string& pattern, int32_t max, uint32_t table = kBuf) {
    g.put(kName, pattern);
    return call(sceMcGetDir, {0, 0, kName, 0, uint32_t(max), table});
  }
  std::string listedName(int i) { return g.at(kBuf + 64 * i + 32, 32); }
  bool anyTemp() {
    for (auto& e : fs::recursive_directory_iterator(dir.path))
      if (e.path().string().ends_with(".ps2tmp")) return true;
    return false;
  }
  static constexpr int32_t kCreateWrite = mc::kOpenWrite | mc::kOpenCreate | mc::kOpenTruncate;
};

TEST_F(McOpsTest, SyncHandsOverTheLastRecordOnce) {
  EXPECT_EQ(call(sceMcSync, {0, kWords, kWords + 4}), -1);
  writeText(root / "SAVE", "x");
  const int32_t fd = open("/SAVE", mc::kOpenRead);
  EXPECT_GE(fd, 1);
  EXPECT_EQ(call(sceMcSync, {0, kWords, kWords + 4}), 1);
  EXPECT_EQ(g.word(kWords), 2);
  EXPECT_EQ(g.word(kWords + 4), fd);
  EXPECT_EQ(call(sceMcSync, {0, kWords, kWords + 4}), -1);
}

TEST_F(McOpsTest, OpenResults) {
  fs::create_directories(root / "DIR");
  fs::create_directories(root / ".backups");
  // This file does exist on the host, so the kNoEntry expected for it below comes from its name,
  // not from its absence.
  writeText(root / ".backups" / "x", "old");
  struct Case {
    const char* name;
    int32_t flags;
    uint32_t port, slot;
    int32_t want;
  } cases[] = {
      {"/MISSING", mc::kOpenRead, 0, 0, mc::kNoEntry},
      {"/", mc::kOpenRead, 0, 0, mc::kRefused},
      {"/DIR", mc::kOpenRead, 0, 0, mc::kRefused},
      {"/NOPE/F", kCreateWrite, 0, 0, mc::kNoEntry},
      {"/.backups/x", mc::kOpenRead, 0, 0, mc::kNoEntry},
      {"/F.ps2tmp", kCreateWrite, 0, 0, mc::kNoEntry},
      {"/../F", kCreateWrite, 0, 0, mc::kRefused},
      {"/F", kCreateWrite, 2, 0, mc::kNoEntry},
      {"/F", kCreateWrite, 0xFFFFFFFF, 0, mc::kNoEntry},
      {"/F", kCreateWrite, 0, 1, mc::kNoEntry},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the check after the call proves that a refused open leaves a
    // record too.
    store.pending = false;
    EXPECT_EQ(open(c.name, c.flags, c.port, c.slot), c.want) << c.name << " port " << c.port;
    EXPECT_TRUE(store.pending) << c.name;
  }
  EXPECT_FALSE(fs::exists(root / "F"));
  EXPECT_FALSE(anyTemp());
}

TEST_F(McOpsTest, ThirtyThirdOpenIsRefusedWithoutATemporary) {
  for (int i = 0; i < 32; ++i) ASSERT_GE(open("/F" + std::to_string(i), kCreateWrite), 1) << i;
  EXPECT_EQ(open("/LAST", kCreateWrite), mc::kTooManyOpen);
  // openFile makes the temporary before it tests the limit, so this checks that the refused open
  // removes it again.
  EXPECT_FALSE(fs::exists(root / "LAST.ps2tmp"));
  sceMcInit(store, g, {});
  EXPECT_FALSE(anyTemp());
  EXPECT_FALSE(fs::exists(root / "F0"));  // dropped uncommitted
}

TEST_F(McOpsTest, WriteCommitsAtCloseAndReadsBack) {
  const int32_t fd = open("/SAVE", kCreateWrite);
  std::memcpy(g.span(kBuf, 5), "hello", 5);
  EXPECT_EQ(call(sceMcWrite, {uint32_t(fd), kBuf, 5}), 5);
  EXPECT_FALSE(fs::exists(root / "SAVE"));
  EXPECT_EQ(call(sceMcFlush, {uint32_t(fd)}), 0);
  EXPECT_FALSE(fs::exists(root / "SAVE"));  // a flush stays in the temporary
  EXPECT_EQ(call(sceMcClose, {uint32_t(fd)}), 0);
  EXPECT_EQ(readText(root / "SAVE"), "hello");
  EXPECT_EQ(call(sceMcClose, {uint32_t(fd)}), mc::kNoEntry);

  const int32_t rd = open("/SAVE", mc::kOpenRead);
  EXPECT_EQ(call(sceMcSeek, {uint32_t(rd), 2, 7}), 2);  // unknown origin seeks from the start
  // From 2, one step on gives 3; the next seek goes one back from the end of five bytes and gives
  // 4.
  EXPECT_EQ(call(sceMcSeek, {uint32_t(rd), 1, 1}), 3);
  EXPECT_EQ(call(sceMcSeek, {uint32_t(rd), uint32_t(-1), 2}), 4);
  EXPECT_EQ(call(sceMcSeek, {uint32_t(rd), 0, 0}), 0);
  EXPECT_EQ(call(sceMcRead, {uint32_t(rd), kBuf + 100, 16}), 5);
  EXPECT_EQ(std::memcmp(g.span(kBuf + 100, 5), "hello", 5), 0);
  EXPECT_EQ(g.span(kBuf + 105, 1)[0], 0xEE);
  EXPECT_EQ(call(sceMcRead, {uint32_t(rd), kBuf, 16}), 0);  // at the end
  // Four of the eight bytes lie inside guest memory. The stream is already at its end, so a call
  // that skipped the range test would answer 0 instead of kRefused.
  EXPECT_EQ(call(sceMcRead, {uint32_t(rd), kBase + kSize - 4, 8}), mc::kRefused);  // runs past guest memory
  EXPECT_EQ(call(sceMcWrite, {uint32_t(rd), kBuf, 1}), mc::kRefused);            // opened read-only
}

TEST_F(McOpsTest, AWriteThatFailsPartWayKeepsTheOldCardFile) {
  // The size limit is 4096 + 1000 = 5096 bytes. The first 100 bytes overwrite the start and fit;
  // the block added at 4096 has room for 1000, so both 2000 and 16384 bytes fail. The last case
  // then rewrites 10 bytes at the start, which works, yet the close must still refuse.
  constexpr int32_t kOld = 4096, kRoom = 1000;
  struct Case {
    const char* name;
    int32_t size;         // appended after a first block that fits
    int32_t laterWrite;   // bytes rewritten at the start afterwards, or 0
  } cases[] = {
      {"a block larger than the stream buffer", 16384, 0},
      {"a block that fails only at its flush", 2000, 0},
      {"a later write that works", 2000, 10},
  };
  const std::string old(kOld, 'O');
  for (const auto& c : cases) {
    writeText(root / "SAVE", old);
    // Opened without the truncate flag, so the temporary starts with the old contents. That is why
    // the seek to the end below answers 4096 and not 100.
    const uint32_t fd = uint32_t(open("/SAVE", mc::kOpenWrite));
    ASSERT_GT(int32_t(fd), 0) << c.name;
    std::fill_n(g.span(kBuf, 0x8000), 0x8000, uint8_t('N'));
    {
      const platform_test::FileSizeLimit full(kOld + kRoom);
      ASSERT_TRUE(full.ok()) << c.name;
      EXPECT_EQ(call(sceMcWrite, {fd, kBuf, 100}), 100) << c.name;
      EXPECT_EQ(call(sceMcSeek, {fd, 0, 2}), kOld) << c.name;
      EXPECT_EQ(call(sceMcWrite, {fd, kBuf, uint32_t(c.size)}), mc::kRefused) << c.name;
      if (c.laterWrite) {
        EXPECT_EQ(call(sceMcSeek, {fd, 0, 0}), 0) << c.name;
        EXPECT_EQ(call(sceMcWrite, {fd, kBuf, uint32_t(c.laterWrite)}), c.laterWrite) << c.name;
      }
      EXPECT_EQ(call(sceMcClose, {fd}), mc::kRefused) << c.name;
    }
    // Compared inside EXPECT_TRUE so that a failure does not print thousands of characters.
    EXPECT_TRUE(readText(root / "SAVE") == old) << c.name << ": the card file changed";
    EXPECT_FALSE(anyTemp()) << c.name;
    EXPECT_FALSE(fs::exists(root / ".backups")) << c.name;  // nothing was replaced
  }
}

TEST_F(McOpsTest, TransferSizesAndUnknownDescriptors) {
  // Descriptor 99 was never opened, so the 0 results show that the size is judged before the
  // descriptor.
  struct Case {
    McEntryFn fn;
    int32_t size;
    int32_t want;
  } cases[] = {
      {sceMcRead, 0, 0}, {sceMcRead, -5, 0}, {sceMcRead, 1, mc::kNoEntry},
      {sceMcWrite, 0, 0}, {sceMcWrite, 1, mc::kNoEntry},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.fn, {99, kBuf, uint32_t(c.size)}), c.want) << c.size;
  EXPECT_EQ(call(sceMcSeek, {99, 0, 0}), mc::kNoEntry);
  EXPECT_EQ(call(sceMcFlush, {99}), mc::kNoEntry);
}

TEST_F(McOpsTest, ChdirWritesTheFolderItEndsIn) {
  fs::create_directories(root / "SAVES");
  EXPECT_EQ(named(sceMcChdir, "/SAVES", kWords), 0);
  EXPECT_EQ(g.at(kWords), "/SAVES");
  EXPECT_EQ(named(sceMcChdir, "MISSING", kWords), mc::kNoEntry);
  EXPECT_EQ(g.at(kWords), "/SAVES");
  // A null name address changes nothing and just asks for the current folder.
  EXPECT_EQ(call(sceMcChdir, {0, 0, 0, kWords}), 0);
  EXPECT_EQ(g.at(kWords), "/SAVES");
  // A refused port has no folder of its own to report, so the text is "/" and not port 0's
  // "/SAVES".
  EXPECT_EQ(call(sceMcChdir, {3, 0, kName, kWords}), mc::kNoEntry);
  EXPECT_EQ(g.at(kWords), "/");
  writeText(root / "SAVES" / "A", "a");
  EXPECT_GE(open("A", mc::kOpenRead), 1);  // relative to the current folder
}

TEST_F(McOpsTest, MkdirDeleteAndRename) {
  writeText(root / "FILE", "f");
  EXPECT_EQ(named(sceMcMkdir, "/D"), 0);
  EXPECT_EQ(named(sceMcMkdir, "/D"), 0);
  EXPECT_EQ(named(sceMcMkdir, "/"), 0);
  EXPECT_EQ(named(sceMcMkdir, "/FILE"), mc::kRefused);
  EXPECT_EQ(named(sceMcMkdir, "/X/Y"), mc::kNoEntry);
  EXPECT_EQ(named(sceMcMkdir, "/.backups"), mc::kNoEntry);
  // With a file inside, "/D" must refuse deletion; it goes once the file has been deleted.
  writeText(root / "D" / "IN", "i");
  EXPECT_EQ(named(sceMcDelete, "/D"), mc::kNotEmpty);
  EXPECT_EQ(named(sceMcDelete, "/"), mc::kNoEntry);
  EXPECT_EQ(named(sceMcDelete, "/NONE"), mc::kNoEntry);
  EXPECT_EQ(named(sceMcDelete, "/.backups"), mc::kNoEntry);
  EXPECT_EQ(named(sceMcDelete, "/D/IN"), 0);
  EXPECT_EQ(named(sceMcDelete, "/D"), 0);
  EXPECT_FALSE(fs::exists(root / "D"));

  EXPECT_EQ(rename("/FILE", ".backups"), mc::kNoEntry);
  EXPECT_EQ(rename("/FILE", "/.backups/FILE"), mc::kNoEntry);
  EXPECT_EQ(rename("/FILE", "x.ps2tmp"), mc::kNoEntry);
  EXPECT_EQ(rename("/FILE", "../OUT"), mc::kRefused);
  EXPECT_EQ(rename("/", "X"), mc::kRefused);
  EXPECT_EQ(rename("/NONE", "X"), mc::kNoEntry);
  EXPECT_EQ(rename("/FILE", "NEW"), 0);
  EXPECT_EQ(readText(root / "NEW"), "f");
  EXPECT_FALSE(fs::exists(dir.path / "OUT"));
}

TEST_F(McOpsTest, ListingRecords) {
  EXPECT_EQ(listing("/", 10), 2);
  EXPECT_EQ(listedName(0), ".");
  EXPECT_EQ(listedName(1), "..");
  EXPECT_EQ(g.span(kBuf + 20, 1)[0] | g.span(kBuf + 21, 1)[0] << 8, 0x80A3);

  const std::string longName(40, 'L');
  writeText(root / "Beta", "12345");
  writeText(root / "bravo", "b");
  writeText(root / "alpha", "a");
  writeText(root / longName, "l");
  fs::create_directories(root / "Bdir");
  writeText(root / "Beta.ps2tmp", "t");
  writeText(root / ".backups" / "x", "t");
  // The pattern is case-sensitive, so "bravo" is left out, and "Beta.ps2tmp" is hidden although it
  // matches.
  EXPECT_EQ(listing("/B*", 10), 2);
  EXPECT_EQ(listedName(0), "Bdir");
  EXPECT_EQ(listedName(1), "Beta");
  EXPECT_EQ(g.word(kBuf + 64 + 16), 5);
  EXPECT_EQ(g.span(kBuf + 20, 1)[0] | g.span(kBuf + 21, 1)[0] << 8, 0x80A3);
  EXPECT_EQ(g.span(kBuf + 64 + 20, 1)[0] | g.span(kBuf + 64 + 21, 1)[0] << 8, 0x8093);

  // Two dot entries and five names make 7; the temporary and the backup folder are not counted.
  // The order ignores case: plain byte order would put Bdir and Beta before alpha.
  EXPECT_EQ(listing("/*", 10), 7);  // ".", "..", alpha, Bdir, Beta, bravo, LLL...
  EXPECT_EQ(listedName(2), "alpha");
  EXPECT_EQ(listedName(5), "bravo");
  // The name field is 32 bytes, so a 40-character name is cut to 31 and the last byte of the
  // record, offset 63, stays zero.
  EXPECT_EQ(listedName(6), longName.substr(0, 31));
  EXPECT_EQ(g.span(kBuf + 6 * 64 + 63, 1)[0], 0);

  // Table address 0 counts without writing, hence 7. The table 64 bytes before the end of guest
  // memory has room for one record, too little for seven, and is refused. "/Bdir" lists inside
  // that folder and finds the two dot entries, while "/Beta" gives the file itself.
  struct Case {
    const char* pattern;
    int32_t max;
    uint32_t table;
    int32_t want;
  } cases[] = {
      {"/*", 1, kBuf, 1},        {"/*", 0, kBuf, 0},
      {"/*", -3, kBuf, 0},       {"/*", 10, 0, 7},
      {"/*", 10, kBase + kSize - 64, mc::kRefused},
      {"/*.ps2tmp", 10, kBuf, mc::kNoEntry}, {"/.backups", 10, kBuf, mc::kNoEntry},
      {"/Beta", 10, kBuf, 1},    {"/NONE", 10, kBuf, 0},
      {"/Bdir", 10, kBuf, 2},    {"/ZZ/*", 10, kBuf, mc::kNoEntry},
  };
  for (const auto& c : cases) EXPECT_EQ(listing(c.pattern, c.max, c.table), c.want) << c.pattern << " " << c.max;
}

TEST_F(McOpsTest, InfoFollowsTheFormatFlag) {
  auto info = [&](uint32_t port) {
    // Filled with 0x55 first, so a zero read back was really written by the call.
    for (int i = 0; i < 3; ++i) std::memset(g.span(kWords + 4 * i, 4), 0x55, 4);
    int32_t r = call(sceMcGetInfo, {port, 0, kWords, kWords + 4, kWords + 8});
    return std::vector<int32_t>{r, g.word(kWords), g.word(kWords + 4), g.word(kWords + 8)};
  };
  EXPECT_EQ(info(1), (std::vector<int32_t>{0, 2, 8192, 1}));
  EXPECT_EQ(call(sceMcUnformat, {1, 0}), 0);
  // Unformatting keeps the first word at 2 and clears the other two. A port that does not exist
  // clears all three.
  EXPECT_EQ(info(1), (std::vector<int32_t>{mc::kNotFormatted, 2, 0, 0}));
  EXPECT_EQ(info(3), (std::vector<int32_t>{mc::kNoEntry, 0, 0, 0}));
  EXPECT_EQ(call(sceMcFormat, {1, 0}), 0);
  EXPECT_EQ(info(1), (std::vector<int32_t>{0, 2, 8192, 1}));
  EXPECT_EQ(call(sceMcGetEntSpace, {}), 1024);
}

TEST_F(McOpsTest, SetFileInfoRenamesOnlyWithTheNameFlag) {
  writeText(root / "OLD", "o");
  std::memset(g.span(kBuf, 64), 0, 64);
  auto setInfo = [&](const std::string& newName, uint32_t flags, uint32_t record = kBuf) {
    // The whole name field is cleared first, so a longer name from an earlier call leaves no tail
    // behind a shorter one.
    std::memcpy(g.span(kBuf + 32, 32), std::string(32, '\0').data(), 32);
    std::memcpy(g.span(kBuf + 32, uint32_t(newName.size())), newName.data(), newName.size());
    g.put(kName, "/OLD");
    return call(sceMcSetFileInfo, {0, 0, kName, record, flags});
  };
  EXPECT_EQ(setInfo("NEW", 0x07), 0);
  EXPECT_TRUE(fs::exists(root / "OLD"));
  EXPECT_EQ(setInfo("a/b", 0x10), mc::kRefused);
  EXPECT_EQ(setInfo("", 0x10), mc::kRefused);
  EXPECT_EQ(setInfo("NEW", 0x10, 0), mc::kRefused);
  EXPECT_EQ(setInfo(".backups", 0x10), mc::kNoEntry);
  EXPECT_EQ(setInfo("NEW", 0x10), 0);
  EXPECT_EQ(readText(root / "NEW"), "o");
  EXPECT_FALSE(fs::exists(root / "OLD"));
}

TEST_F(McOpsTest, FormatKeepsBackupsAndFollowsNoLink) {
  ASSERT_EQ(cardSave(store, 0, "/SAVE", "one"), 0);
  ASSERT_EQ(cardSave(store, 0, "/SAVE", "two"), 0);  // leaves a backup of "one"
  const fs::path outside = dir.path / "outside";
  writeText(outside / "KEEP", "keep");
  // Format must remove this link without following it; the file in the outside folder shows
  // whether it did.
  fs::create_directory_symlink(outside, root / "LINK");
  const int32_t fd = open("/PENDING", kCreateWrite);
  ASSERT_GE(fd, 1);
  EXPECT_EQ(call(sceMcFormat, {0, 0}), 0);
  EXPECT_FALSE(fs::exists(root / "SAVE"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "LINK")));
  EXPECT_EQ(readText(outside / "KEEP"), "keep");
  EXPECT_FALSE(fs::is_empty(root / ".backups"));
  EXPECT_FALSE(anyTemp());
  // Format drops files still open, so the descriptor is unknown by now and the pending file is
  // never committed.
  EXPECT_EQ(call(sceMcClose, {uint32_t(fd)}), mc::kNoEntry);
  EXPECT_EQ(listing("/", 10), 2);
}

// A folder the process cannot write in: by its mode, or (for root, whom
// modes do not stop) by the immutable flag; false when neither holds here.
bool makeUnwritable(const fs::path& folder, bool on) {
  if (::geteuid() != 0) return ::chmod(folder.c_str(), on ? 0555 : 0755) == 0;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The present flags are read first so that just the immutable bit changes. If reading fails,
  // nothing is set, since flags would still be 0 and clear the others.
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

size_t mcLines(const std::string& err) {
  size_t n = 0;
  for (size_t at = err.find("[MC]"); at != std::string::npos; at = err.find("[MC]", at + 1)) ++n;
  return n;
}

// The guest gets its error code; the host gets one line per cause, not one
// per retry.
TEST_F(McOpsTest, AHostFolderFaultIsPrintedOncePerCause) {
  const fs::path file = dir.path / "card.bin";
  writeText(file, "not a folder");
  store.paths.mcRoot = file;
  ::testing::internal::CaptureStderr();
  // Init, three opens and a mkdir all run against the same bad folder, and one line is expected
  // for the five calls.
  sceMcInit(store, g, {});
  for (int k = 0; k < 3; ++k) EXPECT_LT(open("/SAVE", kCreateWrite), 0);
  EXPECT_LT(named(sceMcMkdir, "/DIR"), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(mcLines(err), 1u) << err;
  EXPECT_NE(err.find("[MC] Error: card folder '" + file.string() + "' is a file, not a folder"), std::string::npos) << err;

  store.paths.mcRoot = root;
  if (!makeUnwritable(root, true)) GTEST_SKIP() << "cannot make a folder unwritable here";
  ::testing::internal::CaptureStderr();
  for (int k = 0; k < 3; ++k) EXPECT_LT(open("/SAVE", kCreateWrite), 0);
  EXPECT_LT(named(sceMcMkdir, "/DIR"), 0);
  err = ::testing::internal::GetCapturedStderr();
  // Made writable again before the test ends, because a folder left like this could not be emptied
  // afterwards.
  makeUnwritable(root, false);
  EXPECT_EQ(mcLines(err), 1u) << err;
  EXPECT_NE(err.find("[MC] Error: card folder '" + root.string() + "' cannot be written: "), std::string::npos) << err;
  EXPECT_FALSE(anyTemp());
}

TEST_F(McOpsTest, IopOpsRunTheirEntry) {
  writeText(root / "SAVE", "s");
  g.put(kName, "/SAVE");
  const uint32_t openArgs[5] = {0, 0, kName, mc::kOpenRead, 0};
  const int32_t fd = runMemoryCardOp(store, g, 2, openArgs);
  EXPECT_GE(fd, 1);
  EXPECT_TRUE(store.pending);
  const uint32_t dirArgs[5] = {0, 0, kName, 0, 10};
  // kName still holds "/SAVE", so the listing matches that one file.
  EXPECT_EQ(runMemoryCardOp(store, g, 9, dirArgs), 1);  // count only: t1 is 0
  // A marker value: the two ops below must answer -1 without running an entry, so 77 has to
  // survive them.
  store.lastResult = 77;
  EXPECT_EQ(runMemoryCardOp(store, g, 15, dirArgs), -1);
  EXPECT_EQ(runMemoryCardOp(store, g, -1, dirArgs), -1);
  EXPECT_EQ(store.lastResult, 77);
}

// "?" needs exactly one character, so "a?c" does not match "ac", while "*" also matches nothing.
// The match must reach the end of the name, which rules out "x.dat2". In "aXbYbc" the first "*"
// can take "X" and the second "Yb", so a matcher that stops at the first "b" has to be able to go
// on.
TEST(McWildcard, Matches) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  } cases[] = {
      {"*", "", true},        {"*", "abc", true},     {"a?c", "abc", true}, {"a?c", "ac", false},
      {"B*", "Beta", true},   {"B*", "beta", false},  {"*.dat", "x.dat", true}, {"*.dat", "x.dat2", false},
      {"a*b*c", "aXbYbc", true}, {"a**", "a", true},  {"abc", "ab", false}, {"", "", true},
      {"", "a", false},       {"*a", "bbb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.want) << c.pattern << " ~ " << c.name;
}

}  // namespace
}  // namespace storage::testing
