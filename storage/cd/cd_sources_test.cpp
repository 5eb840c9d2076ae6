/*
 * Checks how guest disc paths become host files with LBN ranges, and how sector reads and state
 * loads behave over those ranges. The typical test writes loose files or builds an ISO image,
 * calls resolveCdFile, then compares the record it fills in and reads the sectors back through
 * readCdSectors. Within a test the fixture's module state keeps its registry, next free pseudo LBN
 * and last error from call to call, so the order of the resolves decides the numbers expected. The
 * state-load tables build a new module state for each case, so one case cannot affect the next.
 */
#include "storage/cd/cd_sources.h"

#include <gtest/gtest.h>

#include <fstream>

#include "storage/cd/cd_test_support.h"
#include "storage/cd/iso_test_image.h"
#include "storage/test_support.h"

namespace storage {
namespace {

using testing::IsoImage;
using testing::writeText;

using CdFixture = testing::CdRootTest;

TEST_F(CdFixture, PseudoRangesLeaveGapsAndStayStable) {
  writeText(root / "A.BIN", std::string(5000, 'a'));
  writeText(root / "B.BIN", "b");
  writeText(root / "EMPTY.BIN", "");
  RegisteredCdFile a, b, e, again;
  ASSERT_TRUE(cd.resolveCdFile("A.BIN", a));
  EXPECT_EQ(a.lbn, 0x100000u);
  EXPECT_EQ(a.sectors, 3u);
  EXPECT_EQ(a.size, 5000u);
  ASSERT_TRUE(cd.resolveCdFile("B.BIN", b));
  EXPECT_EQ(b.lbn, 0x100004u);
  ASSERT_TRUE(cd.resolveCdFile("EMPTY.BIN", e));
  EXPECT_EQ(e.sectors, 1u);
  EXPECT_EQ(cd.nextPseudoLbn, e.lbn + 2);
  // Every spelling of one path is one key and so one record.
  for (const char* spelling : {"cdrom0:\\A.BIN;1", "cdrom:/a.bin", "a.bin", "/A.BIN "}) {
    ASSERT_TRUE(cd.resolveCdFile(spelling, again)) << spelling;
    EXPECT_EQ(again.lbn, a.lbn) << spelling;
  }
  // The respellings above must find A.BIN's record again; a new record for one of them would raise
  // this count and use up another range.
  EXPECT_EQ(cd.registeredFiles.size(), 3u);
  EXPECT_EQ(cd.lastError, 0);
}

// When the image lists a file, its extent and size go into the record, while the bytes still come
// from the host copy. The 4000 bytes recorded at LBN 25 round up to 2 sectors, 25 and 26, whatever
// the length of the host file.
TEST_F(CdFixture, ImageRangeAndSizeWinOverTheHostCopy) {
  IsoImage img(30);
  img.setRoot(18, kCdSectorSize);
  img.record(img.dots(18 * 2048, 18, 18), 25, 4000, false, "PATCH.BIN;1");
  img.save(dir.path / "disc.iso");
  cd.paths.cdImage = dir.path / "disc.iso";
  writeText(root / "patch.bin", "host copy");  // 9 bytes, not 4000
  RegisteredCdFile r;
  ASSERT_TRUE(cd.resolveCdFile("cdrom0:\\PATCH.BIN;1", r));
  EXPECT_EQ(r.lbn, 25u);
  EXPECT_EQ(r.size, 4000u);
  EXPECT_EQ(r.sectors, 2u);
  // A file placed by the image uses no pseudo numbers, so the next free one is still the floor.
  EXPECT_EQ(cd.nextPseudoLbn, CdModuleState::kFirstPseudoLbn);
  // The host copy shadows the image at those LBNs; past its end reads zeros.
  std::vector<uint8_t> buf(4096, 0xEE);
  // The buffer starts as 0xEE, so the zero at index 9 shows that the read filled the rest instead
  // of leaving it alone.
  ASSERT_TRUE(cd.readCdSectors(25, 2, buf.data(), buf.size()));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 9), "host copy");
  EXPECT_EQ(buf[9], 0);
  ASSERT_TRUE(cd.readCdSectors(26, 1, buf.data(), 2048));
  EXPECT_EQ(buf[0], 0);
}

