/*
 * Gathers the display settings into one record and steps three of them through fixed cycles. A
 * step changes the record in place and returns the notice to show; it does not write the setting
 * back. Filter and interpolation wrap over three modes, while the frame cap follows a table and
 * can join it from any value.
 */
#include "runtime/host_display_settings.h"

#include <array>

#include "app/env_settings.h"
#include "runtime/present/hotkeys.h"

namespace {

// C++ remainders keep the sign, so the count is added and the remainder taken again: value 0,
// count 3, delta -1 gives -1, then 2.
int wrapStep(int value, int count, int delta) { return ((value + delta) % count + count) % count; }

// The cap cycles 60, 90, 120, 144, uncapped (0); a value off the cycle steps
// to its neighbour on it.
int stepFpsCap(int cap, int delta) {
  static constexpr std::array<int, 5> kCycle{60, 90, 120, 144, 0};
  int at = -1;
  for (int k = 0; k < static_cast<int>(kCycle.size()); ++k)
    if (kCycle[k] == cap) at = k;
  if (at < 0) {
    int next = 4;  // above 144: uncapped is the next one up
    // Walking downwards leaves the smallest cycle entry above the cap, so 75 finds 90.
    for (int k = 3; k >= 0; --k)
      if (cap < kCycle[k]) next = k;
    // Placed so that the step below lands on the neighbour: from 75, up starts at 60 and reaches
    // 90, down starts at 90 and reaches 60. From 30, up starts at -1, which the wrap turns into
    // 60.
    at = delta > 0 ? next - 1 : next;
  }
  return kCycle[wrapStep(at, static_cast<int>(kCycle.size()), delta)];
}

const char* filterText(int f) {
  switch (f) {
    case app::kFilterBilinear: return "Bilinear";
    case app::kFilterNearest: return "Nearest";
    default: return "Sharp";
  }
}

const char* interpText(int m) {
  switch (m) {
    case app::kFrameInterp60: return "60";
    case app::kFrameInterpAuto: return "Auto";
    default: return "Off";
  }
}

}  // namespace

HostDisplaySettings readHostDisplaySettings() {
  HostDisplaySettings s;
  s.present.fpsCap = app::readMaxFpsSetting();
  s.present.filter = app::readDisplayFilterSetting();
  s.present.vsync = app::readVsyncSetting();
  s.present.interpMode = app::readFrameInterpSetting();
  s.present.sharpness = app::readSharpnessSetting();
  s.present.dither = app::readDitherSetting();
  s.present.gamma = app::readGammaSetting();
  s.present.postFx = app::readPostFxSetting();
  s.pauseWhenUnfocused = app::readPauseUnfocusedSetting();
  s.muteWhenUnfocused = app::readMuteUnfocusedSetting();
  return s;
}

std::optional<std::string> stepDisplaySetting(HostDisplaySettings& settings, int id, int delta) {
  ps2_present::PresentSettings& p = settings.present;
  switch (id) {
    case ps2_present::kSettingFilter:
      p.filter = wrapStep(p.filter, 3, delta);
      return std::string("Display Filter: ") + filterText(p.filter);
    case ps2_present::kSettingFrameInterp:
      p.interpMode = wrapStep(p.interpMode, 3, delta);
      return std::string("Frame Interp: ") + interpText(p.interpMode);
    case ps2_present::kSettingFpsCap:
      p.fpsCap = stepFpsCap(p.fpsCap, delta);
      return p.fpsCap ? "Host FPS Cap: " + std::to_string(p.fpsCap) : std::string("Host FPS Cap: Uncapped");
    default:
      return std::nullopt;
  }
}
