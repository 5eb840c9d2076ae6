// The window's display settings as one record: read once when the windowed
// pass starts, changed by the hotkeys' setting actions, read by every pass.
#pragma once

#include <optional>
#include <string>

#include "runtime/present/presentation_host.h"

struct HostDisplaySettings {
  ps2_present::PresentSettings present;
  bool pauseWhenUnfocused = false;
  bool muteWhenUnfocused = false;
};

// From settings.ini and the environment (the command line set both).
HostDisplaySettings readHostDisplaySettings();

// Steps one presentation setting (filter, frame interpolation, frame-rate cap)
// by delta -1 or +1 and gives its notice; nullopt for ids this record does not
// hold, which change nothing.
std::optional<std::string> stepDisplaySetting(HostDisplaySettings& settings, int id, int delta);
