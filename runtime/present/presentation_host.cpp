/*
 * Carries a guest frame from its source to the window in each pass and draws the overlays on it.
 * fetchFrame tries the composer's shared image first and otherwise uploads into texture_; the
 * flags, size and slot indices it sets tell present which textures to read and whether to
 * recompute the motion flow. The order is therefore fetchFrame, present, then drawOverlays, since
 * present clears the window. Shared slots pass between composer and OpenGL by a wait before use
 * and a signal or fence after it. Until initialize succeeds, those three calls return at once.
 */
#include "runtime/present/presentation_host.h"

#include <epoxy/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/env_flags.h"
#include "platform/gl_png.h"

namespace ps2_present {
namespace {

// Serves the profile line only. countProfilePass returns early for mode 0, so "off" is printed
// just for a value other than 0, 1 or 2.
const char* interpModeText(int mode) {
  switch (mode) {
    case 1: return "60";
    case 2: return "auto";
    default: return "off";
  }
}

}  // namespace

ScreenshotResult takeScreenshot(const std::string& folder, const std::string& base, int width, int height) {
  ScreenshotResult result;
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Milliseconds within the current second: a count ending in 1234567 gives 567, which keeps two
  // shots in the same second apart.
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  const std::string name = screenshotFileName(base.empty() ? std::string("screenshot") : base, local, ms);
  // The error_code overload keeps a failed folder creation from throwing; the outcome is then
  // decided by the write below.
  std::error_code ec;
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  result.path = folder.empty() ? name : (std::filesystem::path(folder) / name).string();
  // A window size below 1 skips the read and yields an empty vector, so it ends in the same
  // capture failure as an empty read. The path is already filled in by then, so callers must test
  // ok.
  const std::vector<uint8_t> pixels =
      width >= 1 && height >= 1 ? platform::readFramebufferRgbaTopDown(width, height) : std::vector<uint8_t>{};
  if (pixels.empty()) {
    result.noticeText = "Screenshot capture failed";
    return result;
  }
  result.ok = platform::writePngRgba(result.path, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                     pixels.data());
  result.noticeText = result.ok ? "Screenshot: " + std::filesystem::path(result.path).filename().string()
                                : std::string("Screenshot failed to write");
  return result;
}

PresentationHost::PresentationHost() {
  profile_ = platform::envFlagOne("VELQUOR_PROFILE");
}

PresentationHost::~PresentationHost() = default;

bool PresentationHost::initialize() {
  if (initialized_) return true;
  // epoxy reports the version as major times ten plus minor, so 33 means 3.3. Leaving here creates
  // no GL object and keeps initialized_ false.
  if (epoxy_gl_version() < 33) return false;
  // A failed composite setup does not fail initialize; it is only recorded, and callers learn of
  // it through compositeReady().
  compositeReady_ = FrameInterpPresenter::initComposite(presenter_);
  draw2d_.init();
  font_.load();
  // The size matches the initial width_ and height_, so a present before the first fetched frame
  // has a texture of the size it expects.
  createSolidTexture(texture_, 640, 448, 0, 0, 0, 0, kFilterSharp);
  probeGlInterop(interop_);
  cache_.reset();
  initialized_ = true;
  return true;
}

void PresentationHost::shutdown(bool contextAlive) {
  if (contextAlive) releaseGlInterop(interop_);
  else interop_ = GlInteropState{};
  if (presenter_) presenter_->shutdown(contextAlive);
  presenter_.reset();
  if (contextAlive) {
    unloadTexture(texture_);
    draw2d_.release();
    font_.release();
  } else {
    texture_ = {};
    draw2d_.forget();
    font_.forget();
  }
  compositeReady_ = false;
  initialized_ = false;
}

// Setting reimport also defeats the repeat shortcut in fetchSharedFrame, so the next shared fetch
// composes again even within the same vblank.
void PresentationHost::resetPresenter() {
  if (presenter_) presenter_->resetHistory();
  interop_.reimport = true;
  cache_.reset();
  timing_.restart();
}

void PresentationHost::fetchFrame(DisplayFrameProvider& provider, const PassState& pass,
                                  const PresentSettings& settings, SharedFrameComposer* composer) {
  if (!initialized_) return;
  // Cleared before either path runs, so a failed shared fetch leaves present() reading texture_
  // and not a slot from an earlier pass.
  zeroCopy_ = newImage_ = false;
  // Kept because present() releases the slot through it; the composer must stay alive until that
  // call is done.
  composer_ = composer;
  if (composer && isGlInteropActive(interop_) && composer->isZeroCopyActive() &&
      fetchSharedFrame(pass, settings, *composer))
    return;
  // The same mode, widescreen, pause and fast-forward tests gate interpolation in present(), so
  // keep the two in step.
  const bool wanted = settings.interpMode != 0 && pass.widescreenAllowed && !pass.paused && !pass.fastForward;
  const int filter = settings.filter == kFilterBilinear || settings.filter == kFilterNearest ? settings.filter
                                                                                             : kFilterSharp;
  UploadFrame(texture_, cache_, pass.vblankCount, provider, width_, height_, filter, presenter_.get(), wanted,
              lastHash_, newFrame_);
}

bool PresentationHost::fetchSharedFrame(const PassState& pass, const PresentSettings& settings,
                                        SharedFrameComposer& composer) {
  const uint64_t t = pass.vblankCount;
  // Several host passes can fall within one vblank. They reuse the shown slot without composing,
  // and newImage_ stays false, so present() places a fence instead of touching the semaphores.
  if (interop_.imported && t == interop_.lastComposedVblank && !interop_.reimport) {
    if (!hasGlInteropImports(interop_)) return false;
    // The same pair again: nothing new this pass.
    zeroCopy_ = true;
    newFrame_ = false;
    return true;
  }
  if (hasGlInteropImports(interop_)) {
    // Wait until GL has finished every draw that read the slot the backend
    // writes next.
    if (interop_.imported) {
      // With two slots, the one not shown is written next: shown slot 1 gives 1 ^ 1 = 0.
      waitGlInteropFence(interop_, interop_.shownSlot ^ 1u);
    } else {
      // Without a current shared frame the next slot is not known, so both are waited for.
      waitGlInteropFence(interop_, 0);
      waitGlInteropFence(interop_, 1);
    }
  }
  SharedFrameInfo info;
  composer.usePresenterSemaphores(interop_.semaphoreExtension);
  bool ok = composer.compose(info);
  // One recovery attempt: the history and the GL imports are dropped before the slots are given
  // back, so GL no longer refers to images the backend may overwrite. The retry starts from a
  // cleared info, and a second failure falls through to the copy path.
  if (!ok && info.busy) {
    if (presenter_) presenter_->resetHistory();
    releaseGlInterop(interop_);
    composer.releaseAllOutputSlots();
    info = SharedFrameInfo{};
    ok = composer.compose(info);
  }
  if (!ok || !info.frameReady) {
    // Clearing this blocks the repeat shortcut and makes the next pass wait for both slots.
    interop_.imported = false;
    return false;
  }
  const uint64_t tag = info.generation ? info.generation : info.generation2;
  const bool guideNow = info.guidePresent && info.guideWidth && info.guideHeight;
  // New images, lost imports or a guide that appeared or vanished all need a fresh import. The
  // history goes first because it was built from the old textures.
  if (tag != interop_.importTag || !hasGlInteropImports(interop_) || guideNow != interop_.guidePresent) {
    if (presenter_) presenter_->resetHistory();
    // Differs from the copy path: here everything except nearest, the sharp filter included,
    // samples the imported textures bilinearly.
    const int filter = settings.filter == kFilterNearest ? kFilterNearest : kFilterBilinear;
    importSharedFrameToGl(interop_, info, filter);
  }
  if (!hasGlInteropImports(interop_)) {
    interop_.imported = false;
    return false;
  }
  zeroCopy_ = true;
  newImage_ = info.newImage;
  currentSlot_ = info.currentSlot & 1u;
  guideSlot_ = info.previousSlot & 1u;
  // The previous image is usable only in the other slot; if both indices are 1, there is nothing
  // to interpolate from.
  guideValid_ = info.previousAvailable && currentSlot_ != guideSlot_;
  // Separate from newImage_: this one drives the flow and the guest frame timing, while newImage_
  // drives the semaphore handover. A newly composed image need not be a new guest frame.
  newFrame_ = info.flowUpdate;
  width_ = info.width;
  height_ = info.height;
  interop_.shownSlot = currentSlot_;
  interop_.previousSlot = guideSlot_;
  interop_.previousAvailable = guideValid_;
  interop_.imported = true;
  interop_.reimport = false;
  interop_.lastComposedVblank = t;
  // The loop's VBlank wait starts from the composed count.
  cache_.vblankOfCapture = t;
  cache_.captured = true;
  return true;
}

void PresentationHost::present(const PassState& pass, const PresentSettings& settings, int64_t nowNs) {
  if (!initialized_) return;
  const int ww = std::max(pass.windowWidth, 1), wh = std::max(pass.windowHeight, 1);
  glViewport(0, 0, ww, wh);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);

