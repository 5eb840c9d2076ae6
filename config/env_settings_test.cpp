/*
 * Checks how raw environment texts become settings, including synonyms, defaults, limits and stray
 * white space. Most readers are covered by one table: each row sets a variable, calls the matching
 * reader and compares the result as an int. The two float readers have tables of their own because
 * they need a floating-point comparison. The last test covers lookups that don't touch the
 * environment at all.
 */
#include "config/env_settings.h"

#include "config/test_env.h"

#include <functional>
#include <vector>

namespace app {
namespace {

// Shares the environment fixture because the readers take their input from the real process
// environment rather than from arguments.
class EnvironmentReaders : public app::testing::EnvTest {};

// One row of the main table. The reader is stored with the variable name, and the two must belong
// together: a reader paired with another reader's variable would just return its default.
struct ReaderCase {
  const char* variable;
  const char* raw;  // null = unset
  // Enum and bool results are cast to int by the wrappers below, so that readers with different
  // return types fit one signature.
  std::function<int()> read;
  int expected;
};

// The rows pin down where the readers differ in strictness, which is easy to break when one helper
// is swapped for another.
TEST_F(EnvironmentReaders, RawTextsGiveValuesWithSynonymsDefaultsAndBounds) {
  // These wrappers only defer the call. The reader must run after the loop has set the variable,
  // since it reads the environment at that moment.
  const auto aspect = [] { return static_cast<int>(readAspectSetting()); };
  const auto hud = [] { return static_cast<int>(readHudAspectSetting()); };
  const auto filter = [] { return static_cast<int>(readDisplayFilterSetting()); };
  const auto interp = [] { return static_cast<int>(readFrameInterpSetting()); };
  const auto postFx = [] { return static_cast<int>(readPostFxSetting()); };
  const auto backend = [] { return static_cast<int>(readGsBackendSetting()); };
  const auto preset = [] { return static_cast<int>(readControlPresetSetting()); };
  const auto mipmaps = [] { return static_cast<int>(readVkMipmapsSetting()); };
  const auto dither = [] { return static_cast<int>(readDitherSetting()); };
  const auto mute = [] { return static_cast<int>(readMuteSetting()); };
  const auto muteUnfocused = [] { return static_cast<int>(readMuteUnfocusedSetting()); };
  const auto pauseUnfocused = [] { return static_cast<int>(readPauseUnfocusedSetting()); };
  const auto ffSpeed = [] { return readFastForwardSpeedSetting(); };
  const auto sharpness = [] { return readSharpnessSetting(); };
  const auto volume = [] { return readVolumeSetting(); };
  const auto maxFps = [] { return readMaxFpsSetting(); };
  const auto vsync = [] { return static_cast<int>(readVsyncSetting()); };
  const auto rumble = [] { return static_cast<int>(readRumbleSetting()); };
  const auto camera = [] { return static_cast<int>(readMouseCameraSetting()); };
  const auto invertY = [] { return static_cast<int>(readMouseInvertYSetting()); };

  // Rows to compare when changing a helper: " bilinear" is not recognised, because display filter
  // words are untrimmed, but " Vibrant " is, because post effects drop white space. Volume accepts
  // "+40" here although the command line refuses signs. "-5" gives the default 100 rather than the
  // nearest bound 0, while a frame limit of "5" is raised to 15. An overflowing frame limit gives
  // the default 60, not the upper bound 1000.
  const std::vector<ReaderCase> cases = {
      {"VELQUOR_ASPECT", nullptr, aspect, kAspect4x3},
      {"VELQUOR_ASPECT", "", aspect, kAspect4x3},
      {"VELQUOR_ASPECT", "4:3", aspect, kAspect4x3},
      {"VELQUOR_ASPECT", "16:10", aspect, kAspect16x10},
      {"VELQUOR_ASPECT", "16X10", aspect, kAspect16x10},
      {"VELQUOR_ASPECT", "16x9", aspect, kAspect16x9},
      {"VELQUOR_ASPECT", "Wide", aspect, kAspect16x9},
      {"VELQUOR_ASPECT", "16:9 ", aspect, kAspect4x3},
      {"VELQUOR_ASPECT", "21x9", aspect, kAspect21x9},
      {"VELQUOR_ASPECT", "ULTRAWIDE", aspect, kAspect21x9},
      {"VELQUOR_ASPECT", "3440x1440", aspect, kAspect21x9},
      {"VELQUOR_ASPECT", "3440:1440", aspect, kAspect21x9},
      {"VELQUOR_ASPECT", "fill", aspect, kAspectAuto},
      {"VELQUOR_ASPECT", "Auto", aspect, kAspectAuto},
      {"VELQUOR_RUMBLE", nullptr, rumble, 1},
      {"VELQUOR_RUMBLE", "0", rumble, 0},
      {"VELQUOR_RUMBLE", "banana", rumble, 1},
      {"VELQUOR_MOUSE_CAMERA", nullptr, camera, 0},
      {"VELQUOR_MOUSE_CAMERA", "on", camera, 1},
      {"VELQUOR_MOUSE_INVERT_Y", "1", invertY, 1},
      {"VELQUOR_MOUSE_INVERT_Y", "banana", invertY, 0},
      {"VELQUOR_HUD_ASPECT", nullptr, hud, 1},
      {"VELQUOR_HUD_ASPECT", "4:3", hud, 1},
      {"VELQUOR_HUD_ASPECT", "banana", hud, 1},
      {"VELQUOR_HUD_ASPECT", "16:9", hud, 1},
      {"VELQUOR_HUD_ASPECT", "Fill", hud, 0},
      {"VELQUOR_HUD_ASPECT", "stretch", hud, 0},
      {"VELQUOR_HUD_ASPECT", "0", hud, 0},
      {"VELQUOR_HUD_ASPECT", "OFF", hud, 0},
      {"VELQUOR_HUD_ASPECT", "false", hud, 0},
      {"VELQUOR_DISPLAY_FILTER", nullptr, filter, kFilterSharp},
      {"VELQUOR_DISPLAY_FILTER", "Point", filter, kFilterNearest},
      {"VELQUOR_DISPLAY_FILTER", "0", filter, kFilterNearest},
      {"VELQUOR_DISPLAY_FILTER", "nearest", filter, kFilterNearest},
      {"VELQUOR_DISPLAY_FILTER", "LINEAR", filter, kFilterBilinear},
      {"VELQUOR_DISPLAY_FILTER", "1", filter, kFilterBilinear},
      {"VELQUOR_DISPLAY_FILTER", "bilinear", filter, kFilterBilinear},
      {"VELQUOR_DISPLAY_FILTER", " bilinear", filter, kFilterSharp},
      {"VELQUOR_DISPLAY_FILTER", "2", filter, kFilterSharp},
      {"VELQUOR_FRAME_INTERP", nullptr, interp, kFrameInterpOff},
      {"VELQUOR_FRAME_INTERP", " o n ", interp, kFrameInterp60},
      {"VELQUOR_FRAME_INTERP", "TRUE", interp, kFrameInterp60},
      {"VELQUOR_FRAME_INTERP", "6\t0", interp, kFrameInterp60},
      {"VELQUOR_FRAME_INTERP", "1", interp, kFrameInterp60},
      {"VELQUOR_FRAME_INTERP", "auto", interp, kFrameInterpAuto},
      {"VELQUOR_FRAME_INTERP", "60fps", interp, kFrameInterpOff},
      {"VELQUOR_FRAME_INTERP", "yes", interp, kFrameInterpOff},
      {"VELQUOR_POST_FX", "Scan Lines", postFx, kPostFxCrt},
      {"VELQUOR_POST_FX", "crt", postFx, kPostFxCrt},
      {"VELQUOR_POST_FX", " Vibrant ", postFx, kPostFxVibrant},
      {"VELQUOR_POST_FX", "bloom", postFx, kPostFxOff},
      {"VELQUOR_POST_FX", nullptr, postFx, kPostFxOff},
      // white space does not count towards the length limit
      {"VELQUOR_POST_FX", "crt                                        ", postFx, kPostFxCrt},
      {"VELQUOR_GS_BACKEND", nullptr, backend, kGsBackendAuto},
      {"VELQUOR_GS_BACKEND", "0", backend, kGsBackendCpu},
      {"VELQUOR_GS_BACKEND", "SW", backend, kGsBackendCpu},
      {"VELQUOR_GS_BACKEND", "software", backend, kGsBackendCpu},
      {"VELQUOR_GS_BACKEND", "cpu", backend, kGsBackendCpu},
      {"VELQUOR_GS_BACKEND", "VK", backend, kGsBackendVulkan},
      {"VELQUOR_GS_BACKEND", "vulkan", backend, kGsBackendVulkan},
      {"VELQUOR_GS_BACKEND", "opengl", backend, kGsBackendAuto},
      {"VELQUOR_GS_BACKEND", "1", backend, kGsBackendAuto},
      {"VELQUOR_CONTROL_PRESET", nullptr, preset, 0},
      {"VELQUOR_CONTROL_PRESET", "KBM", preset, 1},
      {"VELQUOR_CONTROL_PRESET", "modern", preset, 1},
      {"VELQUOR_CONTROL_PRESET", "modern_kbm", preset, 1},
      {"VELQUOR_CONTROL_PRESET", "classic", preset, 0},
      {"VELQUOR_CONTROL_PRESET", "kbm ", preset, 0},
      {"VELQUOR_VK_MIPMAPS", nullptr, mipmaps, 1},
      {"VELQUOR_VK_MIPMAPS", "0", mipmaps, 0},
      {"VELQUOR_VK_MIPMAPS", "Off", mipmaps, 0},
      {"VELQUOR_VK_MIPMAPS", "FALSE", mipmaps, 0},
      {"VELQUOR_VK_MIPMAPS", "no", mipmaps, 0},
      {"VELQUOR_VK_MIPMAPS", " 0", mipmaps, 1},
      {"VELQUOR_VK_MIPMAPS", "maybe", mipmaps, 1},
      {"VELQUOR_DITHER", nullptr, dither, 1},
      {"VELQUOR_DITHER", "maybe", dither, 1},
      {"VELQUOR_DITHER", " Off ", dither, 0},
      {"VELQUOR_DITHER", "no", dither, 0},
      {"VELQUOR_MUTE", "maybe", mute, 0},
      {"VELQUOR_MUTE", "YES", mute, 1},
      {"VELQUOR_MUTE", "", mute, 0},
      {"VELQUOR_MUTE_UNFOCUSED", "on", muteUnfocused, 1},
      {"VELQUOR_MUTE_UNFOCUSED", "2", muteUnfocused, 0},
      {"VELQUOR_PAUSE_UNFOCUSED", "true", pauseUnfocused, 1},
      {"VELQUOR_PAUSE_UNFOCUSED", nullptr, pauseUnfocused, 0},
      {"VELQUOR_FAST_FORWARD_SPEED", nullptr, ffSpeed, 2},
      {"VELQUOR_FAST_FORWARD_SPEED", "3", ffSpeed, 3},
      {"VELQUOR_FAST_FORWARD_SPEED", " 3 ", ffSpeed, 3},
      {"VELQUOR_FAST_FORWARD_SPEED", "4", ffSpeed, 2},
      {"VELQUOR_FAST_FORWARD_SPEED", "1", ffSpeed, 2},
      {"VELQUOR_SHARPNESS", nullptr, sharpness, 28},
      {"VELQUOR_SHARPNESS", "0", sharpness, 0},
      {"VELQUOR_SHARPNESS", "100", sharpness, 100},
      {"VELQUOR_SHARPNESS", "101", sharpness, 28},
      {"VELQUOR_SHARPNESS", "50%", sharpness, 28},
      {"VELQUOR_VOLUME", nullptr, volume, 100},
      {"VELQUOR_VOLUME", "150", volume, 100},
      {"VELQUOR_VOLUME", "-5", volume, 100},
      {"VELQUOR_VOLUME", "+40", volume, 40},
      {"VELQUOR_VOLUME", "0", volume, 0},
      {"VELQUOR_MAX_FPS", nullptr, maxFps, 60},
      {"VELQUOR_MAX_FPS", "0", maxFps, 0},
      {"VELQUOR_MAX_FPS", "5", maxFps, 15},
      {"VELQUOR_MAX_FPS", "5000", maxFps, 1000},
      {"VELQUOR_MAX_FPS", "144", maxFps, 144},
      {"VELQUOR_MAX_FPS", "60 ", maxFps, 60},
      {"VELQUOR_MAX_FPS", "-30", maxFps, 60},
      {"VELQUOR_MAX_FPS", "99999999999999999999", maxFps, 60},
      {"VELQUOR_VSYNC", nullptr, vsync, 1},
      {"VELQUOR_VSYNC", "off", vsync, 0},
      {"VELQUOR_VSYNC", "No", vsync, 0},
      {"VELQUOR_VSYNC", "false", vsync, 0},
      {"VELQUOR_VSYNC", "0", vsync, 0},
      {"VELQUOR_VSYNC", "on", vsync, 1},
      {"VELQUOR_VSYNC", "1", vsync, 1},
      {"VELQUOR_VSYNC", "yes", vsync, 1},
      {"VELQUOR_VSYNC", "o", vsync, 1},
  };
  for (const ReaderCase& c : cases) {
    // Starts each row from an empty configuration, so a result can depend only on the one variable
    // set next.
    clearConfigVariables();
    setVar(c.variable, c.raw);
    // The message shows the raw text in quotes, which makes stray spaces visible, and replaces a
    // null pointer, which must not be streamed as a string.
    EXPECT_EQ(c.read(), c.expected) << c.variable << "='" << (c.raw ? c.raw : "<unset>") << "'";
  }
}

// Unlike the whole-number readers, the float readers pull a number that is too large or too small
// to the nearest bound. Text that isn't a finite number gives the default 1.0 instead.
TEST_F(EnvironmentReaders, GammaClampsFiniteNumbersOnly) {
  // "2" becomes 1.3 and "0" becomes 0.8, but "inf" gives 1.0 rather than the upper bound. Spaces
  // around a number are ignored, whereas a trailing letter as in "1.1x" spoils the whole text.
  const struct { const char* raw; float expected; } cases[] = {
      {nullptr, 1.0f}, {"", 1.0f},    {"1.1", 1.1f},  {" 0.9 ", 0.9f}, {"2", 1.3f},
      {"0", 0.8f},     {"inf", 1.0f}, {"nan", 1.0f},  {"abc", 1.0f},   {"1.1x", 1.0f},
  };
  for (const auto& c : cases) {
    // No clearing is needed between rows, because each one replaces or removes the same variable.
    setVar("VELQUOR_GAMMA", c.raw);
    // Compares within a few units of float precision, so the result need not match the literal bit
    // for bit.
    EXPECT_FLOAT_EQ(readGammaSetting(), c.expected) << (c.raw ? c.raw : "<unset>");
  }
  // The same rules with the wider range 0.1..5.0: "0" is raised to 0.1 and "9" lowered to 5.
  const struct { const char* raw; float expected; } sensitivities[] = {
      {nullptr, 1.0f}, {"2.5", 2.5f}, {"0", 0.1f}, {"9", 5.0f}, {"nan", 1.0f}, {"x", 1.0f}};
  for (const auto& c : sensitivities) {
    setVar("VELQUOR_MOUSE_SENSITIVITY", c.raw);
    EXPECT_FLOAT_EQ(readMouseSensitivitySetting(), c.expected) << (c.raw ? c.raw : "<unset>");
  }
}

// Checks the functions that take their input as an argument, so no variable has to be set here.
TEST_F(EnvironmentReaders, LabelsAndPadButtonNames) {
  EXPECT_STREQ(postFxDisplayName(kPostFxCrt), "Subtle CRT");
  EXPECT_STREQ(postFxDisplayName(kPostFxVibrant), "Vibrant");
  EXPECT_STREQ(postFxDisplayName(kPostFxOff), "Off");
  // 7 is no PostFxMode value; the function takes a plain int and must still return a usable label.
  EXPECT_STREQ(postFxDisplayName(7), "Off");
  // The text is 44 characters long, over the limit of 31, but only the 4 that remain without white
  // space count.
  EXPECT_EQ(parseFrameInterpMode(std::string(40, ' ') + "auto"), kFrameInterpAuto);

  // The last rows are names that must give 0: wrong case, an empty text, a leading space and two
  // names joined together. X and CROSS share 0x4000, so a bit can't always be traced back to a
  // single name.
  const struct { const char* name; uint16_t bit; } buttons[] = {
      {"SELECT", 0x0001}, {"L3", 0x0002},       {"R3", 0x0004},     {"START", 0x0008}, {"UP", 0x0010},
      {"RIGHT", 0x0020},  {"DOWN", 0x0040},     {"LEFT", 0x0080},   {"L2", 0x0100},    {"R2", 0x0200},
      {"L1", 0x0400},     {"R1", 0x0800},       {"TRIANGLE", 0x1000}, {"CIRCLE", 0x2000}, {"CROSS", 0x4000},
      {"X", 0x4000},      {"SQUARE", 0x8000},   {"Cross", 0},       {"x", 0},          {"", 0},
      {" UP", 0},         {"UP+DOWN", 0},
  };
  // Quotes around the name keep the empty text and the one with a leading space readable in a
  // failure message.
  for (const auto& b : buttons) EXPECT_EQ(padButtonMaskFromName(b.name), b.bit) << "'" << b.name << "'";
}

}  // namespace
}  // namespace app
