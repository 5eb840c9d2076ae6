/*
 * Checks the index against two kinds of image. Hand-built ones place single records at chosen
 * offsets to test lookup order, sector padding, loops and extents beyond the image. The others are
 * made by xorriso from a generated folder tree, and its own report of file positions is the
 * reference; those tests are skipped where the tool is absent. The last test also reads file bytes
 * through CdModuleState, both before and after each file is registered.
 */
#include "storage/cd/iso_index.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <map>

#include "storage/cd/cd_sources.h"
#include "storage/cd/iso_test_image.h"
#include "storage/test_support.h"

namespace storage {
namespace {

using testing::readText;
using testing::ScratchDir;
using testing::writeText;
using testing::IsoImage;

TEST(IsoIndex, FullPathsAndFirstMetBaseNames) {
  IsoImage img(30);
  img.setRoot(18, kCdSectorSize);
  size_t at = img.dots(18 * 2048, 18, 18);
  // DATA is recorded ahead of the root's own FILE.BIN, so its copy is met first and takes the bare
  // name.
  at = img.record(at, 19, kCdSectorSize, true, "DATA");
  img.record(at, 21, 100, false, "FILE.BIN;1");
  at = img.dots(19 * 2048, 19, 18);
  img.record(at, 22, 5000, false, "FILE.BIN;1");
  CdIsoIndex idx = img.index();
  EXPECT_EQ(idx.fullPathMap.size(), 2u);
  EXPECT_EQ(idx.fullPathMap.at("file.bin"), (IsoFileExtent{21, 100}));
  EXPECT_EQ(idx.fullPathMap.at("data/file.bin"), (IsoFileExtent{22, 5000}));
  // DATA sorts before FILE.BIN and is walked when met.
  EXPECT_EQ(idx.baseNameMap.at("file.bin"), (IsoFileExtent{22, 5000}));

  IsoFileExtent out;
  ASSERT_TRUE(idx.find("cdrom0:\\DATA\\FILE.BIN;1", out));
  EXPECT_EQ(out, (IsoFileExtent{22, 5000}));
  // The root file is found by its full path, which wins over the bare-name entry pointing at
  // DATA's copy.
  ASSERT_TRUE(idx.find("/file.bin", out));
  EXPECT_EQ(out, (IsoFileExtent{21, 100}));
  ASSERT_TRUE(idx.find("ELSEWHERE/FILE.BIN", out));  // bare-name fallback
  EXPECT_EQ(out, (IsoFileExtent{22, 5000}));
  EXPECT_FALSE(idx.find("DATA/NONE.BIN", out));
}

TEST(IsoIndex, ZeroRecordLengthSkipsOnlyToTheNextSector) {
  IsoImage img(24);
  img.setRoot(18, 2 * kCdSectorSize);
  const size_t base = 18 * 2048;
  // The filler stops at 2040, leaving eight zero bytes. The walk must jump to 2048 and not give up
  // on the directory.
  size_t at = img.fill(img.dots(base, 18, 18), base + 2040, "A");
  ASSERT_EQ(img.bytes[at], 0);  // the zero length byte at offset 2040
  at = img.record(base + 2048, 22, 2, false, "SECOND.BIN;1");
  // A record that ends exactly at the directory's last byte is read too.
  at = img.fill(at, base + 4096 - 42, "B");
  // The fixed 33 bytes and 8 of name make 41, padded to an even 42, so the record runs from 4054
  // to exactly 4096.
  img.record(at, 22, 3, false, "LAST.BIN", 42);
  CdIsoIndex idx = img.index();
  EXPECT_EQ(idx.fullPathMap.count("a0"), 1u);
  EXPECT_EQ(idx.fullPathMap.count("second.bin"), 1u);
  EXPECT_EQ(idx.fullPathMap.count("last.bin"), 1u);
}

TEST(IsoIndex, HostileTreesTerminateAndStayInsideTheImage) {
  const uint32_t kSectors = 400;
  IsoImage img(kSectors);
  img.setRoot(18, kCdSectorSize);
  size_t at = img.dots(18 * 2048, 18, 18);
  at = img.record(at, 18, kCdSectorSize, true, "SELF");         // loops to the root
  at = img.record(at, 19, kCdSectorSize, true, "A");            // A -> B -> A
  at = img.record(at, 30, kCdSectorSize, true, "CHAIN");        // 300 levels deep
  at = img.record(at, kSectors, kCdSectorSize, true, "PAST");   // directory past the end
  // One byte above kMaxDirectoryLength, which the walk refuses before it looks at the extent.
  at = img.record(at, 18, 0x400001, true, "HUGE");              // longer than any directory
  // Two sectors are claimed but only the last one of the image remains.
  at = img.record(at, kSectors - 1, 4096, false, "TAIL.BIN");   // file runs past the end
  at = img.record(at, 0xFFFFFFFF, 1, false, "FAR.BIN");         // extent far outside
  img.record(at, 25, 10, false, "OK.BIN");
  img.record(img.dots(19 * 2048, 19, 18), 20, kCdSectorSize, true, "B");
  img.record(img.dots(20 * 2048, 20, 19), 19, kCdSectorSize, true, "A");
  // The chain takes sectors 30 to 329, one directory in each, holding a file and a subdirectory
  // that leads to the next sector. No sector repeats, so the depth limit alone must stop the walk.
  for (uint32_t level = 0; level < 300; ++level) {
    uint32_t lbn = 30 + level;
    size_t p = img.dots(size_t{lbn} * 2048, lbn, lbn - 1);
    p = img.record(p, 26, 1, false, "F.BIN");
    img.record(p, lbn + 1, kCdSectorSize, true, "D");
  }
  CdIsoIndex idx = img.index();
  EXPECT_EQ(idx.fullPathMap.count("ok.bin"), 1u);
  EXPECT_EQ(idx.fullPathMap.count("tail.bin"), 0u);
  EXPECT_EQ(idx.fullPathMap.count("far.bin"), 0u);
  EXPECT_EQ(idx.fullPathMap.count("chain/f.bin"), 1u);
  size_t chainFiles = 0;
  for (const auto& [key, value] : idx.fullPathMap) chainFiles += key.rfind("chain/", 0) == 0;
  // CHAIN itself is walked at depth 1 and depth 64 is the last one allowed, so 64 levels each add
  // one F.BIN.
  EXPECT_EQ(chainFiles, static_cast<size_t>(CdIsoIndex::kMaxDepth));
}

TEST(IsoIndex, NotAnImageGivesAnEmptyIndex) {
  CdIsoIndex idx;
  // Only 100 bytes follow the system area, so the read of a full descriptor sector falls short.
  std::vector<uint8_t> tiny(0x8000 + 100, 0);
  EXPECT_FALSE(idx.build(MemoryImageReader(tiny.data(), tiny.size())));
  IsoImage img(20);
  // Spoils the first letter of the "CD001" mark and leaves the type byte before it alone.
  img.bytes[0x8001] = 'X';
  EXPECT_FALSE(idx.build(MemoryImageReader(img.bytes.data(), img.bytes.size())));
  EXPECT_TRUE(idx.fullPathMap.empty());
  IsoFileExtent out;
  EXPECT_FALSE(idx.lookup("/nonexistent/image.iso", "A.BIN", out));
  // The failed attempt is remembered, so later lookups do not try this path again.
  EXPECT_TRUE(idx.indexed);
}

// ---- images made by xorriso ----

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  // A command that cannot be started looks the same as one that prints nothing; callers judge by
  // the output, since the exit status is not passed on.
  if (!p) return out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

struct Reported {
  uint32_t lbn;
  uint32_t size;
};

// "File data lba:  0 ,   57 ,   1 ,   6 , '/A.TXT'" for every file.
std::map<std::string, Reported> reportLba(const fs::path& image) {
  std::map<std::string, Reported> out;
  std::string text = run("xorriso -indev '" + image.string() + "' -find / -type f -exec report_lba -- 2>/dev/null");
  size_t pos = 0;
  while ((pos = text.find("File data lba:", pos)) != std::string::npos) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    pos = end;
    unsigned xt = 0, lbn = 0, blocks = 0;
    unsigned long long size = 0;
    int used = 0;
    // %n is not counted in the result, so four conversions can succeed even when the opening quote
    // is missing. In that case used stays 0 and the line is skipped.
    if (std::sscanf(line.c_str(), "File data lba: %u , %u , %u , %llu , '%n", &xt, &lbn, &blocks, &size, &used) < 4 ||
        used == 0) {
      continue;
    }
    // used is the offset just after the opening quote. Searching for the closing one from the
    // right allows a quote within the path.
    std::string path = line.substr(used, line.rfind('\'') - used);
    out[path] = {lbn, static_cast<uint32_t>(size)};
  }
  return out;
}

// The source folder for the images. It holds empty files, a deep path, and two files that share a
// bare name in different folders.
struct XorrisoTree {
  ScratchDir dir;
  fs::path src = dir.path / "src";
  std::vector<std::string> files;  // relative host paths, mixed case

