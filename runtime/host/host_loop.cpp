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

#include "audio/player/sound_driver_player.h"
#include "config/env_settings.h"
#include "config/window_sizes.h"
#include "input/pad_ports.h"
#include "iop/iop_core.h"
#include "kernel/ee_scheduler.h"
#include "kernel/ee_syscalls.h"
#include "platform/runtime_log.h"
#include "runtime/gs_binding.h"
#include "runtime/host/autotest.h"
#include "runtime/host/host_session.h"
#include "runtime/host/host_threads.h"
#include "runtime/host/host_window_pass.h"
#include "runtime/host/vblank_frames.h"
#include "runtime/host/vulkan_composer.h"
#include "runtime/ps2_runtime.h"
#include "runtime/runtime_host.h"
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
  while (!rt.isStopRequested() && !rt.host().parking.mainParkRequest.load(std::memory_order_acquire)) {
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
  const u32 block = rt.heap().guestMalloc(static_cast<u32>(bytes), 16);
  if (!block) return;
  const u32 base = block & PS2_RAM_MASK;
  u32 text = base + static_cast<u32>(4 * (args.size() + 1));
  for (size_t i = 0; i < args.size(); ++i) {
    std::memcpy(ram + text, args[i].c_str(), args[i].size() + 1);
    std::memcpy(ram + base + 4 * i, &text, 4);
    text += static_cast<u32>(args[i].size()) + 1;
  }
  std::memset(ram + base + 4 * args.size(), 0, 4);
  rt.bootContext().gpr[GPR_A0].d[0] = args.size();
  rt.bootContext().gpr[GPR_A1].d[0] = base;
}

namespace {

// One run of the host loop, in the order run() takes its steps. Main thread;
// the members keep the order the steps make them in, so they go in reverse.
class HostRun {
 public:
  explicit HostRun(PS2Runtime& rt) : rt_(rt), host_(rt.host()) {}
  HostRun(const HostRun&) = delete;
  HostRun& operator=(const HostRun&) = delete;

  void prepareMachine();
  void readSettings();
  void installAutomation();
  void startThreads();
  void passUntilTheEnd();
  void shutdown();

 private:
  // False once the game thread finished; else waits for the next frame's start.
  bool awaitFrame();
  void requestScheduledStates(u64 vb);
  bool dumpFrame(u64 vb);
  // True when an automated-run limit was reached (the run is stopped).
  bool reachedLimit(u64 vb, bool dumped);
  bool holdForWindowShot();
  void paceHeadless(u64 vb);
  // False when the window asked to close (the run is stopped).
  bool windowPass(u64 vb);
  void followPresenterPacing();
  // The scheduled load's file; reading the player's slot 1 changes nothing.
  std::string statePath() const;

  PS2Runtime& rt_;
  HostSession& host_;
  AutotestConfig config_;
  bool headless_ = true;
  int cap_ = 0;
  int filter_ = 0;
  bool vsync_ = false;
  EeScheduler* ee_ = nullptr;
  u64 rate_ = 60;
  bool fastHeadless_ = false;
  bool turbo_ = false;
  bool profile_ = false;
  int64_t timeoutMs_ = 0;

  std::optional<WindowPacing> pacing_;
  int liveCap_ = 0;
  bool liveVsync_ = false;
  bool paceByVblank_ = false;
  std::optional<VBlankHash> stopHash_;
  std::optional<VBlankFrames> vblankFrames_;
  bool scriptOnVblanks_ = false;

  std::atomic<u8> finished_{0};
  std::atomic<u8> stopAudio_{0};
  std::thread audioThread_;
  std::optional<PS2Runtime::MainLoopPresence> presence_;
  platform::HostThread gameThread_;

