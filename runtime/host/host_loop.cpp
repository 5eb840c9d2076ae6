// The host loop on the main thread: start of the run, one pass per frame
// (or per paced tick without a window), automated-run checks, shutdown.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <optional>
#include <thread>

#include "config/env_settings.h"
#include "config/window_sizes.h"
#include "input/pad_ports.h"
#include "platform/runtime_log.h"
#include "runtime/host/vulkan_composer.h"
#include "runtime/host/host_window_pass.h"
#include "kernel/ee_scheduler.h"
#include "kernel/ee_syscalls.h"
#include "runtime/host/autotest.h"
#include "runtime/host/vblank_frames.h"
#include "runtime/gs_binding.h"
#include "runtime/host/host_threads.h"
#include "runtime/ps2_runtime.h"
#include "runtime/runtime_host.h"
#include "audio/player/sound_driver_player.h"
#include "runtime/sdk_port.h"
#include "runtime/state/quick_save_load.h"


namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void sleepMs(int ms) { std::this_thread::sleep_until(Clock::now() + std::chrono::milliseconds(ms)); }

// The window library's frame-rate target, kept by the loop itself.
class WindowPacing final : public app::FramePacingWindow {
 public:
  explicit WindowPacing(platform::HostWindow* window) : window_(window) {}
  bool isReady() const override { return window_ && window_->isReady(); }
  void setSwapInterval(bool on) override { window_->setSwapInterval(on); }
  int monitorRefreshRate() const override { return window_->monitorRefreshRate(); }
  void setTargetFps(int fps) override { targetFps = fps; }
  int targetFps = 0;

 private:
  platform::HostWindow* window_;
};

// Sleeps until the deadline: coarse sleep, then yields, then spins.
void waitForDeadline(PS2Runtime& rt, int64_t deadline) {
  while (!rt.isStopRequested() && !rt.parking.mainParkRequest.load(std::memory_order_acquire)) {
    const int64_t remaining = deadline - nowNs();
    if (remaining <= 0) break;
    if (remaining > 2500000) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(remaining - 2000000));
    } else if (remaining > 250000) {
      std::this_thread::yield();
    } else {
      __builtin_ia32_pause();
    }
  }
}

// The automated grab of the window's back buffer; retried until it is written.
bool writeWindowShot(platform::HostWindow& window, const std::string& path, u64 vblank) {
  std::vector<u8> pixels;
  int width = 0, height = 0;
  if (!window.readBackBuffer(pixels, width, height) || width < 1 || height < 1) return false;
  if (!exportRgbaImage(path, static_cast<u32>(width), static_cast<u32>(height), pixels.data())) return false;
  RUNTIME_LOG("[autotest] glShot=%s size=%dx%d vsync=%llu interpAlpha=%.3f guide=0\n", path.c_str(), width,
              height, static_cast<unsigned long long>(vblank), 0.0);
  return true;
}

}  // namespace

int64_t vblankWaitTimeoutMs(uint64_t rate) {
  const int64_t q = 2000 / static_cast<int64_t>(std::max<uint64_t>(rate, 1));
  return q < 41 ? 50 : q + 10;
}

int64_t nextPacingDeadline(bool haveDeadline, int64_t previous, int64_t now, int64_t period) {
  if (!haveDeadline || now > previous + 2 * period) return now + period;
  return previous + period;
}

PacingStats::PacingStats(bool enabled, int cap) : enabled_(enabled), cap_(cap) {
  previous_ = windowStart_ = Clock::now();
  if (enabled_) frameMs_.reserve(128);
}

void PacingStats::recordFrame(uint64_t count) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  frameMs_.push_back(std::chrono::duration<double, std::milli>(now - previous_).count());
  previous_ = now;
  if (haveCount_) {
    if (count == lastCount_) ++dup_;
    else if (count > lastCount_ + 1) skip_ += count - lastCount_ - 1;
  }
  haveCount_ = true;
  lastCount_ = count;
  const double elapsed = std::chrono::duration<double>(now - windowStart_).count();
  if (frameMs_.size() < 60 && elapsed < 1.0) return;
  std::sort(frameMs_.begin(), frameMs_.end());
  const size_t n = frameMs_.size();
  double sum = 0;
  for (double v : frameMs_) sum += v;
  const size_t p95 = std::min(n - 1, static_cast<size_t>((n - 1) * 0.95));
  const size_t p99 = std::min(n - 1, static_cast<size_t>((n - 1) * 0.99));
  const double hostFps = elapsed > 0 ? n / elapsed : 0.0;
  const double guestHz = elapsed > 0 && count > windowStartCount_ ? (count - windowStartCount_) / elapsed : 0.0;
  const std::ios_base::fmtflags flags = std::cerr.flags();
  const std::streamsize precision = std::cerr.precision();
  std::cerr << std::fixed << std::setprecision(2) << "[prof-pacing] hostFps=" << hostFps << " frameMs(avg=" << sum / n
            << ",min=" << frameMs_.front() << ",max=" << frameMs_.back() << ",p95=" << frameMs_[p95]
            << ",p99=" << frameMs_[p99] << ")" << " guestVsyncHz=" << guestHz;
  std::cerr.flags(flags);
  std::cerr.precision(precision);
  std::cerr << " dup=" << dup_ << " skip=" << skip_ << " cap=" << cap_ << "\n";
  frameMs_.clear();
  dup_ = skip_ = 0;
  windowStart_ = now;
  windowStartCount_ = count;
}

