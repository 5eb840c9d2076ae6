/*
 * Checks the disc made up from a host folder: entry order, sector numbers, descriptor bytes, what
 * is kept off it, and path lookup. A test fills the scratch folder, then compares entries and raw
 * sectors with values worked out by hand. Files must be in place before the build, because the
 * layout is kept until a reset, while file contents are read when a sector is asked for. The last
 * test dumps the sectors as an image for independent readers to list.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "storage/cd/iso_index.h"
#include "storage/iopcdvd/iop_cdvd_test_support.h"
#include "storage/test_support.h"

namespace storage {
namespace {

namespace fs = std::filesystem;
using testing::writeText;

struct VirtualDiscTest : ::testing::Test, testing::CdvdRig {
  testing::ScratchDir dir;
  fs::path folder = dir.path / "disc";
  void SetUp() override {
    fs::create_directories(folder);
    host.folder = folder.string();
  }
  // The 0xAA fill exposes bytes the read leaves untouched, which a zero fill would pass off as
  // padding.
  std::vector<uint8_t> sector(uint32_t lsn) {
    std::vector<uint8_t> s(2048, 0xAA);
    EXPECT_TRUE(cdvd.readVirtualSector(lsn, s.data())) << lsn;
    return s;
  }
  // A failed lookup marks the test failed and returns a static blank, so the reference stays valid
  // and callers can go on comparing.
  const VirtualDiscEntry& entry(const std::string& path) {
    const VirtualDiscEntry* e = cdvd.findVirtualEntry(path);
    EXPECT_NE(e, nullptr) << path;
    static VirtualDiscEntry none;
    return e ? *e : none;
  }
  // Every sector of the disc, as an image file.
  fs::path dump() {
    const fs::path out = dir.path / "virtual.iso";
    std::ofstream f(out, std::ios::binary);
    for (uint32_t lsn = 0; lsn < cdvd.virtualTotalSectors(); ++lsn) {
      const std::vector<uint8_t> s = sector(lsn);
      f.write(reinterpret_cast<const char*>(s.data()), 2048);
    }
    return out;
  }
};

// Returns the command's standard output and drops its exit status. If popen fails, the loop never
// starts and the result is empty.
std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(command.c_str(), "r"), ::pclose);
  char buf[4096];
  for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
  return out;
}

TEST_F(VirtualDiscTest, EmptyFolderGivesOneRootSectorAndTheDescriptors) {
  ASSERT_TRUE(cdvd.buildVirtualIsoDisc());
  EXPECT_EQ(cdvd.virtualTotalSectors(), 32u);
  EXPECT_EQ(cdvd.virtualEntries().at(0).lsn, 20u);
  EXPECT_EQ(cdvd.virtualEntries().at(0).size, 2048u);
  const std::vector<uint8_t> pvd = sector(16);
  EXPECT_EQ(std::string(pvd.begin() + 1, pvd.begin() + 6), "CD001");
  EXPECT_EQ(std::string(pvd.begin() + 8, pvd.begin() + 40), "HALXMORVEN" + std::string(22, ' '));
  EXPECT_EQ(std::string(pvd.begin() + 40, pvd.begin() + 72), "HALX VIRTUAL DISC" + std::string(15, ' '));
  // ISO 9660 stores these numbers in both byte orders: 2048 is 0x0800, so the block size reads 0,
  // 8, then 8, 0, and the volume size has 32 in its first and last byte.
  EXPECT_EQ(std::vector<uint8_t>(pvd.begin() + 128, pvd.begin() + 132), (std::vector<uint8_t>{0, 8, 8, 0}));
  EXPECT_EQ(std::vector<uint8_t>(pvd.begin() + 80, pvd.begin() + 88), (std::vector<uint8_t>{32, 0, 0, 0, 0, 0, 0, 32}));
  // The root's directory record starts at byte 156: its length, then the extent at offset 2 and
  // the size at offset 10, so byte 167 is the second byte of little-endian 2048.
  EXPECT_EQ(pvd[156], 34);
  EXPECT_EQ(pvd[158], 20);
  EXPECT_EQ(pvd[166 + 1], 8);  // 2048
  EXPECT_EQ(pvd[881], 1);
  EXPECT_EQ(sector(17)[0], 255);
  EXPECT_EQ(sector(0), std::vector<uint8_t>(2048, 0));
  std::vector<uint8_t> s(2048);
  EXPECT_FALSE(cdvd.readVirtualSector(32, s.data()));
  // With the folder name gone, success can only come from the layout already kept.
  host.folder.clear();
  EXPECT_TRUE(cdvd.buildVirtualIsoDisc());  // built once per reset
  cdvd.reset();
  EXPECT_FALSE(cdvd.buildVirtualIsoDisc());
}

TEST_F(VirtualDiscTest, NamesSortAndLsnsFollowFoldersThenFiles) {
  fs::create_directories(folder / "D1" / "D2");
  writeText(folder / "b.txt", "b");
  writeText(folder / "A.TXT", "a");
  writeText(folder / "x;2", "x");
  writeText(folder / "F", std::string(5000, 'f'));
  writeText(folder / "caf\xc3\xa9", "e");
  fs::create_symlink(folder / "F", folder / "LINK");  // links are left out
  fs::create_directory_symlink(folder / "D1", folder / "DLINK");
  ASSERT_TRUE(cdvd.buildVirtualIsoDisc());
  std::vector<std::string> names;
  for (const VirtualDiscEntry& e : cdvd.virtualEntries()) names.push_back(e.discName);
  // Depth first, so D2 follows its parent D1. A name gains ;1 unless it brings its own version,
  // and each non-ASCII byte becomes an underscore.
  EXPECT_EQ(names, (std::vector<std::string>{"", "A.TXT;1", "B.TXT;1", "CAF__;1", "D1", "D2", "F;1", "X;2"}));
  // Folders take 21 and 22 after the root at 20, then files follow in entry order: A.TXT 23, B.TXT
  // 24, CAF__ 25 and F 26 to 28, since 5000 bytes need three sectors.
  EXPECT_EQ(entry("D1").lsn, 21u);
  EXPECT_EQ(entry("D1/D2").lsn, 22u);
  EXPECT_EQ(entry("A.TXT").lsn, 23u);
  EXPECT_EQ(entry("F").lsn, 26u);
  EXPECT_EQ(entry("F").sectors, 3u);

  std::string data(5000, '\0');
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(k * 3 + 1);
  writeText(folder / "F", data);  // same size: the build's layout holds
  // F's third sector starts at byte 4096, so 5000 - 4096 = 904 bytes are data and the rest must be
  // zero. Finding the rewritten data shows that the build kept no copy.
  const std::vector<uint8_t> third = sector(28);
  EXPECT_EQ(std::string(third.begin(), third.begin() + 904), data.substr(4096));
  EXPECT_EQ(std::vector<uint8_t>(third.begin() + 904, third.end()), std::vector<uint8_t>(2048 - 904, 0));
}

// Card saves, backups and unfinished card writes live beside the disc files
// on the host but are no part of the disc.
TEST_F(VirtualDiscTest, CardFoldersAndHostOnlyNamesStayOffTheDisc) {
  // Near misses are included: MC0X must stay, as it only begins like a card folder, while
  // CARD_slot1 leaves the disc only when SAVES/CARD is the configured card folder.
  for (const char* file : {"DATA.BIN", "mc0/SAVE/ICON.SYS", "mc1/SAVE.BIN", "MC0X/A.BIN", "SAVES/CARD/SLOT.BIN",
                           "SAVES/CARD_slot1/SLOT.BIN", "SAVES/KEEP.BIN", ".backups/OLD.BIN", "A.ps2tmp",
                           "SUB/B.PS2TMP", "SUB/.hidden", "SUB/C.BIN"})
    writeText(folder / file, "x");
  struct Case {
    const char* what;
    std::string cardFolder, elfFolder;
    std::vector<std::string> names;  // depth first, each folder in disc-name order
  } cases[] = {
      {"cards in the default folders beside the ELF", "", folder.string(),
       {"", "DATA.BIN;1", "MC0X", "A.BIN;1", "SAVES", "CARD", "SLOT.BIN;1", "CARD_SLOT1", "SLOT.BIN;1", "KEEP.BIN;1",
        "SUB", "C.BIN;1"}},
      {"cards in a configured folder", (folder / "SAVES" / "CARD").string(), folder.string(),
       {"", "DATA.BIN;1", "MC0", "SAVE", "ICON.SYS;1", "MC0X", "A.BIN;1", "MC1", "SAVE.BIN;1", "SAVES", "KEEP.BIN;1",
        "SUB", "C.BIN;1"}},
  };
  for (const auto& c : cases) {
    // A build is kept until reset, so a shared rig would answer the second case with the first
    // layout.
    testing::CdvdRig rig;
    rig.host.folder = folder.string();
    rig.host.cardFolder = c.cardFolder;
    rig.host.elfFolder = c.elfFolder;
    ASSERT_TRUE(rig.cdvd.buildVirtualIsoDisc()) << c.what;
    std::vector<std::string> names;
    for (const VirtualDiscEntry& e : rig.cdvd.virtualEntries()) names.push_back(e.discName);
    EXPECT_EQ(names, c.names) << c.what;
  }
}

TEST_F(VirtualDiscTest, RecordsNeverCrossASectorBoundary) {
  for (int k = 0; k < 60; ++k) writeText(folder / ("FILE_WITH_A_LONGER_NAME_" + std::to_string(100 + k)), "x");
  ASSERT_TRUE(cdvd.buildVirtualIsoDisc());
  const VirtualDiscEntry& root = cdvd.virtualEntries()[0];
  ASSERT_EQ(root.sectors, 2u);  // 68 + 60 x 62 bytes
  const std::vector<uint8_t> first = sector(20);
  // Starts past the two 34-byte records for the folder itself and its parent, then steps by length
  // bytes to the zero padding. 31 file records fit, so t stops at 68 + 31 x 62 = 1990; another
  // would end at 2052.
  size_t t = 68;
  while (first[t] != 0) t += first[t];
  EXPECT_GT(t + 62, 2048u);  // the next record would have crossed
  EXPECT_EQ(sector(21)[0], 62);
}

TEST_F(VirtualDiscTest, PathsWithDeviceVersionAndBackslashes) {
  writeText(folder / "DATA" / "FILE.BIN", "x");
  // Nothing was built beforehand, so the lookup must do it. Two nulls would also compare equal,
  // hence the non-null check that follows.
  ASSERT_EQ(cdvd.findVirtualEntry("cdrom0:\\DATA\\FILE.BIN;1"), cdvd.findVirtualEntry("data/file.bin"));
  EXPECT_NE(cdvd.findVirtualEntry("data/file.bin"), nullptr);
  EXPECT_EQ(cdvd.findVirtualEntry("cdrom:/./DATA//FILE.BIN"), cdvd.findVirtualEntry("data/file.bin"));
  EXPECT_EQ(cdvd.findVirtualEntry("DATA/../DATA/FILE.BIN"), nullptr);
  EXPECT_EQ(cdvd.findVirtualEntry("host0:DATA/FILE.BIN"), nullptr);
  EXPECT_EQ(cdvd.findVirtualEntry("DATA/FILE.BIN/X"), nullptr);
  EXPECT_EQ(cdvd.findVirtualEntry(""), &cdvd.virtualEntries()[0]);
}

TEST_F(VirtualDiscTest, DumpedDiscListsTheSameUnderIsoToolsAndOurIndex) {
  fs::create_directories(folder / "MODULES");
  fs::create_directories(folder / "DATA" / "SUB");
  writeText(folder / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\r\n");
  writeText(folder / "MODULES" / "IOPRP.IMG", std::string(3000, 'm'));
  writeText(folder / "DATA" / "SUB" / "MOVIE.PSS", std::string(10000, 'p'));
  writeText(folder / "DATA" / "EMPTY.BIN", "");
  ASSERT_TRUE(cdvd.buildVirtualIsoDisc());
  const fs::path image = dump();

  CdIsoIndex index;
  FileImageReader reader(image);
  ASSERT_TRUE(index.build(reader));
  for (const char* path : {"SYSTEM.CNF", "MODULES/IOPRP.IMG", "DATA/SUB/MOVIE.PSS"}) {
    IsoFileExtent extent;
    ASSERT_TRUE(index.lookup(image, path, extent)) << path;
    EXPECT_EQ(extent.lbn, entry(path).lsn) << path;
    EXPECT_EQ(extent.size, entry(path).size) << path;
  }
  // "path lsn size" of every non-empty file, as the tools print them.
  std::set<std::string> ours;
  // Climbs the parent indexes to entry 0, the root, to make the full path. Empty files are skipped
  // here and in both tool listings, so their sector numbers go uncompared.
  for (const VirtualDiscEntry& e : cdvd.virtualEntries()) {
    if (e.isDirectory || e.size == 0) continue;
    std::string path = normalizeDiscName(e.discName);
    for (uint64_t p = e.parent; p != 0; p = cdvd.virtualEntries()[p].parent)
      path = cdvd.virtualEntries()[p].discName + "/" + path;
    ours.insert("/" + path + " " + std::to_string(e.lsn) + " " + std::to_string(e.size));
  }
  ASSERT_EQ(ours.size(), 3u);
  if (std::system("command -v xorriso >/dev/null 2>&1") == 0) {
    const std::regex line(R"(File data lba:\s*\d+\s*,\s*(\d+)\s*,\s*\d+\s*,\s*(\d+)\s*,\s*'([^']+)')");
    std::set<std::string> listed;
    const std::string report = run("xorriso -indev " + image.string() + " -find / -type f -exec report_lba 2>/dev/null");
    for (std::sregex_iterator it(report.begin(), report.end(), line), end; it != end; ++it)
      if ((*it)[2] != "0") listed.insert((*it)[3].str() + " " + (*it)[1].str() + " " + (*it)[2].str());
    EXPECT_EQ(listed, ours) << report;
  }
  if (std::system("command -v isoinfo >/dev/null 2>&1") == 0) {
    const std::string d = run("isoinfo -d -i " + image.string());
    EXPECT_NE(d.find("Volume id: HALX VIRTUAL DISC"), std::string::npos) << d;
    EXPECT_NE(d.find("Volume size is: " + std::to_string(cdvd.virtualTotalSectors())), std::string::npos) << d;
    const std::regex folderLine(R"(Directory listing of (\S*))");
    // Captures size, sector and name, leaving ;1 outside the name to match the normalised paths
    // above. Folders appear only in headings, so the last heading seen is put before each file
    // name.
    const std::regex fileLine(R"(^-\S+\s+\d+\s+\d+\s+\d+\s+(\d+) .*\[\s*(\d+) 00\]\s+(\S+);1\s*$)");
    std::set<std::string> listed;
    std::string folderName;
    const std::string l = run("isoinfo -l -i " + image.string());
    std::istringstream lines(l);
    for (std::string text; std::getline(lines, text);) {
      std::smatch m;
      if (std::regex_search(text, m, folderLine)) folderName = m[1];
      else if (std::regex_search(text, m, fileLine) && m[1] != "0")
        listed.insert(folderName + m[3].str() + " " + m[2].str() + " " + m[1].str());
    }
    EXPECT_EQ(listed, ours) << l;
  }
}

}  // namespace
}  // namespace storage
