// Global hotkeys outside the settings menu, timed notices, the fast-forward,
// pause-on-focus and master-volume rules. Pure: the host loop supplies the
// key state and carries out the actions through HotkeyServices.
#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <string>

namespace ps2_present {

enum class HostKey : uint8_t {
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Digit1, Digit2, Digit3, Digit4, Digit5,
  Escape, Enter, Grave,
  Count
};
constexpr size_t kHostKeyCount = static_cast<size_t>(HostKey::Count);

// SDL2 scancode numbers (stable across SDL2 releases); Count when unmapped.
HostKey hostKeyFromSdlScancode(int scancode);

// The modifiers held when a key went down.
struct KeyModifiers {
  bool shift = false, ctrl = false, alt = false;
};
// SDL modifier bits (shift 0x0003, ctrl 0x00C0, alt 0x0300).
KeyModifiers sdlKeyModifiers(unsigned modState);

struct KeyInput;
// One SDL key event into the pass's key state, with the modifiers that event
// carries (keysym.mod); repeats are not presses.
void recordSdlKey(KeyInput& keys, int scancode, bool down, bool repeat, unsigned modState = 0);

// Key state of one pass: pressed = went down this pass. Each press keeps
// the modifiers of its own event, so a Shift released later in the same
// pass still makes Shift+F1 a load.
struct KeyInput {
  std::bitset<kHostKeyCount> pressed;
  std::array<KeyModifiers, kHostKeyCount> pressModifiers{};
  bool graveHeld = false;
  // The pad's menu combination or its latched one-shot request.
  bool padMenuRequest = false;
  bool focused = true;
  bool remapCaptureActive = false;
  bool isPressed(HostKey k) const { return pressed.test(static_cast<size_t>(k)); }
  // Modifiers of the key's press this pass (none when it was not pressed).
  const KeyModifiers& modifiersOf(HostKey k) const { return pressModifiers[static_cast<size_t>(k)]; }
  void press(HostKey k, KeyModifiers held = {}) {
    pressed.set(static_cast<size_t>(k));
    pressModifiers[static_cast<size_t>(k)] = held;
  }
};

struct TimedNotice {
  using Clock = std::chrono::steady_clock;
  std::string text;
  bool success = true;
  Clock::time_point deadline{};
  bool visible(Clock::time_point now) const { return !text.empty() && now < deadline; }
};
constexpr std::chrono::nanoseconds kNoticeDuration{2500000000};
void setTimedNotice(TimedNotice& notice, std::string text, bool success,
                    TimedNotice::Clock::time_point now = TimedNotice::Clock::now());

// What the hotkeys ask of the host loop.
class HotkeyServices {
 public:
  virtual ~HotkeyServices() = default;
  // Taken after this pass's frame is drawn; the caller posts the notice.
  virtual void requestScreenshot() = 0;
  // The menu was toggled: close the remap page and capture, refresh the
  // slot panel when opening, set the UI input capture.
  virtual void settingsMenuToggled(bool open) = 0;
  // Esc in the open menu: true when it only closed the remap page.
  virtual bool closeRemapPage() = 0;
  virtual bool isMouseCameraEnabled() = 0;
  virtual void setMouseCameraEnabled(bool on) = 0;
  virtual void applyMasterVolume() = 0;
  // True when settings.ini was written.
  virtual bool persistSettings() = 0;
  // Settings actions post their own notices.
  virtual void applySettingAction(int id, int delta) = 0;
  // kind 1 save, 2 load.
  virtual void requestSaveStateAction(int kind, int slot) = 0;
};

// Setting ids the hotkeys use.
enum SettingId : int {
  kSettingAspect = 0,
  kSettingFullscreen = 3,
  kSettingGpuScale = 4,
  kSettingMsaa = 5,
  kSettingFilter = 8,
  kSettingFrameInterp = 9,
  kSettingFpsCap = 11,
  kSettingMouseCamera = 27,
};

struct HotkeyState {
  bool menuOpen = false;
  bool debugUiActive = false;
  bool muted = false;
  int volume = 100;
  int selectedSlot = 1;
  bool fastForwardToggle = false;
  int fastForwardSpeed = 2;
  // Output of the pass: the grave key counts as held for fast-forward.
  bool holdFastForward = false;
};

void handleHotkeys(const KeyInput& keys, HotkeyState& state, HotkeyServices& services, TimedNotice& notice,
                   TimedNotice::Clock::time_point now = TimedNotice::Clock::now());

// Fast-forward after input: whether to call setFastForward and with what.
struct FastForwardChange {
  bool apply = false;
  bool active = false;
  int factor = 2;
  bool invalidateFlow = false;  // turning it on drops the interpolation flow
};
FastForwardChange fastForwardChange(bool toggle, bool holdFastForward, bool paused, bool currentActive,
                                    int currentFactor, int speedSetting);

// Pause on focus loss, before input.
struct FocusPauseChange {
  bool apply = false;
  bool pause = false;  // setPaused(pause), and invalidate the flow
};
FocusPauseChange focusPauseChange(bool pauseWhenUnfocused, bool focused, bool& pausedByFocus);

// Master volume 0..1 for the current state.
float masterVolumeTarget(bool muted, bool paused, bool muteWhenUnfocused, bool focused, int volume);
// Applies the target through `set` when it moved by more than 0.0001.
template <typename SetVolume>
void applyMasterVolumeIfChanged(float target, float& lastApplied, SetVolume&& set) {
  const float d = target - lastApplied;
  if (d > 0.0001f || d < -0.0001f) {
    set(target);
    lastApplied = target;
  }
}

}  // namespace ps2_present
