// Automated runs: the configuration read from VELQUOR_ variables, the input
// script that drives the pad override, numbered frame dumps with their
// "[autotest]" lines and the profiling lines, and the small file helpers
// shared with screenshots and save states.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/present/present_math.h"

class PS2Runtime;
class AudioFrameSource;
struct CapturedDisplayFrame;

struct InputScriptEntry {
  bool countsVblanks = false;
  uint64_t first = 0;
  uint64_t last = 0;
  uint16_t buttons = 0;  // bit set = pressed
  uint8_t leftX = 128, leftY = 128, rightX = 128, rightY = 128;  // 128 = not given
  bool hasLeftX = false, hasLeftY = false, hasRightX = false, hasRightY = false;
};

struct AutotestConfig {
  bool headless = false;
  std::string screenshotDir;
  uint64_t screenshotEvery = 60;
  uint64_t screenshotVsyncEvery = 0;
  uint64_t maxFrames = 0;
  uint64_t maxVsyncs = 0;
  uint64_t saveStateVsync = 0;
  uint64_t loadStateVsync = 0;
  std::string saveStateTestPath;
  // Restored before guest code runs, then saved again to the second path.
  std::string bootStatePath;
  std::string bootResavePath;
  int32_t openMenuTab = -1;
  bool openMenuRemap = false;
  std::string glShotPath;
  uint64_t glShotVsync = 0;
  bool glShotInterpOnly = false;
  std::vector<InputScriptEntry> inputScript;
};

// Creates screenshotDir (errors ignored) as a side effect.
AutotestConfig readAutotestConfig();
std::vector<InputScriptEntry> parseInputScript(const std::string& text);
// Combines every entry whose range holds the frame (or VBlank) number and
// hands the result to the pad override; nothing for an empty script.
void applyInputScript(const AutotestConfig& config, uint64_t hostFrame, uint64_t vblankCount);
// True when every entry counts VBlanks: the script then follows the game
// thread's VBlanks exactly (applied as each begins), not the host loop's wake-ups.
bool inputScriptFollowsVblanks(const AutotestConfig& config);

// Time and VBlank count of the last "[prof]" line.
struct AutotestProfileState {
  int64_t lastNs = 0;
  uint64_t lastVblank = 0;
};

// The displayed frame; a black one of the usual size when no display source is bound.
bool captureDisplayedFrame(PS2Runtime* runtime, CapturedDisplayFrame& frame);

// Dumps the displayed frame (or `taken`, captured earlier, when given) as
// folder/frame_NNNNNN.png and prints its line. True when a PNG was written.
bool writeAutotestFrame(PS2Runtime* runtime, uint64_t number, const std::string& folder,
                        AutotestProfileState& profile, AudioFrameSource* audio,
                        CapturedDisplayFrame* taken = nullptr);

// base / title / "slot" N ".ps2state": base is VELQUOR_SAVESTATE_DIR or the
// per-user "savestates" folder, title the sanitised name of the first
// loaded image (else of the boot file), N clamped to 1..99.
std::string saveStatePathForSlot(PS2Runtime& runtime, int slot);
// The file of the scheduled save: saveStateTestPath, else slot 1 under
// VELQUOR_SAVESTATE_DIR. Empty when neither is set: slot 1 of the per-user
// folder is the player's own quick save and no automated run writes it.
std::string autotestSavePath(const AutotestConfig& config, PS2Runtime& runtime);

std::string frameDumpFileName(uint64_t number);
// base_YYYYMMDD_HHMMSS_mmm.png, shared with the windowed pass.
using ps2_present::screenshotFileName;
std::string sanitizeFileName(const std::string& text);
// 8-bit RGBA to a PNG file that replaces one of the same name atomically;
// false for bad arguments or a failed write.
bool exportRgbaImage(const std::string& path, uint32_t width, uint32_t height, const uint8_t* pixels);
