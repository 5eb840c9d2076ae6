/*
 * Checks the size list, labels, mode names, starting size, frame pacing and HUD factor against
 * fixed expected values. Most tests loop over a table of cases, so a new case is usually one more
 * row. The size and name tests share a fixture built on EnvTest because the starting size depends
 * on an environment variable. The pacing test uses a fake window that records what it was told, so
 * it needs no real window or monitor.
 */
#include "config/window_sizes.h"

#include "config/test_env.h"

#include <vector>

namespace app {
namespace {

// The base class supplies setVar, which the starting-size test uses to change the variable for
// each case.
class WindowSizes : public app::testing::EnvTest {};

TEST_F(WindowSizes, ListFitsTheMonitorAndMarksItsSize) {
  using E = WindowSizeEntry;
  // Comparing whole vectors also checks the order and the native flags. 1920x1200 and 1920x1440
  // are absent because they are too tall, though their width fits.
  EXPECT_EQ(listWindowSizes(1920, 1080),
            (std::vector<E>{{800, 600}, {1024, 768}, {1280, 720}, {1280, 800}, {1280, 960}, {1440, 1080},
                            {1600, 900}, {1680, 1050}, {1720, 720}, {1920, 1080, true}}));
  // 1366x768 is not in the table, so it is appended as native and sorts last as the widest entry.
  EXPECT_EQ(listWindowSizes(1366, 768), (std::vector<E>{{800, 600}, {1024, 768}, {1280, 720}, {1366, 768, true}}));

  const auto wide = listWindowSizes(2560, 1440);
  EXPECT_EQ(wide.back(), (E{2560, 1440, true}));
  EXPECT_EQ(wide.size(), 14u);  // no 2560x1600, 3440x1440 or 3840x2160
  for (const E& e : wide) EXPECT_EQ(e.native, e.width == 2560 && e.height == 1440);

  // No size at all, a width one below the lower limit and a height one above the upper limit: all
  // three must give the full table with nothing marked native.
  for (auto [w, h] : {std::pair{0, 0}, std::pair{639, 1080}, std::pair{1920, 4321}}) {
    const auto all = listWindowSizes(w, h);
    ASSERT_EQ(all.size(), 17u) << w << "x" << h;
    EXPECT_EQ(all.front(), (E{800, 600}));
    EXPECT_EQ(all.back(), (E{3840, 2160}));
    for (const E& e : all) EXPECT_FALSE(e.native);
  }
}

TEST_F(WindowSizes, Labels) {
  // 1000x300 matches no aspect, so its parentheses hold Native or are left out. The rows with a
  // zero dimension check that no ratio is computed.
  const struct { int w, h; bool native; const char* label; } cases[] = {
      {3440, 1440, true, "3440x1440 (21:9 Native)"}, {2560, 1080, false, "2560x1080 (21:9)"},
      {1366, 768, false, "1366x768 (16:9)"},          {640, 480, false, "640x480 (4:3)"},
      {1920, 1200, false, "1920x1200 (16:10)"},        {5120, 1440, true, "5120x1440 (32:9 Native)"},
      {1000, 300, true, "1000x300 (Native)"},          {1000, 300, false, "1000x300"},
      {0, 720, true, "0x720 (Native)"},                {1280, 0, false, "1280x0"},
  };
  for (const auto& c : cases) EXPECT_EQ(windowSizeLabel(c.w, c.h, c.native), c.label);
}

TEST_F(WindowSizes, ModeNames) {
  // Index 5 is past the last known mode and expects the same name as mode 0.
  const char* aspects[] = {"4:3", "16:10", "16:9", "21:9", "Auto", "4:3"};
  for (int mode = 0; mode < 6; ++mode) EXPECT_STREQ(aspectModeName(mode), aspects[mode]);
  EXPECT_STREQ(aspectModeName(-1), "4:3");
  EXPECT_STREQ(displayFilterName(0, true), "Sharp");
  EXPECT_STREQ(displayFilterName(0, false), "Bilinear");
  EXPECT_STREQ(displayFilterName(1, true), "Bilinear");
  EXPECT_STREQ(displayFilterName(2, false), "Nearest");
  EXPECT_STREQ(frameInterpModeName(0), "Off");
  EXPECT_STREQ(frameInterpModeName(1), "60 FPS (3D)");
  EXPECT_STREQ(frameInterpModeName(2), "Auto (VRR)");
  EXPECT_STREQ(frameInterpModeName(3), "Off");
}

TEST_F(WindowSizes, InitialSizeFromVariableOrAspect) {
  // The first six rows leave the variable unset, so the mode decides. Text that parses wins over
  // the mode, with X or a colon accepted as separator; "abc" and "639x480" are rejected and the
  // mode decides again.
  const struct { const char* raw; int mode; int w, h; } cases[] = {
      {nullptr, 0, 960, 720},        {nullptr, 1, 1280, 800},  {nullptr, 2, 1280, 720},
      {nullptr, 3, 1720, 720},       {nullptr, 4, 1280, 720},  {nullptr, 9, 960, 720},
      {"2560X1440", 0, 2560, 1440},  {"1920:1080", 3, 1920, 1080},
      {"abc", 3, 1720, 720},         {"639x480", 0, 960, 720}, {"", 2, 1280, 720},
  };
  for (const auto& c : cases) {
    setVar("VELQUOR_WINDOW_SIZE", c.raw);
    // Stands for the caller's preset and is set anew for each case; modes 0 and 9 must leave it at
    // 960x720.
    int w = 960, h = 720;
    initialWindowSize(c.mode, w, h);
    EXPECT_EQ(w, c.w) << (c.raw ? c.raw : "<unset>") << " mode " << c.mode;
    EXPECT_EQ(h, c.h) << (c.raw ? c.raw : "<unset>") << " mode " << c.mode;
  }
}

class FakeWindow : public FramePacingWindow {
 public:
  bool ready = true;
  int refresh = 60;
  int swapCalls = 0;
  bool swapOn = false;
  // configureFramePacing sends 0 or a positive cap, so -1 surviving a call proves that
  // setTargetFps was not reached.
  int target = -1;
  bool isReady() const override { return ready; }
  void setSwapInterval(bool on) override {
    ++swapCalls;
    swapOn = on;
  }
  int monitorRefreshRate() const override { return refresh; }
  void setTargetFps(int fps) override { target = fps; }
};

TEST(FramePacing, LimiterAndVBlankPacing) {
  const struct { int cap, vblank; bool vsync; int refresh; int target; bool pacesOnVBlank; } cases[] = {
      {60, 60, true, 60, 0, false},    // vsync paces at the refresh rate
      {30, 60, true, 144, 30, false},  // a cap below the refresh rate still limits
      {30, 60, true, 31, 0, false},    // within 2 Hz of the refresh rate
      {30, 60, true, 0, 30, false},    // unknown refresh rate keeps the cap
      {0, 60, true, 60, 0, false},     // uncapped
      {144, 60, true, 60, 0, false},
      {60, 60, false, 60, 0, true},    // the host loop waits on the guest VBlank
      {50, 50, false, 60, 0, true},
      {60, 50, false, 60, 60, false},
      {0, 60, false, 60, 0, false},
      {144, 60, false, 60, 144, false},
  };
  for (const auto& c : cases) {
    // A fresh window per case keeps the call count at one and stops an earlier target from hiding
    // a missing call.
    FakeWindow window;
    window.refresh = c.refresh;
    EXPECT_EQ(configureFramePacing(c.cap, c.vblank, c.vsync, window), c.pacesOnVBlank)
        << c.cap << "/" << c.vblank << "/" << c.vsync;
    EXPECT_EQ(window.target, c.target) << c.cap << "/" << c.vblank << "/" << c.vsync;
    EXPECT_EQ(window.swapCalls, 1);
    EXPECT_EQ(window.swapOn, c.vsync);
  }
  // A window that is not ready must be left alone: no swap interval, no target, and false even
  // though 60/60 without vsync would otherwise return true.
  FakeWindow closed;
  closed.ready = false;
  EXPECT_FALSE(configureFramePacing(60, 60, false, closed));
  EXPECT_EQ(closed.swapCalls, 0);
  EXPECT_EQ(closed.target, -1);
}

TEST(HudAspect, NarrowsOnlyWiderThanFourThree) {
  EXPECT_FLOAT_EQ(hudAspectFactor(16.0f / 9.0f), 0.75f);
  EXPECT_FLOAT_EQ(hudAspectFactor(4.0f / 3.0f), 1.0f);
  // 1.34 is slightly wider than 4:3 but below the 1.3433334 threshold, so the factor stays 1.
  EXPECT_FLOAT_EQ(hudAspectFactor(1.34f), 1.0f);
  EXPECT_FLOAT_EQ(hudAspectFactor(2.3888888f), 1.3333334f / 2.3888888f);
}

}  // namespace
}  // namespace app