  AutotestProfileState profileState_;
  std::optional<PacingStats> stats_;
  std::optional<VulkanFrameComposer> frameComposer_;  // outlives the presenter that holds it
  std::unique_ptr<HostWindowPass> presenter_;
  u64 pass_ = 0;
  bool saveRequested_ = false, saveRefused_ = false, loadRequested_ = false, glShotTaken_ = false;
  int64_t limitReachedNs_ = 0;  // when the VBlank limit was first seen with a window shot still due
  bool haveDeadline_ = false;
  int64_t deadline_ = 0;
  bool haveSeen_ = false;
  u64 seen_ = 0;
  int64_t period_ = 0;
};

// Flags of an earlier run cleared, movies, SIF and the IOP reset, the
// kernel's words written and the boot thread's stack and arguments set.
void HostRun::prepareMachine() {
  enableHighResolutionTiming();
  for (std::atomic<u8>* flag : {&rt_.stopFlag(), &host_.loop.presenterResetRequest, &host_.parking.mainParkRequest,
                                &host_.parking.mainParkAck, &host_.parking.audioParkRequest, &host_.parking.audioParkAck})
    flag->store(0, std::memory_order_release);
  rt_.setPaused(false);
  rt_.setFastForward(false, app::readFastForwardSpeedSetting());
  // Movies never outlive a run.
  if (SdkPort* sdk = rt_.sdk()) sdk->resetMovies(rt_);

  if (rt_.sif()) rt_.sif()->resetForRun();
  rt_.iopCore().reset();
  if (rt_.rdram()) rt_.writeKernelMirror(rt_.rdram());
  R5900Context& boot = rt_.bootContext();
  std::memset(&boot.gpr[GPR_A0], 0, sizeof boot.gpr[GPR_A0]);
  std::memset(&boot.gpr[GPR_A1], 0, sizeof boot.gpr[GPR_A1]);
  std::memset(&boot.gpr[GPR_SP], 0, sizeof boot.gpr[GPR_SP]);
  boot.gpr[GPR_SP].d[0] = 0x1FFFFF0;
  writeGuestProgramArguments(rt_);
  rt_.lastGuest().pc.store(boot.pc);
  rt_.lastGuest().ra.store(boot.gprLow32(GPR_RA));
  rt_.lastGuest().sp.store(boot.gprLow32(GPR_SP));
  rt_.lastGuest().gp.store(boot.gprLow32(GPR_GP));
}

// The automated run's settings, the frame cap, VSync and the pacing they give.
void HostRun::readSettings() {
  config_ = readAutotestConfig();
  headless_ = config_.headless || !(host_.window && host_.window->isReady());
  cap_ = app::readMaxFpsSetting();
  filter_ = app::readDisplayFilterSetting();
  vsync_ = app::readVsyncSetting();
  ee_ = rt_.kernel();
  rate_ = ee_ ? ee_->vsyncHz() : 60;
  fastHeadless_ = isEnvFlagSet("VELQUOR_FAST_HEADLESS");
  turbo_ = isEnvFlagSet("VELQUOR_TURBO");
  profile_ = isProfileFlagSet();
  timeoutMs_ = vblankWaitTimeoutMs(rate_);

  pacing_.emplace(host_.window.get());
  liveCap_ = cap_;
  liveVsync_ = vsync_;
  if (!headless_) {
    paceByVblank_ = app::configureFramePacing(cap_, static_cast<int>(rate_), vsync_, *pacing_);
    rt_.statusLine(cap_, filter_, true, vsync_, static_cast<int>(rt_.options().aspectMode));
  }
}

// The quick save/load host task, the boot restore and the VBlank observer
// (input script, VBlank frames, the stop hash).
void HostRun::installAutomation() {
  if (ee_) ee_->setHostTask([this] { quickSaveOrLoadTask(rt_); });
  if (!config_.bootStatePath.empty())
    host_.loop.bootRestore = [this] { return restoreAtBoot(rt_, config_.bootStatePath, config_.bootResavePath); };
  stopHash_.emplace(rt_, config_.maxVsyncs);
  vblankFrames_.emplace(rt_, config_.screenshotDir.empty() ? 0 : config_.screenshotVsyncEvery, config_.maxVsyncs);
  // Pictures first: once the stop hash is taken, the stop VBlank's picture waits too.
  scriptOnVblanks_ = inputScriptFollowsVblanks(config_);
  if (scriptOnVblanks_) applyInputScript(config_, 0, 0);
  host_.loop.vblankObserver = [this](u64 count) {
    if (scriptOnVblanks_) applyInputScript(config_, 0, count);
    vblankFrames_->onVBlank(count);
    stopHash_->onVBlank(count);
  };
}

void HostRun::startThreads() {
  if (!headless_ && host_.audioDeviceReady && rt_.audioSource()) audioThread_ = startAudioThread(&rt_, &stopAudio_);
  // Present before the game thread starts, so a restore at its start parks this loop too.
  presence_.emplace(&rt_);
  gameThread_ = startGameThread(&rt_, &finished_);
  stats_.emplace(profile_, cap_);
  frameComposer_.emplace(rt_);
  period_ = cap_ > 0 ? 1000000000ll / cap_ : 0;
}

bool HostRun::awaitFrame() {
  if (finished_.load(std::memory_order_acquire)) return false;
  PS2Runtime::waitWhileParked(&rt_, &finished_);
  if (!headless_ && paceByVblank_ && ee_ && !host_.loop.paused.load() && !host_.parking.mainParkRequest.load()) {
    ee_->waitForVBlank(haveSeen_ ? seen_ : ee_->vblankCount(), timeoutMs_);
    seen_ = ee_->vblankCount();
    haveSeen_ = true;
  }
  PS2Runtime::waitWhileParked(&rt_, &finished_);
  if (host_.loop.stateRestored.exchange(0, std::memory_order_acq_rel)) {
    // A restore moved guest time: pacing starts again and the presenter forgets its frames.
    haveDeadline_ = haveSeen_ = false;
    host_.loop.presenterResetRequest.store(1, std::memory_order_release);
  }
  ++pass_;
  return true;
}

std::string HostRun::statePath() const {
  return config_.saveStateTestPath.empty() ? saveStatePathForSlot(rt_, 1) : config_.saveStateTestPath;
}

void HostRun::requestScheduledStates(u64 vb) {
  if (config_.saveStateVsync && !saveRequested_ && vb >= config_.saveStateVsync) {
    saveRequested_ = true;
    const std::string path = autotestSavePath(config_, rt_);
    saveRefused_ = path.empty();
    if (saveRefused_) {
      RUNTIME_LOG("[autotest] Scheduled save refused: VELQUOR_AUTOTEST_SAVESTATE_VSYNC needs "
                  "VELQUOR_SAVESTATE_TEST_PATH or VELQUOR_SAVESTATE_DIR, the player's own slot 1 is kept.\n");
    } else {
      rt_.requestSaveStateAction(1, path);
    }
  }
  if (config_.loadStateVsync && !loadRequested_ && vb >= config_.loadStateVsync) {
    loadRequested_ = true;
    rt_.requestSaveStateAction(2, statePath());
  }
}

bool HostRun::dumpFrame(u64 vb) {
  if (config_.screenshotDir.empty()) return false;
  if (config_.screenshotVsyncEvery)
    return vblankFrames_->writeWaiting(config_.screenshotDir, profileState_, rt_.audioSource());
  if (pass_ != 1 && pass_ % config_.screenshotEvery != 0) return false;
  writeAutotestFrame(&rt_, pass_, config_.screenshotDir, profileState_, rt_.audioSource());
  return true;
}

// A window shot still due holds the VBlank limit's stop for a few seconds:
// the first frames of a run with a cold shader cache can come after the
// limit, and the run would end without its picture.
bool HostRun::holdForWindowShot() {
  if (headless_ || config_.glShotPath.empty() || glShotTaken_ || config_.glShotInterpOnly) return false;
  if (!limitReachedNs_) limitReachedNs_ = nowNs();
  return nowNs() - limitReachedNs_ < 5'000'000'000ll;
}

bool HostRun::reachedLimit(u64 vb, bool dumped) {
  if (config_.maxVsyncs && vb >= config_.maxVsyncs) {
    if (holdForWindowShot()) return false;
    stopHash_->report([&] {
      PS2Runtime::waitWhileParked(&rt_, &finished_);
      sleepMs(1);
    });
    // By VBlank, the limit's picture was taken with the hash (this pass or an earlier one).
    if (config_.screenshotVsyncEvery)
      vblankFrames_->writeWaiting(config_.screenshotDir, profileState_, rt_.audioSource());
    else if (!dumped)
      writeAutotestFrame(&rt_, vb, config_.screenshotDir, profileState_, rt_.audioSource());
    RUNTIME_LOG("[autotest] Reached VELQUOR_MAX_VSYNCS=%llu, stopping cleanly.\n",
                static_cast<unsigned long long>(config_.maxVsyncs));
    rt_.requestStop();
    return true;
  }
  if (config_.maxFrames && pass_ >= config_.maxFrames) {
    if (!dumped) writeAutotestFrame(&rt_, pass_, config_.screenshotDir, profileState_, rt_.audioSource());
    RUNTIME_LOG("[autotest] Reached VELQUOR_MAX_FRAMES=%llu, stopping cleanly.\n",
                static_cast<unsigned long long>(config_.maxFrames));
    rt_.requestStop();
    return true;
  }
  return false;
}

void HostRun::paceHeadless(u64 vb) {
  if (fastHeadless_ || turbo_) {
    sleepMs(1);
  } else if (ee_ && cap_ >= 1 && static_cast<u64>(cap_) == rate_) {
    ee_->waitForVBlank(haveSeen_ ? seen_ : vb, timeoutMs_);
    seen_ = ee_->vblankCount();
    haveSeen_ = true;
  } else if (cap_ < 1) {
    sleepMs(1);
  } else {
    deadline_ = nextPacingDeadline(haveDeadline_, deadline_, nowNs(), period_);
    haveDeadline_ = true;
    waitForDeadline(rt_, deadline_);
  }
  stats_->recordFrame(vb);
}

// The menu and the shortcut keys change cap and VSync: pacing follows the
// presenter's record; the automated opening waits for the scheduled save
// (and its success, unless it was refused) and load requests.
void HostRun::followPresenterPacing() {
  if (presenter_->fpsCap() != liveCap_ || presenter_->vsync() != liveVsync_) {
    liveCap_ = presenter_->fpsCap();
    liveVsync_ = presenter_->vsync();
    paceByVblank_ = app::configureFramePacing(liveCap_, static_cast<int>(rate_), liveVsync_, *pacing_);
  }
  const bool saveDone =
      !config_.saveStateVsync || saveRefused_ || (saveRequested_ && host_.loop.savesCompleted.load() > 0);
  if (config_.openMenuTab >= 0 && saveDone && (!config_.loadStateVsync || loadRequested_))
    presenter_->openMenuOnce(config_.openMenuTab, config_.openMenuRemap);
}

bool HostRun::windowPass(u64 vb) {
  platform::HostWindow& window = *host_.window;
  if (window.pollCloseRequested()) {
    rt_.stopFlag().store(1, std::memory_order_release);
    rt_.budget().pollRequest = 1;
    if (ee_) ee_->requestStop();
    return false;
  }
  if (!presenter_ && host_.services.windowedPass) presenter_ = host_.services.windowedPass(rt_, &*frameComposer_);
  if (presenter_) {
    presenter_->pass(window, vb);
    followPresenterPacing();
  }
  if (host_.debugUi.active && host_.debugUi.draw) host_.debugUi.draw(&rt_, host_.debugUi.userData);
  // Frame interpolation is not drawn yet, so an interpolated-only grab never happens.
  if (!config_.glShotPath.empty() && !glShotTaken_ && vb >= config_.glShotVsync && !config_.glShotInterpOnly)
    glShotTaken_ = writeWindowShot(window, config_.glShotPath, vb);
  window.present();
  if (pacing_->targetFps > 0) {
    deadline_ = nextPacingDeadline(haveDeadline_, deadline_, nowNs(), 1000000000ll / pacing_->targetFps);
    haveDeadline_ = true;
    waitForDeadline(rt_, deadline_);
  }
  stats_->recordFrame(ee_ ? ee_->vblankCount() : 0);
  return true;
}

void HostRun::passUntilTheEnd() {
  while (awaitFrame()) {
    const u64 vb = ee_ ? ee_->vblankCount() : 0;
    if (!scriptOnVblanks_) applyInputScript(config_, pass_, vb);
    requestScheduledStates(vb);
    PS2Runtime::waitWhileParked(&rt_, &finished_);
    if (reachedLimit(vb, dumpFrame(vb))) return;
    if (headless_) paceHeadless(vb);
    else if (!windowPass(vb)) return;
    if (rt_.isStopRequested()) return;
  }
}

// Controls back to rest, the threads joined, the automated run's hooks
// removed, then the debugger, the renderer's outputs, the window and the
// audio device closed in that order.
void HostRun::shutdown() {
  presence_.reset();
  host_.loop.paused.store(0, std::memory_order_release);
  if (ee_) ee_->setPaused(false);
  host_.loop.fastForwardFactor = 2;
  host_.loop.fastForward.store(0, std::memory_order_release);
  if (ee_) ee_->setSpeedFactor(1.0f);
  rt_.requestStop();
  stopAudio_.store(1, std::memory_order_release);
  if (audioThread_.joinable()) audioThread_.join();
  if (gameThread_.joinable()) gameThread_.join();
  host_.loop.vblankObserver = nullptr;
  if (const u64 lost = vblankFrames_->dropped())
    RUNTIME_LOG("[autotest] %llu VBlank frame dumps dropped: the host loop fell behind\n",
                static_cast<unsigned long long>(lost));
  stopHash_.reset();
  host_.loop.bootRestore = nullptr;
  pad::stopAllRumble();
  pad::setUiInputCapture(false);
  if (ee_) ee_->setHostTask({});
  if (host_.debugUi.active && host_.debugUi.shutdown) {
    host_.debugUi.shutdown(&rt_, host_.debugUi.userData);
    host_.debugUi.active = 0;
  }
  saveVulkanPipelineCache(rt_);  // the game thread is gone: no pipeline is compiled after this
  if (presenter_) presenter_->shutdown();
  presenter_.reset();
  destroyVulkanSharedOutputs(rt_);  // the presenter's imports are gone
  if (host_.window) {
    host_.window->close();
    host_.window.reset();
  }
  if (host_.audioDevice && host_.audioDevice->isReady()) host_.audioDevice->close();
  host_.audioDeviceReady = 0;
  if (audio::SoundDriverPlayer* player = rt_.soundPlayer()) player->setAudioReady(false);
}

}  // namespace

void PS2Runtime::run() {
  HostRun run(*this);
  run.prepareMachine();
  run.readSettings();
  run.installAutomation();
  run.startThreads();
  run.passUntilTheEnd();
  run.shutdown();
}