  const uint32_t w = std::max<uint32_t>(width_, 1), h = std::max<uint32_t>(height_, 1);
  const RectF dest = letterboxRect(static_cast<float>(w), pass.displayAspect, static_cast<float>(ww),
                                   static_cast<float>(wh));
  const RectF source{0, 0, static_cast<float>(w), static_cast<float>(h)};

  // History upkeep: anything that breaks the sequence of guest frames.
  const bool same = haveLastPass_ && lastWidescreen_ == pass.widescreenAllowed && lastW_ == w && lastH_ == h;
  // While paused or fast-forwarding this runs on each pass, so the timing keeps restarting and
  // measures afresh afterwards. A widescreen change only invalidates the flow; a size change after
  // the first pass also drops the stored history.
  if (!same || pass.paused || pass.fastForward) {
    if (presenter_) {
      presenter_->invalidateFlow();
      if (haveLastPass_ && (lastW_ != w || lastH_ != h)) presenter_->resetHistory();
    }
    timing_.restart();
    haveLastPass_ = true;
    lastWidescreen_ = pass.widescreenAllowed;
    lastW_ = w;
    lastH_ = h;
  }

  timing_.onPass(newFrame_, nowNs);

  FrameInterpPresenter* p = presenter_.get();
  // Copy-path defaults; the zero-copy branch below replaces them with the slot textures.
  unsigned int current = texture_.id;
  unsigned int previous = p ? p->previousTexture() : 0;
  unsigned int guidePrev = 0, guideCurr = 0;
  bool historyReady = p && p->hasPreviousFrame(static_cast<int>(w), static_cast<int>(h));
  if (zeroCopy_) {
    const GlInteropSlot& cur = interop_.slot[currentSlot_];
    current = cur.colorTexture;
    previous = guideValid_ ? interop_.slot[guideSlot_].colorTexture : 0;
    if (interop_.guidePresent) {
      guideCurr = cur.guideTexture;
      guidePrev = guideValid_ ? interop_.slot[guideSlot_].guideTexture : 0;
    }
    historyReady = guideValid_;
    // Waits only for a newly composed image, pairing with the signal sent after the draw. A
    // repeated image was already waited for.
    if (newImage_) waitGlInteropSemaphore(interop_, currentSlot_);
  }
  bool previousRead = false;
  const bool runs = settings.interpMode != 0 && pass.widescreenAllowed && !pass.paused && !pass.fastForward &&
                    historyReady && p->interpolationAvailable();
  bool flowUpdated = false;
  // Flow is computed once per new guest frame; later passes reuse it through hasFlow() and change
  // only the blend factor.
  if (runs && newFrame_)
    flowUpdated = p->computeFlow(previous, current, static_cast<int>(w), static_cast<int>(h), guidePrev, guideCurr);
  previousRead = flowUpdated;

