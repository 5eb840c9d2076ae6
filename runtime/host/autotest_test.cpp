// Automated-run configuration, the input script, file names, frame dumps
// and the pacing arithmetic of the host loop.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "runtime/host/autotest.h"
#include "runtime/host_ports.h"
#include "input/pad_override.h"
#include "runtime/ps2_runtime.h"
#include "runtime/runtime_host.h"
#include "runtime/host/vblank_frames.h"
#include "runtime/testing/runtime_test_support.h"

namespace {

using runtime_test::EnvScope;
using runtime_test::ScratchFolder;

// The scopes are locals that live to the end of the test, so their values are in force when
// readAutotestConfig runs.
TEST(AutotestConfig, DefaultsAndNumberRules) {
  EnvScope every("VELQUOR_SCREENSHOT_EVERY", "0");
  EnvScope frames("VELQUOR_MAX_FRAMES", "  42junk");
  EnvScope vsyncs("VELQUOR_MAX_VSYNCS", "-5");
  // One past the highest accepted tab, 3, so the default of -1 must survive.
  EnvScope tab("VELQUOR_AUTOTEST_OPEN_F2_TAB", "4");
  EnvScope remap("VELQUOR_AUTOTEST_OPEN_F2_REMAP", "true");
  EnvScope headless("VELQUOR_HEADLESS", "0");
  const AutotestConfig c = readAutotestConfig();
  EXPECT_EQ(c.screenshotEvery, 60u);  // 0 keeps the default
  EXPECT_EQ(c.maxFrames, 42u);        // atoll: leading blanks, trailing junk
  EXPECT_EQ(c.maxVsyncs, 0u);
  EXPECT_EQ(c.openMenuTab, -1);
  EXPECT_FALSE(c.openMenuRemap);  // only a leading '1' counts
  EXPECT_FALSE(c.headless);
  // This and the next check expect the surrounding environment to leave the screenshot folder and
  // input script unset.
  EXPECT_TRUE(c.screenshotDir.empty());
  EXPECT_TRUE(c.inputScript.empty());
}

// Two missing levels show that parent folders are made as well. "abc" reads as 0 and so keeps the
// default interval of 60.
TEST(AutotestConfig, ScreenshotFolderIsCreatedAtOnce) {
  ScratchFolder dir;
  const std::string shots = dir.path + "/a/b";
  EnvScope folder("VELQUOR_SCREENSHOT_DIR", shots.c_str());
  EnvScope tab("VELQUOR_AUTOTEST_OPEN_F2_TAB", "2");
  EnvScope every("VELQUOR_SCREENSHOT_EVERY", "abc");
  const AutotestConfig c = readAutotestConfig();
  EXPECT_EQ(c.screenshotDir, shots);
  EXPECT_TRUE(platform::isDirectory(shots));
  EXPECT_EQ(c.openMenuTab, 2);
  EXPECT_EQ(c.screenshotEvery, 60u);
}

TEST(InputScript, ParsesRangesButtonsAndAxes) {
  // Six items, of which the first three are kept. The reversed range 10-5 is among them, since the
  // parser does not compare the two ends.
  const auto e = parseInputScript("v120-180:CROSS+LX=0,5-10:START+RY=255+bogus,10-5:START,5-10,7:8-9,SELECT+select");
  ASSERT_EQ(e.size(), 3u);  // no colon, colon first, no range: skipped
  EXPECT_TRUE(e[0].countsVblanks);
  EXPECT_EQ(e[0].first, 120u);
  EXPECT_EQ(e[0].last, 180u);
  EXPECT_EQ(e[0].buttons, 0x4000);
  EXPECT_TRUE(e[0].hasLeftX);
  // Zero is a real stick position, so hasLeftX has to tell it apart from an axis that was not
  // given.
  EXPECT_EQ(e[0].leftX, 0);
  EXPECT_FALSE(e[0].hasLeftY);
  EXPECT_FALSE(e[1].countsVblanks);
  EXPECT_EQ(e[1].buttons, 0x0008);  // unknown tokens add no bit
  EXPECT_EQ(e[1].rightY, 255);
  EXPECT_EQ(e[2].first, 10u);
  EXPECT_EQ(e[2].last, 5u);
  const auto names = parseInputScript("1-2:SELECT+select");
  ASSERT_EQ(names.size(), 1u);
  // SELECT is bit 0, and the lower-case spelling adds no other bit.
  EXPECT_EQ(names[0].buttons, 0x0001);
}

// Checks the pad state that results for chosen pairs of host frame and VBlank, with buttons
// expected in inverted form.
TEST(InputScript, CombinesMatchingEntriesIntoTheInvertedOverride) {
  AutotestConfig c;
  c.inputScript = parseInputScript("1-10:CROSS+LX=10,5-6:START+LX=200,v3-4:CIRCLE+RY=0,10-5:SQUARE");
  // At frame 5 both host-frame ranges hold, so CROSS and START join to 0x4008 and are sent as
  // 0xBFF7. At frame 2 with VBlank 3, CROSS matches by frame and CIRCLE by VBlank, which shows
  // that each entry uses its own counter.
  const struct { u64 frame, vblank; u16 buttons; u8 lx, ry; } cases[] = {
      {1, 0, static_cast<u16>(~0x4000), 10, 128},
      {5, 0, static_cast<u16>(~(0x4000 | 0x0008)), 200, 128},  // the last entry giving an axis wins
      {2, 3, static_cast<u16>(~(0x4000 | 0x2000)), 10, 0},
      {11, 9, 0xFFFF, 128, 128},  // nothing matches: neutral
      {7, 7, static_cast<u16>(~0x4000), 10, 128},  // 10-5 never matches
  };
  for (const auto& k : cases) {
    applyInputScript(c, k.frame, k.vblank);
    const PadOverrideState s = padOverrideState();
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.buttons, k.buttons) << k.frame;
    EXPECT_EQ(s.leftX, k.lx) << k.frame;
    EXPECT_EQ(s.rightY, k.ry) << k.frame;
  }
  // The override outlives the loop, so it must be cleared first. Otherwise the last case would
  // still be active and the check below would fail.
  clearPadOverride();
  applyInputScript(AutotestConfig{}, 1, 1);
  EXPECT_FALSE(padOverrideState().active);  // an empty script leaves the pad alone
}

