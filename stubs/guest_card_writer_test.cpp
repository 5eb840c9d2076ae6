// Card files written through the file calls: failures reach the close, the
// temporary is the writer's own, and the open flags treat the old content as
// the host open does.
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/file_size_limit.h"
#include "storage/mc/mc_test_support.h"
#include "stubs/guest_file_table.h"

namespace ps2_stubs {
namespace {
using namespace storage::testing;

class GuestCardWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cards.paths.mcRoot = dir.path / "mc";
    roots = {dir.path / "host", dir.path / "cd", cards.paths.mcRoot};
    fs::create_directories(roots.hostRoot);
    writeText(cards.paths.mcRoot / "SAVE" / "DATA", "old");
  }
  std::string content(const fs::path& p) const { return fs::exists(p) ? readText(p) : "<missing>"; }
  const fs::path data() const { return cards.paths.mcRoot / "SAVE" / "DATA"; }
  int temps() const {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(cards.paths.mcRoot))
      n += e.path().extension() == ".ps2tmp";
    return n;
  }
  ScratchDir dir;
  GuestPathRoots roots;
  Rom0Store rom0;
  storage::MemoryCardStore cards;
  GuestFileTable table;
};

// A small write sits in the stream's buffer; when the disk refuses it, the
// failure must not vanish into the read or seek that writes it out.
TEST_F(GuestCardWriterTest, AFailedSmallWriteIsNotLostToTheNextCall) {
  enum class Next { Read, Seek, Close };
  for (const Next next : {Next::Read, Next::Seek, Next::Close}) {
    SCOPED_TRACE(static_cast<int>(next));
    const s32 fd = table.open("mc0:SAVE/DATA", FIO_READ | FIO_WRITE, roots, rom0, cards);
    ASSERT_GE(fd, 3);
    const std::string block(1000, 'n');
    s64 written;
    {
      const platform_test::FileSizeLimit limit(16);
      ASSERT_TRUE(limit.ok());
      written = table.write(fd, block.data(), block.size());
      char buf[8];
      if (next == Next::Read) table.read(fd, buf, sizeof buf);
      if (next == Next::Seek) table.seek(fd, 0, 0);
    }
    EXPECT_EQ(written, -1);
    EXPECT_EQ(table.close(fd), -1);
    EXPECT_EQ(content(data()), "old");
    EXPECT_EQ(temps(), 0);
  }
}

// A card-call writer and a file-call writer of one card file each write
// their own temporary; the last close gives the card file its whole content.
TEST_F(GuestCardWriterTest, CardCallAndFileCallWritersKeepTheirOwnTemporaries) {
  struct Case {
    bool fileCallFirst;
    bool fileCallClosesLast;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fileCallFirst) + std::to_string(c.fileCallClosesLast));
    const u32 flags = FIO_WRITE | FIO_CREATE | FIO_TRUNCATE;
    const int32_t cardFlags = storage::mc::kOpenWrite | storage::mc::kOpenCreate | storage::mc::kOpenTruncate;
    s32 fd = -1;
    int32_t cardFd = -1;
    if (c.fileCallFirst) fd = table.open("mc0:SAVE/DATA", flags, roots, rom0, cards);
    cardFd = cardOpen(cards, 0, "/SAVE/DATA", cardFlags);
    if (!c.fileCallFirst) fd = table.open("mc0:SAVE/DATA", flags, roots, rom0, cards);
    ASSERT_GE(fd, 3);
    ASSERT_GT(cardFd, 0);
    ASSERT_EQ(table.write(fd, "file-call", 9), 9);
    ASSERT_TRUE(cardWrite(cards, cardFd, "card-call"));
    EXPECT_EQ(temps(), 2);
    if (c.fileCallClosesLast) {
      EXPECT_EQ(cardClose(cards, cardFd), storage::mc::kOk);
      EXPECT_EQ(table.close(fd), 0);
    } else {
      EXPECT_EQ(table.close(fd), 0);
      EXPECT_EQ(cardClose(cards, cardFd), storage::mc::kOk);
    }
    EXPECT_EQ(content(data()), c.fileCallClosesLast ? "file-call" : "card-call");
    EXPECT_EQ(temps(), 0);
    writeText(data(), "old");
  }
}