  const double hostHz = hostRefreshRate(settings.fpsCap, settings.vsync, pass.monitorRefreshHz);
  if (runs && p->hasFlow()) {
    alpha_ = frameInterpBlendFactor(settings.interpMode, pass.widescreenAllowed, historyReady, timing_.fps,
                                    timing_.msSinceNewFrame(nowNs), hostHz, timing_.passesSinceNewFrame);
    interpolating_ = true;
    // Records that the draw samples the previous slot, which then needs a fence. An alpha of 0.5
    // sets it; at 1.0 it stays set only if the flow was just computed.
    if (alpha_ > 0.001f && alpha_ < 0.999f) previousRead = true;
  } else {
    alpha_ = 1.0f;
    interpolating_ = false;
  }
  // Must follow the alpha choice above, because it reads alpha_ and interpolating_.
  countProfilePass(settings, runs && newFrame_, hostHz);

  PresentParams params;
  params.filter = settings.filter == kFilterBilinear || settings.filter == kFilterNearest ? settings.filter
                                                                                          : kFilterSharp;
  params.sharpness = settings.sharpness;
  params.dither = settings.dither;
  params.gamma = settings.gamma;
  params.postFx = settings.postFx;
  params.alpha = alpha_;
  params.interpolate = interpolating_;
  // The frame replaces what is below it.
  glDisable(GL_BLEND);
  if (p) p->draw(current, static_cast<int>(w), static_cast<int>(h), previous, source, dest, params);

  if (zeroCopy_) {
    // Hand the slot back: a new image goes back to the backend now, a
    // repeated one is fenced before the backend may write it again.
    if (newImage_) {
      // Signal first, then release: once released, the slot may be written again, and the backend
      // needs the signal to know that GL has finished reading.
      signalGlInteropSemaphore(interop_, currentSlot_);
      if (composer_) composer_->releaseOutputSlot(currentSlot_);
    } else {
      placeGlInteropFence(interop_, currentSlot_);
    }
    if (previousRead && guideValid_) placeGlInteropFence(interop_, guideSlot_);
  }
}

ScreenshotResult PresentationHost::takeScreenshot(const std::string& folder, const std::string& base,
                                                  const PassState& pass) const {
  // The namespace is needed because the member of the same name hides the free function.
  return ps2_present::takeScreenshot(folder, base, pass.windowWidth, pass.windowHeight);
}

