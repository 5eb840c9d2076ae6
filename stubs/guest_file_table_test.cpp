/*
 * Runs the guest file table against a real scratch folder, and checks the path parsing and ROM
 * lookup it leans on. The plain tests feed tables of inputs to free functions. The fixture's tests
 * open guest paths through a table, then read the host files directly, past the table, to see what
 * reached the disk and when. Restore tests either save one table and load it into another, or
 * build a payload by hand, which can hold entries that open itself would refuse. Descriptor
 * numbers are asserted exactly, so the order of opens within a test matters.
 */
#include "stubs/guest_file_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/testing/file_size_limit.h"
#include "storage/mc/mc_store.h"
#include "stubs/hle_support.h"

namespace ps2_stubs {
namespace {
namespace fs = std::filesystem;

// Device names match in any letter case and come back in lower case. A ";1" version suffix is
// dropped while ";b" stays part of the name. A path with no device falls to the disc, and a
// drive-letter path is native and kept as written.
TEST(GuestPaths, DeviceParsingTable) {
  struct Case {
    const char* path;
    IopDeviceKind kind;
    const char* device;
    // The path after the device, with a leading separator dropped and backslashes turned into
    // slashes, so "\\x\\y;1" gives "x/y".
    const char* rest;
  } cases[] = {
      {"host0:dir/a.bin", IopDeviceKind::Host, "host0", "dir/a.bin"},
      {"HOST0:File.BIN", IopDeviceKind::Host, "host0", "File.BIN"},
      {"host:\\x\\y;1", IopDeviceKind::Host, "host", "x/y"},
      {"cdrom0:\\DATA\\FILE.BIN;1", IopDeviceKind::Cdrom, "cdrom0", "DATA/FILE.BIN"},
      {"cdrom:a;b", IopDeviceKind::Cdrom, "cdrom", "a;b"},
      {"mc0:/save/x", IopDeviceKind::Mc0, "mc0", "save/x"},
      {"rom0:ROMVER", IopDeviceKind::Rom0, "rom0", "ROMVER"},
      {"C:\\tmp\\x", IopDeviceKind::Native, "native", "C:\\tmp\\x"},
      {"cdrom1:x", IopDeviceKind::Invalid, "", ""},
      {"mc1:x", IopDeviceKind::Invalid, "", ""},
      {"DATA\\FILE.BIN", IopDeviceKind::Cdrom, "cdrom0", "DATA/FILE.BIN"},
  };
  for (const Case& c : cases) {
    const IopDevicePath p = parseIopDevicePath(c.path);
    EXPECT_EQ(p.kind, c.kind) << c.path;
    EXPECT_EQ(p.device, c.device) << c.path;
    EXPECT_EQ(p.rest, c.rest) << c.path;
  }
}

TEST(GuestPaths, MappingNeverLeavesTheRoots) {
  const GuestPathRoots roots{"/r/host", "/r/cd", "/r/mc"};
  struct Case {
    const char* path;
    const char* host;  // null: refused
  } cases[] = {
      {"host0:a/b.bin", "/r/host/a/b.bin"},
      {"cdrom0:DATA\\FILE.BIN;1", "/r/cd/DATA/FILE.BIN"},
      {"mc0:slot/icon.sys", "/r/mc/slot/icon.sys"},
      {"DATA\\FILE.BIN", "/r/cd/DATA/FILE.BIN"},
      {"host0:./x", "/r/host/x"},
      {"host0:../outside.bin", nullptr},
      {"host0:a/../../b", nullptr},
      {"host0:a/../b", nullptr},  // any ".." element is refused
      {"cdrom0:a/../../b", nullptr},
      {"host0:/abs/../../etc/passwd", nullptr},
      {"host0://server/share", "/r/host/server/share"},
      {"host0:x:/y", nullptr},
      {"C:/Windows/system.ini", nullptr},
      {"C:\\x", nullptr},
      {"rom0:ROMVER", nullptr},
      {"cdrom1:x", nullptr},
  };
  for (const Case& c : cases) {
    fs::path out;
    const bool ok = mapGuestPathToHost(c.path, roots, out);
    EXPECT_EQ(ok, c.host != nullptr) << c.path;
    // Testing ok as well keeps a wrongly refused path to one failure instead of a second one about
    // an empty result.
    if (c.host && ok) {
      EXPECT_EQ(out, fs::path(c.host)) << c.path;
    }
  }
  fs::path out;
  // An empty card root means no card folder is set, so even a plain card path is refused rather
  // than mapped relative to nothing.
  EXPECT_FALSE(mapGuestPathToHost("mc0:x", GuestPathRoots{"/r", "/r", ""}, out));
  EXPECT_EQ(joinHostPath("/base", "\\MODULES\\A.IRX;1"), "/base/MODULES/A.IRX");
  // joinHostPath has no success flag; an empty path is its refusal, and callers have to test for
  // it.
  EXPECT_EQ(joinHostPath("/base", "../x"), "");
  EXPECT_EQ(joinHostPath("/base", "a/../../x"), "");
  EXPECT_TRUE(isInsideRoot("/r/host", "/r/host/a"));
  // The comparison has to go by whole path elements: "/r/hostile/a" begins with the text "/r/host"
  // but lies in a sibling folder.
  EXPECT_FALSE(isInsideRoot("/r/host", "/r/hostile/a"));
  // The text starts with the root, yet ".." climbs back out to "/r/x".
  EXPECT_FALSE(isInsideRoot("/r/host", "/r/host/../x"));
}

// The device prefix is optional for a lookup, and case and slash direction do not matter. The
// default is 14 characters long, a length other tests here count on.
TEST(Rom0, DefaultRomverAndNameForms) {
  Rom0Store store;
  for (const char* name : {"rom0:ROMVER", "ROM0:/romver", "rom0:\\ROMVER", "ROMVER"}) {
    std::vector<u8> out;
    ASSERT_TRUE(store.lookup(name, out)) << name;
    EXPECT_EQ(std::string(out.begin(), out.end()), "0200AC20040614");
  }
  // Starts with one byte in it, so the empty check shows that a failed lookup clears the output.
  std::vector<u8> out{1};
  EXPECT_FALSE(store.lookup("rom0:OSDSYS", out));
  EXPECT_TRUE(out.empty());
}

TEST(Rom0, ProfilesScoreAndTie) {
  clearRomProfilesAndHooks();
  RomProfile a{"a", "First", "QIRN.03E", 0, 0, {{"ROMVER", {'x'}}}};
  RomProfile b{"b", "Second", "qirn.03e", 0, 0, {{"EXTRA", {'y'}}}};
  registerRomProfile(a);
  registerRomProfile(b);
  Rom0Store store;
  std::string message;
  // Both profiles match on the name alone, since case is ignored and a 0 leaves a number
  // unchecked, so neither outranks the other. A tie applies neither: ROMVER keeps its default 14
  // bytes.
  EXPECT_FALSE(findRomProfile(store, {"QIRN.03E", 0x100008, 0x1234}, &message));
  EXPECT_EQ(message, "ambiguous ROM profiles 'First:a' and 'Second:b'");
  std::vector<u8> out;
  EXPECT_TRUE(store.lookup("ROMVER", out));
  EXPECT_EQ(out.size(), 14u);
  registerRomProfile({"c", "Third", "QIRN.03E", 0x100008, 0, {{"ROMVER", {'z'}}}});
  registerRomProfile({"d", "Fourth", "QIRN.03E", 0x100008, 0x9999, {{"ROMVER", {'w'}}}});  // crc differs
  // Third matches the name and 0x100008, which beats the two name-only profiles and settles the
  // tie. Fourth would match on more, but its 0x9999 is not 0x1234, so it is out.
  EXPECT_TRUE(findRomProfile(store, {"QIRN.03E", 0x100008, 0x1234}, &message));
  ASSERT_TRUE(store.lookup("rom0:ROMVER", out));
  EXPECT_EQ(out, std::vector<u8>{'z'});
  int calls = 0;
  registerElfLoadedHook({std::string("qirn.03e"), 0, 0, [&](PS2Runtime*) { ++calls; }});
  // No name and a CRC of 5: this hook fits any program with that CRC. Adding 100 rather than 1
  // lets the single counter show which hook ran.
  registerElfLoadedHook({std::nullopt, 0, 5, [&](PS2Runtime*) { calls += 100; }});
  notifyElfLoadedHooks(nullptr, "game/x/QIRN.03E", 0x100008, 5, false);
  EXPECT_EQ(calls, 1);  // a CRC hook never runs without a computed CRC
  notifyElfLoadedHooks(nullptr, "game\\QIRN.03E", 0x100008, 5, true);
  // 1 from the first call, 1 more from the name hook and 100 from the CRC hook, now that the CRC
  // is passed as computed. Both calls also show that the name is taken from the end of the path,
  // after either kind of slash.
  EXPECT_EQ(calls, 102);
  // The hooks hold a reference to the local `calls`, so they have to be gone before it goes out of
  // scope.
  clearRomProfilesAndHooks();
}

// A file's whole content, or "<missing>".
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Differs from the empty string an empty file gives, so a test can tell a truncated file from
  // one that was not made.
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A "VFS0" payload holding one entry, descriptor 3.
std::vector<u8> oneEntryState(const std::string& device, const std::string& path, u32 flags, u64 position) {
  // The fields follow the order saveState writes and loadState reads: version 1, next descriptor 4
  // (one past the entry's 3), entry count 1, then the entry itself. A change to that layout has to
  // be made here too.
  std::vector<u8> out;
  appendU32(out, 1);
  appendU32(out, 4);
  appendU32(out, 1);
  appendU32(out, 3);
  appendU32(out, static_cast<u32>(device.size()));
  appendBytes(out, device.data(), device.size());
  appendU32(out, static_cast<u32>(path.size()));
  appendBytes(out, path.data(), path.size());
  appendU32(out, flags);
  appendU64(out, position);
  return out;
}

// Card temporaries anywhere under `root`.
int tempFilesUnder(const fs::path& root) {
  int n = 0;
  // With an error code, a root that cannot be opened gives an empty walk and a count of 0 instead
  // of an exception.
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec))
    if (e.path().extension() == ".ps2tmp") ++n;
  return n;
}

