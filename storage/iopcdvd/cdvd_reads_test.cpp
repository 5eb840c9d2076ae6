/*
 * Checks sector reads and file searches against real host files. A fresh tree is written before
 * each test, and two of the tests turn it into an ISO image with xorriso, skipping when that
 * fails. Paths go into fake IOP RAM, the service answers there, and the tests compare RAM, error
 * code, log and stderr with what the tree holds. One group reads from the image, one from a plain
 * folder, and one configures both to show that an open image is used alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "storage/iopcdvd/iop_cdvd_test_support.h"
#include "storage/test_support.h"

namespace storage {
namespace {

namespace fs = std::filesystem;
using testing::writeText;

constexpr uint32_t kRecord = 0x1000;
constexpr uint32_t kPath = 0x1100;

// Since k * 7 repeats every 256 bytes, all sectors would look alike without the k / 2048 term.
// With it byte 0 is seed and byte 2048 is seed + 1, so a swapped or repeated sector fails the
// comparison.
std::string pattern(size_t n, int seed) {
  std::string d(n, '\0');
  for (size_t k = 0; k < n; ++k) d[k] = static_cast<char>(k * 7 + seed + k / 2048);
  return d;
}

// The member order matters: tree is initialised from dir.path, so dir has to come first.
struct CdvdReadsTest : ::testing::Test, testing::CdvdRig {
  testing::ScratchDir dir;
  fs::path tree = dir.path / "tree";
  std::string cnf = "BOOT2 = cdrom0:\\SLUS_000.00;1\r\n";
  std::string module = pattern(5000, 3);

  void SetUp() override {
    writeText(tree / "SYSTEM.CNF", cnf);
    writeText(tree / "MODULES" / "CDVD.IRX", module);
    // The name has 24 characters, more than the 16 bytes the search record keeps for it.
    writeText(tree / "DATA" / "ABCDEFGHIJKLMNOPQRST.BIN", "long");
  }
  bool makeImage() {
    host.image = (dir.path / "disc.iso").string();
    // The -l option lets the tool keep names longer than 8.3, which the 24-character file needs.
    const std::string cmd = "xorriso -as mkisofs -quiet -l -o " + host.image + " " + tree.string() + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  // Goes through guest memory as a module would: the record holds the LSN at 0, the size at 4, 16
  // name bytes at 8 and a folder flag at 24, where 2 means folder. A full 16-byte name has no zero
  // byte, and substr then keeps all of it.
  std::optional<IopCdFound> search(const std::string& path) {
    ram.put(kPath, path);
    if (!cdvd.searchFile(kRecord, kPath)) return std::nullopt;
    IopCdFound f{ram.read32(kRecord), ram.read32(kRecord + 4), ram.text(kRecord + 8, 16), ram.bytes[kRecord + 24] == 2};
    f.name = f.name.substr(0, f.name.find('\0'));
    return f;
  }
};

TEST_F(CdvdReadsTest, BoundsAndTheFailureLine) {
  EXPECT_TRUE(cdvd.readSectors(5, 0, 0x300000));  // nothing to read: no bounds either
  EXPECT_EQ(cdvd.errorCode(), 0u);
  ::testing::internal::CaptureStderr();
  // Three sectors are 0x1800 bytes, so the read would end at 0x200800, past the 2 MiB of RAM. Two
  // would end exactly at 0x200000.
  EXPECT_FALSE(cdvd.readSectors(0, 3, 0x1FF000));
  EXPECT_EQ(cdvd.errorCode(), kCdvdReadFailed);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // out of range: no message
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(cdvd.readSectors(1234, 2, 0x801FF000));  // no image, no folder
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[iop_cdvd:read-fail] lsn=1234 sectors=2 dst=0x801ff000 img='' handle=0 read=0\n");
  // RAM starts filled with 0xEE, so this shows the failed read stored nothing here.
  EXPECT_EQ(ram.bytes[0x1FF000], 0xEE);

  host.folder = tree.string();
  // The outcome of the first attempt to build the virtual disc is remembered, so a folder
  // configured later needs a reset to count.
  cdvd.reset();
  EXPECT_TRUE(cdvd.readSectors(0, 2, 0xA01FF000));  // KSEG1: the same physical bytes
  // Sector 0 of the virtual disc has no content and reads as zeros, which replace the 0xEE fill.
  EXPECT_EQ(ram.bytes[0x1FF000], 0);
  EXPECT_EQ(cdvd.errorCode(), 0u);
}

TEST_F(CdvdReadsTest, ImageReadsAndSearchesMatchTheMasteringTool) {
  if (!makeImage()) GTEST_SKIP() << "no xorriso";
  const std::optional<IopCdFound> plain = search("system.cnf");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->name, "SYSTEM.CNF");
  EXPECT_EQ(plain->size, cnf.size());
  const std::optional<IopCdFound> full = search("cdrom0:\\SYSTEM.CNF;1");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->lsn, plain->lsn);
  EXPECT_FALSE(full->isDirectory);
  // The leading 0 is the log level, which the fake host puts before the text.
  EXPECT_EQ(host.logs.back(), "0 [iop_cdvd:search] path='cdrom0:\\SYSTEM.CNF;1' -> lsn=0x" +
                                  [&] { char b[16]; std::snprintf(b, sizeof b, "%x", full->lsn); return std::string(b); }() +
                                  " size=0x" + [&] { char b[16]; std::snprintf(b, sizeof b, "%zx", cnf.size()); return std::string(b); }());

  const std::optional<IopCdFound> irx = search("cdrom0:\\MODULES\\CDVD.IRX;1");
  ASSERT_TRUE(irx);
  // The module's 5000 bytes take three sectors of 2048, and only the first 5000 bytes are
  // compared.
  ASSERT_TRUE(cdvd.readSectors(irx->lsn, 3, 0x10000));
  EXPECT_EQ(ram.text(0x10000, module.size()), module);
  const std::optional<IopCdFound> folder = search("MODULES");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->isDirectory);
  EXPECT_EQ(folder->size, 2048u);
  // A file in the middle of a path has nothing below it, even if the next name exists in the root.
  EXPECT_FALSE(search("SYSTEM.CNF/MODULES"));

  // A marker other than 0 or 2 proves that the search itself writes the flag byte.
  ram.bytes[kRecord + 24] = 0xEE;
  ASSERT_TRUE(search("DATA/ABCDEFGHIJKLMNOPQRST.BIN"));
  EXPECT_EQ(ram.text(kRecord + 8, 16), "ABCDEFGHIJKLMNOP");  // no terminator
  EXPECT_EQ(ram.bytes[kRecord + 24], 0);
  for (const char* root : {"", "cdrom0:"}) {
    ram.put(kPath, root);
    ASSERT_TRUE(cdvd.searchFile(kRecord, kPath)) << root;
    EXPECT_EQ(ram.bytes[kRecord + 8], 0) << root;
    EXPECT_EQ(ram.bytes[kRecord + 24], 2) << root;
  }
  EXPECT_EQ(host.opens, 1);  // the image stays open
}

TEST_F(CdvdReadsTest, AnOpenImageIsTheWholeDiscTheFolderNeverFillsItsGaps) {
  if (!makeImage()) GTEST_SKIP() << "no xorriso";
  // The folder's disc holds a file the image lacks and runs far past the
  // image's end, so any fall-through to it would succeed.
  const fs::path folder = dir.path / "folder";
  writeText(folder / "EXTRA" / "ONLY.BIN", pattern(3000, 9));
  // This file alone takes 400 sectors, which pushes the folder's disc beyond the end of the image.
  writeText(folder / "EXTRA" / "LARGE.BIN", pattern(400 * 2048, 5));
  host.folder = folder.string();
  const uint32_t imageSectors = static_cast<uint32_t>(fs::file_size(host.image) / 2048);
  // Built by hand so that the folder's disc is ready to answer if a search or read were to reach
  // it.
  ASSERT_TRUE(cdvd.buildVirtualIsoDisc());
  ASSERT_GT(cdvd.virtualTotalSectors(), imageSectors + 2);

  struct Search {
    const char* path;
    bool found;
  };
  for (const Search& c : std::initializer_list<Search>{{"cdrom0:\\EXTRA\\ONLY.BIN;1", false},
                                                       {"EXTRA/LARGE.BIN", false},
                                                       {"NOWHERE.BIN", false},
                                                       {"cdrom0:\\SYSTEM.CNF;1", true}}) {
    // The nine characters cover the LSN, the size and the first name byte, so a failed search that
    // writes any part of these is noticed.
    ram.put(kRecord, "untouched");
    EXPECT_EQ(search(c.path).has_value(), c.found) << c.path;
    if (!c.found) {
      EXPECT_EQ(ram.text(kRecord, 9), "untouched") << c.path;
    }
  }

  struct Read {
    uint32_t lsn, count;
    bool ok;
  };
  // The cases are the first sector past the end, a read straddling the end, one wholly beyond it,
  // and the last sector, which must still work.
  for (const Read& c : std::initializer_list<Read>{
           {imageSectors, 1, false}, {imageSectors - 1, 2, false}, {imageSectors + 1, 1, false}, {imageSectors - 1, 1, true}}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cdvd.readSectors(c.lsn, c.count, 0x20000), c.ok) << c.lsn << "+" << c.count;
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(cdvd.errorCode(), c.ok ? 0u : kCdvdReadFailed);
    if (!c.ok) {
      // Handle 7 is the first one the fake host gives out, so the image was the first file opened.
      // The line has read=0 even for the straddling read, whose first sector does exist.
      EXPECT_EQ(line, "[iop_cdvd:read-fail] lsn=" + std::to_string(c.lsn) + " sectors=" + std::to_string(c.count) +
                          " dst=0x20000 img='" + host.image + "' handle=7 read=0\n");
    }
  }
}

TEST_F(CdvdReadsTest, TheFolderIsTheDiscWhenNoImageOpens) {
  const fs::path folder = dir.path / "folder";
  writeText(folder / "EXTRA" / "ONLY.BIN", pattern(3000, 9));
  host.folder = folder.string();
  for (const std::string& image : {std::string(), (dir.path / "missing.iso").string()}) {
    host.image = image;
    // Drops the disc built in the previous round, so each image setting is tried from the start.
    cdvd.reset();
    const std::optional<IopCdFound> only = search("EXTRA/ONLY.BIN");
    ASSERT_TRUE(only) << image;
    EXPECT_EQ(only->name, "ONLY.BIN");
    ASSERT_TRUE(cdvd.readSectors(only->lsn, 2, 0x20000)) << image;
    EXPECT_EQ(ram.text(0x20000, 3000), pattern(3000, 9));
    // The file ends 952 bytes into its second sector, and the other 1096 bytes must arrive as
    // zeros.
    EXPECT_EQ(ram.text(0x20000 + 3000, 1096), std::string(1096, '\0'));
  }
  // Address 0 is refused for the record and for the path, although the path in RAM is still a good
  // one.
  EXPECT_FALSE(cdvd.searchFile(0, kPath));
  EXPECT_FALSE(cdvd.searchFile(kRecord, 0));
}

}  // namespace
}  // namespace storage
