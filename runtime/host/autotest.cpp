/*
 * Reads the run configuration from environment variables, plays a scripted pad, and saves
 * displayed frames as PNG files with a log line for each. readAutotestConfig parses the script
 * into entries, and applyInputScript works out the pad from those entries afresh on each call.
 * writeAutotestFrame takes or accepts a picture, writes it, and with profiling on ends in
 * printProfileLines. That last step resets the process-wide counters it reads, so each line covers
 * the time since the one before. The caller owns the AutotestProfileState and must pass the same
 * one each time for the intervals to join up.
 */
#include "runtime/host/autotest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "config/env_access.h"
#include "config/env_settings.h"
#include "gs/vulkan/gs_vulkan_profile.h"
#include "kernel/ee_scheduler.h"
#include "platform/env_flags.h"
#include "platform/files.h"
#include "platform/image_file.h"
#include "platform/runtime_log.h"
#include "runtime/boot/io_paths.h"
#include "runtime/host_ports.h"
#include "input/pad_override.h"
#include "runtime/ps2_runtime.h"
#include "runtime/dispatch/vu0_bridge.h"
#include "runtime/gs_binding.h"
#include "runtime/memory/dma_controller.h"
#include "runtime/vu1_binding.h"
#include "vu/vector_unit.h"
#include "vu/vif/vif.h"

