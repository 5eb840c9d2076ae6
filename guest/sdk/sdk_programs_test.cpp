// Runs the SDK guest programs: the C library program against its native
// build, the file program inside a scratch root, the graphics program
// against the records the host bodies must build.
#include <gtest/gtest.h>

#include "guest/guest_run.h"
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {
namespace fs = std::filesystem;

using velquor_guest_test::binDir;
using velquor_guest_test::run;
using velquor_guest_test::RunResult;

// Binary mode keeps the bytes exact. A file that cannot be opened gives an empty string, which
// then fails the caller's comparison.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The native build is the reference, so no expected text is kept here. It runs beside both guest
// runs, the one with the default slice and the one with a slice of 40.
TEST(SdkGuestPrograms, CLibraryMatchesNative) {
  for (const char* env : {"", "VELQUOR_GUEST_SLICE=40 "}) {
    const RunResult native = run(binDir() + "guest_sdk_libc_native");
    const RunResult guest = run(std::string(env) + binDir() + "guest_sdk_libc");
    // Two programs that fail to start would print equal, empty output; demanding over 1000 bytes
    // first keeps that from passing.
    ASSERT_GT(native.out.size(), 1000u);
    EXPECT_EQ(guest.out, native.out) << env;
    EXPECT_EQ(guest.code, 0);
    EXPECT_EQ(native.code, 0);
  }
}

TEST(SdkGuestPrograms, FileChecksumInsideTheRootAndNoEscape) {
  const fs::path base = fs::temp_directory_path() / ("velquor_sdkfiles_" + std::to_string(::getpid()));
  fs::remove_all(base);
  // "sub" has to exist, or the host would refuse "sub/../../outside.txt" for a missing folder and
  // the escape attempt would prove nothing.
  fs::create_directories(base / "root" / "sub");
  std::string data;
  for (int k = 0; k < 1000; ++k) data += static_cast<char>((k * 31 + 7) & 0xFF);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the guest opens it.
  std::ofstream(base / "root" / "data.bin", std::ios::binary) << data;
  std::ofstream(base / "outside.txt") << "untouched";
  unsigned h = 2166136261u;
  // FNV-1a, relying on unsigned wrap at 32 bits. The loop variable is unsigned char because a
  // signed byte of 0x80 or more would sign-extend and flip the upper bits of the hash.
  for (unsigned char c : data) h = (h ^ c) * 16777619u;
  char checksum[16];
  std::snprintf(checksum, sizeof checksum, "%08x", h);

  const RunResult r = run("cd " + (base / "root").string() + " && " + binDir() + "guest_sdk_files data.bin");
  EXPECT_EQ(r.code, 0);
  // The path "a/../inside.txt" is expected to fail even though it would end inside the root.
  // "write 17" is the length of "guest wrote this" with its line end.
  EXPECT_EQ(r.out,
            "open host0:data.bin -> 3\n"
            "size 1000 rewind 0 bad-whence -1\n"
            "read 1000 checksum " + std::string(checksum) + " last 0 close 0 again -1\n"
            "escape host0:../outside.txt -> -1\n"
            "escape host0:sub/../../outside.txt -> -1\n"
            "escape host0:/../outside.txt -> -1\n"
            "escape host0:..\\outside.txt -> -1\n"
            "escape C:/outside.txt -> -1\n"
            "escape host0:a/../inside.txt -> -1\n"
            "write 17 close 0\n"
            "ROMVER 0200AC20040614 (14) write-open -1\n");
  EXPECT_EQ(readText(base / "outside.txt"), "untouched");
  EXPECT_EQ(readText(base / "root" / "written.txt"), "guest wrote this\n");
  size_t entries = 0;
  // A file that slipped out under another name would raise the count to 2.
  for (const auto& e : fs::directory_iterator(base)) entries += e.path().filename() != "root" ? 1 : 0;
  EXPECT_EQ(entries, 1u);  // only outside.txt beside the root
  EXPECT_FALSE(fs::exists(base / "root" / "inside.txt"));
  fs::remove_all(base);
}

TEST(SdkGuestPrograms, GraphicsDmaPacketAndVu0Calls) {
  const RunResult r = run(binDir() + "guest_sdk_graphics");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "SetDefDBuff 0\n"
            "disp0 dispfb 148c display 1bf27f0002027c\n"
            "disp1 dispfb 1400 giftag 100000000000800e\n"
            "draw1 frame a008c zbuf 118\n"
            "zbufaddr 280\n"
            "chan 10009000 1000a000 0\n"
            "chain tag 10000002 words 12 open 0\n"
            "vu0 11 2 3 1 x=41300000\n");
}

}  // namespace

