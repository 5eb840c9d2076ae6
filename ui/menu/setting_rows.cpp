// The label and value text of each item as the menu shows them, and the
// binding slots' display names.
#include <cmath>
#include <cstdio>

#include "config/env_settings.h"
#include "config/window_sizes.h"
#include "input/bindings.h"
#include "input/pad_ports.h"
#include "input/pointer_and_menus.h"
#include "ui/menu/menu_actions.h"
#include "ui/menu/menu_text.h"
#include "runtime/ps2_runtime.h"

namespace menu {
namespace {

// Indexed by item number, so the order must be that of the kItem constants, and a new item needs
// its label at the same place. Too few labels would still compile and leave null pointers at the
// end. The keys in brackets are plain text here: changing a hotkey elsewhere does not change them.
constexpr const char* kLabels[kItemCount] = {
    "Aspect Ratio [F7]",     "2D HUD Aspect",          "Resolution",          "Display Mode [F11]",
    "Internal Scale [F8]",   "Hardware MSAA [F6]",     "3D Mipmaps",          "Anisotropic Filter",
    "Display Filter [F10]",  "Frame Interp [Ctrl+F4]", "VSync",               "Host FPS Cap [F9]",
    "Master Volume [F3]",    "Mute When Unfocused",    "Pause When Unfocused", "Fast-Forward Speed [F4]",
    "CAS Sharpness",         "Deband Dither",          "Display Gamma",       "Post-FX",
    "Save State Slot",       "Quick Save State [F1]",  "Quick Load State [Shift+F1]", "Control Preset",
    "Customize Controls...", "Gamepad Rumble",         "Analog Deadzone",     "Mouse Camera [F5]",
    "Mouse Sensitivity",     "Mouse Invert Y",
};

// Shown by the four renderer rows when the context has no RendererQuality.
constexpr const char* kNoRenderer = "CPU (N/A)";

// Without a window the size is taken as 0x0, so the row still has a text.
std::string resolutionText(const MenuContext& ctx) {
  const int w = ctx.window ? ctx.window->width() : 0;
  const int h = ctx.window ? ctx.window->height() : 0;
  const platform::HostWindow::Rect m = currentMonitor(ctx);
  // The size counts as native only if both sides equal the monitor's. The test for a width above 0
  // keeps a 0x0 window from matching a monitor reported as 0x0.
  return app::windowSizeLabel(w, h, m.width > 0 && w == m.width && h == m.height);
}

// Width and height are worked out apart, as the horizontal scale can differ from the main one.
// Scale 3 both ways gives "3x (1536x1536)"; a horizontal scale of 0 is raised to 1, so the width
// is never below 512.
std::string scaleText(RendererQuality& q) {
  const int scale = q.renderScale();
  return std::to_string(scale) + "x (" + std::to_string(std::max(1, q.horizontalRenderScale()) * 512) + "x" +
         std::to_string(scale * 512) + ")";
}

std::string customText() {
  const size_t n = pad::exportCustomBindings().size();
  return n ? std::to_string(n) + " Custom >" : std::string("Open Remapper >");
}

// Reads the live values at each call and keeps nothing, so a change made by a hotkey shows the
// next time the row is described. The values come from the runtime's options, the display
// settings, the hotkey state, the renderer and the pad module.
std::string valueText(const MenuContext& ctx, int item) {
  const PS2Runtime& rt = ctx.runtime;
  const HostDisplaySettings& s = ctx.settings;
  const ps2_present::PresentSettings& p = s.present;
  RendererQuality* q = ctx.quality;
  const int slot = ctx.hotkeys.selectedSlot;
  switch (item) {
    case kItemAspect: return app::aspectModeName(static_cast<int>(rt.options().aspectMode));
    case kItemHudAspect: return rt.options().hudAspect43 ? "4:3 (Aspect-Correct)" : "Stretch";
    case kItemResolution: return resolutionText(ctx);
    case kItemDisplayMode: return s.borderless ? "Borderless Fullscreen" : "Windowed";
    case kItemInternalScale: return q ? scaleText(*q) : kNoRenderer;
    case kItemMsaa: return q ? levelText(q->msaaSamples()) : kNoRenderer;
    // The option can be stepped without a renderer too, but the row then shows the fixed text and
    // not the stored choice.
    case kItemMipmaps: return q ? (rt.options().vkMipmaps ? "On (Trilinear)" : "Off") : kNoRenderer;
    case kItemAnisotropy: return q ? levelText(q->anisotropy()) : kNoRenderer;
    // Availability goes along with the mode, because the filter steps differently when sharpening
    // is missing.
    case kItemDisplayFilter: return app::displayFilterName(p.filter, s.sharpAvailable);
    case kItemFrameInterp: return app::frameInterpModeName(p.interpMode);
    case kItemVsync: return p.vsync ? "On" : "Off (VRR / FreeSync)";
    // A cap of 0 means no limit, so it must not be printed as a number.
    case kItemFpsCap: return p.fpsCap ? std::to_string(p.fpsCap) + " FPS" : std::string("Uncapped");
    case kItemVolume: {
      const std::string v = std::to_string(ctx.hotkeys.volume) + "%";
      // Muting leaves the level alone, so it stays visible: volume 35 muted gives "Muted (35%)".
      return ctx.hotkeys.muted ? "Muted (" + v + ")" : v;
    }
    case kItemMuteUnfocused: return onOffText(s.muteWhenUnfocused);
    case kItemPauseUnfocused: return onOffText(s.pauseWhenUnfocused);
    case kItemFastForwardSpeed: return std::to_string(ctx.hotkeys.fastForwardSpeed) + "x";
    case kItemSharpness: return std::to_string(p.sharpness) + "%";
    case kItemDither: return p.dither ? "On (IGN)" : "Off";
    case kItemGamma: return formatNumber("%.2f", p.gamma);
    case kItemPostFx: return app::postFxDisplayName(p.postFx);
    case kItemSaveSlot: return "Slot " + std::to_string(slot);
    case kItemQuickSave: return "Save Slot " + std::to_string(slot) + " >";
    case kItemQuickLoad: return "Load Slot " + std::to_string(slot) + " >";
    case kItemControlPreset: return pad::getControlPreset() == pad::kPresetKbm ? "Modern KB+M" : "Classic KB";
    case kItemCustomizeControls: return customText();
    case kItemRumble: return onOffText(pad::isRumbleEnabled());
    // Rounded, not cut off: 0.12 as a float is slightly below 0.12, so times 100 it is about
    // 11.9999997, which a plain cast would show as 11%.
    case kItemDeadzone: return std::to_string(std::lround(rt.options().stickDeadzone * 100.0)) + "%";
    case kItemMouseCamera: return pad::isMouseCameraEnabled() ? "Captured" : "Off (RMB Hold)";
    case kItemMouseSensitivity: return formatNumber("%.1fx", pad::getMouseSensitivity());
    case kItemMouseInvertY: return onOffText(pad::isMouseInvertY());
    // The caller has already checked the range, so an item lands here only if it has no case of
    // its own, and its row then shows an empty value.
    default: return {};
  }
}

}  // namespace

// The order is that of the binding slots, so slot 5 is "Cross". A slot outside the table gives an
// empty text, not a null pointer, and callers can print the result as it is.
const char* bindingSlotDisplayName(int slot) {
  static constexpr const char* kNames[kRemapSlots] = {
      "D-Pad Up",     "D-Pad Down",    "D-Pad Left",   "D-Pad Right",   "Square",       "Cross",
      "Circle",       "Triangle",      "L1",           "R1",            "L2",           "R2",
      "Start",        "Select",        "L3",           "R3",            "L-Stick Up",   "L-Stick Down",
      "L-Stick Left", "L-Stick Right", "R-Stick Up",   "R-Stick Down",  "R-Stick Left", "R-Stick Right",
  };
  return slot >= 0 && slot < kRemapSlots ? kNames[slot] : "";
}

SettingRow describeSettingRow(const MenuContext& ctx, int item) {
  // Must come before the label lookup, which has no check of its own. Items -1 and 30 both return
  // an empty row here.
  if (item < 0 || item >= kItemCount) return {};
  return SettingRow{kLabels[item], valueText(ctx, item), isActionItem(item)};
}

}  // namespace menu
