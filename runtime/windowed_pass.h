// One windowed pass of the host loop: pull the guest's frame, present it
// through the frame-interpolation presenter, answer the hotkeys that need
// nothing beyond the runtime (F12 screenshot, quick save/load, slot choice,
// mute, fast-forward) and draw the notices. Falls back to a plain clear when
// no 3.3 context is usable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host_media.h"
#include "runtime/host_display_settings.h"
#include "runtime/present/presentation_host.h"

class PS2Runtime;

class WindowedPresenter final : public ps2_present::HotkeyServices {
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

  // HotkeyServices
  void requestScreenshot() override { screenshotWanted_ = true; }
  void settingsMenuToggled(bool) override {}
  bool closeRemapPage() override { return false; }
  bool isMouseCameraEnabled() override;
  void setMouseCameraEnabled(bool on) override;
  void applyMasterVolume() override;
  bool persistSettings() override { return false; }
  void applySettingAction(int id, int delta) override;
  void requestSaveStateAction(int kind, int slot) override;

 private:
  PS2Runtime& runtime_;
  std::unique_ptr<ps2_present::PresentationHost> host_;
  bool ready_ = false;
  bool tried_ = false;
  bool screenshotWanted_ = false;
  std::string lastScreenshot_;
  HostDisplaySettings settings_;
  bool pausedByFocus_ = false;
  bool focused_ = true;
  ps2_present::HotkeyState hotkeys_;
  ps2_present::TimedNotice notice_;
  uint64_t noticeSeen_ = 0;
  float lastVolume_ = -1.0f;
};
