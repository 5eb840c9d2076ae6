// End-to-end runs of the program main: the title program for boot
// failures, and a test program with one hand-registered guest module for
// headless runs, frame dumps, the input script, guest failures and exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <time.h>

#include "runtime/testing/runtime_test_support.h"

namespace {

using runtime_test::ChildResult;
using runtime_test::ScratchFolder;

std::string titleProgram() { return runtime_test::binaryPath("bin/velquor-quendaro-halvren"); }
std::string testGuestProgram() { return runtime_test::binaryPath("tests/runtime_test_guest"); }

// Adds the headless setting, so a test names just what it varies. The run needs a limit or a guest
// mode that ends by itself, since the host loop otherwise goes on.
ChildResult runGuest(const ScratchFolder& dir, std::vector<std::string> env) {
  env.push_back("VELQUOR_HEADLESS=1");
  return runtime_test::runChild(testGuestProgram(), {runtime_test::writeBootElf(dir.path)}, env, dir.path);
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after a match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(HostRun, HeadlessRunStopsCleanlyAtTheVBlankLimit) {
  ScratchFolder dir;
  const ChildResult r = runGuest(dir, {"VELQUOR_MAX_VSYNCS=20"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("[autotest] Reached VELQUOR_MAX_VSYNCS=20, stopping cleanly.\n"), std::string::npos) << r.err;
  // The guest ran on the game thread.
  EXPECT_NE(r.err.find("thread=GameThread"), std::string::npos) << r.err;
}

TEST(HostRun, BothLimitsStopAtWhicheverComesFirst) {
  ScratchFolder dir;
  // At 60 VBlanks a second the VBlank limit lies almost 28 minutes away, so the fifth pass comes
  // first. The missing VBlank message then shows that one limit alone stopped the run.
  const ChildResult frames = runGuest(dir, {"VELQUOR_MAX_VSYNCS=100000", "VELQUOR_MAX_FRAMES=5"});
  EXPECT_EQ(frames.code, 0);
  EXPECT_NE(frames.err.find("[autotest] Reached VELQUOR_MAX_FRAMES=5, stopping cleanly."), std::string::npos);
  EXPECT_EQ(frames.err.find("Reached VELQUOR_MAX_VSYNCS"), std::string::npos);
}

TEST(HostRun, FrameModeDumpsFirstEveryNthAndTheLastFrame) {
  ScratchFolder dir;
  const std::string shots = dir.path + "/shots";
  // Pass 1 is dumped as the first, 2 and 4 as multiples of 2, and 5 by the frame limit, which
  // writes the picture the schedule left out. Pass 3 meets none of these.
  const ChildResult r = runGuest(dir, {"VELQUOR_SCREENSHOT_DIR=" + shots, "VELQUOR_SCREENSHOT_EVERY=2",
                                       "VELQUOR_MAX_FRAMES=5", "VELQUOR_FAST_HEADLESS=1"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* name : {"frame_000001.png", "frame_000002.png", "frame_000004.png", "frame_000005.png"}) {
    auto png = platform::readFile(shots + "/" + name);
    ASSERT_TRUE(png.has_value()) << name;
    ASSERT_GT(png->size(), 8u);
    // A PNG file starts with a non-ASCII byte followed by the letters PNG, so the comparison skips
    // byte 0.
    EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG") << name;
  }
  EXPECT_FALSE(platform::fileExists(shots + "/frame_000003.png"));
  // One line per dump, the blank frame counted as black, the boot thread listed
  // once the scheduler runs.
  const std::regex line(R"(\[autotest\] frame=2 vsync=\d+ overlay='' size=640x448 dispFbp=0 nonBlack=0% )"
                        R"(saved=frame_000002\.png \[T1 p=0 st=\d+ pc=0x100000 ra=0x0 sp20=0x[0-9a-f]+\]\n)");
  EXPECT_TRUE(std::regex_search(r.err, line)) << r.err;
  // Counting lines catches a frame dumped twice under one name, which the file checks above cannot
  // see.
  EXPECT_EQ(countOf(r.err, "[autotest] frame="), 4u) << r.err;
}

TEST(HostRun, VBlankModeNumbersDumpsByVBlank) {
  ScratchFolder dir;
  const std::string shots = dir.path + "/shots";
  // An interval in VBlanks takes precedence over pass counting in dumpFrame. Without delays the
  // pictures would be 5 and 10 from the schedule and 12 from the limit.
  const ChildResult r = runGuest(dir, {"VELQUOR_SCREENSHOT_DIR=" + shots, "VELQUOR_SCREENSHOT_VSYNC_EVERY=5",
                                       "VELQUOR_MAX_VSYNCS=12"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<unsigned> numbers;
  const std::regex frame(R"(\[autotest\] frame=(\d+) vsync=(\d+))");
  for (std::sregex_iterator it(r.err.begin(), r.err.end(), frame), end; it != end; ++it) {
    numbers.push_back(std::stoul((*it)[1]));
    EXPECT_EQ((*it)[1], (*it)[2]) << "a VBlank dump is numbered by its VBlank";
    // The number is padded to six digits: "12" gets four zeros and gives frame_000012.png.
    EXPECT_TRUE(platform::fileExists(shots + "/frame_" + std::string(6 - (*it)[1].length(), '0') + (*it)[1].str() + ".png"));
  }
  // A slow pass may skip due counts; the schedule then moves past the count reached.
  ASSERT_GE(numbers.size(), 2u) << r.err;
  EXPECT_GE(numbers[0], 5u);
  // If the picture due at 5 is taken at 7, the next one is due at (7 / 5 + 1) * 5 = 10. The last
  // entry is left out because the limit at 12 comes before the next multiple, 15.
  for (size_t i = 1; i + 1 < numbers.size(); ++i) EXPECT_GE(numbers[i], (numbers[i - 1] / 5 + 1) * 5) << r.err;
  EXPECT_GE(numbers.back(), 12u);  // the last dump, at the limit, is off the schedule
  // Strictly greater, so the limit's picture may not repeat the one before it. The assertion on
  // two entries makes the index valid.
  EXPECT_GT(numbers.back(), numbers[numbers.size() - 2]);
}

TEST(HostRun, UnwritableDumpIsReportedAndNotClaimedSaved) {
  ScratchFolder dir;
  // A regular file stands where a parent folder is needed, so the write fails even for a user whom
  // permission bits would not stop.
  const std::string blocker = dir.path + "/file";
  ASSERT_TRUE(platform::atomicWriteFile(blocker, "x", 1));
  const ChildResult r = runGuest(dir, {"VELQUOR_SCREENSHOT_DIR=" + blocker + "/sub", "VELQUOR_MAX_FRAMES=1"});
  // A failed dump is reported but does not change the exit code.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("[autotest] failed to write " + blocker + "/sub/frame_000001.png\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[autotest] frame=1 "), std::string::npos);
  EXPECT_EQ(r.err.find("saved="), std::string::npos) << r.err;
}

TEST(HostRun, InputScriptHoldsThePadOverrideOnlyInsideItsRange) {
  ScratchFolder dir;
  const ChildResult r = runGuest(dir, {"VELQUOR_TEST_GUEST_MODE=pad", "VELQUOR_INPUT_SCRIPT=v10-20:CROSS+LX=0",
                                       "VELQUOR_MAX_VSYNCS=30"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The pattern captures the VBlank, the pad word in hexadecimal and the stick position; exactly
  // two such lines are expected, one for the press and one for the release.
  const std::regex change(R"(\[test-guest\] vblank=(\d+) pad=0x([0-9a-f]{4}) lx=(\d+))");
  std::vector<std::tuple<unsigned, unsigned, unsigned>> seen;
  for (std::sregex_iterator it(r.err.begin(), r.err.end(), change), end; it != end; ++it)
    seen.emplace_back(std::stoul((*it)[1]), std::stoul((*it)[2], nullptr, 16), std::stoul((*it)[3]));
  // From neutral to CROSS (bit 0x4000 cleared) with the stick left, then back.
  ASSERT_EQ(seen.size(), 2u) << r.err;
  // Buttons are active low: 0xFFFF with bit 0x4000 cleared is 0xBFFF.
  EXPECT_EQ(std::get<1>(seen[0]), 0xBFFFu);
  EXPECT_EQ(std::get<2>(seen[0]), 0u);
  EXPECT_GE(std::get<0>(seen[0]), 10u);
  EXPECT_LE(std::get<0>(seen[0]), 15u);  // the loop applies the script once per pass
  EXPECT_EQ(std::get<1>(seen[1]), 0xFFFFu);
  EXPECT_EQ(std::get<2>(seen[1]), 128u);
  // The range includes VBlank 20, so the release may show from 21 on, with the same five VBlanks
  // of slack as the press.
  EXPECT_GE(std::get<0>(seen[1]), 21u);
  EXPECT_LE(std::get<0>(seen[1]), 26u);
}

TEST(HostRun, GuestExceptionEndsTheRunWithExitCodeOne) {
  ScratchFolder dir;
  // The 600 VBlanks are a backstop: had the exception not ended the run, the limit would have, and
  // the last check would find its message.
  const ChildResult r = runGuest(dir, {"VELQUOR_TEST_GUEST_MODE=throw", "VELQUOR_MAX_VSYNCS=600"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(countOf(r.err, "Error during program execution: guest fault at 0x100000\n"), 1u) << r.err;
  EXPECT_EQ(r.err.find("Reached VELQUOR_MAX_VSYNCS"), std::string::npos);
}

TEST(HostRun, GuestExitCodeBecomesTheProcessExitCode) {
  ScratchFolder dir;
  const ChildResult r = runGuest(dir, {"VELQUOR_TEST_GUEST_MODE=exit", "VELQUOR_MAX_VSYNCS=600"});
  EXPECT_TRUE(r.exited);
  // Code 3 differs from the 0 of a run stopped at its limit and the 1 of a failed one, so it can
  // be told apart from both.
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.err.find("Error during program execution"), std::string::npos) << r.err;
}

TEST(HostRun, CrashInGuestCodePrintsTheReportAndDiesOfTheSignal) {
  ScratchFolder dir;
  const ChildResult r = runGuest(dir, {"VELQUOR_TEST_GUEST_MODE=segv", "VELQUOR_MAX_VSYNCS=600"});
  // The process has to die of the signal itself after the report; a handler that printed and then
  // called exit would fail here.
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGSEGV);
  // 0x0000000B is 11, the number of SIGSEGV on Linux.
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\n\[CRASH\]\[ZELK\] Exception 0x0000000B at 0x[0-9a-f]+ \(.+ \+ 0x[0-9A-F]+\)\n)")))
      << r.err;
  EXPECT_NE(r.err.find("[CRASH] Access violation reading address 0x0\n"), std::string::npos) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\n  #00 0x[0-9a-f]+ .+ \+ 0x[0-9A-F]+\n)"))) << r.err;
}

TEST(HostRun, WindowedRunUnderAVirtualDisplayStartsTheAudioThread) {
  if (!platform::isRegularFile("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb not installed";
  ScratchFolder dir;
  // Started without runGuest, which would add the headless setting: the host loop opens no audio
  // thread and takes no window shot in a headless run. SDL's dummy driver provides an audio device
  // without hardware.
  const ChildResult r = runtime_test::runChild(
      std::string(VELQUOR_TEST_SOURCE_DIR) + "/scripts/with-xvfb",
      {"1280x800x24", testGuestProgram(), runtime_test::writeBootElf(dir.path)},
      // The run is bounded by presented frames, not VBlanks: with a cold shader cache the first
      // frame can take longer than the whole VBlank allowance, and the grab would never happen.
      {"VELQUOR_TEST_GUEST_MODE=threads", "VELQUOR_MAX_FRAMES=20", "SDL_AUDIODRIVER=dummy",
       "VELQUOR_AUTOTEST_GL_SHOT_PATH=" + dir.path + "/shot.png", "VELQUOR_AUTOTEST_GL_SHOT_VSYNC=5"},
      dir.path);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("[autotest] Reached VELQUOR_MAX_FRAMES=20, stopping cleanly."), std::string::npos) << r.err;
  const size_t at = r.err.find("[test-guest] threads=");
  ASSERT_NE(at, std::string::npos) << r.err;
  // Cut at the line's end, so a thread name printed elsewhere in the log cannot satisfy the checks
  // below.
  const std::string names = r.err.substr(at, r.err.find('\n', at) - at);
  // The comma belongs to the search text, so a longer name that merely begins this way does not
  // match.
  EXPECT_NE(names.find("GameThread,"), std::string::npos) << names;
  EXPECT_NE(names.find("Spu2AudioThread,"), std::string::npos) << names;
  // One grab of the window once VBlank 5 is reached.
  EXPECT_EQ(countOf(r.err, "[autotest] glShot="), 1u) << r.err;
  std::smatch shot;
  ASSERT_TRUE(std::regex_search(r.err, shot,
                                std::regex("\\[autotest\\] glShot=" + dir.path +
                                           R"(/shot\.png size=960x720 vsync=(\d+) interpAlpha=0\.000 guide=0\n)")))
      << r.err;
  // The loop reads the VBlank count once per pass, so the grab can come later than 5 but not
  // earlier.
  EXPECT_GE(std::stoull(shot[1].str()), 5u) << r.err;
  const auto png = platform::readFile(dir.path + "/shot.png");
  ASSERT_TRUE(png && png->size() > 24);
  EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
}

TEST(HostRun, ExceptionEscapingAThreadEndsInTheTerminateHandler) {
  ScratchFolder dir;
  const ChildResult r = runGuest(dir, {"VELQUOR_TEST_GUEST_MODE=terminate", "VELQUOR_MAX_VSYNCS=600"});
  // std::terminate ends in abort, so the parent sees SIGABRT rather than an exit code.
  EXPECT_EQ(r.signal, SIGABRT);
  // Both lines are searched as one string, so nothing may be printed between them.
  EXPECT_NE(r.err.find("[terminate] unhandled exception\n[terminate] std::exception: lost on a helper thread\n"),
            std::string::npos)
      << r.err;
}

TEST(HostRun, MissingBootFileFailsStartUp) {
  ScratchFolder dir;
  const std::string missing = dir.path + "/nothing.elf";
  // The path is inside a fresh scratch folder and no file is written to it, so opening it has to
  // fail.
  const ChildResult r = runtime_test::runChild(titleProgram(), {missing}, {"VELQUOR_HEADLESS=1"}, dir.path);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Failed to open ELF file: " + missing + "\nFailed to load ELF file: " + missing + "\n"),
            std::string::npos)
      << r.err;
}

// A driver list naming no driver: the loader loads, no device comes up.
constexpr const char* kNoVulkanDriver = "VK_ICD_FILENAMES=/nonexistent/no_icd.json";

TEST(HostRun, ExplicitVulkanThatCannotStartFailsStartUp) {
  ScratchFolder dir;
  const ChildResult r = runtime_test::runChild(titleProgram(), {"--gs", "vulkan", runtime_test::writeBootElf(dir.path)},
                                               {"VELQUOR_HEADLESS=1", kNoVulkanDriver}, dir.path);
  EXPECT_EQ(r.code, 1);
  // The failure is reported from the inside out, and the joined text fixes that order: the
  // renderer, then the core subsystems, then the runtime.
  EXPECT_NE(r.err.find("[gs] Vulkan backend requested (--gs vulkan), but Vulkan initialization failed.\n"
                       "Failed to bind runtime core subsystems\n"
                       "Failed to initialize PS2 runtime\n"),
            std::string::npos)
      << r.err;
  // Automatic choice falls back to the software renderer silently. The
  // program with a module for this boot file runs it (the main program's
  // title module would run on a boot file that is not the title).
  const ChildResult autoRun = runtime_test::runChild(testGuestProgram(), {runtime_test::writeBootElf(dir.path)},
                                                     {"VELQUOR_HEADLESS=1", "VELQUOR_MAX_FRAMES=1", kNoVulkanDriver}, dir.path);
  EXPECT_EQ(autoRun.code, 0) << autoRun.err;
  // bindVulkanGs returns Unavailable before its own log lines, and the caller must stay quiet as
  // well.
  EXPECT_EQ(autoRun.err.find("[gs]"), std::string::npos);
}

// Start-up cost up to the first guest instruction (median of 5), printed
// for the record; not asserted.
TEST(HostRun, StartUpToFirstGuestInstruction) {
  ScratchFolder dir;
  std::vector<double> ms, inMain;
  for (int i = 0; i < 5; ++i) {
    timespec ts{};
    // The monotonic clock is shared by the processes of one machine, so a time stamped in the
    // child can be compared with one taken here.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long before = static_cast<long long>(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
    // No limit is set here, so the run depends on the guest mode to end it.
    const ChildResult r = runGuest(dir, {"VELQUOR_TEST_GUEST_MODE=startup"});
    ASSERT_EQ(r.code, 0) << r.err;
    const size_t at = r.err.find("first-instruction-ns=");
    ASSERT_NE(at, std::string::npos);
    // 21 is the length of "first-instruction-ns=" and 14 that of "since-main-ns="; stoll stops at
    // the first character after the digits. Dividing by 1e6 turns nanoseconds into milliseconds.
    ms.push_back((std::stoll(r.err.substr(at + 21)) - before) / 1e6);
    inMain.push_back(std::stoll(r.err.substr(r.err.find("since-main-ns=") + 14)) / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  std::sort(inMain.begin(), inMain.end());
  // With five sorted samples, index 2 is the median and 0 and 4 are the extremes; another number
  // of runs needs other indices.
  std::printf("[startup] fork to first guest instruction: median %.2f ms (min %.2f, max %.2f); from main: median %.2f ms\n",
              ms[2], ms[0], ms[4], inMain[2]);
}

}  // namespace
