// The 30 items: each step's new value and notice, " (Saved)" exactly when
// settings.ini was written, the renderer rows without a renderer, and the
// rows' texts.
#include <gtest/gtest.h>

#include <functional>

#include "platform/files.h"
#include "ui/menu/menu_actions.h"
#include "ui/menu/menu_draw.h"
#include "ui/menu/menu_test_support.h"
#include "runtime/host/host_session.h"

namespace menu {
namespace {

using testing::MenuFixture;

// The empty subclass gives these tests a suite name of their own, and the functions in StepCase
// take it by reference to reach the fixture's state.
class SettingItems : public MenuFixture {};

// One row is one adjustSetting call from a freshly reset state: setup makes the starting value,
// item and direction say what is stepped, and notice and check say what must come out.
struct StepCase {
  const char* name;
  // Runs after resetState and before the context is built, so a row sets only what differs from
  // the reset state. An empty function means the row starts from the defaults.
  std::function<void(SettingItems&)> setup;
  int item;
  int direction;
  const char* notice;  // without " (Saved)"
  // May be nullptr where the notice already shows the new value. The loop tests for that first,
  // because calling an empty std::function throws.
  std::function<bool(SettingItems&)> check;
};

TEST_F(SettingItems, StepsGiveTheirValueAndSavedNotice) {
  // The rows pick the edges of each step. Choices wrap round: aspect 0 back gives 4, and cap 144
  // on gives 0, which is uncapped. Amounts stop at their ends: volume 98 on gives 100, gamma 1.30
  // on stays at 1.30. A value between the choices moves on to a listed one, as cap 75 goes to 90.
  // Without sharpening, filter 0 steps as Bilinear does, so one step on gives Nearest and Sharp is
  // passed over.
  const StepCase cases[] = {
      {"aspect back from 4:3", [](auto& f) { f.rt.options().aspectMode = 0; }, kItemAspect, -1, "Aspect: Auto",
       [](auto& f) { return f.rt.options().aspectMode == 4u; }},
      {"aspect on from Auto", [](auto& f) { f.rt.options().aspectMode = 4; }, kItemAspect, 1, "Aspect: 4:3",
       [](auto& f) { return f.rt.options().aspectMode == 0u; }},
      {"scale 4 on", [](auto& f) { f.quality = &f.fakeQuality; f.fakeQuality.scale = 4; }, kItemInternalScale, 1,
       "GPU Scale: 1x (512x512)", [](auto& f) { return f.fakeQuality.scale == 1; }},
      {"scale 1 back", [](auto& f) { f.quality = &f.fakeQuality; f.fakeQuality.scale = 1; }, kItemInternalScale, -1,
       "GPU Scale: 4x (2048x2048)", [](auto& f) { return f.fakeQuality.scale == 4; }},
      {"msaa 1 on, 2-sample device", [](auto& f) { f.quality = &f.fakeQuality; f.fakeQuality.maxSamples = 2; },
       kItemMsaa, 1, "MSAA: 2x", [](auto& f) { return f.fakeQuality.samples == 2; }},
      {"msaa 2 on, 2-sample device",
       [](auto& f) { f.quality = &f.fakeQuality; f.fakeQuality.maxSamples = 2; f.fakeQuality.samples = 2; },
       kItemMsaa, 1, "MSAA: 1x", [](auto& f) { return f.fakeQuality.samples == 1; }},
      {"msaa 1 on, 4-sample device without 2",
       [](auto& f) { f.quality = &f.fakeQuality; f.fakeQuality.hasTwoSamples = false; }, kItemMsaa, 1, "MSAA: 4x",
       [](auto& f) { return f.fakeQuality.samples == 4; }},
      {"msaa 8 counts as 1", [](auto& f) { f.quality = &f.fakeQuality; f.fakeQuality.samples = 8; }, kItemMsaa, 1,
       "MSAA: 2x", [](auto& f) { return f.fakeQuality.samples == 2; }},
      {"aniso 16 on wraps", [](auto& f) { f.quality = &f.fakeQuality; }, kItemAnisotropy, 1,
       "Anisotropic Filter: Off (1x)", [](auto& f) { return f.fakeQuality.aniso == 1; }},
      {"cap 75 on", [](auto& f) { f.settings.present.fpsCap = 75; }, kItemFpsCap, 1, "FPS Cap: 90",
       [](auto& f) { return f.settings.present.fpsCap == 90; }},
      {"cap 144 on", [](auto& f) { f.settings.present.fpsCap = 144; }, kItemFpsCap, 1, "FPS Cap: Uncapped",
       [](auto& f) { return f.settings.present.fpsCap == 0; }},
      {"filter without sharpening: Sharp", [](auto& f) { f.settings.sharpAvailable = false; }, kItemDisplayFilter, 1,
       "Filter: Nearest", [](auto& f) { return f.settings.present.filter == 2; }},
      {"filter without sharpening: Nearest",
       [](auto& f) { f.settings.sharpAvailable = false; f.settings.present.filter = 2; }, kItemDisplayFilter, -1,
       "Filter: Bilinear", [](auto& f) { return f.settings.present.filter == 1; }},
      {"filter without sharpening: Bilinear",
       [](auto& f) { f.settings.sharpAvailable = false; f.settings.present.filter = 1; }, kItemDisplayFilter, 1,
       "Filter: Nearest", [](auto& f) { return f.settings.present.filter == 2; }},
      {"filter with sharpening cycles", [](auto& f) { f.settings.present.filter = 0; }, kItemDisplayFilter, -1,
       "Filter: Nearest", [](auto& f) { return f.settings.present.filter == 2; }},
      {"volume 98 on, muted", [](auto& f) { f.hotkeys.volume = 98; f.hotkeys.muted = true; }, kItemVolume, 1,
       "Volume: 100%", [](auto& f) { return f.hotkeys.volume == 100 && !f.hotkeys.muted && f.effects.volumes == 1; }},
      {"volume 3 back", [](auto& f) { f.hotkeys.volume = 3; }, kItemVolume, -1, "Volume: 0%",
       [](auto& f) { return f.hotkeys.volume == 0; }},
      {"gamma 0.97 on", [](auto& f) { f.settings.present.gamma = 0.97f; }, kItemGamma, 1, "Display Gamma: 1.00",
       [](auto& f) { return std::abs(f.settings.present.gamma - 1.0f) < 1e-6f; }},
      {"gamma 1.30 on stays", [](auto& f) { f.settings.present.gamma = 1.3f; }, kItemGamma, 1, "Display Gamma: 1.30",
       nullptr},
      {"gamma 0.80 back stays", [](auto& f) { f.settings.present.gamma = 0.8f; }, kItemGamma, -1,
       "Display Gamma: 0.80", nullptr},
      {"deadzone 0.12 on", [](auto& f) { f.rt.setDeadzone(0.12f); }, kItemDeadzone, 1, "Deadzone: 14%",
       [](auto& f) { return std::abs(f.rt.options().stickDeadzone - 0.14f) < 1e-6f; }},
      {"deadzone 0.40 on stays", [](auto& f) { f.rt.setDeadzone(0.4f); }, kItemDeadzone, 1, "Deadzone: 40%", nullptr},
      {"sensitivity 0.1 back", [](auto&) { pad::setMouseOptions(false, 0.1f, false); }, kItemMouseSensitivity, -1,
       "Mouse Sens: 0.2x", [](auto&) { return std::abs(pad::getMouseSensitivity() - 0.2f) < 1e-6f; }},
      {"sensitivity 1.0 on", [](auto&) {}, kItemMouseSensitivity, 1, "Mouse Sens: 1.2x", nullptr},
      {"sensitivity 3.0 on stays", [](auto&) { pad::setMouseOptions(false, 3.0f, false); }, kItemMouseSensitivity, 1,
       "Mouse Sens: 3.0x", nullptr},
      {"fast-forward 2 back", [](auto& f) { f.hotkeys.fastForwardSpeed = 2; }, kItemFastForwardSpeed, -1,
       "Fast-Forward Speed: 3x", [](auto& f) { return f.hotkeys.fastForwardSpeed == 3; }},
      {"sharpness 98 on", [](auto& f) { f.settings.present.sharpness = 98; }, kItemSharpness, 1,
       "CAS Sharpness: 100%", nullptr},
      {"post-fx back", [](auto&) {}, kItemPostFx, -1, "Post-FX: Vibrant", nullptr},
      {"hud toggles", [](auto&) {}, kItemHudAspect, 1, "2D HUD: Stretched",
       [](auto& f) { return !f.rt.options().hudAspect43; }},
      {"mipmaps toggle without renderer", [](auto&) {}, kItemMipmaps, -1, "3D Mipmaps: Off",
       [](auto& f) { return !f.rt.options().vkMipmaps; }},
      {"vsync", [](auto&) {}, kItemVsync, 1, "VSync: Off (VRR/FreeSync)", nullptr},
      {"interp back to Auto", [](auto&) {}, kItemFrameInterp, -1, "Frame Interp: Auto (VRR)",
       [](auto& f) { return f.rt.options().interpolationGuide == 1; }},
      {"interp off releases",
       [](auto& f) { f.settings.present.interpMode = 2; f.rt.options().interpolationGuide = 1; }, kItemFrameInterp, 1,
       "Frame Interp: Off", [](auto& f) { return f.effects.releases == 1 && f.rt.options().interpolationGuide == 0; }},
      {"preset", [](auto&) {}, kItemControlPreset, 1, "Controls: Modern KB+M (LMB=Atk, Wheel=L1/R1, Tab=Map)",
       [](auto&) { return pad::getControlPreset() == pad::kPresetKbm; }},
      {"rumble", [](auto&) {}, kItemRumble, 1, "Rumble: Off", nullptr},
      {"mouse camera", [](auto&) {}, kItemMouseCamera, 1, "Mouse Camera: Captured (F5/Esc to release)", nullptr},
      {"invert y", [](auto&) {}, kItemMouseInvertY, 1, "Mouse Invert Y: On", nullptr},
      {"mute unfocused", [](auto&) {}, kItemMuteUnfocused, 1, "Mute Unfocused: On", nullptr},
      {"pause unfocused off resumes",
       [](auto& f) { f.settings.pauseWhenUnfocused = true; f.settings.pausedByFocus = true; f.rt.setPaused(true); },
       kItemPauseUnfocused, 1, "Pause Unfocused: Off",
       [](auto& f) { return !f.settings.pausedByFocus && f.rt.host().loop.paused.load() == 0; }},
  };
  for (const StepCase& c : cases) {
    // A failure in the loop would otherwise report the same place for each row, so the trace adds
    // the row's name.
    SCOPED_TRACE(c.name);
    // All rows share one fixture object, so each needs a reset. "sensitivity 1.0 on" has an empty
    // setup and expects 1.2x, although the row before it left the sensitivity at 0.2.
    resetState();
    c.setup(*this);
    // Built after setup, since a setup may plug in the fake renderer through quality, and the
    // context has to be made with it.
    MenuContext context = ctx();
    adjustSetting(context, c.item, c.direction);
    // The suffix is expected on each row, also where the value was at its limit and did not move,
    // such as deadzone 0.40 on.
    EXPECT_EQ(noticeText(), std::string(c.notice) + " (Saved)");
    EXPECT_TRUE(platform::fileExists(settingsPath));
    if (c.check) {
      EXPECT_TRUE(c.check(*this));
    }
  }
}

// The slot runs from 1 to 5 and wraps both ways: 5 on gives 1, 1 back gives 5. It is not among the
// values collectHostSettings gathers, so its notice carries no " (Saved)".
TEST_F(SettingItems, SlotStepsWrapAndWriteNothing) {
  // The first entry names std::tuple and so fixes the element type; the plain brace lists after it
  // are converted to the same type.
  for (auto [from, dir, to] : {std::tuple{5, 1, 1}, {1, -1, 5}, {3, 1, 4}}) {
    hotkeys.selectedSlot = from;
    MenuContext context = ctx();
    adjustSetting(context, kItemSaveSlot, dir);
    EXPECT_EQ(hotkeys.selectedSlot, to);
    EXPECT_EQ(noticeText(), "Save State Slot: " + std::to_string(to));
  }
  // Checked once after the loop, because a write by any of the three steps would have left the
  // file there.
  EXPECT_FALSE(platform::fileExists(settingsPath));
}

// The fixture starts with no renderer, so the context's quality is null. The steps must cope with
// that pointer, and the rows must show the fixed text in place of a number.
TEST_F(SettingItems, RendererItemsDoNothingUnderTheSoftwareRenderer) {
  MenuContext context = ctx();
  for (int item : {kItemInternalScale, kItemMsaa, kItemAnisotropy}) {
    adjustSetting(context, item, 1);
    EXPECT_EQ(describeSettingRow(context, item).value, "CPU (N/A)");
  }
  // Mipmaps is only read here, not stepped. Its step works without a renderer, as a row of the
  // first test shows, so it would post a notice and write the file and break the checks below.
  EXPECT_EQ(describeSettingRow(context, kItemMipmaps).value, "CPU (N/A)");
  // One look at the end covers all three steps, since any of them would have left its notice
  // behind.
  EXPECT_TRUE(noticeText().empty());
  EXPECT_FALSE(platform::fileExists(settingsPath));
  EXPECT_EQ(effects.refreshes, 0);
}

// The value still changes when nothing is saved; only the suffix and the file are missing. Dither
// starts on, and each expected text depends on the steps before it: Off and back on in each round
// of the loop, then Off with saving allowed, then On without it.
TEST_F(SettingItems, WithoutSavingNoNoticeSaysSaved) {
  // Both texts switch saving off, so the variable does not have to be exactly "1".
  for (const char* value : {"1", "yes"}) {
    setVar("VELQUOR_NO_SAVE_SETTINGS", value);
    MenuContext context = ctx();
    adjustSetting(context, kItemDither, 1);
    EXPECT_EQ(noticeText(), "Deband Dither: Off");
    EXPECT_FALSE(platform::fileExists(settingsPath));
    // Puts dither back on, so that the next round, and the step after the loop, start from the
    // same value and expect "Off" again.
    adjustSetting(context, kItemDither, 1);
  }
  // A variable that is set to "0" leaves saving on, so being set is not enough to stop it.
  setVar("VELQUOR_NO_SAVE_SETTINGS", "0");
  MenuContext context = ctx();
  adjustSetting(context, kItemDither, 1);
  EXPECT_EQ(noticeText(), "Deband Dither: Off (Saved)");
  // Saving is still allowed by the variable here, so the missing suffix comes from the context
  // alone. persistSettings returns false when there is no ready window.
  MenuContext headless = ctx(false);
  adjustSetting(headless, kItemDither, 1);
  EXPECT_EQ(noticeText(), "Deband Dither: On");
}

// The rows are read without any step, so this checks the texts by themselves. Scale 3 shows as 3 *
// 512 = 1536 each way, and a muted volume still shows its level of 35.
TEST_F(SettingItems, RowsShowLabelsAndValues) {
  quality = &fakeQuality;
  fakeQuality.scale = 3;
  hotkeys.muted = true;
  hotkeys.volume = 35;
  // The window gets the size of the fixture's monitor, which is what adds "Native" to the
  // resolution text.
  window.w = 1920;
  window.h = 1080;
  MenuContext context = ctx();
  // The last two rows lie just outside the range of 30 items, one past each end. They must give an
  // empty row that is no action, not read beside the label table.
  const struct {
    int item;
    const char* label;
    const char* value;
    bool action;
  } rows[] = {
      {kItemAspect, "Aspect Ratio [F7]", "4:3", false},
      {kItemResolution, "Resolution", "1920x1080 (16:9 Native)", false},
      {kItemInternalScale, "Internal Scale [F8]", "3x (1536x1536)", false},
      {kItemMsaa, "Hardware MSAA [F6]", "Off (1x)", false},
      {kItemMipmaps, "3D Mipmaps", "On (Trilinear)", false},
      {kItemVolume, "Master Volume [F3]", "Muted (35%)", false},
      {kItemQuickSave, "Quick Save State [F1]", "Save Slot 1 >", true},
      {kItemQuickLoad, "Quick Load State [Shift+F1]", "Load Slot 1 >", true},
      {kItemCustomizeControls, "Customize Controls...", "Open Remapper >", true},
      {kItemDeadzone, "Analog Deadzone", "12%", false},
      {kItemMouseSensitivity, "Mouse Sensitivity", "1.0x", false},
      {30, "", "", false},
      {-1, "", "", false},
  };
  for (const auto& r : rows) {
    const SettingRow row = describeSettingRow(context, r.item);
    EXPECT_EQ(row.label, r.label) << r.item;
    EXPECT_EQ(row.value, r.value) << r.item;
    EXPECT_EQ(row.isAction, r.action) << r.item;
  }
  // One bound slot is enough to turn "Open Remapper >" into a count. The same context is used
  // again, so the row must read the bindings at the time of the call.
  pad::setBindingFromText(5, "SPACE");
  EXPECT_EQ(describeSettingRow(context, kItemCustomizeControls).value, "1 Custom >");
}

// Covers the way into fullscreen through the resolution list and the way out through the display
// mode, and that the size remembered for windowed use is not overwritten by the monitor's.
TEST_F(SettingItems, ResolutionOntoTheMonitorSizeGoesBorderlessAndKeepsTheWindowedSize) {
  window.w = 1600;
  window.h = 900;
  // Starting from an empty text means that a size found there later must have been put there by
  // the steps.
  settings.windowSizeText.clear();
  MenuContext context = ctx();
  // Step until the native entry comes up; each windowed step centres the window.
  for (int k = 0; k < 12 && !settings.borderless; ++k) adjustSetting(context, kItemResolution, 1);
  // An assertion that ends the test, because the loop above also stops after 12 steps without
  // reaching borderless, and then nothing below would mean anything.
  ASSERT_TRUE(settings.borderless);
  EXPECT_TRUE(window.borderless);
  EXPECT_EQ(noticeText(), "Resolution: 1920x1080 (16:9 Native) [Fullscreen] (Saved)");
  // The text holds the size of an earlier windowed step. takeWindowSize does nothing while
  // borderless is set, so the save made in fullscreen cannot replace it with 1920x1080.
  EXPECT_FALSE(settings.windowSizeText.empty());
  EXPECT_NE(settings.windowSizeText, "1920x1080");
  adjustSetting(context, kItemDisplayMode, 1);
  EXPECT_FALSE(settings.borderless);
  EXPECT_EQ(noticeText(), "Display: Windowed (Saved)");
}

TEST_F(SettingItems, QuickSaveClosesTheMenuAndPostsTheRequest) {
  hotkeys.menuOpen = true;
  hotkeys.selectedSlot = 3;
  pad::setUiInputCapture(true);
  MenuContext context = ctx();
  // The load item is stepped, so the request expected below has kind 2 and the path of slot 3, the
  // slot chosen above.
  adjustSetting(context, kItemQuickLoad, 1);
  EXPECT_FALSE(hotkeys.menuOpen);
  EXPECT_TRUE(menu.slotInfoRefresh);
  // The request is guarded by its own mutex, so the test holds it while reading kind and path. It
  // is taken only after the step has finished.
  std::lock_guard<std::mutex> lock(rt.host().quickAction.mutex);
  EXPECT_EQ(rt.host().quickAction.kind, 2u);
  EXPECT_NE(rt.host().quickAction.path.find("/slot3.ps2state"), std::string::npos) << rt.host().quickAction.path;
}

// Walks the line through its parts: renderer, the way frames are presented, interpolation and
// saving. The fake renderer's defaults give 2x, 1 sample and 16x filtering.
TEST_F(SettingItems, InformationLine) {
  MenuContext software = ctx();
  EXPECT_EQ(menuInfoLine(software, {}), "CPU Software GS | Auto-Saved");
  quality = &fakeQuality;
  settings.present.interpMode = 1;
  setVar("VELQUOR_NO_SAVE_SETTINGS", "1");
  // A new context is needed after quality is set; the one made before still stands for the
  // software renderer.
  MenuContext vk = ctx();
  EXPECT_EQ(menuInfoLine(vk, FrameFacts{true, true}),
            "Vulkan 2x 1xMSAA 16xAF | Zero-Copy GL | Interp:60+DepthGuide | Save Off");
  // The context is kept although the mode changes, so the line must follow the live settings.
  // Empty frame facts turn "Zero-Copy GL" into "CPU Present".
  settings.present.interpMode = 2;
  EXPECT_EQ(menuInfoLine(vk, {}), "Vulkan 2x 1xMSAA 16xAF | CPU Present | Interp:Auto | Save Off");
}

}  // namespace
}  // namespace menu
