// Stepping the window's display settings: each cycle wraps both ways, the
// frame-rate cap joins its cycle from any value, other ids change nothing.
#include <gtest/gtest.h>

#include "runtime/host_display_settings.h"
#include "runtime/present/hotkeys.h"

namespace {

// Filter steps run 0, 1, 2, back to 0, then down to 2, so both ends of the cycle are crossed.
// Interpolation crosses them with one step down from 0 and one up from 2.
TEST(HostDisplaySettings, StepsWrapAndNameTheirValue) {
  HostDisplaySettings s;
  s.present.filter = 0;
  s.present.interpMode = 0;
  EXPECT_EQ(stepDisplaySetting(s, ps2_present::kSettingFilter, 1), "Display Filter: Bilinear");
  EXPECT_EQ(stepDisplaySetting(s, ps2_present::kSettingFilter, 1), "Display Filter: Nearest");
  EXPECT_EQ(stepDisplaySetting(s, ps2_present::kSettingFilter, 1), "Display Filter: Sharp");
  EXPECT_EQ(stepDisplaySetting(s, ps2_present::kSettingFilter, -1), "Display Filter: Nearest");
  EXPECT_EQ(stepDisplaySetting(s, ps2_present::kSettingFrameInterp, -1), "Frame Interp: Auto");
  EXPECT_EQ(s.present.interpMode, 2);
  EXPECT_EQ(stepDisplaySetting(s, ps2_present::kSettingFrameInterp, 1), "Frame Interp: Off");
  // Taken just before the unhandled id, so the comparison shows that the refused step left the
  // filter alone.
  const HostDisplaySettings before = s;
  EXPECT_EQ(stepDisplaySetting(s, ps2_present::kSettingAspect, 1), std::nullopt);
  EXPECT_EQ(s.present.filter, before.present.filter);
}

// Covers the steps up through the whole cycle, the wrap at both ends, and caps off the cycle:
// below it (30), between entries (75) and above it (200).
TEST(HostDisplaySettings, FpsCapCycle) {
  struct Case {
    int from, delta, to;
  } cases[] = {{60, 1, 90},  {90, 1, 120}, {120, 1, 144}, {144, 1, 0}, {0, 1, 60},  {60, -1, 0},
               {0, -1, 144}, {75, 1, 90},  {75, -1, 60},  {200, 1, 0}, {200, -1, 144}, {30, 1, 60}};
  for (const Case& c : cases) {
    HostDisplaySettings s;
    s.present.fpsCap = c.from;
    const auto text = stepDisplaySetting(s, ps2_present::kSettingFpsCap, c.delta);
    EXPECT_EQ(s.present.fpsCap, c.to) << c.from << " by " << c.delta;
    // The cap id is one the function handles, so the optional holds a text.
    EXPECT_EQ(*text, c.to ? "Host FPS Cap: " + std::to_string(c.to) : std::string("Host FPS Cap: Uncapped"));
  }
}

}  // namespace