// The cases go from close to loose matches: first letter case, separators and the version suffix,
// then number padding, then the leaf name in a folder that does not exist.
TEST_F(CdFixture, FindsLooseFilesByCaseSeparatorsAndVersions) {
  writeText(root / "Data/Sub/File.Bin", "f");
  writeText(root / "data/track007.vag", "t");
  struct Case {
    const char* guest;
    const char* host;
  } cases[] = {
      {"cdrom0:\\DATA\\SUB\\FILE.BIN;1", "Data/Sub/File.Bin"},
      {"data/sub/file.bin", "Data/Sub/File.Bin"},
      {"DATA/TRACK7.VAG;1", "data/track007.vag"},  // loose key: leading zeros
      {"elsewhere/TRACK007.VAG", "data/track007.vag"},  // leaf name only
  };
  for (const auto& c : cases) {
    RegisteredCdFile r;
    ASSERT_TRUE(cd.resolveCdFile(c.guest, r)) << c.guest;
    // Comparing relative to the root and with forward slashes keeps the expected column
    // independent of the temporary folder and of the host's separator.
    EXPECT_EQ(fs::path(r.hostPath).lexically_relative(root).generic_string(), c.host) << c.guest;
  }
}

TEST_F(CdFixture, PathKeyIsTriedBeforeTheBareName) {
  // The walk meets A/ before DATA/, so the leaf index holds A's copy.
  writeText(root / "A/FILE01.BIN", "wrong folder");
  // The host name lacks the leading zero, so only the loose path key matches it: FILE01 and file1
  // reduce to the same key. The exact leaf name belongs to A/FILE01.BIN, and trying that first
  // would return the wrong folder's bytes.
  writeText(root / "DATA/file1.bin", "right folder");
  RegisteredCdFile r;
  ASSERT_TRUE(cd.resolveCdFile("DATA/FILE01.BIN;1", r));
  EXPECT_EQ(r.hostPath, root / "DATA/file1.bin");
}

// Card folders, .backups folders and .ps2tmp files can sit below the CD root, yet neither a full
// path nor the bare-name fallback may reach them. Otherwise a guest asking for a missing disc file
// could be handed a save with the same name.
TEST_F(CdFixture, CardFoldersAndHostOnlyNamesAreNeverDiscFiles) {
  // One card root is a direct child of the CD root and the other is nested, so the exclusion has
  // to work at both depths.
  cd.paths.cardRoots = {root / "mc0", root / "cards" / "slot1"};
  writeText(root / "mc0/BESLES-12345/ICON.SYS", "save icon");
  writeText(root / "mc0/BESLES-12345/SAVE.DAT", "save");
  writeText(root / "mc0/.backups/OLD.DAT.20240101_000000_000.bak", "backup");
  writeText(root / "cards/slot1/BESLES-12345/GAME.DAT", "save in slot 1");
  writeText(root / "DATA/.backups/PREV.DAT", "hidden");
  writeText(root / "DATA/SAVE.DAT.ps2tmp", "half written");
  writeText(root / "DOCS/README.TXT", "disc file");
  struct Case {
    const char* guest;
    const char* host;  // null: not found
  } cases[] = {
      {"cdrom0:\\DATA\\ICON.SYS;1", nullptr},  // only a save has the name
      {"cdrom0:\\MC0\\BESLES-12345\\ICON.SYS;1", nullptr},
      {"mc0/BESLES-12345/SAVE.DAT", nullptr},
      {"DATA/SAVE.DAT", nullptr},
      {"GAME.DAT", nullptr},
      {"cards/slot1/BESLES-12345/GAME.DAT", nullptr},
      {"OLD.DAT.20240101_000000_000.bak", nullptr},
      {"DATA/.backups/PREV.DAT", nullptr},
      {"PREV.DAT", nullptr},
      {"DATA/SAVE.DAT.PS2TMP", nullptr},
      {"OTHER/README.TXT;1", "DOCS/README.TXT"},  // the name-only fallback stays
  };
  for (const auto& c : cases) {
    RegisteredCdFile r;
    EXPECT_EQ(cd.resolveCdFile(c.guest, r), c.host != nullptr) << c.guest << " -> " << r.hostPath;
    if (c.host) {
      EXPECT_EQ(r.hostPath.lexically_relative(root).generic_string(), c.host) << c.guest;
    }
    // The found case comes after failed ones, so its 0 also shows that a successful resolve clears
    // the earlier -1.
    EXPECT_EQ(cd.lastError, c.host ? 0 : -1) << c.guest;
  }
}

