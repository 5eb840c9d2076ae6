/*
 * Turns one pass of key state into setting changes, service calls and notices, and holds the small
 * rules for fast-forward, focus pause and volume. SDL events go through recordSdlKey into a
 * KeyInput, which handleHotkeys then reads once per pass. Its checks run in a fixed order: global
 * keys first, then Escape, then the keys that need the game view. The rule functions compare
 * wanted with current state and report a change, leaving the caller to apply it.
 */
#include "runtime/present/hotkeys.h"

#include <algorithm>

namespace ps2_present {

// Relies on F1 to F12 and Digit1 to Digit5 being consecutive in HostKey as they are in SDL.
// Scancode 60 gives F1 + 2, which is F3.
HostKey hostKeyFromSdlScancode(int scancode) {
  if (scancode >= 58 && scancode <= 69) return static_cast<HostKey>(static_cast<int>(HostKey::F1) + scancode - 58);
  if (scancode >= 30 && scancode <= 34)
    return static_cast<HostKey>(static_cast<int>(HostKey::Digit1) + scancode - 30);
  switch (scancode) {
    case 41: return HostKey::Escape;
    case 40: return HostKey::Enter;
    case 88: return HostKey::Enter;  // keypad Enter
    case 53: return HostKey::Grave;
    default: return HostKey::Count;
  }
}

KeyModifiers sdlKeyModifiers(unsigned modState) {
  // Each mask holds the left and the right key's bit, so either side counts.
  return {(modState & 0x0003u) != 0, (modState & 0x00C0u) != 0, (modState & 0x0300u) != 0};
}

void recordSdlKey(KeyInput& keys, int scancode, bool down, bool repeat, unsigned modState) {
  const HostKey key = hostKeyFromSdlScancode(scancode);
  // Releases and unmapped keys leave the state untouched. The grave key's held flag is not set
  // here; the caller supplies it.
  if (key != HostKey::Count && down && !repeat) keys.press(key, sdlKeyModifiers(modState));
}

void setTimedNotice(TimedNotice& notice, std::string text, bool success, TimedNotice::Clock::time_point now) {
  notice.text = std::move(text);
  notice.success = success;
  notice.deadline = now + std::chrono::duration_cast<TimedNotice::Clock::duration>(kNoticeDuration);
}

void handleHotkeys(const KeyInput& keys, HotkeyState& state, HotkeyServices& services, TimedNotice& notice,
                   TimedNotice::Clock::time_point now) {
  // Cleared before the early returns, so losing focus or opening the menu ends a held
  // fast-forward.
  state.holdFastForward = false;
  if (!keys.focused || keys.remapCaptureActive) return;

  if (keys.isPressed(HostKey::F12)) services.requestScreenshot();

  // Key and pad share one test, so both in the same pass toggle once instead of cancelling out.
  if (keys.isPressed(HostKey::F2) || keys.padMenuRequest) {
    state.menuOpen = !state.menuOpen;
    services.settingsMenuToggled(state.menuOpen);
  }

  if (keys.isPressed(HostKey::F3)) {
    // Flipped before the two service calls, so they can read the new value.
    state.muted = !state.muted;
    services.applyMasterVolume();
    const bool saved = services.persistSettings();
    std::string text = state.muted ? std::string("Audio: Muted [F3]")
                                   : "Audio: Unmuted (" + std::to_string(state.volume) + "%)";
    if (saved) text += " (Saved)";
    setTimedNotice(notice, std::move(text), true, now);
  }

  if (keys.isPressed(HostKey::F11) || (keys.isPressed(HostKey::Enter) && keys.modifiersOf(HostKey::Enter).alt))
    services.applySettingAction(kSettingFullscreen, 1);

  // One press undoes one layer: the remap page, else the menu, else the mouse camera. F2 comes
  // earlier, so F2 and Escape in one pass open the menu and close it again.
  if (keys.isPressed(HostKey::Escape)) {
    if (state.menuOpen) {
      if (!services.closeRemapPage()) {
        state.menuOpen = false;
        services.settingsMenuToggled(false);
      }
    } else if (services.isMouseCameraEnabled()) {
      services.setMouseCameraEnabled(false);
      setTimedNotice(notice, "Mouse Camera: Released (RMB Hold active)", true, now);
    }
  }

  // The remaining keys belong to the game view only.
  if (state.menuOpen || state.debugUiActive) return;

  // Runs before the digit keys, so a slot chosen in the same pass does not affect this save or
  // load.
  if (keys.isPressed(HostKey::F1))
    services.requestSaveStateAction(keys.modifiersOf(HostKey::F1).shift ? 2 : 1, state.selectedSlot);

  // The lowest digit wins when several are pressed with Ctrl.
  for (int d = 0; d < 5; ++d) {
    const HostKey digit = static_cast<HostKey>(static_cast<int>(HostKey::Digit1) + d);
    if (keys.isPressed(digit) && keys.modifiersOf(digit).ctrl) {
      state.selectedSlot = d + 1;
      setTimedNotice(notice, "Save State Slot: " + std::to_string(d + 1), true, now);
      break;
    }
  }

  if (keys.isPressed(HostKey::F4)) {
    if (keys.modifiersOf(HostKey::F4).ctrl) {
      services.applySettingAction(kSettingFrameInterp, 1);
    } else {
      const bool wasOn = state.fastForwardToggle;
      state.fastForwardToggle = !wasOn;
      setTimedNotice(notice, wasOn ? std::string("Fast-Forward: Off")
                                   : "Fast-Forward: " + std::to_string(state.fastForwardSpeed) + "x [F4]",
                     true, now);
    }
  }

  // Set after the menu check, so holding the key there has no effect.
  state.holdFastForward = keys.graveHeld;

  struct Mapping {
    HostKey key;
    int setting;
  };
  static constexpr Mapping kDisplayKeys[] = {
      {HostKey::F5, kSettingMouseCamera}, {HostKey::F6, kSettingMsaa},   {HostKey::F7, kSettingAspect},
      {HostKey::F8, kSettingGpuScale},    {HostKey::F9, kSettingFpsCap}, {HostKey::F10, kSettingFilter},
  };
  for (const Mapping& m : kDisplayKeys)
    if (keys.isPressed(m.key)) services.applySettingAction(m.setting, 1);
}

FastForwardChange fastForwardChange(bool toggle, bool holdFastForward, bool paused, bool currentActive,
                                    int currentFactor, int speedSetting) {
  FastForwardChange c;
  c.active = (toggle || holdFastForward) && !paused;
  c.factor = speedSetting > 2 ? 3 : 2;
  // Applies on a change of the active state, or when the speed setting moves while active: factor
  // 2 with setting 3 applies, and with fast-forward off it does not.
  c.apply = c.active != currentActive || (c.active && currentFactor != speedSetting);
  c.invalidateFlow = c.apply && c.active && !currentActive;
  return c;
}

// pausedByFocus records that this rule made the pause. It makes each change fire once and keeps a
// pause made elsewhere from being resumed while the flag is false. Turning the setting off resumes
// as well.
FocusPauseChange focusPauseChange(bool pauseWhenUnfocused, bool focused, bool& pausedByFocus) {
  FocusPauseChange c;
  if (!pauseWhenUnfocused || focused) {
    if (pausedByFocus) {
      pausedByFocus = false;
      c.apply = true;
      c.pause = false;
    }
  } else if (!pausedByFocus) {
    pausedByFocus = true;
    c.apply = true;
    c.pause = true;
  }
  return c;
}

float masterVolumeTarget(bool muted, bool paused, bool muteWhenUnfocused, bool focused, int volume) {
  if (muted || paused || (muteWhenUnfocused && !focused)) return 0.0f;
  // 55 gives 0.55, and 250 is limited to 1.
  return std::clamp(static_cast<float>(volume) * 0.01f, 0.0f, 1.0f);
}

}  // namespace ps2_present