// Each test gets a fresh tree with disc, host and card folders, plus one file outside all three
// roots. The card starts with a save, a stale temporary beside it and a backup entry, so tests can
// check that the hidden ones stay out of reach.
class GuestFileTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders; the
    // removal clears what an earlier run with the same id left.
    base = fs::temp_directory_path() / ("velquor_gft_" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "cd" / "DATA");
    fs::create_directories(base / "host");
    // The unnamed stream is destroyed at the end of the statement, so the bytes are on disk before
    // the next line runs.
    std::ofstream(base / "cd" / "DATA" / "FILE.BIN") << "disc-bytes";
    std::ofstream(base / "cd" / "b") << "bee";
    std::ofstream(base / "host" / "File.BIN") << "0123456789";
    // Sits right beside the root folders, so a single ".." from any of them would reach it.
    std::ofstream(base / "secret.txt") << "outside";
    fs::create_directories(base / "mc" / "SAVE" / ".backups");
    std::ofstream(base / "mc" / "SAVE" / "DATA") << "old";
    std::ofstream(base / "mc" / "SAVE" / "DATA.ps2tmp") << "stale";
    std::ofstream(base / "mc" / "SAVE" / ".backups" / "x") << "kept";
    roots = {base / "host", base / "cd", base / "mc"};
    // Has to name the same folder as the card root above: open maps the path through `roots` but
    // gives the result to this store to write.
    cards.paths.mcRoot = base / "mc";
  }
  // Runs before the members are destroyed, so files a test left open lose their names while their
  // streams are still open, which POSIX allows.
  void TearDown() override { fs::remove_all(base); }
  fs::path base;
  GuestPathRoots roots;
  Rom0Store rom0;
  storage::MemoryCardStore cards;
  // Declared after `cards` so that it is destroyed first: a card writer still open refers to the
  // store and locks its mutex in its destructor.
  GuestFileTable table;
};

