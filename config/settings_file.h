// settings.ini: the player's persistent choices. Loading fills only the
// VELQUOR_ variables that are unset or empty, so the environment and the
// command line override the file.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace app {

struct PersistentSettings {
  std::string aspect = "4:3";
  std::string hud_aspect = "4:3";
  int gs_scale = 2;
  int msaa = 4;
  bool mipmaps = true;
  int aniso = 16;
  std::string filter = "sharp";
  int fps = 60;
  bool vsync = true;
  int vsync_hz = 60;
  bool fullscreen = false;
  std::string window_size;
  std::string texture_pack;
  std::string frame_interp = "off";
  int sharpness = 28;
  bool dither = true;
  float gamma = 1.0f;
  std::string post_fx = "off";
  bool pause_unfocused = false;
  int fast_forward_speed = 2;
  int volume = 100;
  bool muted = false;
  bool mute_unfocused = false;
  bool rumble = true;
  bool mouse_camera = false;
  float mouse_sensitivity = 1.0f;
  bool mouse_invert_y = false;
  float deadzone = 0.12f;
  std::string control_preset = "classic";
  // [controls]: pad button name -> comma-separated host inputs, kept as text.
  std::map<std::string, std::string> controls;

  bool operator==(const PersistentSettings&) const = default;
};

// VELQUOR_SETTINGS_PATH when set, else settings.ini in the per-user folder.
std::string settingsFilePath();

// Values found overwrite the record's fields; false only when the file
// cannot be read. `refused` as for parseSettingsText.
bool parseSettingsFile(const std::string& path, PersistentSettings& settings,
                       std::vector<std::string>* refused = nullptr);
// `refused`, when given, receives "key=value" for each known key whose value
// was not taken.
void parseSettingsText(const std::string& text, PersistentSettings& settings,
                       std::vector<std::string>* refused = nullptr);

// The whole file as the writer renders it (values corrected on the way).
std::string renderSettingsText(const PersistentSettings& settings);
// `previous` rewritten with the record's values; its comments, the lines
// this program does not know, and every line of a key whose value the record
// leaves as `previous` gives it (even one this version refuses) survive as
// written. A [controls] line stays as written when the record holds its key
// with the same text. An empty `previous` gives the render.
std::string mergeSettingsText(const std::string& previous, const PersistentSettings& settings);

// Prints one line per known key whose value the file holds is refused.
bool loadSettingsIntoEnvironment(const std::string& path);

// What a save writes: the live values, except that a setting the run began
// with from the environment or the command line, and that did not change
// since, keeps the value `stored` in the file. A one-off flag never becomes
// the saved choice.
PersistentSettings keepOverriddenValues(const PersistentSettings& live, const PersistentSettings& stored);

// True when nothing is at `path`; false when a file is there, even one that
// cannot be read, or when that cannot be told.
bool settingsFileMissing(const std::string& path);

// Rewrites the file as mergeSettingsText does with its current text, and
// replaces it atomically: the old file stays whole unless the new one
// is fully on disk. Refuses (false, the file untouched) when a file is there
// but cannot be read. True when the file has been replaced.
bool writeSettingsFile(const std::string& path, const PersistentSettings& settings);

}  // namespace app
