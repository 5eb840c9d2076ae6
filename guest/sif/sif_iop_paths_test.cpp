// IOP paths under the whole runtime, driven as the title drives them
// (sceSifLoadModule, sceSifCallRpc): thread scheduling as the console does
// it, modules read from a mounted disc image, EE executables that cannot be
// placed, and cdvdman over the virtual disc of a folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest/guest_run.h"

namespace {

namespace fs = std::filesystem;
using velquor_guest_test::binDir;
using velquor_guest_test::run;

// What the console's IOP kernel reports for the scheduling module.
const char* const kSchedTrace =
    "loaded 1\n"
    "sleep: status 4 wait 1 woken 0 released -418 restart -414\n"
    "sema: status 4 wait 3 woken 0 released -418 restart -414\n"
    "flag: status 4 wait 4 woken 0 released -418 restart -414\n"
    "sema count 0 then 1, flag bits 2 result 0xdead\n"
    "order aA.bB.cC.aA.bB.cC.\n";

// A fresh folder under the temporary directory, removed with the object.
struct TempFolder {
  fs::path path;
  explicit TempFolder(const std::string& name)
      : path(fs::temp_directory_path() / ("velquor_" + name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() { fs::remove_all(path); }
};

void writeBytes(const fs::path& file, const std::vector<unsigned char>& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(GuestIopPaths, AHigherPriorityThreadRunsBeforeTheCallThatReadiedItReturns) {
  for (const char* env : {"", "HALX_DISABLE_IOP_JIT= ", "VELQUOR_TURBO=0 ", "VELQUOR_GUEST_SLICE=40 ",
                          "HALX_DISABLE_IOP_JIT= VELQUOR_GUEST_SLICE=40 "}) {
    const velquor_guest_test::RunResult r =
        run(std::string(env) + "VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 " + binDir() + "guest_sif_irx_sched 2>/dev/null");
    EXPECT_EQ(r.code, 0) << env;
    EXPECT_EQ(r.out, kSchedTrace) << env;
  }
}

// "cdrom0:" modules come from the image when one is given (the disc folder
// does not hold them), from the folder when none is.
TEST(GuestIopPaths, DiscModulesLoadFromTheMountedImage) {
  if (std::system("command -v xorriso >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xorriso";
  TempFolder base("iopdisc");
  const fs::path folder = base.path / "folder", image = base.path / "image";
  fs::create_directories(folder);
  fs::create_directories(image / "MODULES");
  fs::copy_file(binDir() + "iop_sched.irx", image / "MODULES" / "SCHED.IRX");
  const fs::path iso = base.path / "disc.iso";
  ASSERT_EQ(run("xorriso -as mkisofs -quiet -o " + iso.string() + " " + image.string() + " 2>&1").code, 0);
  fs::copy_file(binDir() + "guest_sif_irx_sched.elf", folder / "sched.elf");
  const std::string program = binDir() + "guest_sif_irx_sched ";
  const std::string module = " -- 'cdrom0:\\MODULES\\SCHED.IRX;1' 2>/dev/null";
  for (const char* jit : {"", "HALX_DISABLE_IOP_JIT= "}) {
    const velquor_guest_test::RunResult fromImage =
        run(std::string(jit) + "VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 " + program + "--iso " + iso.string() + " " +
            (folder / "sched.elf").string() + module);
    EXPECT_EQ(fromImage.out, kSchedTrace) << jit;
  }
  const velquor_guest_test::RunResult notInFolder =
      run("VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 " + program + (folder / "sched.elf").string() + module);
  EXPECT_EQ(notInFolder.out, "loaded 0\n");
  fs::create_directories(folder / "MODULES");
  fs::copy_file(binDir() + "iop_sched.irx", folder / "MODULES" / "SCHED.IRX");
  const velquor_guest_test::RunResult fromFolder =
      run("VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 " + program + (folder / "sched.elf").string() + module);
  EXPECT_EQ(fromFolder.out, kSchedTrace);
}

// A MIPS executable with one loadable segment of eight bytes at `vaddr`.
std::vector<unsigned char> executable(unsigned vaddr, unsigned char elfClass, unsigned char byteOrder) {
  std::vector<unsigned char> e(52 + 32 + 8, 7);
  std::fill(e.begin(), e.begin() + 84, 0);
  const unsigned char ident[] = {0x7F, 'E', 'L', 'F', elfClass, byteOrder, 1};
  std::memcpy(e.data(), ident, sizeof ident);
  auto put = [&](size_t at, unsigned v, size_t n) { std::memcpy(e.data() + at, &v, n); };
  put(16, 2, 2), put(18, 8, 2), put(24, vaddr, 4), put(28, 52, 4), put(42, 32, 2), put(44, 1, 2);
  put(52, 1, 4), put(56, 84, 4), put(60, vaddr, 4), put(68, 8, 4), put(72, 8, 4);
  return e;
}

TEST(GuestIopPaths, ExecutablesThatCannotBePlacedGiveMinusOne) {
  TempFolder base("loadelf");
  writeBytes(base.path / "kseg2.elf", executable(0xC0000000, 1, 1));
  writeBytes(base.path / "wide.elf", executable(0x200000, 2, 1));
  writeBytes(base.path / "big.elf", executable(0x200000, 1, 2));
  fs::copy_file(binDir() + "guest_sif_load_elf.elf", base.path / "load.elf");
  const velquor_guest_test::RunResult r =
      run("VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 " + binDir() + "guest_sif_load_elf " + (base.path / "load.elf").string() +
          " -- host0:kseg2.elf host0:wide.elf host0:big.elf 2>/dev/null");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "host0:kseg2.elf -1\nhost0:wide.elf -1\nhost0:big.elf -1\nstill running\n");
}

// The disc driver module reads the virtual disc of the program's folder.
TEST(GuestIopPaths, AnIrxReadsTheVirtualDiscOfTheFolderThroughCdvdman) {
  TempFolder base("iopcdvd");
  std::ofstream(base.path / "SYSTEM.CNF", std::ios::binary)
      << "BOOT2 = cdrom0:\\SLUS_000.00;1\r\n" << std::string(4000, ' ');
  fs::copy_file(binDir() + "guest_sif_irx_cdvd.elf", base.path / "cdvd.elf");
  fs::copy_file(binDir() + "iop_cdvd.irx", base.path / "iop_cdvd.irx");
  const std::string line = "[halxIOP] [IOP printf] ";
  std::string expected;
  for (const char* text : {"cdvd: init", "cdvd: disc ready", "cdvd: flag 0x29", "cdvd: found SYSTEM.CNF",
                           "callback: read", "cdvd: read 2 at the edge", "cdvd: 3 do not fit", "cdvd: seek",
                           "start: done"})
    expected += line + text + "\n";
  expected += "loaded 1\n" + line + "callback: seek\ndone\n";
  for (const char* jit : {"", "HALX_DISABLE_IOP_JIT= "}) {
    const velquor_guest_test::RunResult r =
        run(std::string(jit) + "VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 VELQUOR_VERBOSE_LOGS=1 " + binDir() +
            "guest_sif_irx_cdvd " + (base.path / "cdvd.elf").string() +
            " 2>&1 | grep -E '^(loaded|done|\\[halxIOP\\] \\[IOP printf\\])'");
    EXPECT_EQ(r.out, expected) << jit;
  }
}

// The memory-card server answers the card library's calls; what it wrote
// lands in the card's folder.
TEST(GuestIopPaths, TheMemoryCardServerAnswersCardCalls) {
  TempFolder card("iopmcserv");
  const velquor_guest_test::RunResult r = run("VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 VELQUOR_MC0_DIR=" + card.path.string() +
                                              " " + binDir() + "guest_sif_mcserv 2>/dev/null");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "loaded 1 bind 0\n"
            "init 0 0x205 0x206\n"
            "open 1\n"
            "write 21\n"
            "close 0\n"
            "read 21 'card data from the EE'\n"
            "info 0 type 2 formatted 1\n"
            "unknown -5\n");
  std::ifstream file(card.path / "velquor.dat", std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(written, "card data from the EE");
}

// The SPU2 tone module keys a voice on through the IOP's SPU2 registers and
// a DMA: the WAV dump holds a square wave of 48000 / 56 Hz on both sides,
// the same with the JIT on and off.
TEST(GuestIopPaths, AnIrxKeyedVoiceSoundsItsToneInTheWavDump) {
  TempFolder base("ioptone");
  std::string dumps[2];
  int k = 0;
  for (const char* jit : {"", "HALX_DISABLE_IOP_JIT= "}) {
    const fs::path wav = base.path / ("tone" + std::to_string(k) + ".wav");
    const velquor_guest_test::RunResult r =
        run(std::string(jit) + "VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 VELQUOR_AUDIO_DUMP_WAV=" + wav.string() + " " +
            binDir() + "guest_sif_irx_spu2_tone 2>/dev/null");
    EXPECT_EQ(r.out, "loaded 1\ndone\n") << jit;
    std::ifstream in(wav, std::ios::binary);
    dumps[k++] = std::string((std::istreambuf_iterator<char>(in)), {});
  }
  EXPECT_EQ(dumps[0], dumps[1]) << "the JIT changes nothing that is heard";
  const std::string& d = dumps[0];
  ASSERT_GT(d.size(), 44u + 4 * 12000);
  uint16_t channels, bits;
  uint32_t rate;
  std::memcpy(&channels, d.data() + 22, 2);
  std::memcpy(&rate, d.data() + 24, 4);
  std::memcpy(&bits, d.data() + 34, 2);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(bits, 16);
  std::vector<int16_t> frames((d.size() - 44) / 2);
  std::memcpy(frames.data(), d.data() + 44, frames.size() * 2);
  // Past the key-on: count sign changes and the peak of each side.
  const size_t from = 2 * 2400, count = frames.size() / 2 - 2400;
  int crossings = 0, peak = 0;
  for (size_t f = 1; f < count; ++f) {
    const int16_t left = frames[from + 2 * f], previous = frames[from + 2 * f - 2];
    EXPECT_EQ(frames[from + 2 * f + 1], left) << "both sides alike, frame " << f;
    if ((left < 0) != (previous < 0)) ++crossings;
    peak = std::max(peak, std::abs(static_cast<int>(left)));
  }
  const double hertz = crossings / 2.0 * 48000.0 / static_cast<double>(count);
  EXPECT_NEAR(hertz, 48000.0 / 56, 5.0);
  EXPECT_GT(peak, 6000) << "a voice at full volume";
}

}  // namespace
