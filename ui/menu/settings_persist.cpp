/*
 * Gathers the live settings of the run, merges them with the settings file on disk and writes the
 * result, then tells the player whether that worked. persistAndNotify calls persistSettings, which
 * reads the file first, because the file supplies what the run cannot: renderer values when no
 * renderer is present, overridden values, and binding lines the run left alone.
 * collectHostSettings builds the new values from the context and the pad module, and
 * bindingsToSave then settles the controls. Collecting also has a side effect, as it may update
 * the window size text in the shared display settings.
 */
#include "ui/menu/menu_actions.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "config/text_parse.h"
#include "input/bindings.h"
#include "input/pad_ports.h"
#include "input/pointer_and_menus.h"
#include "platform/host_media.h"
#include "runtime/ps2_runtime.h"

namespace menu {
namespace {

// These are the words of the file, kept apart from the menu's display names. Mode 0 and any number
// outside 1 to 4 are written as "4:3".
const char* aspectKey(uint32_t mode) {
  switch (mode) {
    case 1: return "16:10";
    case 2: return "16:9";
    case 3: return "21:9";
    case 4: return "auto";
    default: return "4:3";
  }
}

// Mode 0 is written as "sharp" without asking whether sharpening is available in this run.
const char* filterKey(int mode) {
  switch (mode) {
    case 1: return "bilinear";
    case 2: return "nearest";
    default: return "sharp";
  }
}

const char* interpKey(int mode) {
  switch (mode) {
    case 1: return "60";
    case 2: return "auto";
    default: return "off";
  }
}

const char* postFxKey(int mode) {
  switch (mode) {
    case 1: return "crt";
    case 2: return "vibrant";
    default: return "off";
  }
}

// Remembers the size only from a ready, windowed window within 640x480 to 7680x4320; otherwise the
// earlier text stays. So 1280x720 is taken, while 600x400 is not.
void takeWindowSize(MenuContext& ctx) {
  if (ctx.settings.borderless || !ctx.window || !ctx.window->isReady()) return;
  const int w = ctx.window->width(), h = ctx.window->height();
  if (w >= 640 && w <= 7680 && h >= 480 && h <= 4320) ctx.settings.windowSizeText = app::formatWindowSize(w, h);
}

// A missing line gives nullopt and not an empty text, so that "no line" and "a line with an empty
// value" compare as different.
std::optional<std::string> textOf(const pad::ControlsMap& map, const std::string& name) {
  const auto it = map.find(name);
  return it == map.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// The bindings a save writes: the live custom slots, except that a slot the
// run left as the file set it keeps the file's lines as written (input names
// this version does not know stay in them), and a line for a button this
// version does not know stays.
pad::ControlsMap bindingsToSave(const pad::ControlsMap& stored, const pad::ControlsMap& live) {
  // The file's lines go through a table of their own and out again, which puts them in the same
  // form as the live export. "cross=Space,NewName" comes out as "Space" and so equals a live
  // "Space", although the raw texts differ.
  pad::BindingTable fromFile;
  fromFile.apply(stored);
  const pad::ControlsMap atStart = fromFile.exportCustom();
  const auto keepsFileLine = [&](const std::string& name) {
    int slot = -1;
    if (!pad::parsePadButtonName(name, slot) || slot < 0 || slot >= pad::kBindingSlots) return true;
    // Both maps are looked up under the slot's own name, because the file may use another name for
    // the same button.
    const std::string slotName = pad::padButtonName(slot);
    return textOf(atStart, slotName) == textOf(live, slotName);
  };
  // Starting from the live lines settles the changed slots: if cross went from Space to Enter, its
  // live line stays, and if it was reset there is no line to write.
  pad::ControlsMap out = live;
  // An unchanged slot's exported line goes: the file's lines give that slot,
  // under whatever names they use.
  for (const auto& entry : stored) {
    int slot = -1;
    // The name is parsed again because keepsFileLine is also true for unknown buttons, which have
    // no slot whose line could be erased.
    if (keepsFileLine(entry.first) && pad::parsePadButtonName(entry.first, slot)) out.erase(pad::padButtonName(slot));
  }
  // A loop of its own, after all the erasing. In a single loop, a second name for the same slot
  // could erase a line that was just put back.
  for (const auto& [name, text] : stored)
    if (keepsFileLine(name)) out[name] = text;
  return out;
}

}  // namespace

app::PersistentSettings collectHostSettings(MenuContext& ctx, const app::PersistentSettings& stored) {
  const PS2Runtime& rt = ctx.runtime;
  const HostDisplaySettings& s = ctx.settings;
  const ps2_present::PresentSettings& p = s.present;
  app::PersistentSettings out;
  out.aspect = aspectKey(rt.options().aspectMode);
  out.hud_aspect = rt.options().hudAspect43 ? "4:3" : "stretch";
  // The file's renderer values come first and are replaced below only if there is a renderer, so a
  // run without one does not lose them.
  out.gs_scale = stored.gs_scale;
  out.msaa = stored.msaa;
  out.aniso = stored.aniso;
  out.texture_pack = stored.texture_pack;
  if (RendererQuality* q = ctx.quality) {
    out.gs_scale = q->renderScale();
    out.msaa = q->msaaSamples();
    out.aniso = q->anisotropy();
    // An empty folder from the renderer leaves the file's entry in place.
    if (std::string pack = q->texturePackDirectory(); !pack.empty()) out.texture_pack = std::move(pack);
  }
  out.mipmaps = rt.options().vkMipmaps != 0;
  out.filter = filterKey(p.filter);
  out.frame_interp = interpKey(p.interpMode);
  out.sharpness = std::clamp(p.sharpness, 0, 100);
  out.dither = p.dither;
  out.gamma = std::clamp(p.gamma, 0.8f, 1.3f);
  out.post_fx = postFxKey(p.postFx);
  out.pause_unfocused = s.pauseWhenUnfocused;
  // Only 2 and 3 can reach the file; any other speed is written as 2.
  out.fast_forward_speed = ctx.hotkeys.fastForwardSpeed == 3 ? 3 : 2;
  out.fps = p.fpsCap;
  out.vsync = p.vsync;
  out.vsync_hz = s.vsyncHz;
  out.fullscreen = s.borderless;
  // Has to run before the next line, which copies the text it may just have updated.
  takeWindowSize(ctx);
  out.window_size = s.windowSizeText;
  out.volume = ctx.hotkeys.volume;
  out.muted = ctx.hotkeys.muted;
  out.mute_unfocused = s.muteWhenUnfocused;
  out.control_preset = pad::getControlPreset() == pad::kPresetKbm ? "kbm" : "classic";
  out.rumble = pad::isRumbleEnabled();
  out.mouse_camera = pad::isMouseCameraEnabled();
  out.mouse_sensitivity = pad::getMouseSensitivity();
  out.mouse_invert_y = pad::isMouseInvertY();
  out.deadzone = rt.options().stickDeadzone;
  out.controls = pad::exportCustomBindings();
  return out;
}

// Returns true only if the file was written. The file is read anew at each save, so the merge
// works from what is on disk at that moment.
bool persistSettings(MenuContext& ctx) {
  if (!ctx.window || !ctx.window->isReady() || isSettingsSaveDisabled()) return false;
  const std::string path = app::settingsFilePath();
  app::PersistentSettings stored;
  // A missing file leaves the defaults; one that is there but unreadable is
  // not rebuilt from them.
  if (!app::parseSettingsFile(path, stored) && !app::settingsFileMissing(path)) return false;
  app::PersistentSettings out = app::keepOverriddenValues(collectHostSettings(ctx, stored), stored);
  out.controls = bindingsToSave(stored.controls, out.controls);
  return app::writeSettingsFile(path, out);
}

// The notice is posted whether or not the save worked; a failed or disabled save shows only by the
// missing suffix.
void persistAndNotify(MenuContext& ctx, std::string text) {
  if (persistSettings(ctx)) text += " (Saved)";
  ps2_present::setTimedNotice(ctx.notice, std::move(text), true);
}

}  // namespace menu
