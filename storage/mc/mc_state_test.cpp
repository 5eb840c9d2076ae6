/*
 * Checks that card state survives a save and load, and that a block which cannot be restored
 * changes nothing. Good states come from mcSaveState on a live store; old and broken ones are
 * assembled byte by byte with Block and passed through the fixture's load, which also checks how
 * far the read position moved. The tests work on real files below a test folder, so they can
 * compare the card file, its temporary and the open stream after each step. Several close the
 * restored file as well, because only the close shows whether its writes reach the card.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "storage/mc/mc_store.h"
#include "storage/mc/mc_test_support.h"
#include "storage/test_support.h"

namespace storage {
namespace {

using namespace testing;

// Encoder of state blocks, so tests can write what a saver never would.
struct Block {
  std::vector<uint8_t> bytes;
  // Low byte first, so 0x01020304 is stored as 04 03 02 01, the layout the loader reads.
  Block& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  // Also used for flags, and takes values other than 0 and 1 so that a malformed flag can be
  // written.
  Block& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  // Low word first. The cast to unsigned before the shift lets -1 come out as eight FF bytes.
  Block& i64(int64_t v) {
    u32(static_cast<uint32_t>(v));
    return u32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  }
  // A 32-bit length and then the bare bytes, without a terminator.
  Block& text(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // Header up to and including the open-file count.
  static Block header(uint32_t version, uint32_t count, int32_t nextFd = 5, const std::string& dir0 = "/",
                      uint32_t dir0Length = 0xFFFFFFFF) {
    Block b;
    // After the version and nextFd come lastCmd 7, pending set, lastResult -4 and cvCursor 3;
    // later tests expect these values.
    b.u32(version).u32(static_cast<uint32_t>(nextFd)).u32(7).u8(1).u32(static_cast<uint32_t>(-4)).u32(3);
    // The default length means that dir0 is written as given. Another value writes that many
    // letters instead, for folders of a chosen length.
    if (dir0Length != 0xFFFFFFFF) {
      b.u32(dir0Length);
      b.bytes.insert(b.bytes.end(), dir0Length, 'a');
    } else {
      b.text(dir0);
    }
    // Ends port 0 as formatted, then adds port 1 at "/" and unformatted, then the file count.
    b.u8(1).text("/").u8(0).u32(count);
    return b;
  }
  // The record as version 1 has it. For version 2 a test appends two flags and the temporary path,
  // for version 3 also the write error.
  Block& file(uint32_t fd, uint32_t port, uint32_t flags, const std::string& host, int64_t pos) {
    return u32(fd).u32(port).u32(flags).text(host).i64(pos);
  }
};

struct CardStateFixture : CardRootTest {
  // Every load also checks the position rule: the whole block is consumed on success, and the
  // position stays at 0 on failure.
  bool load(const Block& b) {
    size_t pos = 0;
    bool ok = store.mcLoadState(b.bytes.data(), b.bytes.size(), pos);
    EXPECT_EQ(pos, ok ? b.bytes.size() : 0u);
    return ok;
  }
};

TEST_F(CardStateFixture, EmptyStateIs37BytesAndRoundTrips) {
  std::vector<uint8_t> out;
  store.mcSaveState(out);
  // 21 bytes up to cvCursor, 6 for each port (a length of 4, "/" and a flag) and 4 for the count:
  // 21 + 12 + 4 = 37.
  EXPECT_EQ(out.size(), 37u);
  store.ports[1].currentDir = "/SAVES";
  store.lastCmd = 9;
  out.clear();
  store.mcSaveState(out);
  MemoryCardStore other;
  // The root is not part of the block, so the second store must be given it.
  other.paths.mcRoot = root;
  size_t pos = 0;
  ASSERT_TRUE(other.mcLoadState(out.data(), out.size(), pos));
  EXPECT_EQ(pos, out.size());
  EXPECT_EQ(other.ports[1].currentDir, "/SAVES");
  EXPECT_EQ(other.lastCmd, 9);
}

TEST_F(CardStateFixture, FileOpenForWritingContinuesThroughItsTemporary) {
  writeText(root / "SAVE.DAT", "original");
  int32_t fd = cardOpen(store, 0, "/SAVE.DAT", mc::kOpenWrite | mc::kOpenTruncate);
  ASSERT_TRUE(cardWrite(store, fd, "part one,"));
  EXPECT_TRUE(store.isMemoryCardWriteInProgress());
  std::vector<uint8_t> state;
  store.mcSaveState(state);
  // Written after the save, so the load has to go back to before it.
  ASSERT_TRUE(cardWrite(store, fd, "then lost"));

  size_t pos = 0;
  ASSERT_TRUE(store.mcLoadState(state.data(), state.size(), pos));
  OpenCardFile& f = store.openFiles.at(fd);
  EXPECT_TRUE(f.writesThroughTemp);
  EXPECT_EQ(f.tempPath, root / "SAVE.DAT.ps2tmp");
  // "part one," is nine characters long, so the stream stands just behind it again.
  EXPECT_EQ(std::ftell(f.file.get()), 9);
  EXPECT_EQ(readText(root / "SAVE.DAT"), "original");
  ASSERT_TRUE(cardWrite(store, fd, "part two"));
  EXPECT_EQ(cardClose(store, fd), mc::kOk);
  // Going back does not shorten the temporary. "then lost" has nine characters and "part two"
  // eight, so an old byte may follow; only the first 9 + 8 = 17 are compared.
  EXPECT_EQ(readText(root / "SAVE.DAT").substr(0, 17), "part one,part two");
  EXPECT_FALSE(fs::exists(root / "SAVE.DAT.ps2tmp"));
}

TEST_F(CardStateFixture, AFailedWriteOutlivesAStateLoad) {
  writeText(root / "SAVE.DAT", "original");
  int32_t fd = cardOpen(store, 0, "/SAVE.DAT", mc::kOpenWrite);
  ASSERT_TRUE(cardWrite(store, fd, "torn"));
  // Stands in for a full disk, since the write itself succeeded.
  store.openFiles.at(fd).writeError = ENOSPC;
  std::vector<uint8_t> state;
  store.mcSaveState(state);

  MemoryCardStore other;
  other.paths.mcRoot = root;
  size_t pos = 0;
  ASSERT_TRUE(other.mcLoadState(state.data(), state.size(), pos));
  EXPECT_EQ(other.openFiles.at(fd).writeError, ENOSPC);
  std::vector<uint8_t> again;
  other.mcSaveState(again);
  // Saving the restored store must give the same bytes, with the error and the position included.
  EXPECT_EQ(again, state);
  // The error came only from the block, yet it must still stop the commit and leave the card file
  // as it was.
  EXPECT_EQ(cardClose(other, fd), mc::kRefused);
  EXPECT_EQ(readText(root / "SAVE.DAT"), "original");
  EXPECT_FALSE(fs::exists(root / "SAVE.DAT.ps2tmp"));
}

TEST_F(CardStateFixture, OldStateWritingInPlaceReopensThroughATemporary) {
  writeText(root / "OLD.DAT", "card content");
  // A version 1 record names no temporary. Position 5 is just behind "card ".
  Block b = Block::header(1, 1).file(3, 0, mc::kOpenWrite, (root / "OLD.DAT").string(), 5);
  ASSERT_TRUE(load(b));
  OpenCardFile& f = store.openFiles.at(3);
  EXPECT_TRUE(f.writesThroughTemp);
  EXPECT_EQ(f.tempPath, root / "OLD.DAT.ps2tmp");
  EXPECT_EQ(std::ftell(f.file.get()), 5);
  // Replaces the seven characters of "content" in the temporary, which was filled from the card
  // file.
  ASSERT_TRUE(cardWrite(store, 3, "CONTENT"));
  EXPECT_EQ(readText(root / "OLD.DAT"), "card content");  // never written in place
  EXPECT_EQ(cardClose(store, 3), mc::kOk);
  EXPECT_EQ(readText(root / "OLD.DAT"), "card CONTENT");
}

// A temporary held by a writer outside the open files is never handed to a
// restored writer, whether the state names it or predates temporaries.
TEST_F(CardStateFixture, RestoredWritersAvoidTemporariesHeldOutside) {
  writeText(root / "SAVE.DAT", "card content");
  MemoryCardStore saver;
  saver.paths.mcRoot = root;
  ASSERT_GT(cardOpen(saver, 0, "/SAVE.DAT", mc::kOpenWrite), 0);
  std::vector<uint8_t> current;
  saver.mcSaveState(current);
  // Removes the saver's own temporary, so the file under that name in the loop belongs to the
  // outside writer alone.
  saver.closeAllCardFiles();
  const struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"names the temporary", current},
      {"written in place", Block::header(1, 1).file(3, 0, mc::kOpenWrite, (root / "SAVE.DAT").string(), 5).bytes},
  };
  const fs::path held = root / "SAVE.DAT.ps2tmp";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(held, "outside writer");
    // The hold is what marks the name as taken; the file's existence alone would not.
    store.holdTemp(held);
    size_t pos = 0;
    ASSERT_TRUE(store.mcLoadState(c.bytes.data(), c.bytes.size(), pos));
    ASSERT_EQ(store.openFiles.size(), 1u);
    // The loader has to move on to the next free name, SAVE.DAT.1.ps2tmp, in both cases.
    EXPECT_NE(store.openFiles.begin()->second.tempPath, held);
    EXPECT_EQ(readText(held), "outside writer");
    // Drops the restored writer and its temporary, so the next case starts with only the outside
    // writer's file.
    store.closeAllCardFiles();
    store.releaseTemp(held);
  }
}

TEST_F(CardStateFixture, BadBlocksFailAndChangeNothing) {
  writeText(root / "IN.DAT", "in");
  writeText(dir.path / "outside.dat", "out");
  writeText(root / ".backups/IN.DAT.20240101_000000_000.bak", "b");
  const std::string in = (root / "IN.DAT").string();
  // Faults in the header come first, then faults in the version 1 record, then those in the fields
  // of versions 2 and 3.
  std::vector<Block> bad = {
      Block::header(4, 0),
      Block::header(2, 33),
      Block::header(2, 0, 5, "", 1025),
      Block::header(2, 0, 5, "/../x"),
      Block::header(2, 0, 5, "/.backups"),
      Block::header(2, 0, 5, "relative"),
      Block::header(1, 1).file(1, 0, 1, in, -1),
      Block::header(1, 1).file(1, 2, 1, in, 0),
      Block::header(1, 1).file(0, 0, 1, in, 0),
      Block::header(1, 2).file(1, 0, 1, in, 0).file(1, 0, 1, in, 0),
      Block::header(1, 1).file(1, 0, 1, (dir.path / "outside.dat").string(), 0),
      Block::header(1, 1).file(1, 0, 1, (root / "../outside.dat").string(), 0),
      Block::header(1, 1).file(1, 0, 1, "/etc/passwd", 0),
      Block::header(1, 1).file(1, 0, 1, (root / ".backups/IN.DAT.20240101_000000_000.bak").string(), 0),
      Block::header(1, 1).file(1, 0, 2, (root / "IN.DAT.ps2tmp").string(), 0),
      Block::header(1, 1).file(1, 0, 1, (root / "MISSING.DAT").string(), 0),
      Block::header(2, 1).file(1, 0, 2, in, 0).u8(1).u8(1).text((dir.path / "x.ps2tmp").string()),
      Block::header(2, 1).file(1, 0, 2, in, 0).u8(1).u8(1).text((root / "OTHER.ps2tmp").string()),
      Block::header(2, 1).file(1, 0, 2, in, 0).u8(2).u8(0).text(""),
      Block::header(3, 1).file(1, 0, 1, in, 0).u8(0).u8(0).text("").u32(static_cast<uint32_t>(-1)),
      Block::header(3, 1).file(1, 0, 1, in, 0).u8(0).u8(0).text(""),  // no write error word
  };
  // Every cut of a good block is bad too.
  Block good = Block::header(2, 1).file(1, 0, 1, in, 1).u8(0).u8(0).text("");
  // Stops one byte short of the full block, which is loaded on its own at the end.
  for (size_t n = 0; n < good.bytes.size(); ++n) {
    Block cut;
    cut.bytes.assign(good.bytes.begin(), good.bytes.begin() + static_cast<long>(n));
    bad.push_back(cut);
  }
  // A refused block must not create, remove or alter files either, so the tree is compared as
  // well.
  const std::string before = treeListing(dir.path);
  // Differs from the 7 in every header, so a value taken from a refused block would show.
  store.lastCmd = 42;
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_FALSE(load(bad[i])) << "block " << i;
    EXPECT_EQ(store.lastCmd, 42);
    EXPECT_TRUE(store.openFiles.empty());
  }
  EXPECT_EQ(treeListing(dir.path), before);
  // The uncut block loads, so its cuts failed for being short, and the store still works after all
  // the refusals.
  EXPECT_TRUE(load(good));
  EXPECT_EQ(store.lastCmd, 7);
}

TEST_F(CardStateFixture, LoadReplacesOpenFilesAndClampsNextFd) {
  writeText(root / "A.DAT", "a");
  int32_t running = cardOpen(store, 0, "/A.DAT", mc::kOpenWrite | mc::kOpenTruncate);
  // This text exists only in the temporary, so the card file must still hold "a" after the load.
  ASSERT_TRUE(cardWrite(store, running, "unsaved"));
  // The first round drops the running file; the second loads into a store with nothing open.
  for (int32_t savedNextFd : {0, -3}) {
    ASSERT_TRUE(load(Block::header(2, 0, savedNextFd)));
    EXPECT_EQ(store.nextFd, 1);
  }
  EXPECT_TRUE(store.openFiles.empty());
  EXPECT_FALSE(fs::exists(root / "A.DAT.ps2tmp"));  // dropped without commit
  EXPECT_EQ(readText(root / "A.DAT"), "a");
  EXPECT_EQ(store.ports[0].currentDir, "/");
  EXPECT_TRUE(store.pending);
  EXPECT_EQ(store.lastResult, -4);
  EXPECT_EQ(store.cvCursor, 3);
}

TEST_F(CardStateFixture, WriteGuardAndStatus) {
  writeText(root / "R.DAT", "r");
  int32_t r = cardOpen(store, 0, "/R.DAT", mc::kOpenRead);
  EXPECT_FALSE(store.isMemoryCardWriteInProgress());
  // Nothing is written to this file, yet being open for writing is enough to raise the guard.
  int32_t w = cardOpen(store, 0, "/W.DAT", mc::kOpenWrite | mc::kOpenCreate);
  EXPECT_TRUE(store.isMemoryCardWriteInProgress());
  MemoryCardStatus status = store.getMemoryCardStatus();
  ASSERT_EQ(status.openFiles.size(), 2u);
  EXPECT_EQ(status.openFiles[0].fd, r);
  EXPECT_EQ(status.openFiles[1].fd, w);
  EXPECT_EQ(status.openFiles[1].hostPath, root / "W.DAT");
  EXPECT_EQ(status.ports[0].hostRoot, root);
  // Port 1's root is not set anywhere; it is derived from port 0's.
  EXPECT_EQ(status.ports[1].hostRoot, dir.path / "mc1");
  EXPECT_EQ(status.ports[1].port, 1);
  store.closeAllCardFiles();
  EXPECT_FALSE(store.isMemoryCardWriteInProgress());
}

}  // namespace
}  // namespace storage