// Our guest programs get argc/argv: the strings and the pointer array live
// in one guest-heap block, so they share no memory with any stack.
void writeGuestProgramArguments(PS2Runtime& rt) {
  const std::vector<std::string>& args = guestProgramArguments();
  u8* ram = rt.rdram();
  if (args.empty() || !ram) return;
  u64 bytes = 4 * (args.size() + 1);
  for (const std::string& a : args) bytes += a.size() + 1;
  if (bytes > 0x10000) return;
  const u32 block = rt.heap.guestMalloc(static_cast<u32>(bytes), 16);
  if (!block) return;
  const u32 base = block & PS2_RAM_MASK;
  u32 text = base + static_cast<u32>(4 * (args.size() + 1));
  for (size_t i = 0; i < args.size(); ++i) {
    std::memcpy(ram + text, args[i].c_str(), args[i].size() + 1);
    std::memcpy(ram + base + 4 * i, &text, 4);
    text += static_cast<u32>(args[i].size()) + 1;
  }
  std::memset(ram + base + 4 * args.size(), 0, 4);
  rt.bootContext.gpr[GPR_A0].d[0] = args.size();
  rt.bootContext.gpr[GPR_A1].d[0] = base;
}

void PS2Runtime::run() {
  enableHighResolutionTiming();
  for (std::atomic<u8>* flag : {&stopRequested, &hostLoop.presenterResetRequest, &parking.mainParkRequest,
                                &parking.mainParkAck, &parking.audioParkRequest, &parking.audioParkAck})
    flag->store(0, std::memory_order_release);
  setPaused(false);
  setFastForward(false, app::readFastForwardSpeedSetting());
  // Movies never outlive a run.
  if (sdk_) sdk_->resetMovies(*this);

  if (sif) sif->resetForRun();
  iopRun();
  if (rdram()) writeKernelMirror(rdram());
  std::memset(&bootContext.gpr[GPR_A0], 0, sizeof bootContext.gpr[GPR_A0]);
  std::memset(&bootContext.gpr[GPR_A1], 0, sizeof bootContext.gpr[GPR_A1]);
  std::memset(&bootContext.gpr[GPR_SP], 0, sizeof bootContext.gpr[GPR_SP]);
  bootContext.gpr[GPR_SP].d[0] = 0x1FFFFF0;
  writeGuestProgramArguments(*this);
  lastGuest.pc.store(bootContext.pc);
  lastGuest.ra.store(bootContext.gprLow32(GPR_RA));
  lastGuest.sp.store(bootContext.gprLow32(GPR_SP));
  lastGuest.gp.store(bootContext.gprLow32(GPR_GP));

  const AutotestConfig config = readAutotestConfig();
  const bool headless = config.headless || !(window && window->isReady());
  const int cap = app::readMaxFpsSetting();
  const int filter = app::readDisplayFilterSetting();
  const bool vsync = app::readVsyncSetting();
  EeScheduler* ee = kernel();
  const u64 rate = ee ? ee->vsyncHz() : 60;
  const bool fastHeadless = isEnvFlagSet("VELQUOR_FAST_HEADLESS");
  const bool turbo = isEnvFlagSet("VELQUOR_TURBO");
  const bool profile = isProfileFlagSet();
  const int64_t timeoutMs = vblankWaitTimeoutMs(rate);

  WindowPacing pacing(window.get());
  int liveCap = cap;
  bool liveVsync = vsync;
  bool paceByVblank = false;
  if (!headless) {
    paceByVblank = app::configureFramePacing(cap, static_cast<int>(rate), vsync, pacing);
    statusLine(cap, filter, true, vsync, static_cast<int>(options.aspectMode));
  }
  if (ee) ee->setHostTask([this] { quickSaveOrLoadTask(*this); });
  if (!config.bootStatePath.empty())
    hostLoop.bootRestore = [this, &config] {
      return restoreAtBoot(*this, config.bootStatePath, config.bootResavePath);
    };
  std::optional<VBlankHash> stopHash(std::in_place, *this, config.maxVsyncs);
  VBlankFrames vblankFrames(*this, config.screenshotDir.empty() ? 0 : config.screenshotVsyncEvery, config.maxVsyncs);
  // Pictures first: once the stop hash is taken, the stop VBlank's picture waits too.
  const bool scriptOnVblanks = inputScriptFollowsVblanks(config);
  if (scriptOnVblanks) applyInputScript(config, 0, 0);
  hostLoop.vblankObserver = [&](u64 count) {
    if (scriptOnVblanks) applyInputScript(config, 0, count);
    vblankFrames.onVBlank(count);
    stopHash->onVBlank(count);
  };

  std::atomic<u8> finished{0};
  std::atomic<u8> stopAudio{0};
  std::thread audioThread;
  if (!headless && audioDeviceReady && audioSource) audioThread = startAudioThread(this, &stopAudio);
  // Present before the game thread starts, so a restore at its start parks this loop too.
  std::optional<MainLoopPresence> presence(std::in_place, this);
  std::thread gameThread = startGameThread(this, &finished);

  AutotestProfileState profileState;
  PacingStats stats(profile, cap);
  VulkanFrameComposer frameComposer(*this);  // outlives the presenter that holds it
  std::unique_ptr<HostWindowPass> presenter;
  u64 pass = 0;
  bool saveRequested = false, loadRequested = false, glShotTaken = false;
  bool haveDeadline = false;
  int64_t deadline = 0;
  bool haveSeen = false;
  u64 seen = 0;
  const int64_t period = cap > 0 ? 1000000000ll / cap : 0;

  for (;;) {
    if (finished.load(std::memory_order_acquire)) break;
    waitWhileParked(this, &finished);
    if (!headless && paceByVblank && ee && !hostLoop.paused.load() && !parking.mainParkRequest.load()) {
      ee->waitForVBlank(haveSeen ? seen : ee->vblankCount(), timeoutMs);
      seen = ee->vblankCount();
      haveSeen = true;
    }
    waitWhileParked(this, &finished);
    if (hostLoop.stateRestored.exchange(0, std::memory_order_acq_rel)) {
      // A restore moved guest time: pacing starts again and the presenter forgets its frames.
      haveDeadline = haveSeen = false;
      hostLoop.presenterResetRequest.store(1, std::memory_order_release);
    }
    ++pass;
    const u64 vb = ee ? ee->vblankCount() : 0;

    if (!scriptOnVblanks) applyInputScript(config, pass, vb);
    auto statePath = [&] {
      return config.saveStateTestPath.empty() ? saveStatePathForSlot(*this, 1) : config.saveStateTestPath;
    };
    if (config.saveStateVsync && !saveRequested && vb >= config.saveStateVsync) {
      saveRequested = true;
      requestSaveStateAction(1, statePath());
    }
    if (config.loadStateVsync && !loadRequested && vb >= config.loadStateVsync) {
      loadRequested = true;
      requestSaveStateAction(2, statePath());
    }
    waitWhileParked(this, &finished);
    bool dumped = false;
    if (!config.screenshotDir.empty()) {
      if (config.screenshotVsyncEvery) {
        dumped = vblankFrames.writeWaiting(config.screenshotDir, profileState, audioSource);
      } else if (pass == 1 || pass % config.screenshotEvery == 0) {
        writeAutotestFrame(this, pass, config.screenshotDir, profileState, audioSource);
        dumped = true;
      }
    }
    if (config.maxVsyncs && vb >= config.maxVsyncs) {
      stopHash->report([&] {
        waitWhileParked(this, &finished);
        sleepMs(1);
      });
      // By VBlank, the limit's picture was taken with the hash (this pass or an earlier one).
      if (config.screenshotVsyncEvery)
        vblankFrames.writeWaiting(config.screenshotDir, profileState, audioSource);
      else if (!dumped)
        writeAutotestFrame(this, vb, config.screenshotDir, profileState, audioSource);
      RUNTIME_LOG("[autotest] Reached VELQUOR_MAX_VSYNCS=%llu, stopping cleanly.\n",
                  static_cast<unsigned long long>(config.maxVsyncs));
      requestStop();
      break;
    }
    if (config.maxFrames && pass >= config.maxFrames) {
      if (!dumped) writeAutotestFrame(this, pass, config.screenshotDir, profileState, audioSource);
      RUNTIME_LOG("[autotest] Reached VELQUOR_MAX_FRAMES=%llu, stopping cleanly.\n",
                  static_cast<unsigned long long>(config.maxFrames));
      requestStop();
      break;
    }

    if (headless) {
      if (fastHeadless || turbo) {
        sleepMs(1);
      } else if (ee && cap >= 1 && static_cast<u64>(cap) == rate) {
        ee->waitForVBlank(haveSeen ? seen : vb, timeoutMs);
        seen = ee->vblankCount();
        haveSeen = true;
      } else if (cap < 1) {
        sleepMs(1);
      } else {
        deadline = nextPacingDeadline(haveDeadline, deadline, nowNs(), period);
        haveDeadline = true;
        waitForDeadline(*this, deadline);
      }
      stats.recordFrame(vb);
    } else {
      if (window->pollCloseRequested()) {
        stopRequested.store(1, std::memory_order_release);
        budget.pollRequest = 1;
        if (ee) ee->requestStop();
        break;
      }
      if (!presenter && hostServices.windowedPass) presenter = hostServices.windowedPass(*this, &frameComposer);
      if (presenter) {
        presenter->pass(*window, vb);
        // The menu and the shortcut keys change cap and VSync: pacing follows the presenter's record.
        if (presenter->fpsCap() != liveCap || presenter->vsync() != liveVsync) {
          liveCap = presenter->fpsCap();
          liveVsync = presenter->vsync();
          paceByVblank = app::configureFramePacing(liveCap, static_cast<int>(rate), liveVsync, pacing);
        }
        // The automated opening waits for the scheduled save (and its success) and load requests.
        const bool saveDone = !config.saveStateVsync || (saveRequested && hostLoop.savesCompleted.load() > 0);
        if (config.openMenuTab >= 0 && saveDone && (!config.loadStateVsync || loadRequested))
          presenter->openMenuOnce(config.openMenuTab, config.openMenuRemap);
      }
      if (debugUi.active && debugUi.draw) debugUi.draw(this, debugUi.userData);
      // Frame interpolation is not drawn yet, so an interpolated-only grab never happens.
      if (!config.glShotPath.empty() && !glShotTaken && vb >= config.glShotVsync && !config.glShotInterpOnly)
        glShotTaken = writeWindowShot(*window, config.glShotPath, vb);
      window->present();
      if (pacing.targetFps > 0) {
        deadline = nextPacingDeadline(haveDeadline, deadline, nowNs(), 1000000000ll / pacing.targetFps);
        haveDeadline = true;
        waitForDeadline(*this, deadline);
      }
      stats.recordFrame(ee ? ee->vblankCount() : 0);
    }
    if (isStopRequested()) break;
  }

  presence.reset();
  hostLoop.paused.store(0, std::memory_order_release);
  if (ee) ee->setPaused(false);
  hostLoop.fastForwardFactor = 2;
  hostLoop.fastForward.store(0, std::memory_order_release);
  if (ee) ee->setSpeedFactor(1.0f);
  requestStop();
  stopAudio.store(1, std::memory_order_release);
  if (audioThread.joinable()) audioThread.join();
  if (gameThread.joinable()) gameThread.join();
  hostLoop.vblankObserver = nullptr;
  if (const u64 lost = vblankFrames.dropped())
    RUNTIME_LOG("[autotest] %llu VBlank frame dumps dropped: the host loop fell behind\n",
                static_cast<unsigned long long>(lost));
  stopHash.reset();
  hostLoop.bootRestore = nullptr;
  pad::stopAllRumble();
  pad::setUiInputCapture(false);
  if (ee) ee->setHostTask({});
  if (debugUi.active && debugUi.shutdown) {
    debugUi.shutdown(this, debugUi.userData);
    debugUi.active = 0;
  }
  saveVulkanPipelineCache(*this);  // the game thread is gone: no pipeline is compiled after this
  if (presenter) presenter->shutdown();
  presenter.reset();
  destroyVulkanSharedOutputs(*this);  // the presenter's imports are gone
  if (window) {
    window->close();
    window.reset();
  }
  if (audioDevice && audioDevice->isReady()) audioDevice->close();
  audioDeviceReady = 0;
  if (audio::SoundDriverPlayer* player = soundPlayer()) player->setAudioReady(false);
}
