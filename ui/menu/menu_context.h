// What the menu's items, persistence and slot actions work on: the host
// loop's live settings, the runtime, the window, the renderer's quality
// settings and the effects only the host loop can carry out. Everything is
// passed in by reference; the host loop builds one per pass.
#pragma once

#include <string>

#include "runtime/host/host_display_settings.h"
#include "ui/menu/menu_state.h"
#include "runtime/present/hotkeys.h"

class PS2Runtime;
namespace platform {
class HostWindow;
}

namespace menu {

// The GPU renderer's quality settings. An implementation takes the
// active-runtime lock around every call; the host loop passes one only
// while a Vulkan backend is bound (otherwise the rows read "CPU (N/A)").
class RendererQuality {
 public:
  virtual ~RendererQuality() = default;
  virtual int renderScale() = 0;
  virtual int horizontalRenderScale() = 0;
  virtual void setRenderScale(int scale) = 0;
  virtual int msaaSamples() = 0;
  virtual int maxMsaaSamples() = 0;
  virtual void setMsaa(int samples) = 0;
  virtual int anisotropy() = 0;
  virtual int maxAnisotropy() = 0;
  virtual void setAnisotropy(int level) = 0;
  virtual std::string texturePackDirectory() = 0;
  virtual int texturePackImages() = 0;
  virtual int texturePackHits() = 0;  // replacements applied
};

// Effects of a change that belong to the host loop's presenter. (Frame
// pacing follows the record's cap and VSync after each pass.)
class MenuEffects {
 public:
  virtual ~MenuEffects() = default;
  // Full refresh of the presented frame and a fresh interpolation history.
  virtual void displayRefresh() = 0;
  // Rewrites the status part of the window title.
  virtual void titleRefresh() = 0;
  virtual void applyMasterVolume() = 0;
  // Frame interpolation was turned off.
  virtual void releaseInterpolation() = 0;
};

struct MenuContext {
  PS2Runtime& runtime;
  platform::HostWindow* window;  // null without a window
  HostDisplaySettings& settings;
  ps2_present::HotkeyState& hotkeys;  // volume, mute, slot, fast-forward speed
  SettingsMenuState& menu;
  ps2_present::TimedNotice& notice;
  RendererQuality* quality;  // null: the software renderer
  MenuEffects& effects;
};

}  // namespace menu