// Only a script of VBlank ranges alone is driven by the game thread's VBlanks.
TEST(InputScript, FollowsVblanksOnlyWhenEveryEntryCountsThem) {
  // The empty script has to give false although it holds no entry that breaks the rule. One
  // host-frame entry among VBlank entries is enough to give false as well.
  const struct { const char* script; bool follows; } cases[] = {
      {"", false}, {"v10-20:LX=0,v30-40:START", true}, {"v10-20:LX=0,5-6:START", false}, {"1-10:CROSS", false}};
  for (const auto& k : cases) {
    AutotestConfig c;
    c.inputScript = parseInputScript(k.script);
    EXPECT_EQ(inputScriptFollowsVblanks(c), k.follows) << k.script;
  }
}

TEST(FileNames, DumpsScreenshotsAndSanitising) {
  EXPECT_EQ(frameDumpFileName(7), "frame_000007.png");
  // Seven digits are printed in full, since the padding to six is only a minimum.
  EXPECT_EQ(frameDumpFileName(1234567), "frame_1234567.png");
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so month 11 prints as 12.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 21;
  t.tm_hour = 1;
  t.tm_min = 2;
  t.tm_sec = 3;
  EXPECT_EQ(screenshotFileName("QIRN_03E", t, 45), "QIRN_03E_20261221_010203_045.png");
  // Negative milliseconds are expected as 000, which keeps a minus sign out of the name.
  EXPECT_EQ(screenshotFileName("x", t, -3), "x_20261221_010203_000.png");
  // A long base name is kept whole, never cut at a fixed buffer size.
  const std::string longBase(300, 'a');
  EXPECT_EQ(screenshotFileName(longBase, t, 1), longBase + "_20261221_010203_001.png");
  // The last case holds only bytes above 0x7F and both slashes. All of them are dropped, which
  // leaves nothing and brings in the fallback name.
  const struct { const char* in; const char* out; } names[] = {
      {"a.b c", "a_bc"}, {"...", "___"}, {"", "ps2game"}, {"Q-I_r9", "Q-I_r9"}, {"\xc3\xa9/\\", "ps2game"}};
  for (const auto& n : names) EXPECT_EQ(sanitizeFileName(n.in), n.out) << n.in;
}