TEST_F(GuestFileTableTest, DescriptorsStartAtThreeAndAreNotReused) {
  EXPECT_EQ(table.open("HOST0:File.BIN", FIO_READ, roots, rom0, cards), 3);
  EXPECT_EQ(table.open("DATA\\FILE.BIN", FIO_READ, roots, rom0, cards), 4);
  EXPECT_EQ(table.close(3), 0);
  EXPECT_EQ(table.close(3), -1);
  // Descriptor 3 is free again, but the counter just moves on, so a stale number held by the guest
  // cannot reach a newer file.
  EXPECT_EQ(table.open("cdrom0:b", FIO_READ, roots, rom0, cards), 5);
  char buf[16] = {};
  // 16 bytes are asked for and 3 come back: a short read at the end of the file is no error, as
  // the stream's error flag is not set.
  EXPECT_EQ(table.read(5, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "bee");
  EXPECT_EQ(table.read(99, buf, 1), -1);
}

TEST_F(GuestFileTableTest, EscapesAreRefusedAndTouchNothing) {
  const std::vector<std::string> paths = {"host0:../secret.txt", "cdrom0:DATA/../../secret.txt", "host0:a/../b",
                                          base.string() + "/secret.txt", "C:/secret.txt"};
  for (const std::string& p : paths) {
    EXPECT_EQ(table.open(p, FIO_READ, roots, rom0, cards), -1) << p;
    // These flags would empty the outside file if a path got through, which the content check
    // below would show. For the disc path the write flags are refused before mapping, so the plain
    // read above is what tests its mapping.
    EXPECT_EQ(table.open(p, FIO_READ | FIO_WRITE | FIO_CREATE | FIO_TRUNCATE, roots, rom0, cards), -1) << p;
  }
  EXPECT_EQ(table.open("host0:../created.bin", FIO_WRITE | FIO_CREATE, roots, rom0, cards), -1);
  EXPECT_FALSE(fs::exists(base / "created.bin"));
  std::ifstream in(base / "secret.txt");
  std::string s;
  in >> s;
  EXPECT_EQ(s, "outside");
}

TEST_F(GuestFileTableTest, OpenModesTable) {
  struct Case {
    u32 flags;
    const char* mode;
  } cases[] = {
      {FIO_READ, "rb"},
      {FIO_WRITE, "r+b"},
      {FIO_WRITE | FIO_APPEND, "ab"},
      {FIO_WRITE | FIO_CREATE, "wb"},
      {FIO_WRITE | FIO_TRUNCATE, "wb"},
      {3, "r+b"},
      {3 | FIO_TRUNCATE, "w+b"},
      {3 | FIO_APPEND, "a+b"},
      {3 | FIO_APPEND | FIO_TRUNCATE, "w+b"},
  };
  // Where reading and writing are both asked for, truncate wins over append. A write-only open
  // with create alone gives "wb", so it empties an existing file even without the truncate flag.
  for (const Case& c : cases) EXPECT_STREQ(hostOpenMode(c.flags), c.mode) << std::hex << c.flags;
  EXPECT_EQ(table.open("host0:new.bin", 3, roots, rom0, cards), -1);  // read-write without create
  // The mode is still "r+b", which fails on a missing file; open then tries "w+b" because create
  // is set and the file was not there.
  const s32 fd = table.open("host0:new.bin", 3 | FIO_CREATE, roots, rom0, cards);
  ASSERT_GE(fd, 3);
  EXPECT_TRUE(fs::exists(base / "host" / "new.bin"));
  EXPECT_TRUE(table.hasOpenWriter());
  // The file is on disk from the moment of the first open, so create with exclusive is refused
  // while that writer is still open.
  EXPECT_EQ(table.open("host0:new.bin", 3 | FIO_CREATE | FIO_EXCLUSIVE, roots, rom0, cards), -1);
  EXPECT_EQ(table.close(fd), 0);
  EXPECT_FALSE(table.hasOpenWriter());
}

TEST_F(GuestFileTableTest, RomAndHostSeeks) {
  // The ROM takes exactly read access: create or truncate is refused, and so is read-write on the
  // next line.
  EXPECT_EQ(table.open("rom0:ROMVER", FIO_READ | FIO_CREATE, roots, rom0, cards), -1);
  EXPECT_EQ(table.open("rom0:ROMVER", 3, roots, rom0, cards), -1);
  const s32 rom = table.open("rom0:ROMVER", FIO_READ, roots, rom0, cards);
  char buf[32] = {};
  EXPECT_EQ(table.read(rom, buf, sizeof buf), 14);
  EXPECT_EQ(table.read(rom, buf, sizeof buf), 0);
  EXPECT_EQ(table.seek(rom, 0, 2), 14);
  // Position 14, the size itself, is a valid place to stand; 15 is past it and refused. A host
  // file has no such upper bound in its seek.
  EXPECT_EQ(table.seek(rom, 15, 0), -1);
  EXPECT_EQ(table.seek(rom, 0, 3), -1);
  EXPECT_EQ(table.write(rom, buf, 1), -1);
  const s32 host = table.open("host0:File.BIN", FIO_READ, roots, rom0, cards);
  EXPECT_EQ(table.seek(host, 4, 0), 4);
  // 2^31 is one more than the largest 32-bit offset, so it is refused before the stream is
  // touched. The next seek, by 0 from the current place, shows the file still at 4.
  EXPECT_EQ(table.seek(host, s64{1} << 31, 0), -1);
  EXPECT_EQ(table.seek(host, 0, 1), 4);
}

TEST_F(GuestFileTableTest, StateRoundTripAndRefusals) {
  const s32 a = table.open("host0:File.BIN", FIO_READ, roots, rom0, cards);
  table.seek(a, 6, 0);
  table.open("rom0:ROMVER", FIO_READ, roots, rom0, cards);
  const s32 w = table.open("host0:w.bin", FIO_WRITE | FIO_CREATE, roots, rom0, cards);
  // Written behind the table's back, after its open had emptied the file. If loading reused the
  // original "wb" mode, this "w" would be lost.
  std::ofstream(base / "host" / "w.bin") << "w";
  std::vector<u8> saved;
  table.saveState(saved);
  GuestFileTable other;
  u64 offset = 0;
  ASSERT_TRUE(other.loadState(saved.data(), saved.size(), offset, roots, rom0, cards));
  // The offset moves past the payload only when the whole load succeeds; the failed loads below
  // leave theirs at 0.
  EXPECT_EQ(offset, saved.size());
  EXPECT_EQ(readText(base / "host" / "w.bin"), "w");  // reopened as it is, not truncated
  char c = 0;
  // Position 6 was saved with the entry, and byte 6 of "0123456789" is '6'.
  EXPECT_EQ(other.read(a, &c, 1), 1);
  EXPECT_EQ(c, '6');
  // The counter is restored along with the entries: descriptors 3, 4 and 5 were in use, so the
  // next is 6.
  EXPECT_EQ(other.open("host0:File.BIN", FIO_READ, roots, rom0, cards), w + 1);
  // A writer without create whose file is gone fails the whole load.
  GuestFileTable t2;
  const s32 w2 = t2.open("host0:File.BIN", FIO_WRITE, roots, rom0, cards);
  ASSERT_GE(w2, 3);
  std::vector<u8> s2;
  t2.saveState(s2);
  fs::remove(base / "host" / "File.BIN");
  u64 o2 = 0;
  EXPECT_FALSE(other.loadState(s2.data(), s2.size(), o2, roots, rom0, cards));
  EXPECT_EQ(o2, 0u);
  // The three restored files and the one opened since are all still there. A load gathers its
  // entries in a separate map and swaps it in at the end, so a failed one leaves the table as it
  // was.
  EXPECT_EQ(other.listOpenFiles().size(), 4u);
  // A crafted entry naming a path outside the root is refused.
  const std::vector<u8> crafted = oneEntryState("host0", "host0:../evil.bin", FIO_WRITE | FIO_CREATE, 0);
  u64 o3 = 0;
  // Saved paths are mapped again at load, so they meet the same root check as a path given to
  // open.
  EXPECT_FALSE(other.loadState(crafted.data(), crafted.size(), o3, roots, rom0, cards));
  EXPECT_FALSE(fs::exists(base / "evil.bin"));
  // A saved counter below 3 restores 3.
  std::vector<u8> empty;
  appendU32(empty, 1);
  appendU32(empty, 1);
  appendU32(empty, 0);
  u64 o4 = 0;
  GuestFileTable t3;
  ASSERT_TRUE(t3.loadState(empty.data(), empty.size(), o4, roots, rom0, cards));
  EXPECT_EQ(t3.open("rom0:ROMVER", FIO_READ, roots, rom0, cards), 3);
}

// The refusal goes by the flags, not by the host mode they lead to: read with create or truncate
// would open as plain "rb", yet is turned down as well.
TEST_F(GuestFileTableTest, DiscIsReadOnly) {
  const char* paths[] = {"cdrom0:\\DATA\\FILE.BIN;1", "cdrom:DATA/FILE.BIN", "DATA\\FILE.BIN", "cdrom0:NEW.BIN"};
  const u32 flags[] = {FIO_WRITE,
                       FIO_WRITE | FIO_TRUNCATE,
                       FIO_WRITE | FIO_CREATE | FIO_TRUNCATE,
                       FIO_WRITE | FIO_APPEND,
                       FIO_READ | FIO_WRITE,
                       FIO_READ | FIO_CREATE,
                       FIO_READ | FIO_TRUNCATE};
  for (const char* p : paths)
    for (u32 f : flags) EXPECT_EQ(table.open(p, f, roots, rom0, cards), -1) << p << " " << std::hex << f;
  EXPECT_EQ(readText(base / "cd" / "DATA" / "FILE.BIN"), "disc-bytes");
  EXPECT_FALSE(fs::exists(base / "cd" / "NEW.BIN"));
  // The same path opens for reading, so the refusals above came from the flags and not from the
  // path.
  EXPECT_GE(table.open("cdrom0:\\DATA\\FILE.BIN;1", FIO_READ, roots, rom0, cards), 3);
}

// A hidden name counts in any letter case and at any depth of the path. The one with "..", which
// would lead back to the plain save, is refused too.
TEST_F(GuestFileTableTest, CardHidesItsBackupsAndTemporaries) {
  const char* paths[] = {"mc0:SAVE/.backups/x", "mc0:/SAVE/.BACKUPS/x", "mc0:SAVE/DATA.ps2tmp", "mc0:SAVE/NEW.PS2TMP",
                         "mc0:SAVE/.backups/../DATA"};
  for (const char* p : paths)
    for (u32 f : {FIO_READ, FIO_WRITE, FIO_WRITE | FIO_CREATE | FIO_TRUNCATE})
      EXPECT_EQ(table.open(p, f, roots, rom0, cards), -1) << p << " " << std::hex << f;
  EXPECT_EQ(readText(base / "mc" / "SAVE" / "DATA.ps2tmp"), "stale");
  EXPECT_EQ(readText(base / "mc" / "SAVE" / ".backups" / "x"), "kept");
  EXPECT_FALSE(fs::exists(base / "mc" / "SAVE" / "NEW.PS2TMP"));
}

// A card file written through the file calls holds its whole old content
// until the close, which replaces it after a backup of the old one.
TEST_F(GuestFileTableTest, CardWritesReplaceTheFileOnlyAtClose) {
  // Clears the fixture's stale temporary, so the count of 0 after each case speaks of that case's
  // writer.
  fs::remove(base / "mc" / "SAVE" / "DATA.ps2tmp");
  struct Case {
    const char* path;
    u32 flags;
    // An overwrite starts at byte 0, so "b" over "old" gives "bld", while "er" appended gives
    // "older". With nothing written, the close leaves the file alone and makes no backup.
    const char* written;
    // False drops the table with the writer still open, which must discard the temporary and keep
    // the old file.
    bool closed;
    const char* after;
    const char* backup;  // newest backup of SAVE/DATA; null: none
  } cases[] = {
      {"mc0:SAVE/DATA", FIO_WRITE | FIO_CREATE | FIO_TRUNCATE, "new", true, "new", "old"},
      {"mc0:SAVE/DATA", FIO_WRITE | FIO_CREATE | FIO_TRUNCATE, "new", false, "old", nullptr},
      {"mc0:SAVE/DATA", FIO_READ | FIO_WRITE, "b", true, "bld", "old"},
      {"mc0:SAVE/DATA", FIO_WRITE | FIO_APPEND, "er", true, "older", "old"},
      {"mc0:SAVE/DATA", FIO_WRITE, "", true, "old", nullptr},
      {"mc0:SAVE/NEW", FIO_WRITE | FIO_CREATE, "abc", true, "abc", nullptr},
      {"mc0:SAVE/NEW", FIO_WRITE | FIO_CREATE, "abc", false, "<missing>", nullptr},
  };
  // Real backups gather under the card root, by save folder; the ".backups" folder the fixture
  // puts inside SAVE is a different one.
  const fs::path backups = base / "mc" / ".backups" / "SAVE";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.written + (c.closed ? " closed" : " dropped"));
    // Skips the four characters of "mc0:", leaving "SAVE/DATA" to join to the card folder.
    const fs::path host = base / "mc" / (c.path + 4);
    const std::string before = readText(host);
    auto t = std::make_unique<GuestFileTable>();
    const s32 fd = t->open(c.path, c.flags, roots, rom0, cards);
    ASSERT_GE(fd, 3);
    ASSERT_EQ(t->write(fd, c.written, std::strlen(c.written)), static_cast<s64>(std::strlen(c.written)));
    // For SAVE/NEW this compares "<missing>" with "<missing>": a new card file does not appear
    // before the close either.
    EXPECT_EQ(readText(host), before);
    if (c.closed) {
      EXPECT_EQ(t->close(fd), 0);
    }
    // For a dropped case this is where the writer ends: its destructor clears the dirty mark
    // first, so finishing replaces nothing.
    t.reset();
    EXPECT_EQ(readText(host), c.after);
    EXPECT_EQ(tempFilesUnder(base / "mc"), 0);
    std::vector<fs::path> kept;
    std::error_code ec;
    // Cases without a backup may have no such folder; the error code turns that into an empty
    // list.
    for (const auto& e : fs::directory_iterator(backups, ec)) kept.push_back(e.path());
    if (c.backup) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(readText(kept[0]), c.backup);
    } else {
      EXPECT_TRUE(kept.empty());
    }
    // Puts the card back as it was, so the next case again starts from "old" and counts its own
    // backups.
    fs::remove_all(backups);
    fs::remove(base / "mc" / "SAVE" / "NEW");
    std::ofstream(base / "mc" / "SAVE" / "DATA") << "old";
  }
  EXPECT_EQ(table.open("mc0:SAVE/MISSING", FIO_WRITE, roots, rom0, cards), -1);
  // SAVE is a folder, and a card writer needs a regular file when the path exists.
  EXPECT_EQ(table.open("mc0:SAVE", FIO_WRITE, roots, rom0, cards), -1);
  EXPECT_FALSE(fs::exists(base / "mc" / "SAVE" / "MISSING"));
}