namespace {

unsigned fnv1a(const std::string& s) {
  unsigned h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// Generations 1 and 2 have equal length but differ in every byte: one begins 1, 8, 15, the other
// 2, 9, 16. Stale contents therefore change the checksum, while the listed size stays 3000.
std::string cardGeneration(int generation) {
  std::string data(3000, '\0');
  for (int k = 0; k < 3000; ++k) data[k] = static_cast<char>(k == 0 ? generation : k * 7 + generation);
  return data;
}

}  // namespace

TEST(SdkGuestPrograms, CardSaveListAndLoad) {
  // A guest program's card is "mc0" in its working folder.
  const fs::path base = fs::temp_directory_path() / ("velquor_sdkcards_" + std::to_string(::getpid()));
  const fs::path card = base / "mc0";
  fs::remove_all(base);
  fs::create_directories(base);
  const std::string program = "cd " + base.string() + " && " + binDir() + "guest_sdk_cards";
  // Declared outside the loop because the load after it still needs the checksum of generation 2,
  // the last one written.
  char sum[16];
  for (int generation : {1, 2}) {
    std::snprintf(sum, sizeof sum, "%08x", fnv1a(cardGeneration(generation)));
    const RunResult saved = run(program + " save " + std::to_string(generation));
    EXPECT_EQ(saved.code, 0);
    EXPECT_EQ(saved.out, "sync -1\ninfo 0 2/8192/1\nmkdir 0\n"
                         "save 3000 checksum " + std::string(sum) + " close 0\n"
                         "list /SAVE/* -> 3: ./0/80a3 ../0/80a3 DATA/3000/8093\n"
                         "load 3000 checksum " + std::string(sum) + " generation " + std::to_string(generation) +
                         " close 0\ndelete-folder -6 hidden -4\n") << generation;
  }
  EXPECT_EQ(readText(card / "SAVE" / "DATA"), cardGeneration(2));
  // Run without "save", as a new process, the program has to find generation 2 in the card folder
  // rather than in memory.
  const RunResult loaded = run(program);
  EXPECT_NE(loaded.out.find("load 3000 checksum " + std::string(sum) + " generation 2"), std::string::npos) << loaded.out;
  size_t backups = 0;
  // The walk also covers the folders below the card. No name ending in ".ps2tmp" may remain after
  // the saves, and an entry counts as a backup when its direct parent is ".backups".
  for (const auto& e : fs::recursive_directory_iterator(card)) {
    EXPECT_FALSE(e.path().string().ends_with(".ps2tmp")) << e.path();
    backups += e.path().parent_path().filename() == ".backups" ? 1 : 0;
  }
  EXPECT_EQ(backups, 1u);  // generation 1, kept when generation 2 replaced it
  fs::remove_all(base);
}

TEST(SdkGuestPrograms, DiscSearchAndRead) {
  // A guest program's disc is its working folder.
  const fs::path base = fs::temp_directory_path() / ("velquor_sdkdisc_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "DATA");
  // 5000 bytes are two full 2048-byte sectors and 904 bytes of a third, so the file ends inside a
  // sector.
  std::string data(5000, '\0');
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(k * 11 + 3);
  std::ofstream(base / "DATA" / "A.BIN", std::ios::binary) << data;
  char sum[16];
  std::snprintf(sum, sizeof sum, "%08x", fnv1a(data));
  const RunResult r = run("cd " + base.string() + " && " + binDir() + "guest_sdk_disc 2>/dev/null");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "status 0 init 1 status 6\nsearch 1 size 5000 name A.BIN\n"
                   "read 1 checksum " + std::string(sum) + " error 0\nmissing 0 error -1\n");
  fs::remove_all(base);
}

TEST(SdkGuestPrograms, DiscStreamBlockingReads) {
  const fs::path base = fs::temp_directory_path() / ("velquor_sdkstream_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "DATA");
  // 409500 bytes: 200 sectors with the last one 100 bytes short. The guest counts whole sectors,
  // but the checksum here covers the file's bytes without padding.
  std::string data(200 * 2048 - 100, '\0');
  // k * 5 alone repeats every 256 bytes and would make the sectors alike. Adding k / 2048 makes
  // sector n start with byte n, so a skipped or repeated sector shows in the checksum.
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(k * 5 + k / 2048);
  std::ofstream(base / "DATA" / "S.BIN", std::ios::binary) << data;
  char sum[16];
  std::snprintf(sum, sizeof sum, "%08x", fnv1a(data));
  // Under the whole runtime the disc is the boot ELF's folder.
  fs::copy_file(binDir() + "guest_sdk_disc_stream.elf", base / "stream.elf");
  const RunResult r = run("VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 " + binDir() + "guest_sdk_disc_stream " +
                          (base / "stream.elf").string() + " 2>/dev/null");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "init 1 start 1\nstream 200 sectors in 13 reads checksum " + std::string(sum) +
                       " error 0\nstop 1 stat 0\n");
  fs::remove_all(base);
}

namespace {

// "/PATH lba size" of every file of an image, as xorriso reports them.
std::map<std::string, std::pair<unsigned, unsigned>> reportLba(const fs::path& image) {
  const RunResult r = run("xorriso -indev " + image.string() + " -find / -type f -exec report_lba 2>/dev/null");
  std::map<std::string, std::pair<unsigned, unsigned>> out;
  // The captures are start, size in bytes and path; the first field and the block count are
  // matched but dropped. "File data lba: 0 , 54 , 7 , 12345 , '/DATA/A.BIN'" gives "/DATA/A.BIN"
  // with {54, 12345}.
  const std::regex line(R"(File data lba:\s*\d+\s*,\s*(\d+)\s*,\s*\d+\s*,\s*(\d+)\s*,\s*'([^']+)')");
  // The iterator points into r.out, which has to outlive the loop. Text without a match is
  // skipped, so a failed listing gives an empty map, which the caller's size check catches.
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it)
    out[(*it)[3]] = {static_cast<unsigned>(std::stoul((*it)[1])), static_cast<unsigned>(std::stoul((*it)[2]))};
  return out;
}

}  // namespace