TEST(FileNames, SaveStateSlotPathFollowsTheTitleAndClampsTheSlot) {
  EnvScope dir("VELQUOR_SAVESTATE_DIR", "/states");
  PS2Runtime rt;
  // The dot in the image name is there to show that the title passes through sanitizeFileName on
  // its way into the path.
  rt.loadedImages().push_back(LoadedImage{"QIRN.03E", 0x100000, 0x1000, 1});
  EXPECT_EQ(saveStatePathForSlot(rt, 1), "/states/QIRN_03E/slot1.ps2state");
  // Slots 0 and 250 lie outside 1..99 and must land on the nearest end.
  EXPECT_EQ(saveStatePathForSlot(rt, 0), "/states/QIRN_03E/slot1.ps2state");
  EXPECT_EQ(saveStatePathForSlot(rt, 250), "/states/QIRN_03E/slot99.ps2state");
}

// An explicit test path wins whether or not a state folder is set. Without one, an unset folder
// and an empty one must both be refused with an empty path.
TEST(FileNames, ScheduledSaveNeverFallsBackToThePlayersSlot) {
  struct Case {
    const char* testPath;
    const char* stateDir;
    const char* want;  // "" = refused
  } cases[] = {
      {"/tmp/t.ps2state", nullptr, "/tmp/t.ps2state"},
      {"/tmp/t.ps2state", "/states", "/tmp/t.ps2state"},
      {"", "/states", "/states/QIRN_03E/slot1.ps2state"},
      {"", nullptr, ""},
      {"", "", ""},
  };
  PS2Runtime rt;
  // Gives the title for the one case that builds a slot path, so the result does not depend on the
  // configured boot file.
  rt.loadedImages().push_back(LoadedImage{"QIRN.03E", 0x100000, 0x1000, 1});
  for (const auto& c : cases) {
    // Declared inside the loop so that each case runs with its own setting. A null stateDir stands
    // for an unset variable.
    EnvScope dir("VELQUOR_SAVESTATE_DIR", c.stateDir);
    AutotestConfig config;
    config.saveStateTestPath = c.testPath;
    EXPECT_EQ(autotestSavePath(config, rt), c.want) << c.testPath << " | " << (c.stateDir ? c.stateDir : "unset");
  }
}

TEST(ExportImage, RejectsBadArgumentsAndWritesAPng) {
  ScratchFolder dir;
  // Four bytes for each pixel of a 3 by 2 image.
  const std::vector<uint8_t> px(4 * 3 * 2, 0x80);
  EXPECT_FALSE(exportRgbaImage("", 3, 2, px.data()));
  EXPECT_FALSE(exportRgbaImage(dir.path + "/a.png", 0, 2, px.data()));
  EXPECT_FALSE(exportRgbaImage(dir.path + "/a.png", 3, 2, nullptr));
  // The parent folder is not created by the export, so a missing one is a failure.
  EXPECT_FALSE(exportRgbaImage(dir.path + "/missing/a.png", 3, 2, px.data()));
  ASSERT_TRUE(exportRgbaImage(dir.path + "/a.png", 3, 2, px.data()));
  const auto bytes = platform::readFile(dir.path + "/a.png");
  // The size is asserted first because the checks below index up to byte 23.
  ASSERT_TRUE(bytes && bytes->size() > 24);
  EXPECT_EQ(std::memcmp(bytes->data(), "\x89PNG", 4), 0);
  // The 8-byte signature, the chunk length and the chunk type take 16 bytes. The big-endian width
  // follows in bytes 16 to 19 and the height in 20 to 23, so these are their low bytes.
  EXPECT_EQ((*bytes)[19], 3);  // IHDR width
  EXPECT_EQ((*bytes)[23], 2);  // IHDR height
}

// Display source with one fixed 2 by 2 picture, or none at all when present is cleared.
class FixedFrame final : public DisplayFrameSource {
 public:
  bool captureDisplayFrame(CapturedDisplayFrame& out) override {
    if (!present) return false;
    out = CapturedDisplayFrame{};
    out.width = 2;
    out.height = 2;
    // Printed in decimal by the log line, as 416.
    out.frameBufferBase = 0x1a0;
    // The colours are (0,0,0), (5,0,0), (4,4,4) and (0,0,200). Only the second and fourth pass the
    // threshold of 4, which gives nonBlack=50%.
    out.pixels = {0, 0, 0, 0, 5, 0, 0, 0, 4, 4, 4, 0, 0, 0, 200, 0};
    return true;
  }
  bool present = true;
};