namespace {

// Microseconds spent writing frame dumps since the last "[prof]" line.
std::atomic<uint64_t> frameDumpMicros{0};

// Monotonic, so an interval cannot go negative when the system clock is set. Only differences
// between two values have meaning.
int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Follows atoll: text without a leading number reads as 0, and 0 or a negative value gives the
// fallback. An explicit "0" therefore cannot be told from an unset variable.
uint64_t positiveDecimal(const char* name, uint64_t fallback) {
  const long long n = std::atoll(platform::envText(name).c_str());
  return n > 0 ? static_cast<uint64_t>(n) : fallback;
}

// Stricter than positiveDecimal: a sign, a blank or trailing text fails, and out is then left
// untouched. A number too large for 64 bits becomes the maximum value, since strtoull saturates.
bool parseDecimal(const std::string& text, uint64_t& out) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  out = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// Returns the 32-bit word at address + 0x20, or 0 when it lies outside RAM. The 36 is that offset
// plus the 4 bytes read, and the sum is made in 64 bits so that an address near 0xFFFFFFFF cannot
// wrap past the check.
uint32_t guestWordAt(PS2Runtime* runtime, uint32_t address) {
  if (static_cast<uint64_t>(address) + 36 > PS2_RAM_SIZE || !runtime->rdram()) return 0;
  uint32_t value = 0;
  std::memcpy(&value, runtime->rdram() + address + 0x20, 4);
  return value;
}

void printProfileLines(PS2Runtime* runtime, uint64_t vblank, AutotestProfileState& profile, AudioFrameSource* audio) {
  const int64_t now = steadyNs();
  // The first call has no earlier time, so its interval is 0 and netWall, ms/vs and fps all print
  // as 0.
  const uint64_t wallUs = profile.lastNs ? static_cast<uint64_t>((now - profile.lastNs) / 1000) : 0;
  const uint64_t shotUs = frameDumpMicros.exchange(0);
  // Dump time is taken out so the rates describe the game, not PNG writing. On the first line
  // wallUs is 0 while shotUs may not be, and a plain unsigned subtraction would wrap.
  const uint64_t netUs = shotUs >= wallUs ? 0 : wallUs - shotUs;
  const uint64_t dvs = vblank >= profile.lastVblank ? vblank - profile.lastVblank : 0;
  // Example: 500000 us net over 30 VBlanks gives 16.67 ms per VBlank and 60 fps. Either divisor
  // may be 0, and the result is then 0.
  const double msPerVs = dvs ? netUs * 0.001 / static_cast<double>(dvs) : 0.0;
  const double fps = netUs ? static_cast<double>(dvs) * 1000000.0 / static_cast<double>(netUs) : 0.0;
  auto ms = [](uint64_t us) { return static_cast<double>(us) * 0.001; };
  // From here on each counter is taken and cleared in one step, so time added by another thread in
  // between lands in the next line instead of being lost.
  const uint64_t eeUs = runtime && runtime->kernel() ? runtime->kernel()->takeGuestMicros() : 0;
  const uint64_t dmaUs = dmaProfileMicros.exchange(0);
  const uint64_t vif1Us = halx::vu::vifProfileCounters().vif1Micros.exchange(0);
  const uint64_t vif1Calls = halx::vu::vifProfileCounters().vif1Calls.exchange(0);
  const uint64_t vu1Us = vu1MicroprogramMicros.exchange(0);
  const uint64_t vu1Cycles = halx::vu::vuProfileCounters().vu1Cycles.exchange(0);
  const uint64_t vu1Caps = halx::vu::vuProfileCounters().vu1BudgetCaps.exchange(0);
  const uint64_t vu0Runs = vu0ProfileRuns.exchange(0);
  const uint64_t vu0Zero = vu0ProfileVi1Zero.exchange(0), vu0NonZero = vu0ProfileVi1NonZero.exchange(0);
  const GsProfilePieces gs = runtime ? takeGsProfilePieces(*runtime) : GsProfilePieces{};
  const uint64_t iopUs = iopProfileMicros.exchange(0);
  std::fprintf(stderr,
               "[prof] netWall=%gms(dVs=%" PRIu64 ",ms/vs=%g,fps=%g,shot=%gms) ee=%gms dma=%gms vif1=%gms(%" PRIu64
               ") %s %s %s %s %s %s %s vu1=%gms(cyc=%" PRIu64 ",cap=%" PRIu64 ") vu0=(%" PRIu64 ",z=%" PRIu64
               ",nz=%" PRIu64 ") iop=%gms\n",
               netUs * 0.001, dvs, msPerVs, fps, shotUs * 0.001, ms(eeUs), ms(dmaUs), ms(vif1Us), vif1Calls,
               gs.gif.empty() ? "gif=0ms(0)" : gs.gif.c_str(), gs.tri.c_str(), gs.spr.c_str(), gs.clr.c_str(),
               gs.up.c_str(), gs.copy.c_str(), gs.texDec.c_str(), ms(vu1Us), vu1Cycles, vu1Caps, vu0Runs, vu0Zero,
               vu0NonZero, ms(iopUs));
  std::fprintf(stderr, "[prof-gs] %s\n", gs.gsLine.c_str());
  if (const std::string vk = takeVulkanProfileLine(); !vk.empty()) std::fprintf(stderr, "%s\n", vk.c_str());
  if (audio) {
    // Statistics only: pulling here would steal frames from the audio thread.
    const AudioOutputStats s = audio->stats();
    std::fprintf(stderr,
                 "[spu2] active=%u kon=%" PRIu64 " dma=%" PRIu64 "B adma=%" PRIu64 "B peak=(%u,%u) revMask=0x%x "
                 "revPeak=(%u,%u)\n",
                 s.activeVoices, s.keyOnCount, s.dmaBytes, s.autoDmaBytes, s.peakLeft, s.peakRight,
                 static_cast<unsigned>(s.reverbMask), s.reverbPeakLeft, s.reverbPeakRight);
  }
  // now was read on entry, so the time spent formatting and printing these lines counts towards
  // the next interval.
  profile.lastNs = now;
  profile.lastVblank = vblank;
}

}  // namespace

// Blank frame of the usual display size until the GS side provides one.
bool captureDisplayedFrame(PS2Runtime* runtime, CapturedDisplayFrame& frame) {
  // A bound source that has no picture is reported as a failure. The black frame below stands in
  // only when no source is bound at all.
  if (runtime->displaySource()) return runtime->displaySource()->captureDisplayFrame(frame) && frame.present();
  frame = CapturedDisplayFrame{};
  frame.width = 640;
  frame.height = 448;
  frame.pixels.assign(static_cast<size_t>(frame.width) * frame.height * 4, 0);
  return true;
}

