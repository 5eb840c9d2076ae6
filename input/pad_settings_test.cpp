// Start-up settings: environment readers and settings.ini's [controls].
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "input/bindings.h"
#include "input/pad_ports.h"
#include "input/pad_settings.h"
#include "input/pointer_and_menus.h"

namespace pad {
namespace {

namespace fs = std::filesystem;

class PadSettingsTest : public ::testing::Test {
 protected:
  // Inherited variables are cleared so that the readers start from their defaults; only the
  // headless flag is set, which makes reading the file depend on VELQUOR_SETTINGS_PATH.
  void SetUp() override {
    // The process id keeps test processes that run side by side from sharing one file.
    path = fs::temp_directory_path() / ("velquor-pad-settings-" + std::to_string(::getpid()) + ".ini");
    // Mixed case in LS-Up and the space in the r1 list come back normalized from the export
    // checked below, while jump and the empty cross leave no entry there.
    std::ofstream(path) << "[controls]\nLS-Up=W\njump=Space\ncross=\nr1=WheelDown, r\n";
    for (const char* v : {"VELQUOR_RUMBLE", "VELQUOR_MOUSE_CAMERA", "VELQUOR_MOUSE_SENSITIVITY",
                          "VELQUOR_MOUSE_INVERT_Y", "VELQUOR_CONTROL_PRESET", "VELQUOR_SETTINGS_PATH"})
      ::unsetenv(v);
    ::setenv("VELQUOR_HEADLESS", "1", 1);
  }
  void TearDown() override {
    fs::remove(path);
    for (const char* v : {"VELQUOR_RUMBLE", "VELQUOR_MOUSE_CAMERA", "VELQUOR_MOUSE_SENSITIVITY",
                          "VELQUOR_MOUSE_INVERT_Y", "VELQUOR_CONTROL_PRESET", "VELQUOR_SETTINGS_PATH",
                          "VELQUOR_HEADLESS"})
      ::unsetenv(v);
    // Bindings, preset, rumble and mouse options are process-wide, so they are put back for the
    // tests that follow.
    resetAllBindings();
    setControlPreset(kPresetClassic);
    setRumbleEnabled(true);
    setMouseOptions(false, 1.0f, false);
  }
  fs::path path;
};

TEST_F(PadSettingsTest, EnvironmentAndControlsSection) {
  ::setenv("VELQUOR_RUMBLE", "off", 1);
  ::setenv("VELQUOR_MOUSE_CAMERA", "1", 1);
  ::setenv("VELQUOR_MOUSE_SENSITIVITY", "2.5", 1);
  ::setenv("VELQUOR_CONTROL_PRESET", "kbm", 1);
  applyPadStartSettings();
  EXPECT_FALSE(isRumbleEnabled());
  EXPECT_TRUE(isMouseCameraEnabled());
  EXPECT_FLOAT_EQ(getMouseSensitivity(), 2.5f);
  EXPECT_FALSE(isMouseInvertY());
  EXPECT_EQ(getControlPreset(), kPresetKbm);
  EXPECT_TRUE(exportCustomBindings().empty()) << "headless without a settings path reads no file";

  ::setenv("VELQUOR_SETTINGS_PATH", path.c_str(), 1);
  // Only the settings path is new since the first call, so the bindings that now appear come from
  // the file.
  applyPadStartSettings();
  EXPECT_EQ(exportCustomBindings(), (ControlsMap{{"ls_up", "W"}, {"r1", "WheelDown,R"}}));
  EXPECT_EQ(describeBinding(5), "MouseLeft, Space, X") << "an empty value keeps the preset";
}

}  // namespace
}  // namespace pad
