/*
 * Carries out a step on one settings item, chosen by its SettingItem number. adjustSetting is the
 * way in: it reduces the direction to -1 or 1, then handles the item itself or passes it to a step
 * helper, with stepSimple as the fallback. The steps here change the value where it lives (runtime
 * options, display settings, hotkeys, pad or renderer), call the effects that depend on it, and
 * build the notice last so that it shows the new value. Quick save, quick load and the remapper
 * entry change the menu's own state instead.
 */
#include "ui/menu/menu_actions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "config/env_settings.h"
#include "config/window_sizes.h"
#include "input/bindings.h"
#include "input/pad_ports.h"
#include "input/pointer_and_menus.h"
#include "runtime/host/autotest.h"
#include "ui/menu/menu_text.h"
#include "runtime/process_globals.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"

namespace menu {
namespace {

// Index of `value` in `list`, 0 when absent.
template <size_t N>
int indexIn(const std::array<int, N>& list, int count, int value) {
  // Looks only at the first count entries, as lists may be padded with zeros after them. An absent
  // value counts as the first entry: an FPS cap of 75 stepped up is treated as 60 and becomes 90.
  for (int k = 0; k < count; ++k)
    if (list[k] == value) return k;
  return 0;
}

// Writes one field of the process-wide record under its mutex, and only while the record belongs
// to this runtime, so another runtime's entry is left alone.
void setRegistration(PS2Runtime& rt, uint32_t ActiveRuntimeRecord::*field, int value) {
  std::lock_guard<std::mutex> lock(activeRuntimeMutex);
  if (activeRuntimeRecord.runtime == &rt) activeRuntimeRecord.*field = static_cast<uint32_t>(value);
}

void stepInternalScale(MenuContext& ctx, int dir) {
  RendererQuality* q = ctx.quality;
  if (!q) return;
  // Cycles 1..4. The 3 is -1 for the zero base plus 4 against a negative: 4 stepped up is 8 % 4 +
  // 1 = 1, and 1 stepped down is 3 % 4 + 1 = 4.
  const int scale = wrapIndex(q->renderScale() + dir + 3, 4) + 1;
  q->setRenderScale(scale);
  // Read after the new scale is set, as the horizontal scale may differ from it. At least 1, so
  // the notice doesn't show a width of 0.
  const int horizontal = std::max(1, q->horizontalRenderScale());
  setRegistration(ctx.runtime, &ActiveRuntimeRecord::renderScale, scale);
  ctx.effects.displayRefresh();
  ctx.effects.titleRefresh();
  persistAndNotify(ctx, "GPU Scale: " + std::to_string(scale) + "x (" + std::to_string(horizontal * 512) + "x" +
                            std::to_string(scale * 512) + ")");
}

void stepMsaa(MenuContext& ctx, int dir) {
  RendererQuality* q = ctx.quality;
  if (!q) return;
  // Level 1 is there on any device; 2 and 4 join if the maximum allows. A maximum of 2 gives {1,
  // 2}.
  std::array<int, 3> list{1, 0, 0};
  int count = 1;
  if (q->maxMsaaSamples() > 1) list[count++] = 2;
  if (q->maxMsaaSamples() > 3) list[count++] = 4;
  // A level the device lacks gives the old count again: step past it, or
  // the row could never leave it (a device with 4 samples but not 2).
  const int before = q->msaaSamples();
  int index = indexIn(list, count, before);
  // With 4 samples but not 2, stepping up from 1 tries 2, reads 1 back, and goes on to 4. At most
  // count tries, so a device with only one level ends the loop too.
  for (int tries = 0; tries < count; ++tries) {
    index = wrapIndex(index + dir, count);
    q->setMsaa(list[index]);
    if (q->msaaSamples() != before) break;
  }
  const int samples = q->msaaSamples();
  setRegistration(ctx.runtime, &ActiveRuntimeRecord::msaaSamples, samples);
  // No sample count to report: the step ends without effects or a notice.
  if (samples == 0) return;
  ctx.effects.displayRefresh();
  ctx.effects.titleRefresh();
  persistAndNotify(ctx, "MSAA: " + std::to_string(samples) + "x");
}

void stepAnisotropy(MenuContext& ctx, int dir) {
  RendererQuality* q = ctx.quality;
  if (!q) return;
  // Powers of two up to the device's maximum: with 8 the list is {1, 2, 4, 8}. The level is read
  // back after setting, so the notice shows what the renderer took.
  std::array<int, 5> list{1, 0, 0, 0, 0};
  int count = 1;
  for (int level : {2, 4, 8, 16})
    if (level <= q->maxAnisotropy()) list[count++] = level;
  q->setAnisotropy(list[wrapIndex(indexIn(list, count, q->anisotropy()) + dir, count)]);
  const int level = q->anisotropy();
  if (level == 0) return;
  ctx.effects.displayRefresh();
  persistAndNotify(ctx, "Anisotropic Filter: " + levelText(level));
}

void stepFilter(MenuContext& ctx, int dir) {
  int& mode = ctx.settings.present.filter;
  // With sharp available the three modes cycle by direction. Without it the step swaps nearest and
  // bilinear whatever the direction, and any mode other than nearest goes to nearest.
  if (ctx.settings.sharpAvailable)
    mode = wrapIndex(mode + dir + 3, 3);
  else
    mode = mode == app::kFilterNearest ? app::kFilterBilinear : app::kFilterNearest;
  ctx.effects.titleRefresh();
  persistAndNotify(ctx, std::string("Filter: ") + app::displayFilterName(mode, ctx.settings.sharpAvailable));
}

void stepFpsCap(MenuContext& ctx, int dir) {
  // 0 stands for no cap and comes last, so stepping up from 144 gives Uncapped and once more gives
  // 60.
  static constexpr std::array<int, 5> kCaps{60, 90, 120, 144, 0};
  int& cap = ctx.settings.present.fpsCap;
  cap = kCaps[wrapIndex(indexIn(kCaps, 5, cap) + dir, 5)];
  ctx.effects.titleRefresh();
  persistAndNotify(ctx, "FPS Cap: " + (cap ? std::to_string(cap) : std::string("Uncapped")));
}

// Kind 1 saves and 2 loads, on the slot selected by the hotkeys. The slot records are marked for
// reading again, since a save changes them, and the menu closes.
void quickAction(MenuContext& ctx, int kind) {
  ctx.runtime.requestSaveStateAction(kind, saveStatePathForSlot(ctx.runtime, ctx.hotkeys.selectedSlot));
  ctx.menu.slotInfoRefresh = true;
  closeMenu(ctx);
}

// Items whose step is one line of state and a notice.
void stepSimple(MenuContext& ctx, int item, int dir) {
  HostDisplaySettings& s = ctx.settings;
  ps2_present::PresentSettings& p = s.present;
  PS2Runtime& rt = ctx.runtime;
  // On/off items flip whatever the direction; numeric ones clamp at their ends or wrap.
  switch (item) {
    case kItemHudAspect:
      rt.options().hudAspect43 = rt.options().hudAspect43 ? 0 : 1;
      ctx.effects.displayRefresh();
      return persistAndNotify(
          ctx, std::string("2D HUD: ") + (rt.options().hudAspect43 ? "4:3 Aspect-Correct" : "Stretched"));
    case kItemMipmaps:
      rt.setVulkanMipmaps(!rt.options().vkMipmaps);
      ctx.effects.displayRefresh();
      return persistAndNotify(ctx, "3D Mipmaps: " + onOffText(rt.options().vkMipmaps));
    case kItemVsync:
      p.vsync = !p.vsync;
          ctx.effects.titleRefresh();
      return persistAndNotify(ctx, std::string("VSync: ") + (p.vsync ? "On" : "Off (VRR/FreeSync)"));
    case kItemVolume:
      // Any volume step unmutes, even one that leaves the volume at 0 or 100.
      ctx.hotkeys.muted = false;
      ctx.hotkeys.volume = std::clamp(ctx.hotkeys.volume + 5 * dir, 0, 100);
      ctx.effects.applyMasterVolume();
      return persistAndNotify(ctx, "Volume: " + std::to_string(ctx.hotkeys.volume) + "%");
    case kItemMuteUnfocused:
      s.muteWhenUnfocused = !s.muteWhenUnfocused;
      ctx.effects.applyMasterVolume();
      return persistAndNotify(ctx, "Mute Unfocused: " + onOffText(s.muteWhenUnfocused));
    case kItemPauseUnfocused:
      s.pauseWhenUnfocused = !s.pauseWhenUnfocused;
      // With the option off, regaining focus may no longer lift a pause that losing it made, so it
      // is lifted here. A pause from another source has pausedByFocus false and stays.
      if (!s.pauseWhenUnfocused && s.pausedByFocus) {
        s.pausedByFocus = false;
        rt.setPaused(false);
      }
      return persistAndNotify(ctx, "Pause Unfocused: " + onOffText(s.pauseWhenUnfocused));
    case kItemFastForwardSpeed:
      ctx.hotkeys.fastForwardSpeed = ctx.hotkeys.fastForwardSpeed == 3 ? 2 : 3;
      // A fast-forward already running takes the new speed at once; otherwise only the stored
      // speed changes.
      if (rt.host().loop.fastForward.load()) rt.setFastForward(true, ctx.hotkeys.fastForwardSpeed);
      return persistAndNotify(ctx, "Fast-Forward Speed: " + std::to_string(ctx.hotkeys.fastForwardSpeed) + "x");
    case kItemSharpness:
      p.sharpness = std::clamp(p.sharpness + 4 * dir, 0, 100);
      return persistAndNotify(ctx, "CAS Sharpness: " + std::to_string(p.sharpness) + "%");
    case kItemDither:
      p.dither = !p.dither;
      return persistAndNotify(ctx, "Deband Dither: " + onOffText(p.dither));
    case kItemGamma:
      // Counts in steps of 0.05 from 16 to 26, so 0.80 to 1.30: 1.00 is step 20, and one up is 21,
      // or 1.05. Rounding to a whole step first keeps float error from building up.
      p.gamma = static_cast<float>(std::clamp(static_cast<int>(std::lround(p.gamma * 20.0)) + dir, 16, 26)) * 0.05f;
      return persistAndNotify(ctx, "Display Gamma: " + formatNumber("%.2f", p.gamma));
    case kItemPostFx:
      p.postFx = wrapIndex(p.postFx + dir + 3, 3);
      return persistAndNotify(ctx, std::string("Post-FX: ") + app::postFxDisplayName(p.postFx));
    case kItemSaveSlot:
      // Slots are 1..5: 5 stepped up is 10 % 5 + 1 = 1, and 1 stepped down is 4 % 5 + 1 = 5. The
      // choice gets a notice only, without persistAndNotify.
      ctx.hotkeys.selectedSlot = wrapIndex(ctx.hotkeys.selectedSlot + dir + 4, 5) + 1;
      return ps2_present::setTimedNotice(ctx.notice, "Save State Slot: " + std::to_string(ctx.hotkeys.selectedSlot),
                                         true);
    case kItemControlPreset: {
      const bool kbm = pad::getControlPreset() != pad::kPresetKbm;
      pad::setControlPreset(kbm ? pad::kPresetKbm : pad::kPresetClassic);
      return persistAndNotify(ctx, std::string("Controls: ") + (kbm ? "Modern KB+M (LMB=Atk, Wheel=L1/R1, Tab=Map)"
                                                                     : "Classic KB (WASD+ZXCV)"));
    }
    case kItemRumble:
      pad::setRumbleEnabled(!pad::isRumbleEnabled());
      return persistAndNotify(ctx, "Rumble: " + onOffText(pad::isRumbleEnabled()));
    case kItemDeadzone: {
      // Whole percent in steps of 2, 0 to 40. Rounding matters: 0.12f * 100 lies just below 12 and
      // would be cut to 11.
      const int percent =
          std::clamp(static_cast<int>(std::lround(rt.options().stickDeadzone * 100.0)) + 2 * dir, 0, 40);
      rt.setDeadzone(static_cast<float>(percent) * 0.01f);
      return persistAndNotify(ctx, "Deadzone: " + std::to_string(percent) + "%");
    }
    case kItemMouseCamera:
      pad::setMouseCameraEnabled(!pad::isMouseCameraEnabled());
      return persistAndNotify(ctx, std::string("Mouse Camera: ") + (pad::isMouseCameraEnabled()
                                                                        ? "Captured (F5/Esc to release)"
                                                                        : "Off (RMB Hold)"));
    case kItemMouseSensitivity: {
      // Tenths in steps of 2, from 0.2x to 3.0x: 1.0 is 10, and one step up is 12, or 1.2x.
      const int tenths = std::clamp(static_cast<int>(std::lround(pad::getMouseSensitivity() * 10.0)) + 2 * dir, 2, 30);
      // setMouseOptions takes the three options together, so the other two are read and passed
      // back unchanged.
      pad::setMouseOptions(pad::isMouseCameraEnabled(), static_cast<float>(tenths) * 0.1f, pad::isMouseInvertY());
      return persistAndNotify(ctx, "Mouse Sens: " + formatNumber("%.1fx", tenths * 0.1));
    }
    case kItemMouseInvertY:
      pad::setMouseOptions(pad::isMouseCameraEnabled(), pad::getMouseSensitivity(), !pad::isMouseInvertY());
      return persistAndNotify(ctx, "Mouse Invert Y: " + onOffText(pad::isMouseInvertY()));
    default:
      return;
  }
}

}  // namespace

// Clears the remapper and capture flags too, so the menu next opens on a tab page and no key is
// still awaited. The tab and selection are kept.
void closeMenu(MenuContext& ctx) {
  ctx.hotkeys.menuOpen = false;
  ctx.menu.remapperOpen = false;
  ctx.menu.capturing = false;
  pad::setUiInputCapture(false);
}

void adjustSetting(MenuContext& ctx, int item, int direction) {
  // Only the sign counts, and 0 steps forward.
  const int dir = direction < 0 ? -1 : 1;
  PS2Runtime& rt = ctx.runtime;
  switch (item) {
    case kItemAspect:
      rt.options().aspectMode =
          static_cast<uint32_t>(wrapIndex(static_cast<int>(rt.options().aspectMode) + dir + 5, 5));
      rt.pushDisplayAspect();
      ctx.effects.displayRefresh();
      ctx.effects.titleRefresh();
      return persistAndNotify(ctx,
                              std::string("Aspect: ") + app::aspectModeName(static_cast<int>(rt.options().aspectMode)));
    case kItemResolution: return stepResolution(ctx, dir);
    case kItemDisplayMode: return toggleDisplayMode(ctx);
    case kItemInternalScale: return stepInternalScale(ctx, dir);
    case kItemMsaa: return stepMsaa(ctx, dir);
    case kItemAnisotropy: return stepAnisotropy(ctx, dir);
    case kItemDisplayFilter: return stepFilter(ctx, dir);
    case kItemFrameInterp: {
      int& mode = ctx.settings.present.interpMode;
      mode = wrapIndex(mode + dir + 3, 3);
      // The guide runs only with a mode chosen and a display to show it; headless keeps it off
      // while the mode itself is still stored.
      rt.applyInterpolationGuide(mode != app::kFrameInterpOff && !isHeadless());
      ctx.effects.displayRefresh();
      // Released only on reaching Off; moving between the other modes keeps what interpolation
      // holds.
      if (mode == app::kFrameInterpOff) ctx.effects.releaseInterpolation();
      return persistAndNotify(ctx, std::string("Frame Interp: ") + app::frameInterpModeName(mode));
    }
    case kItemFpsCap: return stepFpsCap(ctx, dir);
    case kItemQuickSave: return quickAction(ctx, 1);
    case kItemQuickLoad: return quickAction(ctx, 2);
    case kItemCustomizeControls:
      // The menu stays open and shows the remapper page from its first cell, with no capture left
      // over.
      ctx.menu.remapperOpen = true;
      ctx.menu.remapperSelection = 0;
      ctx.menu.capturing = false;
      return;
    default: return stepSimple(ctx, item, dir);
  }
}

}  // namespace menu
