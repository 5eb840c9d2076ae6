// Construction, teardown and the small setters of the runtime object. The
// park protocol and the host session's entry points are in
// host/host_session.cpp, bring-up in host/runtime_init.cpp, the host loop in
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

// Assembles the runtime's subsystems in dependency order, takes them apart again, and carries a
// few settings to the pad code or a live renderer. The record declared here names one runtime
// together with its renderer and hooks, and the code below touches it under activeRuntimeMutex. A
// setter stores its value in options_ first and forwards it second, so the choice is kept even
// when no renderer is bound. Stopping is cooperative: the flag is raised, a poll is requested,
// then the kernel is told.
std::mutex activeRuntimeMutex;
ActiveRuntimeRecord activeRuntimeRecord;

HostSoundPlayer::HostSoundPlayer() : player(voices, movieStream, platform::monotonicNanos) {}

PS2Runtime::PS2Runtime() {
  vu1_ = std::make_unique<Vu1Binding>();
  sound_ = std::make_unique<HostSoundPlayer>();
  bootContext_.reset();
  // Lookup caches filled for an earlier runtime must not be trusted.
  bumpTableGeneration();
  if (app::isEnvFlagSet("VELQUOR_VERBOSE_LOGS")) dispatch_.trace = traceTitleBootCallSite;
  iopHostAdapter_ = std::make_unique<PS2IopHostAdapter>(*this, sifScratch_);
  iopCore_ = halx::iop::IopCore::make(*iopHostAdapter_);
  // The core was made with the adapter as its host, so the adapter can learn of the core only now;
  // the audio source, link and modules below then build on both.
  iopHostAdapter_->attachCore(iopCore_.get());
  iopAudio_ = std::make_unique<IopAudioSource>(*iopCore_);
  audioSource_ = iopAudio_.get();
  iopLink_ = std::make_unique<IopSifLink>(*iopCore_, *iopHostAdapter_, *this);
  iopModules_ = std::make_unique<RuntimeIopModules>(*iopLink_);
  eeScheduler_ = std::make_unique<EeScheduler>(*this, budget_, kernelBinding_, heap_);
  attachKernel(eeScheduler_.get());
  bootContext_.reset();
  loadedImages_.clear();
}

PS2Runtime::~PS2Runtime() {
  stopRequested_.store(1, std::memory_order_release);
  budget_.pollRequest = 1;
  try {
    if (eeScheduler_) eeScheduler_->requestStop();
    {
      // The inner scope frees the mutex before closeHostSession runs. The comparison keeps the
      // teardown of a second runtime from clearing another one's record.
      std::lock_guard<std::mutex> lock(activeRuntimeMutex);
      if (activeRuntimeRecord.runtime == this) activeRuntimeRecord = ActiveRuntimeRecord{};
    }
    closeHostSession();
    loadedImages_.clear();
    std::lock_guard<std::mutex> lock(syscallOverrides_.mutex);
    // Takes out this table's share alone: a count of 5 with 3 handlers here leaves 2.
    syscallOverrideCount.fetch_sub(static_cast<u32>(syscallOverrides_.handlers.size()), std::memory_order_acq_rel);
  } catch (const std::exception& e) {
    // An exception leaving a destructor would end the process. A throw skips the rest of the block
    // above, but the kernel and GIF teardown below still runs.
    std::fprintf(stderr, "[~PS2Runtime] cleanup exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[~PS2Runtime] cleanup exception: unknown\n");
  }
  // The scheduler goes before the memory it points into; the GIF sink
  // before the front end it calls.
  attachKernel(nullptr);
  eeScheduler_.reset();
  gif().connect({});
}

audio::SoundDriverPlayer* PS2Runtime::soundPlayer() const { return sound_ ? &sound_->player : nullptr; }

// A null kernel also clears scheduler_, so getScheduler() gives null instead of a binding with no
// kernel behind it.
void PS2Runtime::attachKernel(EeScheduler* k) {
  kernelBinding_.bind(k);
  scheduler_ = k ? static_cast<EeKernelPort*>(&kernelBinding_) : nullptr;
}

// --- setters ------------------------------------------------------------------------

void PS2Runtime::setDeadzone(float value) {
  // The finite test comes first because clamp would pass a NaN through. So 0.7 gives 0.5 and -1
  // gives 0, while NaN and infinity both give 0.12.
  options_.stickDeadzone = std::isfinite(value) ? std::clamp(value, 0.0f, 0.5f) : 0.12f;
  pad::setStickDeadzone(options_.stickDeadzone);
}

namespace {

// Calls the hook of the bound Vulkan renderer when the record names `runtime`.
template <typename Value>
void callRendererHook(const PS2Runtime* runtime, void (*VulkanRendererHooks::*hook)(void*, Value), Value value) {
  // Held during the hook call too, so the record cannot change halfway; a hook must not lock this
  // mutex again.
  std::lock_guard<std::mutex> lock(activeRuntimeMutex);
  const ActiveRuntimeRecord& r = activeRuntimeRecord;
  if (r.runtime == runtime && r.vulkanBackend && r.hooks && r.hooks->*hook) (r.hooks->*hook)(r.vulkanBackend, value);
}

}  // namespace

void PS2Runtime::setVulkanMipmaps(bool value) {
  options_.vkMipmaps = value ? 1 : 0;
  callRendererHook(this, &VulkanRendererHooks::setMipmaps, value);
}

void PS2Runtime::applyInterpolationGuide(bool on) {
  options_.interpolationGuide = on ? 1 : 0;
  callRendererHook(this, &VulkanRendererHooks::setInterpolationGuide, on);
}

float PS2Runtime::displayAspect() const {
  if (options_.aspectMode == 0) return 4.0f / 3.0f;
  // The overlay's veto counts only when overlays are registered, and it overrides every mode.
  if (!overlayRegistry().empty() && !overlay_.widescreenAllowed) return 4.0f / 3.0f;
  switch (options_.aspectMode) {
    case 1: return 1.6f;
    case 2: return 1.7777778f;
    case 3: return 2.3888888f;
    // A monitor aspect of 5.0 gives 3.5555556 and one of 1.0 gives 1.3333334.
    case 4: return std::clamp(options_.monitorAspect, 1.3333334f, 3.5555556f);
    default: return 4.0f / 3.0f;
  }
}

void PS2Runtime::pushDisplayAspect() {
  // Only the Vulkan renderer takes the aspect: it widens its horizontal scale.
  callRendererHook(this, &VulkanRendererHooks::setDisplayAspect, displayAspect());
}

void PS2Runtime::requestStop() {
  stopRequested_.store(1, std::memory_order_release);
  budget_.pollRequest = 1;
  if (eeScheduler_) eeScheduler_->requestStop();
}

// --- environment readers -------------------------------------------------------------

bool isEnvFlagSet(const char* name) { return app::isEnvFlagSet(name); }
bool isHeadless() { return isEnvFlagSet("VELQUOR_HEADLESS"); }
bool isProfileFlagSet() { return isEnvFlagSet("VELQUOR_PROFILE"); }
// Stricter than isProfileFlagSet: the value "yes" sets that flag but does not enable profiling
// here.
bool isProfilingEnabled() { return platform::envFlagOne("VELQUOR_PROFILE"); }
bool isSettingsSaveDisabled() { return isEnvFlagSet("VELQUOR_HEADLESS") || isEnvFlagSet("VELQUOR_NO_SAVE_SETTINGS"); }
