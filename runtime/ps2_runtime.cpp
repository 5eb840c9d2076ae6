// Construction, teardown, the park protocol and the small setters of the
// runtime object. Bring-up is in host/runtime_init.cpp, the host loop in
// host/host_loop.cpp, the threads in host/host_threads.cpp.
#include "runtime/ps2_runtime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "config/env_access.h"
#include "input/pad_ports.h"
#include "input/pointer_and_menus.h"
#include "kernel/ee_scheduler.h"
#include "runtime/dispatch/title_modules.h"
#include "platform/clock.h"
#include "platform/env_flags.h"
#include "iop/iop_core.h"
#include "runtime/host_sound_player.h"
#include "runtime/iop_ports.h"
#include "runtime/vu1_binding.h"

std::mutex activeRuntimeMutex;
ActiveRuntimeRecord activeRuntimeRecord;

namespace {

using SteadyClock = std::chrono::steady_clock;

void sleepOneMillisecond() { std::this_thread::sleep_until(SteadyClock::now() + std::chrono::milliseconds(1)); }

}  // namespace

HostSoundPlayer::HostSoundPlayer() : player(voices, movieStream, platform::monotonicNanos) {}

PS2Runtime::PS2Runtime() {
  vu1 = std::make_unique<Vu1Binding>();
  sound = std::make_unique<HostSoundPlayer>();
  bootContext.reset();
  // Lookup caches filled for an earlier runtime must not be trusted.
  bumpTableGeneration();
  if (app::isEnvFlagSet("VELQUOR_VERBOSE_LOGS")) dispatch.trace = traceTitleBootCallSite;
  iopHostAdapter = std::make_unique<PS2IopHostAdapter>(*this, sifScratch);
  iopCore = halx::iop::IopCore::make(*iopHostAdapter);
  iopHostAdapter->attachCore(iopCore.get());
  iopAudio = std::make_unique<IopAudioSource>(*iopCore);
  audioSource = iopAudio.get();
  iopModules = std::make_unique<RuntimeIopModules>(*this);
  eeScheduler = std::make_unique<EeScheduler>(*this, budget, kernelBinding, heap);
  attachKernel(eeScheduler.get());
  bootContext.reset();
  loadedImages.clear();
}

PS2Runtime::~PS2Runtime() {
  stopRequested.store(1, std::memory_order_release);
  budget.pollRequest = 1;
  try {
    if (eeScheduler) eeScheduler->requestStop();
    {
      std::lock_guard<std::mutex> lock(activeRuntimeMutex);
      if (activeRuntimeRecord.runtime == this) activeRuntimeRecord = ActiveRuntimeRecord{};
    }
    if (audioDeviceReady && audioDevice) audioDevice->close();
    audioDeviceReady = 0;
    if (debugUi.active && debugUi.shutdown) debugUi.shutdown(this, debugUi.userData);
    debugUi.active = 0;
    if (window) window->close();
    loadedImages.clear();
    std::lock_guard<std::mutex> lock(syscallOverrides.mutex);
    syscallOverrideCount.fetch_sub(static_cast<u32>(syscallOverrides.handlers.size()), std::memory_order_acq_rel);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[~PS2Runtime] cleanup exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[~PS2Runtime] cleanup exception: unknown\n");
  }
  // The scheduler goes before the memory it points into; the GIF sink
  // before the front end it calls.
  attachKernel(nullptr);
  eeScheduler.reset();
  gif().connect({});
}

audio::SoundDriverPlayer* PS2Runtime::soundPlayer() const { return sound ? &sound->player : nullptr; }

void PS2Runtime::attachKernel(EeScheduler* k) {
  kernelBinding.bind(k);
  scheduler = k ? static_cast<EeKernelPort*>(&kernelBinding) : nullptr;
}

// --- park protocol ---------------------------------------------------------------

PS2Runtime::parkHostThreads::parkHostThreads(PS2Runtime* runtime) : runtime_(runtime) {
  if (!runtime_) return;
  // One deadline for both waits: a stuck main loop leaves the audio wait no time.
  const auto deadline = SteadyClock::now() + std::chrono::seconds(2);
  auto waitFor = [&](const std::atomic<u8>& running, const std::atomic<u8>& ack, const char* name) {
    while (running.load(std::memory_order_acquire) && !ack.load(std::memory_order_acquire) &&
           !runtime_->isStopRequested()) {
      if (SteadyClock::now() >= deadline) {
        timedOut_ = true;
        std::fprintf(stderr, "[park] %s did not park within 2 s\n", name);
        return;
      }
      sleepOneMillisecond();
    }
  };
  if (runtime_->parking.mainLoopRunning.load(std::memory_order_acquire)) {
    runtime_->parking.mainParkRequest.store(1, std::memory_order_release);
    waitFor(runtime_->parking.mainLoopRunning, runtime_->parking.mainParkAck, "main loop");
  }
  if (runtime_->parking.audioRunning.load(std::memory_order_acquire)) {
    runtime_->parking.audioParkRequest.store(1, std::memory_order_release);
    waitFor(runtime_->parking.audioRunning, runtime_->parking.audioParkAck, "audio thread");
  }
}

PS2Runtime::parkHostThreads::~parkHostThreads() {
  if (runtime_) runtime_->releaseHostThreads();
}

void PS2Runtime::releaseHostThreads() {
  parking.audioParkRequest.store(0, std::memory_order_release);
  parking.mainParkRequest.store(0, std::memory_order_release);
}