// Parent steps, absolute host paths, drive letters and device prefixes must all fail to resolve,
// and a failed resolve must register nothing. State loading applies the same limit to the host
// paths it is given.
TEST_F(CdFixture, GuestPathsCannotLeaveTheRoot) {
  writeText(dir.path / "outside.bin", "secret");
  writeText(dir.path / "disc2/x.bin", "sibling");
  // The absolute path is tried behind a tab and behind a space, so that trimming blanks from a
  // guest path cannot leave a host path that gets opened as it is.
  const std::string abs = (dir.path / "outside.bin").string();
  for (const std::string& guest : {std::string("../outside.bin"), std::string("cdrom0:\\..\\outside.bin"),
                                  std::string("DATA/../../outside.bin"), std::string("cdrom0:\t") + abs,
                                  std::string(" ") + abs, std::string("c:/outside.bin"),
                                  std::string("../disc2/x.bin"), std::string("host:outside.bin"),
                                  std::string("..\\OUTSIDE.BIN")}) {
    RegisteredCdFile r;
    EXPECT_FALSE(cd.resolveCdFile(guest, r)) << guest;
    EXPECT_EQ(cd.lastError, -1);
  }
  EXPECT_TRUE(cd.registeredFiles.empty());
  // The record's fields are host path, size, LBN and sectors. The numbers are valid in all three
  // calls, since a 1-sector range at 0x100000 plus its gap ends at 0x100002, so only the path can
  // decide the result.
  EXPECT_FALSE(cd.restoreRegisteredFiles({{"x", {dir.path / "outside.bin", 6, 0x100000, 1}}}, 0x100002));
  EXPECT_FALSE(cd.restoreRegisteredFiles({{"x", {root / "../outside.bin", 6, 0x100000, 1}}}, 0x100002));
  EXPECT_TRUE(cd.registeredFiles.empty());
  // No x.bin was written, so a restore accepts a path below the root without needing the file to
  // exist.
  EXPECT_TRUE(cd.restoreRegisteredFiles({{"x", {root / "x.bin", 6, 0x100000, 1}}}, 0x100002));
  EXPECT_EQ(cd.nextPseudoLbn, 0x100002u);
}

