/*
 * Runs the window's work for each presented frame: pass() follows focus, gathers input, runs
 * hotkeys and menu, passes the resulting speed and volume on, then presents the picture and draws
 * the overlays. The presenter is also the object that hotkeys and menu call back into, so members
 * such as displayRefresh() can run in the middle of menuInput(). Settings, hotkeys, menu state and
 * notice live here and are shared through context(). host_ is null if its start failed or after
 * shutdown(), so users of it check first.
 */
#include "ui/windowed_pass.h"

#include <epoxy/gl.h>

#include "config/env_settings.h"
#include "config/env_access.h"
#include "input/gamepad_poll.h"
#include "input/pad_ports.h"
#include "platform/paths.h"
#include "runtime/host/autotest.h"
#include "ui/menu/menu_actions.h"
#include "ui/menu/menu_input.h"
#include "runtime/present/display_source_provider.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"

namespace {

// The hotkeys name the items they step by the same numbers.
constexpr bool sameItem(int hotkeyId, int item) { return hotkeyId == item; }
// applySettingAction() hands a hotkey's id straight to menu::adjustSetting(). If the two lists
// drifted apart, a key would change the wrong setting, so the build stops instead.
static_assert(sameItem(ps2_present::kSettingAspect, menu::kItemAspect) &&
              sameItem(ps2_present::kSettingFullscreen, menu::kItemDisplayMode) &&
              sameItem(ps2_present::kSettingGpuScale, menu::kItemInternalScale) &&
              sameItem(ps2_present::kSettingMsaa, menu::kItemMsaa) &&
              sameItem(ps2_present::kSettingFilter, menu::kItemDisplayFilter) &&
              sameItem(ps2_present::kSettingFrameInterp, menu::kItemFrameInterp) &&
              sameItem(ps2_present::kSettingFpsCap, menu::kItemFpsCap) &&
              sameItem(ps2_present::kSettingMouseCamera, menu::kItemMouseCamera));

// The screenshot base is the boot file's name, made safe for a file name.
std::string screenshotBase(PS2Runtime& rt) {
  const std::string name = rt.loadedImages().empty() ? std::string("screenshot") : rt.loadedImages().front().name;
  // Cuts only the last extension: "disc.v2.elf" gives "disc.v2". A dot in first place is kept, as
  // cutting there would leave an empty name.
  const size_t dot = name.find_last_of('.');
  return sanitizeFileName(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
}

// The open menu as the presentation host's overlay layer.
class MenuLayer final : public ps2_present::OverlayLayer {
 public:
  // Keeps references only, so the context, layout, thumbnails and facts must outlive the layer.
  // drawOverlays() makes them as locals and finishes drawing before it returns.
  MenuLayer(const menu::MenuContext& ctx, const menu::MenuLayout& layout, const menu::SlotThumbnails& thumbnails,
            const menu::FrameFacts& facts)
      : ctx_(ctx), layout_(layout), thumbnails_(thumbnails), facts_(facts) {}
  void draw(platform::GlDraw2D& draw, const platform::GlFont& font) override {
    menu::drawMenu(ctx_, layout_, menu::Painter{draw, font}, thumbnails_, facts_);
  }

 private:
  const menu::MenuContext& ctx_;
  const menu::MenuLayout& layout_;
  const menu::SlotThumbnails& thumbnails_;
  const menu::FrameFacts& facts_;
};

}  // namespace

WindowedPresenter::WindowedPresenter(PS2Runtime& runtime) : runtime_(runtime), settings_(readHostDisplaySettings()) {
  hotkeys_.muted = app::readMuteSetting();
  hotkeys_.volume = app::readVolumeSetting();
  hotkeys_.fastForwardSpeed = app::readFastForwardSpeedSetting();
  // The rate comes from the scheduler when the kernel exists; otherwise the value read with the
  // settings stays.
  if (EeScheduler* ee = runtime_.kernel()) settings_.vsyncHz = static_cast<int>(ee->vsyncHz());
}

WindowedPresenter::~WindowedPresenter() = default;

// The thumbnails go first, because deleting textures needs GL, which the host's shutdown may end.
// tried_ stays set, so a later pass() does not build a new host.
void WindowedPresenter::shutdown() {
  if (host_) {
    thumbnails_.release();
    host_->shutdown(true);
  }
  host_.reset();
  ready_ = false;
  window_ = nullptr;
}

// Made anew for each use, so it carries the current window_, which is null after shutdown().
menu::MenuContext WindowedPresenter::context() {
  return menu::MenuContext{runtime_, window_, settings_, hotkeys_, menu_, notice_, quality_, *this};
}

bool WindowedPresenter::isMouseCameraEnabled() { return pad::isMouseCameraEnabled(); }
void WindowedPresenter::setMouseCameraEnabled(bool on) { pad::setMouseCameraEnabled(on); }

// The target is worked out anew on every pass from mute, pause, focus and volume, so code that
// changes one of these need not touch the audio device.
void WindowedPresenter::applyMasterVolume() {
  const float target = ps2_present::masterVolumeTarget(hotkeys_.muted, runtime_.host().loop.paused.load() != 0,
                                                       settings_.muteWhenUnfocused, focused_, hotkeys_.volume);
  ps2_present::applyMasterVolumeIfChanged(target, lastVolume_, [&](float v) {
    if (runtime_.host().audioDevice && runtime_.host().audioDevice->isReady()) runtime_.host().audioDevice->setMasterVolume(v);
  });
}

// Opening and closing both leave the remap page and end a capture, so the menu never reopens in
// the middle of one. Opening also asks for the slot files to be read again, as they may have
// changed while it was closed.
void WindowedPresenter::settingsMenuToggled(bool open) {
  menu_.remapperOpen = false;
  menu_.capturing = false;
  if (open) menu_.slotInfoRefresh = true;
  pad::setUiInputCapture(open);
}

bool WindowedPresenter::closeRemapPage() {
  if (!menu_.remapperOpen) return false;
  menu_.remapperOpen = false;
  menu_.capturing = false;
  return true;
}

// The one-time flag is set only once a window exists, so a call before that has no effect and can
// be repeated.
void WindowedPresenter::openMenuOnce(int tab, bool remapper) {
  if (menu_.autoOpened || !window_) return;
  menu_.autoOpened = true;
  hotkeys_.menuOpen = true;
  // Has to come before the tab and remap steps: it closes the remap page, and run later it would
  // undo the one opened below.
  settingsMenuToggled(true);
  menu::MenuContext ctx = context();
  menu::selectTab(ctx, tab);
  if (remapper) adjustSetting(ctx, menu::kItemCustomizeControls, 1);
}

bool WindowedPresenter::persistSettings() {
  menu::MenuContext ctx = context();
  // The namespace is needed, since the plain name would find this member instead of the menu's
  // function.
  return menu::persistSettings(ctx);
}

void WindowedPresenter::applySettingAction(int id, int delta) {
  menu::MenuContext ctx = context();
  menu::adjustSetting(ctx, id, delta);
}

void WindowedPresenter::requestSaveStateAction(int kind, int slot) {
  runtime_.requestSaveStateAction(kind, saveStatePathForSlot(runtime_, slot));
}

// Called after changes to the window or picture. The host is told to import its source again and
// the interpolator drops its history, so frames from before and after the change are not blended.
void WindowedPresenter::displayRefresh() {
  if (!host_) return;
  host_->markReimport();
  if (ps2_present::FrameInterpPresenter* p = host_->presenter()) p->resetHistory();
}

void WindowedPresenter::titleRefresh() {
  runtime_.statusLine(settings_.present.fpsCap, settings_.present.filter, settings_.sharpAvailable,
                      settings_.present.vsync, static_cast<int>(runtime_.options().aspectMode));
}

void WindowedPresenter::releaseInterpolation() {
  if (host_) host_->invalidateFlow();
}

// Capture first (it takes the whole frame), then the hotkeys, then the
// open menu's navigation and mouse.
void WindowedPresenter::menuInput(platform::HostWindow& window, ps2_present::KeyInput& keys) {
  const pad::MenuNavigation nav = pad::readMenuNavigation();
  keys.padMenuRequest = nav.close || pad::consumeLatchedPadRequest();
  const menu::MenuInput in = menu::readMenuInput(window.inputState(), focused_, nav);
  menu::MenuContext ctx = context();
  // Runs before the hotkeys and is passed to them in keys, so they can tell that a key is meant
  // for the remapper.
  keys.remapCaptureActive = menu::runRemapCapture(ctx, in, &window);
  ps2_present::handleHotkeys(keys, hotkeys_, *this, notice_);
  // Hotkeys have been handled by now even without focus, with keys.focused telling them so; menu
  // navigation is skipped.
  if (keys.remapCaptureActive || !focused_) return;
  const platform::GlFont* font = host_ ? &host_->font() : nullptr;
  menu::runMenuNavigation(ctx, in, window.width(), window.height(), [font](const std::string& text, float size) {
    // Without a host there is no font, and text measures as 0 wide.
    return font ? font->measure(text, size) : 0.0f;
  });
}

void WindowedPresenter::pass(platform::HostWindow& window, uint64_t vblankCount) {
  window_ = &window;
  // The host is set up on the first pass and tried only once. After a failure later passes still
  // handle input, pause and volume, but draw nothing.
  if (!tried_) {
    tried_ = true;
    host_ = std::make_unique<ps2_present::PresentationHost>();
    ready_ = host_->initialize();
    if (!ready_) host_.reset();
    settings_.sharpAvailable = ready_ && host_->compositeReady();
  }

  // Pause on focus loss comes before input, so a pass never acts on keys of a paused game.
  focused_ = window.isFocused();
  const auto focus = ps2_present::focusPauseChange(settings_.pauseWhenUnfocused, focused_, settings_.pausedByFocus);
  if (focus.apply) {
    runtime_.setPaused(focus.pause);
    // Motion worked out across a pause or resume would not match the next frames.
    if (host_) host_->invalidateFlow();
  }

  // Polled before menuInput(), which reads the pad's navigation from this pass.
  pad::pollGamepads(&window);
  ps2_present::KeyInput keys;
  for (const platform::HostKeyEvent& e : window.takeKeyEvents()) {
    ps2_present::recordSdlKey(keys, e.scancode, e.down, e.repeat, e.modifiers);
  }
  keys.focused = focused_;
  hotkeys_.debugUiActive = runtime_.host().debugUi.active != 0;
  menuInput(window, keys);
  const HostLoopControl& loop = runtime_.host().loop;
  // Comes after the hotkeys so a toggle or hold takes effect in the same pass. The loop's present
  // state goes in too, so the runtime is called only when apply says something has to change.
  const auto ff = ps2_present::fastForwardChange(hotkeys_.fastForwardToggle, hotkeys_.holdFastForward,
                                                  loop.paused.load() != 0, loop.fastForward.load() != 0,
                                                  static_cast<int>(loop.fastForwardFactor), hotkeys_.fastForwardSpeed);
  if (ff.apply) {
    runtime_.setFastForward(ff.active, ff.factor);
    if (ff.invalidateFlow && host_) host_->invalidateFlow();
  }
  applyMasterVolume();
  pad::updateMouseLook(window);
  // A save is only requested by the menu and finishes later, so a reread made at the request could
  // still find the old file. The count of finished saves triggers another one.
  if (const uint64_t saves = runtime_.host().loop.savesCompleted.load(); saves != menu_.savesSeen) {
    menu_.savesSeen = saves;
    menu_.slotInfoRefresh = true;
  }

  {
    // Text and flag are read under the mutex so they belong together. The sequence number shows
    // each notice once, and the same text again if posted anew. If several arrive between two
    // passes, only the last is seen.
    std::lock_guard<std::mutex> lock(runtime_.host().notice.mutex);
    if (runtime_.host().notice.sequence != noticeSeen_) {
      noticeSeen_ = runtime_.host().notice.sequence;
      ps2_present::setTimedNotice(notice_, runtime_.host().notice.text, runtime_.host().notice.flag != 0);
    }
  }

  // A restore moved guest time: the presenter forgets its frames, so the
  // restored picture shows even at a VBlank count it already fetched.
  if (runtime_.host().loop.presenterResetRequest.exchange(0, std::memory_order_acq_rel) && host_)
    host_->resetPresenter();

  window.beginFrame();
  if (!ready_) {
    // Without a host no picture can be taken, so the request is dropped rather than left waiting.
    screenshotWanted_ = false;
    return;
  }
  // Pause, speed and window size are read once here, so the fetch, the drawing, the screenshot and
  // the overlays all work from the same values.
  ps2_present::PassState state;
  state.windowWidth = window.width();
  state.windowHeight = window.height();
  state.vblankCount = vblankCount;
  state.widescreenAllowed = runtime_.overlay().widescreenAllowed != 0;
  state.paused = runtime_.host().loop.paused.load() != 0;
  state.fastForward = runtime_.host().loop.fastForward.load() != 0;
  state.fastForwardFactor = static_cast<int>(runtime_.host().loop.fastForwardFactor);
  state.displayAspect = runtime_.displayAspect();
  state.monitorRefreshHz = window.monitorRefreshRate();
  const ps2_present::PresentSettings& settings = settings_.present;

  ps2_present::DisplaySourceFrameProvider provider(runtime_.displaySource());
  host_->fetchFrame(provider, state, settings, composer_);
  host_->present(state, settings);
  // Taken after present() and before this pass's overlays are drawn, so its own notice can already
  // show in this pass. A failed shot leaves the last good path in place.
  if (screenshotWanted_) {
    screenshotWanted_ = false;
    const ps2_present::ScreenshotResult shot =
        host_->takeScreenshot(platform::userConfigDir() + "/screenshots", screenshotBase(runtime_), state);
    if (shot.ok) lastScreenshot_ = shot.path;
    ps2_present::setTimedNotice(notice_, shot.noticeText, shot.ok);
  }
  drawOverlays(state, window);
}

// The badges and the notice, with the open menu between frame and notice.
void WindowedPresenter::drawOverlays(const ps2_present::PassState& state, platform::HostWindow& window) {
  if (!hotkeys_.menuOpen) return host_->drawOverlays(state, ps2_present::OverlayState{false}, notice_);
  menu::MenuContext ctx = context();
  // Slot files are read only while the States tab is in view. Until then slotInfoRefresh stays
  // set, so opening another tab costs no file access.
  if (menu_.tab == menu::kStatesTab && !menu_.remapperOpen) menu::refreshSlotInfos(ctx);
  // Has to follow the refresh, so that a new generation gets its textures before the panel is
  // drawn in this same pass.
  thumbnails_.update(menu_);
  const menu::MenuLayout layout = menu::currentLayout(ctx, state.windowWidth, state.windowHeight);
  const platform::HostInputState& in = window.inputState();
  const ps2_present::FrameInterpPresenter* presenter = host_->presenter();
  // The mouse is turned from window pixels into the layout's unscaled units: at scale 1.5, pixel
  // 960 becomes 640.
  const menu::FrameFacts facts{host_->zeroCopyFrame(), presenter && presenter->hasGuidedFlow(),
                               in.mouseX / layout.scale, in.mouseY / layout.scale};
  MenuLayer layer(ctx, layout, thumbnails_, facts);
  host_->drawOverlays(state, ps2_present::OverlayState{true, &layer}, notice_);
}
