// The host loop's live settings as one record: read once when the windowed
// pass starts (settings.ini was copied into the environment before), fed to
// the presenter every pass, changed by the menu's items and shortcut keys,
// read back by persistSettings. Volume, mute, the save slot and the
// fast-forward speed live beside it in the hotkeys' state, which the keys
// change directly.
#pragma once

#include <string>

#include "runtime/present/presentation_host.h"

struct HostDisplaySettings {
  ps2_present::PresentSettings present;
  bool pauseWhenUnfocused = false;
  bool muteWhenUnfocused = false;
  bool borderless = false;
  // "WxH", the last windowed size; empty until one is known.
  std::string windowSizeText;
  // The presenter can run its sharp filter (its composite pass is up).
  bool sharpAvailable = true;
  // Guest VBlank rate taken at start; settings.ini's vsync_hz.
  int vsyncHz = 60;
  // The title was paused by the loop because the window lost the focus.
  bool pausedByFocus = false;
};

// From the environment (the command line and settings.ini set it).
HostDisplaySettings readHostDisplaySettings();