  XorrisoTree() {
    add("a.txt", "short name\n");
    add("Empty.bin", "");
    add("Data/Sub/Deep/Level4/file007.bin", std::string(5000, 'x') + "end");
    add("Data/Long_File_Name_With_Caps.dat", "long name");
    add("Data/e2.bin", "");
    add("Other/file007.bin", "other folder, same name");
    // Each record needs at least 33 + 9 = 42 bytes, so 3000 of them spread this directory over
    // more than 61 sectors and exercise the padding at sector ends.
    for (int i = 0; i < 3000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "Many/f%04d.bin", i);
      // Sizes vary and the number at the end makes each body distinct: file 100 has 3700 % 3001 =
      // 699 letters 'w' followed by "100". Bytes taken from a neighbour would not compare equal.
      std::string body(static_cast<size_t>(i * 37 % 3001), static_cast<char>('a' + i % 26));
      add(name, body + std::to_string(i));
    }
  }
  void add(const std::string& rel, const std::string& body) {
    writeText(src / rel, body);
    files.push_back(rel);
  }
  fs::path make(const std::string& name, const std::string& compliance) {
    fs::path image = dir.path / name;
    // Rock Ridge and Joliet are off, so names exist only in the plain ISO 9660 records that the
    // index reads.
    run("xorriso -outdev '" + image.string() + "' -rockridge off -joliet off -compliance " + compliance +
        " -map '" + src.string() + "' / >/dev/null 2>&1");
    return image;
  }
};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class XorrisoImages : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    // Skipping here leaves tree null, which is why the test body checks it again.
    if (run("command -v xorriso").empty()) GTEST_SKIP() << "xorriso not installed";
    tree = new XorrisoTree;
  }
  static void TearDownTestSuite() {
    delete tree;
    tree = nullptr;
  }
  static XorrisoTree* tree;
};
XorrisoTree* XorrisoImages::tree = nullptr;

