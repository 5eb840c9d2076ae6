/*
 * Turns the text of environment variables into enums, switches and numbers. The public readers
 * mostly pass a variable name, a table of accepted words or a range, and a default to a few
 * private helpers, which fetch the text through envText. Nothing is cached, so a changed variable
 * takes effect at the next call. How strictly a text is matched depends on the helper: some ignore
 * white space, others treat it as a mismatch.
 */
#include "config/env_settings.h"

#include "config/env_access.h"
#include "config/text_parse.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>

namespace app {
namespace {

// One result with the words that select it. The result is a plain int so that enums and on/off
// settings can share the matchers. The list only refers to an array made at the call, so a row
// must not be kept after the call ends.
struct WordResult {
  std::initializer_list<const char*> words;
  int result;
};

// Lower-cased, untrimmed: a stray space makes the text unrecognised.
int readWord(const char* name, std::initializer_list<WordResult> table, int fallback) {
  auto text = envText(name);
  if (!text) return fallback;
  const std::string t = lowerText(*text);
  for (const WordResult& row : table)
    for (const char* word : row.words)
      if (t == word) return row.result;
  return fallback;
}

// Compact words drop all white space; long texts are never a mode name.
int matchCompactWord(const std::string& text, std::initializer_list<WordResult> table, int fallback) {
  // The casts matter: isspace and tolower are undefined for negative values, which a plain char
  // can hold for non-ASCII bytes.
  std::string t;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c)))
      t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Measured after the white space is gone, so "auto" behind 40 spaces still matches.
  if (t.size() > 31) return fallback;
  for (const WordResult& row : table)
    for (const char* word : row.words)
      if (t == word) return row.result;
  return fallback;
}

bool readSwitch(const char* name, bool fallback) {
  auto text = envText(name);
  return text ? parseBoolText(*text, fallback) : fallback;
}

// Hands back the default both for text that is no number and for one outside the range; nothing is
// clamped. Sharpness "101" gives 28, not 100.
int readWhole(const char* name, int lo, int hi, int fallback) {
  int value = fallback;
  auto text = envText(name);
  if (text && parseIntInRange(*text, lo, hi, value)) return value;
  return fallback;
}

}  // namespace

// 4:3 has no row because it is the default; "16:9 " with its trailing space ends up there too.
AspectMode readAspectSetting() {
  return static_cast<AspectMode>(readWord("VELQUOR_ASPECT",
                                          {{{"16:10", "16x10"}, kAspect16x10},
                                           {{"16:9", "16x9", "wide"}, kAspect16x9},
                                           {{"21:9", "21x9", "ultrawide", "3440x1440", "3440:1440"}, kAspect21x9},
                                           {{"auto", "fill"}, kAspectAuto}},
                                          kAspect4x3));
}

bool readHudAspectSetting() {
  return readWord("VELQUOR_HUD_ASPECT", {{{"stretch", "fill", "0", "off", "false"}, 0}}, 1) != 0;
}

// The digits are words, not enum values: "0" selects nearest, whose enum value is 2, and "2"
// matches nothing and gives sharp.
HostDisplayFilterMode readDisplayFilterSetting() {
  return static_cast<HostDisplayFilterMode>(readWord(
      "VELQUOR_DISPLAY_FILTER",
      {{{"nearest", "point", "0"}, kFilterNearest}, {{"bilinear", "linear", "1"}, kFilterBilinear}}, kFilterSharp));
}

FrameInterpMode parseFrameInterpMode(const std::string& text) {
  return static_cast<FrameInterpMode>(matchCompactWord(
      text, {{{"auto"}, kFrameInterpAuto}, {{"60", "on", "1", "true"}, kFrameInterp60}}, kFrameInterpOff));
}

FrameInterpMode readFrameInterpSetting() {
  auto text = envText("VELQUOR_FRAME_INTERP");
  return text ? parseFrameInterpMode(*text) : kFrameInterpOff;
}

PostFxMode readPostFxSetting() {
  auto text = envText("VELQUOR_POST_FX");
  if (!text) return kPostFxOff;
  return static_cast<PostFxMode>(
      matchCompactWord(*text, {{{"crt", "scanlines"}, kPostFxCrt}, {{"vibrant"}, kPostFxVibrant}}, kPostFxOff));
}

// As with the filter, "0" is not the enum value 0: it selects the CPU backend, while "1" falls
// back to auto.
GsBackendChoice readGsBackendSetting() {
  return static_cast<GsBackendChoice>(readWord(
      "VELQUOR_GS_BACKEND",
      {{{"cpu", "sw", "software", "0"}, kGsBackendCpu}, {{"vulkan", "vk"}, kGsBackendVulkan}}, kGsBackendAuto));
}

