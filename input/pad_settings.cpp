/*
 * Applies rumble, mouse options and the control preset from the environment readers, then lays the
 * settings file's custom bindings over that preset when the file may be read, parses and has any
 * controls.
 */
#include "input/pad_settings.h"

#include "config/env_access.h"
#include "config/env_settings.h"
#include "config/settings_file.h"
#include "input/bindings.h"
#include "input/pad_ports.h"
#include "input/pointer_and_menus.h"

namespace pad {

void applyPadStartSettings() {
  setRumbleEnabled(app::readRumbleSetting());
  setMouseOptions(app::readMouseCameraSetting(), app::readMouseSensitivitySetting(), app::readMouseInvertYSetting());
  setControlPreset(app::readControlPresetSetting() ? kPresetKbm : kPresetClassic);
  // The environment settings above are already in force, so this return skips only the file.
  if (app::isEnvFlagSet("VELQUOR_HEADLESS") && !app::envText("VELQUOR_SETTINGS_PATH")) return;
  app::PersistentSettings settings;
  if (app::parseSettingsFile(app::settingsFilePath(), settings) && !settings.controls.empty())
    applyControlBindings(settings.controls);
}

}  // namespace pad
