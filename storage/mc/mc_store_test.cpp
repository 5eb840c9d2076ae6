/*
 * Exercises the card store against real folders on disk: path resolution, saving through a
 * temporary, backups, renames and closing without commit. Tests on CardFixture share its `store`,
 * `root` and `dir`; the two path tests build stores of their own. A typical test seeds host files,
 * drives the store through the open, write and close helpers, then reads the tree back to see what
 * the card file, its temporary and `.backups` hold. Return codes alone are not enough here,
 * because the promise under test is which bytes survive on disk.
 */
#include "storage/mc/mc_store.h"

#include <ctime>
#include <gtest/gtest.h>

#include "platform/testing/file_size_limit.h"
#include "storage/mc/mc_test_support.h"
#include "storage/test_support.h"

namespace storage {
namespace {

using namespace testing;

struct CardFixture : CardRootTest {
  // Lists the backups of one card file, oldest first. A missing folder sets `ec` and ends the loop
  // at once, so it gives an empty list instead of throwing.
  std::vector<std::string> backups(const fs::path& folder, const std::string& base) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      // The 24 extra characters are a dot, the 19-character stamp (8+1+6+1+3) and ".bak". The
      // length check also keeps similar names apart: base "G" would match the prefix of
      // "G.DAT.<stamp>.bak", but that name is too long.
      if (name.rfind(base + ".", 0) == 0 && name.size() == base.size() + 24) out.push_back(name);
    }
    // The names differ just in their fixed-width stamp, year first, so text order is stamp order.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Builds the stamp text expected in a backup name from milliseconds since the epoch, in local
// time. The remainder becomes the last three digits: 1500 ms is second 1 with suffix "_500".
std::string stampOf(uint64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm {};
  ::localtime_r(&secs, &tm);
  char buf[64];
  // `tm` counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 prints as 202401.
  // Zero padding keeps the width constant, which sorting and the length check in `backups` depend
  // on.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d_%03u", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<unsigned>(ms % 1000));
  return buf;
}

// Port 1's folder is derived from port 0's: a last name of "mc0" in either case becomes "mc1",
// another name gains "_slot1", and a bare "/" gives "/mc1". The path is normalised first, so
// "x/../mc0" still counts as "mc0".
TEST(CardRoots, PortOneSitsBesidePortZero) {
  struct Case {
    const char* mc0;
    const char* mc1;
  } cases[] = {
      {"/cards/mc0", "/cards/mc1"}, {"/cards/MC0", "/cards/mc1"},   {"/cards/Saves", "/cards/Saves_slot1"},
      {"/", "/mc1"},                {"/cards/x/../mc0", "/cards/mc1"}, {"rel/mc0", "rel/mc1"},
  };
  for (const auto& c : cases) {
    MemoryCardStore store;
    store.paths.mcRoot = c.mc0;
    EXPECT_EQ(store.memoryCardRoot(1).string(), c.mc1) << c.mc0;
  }
  // With no card root set, port 0 falls back to "mc0" under the ELF folder, and with that empty
  // too, under the current directory.
  MemoryCardStore store;
  store.paths.elfDir = "/game/disc";
  EXPECT_EQ(store.memoryCardRoot(0).string(), "/game/disc/mc0");
  store.paths.elfDir.clear();
  EXPECT_EQ(store.memoryCardRoot(0), (fs::current_path() / "mc0").lexically_normal());
}

// The lenient form never fails. For "/a/../../b" the first ".." removes "a", the second finds
// nothing left and is ignored, and "/b" remains. Relative text starts from currentDir, and the
// "mc1:" prefix is dropped without changing the port passed in.
TEST(CardPaths, NormalFormsAndHiddenNames) {
  MemoryCardStore store;
  store.paths.mcRoot = "/cards/mc0";
  store.ports[0].currentDir = "/DIR";
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"mc0:SAVE", "/DIR/SAVE"}, {"/a/../../b", "/b"},   {"\\A\\B\\", "/A/B"}, {"mc1:/x", "/x"},
      {"./x/./y", "/DIR/x/y"},   {"", "/DIR"},           {"/", "/"},           {"..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(store.normaliseCardPath(0, c.in), c.out) << c.in;
  EXPECT_EQ(store.cardHostPath(0, "/DIR/SAVE").string(), "/cards/mc0/DIR/SAVE");
  EXPECT_EQ(store.cardHostPath(0, "/").string(), "/cards/mc0");
  // The ".." parts are dropped, not applied: applying the last one would remove "c:" and give
  // "/cards/mc0/x".
  EXPECT_EQ(store.cardHostPath(0, "/../x/c:/..").string(), "/cards/mc0/x/c:");  // plain names only
  EXPECT_TRUE(store.isInsideCardRoot(0, "/cards/mc0/a"));
  EXPECT_TRUE(store.isInsideCardRoot(0, "/cards/mc0/a/../b"));
  // Inside means strictly below the root, judged after normalising: the root itself fails, even
  // written as "/.", and so does a path that leaves through "..".
  EXPECT_FALSE(store.isInsideCardRoot(0, "/cards/mc0"));
  EXPECT_FALSE(store.isInsideCardRoot(0, "/cards/mc0/."));
  EXPECT_FALSE(store.isInsideCardRoot(0, "/cards/mc0/../mc1/a"));
  EXPECT_FALSE(store.isInsideCardRoot(1, "/cards/mc0/a"));

  // Hidden names match without regard to case, so a host folder that ignores case cannot expose
  // them under another spelling.
  for (const char* hidden : {".backups", ".BACKUPS", "x.ps2tmp", "SAVE.DAT.1.PS2TMP"}) {
    EXPECT_TRUE(isHiddenCardName(hidden)) << hidden;
  }
  // ".backups" must match as a whole name and ".ps2tmp" must end the name, so near misses stay
  // visible to the guest.
  for (const char* shown : {"backups", ".backups2", "ps2tmp", "x.ps2tmp.dat"}) EXPECT_FALSE(isHiddenCardName(shown));
  EXPECT_TRUE(hasHiddenCardComponent("A/.backups/B"));
  EXPECT_FALSE(hasHiddenCardComponent("A/B"));
}

TEST_F(CardFixture, EscapesAndHiddenEntriesAreRefusedAndTouchNothing) {
  writeText(dir.path / "outside.txt", "keep");
  writeText(root / "SAVE/DATA.BIN", "card data");
  writeText(root / "SAVE/DATA.BIN.ps2tmp", "stale temp");
  writeText(root / ".backups/SAVE/DATA.BIN.20240101_000000_000.bak", "old");
  // Snapshot taken before the attempts and compared at the end, so a refused call that still
  // created, moved or removed an entry is caught.
  const std::string before = treeListing(dir.path);
  const std::string beforeBody = readText(root / ".backups/SAVE/DATA.BIN.20240101_000000_000.bak");

  const char* attempts[] = {
      "../outside.txt", "/../outside.txt", "mc0:../outside.txt", "mc1:/../../outside.txt", "SAVE/../../outside.txt",
      "..\\outside.txt", "c:/outside.txt", "C:\\outside.txt", "/SAVE/c:x", "\\\\?\\C:\\x", "host:/etc/passwd",
      "/.backups", "/.backups/SAVE/DATA.BIN.20240101_000000_000.bak", "/.BACKUPS/x", "/SAVE/DATA.BIN.ps2tmp",
      "SAVE/DATA.BIN.PS2TMP", "/SAVE/x.ps2tmp/y",
  };
  // Each text goes through three routes: resolving, opening and naming a rename target. Unlike the
  // lenient form, climbing above the root is an error here: "SAVE/../../outside.txt" enters SAVE,
  // leaves it, then climbs once too often.
  for (const char* text : attempts) {
    std::string cardPath;
    fs::path host;
    EXPECT_EQ(store.resolveGuestCardPath(0, text, &cardPath, &host), mc::kRefused) << text;
    // The second flag set would create or truncate a file if the path got through, which the
    // closing comparisons would reveal.
    for (int32_t flags : {mc::kOpenRead, mc::kOpenWrite | mc::kOpenCreate | mc::kOpenTruncate}) {
      EXPECT_LT(cardOpen(store, 0, text, flags), 0) << text;
    }
    EXPECT_FALSE(store.resolveRenameTarget(0, root / "SAVE/DATA.BIN", text)) << text;
  }
  // New names are stricter still. Taken from the source's folder SAVE, "../x" and "a/../b" would
  // both stay within the card, yet they are refused for containing "..". "/" is refused because it
  // names no entry.
  for (const char* name : {"../x", "a/../b", "c:x", ".", "..", ".backups", "DATA.BIN.ps2tmp", "mc0:../x", "/"}) {
    EXPECT_FALSE(store.resolveRenameTarget(0, root / "SAVE/DATA.BIN", name)) << name;
  }
  // Host-level renames refuse sources and targets outside or hidden.
  EXPECT_EQ(store.renameCardEntry(0, root / "SAVE/DATA.BIN", dir.path / "moved.bin"), mc::kRefused);
  EXPECT_EQ(store.renameCardEntry(0, root / "SAVE/DATA.BIN.ps2tmp", root / "SAVE/X.BIN"), mc::kRefused);
  EXPECT_EQ(store.renameCardEntry(0, dir.path / "outside.txt", root / "SAVE/X.BIN"), mc::kRefused);
  EXPECT_FALSE(store.resolveRenameTarget(0, root / "SAVE/DATA.BIN.ps2tmp", "X.BIN"));
  // A port other than 0 or 1 reports kNoEntry, which keeps it distinct from a refused path.
  EXPECT_EQ(store.resolveGuestCardPath(2, "/x", nullptr, nullptr), mc::kNoEntry);

  EXPECT_EQ(treeListing(dir.path), before);
  EXPECT_EQ(readText(dir.path / "outside.txt"), "keep");
  EXPECT_EQ(readText(root / ".backups/SAVE/DATA.BIN.20240101_000000_000.bak"), beforeBody);
  EXPECT_TRUE(store.openFiles.empty());
}

TEST_F(CardFixture, OpenAndCloseCases) {
  writeText(root / "OLD.DAT", "old content");
  // Read only: no temporary, nothing changes.
  int32_t fd = cardOpen(store, 0, "/OLD.DAT", mc::kOpenRead);
  ASSERT_GT(fd, 0);
  EXPECT_FALSE(store.openFiles.at(fd).writesThroughTemp);
  EXPECT_EQ(cardClose(store, fd), mc::kOk);
  // Opened for writing but never written: card file, backups untouched.
  fd = cardOpen(store, 0, "/OLD.DAT", mc::kOpenWrite);
  ASSERT_GT(fd, 0);
  // The temporary exists from open on, before a byte is written.
  EXPECT_TRUE(fs::exists(root / "OLD.DAT.ps2tmp"));
  EXPECT_EQ(cardClose(store, fd), mc::kOk);
  EXPECT_EQ(readText(root / "OLD.DAT"), "old content");
  EXPECT_FALSE(fs::exists(root / "OLD.DAT.ps2tmp"));
  // A clean close skips the whole replace, including the backup, so `.backups` is not even
  // created.
  EXPECT_FALSE(fs::exists(root / ".backups"));
  // A new file created and closed unwritten exists empty, with no backup.
  fd = cardOpen(store, 0, "/NEW.DAT", mc::kOpenWrite | mc::kOpenCreate);
  // Here the close must replace although nothing was written; otherwise the created file would
  // never appear on the card.
  EXPECT_EQ(cardClose(store, fd), mc::kOk);
  EXPECT_TRUE(fs::is_regular_file(root / "NEW.DAT"));
  EXPECT_EQ(fs::file_size(root / "NEW.DAT"), 0u);
  EXPECT_FALSE(fs::exists(root / ".backups"));
  // Truncate and write: replaced, one backup holds the old content.
  EXPECT_EQ(cardSave(store, 0, "/OLD.DAT", "new content"), mc::kOk);
  EXPECT_EQ(readText(root / "OLD.DAT"), "new content");
  auto saved = backups(root / ".backups", "OLD.DAT");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(readText(root / ".backups" / saved[0]), "old content");
  // Appending keeps what was there.
  fd = cardOpen(store, 0, "/OLD.DAT", mc::kOpenWrite | mc::kOpenAppend);
  // Writes land in the temporary, which later replaces the whole card file. It must therefore
  // start as a copy of the old content, or the result would be just "+more".
  ASSERT_TRUE(cardWrite(store, fd, "+more"));
  EXPECT_EQ(cardClose(store, fd), mc::kOk);
  EXPECT_EQ(readText(root / "OLD.DAT"), "new content+more");
}

TEST_F(CardFixture, TwoWritersUseTwoTemporariesAndTheLastCloseWins) {
  int32_t a = cardOpen(store, 0, "/NAME", mc::kOpenWrite | mc::kOpenCreate);
  int32_t b = cardOpen(store, 0, "/NAME", mc::kOpenWrite | mc::kOpenCreate);
  EXPECT_EQ(store.openFiles.at(a).tempPath, root / "NAME.ps2tmp");
  // The plain name is held by the first open file, so the second writer gets a numbered one.
  // Sharing a temporary would mix both contents.
  EXPECT_EQ(store.openFiles.at(b).tempPath, root / "NAME.1.ps2tmp");
  ASSERT_TRUE(cardWrite(store, a, "from a"));
  ASSERT_TRUE(cardWrite(store, b, "from b"));
  EXPECT_EQ(cardClose(store, b), mc::kOk);
  // The last rename decides the content: "from b" is in place first and is then replaced by "from
  // a".
  EXPECT_EQ(cardClose(store, a), mc::kOk);
  EXPECT_EQ(readText(root / "NAME"), "from a");
}

TEST_F(CardFixture, ReplaceCyclesKeepExactlyTheFiveNewestBackups) {
  writeText(root / ".backups/SAVE1/OTHER.DAT.20200101_000000_000.bak", "other");
  writeText(root / ".backups/SAVE1/notes.txt", "not a backup");
  fs::create_directories(root / "SAVE1");
  // Eight saves make seven backups, since generation 0 has no old file to keep. Backups hold
  // generations 0 to 6, and pruning leaves 2 to 6, hence `i + 2` below. Two card files alternate
  // to show that the limit counts per file.
  for (int gen = 0; gen <= 7; ++gen) {
    ASSERT_EQ(cardSave(store, 0, "/SAVE1/GAME.DAT", "generation " + std::to_string(gen)), mc::kOk);
    ASSERT_EQ(cardSave(store, 0, "/ROOT.DAT", "root " + std::to_string(gen)), mc::kOk);
  }
  auto kept = backups(root / ".backups/SAVE1", "GAME.DAT");
  ASSERT_EQ(kept.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(readText(root / ".backups/SAVE1" / kept[i]), "generation " + std::to_string(i + 2));
  EXPECT_EQ(readText(root / "SAVE1/GAME.DAT"), "generation 7");
  EXPECT_EQ(backups(root / ".backups", "ROOT.DAT").size(), 5u);  // card-root files back up directly
  // This stamp is older than those of GAME.DAT, so pruning by folder instead of by card file would
  // delete it first.
  EXPECT_TRUE(fs::exists(root / ".backups/SAVE1/OTHER.DAT.20200101_000000_000.bak"));
  EXPECT_TRUE(fs::exists(root / ".backups/SAVE1/notes.txt"));
  // No temporary or staging copy is left anywhere.
  for (auto& e : fs::recursive_directory_iterator(root)) {
    EXPECT_EQ(e.path().string().find("ps2tmp"), std::string::npos) << e.path();
  }
}

TEST_F(CardFixture, BackupStampsAreUniqueAndNeverOverwrite) {
  // One day ahead of the clock, in milliseconds. Since the last stamp lies in the future, the next
  // must come from counting on, not from the current time.
  const uint64_t future = (static_cast<uint64_t>(std::time(nullptr)) + 86400) * 1000 + 123;
  store.lastBackupStamp = future - 1;
  writeText(root / "F.DAT", "v0");
  // A backup that already holds the next stamp must survive.
  writeText(root / ".backups" / ("F.DAT." + stampOf(future) + ".bak"), "precious");
  // The first save wants `future`, finds it taken and uses `future + 1` for "v0"; the second uses
  // `future + 2` for "v1".
  ASSERT_EQ(cardSave(store, 0, "/F.DAT", "v1"), mc::kOk);
  ASSERT_EQ(cardSave(store, 0, "/F.DAT", "v2"), mc::kOk);
  EXPECT_EQ(readText(root / ".backups" / ("F.DAT." + stampOf(future) + ".bak")), "precious");
  EXPECT_EQ(readText(root / ".backups" / ("F.DAT." + stampOf(future + 1) + ".bak")), "v0");
  EXPECT_EQ(readText(root / ".backups" / ("F.DAT." + stampOf(future + 2) + ".bak")), "v1");
  EXPECT_EQ(store.lastBackupStamp, future + 2);
}

// A kill between linking a backup and unlinking its staging name leaves the
// staging name as a second link to that backup; the next backup must not write
// through it.
TEST_F(CardFixture, LeftoverStagingLinkDoesNotRewriteAPublishedBackup) {
  writeText(root / "F.DAT", "v0");
  ASSERT_EQ(cardSave(store, 0, "/F.DAT", "v1"), mc::kOk);
  fs::path first;
  for (const auto& e : fs::directory_iterator(root / ".backups"))
    if (e.path().extension() == ".bak") first = e.path();
  ASSERT_FALSE(first.empty());
  // Both names now refer to one file on disk. Opening the staging name with truncation would wipe
  // "v0" in the published backup, so the next backup has to start from a fresh file.
  ASSERT_EQ(::link(first.c_str(), (root / ".backups" / "F.DAT.bak.ps2tmp").c_str()), 0);
  ASSERT_EQ(cardSave(store, 0, "/F.DAT", "v2"), mc::kOk);
  EXPECT_EQ(readText(first), "v0");
  size_t backups = 0;
  for (const auto& e : fs::directory_iterator(root / ".backups")) backups += e.path().extension() == ".bak";
  EXPECT_EQ(backups, 2u);
}

TEST_F(CardFixture, FailedWriteOrMoveKeepsTheOldCardFile) {
  writeText(root / "BIG.DAT", "old");
  // The temporary cannot reach the disk: the file-size limit makes the flush fail.
  int32_t fd = cardOpen(store, 0, "/BIG.DAT", mc::kOpenWrite | mc::kOpenTruncate);
  ASSERT_GT(fd, 0);
  int32_t result;
  std::string err;
  {
    // The limit applies within this block, so the later checks and the second half can write
    // normally.
    const platform_test::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    OpenCardFile& f = store.openFiles.at(fd);
    // The bytes below go straight to the stream, so the rule that a write sets `dirty` is kept by
    // hand.
    f.dirty = true;
    std::string big(100000, 'n');
    // 100000 bytes cannot fit under the 4096-byte limit. The count is ignored on purpose of the
    // scenario: the close has to notice the failure by itself.
    std::fwrite(big.data(), 1, big.size(), f.file.get());
    ::testing::internal::CaptureStderr();
    result = cardClose(store, fd);
    err = ::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(result, mc::kRefused);
  EXPECT_NE(err.find("[MC] Error:"), std::string::npos);
  EXPECT_TRUE(readText(root / "BIG.DAT") == "old");
  EXPECT_FALSE(fs::exists(root / "BIG.DAT.ps2tmp"));
  // The failed flush is found before the backup step, so no copy of the old file is made for a
  // replace that will not happen.
  EXPECT_FALSE(fs::exists(root / ".backups"));

  // The move cannot happen (a folder stands where the card file goes).
  fs::create_directories(root / "DIR.DAT");
  ::testing::internal::CaptureStderr();
  // A file cannot be renamed over a folder, so this save fails at the final move, after its data
  // was written.
  EXPECT_EQ(cardSave(store, 0, "/DIR.DAT", "x"), mc::kRefused);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[MC] Error: atomic replace failed for '" + (root / "DIR.DAT").string() + "'"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(root / "DIR.DAT"));
  EXPECT_FALSE(fs::exists(root / "DIR.DAT.ps2tmp"));
}

TEST_F(CardFixture, RenamesStayInsideAndBackUpReplacedFiles) {
  writeText(root / "A/F", "f");
  writeText(root / "A/G", "g");
  // A bare name lands in the source's folder, not in currentDir, which is still "/" here.
  auto target = store.resolveRenameTarget(0, root / "A/F", "H");
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, root / "A/H");
  store.ports[0].currentDir = "/A";
  // A leading slash after the port prefix starts from the card root instead. Neither "B" nor "sub"
  // exists: resolving just computes a path, and a missing folder is reported by renameCardEntry as
  // kNoEntry.
  EXPECT_EQ(store.resolveRenameTarget(0, root / "A/F", "mc0:/B/X"), root / "B/X");
  EXPECT_EQ(store.resolveRenameTarget(0, root / "A/F", "sub/X"), root / "A/sub/X");

  EXPECT_EQ(store.renameCardEntry(0, root / "A/F", root / "A/F"), mc::kOk);
  EXPECT_EQ(store.renameCardEntry(0, root / "A/NONE", root / "A/X"), mc::kNoEntry);
  EXPECT_EQ(store.renameCardEntry(0, root / "A/F", root / "NOFOLDER/X"), mc::kNoEntry);
  EXPECT_EQ(store.renameCardEntry(0, root / "A/F", root / "A/G"), mc::kOk);  // replaces G, backing it up
  EXPECT_EQ(readText(root / "A/G"), "f");
  auto kept = backups(root / ".backups/A", "G");
  // The replaced G is kept under the same relative folder inside `.backups`, so "g" can still be
  // recovered.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(readText(root / ".backups/A" / kept[0]), "g");
  EXPECT_EQ(store.renameCardEntry(0, root / "A/G", root / "A/H"), mc::kOk);
  EXPECT_TRUE(fs::exists(root / "A/H"));
  EXPECT_FALSE(fs::exists(root / "A/G"));
}

TEST_F(CardFixture, ClosingWithoutCommitDiscardsPortFiles) {
  writeText(root / "P0.DAT", "p0");
  // Truncation also applies to the temporary alone, which is why "p0" is still readable after the
  // discard.
  int32_t a = cardOpen(store, 0, "/P0.DAT", mc::kOpenWrite | mc::kOpenTruncate);
  ASSERT_TRUE(cardWrite(store, a, "lost"));
  store.paths.mcRoot = root;
  // Port 1's folder is derived from port 0's and must exist before a file can be created in it.
  fs::create_directories(store.memoryCardRoot(1));
  int32_t b = cardOpen(store, 1, "/P1.DAT", mc::kOpenWrite | mc::kOpenCreate);
  ASSERT_GT(b, 0);
  store.closeCardFilesOfPort(0);
  EXPECT_EQ(store.openFiles.count(a), 0u);
  EXPECT_EQ(store.openFiles.count(b), 1u);
  EXPECT_EQ(readText(root / "P0.DAT"), "p0");
  EXPECT_FALSE(fs::exists(root / "P0.DAT.ps2tmp"));
  // Discarding differs from a normal close: a created file closed normally would appear on the
  // card even when empty, while here neither P1.DAT nor its temporary remains.
  store.closeAllCardFiles();
  EXPECT_TRUE(store.openFiles.empty());
  EXPECT_FALSE(fs::exists(store.memoryCardRoot(1) / "P1.DAT"));
  EXPECT_FALSE(fs::exists(store.memoryCardRoot(1) / "P1.DAT.ps2tmp"));
}

}  // namespace
}  // namespace storage
