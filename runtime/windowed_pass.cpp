/*
 * Runs one pass of the host window: focus and input first, then the guest's frame, then the
 * overlays. Hotkeys call back into the presenter through HotkeyServices, and some of those calls
 * just leave a flag or notice that a later step of the pass picks up. The presentation host is
 * created on the first pass, and shutdown() must release it while the GL context still exists. If
 * the host cannot start, input, pause, volume and notices are still handled, but nothing is
 * presented.
 */
#include "runtime/windowed_pass.h"

#include <epoxy/gl.h>

#include "app/env_settings.h"
#include "app/env_access.h"
#include "input/gamepad_poll.h"
#include "platform/paths.h"
#include "runtime/autotest.h"
#include "runtime/present/display_source_provider.h"
#include "runtime/ps2_runtime.h"

namespace {

// The screenshot base is the boot file's name, made safe for a file name.
std::string screenshotBase(PS2Runtime& rt) {
  // "DEMO.ELF" gives "DEMO". A name whose only dot comes first, such as ".elf", is kept whole,
  // since cutting there would leave nothing.
  const std::string name = rt.loadedImages.empty() ? std::string("screenshot") : rt.loadedImages.front().name;
  const size_t dot = name.find_last_of('.');
  return sanitizeFileName(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
}

}  // namespace

WindowedPresenter::WindowedPresenter(PS2Runtime& runtime) : runtime_(runtime), settings_(readHostDisplaySettings()) {
  hotkeys_.muted = app::readMuteSetting();
  hotkeys_.volume = app::readVolumeSetting();
}

WindowedPresenter::~WindowedPresenter() = default;

void WindowedPresenter::shutdown() {
  // tried_ stays set, so a pass after shutdown clears the window but does not build a new host.
  if (host_) host_->shutdown(true);
  host_.reset();
  ready_ = false;
}

bool WindowedPresenter::isMouseCameraEnabled() { return pad::isMouseCameraEnabled(); }
void WindowedPresenter::setMouseCameraEnabled(bool on) { pad::setMouseCameraEnabled(on); }

void WindowedPresenter::applyMasterVolume() {
  // Mute, pause and focus all feed the target, which is why pass() calls this after the steps that
  // can change them.
  const float target = ps2_present::masterVolumeTarget(hotkeys_.muted, runtime_.paused.load() != 0,
                                                       settings_.muteWhenUnfocused, focused_, hotkeys_.volume);
  ps2_present::applyMasterVolumeIfChanged(target, lastVolume_, [&](float v) {
    if (runtime_.audioDevice && runtime_.audioDevice->isReady()) runtime_.audioDevice->setMasterVolume(v);
  });
}

void WindowedPresenter::applySettingAction(int id, int delta) {
  // An action that yields no text leaves the current notice in place.
  if (auto text = stepDisplaySetting(settings_, id, delta)) ps2_present::setTimedNotice(notice_, *text, true);
}

void WindowedPresenter::requestSaveStateAction(int kind, int slot) {
  runtime_.requestSaveStateAction(kind, saveStatePathForSlot(runtime_, slot));
}

void WindowedPresenter::pass(platform::HostWindow& window, uint64_t vblankCount) {
  // Creation waits for the first pass because it needs the window's context current. A failure is
  // remembered and not retried on later passes.
  if (!tried_) {
    tried_ = true;
    host_ = std::make_unique<ps2_present::PresentationHost>();
    ready_ = host_->initialize();
    if (!ready_) host_.reset();
  }

  // Pause on focus loss comes before input, so a pass never acts on keys of a paused game.
  focused_ = window.isFocused();
  // pausedByFocus_ tells a pause made by losing focus from one the user asked for.
  const auto focus = ps2_present::focusPauseChange(settings_.pauseWhenUnfocused, focused_, pausedByFocus_);
  if (focus.apply) {
    runtime_.setPaused(focus.pause);
    if (host_) host_->invalidateFlow();
  }

  pad::pollGamepads(&window);
  ps2_present::KeyInput keys;
  for (const platform::HostKeyEvent& e : window.takeKeyEvents()) {
    ps2_present::recordSdlKey(keys, e.scancode, e.down, e.repeat);
    ps2_present::applySdlModifiers(keys, e.modifiers, false);
  }
  keys.focused = focused_;
  hotkeys_.debugUiActive = runtime_.debugUi.active != 0;
  // The presenter passes itself as the services object, so an F12 press sets screenshotWanted_
  // here and the shot is taken at the end of this same pass.
  ps2_present::handleHotkeys(keys, hotkeys_, *this, notice_);
  // This runs after the hotkeys so that a toggle or held key from this pass counts at once.
  const auto ff = ps2_present::fastForwardChange(hotkeys_.fastForwardToggle, hotkeys_.holdFastForward,
                                                  runtime_.paused.load() != 0, runtime_.fastForward.load() != 0,
                                                  static_cast<int>(runtime_.fastForwardFactor),
                                                  hotkeys_.fastForwardSpeed);
  if (ff.apply) {
    runtime_.setFastForward(ff.active, ff.factor);
    if (ff.invalidateFlow && host_) host_->invalidateFlow();
  }
  applyMasterVolume();
  pad::updateMouseLook(window);

  {
    // The lock keeps text, flag and sequence from one posting together. If several notices arrive
    // between two passes, the last one is shown.
    std::lock_guard<std::mutex> lock(runtime_.notice.mutex);
    if (runtime_.notice.sequence != noticeSeen_) {
      noticeSeen_ = runtime_.notice.sequence;
      ps2_present::setTimedNotice(notice_, runtime_.notice.text, runtime_.notice.flag != 0);
    }
  }

  // The frame begins before the ready check, so a window without a presenter is still started
  // afresh.
  window.beginFrame();
  if (!ready_) {
    // The request is dropped so that it does not stay pending.
    screenshotWanted_ = false;
    return;
  }
  // The state is filled after input handling, so pause and fast-forward changes made in this pass
  // already apply to its frame.
  ps2_present::PassState state;
  state.windowWidth = window.width();
  state.windowHeight = window.height();
  state.vblankCount = vblankCount;
  state.widescreenAllowed = runtime_.widescreenAllowed != 0;
  state.paused = runtime_.paused.load() != 0;
  state.fastForward = runtime_.fastForward.load() != 0;
  state.fastForwardFactor = static_cast<int>(runtime_.fastForwardFactor);
  state.displayAspect = runtime_.displayAspect();
  state.monitorRefreshHz = window.monitorRefreshRate();
  const ps2_present::PresentSettings& settings = settings_.present;

  ps2_present::DisplaySourceFrameProvider provider(runtime_.displaySource);
  host_->fetchFrame(provider, state, settings);
  host_->present(state, settings);
  // The shot comes after present() and before drawOverlays(), so this pass's menu and notices are
  // not yet drawn. Its own notice is set in time to appear below.
  if (screenshotWanted_) {
    screenshotWanted_ = false;
    const ps2_present::ScreenshotResult shot =
        host_->takeScreenshot(platform::userConfigDir() + "/screenshots", screenshotBase(runtime_), state);
    // A failed shot keeps the path of the last good one.
    if (shot.ok) lastScreenshot_ = shot.path;
    ps2_present::setTimedNotice(notice_, shot.noticeText, shot.ok);
  }
  host_->drawOverlays(state, ps2_present::OverlayState{hotkeys_.menuOpen}, notice_);
}
