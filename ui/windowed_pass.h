// One windowed pass of the host loop: pull the guest's frame, present it
// through the frame-interpolation presenter, run the F2 menu's input step
// around the hotkeys (F12 screenshot, quick save/load, slot choice, mute,
// fast-forward, the shortcut keys), draw the menu and the notices. Falls
// back to a plain clear when no 3.3 context is usable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host_media.h"
#include "runtime/host/host_display_settings.h"
#include "ui/menu/menu_context.h"
#include "ui/menu/menu_draw.h"
#include "runtime/present/presentation_host.h"

class PS2Runtime;

class WindowedPresenter final : public ps2_present::HotkeyServices, public menu::MenuEffects {
 public:
  explicit WindowedPresenter(PS2Runtime& runtime);
  ~WindowedPresenter() override;

  // Must run with the window's context current.
  void pass(platform::HostWindow& window, uint64_t vblankCount);
  // Before the context goes away.
  void shutdown();
  const std::string& lastScreenshotPath() const { return lastScreenshot_; }
  const ps2_present::TimedNotice& notice() const { return notice_; }
  bool presenting() const { return ready_; }
  const HostDisplaySettings& settings() const { return settings_; }
  const menu::SettingsMenuState& menuState() const { return menu_; }
  const ps2_present::HotkeyState& hotkeyState() const { return hotkeys_; }
  // The automated run's opening: once, on `tab`, with the remapper page.
  void openMenuOnce(int tab, bool remapper);
  // The renderer's quality settings; null (the default) shows "CPU (N/A)".
  void setRendererQuality(menu::RendererQuality* quality) { quality_ = quality; }
  // The renderer's shared images; null (the default): the copy path only.
  void setFrameComposer(ps2_present::SharedFrameComposer* composer) { composer_ = composer; }

  // HotkeyServices
  void requestScreenshot() override { screenshotWanted_ = true; }
  void settingsMenuToggled(bool open) override;
  bool closeRemapPage() override;
  bool isMouseCameraEnabled() override;
  void setMouseCameraEnabled(bool on) override;
  void applyMasterVolume() override;
  bool persistSettings() override;
  void applySettingAction(int id, int delta) override;
  void requestSaveStateAction(int kind, int slot) override;

  // MenuEffects
  void displayRefresh() override;
  void titleRefresh() override;
  void releaseInterpolation() override;

 private:
  menu::MenuContext context();
  void menuInput(platform::HostWindow& window, ps2_present::KeyInput& keys);
  void drawOverlays(const ps2_present::PassState& state, platform::HostWindow& window);

  PS2Runtime& runtime_;
  std::unique_ptr<ps2_present::PresentationHost> host_;
  bool ready_ = false;
  bool tried_ = false;
  bool screenshotWanted_ = false;
  std::string lastScreenshot_;
  HostDisplaySettings settings_;
  bool focused_ = true;
  ps2_present::HotkeyState hotkeys_;
  ps2_present::TimedNotice notice_;
  uint64_t noticeSeen_ = 0;
  float lastVolume_ = -1.0f;
  menu::SettingsMenuState menu_;
  menu::RendererQuality* quality_ = nullptr;
  ps2_present::SharedFrameComposer* composer_ = nullptr;
  menu::SlotThumbnails thumbnails_;
  platform::HostWindow* window_ = nullptr;  // during a pass
};