// One card file has one writer: a second would share its temporary.
TEST_F(GuestFileTableTest, CardFileTakesOneWriter) {
  const s32 w = table.open("mc0:SAVE/DATA", FIO_WRITE | FIO_TRUNCATE, roots, rom0, cards);
  ASSERT_GE(w, 3);
  ASSERT_EQ(table.write(w, "new", 3), 3);
  // The spellings differ, but all map to one host path, and that path is what the open writers are
  // compared by.
  for (const char* p : {"mc0:SAVE/DATA", "mc0:/SAVE\\DATA", "mc0:SAVE/./DATA"})
    EXPECT_EQ(table.open(p, FIO_WRITE | FIO_CREATE | FIO_TRUNCATE, roots, rom0, cards), -1) << p;
  // The load would replace this table's entries, the writer among them, yet it is refused: the
  // writer is still open while the saved files are being reopened.
  const std::vector<u8> state = oneEntryState("mc0", "mc0:SAVE/DATA", FIO_WRITE, 0);
  u64 at = 0;
  EXPECT_FALSE(table.loadState(state.data(), state.size(), at, roots, rom0, cards));
  const s32 r = table.open("mc0:SAVE/DATA", FIO_READ, roots, rom0, cards);
  char buf[8] = {};
  // A reader is allowed beside the writer and sees "old", as "new" is so far in the temporary
  // alone.
  EXPECT_EQ(table.read(r, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "old");
  EXPECT_EQ(table.close(w), 0);
  EXPECT_EQ(readText(base / "mc" / "SAVE" / "DATA"), "new");
  EXPECT_GE(table.open("mc0:SAVE/DATA", FIO_WRITE, roots, rom0, cards), 3);
}

// A write the host refuses (here: past the process's file size limit) is
// reported at the close too, and the card file keeps its whole old content.
TEST_F(GuestFileTableTest, CardCloseAfterAFailedWriteKeepsTheOldFile) {
  const s32 fd = table.open("mc0:SAVE/DATA", FIO_WRITE | FIO_TRUNCATE, roots, rom0, cards);
  ASSERT_GE(fd, 3);
  // One good write first, so the file has changes that a close would otherwise put in place.
  ASSERT_EQ(table.write(fd, "n", 1), 1);
  const std::vector<char> big(1 << 16, 'x');
  s64 n;
  {
    // The limit's scope ends before the close, so the -1 there comes from the failure the writer
    // recorded, not from a second refused write.
    const platform_test::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    n = table.write(fd, big.data(), big.size());
  }
  EXPECT_EQ(n, -1);
  EXPECT_EQ(table.close(fd), -1);
  EXPECT_EQ(readText(base / "mc" / "SAVE" / "DATA"), "old");
  EXPECT_EQ(tempFilesUnder(base / "mc"), 0);
}

// A state names files; restoring it opens them as they are and makes none.
TEST_F(GuestFileTableTest, RestoringCreatesAndTruncatesNothing) {
  std::ofstream(base / "host" / "keep.bin") << "keep";
  struct Case {
    const char* device;
    const char* path;
    u32 flags;
    bool restored;
    const char* host;  // relative to the scratch folder
    const char* after;
  } cases[] = {
      {"host0", "host0:gone.bin", FIO_WRITE | FIO_CREATE, false, "host/gone.bin", "<missing>"},
      {"host0", "host0:gone.bin", FIO_READ | FIO_WRITE | FIO_CREATE | FIO_TRUNCATE, false, "host/gone.bin", "<missing>"},
      {"host0", "host0:keep.bin", FIO_WRITE | FIO_TRUNCATE, true, "host/keep.bin", "keep"},
      {"cdrom0", "cdrom0:DATA/FILE.BIN", FIO_WRITE | FIO_TRUNCATE, false, "cd/DATA/FILE.BIN", "disc-bytes"},
      {"cdrom0", "cdrom0:NEW.BIN", FIO_WRITE | FIO_CREATE, false, "cd/NEW.BIN", "<missing>"},
      {"cdrom0", "cdrom0:DATA/FILE.BIN", FIO_READ | FIO_TRUNCATE, false, "cd/DATA/FILE.BIN", "disc-bytes"},
      {"mc0", "mc0:SAVE/GONE", FIO_WRITE | FIO_CREATE, false, "mc/SAVE/GONE", "<missing>"},
      {"mc0", "mc0:SAVE/.backups/y", FIO_WRITE | FIO_CREATE, false, "mc/SAVE/.backups/y", "<missing>"},
      {"mc0", "mc0:SAVE/DATA.ps2tmp", FIO_WRITE | FIO_TRUNCATE, false, "mc/SAVE/DATA.ps2tmp", "stale"},
      {"mc0", "mc0:SAVE/DATA", FIO_WRITE | FIO_TRUNCATE, true, "mc/SAVE/DATA", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::vector<u8> state = oneEntryState(c.device, c.path, c.flags, 0);
    // A new table for each case, so its count is 1 or 0 by that case alone, and a restored card
    // writer is dropped, unwritten, before the next one.
    GuestFileTable t;
    u64 at = 0;
    EXPECT_EQ(t.loadState(state.data(), state.size(), at, roots, rom0, cards), c.restored);
    // The saved truncate flag is not acted on again: keep.bin and SAVE/DATA are restored with
    // their content whole.
    EXPECT_EQ(readText(base / c.host), c.after);
    EXPECT_EQ(t.listOpenFiles().size(), c.restored ? 1u : 0u);
  }
  // A restored card writer still writes through the temporary.
  const std::vector<u8> state = oneEntryState("mc0", "mc0:SAVE/DATA", FIO_READ | FIO_WRITE, 1);
  u64 at = 0;
  ASSERT_TRUE(table.loadState(state.data(), state.size(), at, roots, rom0, cards));
  ASSERT_EQ(table.write(3, "X", 1), 1);
  EXPECT_EQ(readText(base / "mc" / "SAVE" / "DATA"), "old");
  EXPECT_EQ(table.close(3), 0);
  EXPECT_EQ(readText(base / "mc" / "SAVE" / "DATA"), "oXd");
}

}  // namespace
}  // namespace ps2_stubs