PS2Runtime::MainLoopPresence::MainLoopPresence(PS2Runtime* runtime) : runtime_(runtime) {
  if (runtime_) runtime_->parking.mainLoopRunning.store(1, std::memory_order_release);
}

PS2Runtime::MainLoopPresence::~MainLoopPresence() {
  if (!runtime_) return;
  runtime_->parking.mainLoopRunning.store(0, std::memory_order_release);
  runtime_->parking.mainParkAck.store(0, std::memory_order_release);
}

void PS2Runtime::waitWhileParked(PS2Runtime* runtime, const std::atomic<u8>* finished) {
  if (!runtime || !runtime->parking.mainParkRequest.load(std::memory_order_acquire)) return;
  runtime->parking.mainParkAck.store(1, std::memory_order_release);
  while (runtime->parking.mainParkRequest.load(std::memory_order_acquire) && !runtime->isStopRequested() &&
         !(finished && finished->load(std::memory_order_acquire))) {
    sleepOneMillisecond();
  }
  runtime->parking.mainParkAck.store(0, std::memory_order_release);
}

// --- setters ------------------------------------------------------------------------

void PS2Runtime::setDeadzone(float value) {
  options.stickDeadzone = std::isfinite(value) ? std::clamp(value, 0.0f, 0.5f) : 0.12f;
  pad::setStickDeadzone(options.stickDeadzone);
}

void PS2Runtime::setPaused(bool value) {
  hostLoop.paused.store(value ? 1 : 0, std::memory_order_release);
  if (value) pad::stopAllRumble();
  if (eeScheduler) eeScheduler->setPaused(value);
}

void PS2Runtime::setFastForward(bool active, int speed) {
  hostLoop.fastForwardFactor = speed > 2 ? 3 : 2;
  hostLoop.fastForward.store(active ? 1 : 0, std::memory_order_release);
  if (eeScheduler) eeScheduler->setSpeedFactor(active ? static_cast<float>(hostLoop.fastForwardFactor) : 1.0f);
}

namespace {

// Calls the hook of the bound Vulkan renderer when the record names `runtime`.
template <typename Value>
void callRendererHook(const PS2Runtime* runtime, void (*VulkanRendererHooks::*hook)(void*, Value), Value value) {
  std::lock_guard<std::mutex> lock(activeRuntimeMutex);
  const ActiveRuntimeRecord& r = activeRuntimeRecord;
  if (r.runtime == runtime && r.vulkanBackend && r.hooks && r.hooks->*hook) (r.hooks->*hook)(r.vulkanBackend, value);
}

}  // namespace

void PS2Runtime::setVulkanMipmaps(bool value) {
  options.vkMipmaps = value ? 1 : 0;
  callRendererHook(this, &VulkanRendererHooks::setMipmaps, value);
}

void PS2Runtime::applyInterpolationGuide(bool on) {
  options.interpolationGuide = on ? 1 : 0;
  callRendererHook(this, &VulkanRendererHooks::setInterpolationGuide, on);
}

float PS2Runtime::displayAspect() const {
  if (options.aspectMode == 0) return 4.0f / 3.0f;
  if (!overlayRegistry().empty() && !overlay.widescreenAllowed) return 4.0f / 3.0f;
  switch (options.aspectMode) {
    case 1: return 1.6f;
    case 2: return 1.7777778f;
    case 3: return 2.3888888f;
    case 4: return std::clamp(options.monitorAspect, 1.3333334f, 3.5555556f);
    default: return 4.0f / 3.0f;
  }
}

void PS2Runtime::pushDisplayAspect() {
  // Only the Vulkan renderer takes the aspect: it widens its horizontal scale.
  callRendererHook(this, &VulkanRendererHooks::setDisplayAspect, displayAspect());
}

void PS2Runtime::setDebugUiHooks(DebugUiHook init, DebugUiHook draw, DebugUiHook shutdown, void* userData) {
  if (debugUi.active && debugUi.shutdown) {
    debugUi.shutdown(this, debugUi.userData);
    debugUi.active = 0;
  }
  debugUi.init = init;
  debugUi.draw = draw;
  debugUi.shutdown = shutdown;
  debugUi.userData = userData;
}

void PS2Runtime::requestStop() {
  stopRequested.store(1, std::memory_order_release);
  budget.pollRequest = 1;
  if (eeScheduler) eeScheduler->requestStop();
}

void PS2Runtime::requestSaveStateAction(int kind, const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(quickAction.mutex);
    quickAction.kind = static_cast<u32>(kind);
    quickAction.path = path;
    quickAction.retries = 0;
  }
  if (eeScheduler) eeScheduler->requestHostTask();
}

void PS2Runtime::setOsdText(const std::string& text, u8 flag) {
  std::lock_guard<std::mutex> lock(notice.mutex);
  notice.text = text;
  notice.flag = flag;
  ++notice.sequence;
}

// --- environment readers -------------------------------------------------------------

bool isEnvFlagSet(const char* name) { return app::isEnvFlagSet(name); }
bool isHeadless() { return isEnvFlagSet("VELQUOR_HEADLESS"); }
bool isProfileFlagSet() { return isEnvFlagSet("VELQUOR_PROFILE"); }
bool isProfilingEnabled() { return platform::envFlagOne("VELQUOR_PROFILE"); }
bool isSettingsSaveDisabled() { return isEnvFlagSet("VELQUOR_HEADLESS") || isEnvFlagSet("VELQUOR_NO_SAVE_SETTINGS"); }