bool readControlPresetSetting() {
  return readWord("VELQUOR_CONTROL_PRESET", {{{"kbm", "modern", "modern_kbm"}, 1}}, 0) != 0;
}

bool readVkMipmapsSetting() {
  return readWord("VELQUOR_VK_MIPMAPS", {{{"0", "off", "false", "no"}, 0}}, 1) != 0;
}

bool readDitherSetting() { return readSwitch("VELQUOR_DITHER", true); }
bool readMuteSetting() { return readSwitch("VELQUOR_MUTE", false); }
bool readMuteUnfocusedSetting() { return readSwitch("VELQUOR_MUTE_UNFOCUSED", false); }
bool readPauseUnfocusedSetting() { return readSwitch("VELQUOR_PAUSE_UNFOCUSED", false); }
bool readRumbleSetting() { return readSwitch("VELQUOR_RUMBLE", true); }
bool readMouseCameraSetting() { return readSwitch("VELQUOR_MOUSE_CAMERA", false); }
bool readMouseInvertYSetting() { return readSwitch("VELQUOR_MOUSE_INVERT_Y", false); }
int readFastForwardSpeedSetting() { return readWhole("VELQUOR_FAST_FORWARD_SPEED", 2, 3, 2); }
int readSharpnessSetting() { return readWhole("VELQUOR_SHARPNESS", 0, 100, 28); }
int readVolumeSetting() { return readWhole("VELQUOR_VOLUME", 0, 100, 100); }

float readGammaSetting() {
  float value = 1.0f;
  auto text = envText("VELQUOR_GAMMA");
  if (text && parseFloatInRange(*text, 0.8f, 1.3f, value)) return value;
  return 1.0f;
}

float readMouseSensitivitySetting() {
  float value = 1.0f;
  auto text = envText("VELQUOR_MOUSE_SENSITIVITY");
  if (text && parseFloatInRange(*text, 0.1f, 5.0f, value)) return value;
  return 1.0f;
}

int readMaxFpsSetting() {
  auto text = envText("VELQUOR_MAX_FPS");
  if (!text) return 60;
  // Digits only, because strtol alone would accept leading spaces and a sign.
  for (char c : *text)
    if (c < '0' || c > '9') return 60;
  // strtol sets errno on overflow but never clears it, so an old error would otherwise reject a
  // good number.
  errno = 0;
  const long value = std::strtol(text->c_str(), nullptr, 10);
  if (errno != 0) return 60;
  // Zero means uncapped and must be taken out before the clamp, which would raise it to 15. Other
  // values are clamped: "5" gives 15 and "5000" gives 1000.
  if (value == 0) return 0;
  return value < 15 ? 15 : (value > 1000 ? 1000 : static_cast<int>(value));
}

bool readVsyncSetting() {
  auto text = envText("VELQUOR_VSYNC");
  if (!text) return true;
  // Safe to index because envText never returns an empty text. Only the first one or two
  // characters decide, so "No" and "off" switch it off, while a lone "o" leaves it on.
  const char c0 = (*text)[0];
  const char c1 = text->size() > 1 ? (*text)[1] : '\0';
  if (c0 == '0' || c0 == 'f' || c0 == 'F' || c0 == 'n' || c0 == 'N') return false;
  if ((c0 == 'o' || c0 == 'O') && (c1 == 'f' || c1 == 'F')) return false;
  return true;
}

const char* postFxDisplayName(int mode) {
  switch (mode) {
    case kPostFxCrt: return "Subtle CRT";
    case kPostFxVibrant: return "Vibrant";
    default: return "Off";
  }
}

// Matches one whole name, so "UP+DOWN" gives 0. CROSS and X are two names for the same bit.
uint16_t padButtonMaskFromName(const std::string& name) {
  static const struct {
    const char* name;
    uint16_t bit;
  } kButtons[] = {
      {"SELECT", 0x0001}, {"L3", 0x0002},     {"R3", 0x0004},       {"START", 0x0008},
      {"UP", 0x0010},     {"RIGHT", 0x0020},  {"DOWN", 0x0040},     {"LEFT", 0x0080},
      {"L2", 0x0100},     {"R2", 0x0200},     {"L1", 0x0400},       {"R1", 0x0800},
      {"TRIANGLE", 0x1000}, {"CIRCLE", 0x2000}, {"CROSS", 0x4000},  {"X", 0x4000},
      {"SQUARE", 0x8000},
  };
  for (const auto& button : kButtons)
    if (name == button.name) return button.bit;
  return 0;
}

}  // namespace app