// Each writer's flags leave the card file as the same open of a host file
// leaves that file: emptied, appended to or overwritten in place. Truncate
// with append, which a host mode cannot say, empties and then appends.
TEST_F(GuestCardWriterTest, OpenFlagsTreatTheOldContentAsOnTheHost) {
  const u32 W = FIO_WRITE, RW = FIO_READ | FIO_WRITE, A = FIO_APPEND, C = FIO_CREATE, T = FIO_TRUNCATE;
  const u32 flagSets[] = {W,         W | C,     W | T,     W | C | T, W | A,     W | A | C, W | A | T,
                          RW,        RW | C,    RW | T,    RW | A,    RW | A | C, RW | A | T, RW | C | T};
  for (const bool exists : {true, false}) {
    for (const u32 flags : flagSets) {
      SCOPED_TRACE(std::to_string(flags) + (exists ? " existing" : " new"));
      const fs::path host = roots.hostRoot / "F", card = cards.paths.mcRoot / "SAVE" / "F";
      for (const fs::path& p : {host, card}) {
        fs::remove(p);
        if (exists) writeText(p, "0123456789");
      }
      for (const char* path : {"host0:F", "mc0:SAVE/F"}) {
        const s32 fd = table.open(path, flags, roots, rom0, cards);
        if (fd < 0) continue;
        table.write(fd, "ab", 2);
        table.seek(fd, 1, 0);
        table.write(fd, "X", 1);
        EXPECT_EQ(table.close(fd), 0) << path;
      }
      if ((flags & A) && (flags & T)) EXPECT_EQ(content(card), "abX");
      else EXPECT_EQ(content(card), content(host));
    }
  }
  EXPECT_EQ(temps(), 0);
}

// A temporary left by a run that died is not the start of the next save,
// through either call family.
TEST_F(GuestCardWriterTest, ALeftoverTemporaryNeverStartsANewSave) {
  for (const bool fileCall : {true, false}) {
    SCOPED_TRACE(fileCall ? "file call" : "card call");
    const fs::path fresh = cards.paths.mcRoot / "SAVE" / "NEW";
    fs::remove(fresh);
    writeText(cards.paths.mcRoot / "SAVE" / "NEW.ps2tmp", "stale bytes");
    if (fileCall) {
      const s32 fd = table.open("mc0:SAVE/NEW", FIO_WRITE | FIO_APPEND | FIO_CREATE, roots, rom0, cards);
      ASSERT_GE(fd, 3);
      ASSERT_EQ(table.write(fd, "ab", 2), 2);
      EXPECT_EQ(table.close(fd), 0);
    } else {
      const int32_t fd =
          cardOpen(cards, 0, "/SAVE/NEW", storage::mc::kOpenWrite | storage::mc::kOpenAppend | storage::mc::kOpenCreate);
      ASSERT_GT(fd, 0);
      ASSERT_TRUE(cardWrite(cards, fd, "ab"));
      EXPECT_EQ(cardClose(cards, fd), storage::mc::kOk);
    }
    EXPECT_EQ(content(fresh), "ab");
    EXPECT_EQ(temps(), 0);
  }
}

// A read a write-only writer cannot make fails on its own; the save it
// wrote is still kept at the close.
TEST_F(GuestCardWriterTest, AReadOfAWriteOnlyWriterKeepsTheSave) {
  for (const u32 flags : {FIO_WRITE | FIO_CREATE | FIO_TRUNCATE, FIO_WRITE | FIO_TRUNCATE, FIO_WRITE | FIO_APPEND}) {
    SCOPED_TRACE(flags);
    writeText(data(), "old");
    const s32 fd = table.open("mc0:SAVE/DATA", flags, roots, rom0, cards);
    ASSERT_GE(fd, 3);
    ASSERT_EQ(table.write(fd, "new", 3), 3);
    char buf[4];
    EXPECT_EQ(table.read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(table.close(fd), 0);
    EXPECT_EQ(content(data()), flags & FIO_APPEND ? "oldnew" : "new");
    EXPECT_EQ(temps(), 0);
  }
}

}  // namespace
}  // namespace ps2_stubs
