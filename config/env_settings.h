// Readers of the display, audio and input variables. Each call reads the
// environment afresh; unset, empty or unrecognised texts give the default.
#pragma once

#include <cstdint>
#include <string>

namespace app {

enum AspectMode : int { kAspect4x3 = 0, kAspect16x10 = 1, kAspect16x9 = 2, kAspect21x9 = 3, kAspectAuto = 4 };
enum HostDisplayFilterMode : int { kFilterSharp = 0, kFilterBilinear = 1, kFilterNearest = 2 };
enum FrameInterpMode : int { kFrameInterpOff = 0, kFrameInterp60 = 1, kFrameInterpAuto = 2 };
enum GsBackendChoice : int { kGsBackendAuto = 0, kGsBackendVulkan = 1, kGsBackendCpu = 2 };
enum PostFxMode : int { kPostFxOff = 0, kPostFxCrt = 1, kPostFxVibrant = 2 };

AspectMode readAspectSetting();
bool readHudAspectSetting();  // true keeps the 2D layer at 4:3
HostDisplayFilterMode readDisplayFilterSetting();
FrameInterpMode readFrameInterpSetting();
PostFxMode readPostFxSetting();
GsBackendChoice readGsBackendSetting();
bool readControlPresetSetting();  // true for the keyboard-and-mouse preset
bool readVkMipmapsSetting();
bool readDitherSetting();
bool readMuteSetting();
bool readMuteUnfocusedSetting();
bool readPauseUnfocusedSetting();
int readFastForwardSpeedSetting();  // 2 or 3
int readSharpnessSetting();         // 0..100
int readVolumeSetting();            // 0..100
float readGammaSetting();           // 0.8..1.3
int readMaxFpsSetting();            // 0 = uncapped, else 15..1000
bool readVsyncSetting();
bool readRumbleSetting();            // default on
bool readMouseCameraSetting();       // default off
bool readMouseInvertYSetting();      // default off
float readMouseSensitivitySetting(); // 0.1..5.0, default 1.0

// White space dropped, lower-cased; "auto" -> auto, 60/on/1/true -> 60.
FrameInterpMode parseFrameInterpMode(const std::string& text);
const char* postFxDisplayName(int mode);
// Exact upper-case button name -> its bit in the pad button word; 0 otherwise.
uint16_t padButtonMaskFromName(const std::string& name);

}  // namespace app
