/*
 * Drives the hotkey handler and its rule functions with made-up key states and checks the service
 * calls, the state and the notice text. The fixture keeps its state, services and notice across
 * passes, while each pass gets a new KeyInput, so a test reads as a series of key presses. The
 * rules for time, focus and volume are called directly with explicit values. The last part checks
 * how a display source's captures are handed on to a consumer.
 */
#include "runtime/present/hotkeys.h"

#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include "runtime/present/display_source_provider.h"

#include <string>
#include <vector>

namespace ps2_present {
namespace {

// Writes each action into one list of strings, so a test compares which calls were made, with what
// arguments and in what order, in a single check. The camera query is not logged because it
// changes nothing.
class RecordingServices : public HotkeyServices {
 public:
  void requestScreenshot() override { calls.push_back("screenshot"); }
  void settingsMenuToggled(bool open) override { calls.push_back(open ? "menu-open" : "menu-close"); }
  bool closeRemapPage() override {
    calls.push_back("close-remap");
    // Reports whether the page was open and closes it, so a first Escape gets true and the next
    // one false.
    const bool was = remapOpen;
    remapOpen = false;
    return was;
  }
  bool isMouseCameraEnabled() override { return mouseCamera; }
  void setMouseCameraEnabled(bool on) override {
    mouseCamera = on;
    calls.push_back(on ? "camera-on" : "camera-off");
  }
  void applyMasterVolume() override { calls.push_back("volume"); }
  bool persistSettings() override {
    calls.push_back("persist");
    // Lets a test choose the outcome of the save, which decides the notice's suffix.
    return saveWorks;
  }
  void applySettingAction(int id, int delta) override {
    calls.push_back("setting " + std::to_string(id) + " " + std::to_string(delta));
  }
  void requestSaveStateAction(int kind, int slot) override {
    calls.push_back(std::string(kind == 2 ? "load" : "save") + " slot " + std::to_string(slot));
  }
  std::vector<std::string> calls;
  bool remapOpen = false;
  bool mouseCamera = false;
  bool saveWorks = true;
};

// Builds one pass in which all the listed keys went down with the same modifiers.
KeyInput keys(std::initializer_list<HostKey> pressed, KeyModifiers held = {}) {
  KeyInput k;
  for (HostKey key : pressed) k.press(key, held);
  return k;
}
constexpr KeyModifiers kShift{true, false, false}, kCtrl{false, true, false}, kAlt{false, false, true};

struct Fixture : ::testing::Test {
  HotkeyState state;
  RecordingServices services;
  TimedNotice notice;
  // Runs one pass. A key counts as pressed in that pass alone, so pressing it twice takes two
  // calls.
  void press(const KeyInput& k) { handleHotkeys(k, state, services, notice); }
};

TEST_F(Fixture, SlotChoiceThenSaveAndLoad) {
  press(keys({HostKey::Digit3}, kCtrl));
  EXPECT_EQ(state.selectedSlot, 3);
  EXPECT_EQ(notice.text, "Save State Slot: 3");
  EXPECT_TRUE(notice.success);
  // Digits without Ctrl do nothing.
  press(keys({HostKey::Digit5}));
  EXPECT_EQ(state.selectedSlot, 3);
  // Both presses use slot 3 from the first pass; Shift turns kind 1, a save, into kind 2, a load.
  press(keys({HostKey::F1}));
  press(keys({HostKey::F1}, kShift));
  EXPECT_EQ(services.calls, (std::vector<std::string>{"save slot 3", "load slot 3"}));
}

TEST_F(Fixture, F4TogglesFastForwardAndCtrlF4ChangesInterpolation) {
  // Differs from the default of 2, so the notice has to take its number from the state.
  state.fastForwardSpeed = 3;
  press(keys({HostKey::F4}));
  EXPECT_TRUE(state.fastForwardToggle);
  EXPECT_EQ(notice.text, "Fast-Forward: 3x [F4]");
  press(keys({HostKey::F4}));
  EXPECT_FALSE(state.fastForwardToggle);
  EXPECT_EQ(notice.text, "Fast-Forward: Off");
  press(keys({HostKey::F4}, kCtrl));
  // With Ctrl the key changes setting 9 instead, and the toggle keeps its value.
  EXPECT_FALSE(state.fastForwardToggle);
  EXPECT_EQ(services.calls, (std::vector<std::string>{"setting 9 1"}));
}

TEST_F(Fixture, MuteNoticesWithAndWithoutSavedSettings) {
  state.volume = 70;
  press(keys({HostKey::F3}));
  EXPECT_TRUE(state.muted);
  EXPECT_EQ(notice.text, "Audio: Muted [F3] (Saved)");
  // A failed save drops the "(Saved)" suffix, but the mute itself still changes and the volume is
  // still applied.
  services.saveWorks = false;
  press(keys({HostKey::F3}));
  EXPECT_FALSE(state.muted);
  EXPECT_EQ(notice.text, "Audio: Unmuted (70%)");
  EXPECT_EQ(services.calls, (std::vector<std::string>{"volume", "persist", "volume", "persist"}));
}

TEST_F(Fixture, DisplayKeysMapToSettingActions) {
  // The numbers are SettingId values, so F5 must reach kSettingMouseCamera, 27. The step is 1 for
  // each of them.
  const std::pair<HostKey, const char*> cases[] = {
      {HostKey::F5, "setting 27 1"}, {HostKey::F6, "setting 5 1"}, {HostKey::F7, "setting 0 1"},
      {HostKey::F8, "setting 4 1"},  {HostKey::F9, "setting 11 1"}, {HostKey::F10, "setting 8 1"},
      {HostKey::F11, "setting 3 1"}, {HostKey::F12, "screenshot"}};
  for (auto [key, call] : cases) {
    services.calls.clear();
    press(keys({key}));
    EXPECT_EQ(services.calls, std::vector<std::string>{call}) << static_cast<int>(key);
  }
  services.calls.clear();
  // Enter needs Alt to count as the fullscreen key; on its own it must reach no service.
  press(keys({HostKey::Enter}));
  EXPECT_TRUE(services.calls.empty());
  press(keys({HostKey::Enter}, kAlt));
  EXPECT_EQ(services.calls, std::vector<std::string>{"setting 3 1"});
}

TEST_F(Fixture, MenuAndDebuggerBlockTheGameKeysButNotTheGlobalOnes) {
  for (bool debugger : {false, true}) {
    // Starts each round from defaults, so the menu opened in the first round does not also block
    // the second.
    state = HotkeyState{};
    services.calls.clear();
    if (debugger) state.debugUiActive = true;
    else press(keys({HostKey::F2}));
    // Ctrl is held so that Digit2 would select slot 2 and F4 would change setting 9 if the block
    // failed. The slot staying at 1 and the missing calls show that neither ran.
    KeyInput all = keys({HostKey::F1, HostKey::F4, HostKey::F5, HostKey::F6, HostKey::F7, HostKey::F8, HostKey::F9,
                         HostKey::F10, HostKey::Digit2},
                        kCtrl);
    all.graveHeld = true;
    press(all);
    EXPECT_FALSE(state.holdFastForward);
    EXPECT_EQ(state.selectedSlot, 1);
    EXPECT_EQ(services.calls, debugger ? std::vector<std::string>{} : std::vector<std::string>{"menu-open"});
    services.calls.clear();
    // Mute and fullscreen are handled before the block, so they work in both rounds.
    press(keys({HostKey::F3, HostKey::F11}));
    EXPECT_EQ(services.calls, (std::vector<std::string>{"volume", "persist", "setting 3 1"}));
  }
}

TEST_F(Fixture, EscapeClosesRemapPageThenMenuThenReleasesMouseCamera) {
  press(keys({HostKey::F2}));
  services.remapOpen = true;
  press(keys({HostKey::Escape}));
  EXPECT_TRUE(state.menuOpen);
  press(keys({HostKey::Escape}));
  EXPECT_FALSE(state.menuOpen);
  services.mouseCamera = true;
  // The menu is closed by now, so this press goes straight to the camera and the remap page is not
  // asked again. That is why the list holds two close-remap entries for three presses.
  press(keys({HostKey::Escape}));
  EXPECT_FALSE(services.mouseCamera);
  EXPECT_EQ(notice.text, "Mouse Camera: Released (RMB Hold active)");
  EXPECT_EQ(services.calls, (std::vector<std::string>{"menu-open", "close-remap", "close-remap", "menu-close",
                                                      "camera-off"}));
}

TEST_F(Fixture, PadMenuRequestTogglesAndUnfocusedOrCapturingIgnoresAll) {
  KeyInput pad;
  pad.padMenuRequest = true;
  press(pad);
  EXPECT_TRUE(state.menuOpen);
  // Both ignored passes carry F2 and F3. Had either been handled, the menu would have closed or
  // the sound would be muted.
  KeyInput unfocused = keys({HostKey::F2, HostKey::F3});
  unfocused.focused = false;
  press(unfocused);
  KeyInput capturing = keys({HostKey::F2, HostKey::F3});
  capturing.remapCaptureActive = true;
  press(capturing);
  EXPECT_TRUE(state.menuOpen);
  EXPECT_FALSE(state.muted);
}

TEST(TimedNoticeTest, VisibleForTwoAndAHalfSeconds) {
  TimedNotice n;
  // A fixed start time makes the limits exact, with no waiting.
  const auto t0 = TimedNotice::Clock::now();
  EXPECT_FALSE(n.visible(t0));
  setTimedNotice(n, "Hello", false, t0);
  EXPECT_TRUE(n.visible(t0 + std::chrono::milliseconds(2499)));
  // The end is exclusive: at exactly 2500 ms the time equals the deadline and the notice is gone.
  EXPECT_FALSE(n.visible(t0 + std::chrono::milliseconds(2500)));
  EXPECT_FALSE(n.success);
}

TEST(FastForwardRule, PauseForcesItOffAndTheToggleSurvives) {
  // Toggled on, not yet active: turn on (and drop the flow).
  FastForwardChange c = fastForwardChange(true, false, false, false, 2, 2);
  EXPECT_TRUE(c.apply && c.active && c.invalidateFlow);
  // Paused while on: off.
  c = fastForwardChange(true, false, true, true, 2, 2);
  // The toggle is still true in this call; the pause alone turns the result off. That is why the
  // next call, without the pause, turns it on again.
  EXPECT_TRUE(c.apply);
  EXPECT_FALSE(c.active);
  // Resumed: on again.
  c = fastForwardChange(true, false, false, false, 2, 2);
  EXPECT_TRUE(c.apply && c.active);
  // Speed setting changed while on.
  c = fastForwardChange(false, true, false, true, 2, 3);
  EXPECT_TRUE(c.apply && c.active);
  EXPECT_EQ(c.factor, 3);
  // It was already active, so a change of speed keeps the interpolation flow.
  EXPECT_FALSE(c.invalidateFlow);
  // Steady state: nothing.
  EXPECT_FALSE(fastForwardChange(false, false, false, false, 2, 2).apply);
}

TEST(FocusPauseRule, PausesOnceAndResumesWhenFocusReturns) {
  // Carries the rule's memory from call to call, so the order of the calls below matters.
  bool byFocus = false;
  EXPECT_FALSE(focusPauseChange(true, true, byFocus).apply);
  FocusPauseChange c = focusPauseChange(true, false, byFocus);
  EXPECT_TRUE(c.apply && c.pause && byFocus);
  // Focus is still missing, but the pause has been reported, so it is not asked for again.
  EXPECT_FALSE(focusPauseChange(true, false, byFocus).apply);
  c = focusPauseChange(true, true, byFocus);
  EXPECT_TRUE(c.apply);
  EXPECT_FALSE(c.pause || byFocus);
  // Turning the setting off while paused by focus also resumes.
  focusPauseChange(true, false, byFocus);
  c = focusPauseChange(false, false, byFocus);
  EXPECT_TRUE(c.apply && !c.pause);
}

TEST(MasterVolumeRule, TargetsAndThreshold) {
  EXPECT_FLOAT_EQ(masterVolumeTarget(false, false, false, true, 100), 1.0f);
  EXPECT_FLOAT_EQ(masterVolumeTarget(false, false, false, true, 55), 0.55f);
  EXPECT_FLOAT_EQ(masterVolumeTarget(true, false, false, true, 100), 0.0f);
  EXPECT_FLOAT_EQ(masterVolumeTarget(false, true, false, true, 100), 0.0f);
  EXPECT_FLOAT_EQ(masterVolumeTarget(false, false, true, false, 100), 0.0f);
  // Losing focus does not silence the sound while that setting is off.
  EXPECT_FLOAT_EQ(masterVolumeTarget(false, false, false, false, 100), 1.0f);
  EXPECT_FLOAT_EQ(masterVolumeTarget(false, false, false, true, 250), 1.0f);
  // Lies outside the 0 to 1 range of targets, so the first call is sure to apply.
  float last = -1.0f;
  int sets = 0;
  applyMasterVolumeIfChanged(1.0f, last, [&](float) { ++sets; });
  // Moves by 0.00005, below the threshold of 0.0001, so the setter is not called and the count
  // stays at 1.
  applyMasterVolumeIfChanged(1.00005f, last, [&](float) { ++sets; });
  EXPECT_EQ(sets, 1);
}

TEST(HostKeys, SdlScancodes) {
  // Both ends of each range are checked, since a shifted offset or limit would show there; 35 is
  // the first value past the digits.
  EXPECT_EQ(hostKeyFromSdlScancode(58), HostKey::F1);
  EXPECT_EQ(hostKeyFromSdlScancode(69), HostKey::F12);
  EXPECT_EQ(hostKeyFromSdlScancode(30), HostKey::Digit1);
  EXPECT_EQ(hostKeyFromSdlScancode(34), HostKey::Digit5);
  EXPECT_EQ(hostKeyFromSdlScancode(35), HostKey::Count);  // 6
  EXPECT_EQ(hostKeyFromSdlScancode(41), HostKey::Escape);
  EXPECT_EQ(hostKeyFromSdlScancode(53), HostKey::Grave);
}

TEST(HostKeys, SdlEventsAndModifiers) {
  KeyInput k;
  recordSdlKey(k, SDL_SCANCODE_F12, true, false);
  recordSdlKey(k, SDL_SCANCODE_F3, true, true);  // auto-repeat
  recordSdlKey(k, SDL_SCANCODE_F4, false, false);  // release
  recordSdlKey(k, SDL_SCANCODE_A, true, false);
  // Keypad Enter counts as Enter, so together with F12 it makes the two presses expected below.
  // The repeat, the release and the unmapped A add none.
  recordSdlKey(k, SDL_SCANCODE_KP_ENTER, true, false);
  EXPECT_TRUE(k.isPressed(HostKey::F12));
  EXPECT_TRUE(k.isPressed(HostKey::Enter));
  EXPECT_FALSE(k.isPressed(HostKey::F3));
  EXPECT_FALSE(k.isPressed(HostKey::F4));
  EXPECT_EQ(k.pressed.count(), 2u);
  // Mixes a right and a left key to show that either side sets the flag.
  const KeyModifiers both = sdlKeyModifiers(KMOD_RSHIFT | KMOD_LCTRL);
  EXPECT_TRUE(both.shift && both.ctrl && !both.alt);
  const KeyModifiers alt = sdlKeyModifiers(KMOD_RALT);
  EXPECT_TRUE(alt.alt && !alt.shift && !alt.ctrl);
  // Each press keeps its own event's modifiers: the Shift up that follows
  // in the same pass changes nothing.
  KeyInput load;
  // Shift is not a host key, so this event records nothing; F1 gets its Shift from the modifier
  // bits of its own event.
  recordSdlKey(load, SDL_SCANCODE_LSHIFT, true, false, KMOD_LSHIFT);
  recordSdlKey(load, SDL_SCANCODE_F1, true, false, KMOD_LSHIFT);
  recordSdlKey(load, SDL_SCANCODE_F1, false, false, KMOD_LSHIFT);
  recordSdlKey(load, SDL_SCANCODE_LSHIFT, false, false, KMOD_NONE);
  recordSdlKey(load, SDL_SCANCODE_2, true, false, KMOD_NONE);
  EXPECT_TRUE(load.modifiersOf(HostKey::F1).shift);
  EXPECT_FALSE(load.modifiersOf(HostKey::Digit2).shift);
  // Uses SDL's own constants, so the plain numbers in the mapping are checked against the SDL
  // header.
  for (int sc : {SDL_SCANCODE_F1, SDL_SCANCODE_F12, SDL_SCANCODE_1, SDL_SCANCODE_5, SDL_SCANCODE_ESCAPE,
                 SDL_SCANCODE_RETURN, SDL_SCANCODE_GRAVE})
    EXPECT_NE(hostKeyFromSdlScancode(sc), HostKey::Count) << sc;
}

// Hands out whatever frame the test has put in it and returns the chosen result, filling the
// output even when that result is false.
class FixedSource : public DisplayFrameSource {
 public:
  bool captureDisplayFrame(CapturedDisplayFrame& out) override {
    ++captures;
    out = frame;
    return ok;
  }
  CapturedDisplayFrame frame;
  bool ok = true;
  int captures = 0;
};

TEST(DisplaySourceProvider, HandsOnCompleteFramesOnly) {
  FixedSource source;
  source.frame.width = 2;
  source.frame.height = 2;
  // 2 x 2 pixels of 4 bytes make 16, so index 15 in the consumer is the last byte of a complete
  // frame.
  source.frame.pixels.assign(16, 7);
  DisplaySourceFrameProvider provider(&source);
  int seen = 0;
  auto consumer = [&](const FrameView& f) {
    ++seen;
    EXPECT_EQ(f.width, 2u);
    EXPECT_EQ(f.pixels[15], 7);
  };
  EXPECT_FALSE(provider.readCapturedFrame(consumer));  // nothing captured yet
  provider.captureDisplayFrame();
  EXPECT_TRUE(provider.readCapturedFrame(consumer));
  source.frame.pixels.resize(15);  // shorter than 2 x 2 x 4
  provider.captureDisplayFrame();
  EXPECT_FALSE(provider.readCapturedFrame(consumer));
  source.ok = false;
  provider.captureDisplayFrame();
  EXPECT_FALSE(provider.readCapturedFrame(consumer));
  // A provider without a source must answer false instead of using the null pointer.
  EXPECT_FALSE(DisplaySourceFrameProvider(nullptr).readCapturedFrame(consumer));
  // Of all the reads, one had a complete frame, so the consumer must have run once; a refused read
  // does not call it.
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace ps2_present
