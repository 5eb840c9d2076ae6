// Start-up settings of pad input: rumble, mouse options and preset from the
// environment, custom bindings from settings.ini's [controls].
#pragma once

namespace pad {

// A headless run reads settings.ini only when VELQUOR_SETTINGS_PATH names it.
void applyPadStartSettings();

}  // namespace pad