// Audio source that counts pulls, so a test can show that reading statistics takes no frames. The
// statistics not set here are expected to print as 0.
class CountingAudio final : public AudioFrameSource {
 public:
  u64 pullFrames(int16_t*, u64 count) override {
    ++pulls;
    return count;
  }
  u64 queuedFrames() override { return 0; }
  u64 dropFrames(u64, u64) override { return 0; }
  AudioOutputStats stats() override {
    AudioOutputStats s;
    s.activeVoices = 3;
    s.reverbMask = 0x0b;
    return s;
  }
  int pulls = 0;
};

TEST(FrameDump, WritesTheFrameAndItsLine) {
  ScratchFolder dir;
  PS2Runtime rt;
  ASSERT_TRUE(rt.PS2Memory::initialize());
  FixedFrame frame;
  rt.setDisplaySource(&frame);
  AutotestProfileState profile;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(writeAutotestFrame(&rt, 3, dir.path, profile, nullptr));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The whole text is compared, so this also shows that no profiling lines appear when profiling
  // is off.
  EXPECT_EQ(err, "[autotest] frame=3 vsync=0 overlay='' size=2x2 dispFbp=416 nonBlack=50% saved=frame_000003.png\n");
  EXPECT_TRUE(platform::isRegularFile(dir.path + "/frame_000003.png"));
}

TEST(FrameDump, WithoutAFrameNamesTheDisplayRegisters) {
  ScratchFolder dir;
  PS2Runtime rt;
  ASSERT_TRUE(rt.PS2Memory::initialize());
  FixedFrame frame;
  // Makes the capture fail, which sends writeAutotestFrame down its NO_FRAME path.
  frame.present = false;
  rt.setDisplaySource(&frame);
  // The indexes 0, 7 and 8 are those that writeAutotestFrame prints as pmode, dispfb1 and
  // display1.
  rt.gsPrivilegedRegisters()[0] = 0x66;
  rt.gsPrivilegedRegisters()[7] = 0x1400;
  rt.gsPrivilegedRegisters()[8] = 0x9ff;
  AutotestProfileState profile;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(writeAutotestFrame(&rt, 9, dir.path, profile, nullptr));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[autotest] frame=9 vsync=0 overlay='' pmode=0x66 dispfb1=0x1400 display1=0x9ff threads=0 NO_FRAME\n");
  EXPECT_FALSE(platform::fileExists(dir.path + "/frame_000009.png"));
}

// Pictures taken on the schedule and at the limit, named and printed by the
// VBlank they were taken at; a full queue drops the newest, counted.
TEST(FrameDump, VBlankPicturesFollowTheScheduleAndTheLimit) {
  ScratchFolder dir;
  PS2Runtime rt;
  ASSERT_TRUE(rt.PS2Memory::initialize());
  FixedFrame frame;
  rt.setDisplaySource(&frame);
  AutotestProfileState profile;
  // Every fifth VBlank up to a limit of 12: 5 and 10 come from the schedule and 12 from the limit
  // itself. 15 and 20 fall past it, and VBlank 0 gives no picture.
  VBlankFrames frames(rt, 5, 12);
  for (u64 v = 0; v <= 20; ++v) frames.onVBlank(v);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(frames.writeWaiting(dir.path, profile, nullptr));
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> seen;
  const std::regex line(R"(\[autotest\] frame=(\d+) vsync=(\d+) )");
  for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) {
    // Equal numbers show that each line carries the VBlank of its own picture. The scheduler's
    // count at writing time would be the same for all of them.
    EXPECT_EQ((*it)[1], (*it)[2]);
    seen.push_back((*it)[1]);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"5", "10", "12"})) << err;  // none past the limit
  EXPECT_TRUE(platform::isRegularFile(dir.path + "/frame_000012.png"));
  EXPECT_FALSE(frames.writeWaiting(dir.path, profile, nullptr));  // nothing waits twice

  VBlankFrames every(rt, 1, 0);
  // Three more pictures than the queue holds, with no limit set. Frame 16 is kept and frame 17 is
  // gone, so these checks also rely on a queue limit of 16.
  for (u64 v = 1; v <= VBlankFrames::kQueueLimit + 3; ++v) every.onVBlank(v);
  EXPECT_EQ(every.dropped(), 3u);
  ::testing::internal::CaptureStderr();
  every.writeWaiting(dir.path, profile, nullptr);
  const std::string kept = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(kept.find("frame=16 vsync=16 "), std::string::npos) << kept;
  EXPECT_EQ(kept.find("frame=17 "), std::string::npos) << kept;
  // An interval of 0 turns pictures off altogether, even the one at the limit.
  VBlankFrames none(rt, 0, 12);
  none.onVBlank(12);
  EXPECT_FALSE(none.writeWaiting(dir.path, profile, nullptr));
}