AutotestConfig readAutotestConfig() {
  AutotestConfig c;
  c.headless = app::isEnvFlagSet("VELQUOR_HEADLESS");
  c.screenshotDir = platform::envText("VELQUOR_SCREENSHOT_DIR");
  if (!c.screenshotDir.empty()) platform::createDirectories(c.screenshotDir);
  // Because 0 gives the fallback, this interval cannot be switched off by setting it to 0. The
  // counts below fall back to 0 instead.
  c.screenshotEvery = positiveDecimal("VELQUOR_SCREENSHOT_EVERY", 60);
  c.screenshotVsyncEvery = positiveDecimal("VELQUOR_SCREENSHOT_VSYNC_EVERY", 0);
  c.maxFrames = positiveDecimal("VELQUOR_MAX_FRAMES", 0);
  c.maxVsyncs = positiveDecimal("VELQUOR_MAX_VSYNCS", 0);
  c.saveStateVsync = positiveDecimal("VELQUOR_AUTOTEST_SAVESTATE_VSYNC", 0);
  c.loadStateVsync = positiveDecimal("VELQUOR_AUTOTEST_LOADSTATE_VSYNC", 0);
  c.saveStateTestPath = platform::envText("VELQUOR_SAVESTATE_TEST_PATH");
  c.bootStatePath = platform::envText("VELQUOR_AUTOTEST_BOOT_STATE");
  c.bootResavePath = platform::envText("VELQUOR_AUTOTEST_BOOT_RESAVE");
  if (const std::string text = platform::envText("VELQUOR_AUTOTEST_OPEN_F2_TAB"); !text.empty()) {
    char* end = nullptr;
    const long tab = std::strtol(text.c_str(), &end, 10);
    // end tells a real 0 from text with no digits. Trailing text is accepted, so "2x" selects tab
    // 2, while 4 or -1 leaves the default of -1.
    if (end != text.c_str() && tab >= 0 && tab <= 3) c.openMenuTab = static_cast<int32_t>(tab);
  }
  c.openMenuRemap = platform::envFlagOne("VELQUOR_AUTOTEST_OPEN_F2_REMAP");
  c.glShotPath = platform::envText("VELQUOR_AUTOTEST_GL_SHOT_PATH");
  c.glShotVsync = positiveDecimal("VELQUOR_AUTOTEST_GL_SHOT_VSYNC", 0);
  c.glShotInterpOnly = platform::envFlagOne("VELQUOR_AUTOTEST_GL_SHOT_INTERP_ONLY");
  c.inputScript = parseInputScript(platform::envText("VELQUOR_INPUT_SCRIPT"));
  return c;
}

// Splits text such as "v120-180:CROSS+LX=0,5-10:START" into entries. A malformed entry is skipped
// without a message and the rest still count. Blanks are not trimmed, so one before a number makes
// that entry invalid.
std::vector<InputScriptEntry> parseInputScript(const std::string& text) {
  std::vector<InputScriptEntry> entries;
  std::stringstream all(text);
  std::string item;
  while (std::getline(all, item, ',')) {
    const size_t dash = item.find('-');
    const size_t colon = item.find(':');
    // The dash must come before the colon, or the length colon - dash - 1 below would wrap. In
    // "5-10:START" they sit at 1 and 4, which gives a length of 2 and the text "10".
    if (dash == std::string::npos || colon == std::string::npos || dash > colon) continue;
    InputScriptEntry e;
    std::string first = item.substr(0, dash);
    if (!first.empty() && (first[0] == 'v' || first[0] == 'V')) {
      e.countsVblanks = true;
      first.erase(0, 1);
    }
    // A range whose end is below its start passes here and is kept. It never matches in
    // applyInputScript.
    if (!parseDecimal(first, e.first) || !parseDecimal(item.substr(dash + 1, colon - dash - 1), e.last)) continue;
    std::stringstream keys(item.substr(colon + 1));
    std::string token;
    while (std::getline(keys, token, '+')) {
      struct Axis {
        const char* prefix;
        uint8_t* value;
        bool* given;
      } axes[] = {{"LX=", &e.leftX, &e.hasLeftX},
                  {"LY=", &e.leftY, &e.hasLeftY},
                  {"RX=", &e.rightX, &e.hasRightX},
                  {"RY=", &e.rightY, &e.hasRightY}};
      bool isAxis = false;
      for (const Axis& a : axes) {
        uint64_t v = 0;
        // rfind with position 0 tests for a prefix without searching the whole token. The value
        // starts at 3 because each prefix is three characters long.
        if (token.rfind(a.prefix, 0) == 0) {
          // Set before the number is parsed, so a bad value such as "LX=abc" is dropped and not
          // looked up as a button name.
          isAxis = true;
          // Clamping comes before the narrowing cast: 300 becomes 255, where the cast alone would
          // give 44.
          if (parseDecimal(token.substr(3), v)) {
            *a.value = static_cast<uint8_t>(std::min<uint64_t>(v, 255));
            *a.given = true;
          }
        }
      }
      if (!isAxis) e.buttons |= app::padButtonMaskFromName(token);
    }
    entries.push_back(e);
  }
  return entries;
}