TEST_F(CdFixture, SectorReadsFromFilesAndImageBounds) {
  writeText(root / "SHORT.BIN", "abc");
  RegisteredCdFile r;
  ASSERT_TRUE(cd.resolveCdFile("SHORT.BIN", r));
  std::vector<uint8_t> buf(4096, 0xEE);
  // The file's range is 1 sector but the read asks for 2; it succeeds because it starts inside the
  // range, and everything after the 3 bytes is zero.
  ASSERT_TRUE(cd.readCdSectors(r.lbn, 2, buf.data(), buf.size()));  // past the file: zeros
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 3), "abc");
  EXPECT_TRUE(std::all_of(buf.begin() + 3, buf.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(cd.isKnownCdLbn(r.lbn));
  EXPECT_FALSE(cd.isKnownCdLbn(r.lbn + 1));

  // An image of 10 sectors, each filled with its LBN.
  std::string image;
  for (int i = 0; i < 10; ++i) image += std::string(2048, static_cast<char>(i));
  // The 7 trailing bytes do not fill a sector, so the count rounds down to 10 and LBN 10 stays
  // unknown.
  writeText(dir.path / "img.iso", image + "partial");
  cd.paths.cdImage = dir.path / "img.iso";
  uint64_t n = 0;
  ASSERT_TRUE(cd.cdImageSectorCount(n));
  EXPECT_EQ(n, 10u);
  ASSERT_TRUE(cd.readCdSectors(9, 1, buf.data(), 2048));
  EXPECT_EQ(buf[0], 9);
  // A read that starts inside the image but runs past its last sector fails as a whole, unlike a
  // read past the end of a loose file.
  EXPECT_FALSE(cd.readCdSectors(9, 2, buf.data(), 4096));
  EXPECT_EQ(cd.lastError, -1);
  // The start LBN is checked even for a read of no sectors, so this fails.
  EXPECT_FALSE(cd.readCdSectors(10, 0, buf.data(), 0));
  // A destination of zero bytes is not an error when the sectors themselves exist.
  EXPECT_TRUE(cd.readCdSectors(3, 1, buf.data(), 0));
  EXPECT_TRUE(cd.isKnownCdLbn(9));
  EXPECT_FALSE(cd.isKnownCdLbn(10));
}

// An image past 2 GiB (sparse on the host): PATCH.BIN at LBN 25, and the
// sectors from 0x100000 each filled with the low byte of their LBN plus 1.
struct LargeImageTest : CdFixture {
  // This is 0x100040 sectors. The first 0x100000 sectors of 2048 bytes are exactly 2 GiB, so the
  // last 64 lie beyond a signed 32-bit byte offset and also overlap the numbers that loose files
  // would otherwise get.
  static constexpr uint32_t kSectors = CdModuleState::kFirstPseudoLbn + 64;
  void SetUp() override {
    CdFixture::SetUp();
    IsoImage img(32);
    img.setRoot(18, kCdSectorSize);
    img.record(img.dots(18 * 2048, 18, 18), 25, 4000, false, "PATCH.BIN;1");
    const fs::path image = dir.path / "large.iso";
    img.save(image);
    // Growing the saved file leaves its middle unwritten, so only the small start and the last 64
    // sectors hold data.
    fs::resize_file(image, uint64_t{kSectors} * kCdSectorSize);
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    for (uint32_t lbn = CdModuleState::kFirstPseudoLbn; lbn < kSectors; ++lbn) {
      f.seekp(static_cast<std::streamoff>(uint64_t{lbn} * kCdSectorSize));
      f << std::string(kCdSectorSize, static_cast<char>(lbn + 1));
    }
    f.close();
    cd.paths.cdImage = image;
    writeText(root / "PATCH.BIN", "host copy");
    writeText(root / "LOOSE.BIN", std::string(3000, 'L'));
  }
};

// With the image reaching past the pseudo floor, a loose file must start at the image's end: 3000
// bytes take kSectors and kSectors + 1, and the gap puts the next range at kSectors + 3. The reads
// on both sides of the boundary show that each LBN has one owner.
TEST_F(LargeImageTest, PseudoRangesStartPastTheImageAndNeverHideItsSectors) {
  RegisteredCdFile loose;
  ASSERT_TRUE(cd.resolveCdFile("LOOSE.BIN", loose));
  EXPECT_EQ(loose.lbn, kSectors);
  EXPECT_EQ(cd.nextPseudoLbn, kSectors + 3);
  struct Case {
    uint32_t lbn;
    char first;  // the first byte the read delivers
  } cases[] = {
      {CdModuleState::kFirstPseudoLbn, 1},
      {CdModuleState::kFirstPseudoLbn + 1, 2},
      {kSectors - 1, static_cast<char>(kSectors)},
      {kSectors, 'L'},
      {kSectors + 1, 'L'},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buf(kCdSectorSize, 0xEE);
    ASSERT_TRUE(cd.readCdSectors(c.lbn, 1, buf.data(), buf.size())) << std::hex << c.lbn;
    EXPECT_EQ(static_cast<char>(buf[0]), c.first) << std::hex << c.lbn;
  }
}

// A saved range is accepted at or above the pseudo floor when it overlaps no other range and the
// next free number lies past it. Below the floor it must equal the image's own record in both LBN
// and size. For example, a 2-sector range at the floor ends at floor + 2, so a next number of
// floor + 1 would hand out a sector twice.
TEST_F(LargeImageTest, StateLoadChecksRangesAgainstTheImageAndEachOther) {
  const fs::path host = root / "LOOSE.BIN";
  const uint32_t past = kSectors;
  const uint32_t kFloor = CdModuleState::kFirstPseudoLbn;
  struct Case {
    const char* what;
    std::unordered_map<std::string, RegisteredCdFile> files;
    uint32_t nextPseudo;
    bool accepted;
  } cases[] = {
      // Earlier builds gave loose files numbers from the pseudo floor even
      // inside a large image; such a state must keep loading.
      {"earlier pseudo range inside the image", {{"loose.bin", {host, 3000, kFloor, 2}}}, kFloor + 3, true},
      {"earlier pseudo range beside one past the image",
       {{"loose.bin", {host, 3000, kFloor, 2}}, {"other.bin", {root / "OTHER.BIN", 1, past, 1}}}, past + 2, true},
      {"next range would overlap the earlier one", {{"loose.bin", {host, 3000, kFloor, 2}}}, kFloor + 1, false},
      {"earlier pseudo ranges overlap",
       {{"loose.bin", {host, 3000, kFloor, 2}}, {"other.bin", {root / "OTHER.BIN", 1, kFloor + 1, 1}}}, kFloor + 5,
       false},
      {"range inside the image below the pseudo floor", {{"loose.bin", {host, 3000, 40, 2}}}, past, false},
      {"image extent of the file", {{"patch.bin", {root / "PATCH.BIN", 4000, 25, 2}}}, past, true},
      {"image file at another extent", {{"patch.bin", {root / "PATCH.BIN", 4000, 27, 2}}}, past, false},
      {"image file with another size", {{"patch.bin", {root / "PATCH.BIN", 9, 25, 1}}}, past, false},
      {"pseudo range past the image", {{"loose.bin", {host, 3000, past, 2}}}, past + 3, true},
      {"next range would overlap", {{"loose.bin", {host, 3000, past, 2}}}, past + 1, false},
      {"pseudo ranges overlap",
       {{"loose.bin", {host, 3000, past, 2}}, {"other.bin", {root / "OTHER.BIN", 1, past + 1, 1}}}, past + 5, false},
      {"a card file", {{"save.dat", {root / "mc0" / "SAVE.DAT", 1, past, 1}}}, past + 2, false},
  };
  cd.paths.cardRoots = {root / "mc0"};
  for (auto& c : cases) {
    CdModuleState target;
    target.paths = cd.paths;
    EXPECT_EQ(target.restoreRegisteredFiles(c.files, c.nextPseudo), c.accepted) << c.what;
    // A refused load must leave the new state as it was built, with an empty registry and the next
    // number at the floor.
    EXPECT_EQ(target.registeredFiles.size(), c.accepted ? c.files.size() : 0u) << c.what;
    EXPECT_EQ(target.nextPseudoLbn, c.accepted ? c.nextPseudo : CdModuleState::kFirstPseudoLbn) << c.what;
  }
}

// The restored range stays inside the image and wins there for its 2 sectors only. The saved next
// number, floor + 3, also lies inside the image, so the following resolve has to skip ahead to
// kSectors.
TEST_F(LargeImageTest, EarlierPseudoRangeInsideTheImageKeepsItsBytesAndNewRangesGoPastIt) {
  ASSERT_TRUE(cd.restoreRegisteredFiles({{"loose.bin", {root / "LOOSE.BIN", 3000, CdModuleState::kFirstPseudoLbn, 2}}},
                                        CdModuleState::kFirstPseudoLbn + 3));
  writeText(root / "NEW.BIN", "n");
  RegisteredCdFile fresh;
  ASSERT_TRUE(cd.resolveCdFile("NEW.BIN", fresh));
  EXPECT_EQ(fresh.lbn, kSectors);
  struct Case {
    uint32_t lbn;
    char first;
  } cases[] = {
      {CdModuleState::kFirstPseudoLbn, 'L'},
      {CdModuleState::kFirstPseudoLbn + 2, 3},  // the image again past the loose file
      {kSectors, 'n'},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buf(kCdSectorSize, 0xEE);
    ASSERT_TRUE(cd.readCdSectors(c.lbn, 1, buf.data(), buf.size())) << std::hex << c.lbn;
    EXPECT_EQ(static_cast<char>(buf[0]), c.first) << std::hex << c.lbn;
  }
}

// Nothing is handed out between the image's end (or LBN 0 without one) and
// the pseudo floor, so a state with such a range is corrupt.
TEST_F(CdFixture, StateLoadRefusesRangesBelowThePseudoFloorPastTheImage) {
  writeText(root / "LOOSE.BIN", "l");
  const fs::path host = root / "LOOSE.BIN";
  const fs::path small = dir.path / "small.iso";
  IsoImage img(32);
  img.setRoot(18, kCdSectorSize);
  img.save(small);
  constexpr uint32_t kFloor = CdModuleState::kFirstPseudoLbn;
  struct Case {
    const char* what;
    fs::path image;
    uint32_t lbn;
    bool accepted;
  } cases[] = {
      {"no image, low range", {}, 0x200, false},
      {"no image, range at LBN 0", {}, 0, false},
      {"no image, range just under the floor", {}, kFloor - 1, false},
      {"no image, range at the floor", {}, kFloor, true},
      {"small image, range past its end", small, 40, false},
      {"small image, range inside it that it lacks", small, 20, false},
      {"small image, range at the floor", small, kFloor, true},
  };
  for (const auto& c : cases) {
    CdModuleState target;
    target.paths = cd.paths;
    target.paths.cdImage = c.image;
    // The next number, floor + 2, is right for a 1-sector range at the floor, so the refusals come
    // from the LBN alone.
    EXPECT_EQ(target.restoreRegisteredFiles({{"loose.bin", {host, 1, c.lbn, 1}}}, kFloor + 2), c.accepted) << c.what;
    EXPECT_EQ(target.registeredFiles.size(), c.accepted ? 1u : 0u) << c.what;
  }
}

// Where the runtime's translation maps an address into main memory the disc
// read lands at that offset; its wrapped copies of main memory are refused.
TEST(CdMainMemory, OffsetsAgreeWithTheTranslationAndNeverWrap) {
  const struct {
    uint32_t address;
    std::optional<uint32_t> offset;
  } cases[] = {
      {0x00100000u, 0x00100000u}, {0x01FFFFFFu, 0x01FFFFFFu}, {0x02000000u, std::nullopt},
      {0x20000100u, 0x100u},      {0x21FFFFFFu, 0x01FFFFFFu}, {0x22000000u, std::nullopt},
      {0x30000100u, 0x100u},      {0x31FFFFFFu, 0x01FFFFFFu}, {0x32000000u, std::nullopt},
      {0x3FFFFFFFu, std::nullopt}, {0x70000000u, std::nullopt}, {0x80100000u, 0x00100000u},
      {0xA1FFFFFFu, 0x01FFFFFFu}, {0xA2000000u, std::nullopt}, {0xC0000000u, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cdMainMemoryOffset(c.address), c.offset) << std::hex << c.address;
}

TEST_F(CdFixture, UnresolvedLbnMessageIsCapped) {
  std::vector<uint8_t> buf(2048);
  ::testing::internal::CaptureStderr();
  // Every read still fails after the cap is reached; only the messages stop.
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(cd.readCdSectors(0x200 + i, 1, buf.data(), buf.size()));
  std::string err = ::testing::internal::GetCapturedStderr();
  size_t lines = std::count(err.begin(), err.end(), '\n');
  EXPECT_EQ(lines, CdModuleState::kMaxUnresolvedLogs + 1);
  EXPECT_NE(err.find("sceCdRead unresolved LBN 0x200 sectors=1 (no mapped file and no configured CD image)\n"),
            std::string::npos);
  EXPECT_EQ(cd.lastError, -1);
}

// Clearing the settings one at a time shows the order: the configured root first, then the ELF
// folder, then the working folder.
TEST_F(CdFixture, RootFallsBackToElfFolderThenWorkingFolder) {
  EXPECT_EQ(cd.cdRootFolder(), root);
  cd.paths.cdRoot.clear();
  cd.paths.elfDir = dir.path;
  EXPECT_EQ(cd.cdRootFolder(), dir.path);
  cd.paths.elfDir.clear();
  EXPECT_EQ(cd.cdRootFolder(), fs::current_path().lexically_normal());
}

}  // namespace
}  // namespace storage