TEST(FrameDump, ProfilingLinesReadAudioStatisticsWithoutPulling) {
  ScratchFolder dir;
  EnvScope profileOn("VELQUOR_PROFILE", "1");
  PS2Runtime rt;
  ASSERT_TRUE(rt.PS2Memory::initialize());
  CountingAudio audio;
  AutotestProfileState profile;
  ::testing::internal::CaptureStderr();
  writeAutotestFrame(&rt, 1, dir.path, profile, &audio);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(audio.pulls, 0);
  EXPECT_NE(err.find("\n[prof] netWall="), std::string::npos) << err;
  EXPECT_NE(err.find("[spu2] active=3 kon=0 dma=0B adma=0B peak=(0,0) revMask=0xb revPeak=(0,0)\n"), std::string::npos)
      << err;
  // The time is stored for the next line to measure its interval from.
  EXPECT_NE(profile.lastNs, 0);
}

TEST(HostPacing, VBlankWaitTimeoutAndDeadlineSchedule) {
  // The expected values fit two periods plus 10 ms with a floor of 50: rate 30 gives 66 + 10 = 76,
  // and 60 gives 43, raised to 50. Rate 0 gives the same as a rate of 1 would, so it must not
  // divide by zero.
  const struct { u64 rate; s64 ms; } timeouts[] = {{60, 50}, {30, 76}, {120, 50}, {48, 51}, {0, 2010}};
  for (const auto& t : timeouts) EXPECT_EQ(vblankWaitTimeoutMs(t.rate), t.ms) << t.rate;
  // One period at 60 Hz, in nanoseconds.
  const s64 p = 16'666'666;
  EXPECT_EQ(nextPacingDeadline(false, 0, 1000, p), 1000 + p);          // first deadline
  EXPECT_EQ(nextPacingDeadline(true, 5000, 5000 + p, p), 5000 + p);    // on schedule
  // Exactly two periods after the old deadline the schedule is still kept, so a short delay can be
  // caught up. One nanosecond later, in the next check, it restarts at the current time plus one
  // period.
  EXPECT_EQ(nextPacingDeadline(true, 5000, 5000 + 2 * p, p), 5000 + p);  // late but within two periods
  EXPECT_EQ(nextPacingDeadline(true, 5000, 5001 + 2 * p, p), 5001 + 3 * p);  // stalled: new schedule
}

}  // namespace

namespace {

TEST(HostPacing, PacingStatsPrintOneLinePerWindowWhenProfiling) {
  // More than three windows of passes, so silence here comes from the flag and not from too few
  // frames.
  PacingStats off(false, 60);
  ::testing::internal::CaptureStderr();
  for (u64 i = 0; i < 200; ++i) off.recordFrame(i);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  PacingStats on(true, 60);
  ::testing::internal::CaptureStderr();
  // 60 passes: VBlank 1 seen three times (2 dups), then a jump from 1 to 5 (3 skipped).
  const u64 counts[] = {1, 1, 1, 5};
  // After the four listed counts the value continues 6, 7, 8 and so on. Each pass then moves by
  // exactly one VBlank and adds nothing to dup or skip.
  for (u64 i = 0; i < 60; ++i) on.recordFrame(i < 4 ? counts[i] : 5 + (i - 3));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Timings differ from run to run, so only their two-decimal form is checked. The dup, skip and
  // cap values are exact.
  const std::regex line(R"(^\[prof-pacing\] hostFps=\d+\.\d\d frameMs\(avg=\d+\.\d\d,min=\d+\.\d\d,max=\d+\.\d\d,)"
                        R"(p95=\d+\.\d\d,p99=\d+\.\d\d\) guestVsyncHz=\d+\.\d\d dup=2 skip=3 cap=60\n$)");
  EXPECT_TRUE(std::regex_search(err, line)) << err;
}

}  // namespace