// Keeps nothing between calls: a button is released as soon as no matching entry holds it.
void applyInputScript(const AutotestConfig& config, uint64_t hostFrame, uint64_t vblankCount) {
  if (config.inputScript.empty()) return;
  uint16_t buttons = 0;
  uint8_t lx = 128, ly = 128, rx = 128, ry = 128;
  for (const InputScriptEntry& e : config.inputScript) {
    const uint64_t at = e.countsVblanks ? vblankCount : hostFrame;
    // Both ends are inclusive, so "5-6" holds for two frames.
    if (at < e.first || at > e.last) continue;
    buttons |= e.buttons;
    // The flag, not the value, decides, because 128 may be given on purpose: a later "LX=128"
    // recentres a stick that an earlier entry moved. Buttons add up, but for an axis the last
    // matching entry wins.
    if (e.hasLeftX) lx = e.leftX;
    if (e.hasLeftY) ly = e.leftY;
    if (e.hasRightX) rx = e.rightX;
    if (e.hasRightY) ry = e.rightY;
  }
  // The override word is active low, so CROSS (0x4000) alone is sent as 0xBFFF. With no match,
  // 0xFFFF and centred sticks are still sent, which keeps the override active.
  setPadOverride(static_cast<uint16_t>(~buttons), lx, ly, rx, ry);
}

// The empty check is needed because all_of is true for an empty range.
bool inputScriptFollowsVblanks(const AutotestConfig& config) {
  return !config.inputScript.empty() &&
         std::all_of(config.inputScript.begin(), config.inputScript.end(),
                     [](const InputScriptEntry& e) { return e.countsVblanks; });
}

