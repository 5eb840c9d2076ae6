// A save at VBlank 300, then two processes on to VBlank 420: the saving one,
// and a fresh one that restores the file before guest code runs and saves
// it again at once. The two files must hold the same chunks byte for byte
// (checked by an outside reader that also checks every CRC and the payload
// hash), and both processes must stop on the same machine hash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>

#include "guest/guest_run.h"
#include "savestate/slot_info.h"

namespace {

using velquor_guest_test::binDir;
using velquor_guest_test::run;

struct Program {
  const char* name;
  const char* command;  // run from the build's bin folder
  // Unpaced, the host loop sees VBlank 300 many VBlanks late on a program
  // this small, so the guest program runs paced to save before 420.
  const char* pacing;
};

const Program kPrograms[] = {
    {"test title", "./velquor-test-title ./velquor_test_title.elf", "VELQUOR_TURBO=1"},
    {"guest program", "./guest_machine_state", ""},
};

std::string firstMatch(const std::string& text, const char* pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

std::string runProgram(const Program& p, const std::string& env) {
  return run("cd '" + binDir() + "' && " + p.pacing + " VELQUOR_HEADLESS=1 VELQUOR_MAX_VSYNCS=420 " + env + " " +
             p.command + " 2>&1")
      .out;
}

std::string reader() { return std::string("python3 '") + VELQUOR_TEST_SOURCE_DIR + "/guest/savestate/read_save_state.py'"; }

TEST(SaveStateRoundTrip, RestoredMachineSavesTheSameChunksAndRunsOnToTheSameHash) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const std::string base = "/tmp/velquor-round-trip-" + std::to_string(::getpid());
    const std::string saved = base + "-a.ps2state", again = base + "-b.ps2state";
    const std::string first =
        runProgram(p, "VELQUOR_AUTOTEST_SAVESTATE_VSYNC=300 VELQUOR_SAVESTATE_TEST_PATH='" + saved + "'");
    ASSERT_NE(first.find("[savestate] saved " + saved), std::string::npos) << first;
    const std::string second = runProgram(
        p, "VELQUOR_AUTOTEST_BOOT_STATE='" + saved + "' VELQUOR_AUTOTEST_BOOT_RESAVE='" + again + "'");
    ASSERT_NE(second.find("[autotest] boot resave " + again), std::string::npos) << second;

    const velquor_guest_test::RunResult compared = run(reader() + " '" + saved + "' '" + again + "' 2>&1");
    EXPECT_EQ(compared.code, 0) << compared.out;
    const std::string hash = firstMatch(first, R"(\[autotest\] machine hash=([0-9a-f]+) vsync=420)");
    EXPECT_FALSE(hash.empty()) << first;
    EXPECT_EQ(firstMatch(second, R"(\[autotest\] machine hash=([0-9a-f]+) vsync=420)"), hash) << second;
    ::unlink(saved.c_str());
    ::unlink(again.c_str());
  }
}

TEST(SaveStateRoundTrip, TitleCaptureCarriesAnOpaqueThumbnailAndTheGameId) {
  const std::string path = "/tmp/velquor-thumbnail-" + std::to_string(::getpid()) + ".ps2state";
  const std::string out =
      runProgram(kPrograms[0], "VELQUOR_AUTOTEST_SAVESTATE_VSYNC=300 VELQUOR_SAVESTATE_TEST_PATH='" + path + "'");
  ASSERT_NE(out.find("[savestate] saved " + path), std::string::npos) << out;
  const velquor_guest_test::RunResult read = run(reader() + " '" + path + "' 2>&1");
  EXPECT_EQ(read.code, 0) << read.out;
  EXPECT_NE(read.out.find("thumbnail 240x120 alpha [255]"), std::string::npos) << read.out;
  const savestate::SaveSlotInfo info = savestate::readSaveSlotInfo(path, true);
  EXPECT_TRUE(info.exists && info.valid);
  EXPECT_EQ(info.label, "velquor_test_title.elf");
  ASSERT_EQ(info.thumbnailWidth * info.thumbnailHeight, 240u * 120);
  bool opaque = true;
  for (size_t i = 3; i < info.thumbnailPixels.size(); i += 4) opaque = opaque && info.thumbnailPixels[i] == 255;
  EXPECT_TRUE(opaque);
  ::unlink(path.c_str());
}

}  // namespace