TEST(SdkGuestPrograms, DiscImageFilesAtTheMasteringToolsLbas) {
  if (std::system("command -v xorriso >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xorriso";
  const fs::path base = fs::temp_directory_path() / ("velquor_sdkimage_" + std::to_string(::getpid()));
  const fs::path tree = base / "tree";
  fs::remove_all(base);
  const std::map<std::string, size_t> files = {
      {"SYSTEM.CNF", 31}, {"MODULES/CDVD.IRX", 70000}, {"DATA/A.BIN", 12345}, {"DATA/MOVIE.PSS", 1500000}};
  std::map<std::string, unsigned> sums;
  for (const auto& [name, size] : files) {
    std::string data(size, '\0');
    for (size_t k = 0; k < size; ++k) data[k] = static_cast<char>(k * 13 + name.size() + k / 4096);
    fs::create_directories((tree / name).parent_path());
    std::ofstream(tree / name, std::ios::binary) << data;
    sums[name] = fnv1a(data);
  }
  const fs::path image = base / "disc.iso";
  // The image is built before the boot ELF is copied into the tree; otherwise it would hold a
  // fifth file and the count below would fail.
  ASSERT_EQ(run("xorriso -as mkisofs -quiet -o " + image.string() + " " + tree.string() + " 2>&1").code, 0);
  const auto lbas = reportLba(image);
  ASSERT_EQ(lbas.size(), files.size());
  // The image's files are also loose in the disc folder, beside the boot ELF.
  fs::copy_file(binDir() + "guest_sdk_disc_image.elf", tree / "image.elf");
  // The single quotes keep the shell from acting on the backslashes and semicolons. The arguments
  // use different spellings: with device and version, as a plain path, and in lower case.
  const RunResult r = run("VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 VELQUOR_ISO_PATH=" + image.string() + " " + binDir() +
                          "guest_sdk_disc_image " + (tree / "image.elf").string() +
                          " -- 'cdrom0:\\SYSTEM.CNF;1' 'cdrom0:\\MODULES\\CDVD.IRX;1' DATA/A.BIN 'data/movie.pss' 2>/dev/null");
  EXPECT_EQ(r.code, 0);
  std::string expected;
  for (const char* name : {"SYSTEM.CNF", "MODULES/CDVD.IRX", "DATA/A.BIN", "DATA/MOVIE.PSS"}) {
    const std::string leaf = fs::path(name).filename().string();
    const auto [lba, size] = lbas.at("/" + std::string(name));
    char line[128];
    // The loose files hold the same bytes, so the checksum cannot tell where a read came from; the
    // lsn, taken from the image itself, can.
    std::snprintf(line, sizeof line, " lsn %u size %u read 1 checksum %08x\n", lba, size, sums.at(name));
    // The guest names a file as it was asked for, hence "movie.pss", although the image lists it
    // in upper case.
    expected += (std::string(name) == "DATA/MOVIE.PSS" ? std::string("movie.pss") : leaf) + line;
  }
  EXPECT_EQ(r.out, expected);
  fs::remove_all(base);
}

TEST(SdkGuestPrograms, CardSaveListAndLoadOnTheConfiguredCard) {
  // Under the whole runtime the card is VELQUOR_MC0_DIR, wherever the ELF boots.
  const fs::path base = fs::temp_directory_path() / ("velquor_sdkmc0_" + std::to_string(::getpid()));
  const fs::path card = base / "card";
  fs::remove_all(base);
  fs::create_directories(base / "disc");
  fs::copy_file(binDir() + "guest_sdk_cards_runtime.elf", base / "disc" / "cards.elf");
  const std::string program = "VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 VELQUOR_MC0_DIR=" + card.string() + " " + binDir() +
                              "guest_sdk_cards_runtime " + (base / "disc" / "cards.elf").string() + " -- ";
  char sum[16];
  std::snprintf(sum, sizeof sum, "%08x", fnv1a(cardGeneration(3)));
  const RunResult saved = run(program + "save 3 2>/dev/null");
  EXPECT_EQ(saved.code, 0);
  EXPECT_EQ(saved.out, "sync -1\ninfo 0 2/8192/1\nmkdir 0\n"
                       "save 3000 checksum " + std::string(sum) + " close 0\n"
                       "list /SAVE/* -> 3: ./0/80a3 ../0/80a3 DATA/3000/8093\n"
                       "load 3000 checksum " + std::string(sum) + " generation 3 close 0\ndelete-folder -6 hidden -4\n");
  EXPECT_EQ(readText(card / "SAVE" / "DATA"), cardGeneration(3));
  // A "mc0" folder beside the ELF would mean the save went to the boot folder rather than the
  // configured card.
  EXPECT_FALSE(fs::exists(base / "disc" / "mc0"));
  fs::remove_all(base);
}