bool writeAutotestFrame(PS2Runtime* runtime, uint64_t number, const std::string& folder,
                        AutotestProfileState& profile, AudioFrameSource* audio, CapturedDisplayFrame* taken) {
  if (!runtime || folder.empty()) return false;
  const bool profiling = isProfileFlagSet();
  const int64_t start = profiling ? steadyNs() : 0;
  EeScheduler* kernel = runtime->kernel();
  // A picture taken earlier carries its own VBlank as its number.
  const uint64_t vblank = taken ? number : kernel ? kernel->vblankCount() : 0;
  EeDebugSnapshot snapshot;
  // Taken before the capture and the PNG write, so the logged thread states are from the start of
  // the dump. Without a kernel the thread list stays as constructed.
  if (kernel) kernel->debugSnapshot(snapshot);
  std::ostringstream line;
  line << "[autotest] frame=" << number << " vsync=" << vblank << " overlay='" << runtime->activeOverlayName() << "'";

  CapturedDisplayFrame own;
  // With taken this is the caller's own picture, and the loop below changes its alpha in place.
  CapturedDisplayFrame& frame = taken ? *taken : own;
  bool written = false;
  if (taken ? frame.present() : captureDisplayedFrame(runtime, frame)) {
    uint64_t nonBlack = 0;
    const size_t count = static_cast<size_t>(frame.width) * frame.height;
    for (size_t i = 0; i < count && i * 4 + 3 < frame.pixels.size(); ++i) {
      uint8_t* p = &frame.pixels[i * 4];
      // Channels up to 4 still count as black, so faint noise does not make an empty screen look
      // drawn: (4,4,4) is black, (5,0,0) is not.
      if (p[0] > 4 || p[1] > 4 || p[2] > 4) ++nonBlack;
      // Makes the saved PNG opaque whatever alpha the captured pixels carried.
      p[3] = 255;
    }
    const std::string name = frameDumpFileName(number);
    const std::string path = folder + "/" + name;
    written = exportRgbaImage(path, frame.width, frame.height, frame.pixels.data());
    // Must be added before printProfileLines drains the counter, so this dump is subtracted from
    // its own interval. The time runs from entry and so includes the capture.
    if (profiling) frameDumpMicros.fetch_add(static_cast<uint64_t>((steadyNs() - start) / 1000));
    if (!written) RUNTIME_LOG("[autotest] failed to write %s\n", path.c_str());
    line << " size=" << frame.width << "x" << frame.height << " dispFbp=" << frame.frameBufferBase
         << " nonBlack=" << (count ? nonBlack * 100 / count : 0) << "%";
    if (written) line << " saved=" << name;
    for (const EeThreadRow& t : snapshot.threads) {
      // std::hex stays set on the stream, so std::dec must come back before the next thread's id
      // and priority are written.
      line << " [T" << t.id << " p=" << static_cast<int32_t>(t.currentPriority) << " st=" << unsigned(t.status)
           << std::hex << " pc=0x" << t.pc << " ra=0x" << t.ra << " sp20=0x" << guestWordAt(runtime, t.sp) << std::dec
           << "]";
    }
    RUNTIME_LOG("%s\n", line.str().c_str());
    if (profiling) printProfileLines(runtime, vblank, profile, audio);
    return written;
  }
  // Without a picture the line gives display registers and each thread's wait kind instead, to
  // help show why nothing was displayed.
  const u64* gs = runtime->gsPrivilegedRegisters();
  line << std::hex << " pmode=0x" << gs[0] << " dispfb1=0x" << gs[7] << " display1=0x" << gs[8] << std::dec
       << " threads=" << snapshot.threads.size();
  for (const EeThreadRow& t : snapshot.threads) {
    line << " [T" << t.id << " p=" << static_cast<int32_t>(t.currentPriority) << " st=" << unsigned(t.status)
         << " wr=" << unsigned(t.waitKind) << std::hex << " pc=0x" << t.pc << " ra=0x" << t.ra << std::dec << "]";
  }
  line << " NO_FRAME";
  RUNTIME_LOG("%s\n", line.str().c_str());
  // No profile lines are printed on this path, so the time waits in the counter for the next one.
  if (profiling) frameDumpMicros.fetch_add(static_cast<uint64_t>((steadyNs() - start) / 1000));
  return false;
}

// Only builds the path and creates no folder.
std::string saveStatePathForSlot(PS2Runtime& runtime, int slot) {
  std::string base = platform::envText("VELQUOR_SAVESTATE_DIR");
  if (base.empty()) base = settingsDirectory() + "/savestates";
  const std::string title =
      !runtime.loadedImages().empty() ? runtime.loadedImages().front().name : elfFileName(ioPathSettings().elfPath);
  return base + "/" + sanitizeFileName(title) + "/slot" + std::to_string(std::clamp(slot, 1, 99)) + ".ps2state";
}

std::string autotestSavePath(const AutotestConfig& config, PS2Runtime& runtime) {
  if (!config.saveStateTestPath.empty()) return config.saveStateTestPath;
  // Checked here because saveStatePathForSlot would quietly switch to the per-user folder.
  if (platform::envText("VELQUOR_SAVESTATE_DIR").empty()) return {};
  return saveStatePathForSlot(runtime, 1);
}

std::string frameDumpFileName(uint64_t number) {
  char text[40];
  // Six digits is a minimum width, not a limit. The longest 64-bit number has 20 digits, which
  // makes 31 bytes with the terminator and fits the buffer.
  std::snprintf(text, sizeof text, "frame_%06llu.png", static_cast<unsigned long long>(number));
  return text;
}

// Dots become underscores and other characters outside the kept set are dropped, path separators
// included, so the result is always one path component. Different titles can give the same name:
// "a b" and "ab" both become "ab".
std::string sanitizeFileName(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      out += static_cast<char>(c);
    else if (c == '.')
      out += '_';
  }
  return out.empty() ? "ps2game" : out;
}

// Arguments are not checked here. An empty path, a zero size or null pixels comes back as false
// from writePngRgba.
bool exportRgbaImage(const std::string& path, uint32_t width, uint32_t height, const uint8_t* pixels) {
  return platform::writePngRgba(path, width, height, pixels, 0, platform::PngTarget::kReplace);
}