void PresentationHost::drawOverlays(const PassState& pass, const OverlayState& overlay, const TimedNotice& notice,
                                    TimedNotice::Clock::time_point now) {
  if (!initialized_ || !draw2d_.ready()) return;
  const bool noticeVisible = notice.visible(now);
  const bool badge = !overlay.menuOpen && (pass.paused || pass.fastForward);
  // With nothing to show, this returns before any viewport or blend state is changed.
  if (!noticeVisible && !badge && !overlay.menu) return;
  const float scale = uiScaleForHeight(pass.windowHeight);
  const float logicalW = std::round(pass.windowWidth / scale);
  // Logical units: the viewport is the window divided by the scale.
  draw2d_.setViewport(static_cast<int>(std::lround(pass.windowWidth / scale)),
                      static_cast<int>(std::lround(pass.windowHeight / scale)));
  glViewport(0, 0, pass.windowWidth, pass.windowHeight);
  glEnable(GL_BLEND);
  // Alpha has its own factors so that an opaque target stays opaque: source 0.5 over 1 gives 0.5 +
  // 0.5 = 1, where the colour factors would give 0.75.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBlendEquation(GL_FUNC_ADD);
  if (badge) {
    const bool pausedBadge = pass.paused;
    const std::string text = pausedBadge ? std::string("PAUSED") : "FF " + std::to_string(pass.fastForwardFactor) + "x";
    const float tw = font_.measure(text, 16);
    // Right-aligns the badge. With a logical width of 960 and text 60 wide, x is 900, the box
    // spans 868 to 948 and the text 878 to 938, leaving a margin of 12.
    const float x = logicalW - tw;
    draw2d_.fillRect(x - 32, 14, tw + 20, 28, {12, 26, 38, 215});
    draw2d_.outlineRect(x - 32, 14, tw + 20, 28, 1.5f,
                        pausedBadge ? platform::GlColor{240, 195, 80, 225} : platform::GlColor{90, 235, 215, 225});
    font_.draw(draw2d_, text, x - 22, 20, 16,
               pausedBadge ? platform::GlColor{255, 230, 150, 255} : platform::GlColor{165, 255, 235, 255});
  }
  // Depends on the pointer alone; menuOpen merely hides the badge. The notice is drawn later, so
  // it lies on top of the menu.
  if (overlay.menu) overlay.menu->draw(draw2d_, font_);
  if (noticeVisible) {
    const float tw = font_.measure(notice.text, 17);
    draw2d_.fillRect(14, 14, tw + 24, 34, {10, 24, 34, 220});
    draw2d_.outlineRect(14, 14, tw + 24, 34, 1.5f,
                        notice.success ? platform::GlColor{70, 215, 230, 220} : platform::GlColor{235, 110, 95, 230});
    font_.draw(draw2d_, notice.text, 26, 22, 17,
               notice.success ? platform::GlColor{205, 250, 255, 255} : platform::GlColor{255, 205, 195, 255});
  }
  glDisable(GL_BLEND);
}

void PresentationHost::countProfilePass(const PresentSettings& settings, bool flowPass, double hostHz) {
  if (!profile_ || settings.interpMode == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (!profileWindowStarted_) {
    profileWindowStarted_ = true;
    profileStart_ = now;
  }
  if (flowPass) ++profFlowUpdates_;
  // Only a true blend counts as interpolated. A pass with flow whose alpha has reached 1.0 counts
  // as exact.
  if (interpolating_ && alpha_ > 0.001f && alpha_ < 0.999f) {
    ++profInterp_;
    profAlphaSum_ += alpha_;
  } else {
    ++profExact_;
  }
  // The window closes on the first counted pass at least one second after its start, so the
  // printed totals can cover slightly more than a second.
  if (now - profileStart_ < std::chrono::seconds(1)) return;
  const FrameInterpPresenter* p = presenter_.get();
  std::fprintf(stderr,
               "[prof-interp] mode=%s flow=%d guide=%d sharedGl=%d guestFps=%.1f hostHz=%.1f flowUpd=%llu interp=%llu "
               "exact=%llu avgAlpha=%.3f\n",
               interpModeText(settings.interpMode), p && p->hasFlow() ? 1 : 0, p && p->hasGuidedFlow() ? 1 : 0,
               zeroCopy_ ? 1 : 0, timing_.fps, hostHz, static_cast<unsigned long long>(profFlowUpdates_),
               static_cast<unsigned long long>(profInterp_), static_cast<unsigned long long>(profExact_),
               profInterp_ ? profAlphaSum_ / static_cast<double>(profInterp_) : 1.0);
  profFlowUpdates_ = profInterp_ = profExact_ = 0;
  profAlphaSum_ = 0;
  profileStart_ = now;
}

}  // namespace ps2_present
