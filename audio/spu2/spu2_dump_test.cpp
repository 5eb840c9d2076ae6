// The WAV dump: a test program's output checked with sox, naming of the two
// files, and a run that is killed mid-way still leaving a valid file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "audio/spu2/spu2_test_support.h"
#include "platform/files.h"

namespace audio {
namespace {

using namespace test;
namespace fs = std::filesystem;

class DumpDir {
 public:
  DumpDir() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/spu2_dump_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  // A test's DumpDir is declared before its Spu2, so the Spu2 is destroyed first, while the folder
  // still exists. Unsetting the variable keeps the setting from leaking into later tests of the
  // same process.
  ~DumpDir() {
    ::unsetenv("VELQUOR_AUDIO_DUMP_WAV");
    // The error_code overload reports failure without throwing, since an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void setDump(const std::string& value) const { ::setenv("VELQUOR_AUDIO_DUMP_WAV", value.c_str(), 1); }

 private:
  std::string path_;
};

// Captures standard output only, and gives an empty string if the pipe cannot be opened. The stat
// effect of sox prints to standard error, so those callers add 2>&1.
std::string run(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

bool haveSox() { return std::system("sox --version >/dev/null 2>&1") == 0; }

// A test program: a looping 440 Hz sine at half scale on voice 0 with reverb.
void playProgram(Spu2& spu) {
  // 120 blocks of 28 samples give 3360 samples, or 30.8 periods of 440 Hz, so the phase jumps
  // where the loop closes.
  EncodedAdpcm e = encodeAdpcm(sine(28 * 120, 16000, 48000.0 / 440.0 * 1.0));
  // Flag 4 marks the loop start and 3 (end plus repeat) on the last block sends the voice back to
  // it, so the tone lasts as long as a test pulls.
  setBlockFlags(e.blocks, 0, 4);
  setBlockFlags(e.blocks, e.steps.size() - 1, 3);
  loadSoundRam(spu, 0x1000, e.blocks);
  setStart(spu, 0, 0, 0x1000);
  spu.writeRegister(voiceReg(0, 0, kPitch), 0x1000);
  spu.writeRegister(voiceReg(0, 0, kAdsr1), 0x000F);
  spu.writeRegister(voiceReg(0, 0, kAdsr2), 0x1F00);
  spu.writeRegister(voiceReg(0, 0, kVolL), 0x3FFF);
  spu.writeRegister(voiceReg(0, 0, kVolR), 0x2000);
  spu.writeRegister(coreReg(0, kVmixel), 1);
  spu.writeRegister(coreReg(0, kVmixer), 1);
  // The reverb work area runs from 0x80000 to 0xAFFFF, as the mix expands EEA 0xA to (0xA << 16) |
  // 0xFFFF. With an end below the start the mix would skip the reverb and the wet file would stay
  // silent.
  spu.writeRegister(coreReg(0, kEsaHi), 0x8);
  spu.writeRegister(coreReg(0, kEsaLo), 0x0000);
  spu.writeRegister(coreReg(0, kEea), 0xA);
  spu.writeRegister(coreReg(0, 0x2E6 + 4 * 18), 0x3000);  // MIX_DEST_A0
  spu.writeRegister(coreReg(0, 0x2E6 + 4 * 4), 0x2F00);   // ACC_SRC_A0
  spu.writeRegister(coreReg(0, 0x2E6 + 4 * 2), 0x3000);   // IIR_DEST_A0
  spu.writeRegister(0x774 + 2 * 8, 0x4000);               // IN_COEF_L
  spu.writeRegister(0x774 + 2 * 1, 0x4000);               // ACC_COEF_A
  spu.writeRegister(0x774 + 2 * 0, 0x6000);               // IIR_ALPHA
  spu.writeRegister(coreReg(0, kAttr), 0x0080);
  spu.writeRegister(masterReg(0, kEvolL), 0x3000);
  spu.writeRegister(masterReg(0, kEvolR), 0x3000);
  spu.writeRegister(coreReg(0, kKon), 1);
}

// Finds the value after the colon that follows key, whose inner spaces must match the sox report
// exactly. A missing key gives -1, which fails the lower-bound checks of the callers.
double statValue(const std::string& stat, const std::string& key) {
  size_t at = stat.find(key);
  if (at == std::string::npos) return -1;
  at = stat.find(':', at);
  return std::atof(stat.c_str() + at + 1);
}

// Copies the bytes in host order, so the result is little-endian only on a little-endian host. The
// caller must make sure that at + 4 lies within b.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

// The header's two sizes agree with the file's length.
void expectConsistentHeader(const std::string& path, uint32_t dataBytes) {
  auto bytes = platform::readFile(path);
  ASSERT_TRUE(bytes.has_value()) << path;
  // Fatal because the reads below go up to byte 43. An ASSERT here leaves this helper only; the
  // calling test carries on.
  ASSERT_EQ(bytes->size(), 44u + dataBytes) << path;
  EXPECT_EQ(std::memcmp(bytes->data(), "RIFF", 4), 0);
  // The RIFF size leaves out its own 8-byte chunk header: 44 header bytes minus 8 is 36.
  EXPECT_EQ(le32(*bytes, 4), dataBytes + 36) << path;
  EXPECT_EQ(std::memcmp(bytes->data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(le32(*bytes, 24), 48000u);
  EXPECT_EQ(le32(*bytes, 40), dataBytes) << path;
}

TEST(Spu2Dump, TestProgramOutputPlaysInSox) {
  if (!haveSox()) GTEST_SKIP() << "sox not installed";
  DumpDir dir;
  // The upper-case suffix is stripped and a lower-case one added, which is why the files looked
  // for below are program.wav and program_wet.wav.
  dir.setDump(dir.file("program.WAV"));
  {
    Spu2 spu;
    playProgram(spu);
    // 1000 frames do not divide into dump blocks of 256: a mix of that length writes three full
    // blocks, then flushes the other 232 frames at its end.
    for (int i = 0; i < 48; ++i) pull(spu, 1000);  // one second, in audio-thread sized pulls
  }
  const std::string dry = dir.file("program.wav"), wet = dir.file("program_wet.wav");
  expectConsistentHeader(dry, 48000 * 4);
  expectConsistentHeader(wet, 48000 * 4);
  EXPECT_EQ(run("sox --i -r " + dry), "48000\n");
  EXPECT_EQ(run("sox --i -c " + dry), "2\n");
  EXPECT_EQ(run("sox --i -s " + dry), "48000\n");
  EXPECT_NEAR(std::atof(run("sox --i -D " + dry).c_str()), 1.0, 1e-6);

  // Left: the sine at about half of half scale (16000 * 0.5 output scaling)
  // plus the reverb return; right is at half the voice volume.
  const std::string left = run("sox " + dry + " -n remix 1 stat 2>&1");
  const std::string right = run("sox " + dry + " -n remix 2 stat 2>&1");
  const double rmsL = statValue(left, "RMS     amplitude"), rmsR = statValue(right, "RMS     amplitude");
  const double sineRms = 16000.0 / 2 / std::sqrt(2.0) / 32768.0;  // ~0.173
  EXPECT_GT(rmsL, 0.8 * sineRms) << left;
  EXPECT_LT(rmsL, 1.5 * sineRms) << left;
  EXPECT_GT(rmsR, 0.3 * sineRms) << right;
  EXPECT_LT(rmsR, rmsL) << right;
  const double freq = statValue(left, "Rough   frequency");
  EXPECT_NEAR(freq, 440, 30) << left;
  const std::string wetStat = run("sox " + wet + " -n stat 2>&1");
  EXPECT_GT(statValue(wetStat, "RMS     amplitude"), 0.001) << wetStat;
}

TEST(Spu2Dump, KilledRunLeavesAValidFileUpToTheLastBlock) {
  if (!haveSox()) GTEST_SKIP() << "sox not installed";
  DumpDir dir;
  dir.setDump(dir.file("killed"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, which flushes no stdio buffers and runs no destructors. What
  // the parent finds is what refreshDumpHeader had already flushed, and the child's copy of dir
  // does not delete the folder.
  if (child == 0) {
    Spu2 spu;
    playProgram(spu);
    for (int i = 0; i < 10; ++i) pull(spu, 1000);
    ::_exit(0);  // no destructor: the dump is never finished
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that died from a signal fails here, before its files are looked at.
  ASSERT_TRUE(WIFEXITED(status));
  const std::string dry = dir.file("killed.wav");
  expectConsistentHeader(dry, 10000 * 4);
  expectConsistentHeader(dir.file("killed_wet.wav"), 10000 * 4);
  EXPECT_EQ(run("sox --i -s " + dry), "10000\n");
}

TEST(Spu2Dump, HeaderFollowsEveryWrite) {
  DumpDir dir;
  dir.setDump(dir.file("live.wav"));
  Spu2 spu;
  playProgram(spu);
  struct Step {
    uint64_t frames;
    uint32_t totalFrames;
  };
  // The steps cover a single frame, a running total of exactly 256, and a pull of 300 that splits
  // into a full block and 44 flushed frames. The header must match after each of them.
  for (Step s : {Step{1, 1}, Step{255, 256}, Step{300, 556}, Step{1000, 1556}}) {
    pull(spu, s.frames);
    expectConsistentHeader(dir.file("live.wav"), s.totalFrames * 4);
  }
  // A reset truncates: the next rendering mix starts both files again.
  spu.reset();
  // Reset alone does not empty the file: the old 1556 frames stay until the next rendering mix
  // reopens it with "wb".
  expectConsistentHeader(dir.file("live.wav"), 1556 * 4);
  playProgram(spu);
  pull(spu, 10);
  expectConsistentHeader(dir.file("live.wav"), 10 * 4);
}

TEST(Spu2Dump, SettingNamesTheTwoFiles) {
  struct Case {
    const char* setting;
    const char* base;
  };
  // Just three spellings of the suffix are stripped, so "out.wAv" stays whole, as does any other
  // extension.
  const Case cases[] = {
      {"out.wav", "out"},    {"out.WAV", "out"},     {"out.Wav", "out"}, {"out.wAv", "out.wAv"},
      {"out.raw", "out.raw"}, {"dir/take2", "dir/take2"}, {".wav", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(spu2DumpBaseFromSetting(c.setting), c.base) << c.setting;

  DumpDir dir;
  dir.setDump(dir.file("take.raw"));
  {
    Spu2 spu;
    playProgram(spu);
    pull(spu, 10);
  }
  EXPECT_TRUE(fs::exists(dir.file("take.raw.wav")));
  EXPECT_TRUE(fs::exists(dir.file("take.raw_wet.wav")));
  // Nothing is written for an empty base or an unwritable folder, and mixing goes on.
  for (const std::string& setting : {std::string(".wav"), dir.file("missing/folder/x")}) {
    dir.setDump(setting);
    Spu2 spu;
    playProgram(spu);
    auto out = pull(spu, 100);
    // Index 2 * 99 is the left sample of the last frame. When neither file can be opened,
    // openDumpFiles turns dumping off and the mix goes on without it.
    EXPECT_NE(out[2 * 99], 0) << setting;
  }
  // An empty base would put these two names in the working directory, outside the folder that
  // DumpDir removes.
  EXPECT_FALSE(fs::exists(".wav"));
  EXPECT_FALSE(fs::exists("_wet.wav"));
}

}  // namespace
}  // namespace audio