TEST_P(XorrisoImages, IndexMatchesReportedExtentsAndReadsFileBytes) {
  if (!tree) GTEST_SKIP();
  // The parameter contains '=' and ':', so its hash goes into the file name; each parameter gets
  // its own image in the shared folder.
  const fs::path image = tree->make(std::string("img-") + std::to_string(std::hash<std::string>{}(GetParam())) +
                                        ".iso",
                                    GetParam());
  auto reported = reportLba(image);
  // Guards the loops below, which would pass without checking a thing if the report came back
  // empty.
  ASSERT_EQ(reported.size(), tree->files.size());

  CdIsoIndex idx;
  IsoFileExtent probe;
  ::setenv("VELQUOR_VERBOSE_LOGS", "1", 1);
  ::testing::internal::CaptureStderr();
  // The first lookup builds the index, and with the variable set it writes the line compared
  // below.
  idx.lookup(image, "A.TXT", probe);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ::unsetenv("VELQUOR_VERBOSE_LOGS");
  EXPECT_EQ(log, "[ISO9660] Indexed " + std::to_string(reported.size()) + " files from " + image.string() + "\n");
  EXPECT_EQ(idx.fullPathMap.size(), reported.size());
  for (const auto& [path, r] : reported) {
    IsoFileExtent got;
    ASSERT_TRUE(idx.find(path, got)) << path;
    EXPECT_EQ(got.size, r.size) << path;
    if (r.size > 0) {
      EXPECT_EQ(got.lbn, r.lbn) << path;  // empty files have no data blocks to report
    }
  }

  // Sector reads: first straight from the image, then, once the loose copy
  // is registered with the image's range, from the host file.
  CdModuleState cd;
  cd.paths.cdImage = image;
  cd.paths.cdRoot = tree->src;
  // Tests the six special files one by one, then every 97th of the numbered ones.
  for (size_t i = 0; i < tree->files.size(); i += (i < 6 ? 1 : 97)) {
    const std::string& rel = tree->files[i];
    const std::string body = readText(tree->src / rel);
    // The image stores upper-case names, while the host files keep their mixed case.
    const std::string isoPath = upper("/" + rel);
    const Reported& r = reported.at(isoPath);
    // At least one byte, so data() points at real storage for empty files as well.
    std::vector<uint8_t> buf(std::max<size_t>(body.size(), 1));
    ASSERT_TRUE(cd.readCdSectors(r.lbn, 1, buf.data(), body.size())) << rel;
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + body.size()), body) << rel;

    std::string guest = "cdrom0:\\" + isoPath.substr(1) + ";1";
    std::replace(guest.begin(), guest.end(), '/', '\\');
    RegisteredCdFile reg;
    ASSERT_TRUE(cd.resolveCdFile(guest, reg)) << guest;
    EXPECT_EQ(reg.hostPath, tree->src / rel);
    EXPECT_EQ(reg.size, body.size());
    if (!body.empty()) {
      EXPECT_EQ(reg.lbn, r.lbn) << guest;
    }
    // Cleared so the second comparison cannot pass on bytes left by the first read.
    std::fill(buf.begin(), buf.end(), 0);
    ASSERT_TRUE(cd.readCdSectors(reg.lbn, 1, buf.data(), body.size()));
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + body.size()), body) << rel;
  }
  EXPECT_EQ(cd.nextPseudoLbn, CdModuleState::kFirstPseudoLbn);  // every file came from the image
}

// One rule set keeps version suffixes and the other omits them. The guest paths above end in ";1"
// for both, so the suffix must not matter to the lookup.
INSTANTIATE_TEST_SUITE_P(IsoCompliance, XorrisoImages,
                         ::testing::Values("iso_9660_level=2", "iso_9660_level=3:long_names:omit_version"));

}  // namespace
}  // namespace storage
