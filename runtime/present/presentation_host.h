// One windowed presentation pass as the host loop drives it: pull the frame
// (zero-copy image or copy path), keep the interpolation history, estimate
// the guest frame rate, draw through the presenter, take screenshots, draw
// the badges and the notice. Main thread, with the window's GL context
// current.
//
// Start (context current):  host.initialize();  // result -> statusLine's compositeReady
// Per pass (the loop owns the window, events and the swap):
//   focusPauseChange / fastForwardChange / masterVolumeTarget  (hotkeys.h)
//   host.fetchFrame(provider, pass, settings[, composer]);
//   KeyInput from SDL events (recordSdlKey, with each event's modifiers);
//   handleHotkeys(keys, hotkeyState, services, notice);
//   host.present(pass, settings);                 // clears, draws the frame
//   if F12 was asked: notice = host.takeScreenshot(folder, base, pass).noticeText
//   host.drawOverlays(pass, overlay, notice);
//   swap buffers
// Presenter reset request: host.resetPresenter(); auto aspect change:
// host.markReimport(). End: host.shutdown() before the context goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/gl_draw.h"
#include "platform/gl_text.h"
#include "runtime/present/frame_interp_presenter.h"
#include "runtime/present/frame_upload.h"
#include "runtime/present/gl_interop.h"
#include "runtime/present/hotkeys.h"
#include "runtime/present/present_math.h"

namespace ps2_present {

struct PresentSettings {
  int interpMode = 0;  // 0 off, 1 sixty, 2 auto
  int filter = kFilterSharp;
  int sharpness = 28;
  bool dither = true;
  float gamma = 1.0f;
  int postFx = 0;
  int fpsCap = 60;
  bool vsync = true;
};

// What the loop knows this pass.
struct PassState {
  int windowWidth = 960;
  int windowHeight = 720;
  uint64_t vblankCount = 0;
  bool widescreenAllowed = false;
  bool paused = false;
  bool fastForward = false;
  int fastForwardFactor = 2;
  float displayAspect = 4.0f / 3.0f;
  int monitorRefreshHz = 0;
};

// A layer drawn over the frame before the notice, in logical pixels (the
// window divided by uiScaleForHeight), with blending on.
class OverlayLayer {
 public:
  virtual ~OverlayLayer() = default;
  virtual void draw(platform::GlDraw2D& draw, const platform::GlFont& font) = 0;
};

struct OverlayState {
  bool menuOpen = false;
  OverlayLayer* menu = nullptr;  // drawn when set
};

struct ScreenshotResult {
  bool ok = false;
  std::string path;
  std::string noticeText;  // "Screenshot: <file>" or a failure text
};

// Reads the read framebuffer (the back buffer after drawing) and writes
// folder/base_YYYYMMDD_HHMMSS_mmm.png; the folder is created when missing.
// A file of that name (the clock set back) is kept and the shot fails.
ScreenshotResult takeScreenshot(const std::string& folder, const std::string& base, int width, int height);

// What the zero-copy path needs of the Vulkan renderer. The implementation
// takes the active-runtime lock around each call into the backend.
class SharedFrameComposer {
 public:
  virtual ~SharedFrameComposer() = default;
  virtual bool isZeroCopyActive() = 0;
  // Before each composition: whether OpenGL imports semaphores, so that
  // slots made from then on hand over through them where the renderer
  // exports them too.
  virtual void usePresenterSemaphores(bool imports) = 0;
  // Snapshot of the display state and composition into the next slot;
  // false when nothing was composed (info.busy: every slot still held).
  virtual bool compose(SharedFrameInfo& info) = 0;
  virtual void releaseOutputSlot(uint32_t slot) = 0;
  virtual void releaseAllOutputSlots() = 0;
};

class PresentationHost {
 public:
  PresentationHost();
  ~PresentationHost();
  PresentationHost(const PresentationHost&) = delete;
  PresentationHost& operator=(const PresentationHost&) = delete;

  // Creates the presenter with its composite shader, the 2D drawer, the font
  // and the 640 x 448 transparent start texture. False without a usable
  // 3.3 context (then nothing else may be called).
  bool initialize();
  // contextAlive false: drop every GL name without calling GL.
  void shutdown(bool contextAlive = true);
  bool compositeReady() const { return compositeReady_; }

  // The loop's presenter reset request: history and upload cache.
  void resetPresenter();
  void invalidateFlow() {
    if (presenter_) presenter_->invalidateFlow();
  }

  // Frame of the pass: the renderer's shared image when `composer` is given
  // and the zero-copy path is up (probeGlInterop ran in initialize), else
  // UploadFrame with interpolation wanted when the settings allow it.
  void fetchFrame(DisplayFrameProvider& provider, const PassState& pass, const PresentSettings& settings,
                  SharedFrameComposer* composer = nullptr);
  // Forces a new composition and import (presenter reset, aspect change,
  // settings that change the renderer's output).
  void markReimport() { interop_.reimport = true; }
  bool zeroCopyFrame() const { return zeroCopy_; }
  const GlInteropState& interop() const { return interop_; }
  // Clears the bound framebuffer, keeps the history and timing, computes
  // the flow on new frames and draws the frame letterboxed.
  void present(const PassState& pass, const PresentSettings& settings,
               int64_t nowNs = std::chrono::steady_clock::now().time_since_epoch().count());
  ScreenshotResult takeScreenshot(const std::string& folder, const std::string& base, const PassState& pass) const;
  void drawOverlays(const PassState& pass, const OverlayState& overlay, const TimedNotice& notice,
                    TimedNotice::Clock::time_point now = TimedNotice::Clock::now());

  FrameInterpPresenter* presenter() { return presenter_.get(); }
  const platform::GlFont& font() const { return font_; }
  const UploadTexture& frameTexture() const { return texture_; }
  uint32_t frameWidth() const { return width_; }
  uint32_t frameHeight() const { return height_; }
  bool newFrame() const { return newFrame_; }
  float lastAlpha() const { return alpha_; }
  bool lastInterpolating() const { return interpolating_; }
  const GuestFrameTiming& timing() const { return timing_; }

 private:
  // flowPass: interpolation ran on a new frame.
  void countProfilePass(const PresentSettings& settings, bool flowPass, double hostHz);
  bool fetchSharedFrame(const PassState& pass, const PresentSettings& settings, SharedFrameComposer& composer);

  std::unique_ptr<FrameInterpPresenter> presenter_;
  platform::GlDraw2D draw2d_;
  platform::GlFont font_;
  bool initialized_ = false;
  bool compositeReady_ = false;
  UploadTexture texture_;
  FrameUploadCache cache_;
  uint64_t lastHash_ = 0;
  uint32_t width_ = 640, height_ = 448;
  bool newFrame_ = false;
  // History upkeep.
  bool haveLastPass_ = false;
  bool lastWidescreen_ = false;
  uint32_t lastW_ = 0, lastH_ = 0;
  GuestFrameTiming timing_;
  // Zero-copy path.
  GlInteropState interop_;
  SharedFrameComposer* composer_ = nullptr;
  bool zeroCopy_ = false, newImage_ = false, guideValid_ = false;
  uint32_t currentSlot_ = 0, guideSlot_ = 0;
  float alpha_ = 1.0f;
  bool interpolating_ = false;
  // "[prof-interp]" window.
  bool profile_ = false;
  bool profileWindowStarted_ = false;
  std::chrono::steady_clock::time_point profileStart_{};
  uint64_t profFlowUpdates_ = 0, profInterp_ = 0, profExact_ = 0;
  double profAlphaSum_ = 0;
};

}  // namespace ps2_present
