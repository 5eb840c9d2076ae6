// Bring-up of the runtime object, the core binding and the boot load.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "config/env_access.h"
#include "config/env_settings.h"
#include "config/window_sizes.h"
#include "input/pad_settings.h"
#include "kernel/ee_scheduler.h"
#include "platform/env_flags.h"
#include "platform/runtime_log.h"
#include "runtime/host/host_threads.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"
#include "runtime/gs_binding.h"
#include "runtime/runtime_host.h"
#include "runtime/sdk_port.h"
#include "audio/player/sound_driver_player.h"
#include "iop/iop_core.h"
#include "runtime/iop_ports.h"
#include "runtime/vu1_binding.h"

// The list is built on the first call and lasts for the whole process. Callers share one vector
// through the reference, so a change made through it is seen by the next caller.
std::vector<std::string>& guestProgramArguments() {
  static std::vector<std::string> args;
  return args;
}

namespace {

// Only the Vulkan backend dumps textures; the software one would drop the
// request without a word.
void warnDumpsNeedVulkan() {
  if (platform::envPresent("VELQUOR_DUMP_TEXTURES"))
    RUNTIME_LOG("[gs] --dump-textures needs the Vulkan backend; the software GS rasterizer dumps nothing\n");
}

// Gates the notes about headless runs and fallbacks; failures that end bring-up are printed
// without asking it.
bool diagnosticsOn() { return isProfileFlagSet() || isEnvFlagSet("VELQUOR_VERBOSE_LOGS"); }

}  // namespace

// Gives the stick deadzone as a fraction from 0 to 0.5, and 0.12 when the variable is empty or
// does not start with a number. Text after the number is ignored: "0.2x" gives 0.2, "-1" gives 0
// and "0.9" gives 0.5.
float readDeadzoneSetting() {
  const std::string text = platform::envText("VELQUOR_DEADZONE");
  if (text.empty()) return 0.12f;
  const char* v = text.c_str();
  char* end = nullptr;
  const float f = std::strtof(v, &end);
  // The finite check has to come before the clamp: both comparisons are false for NaN, which would
  // otherwise pass through unchanged.
  if (end == v || !std::isfinite(f)) return 0.12f;
  return f < 0.0f ? 0.0f : (f > 0.5f ? 0.5f : f);
}

// Settings come first, then memory, then the core binding, and the window and audio last. A
// missing display or audio device still counts as success; false means that memory or the core
// binding failed, or that something threw.
bool PS2Runtime::initialize(const char* title) {
  try {
    enableHighResolutionTiming();
    options_.windowTitle = title && *title ? title : "Halvren";
    options_.aspectMode = static_cast<u32>(app::readAspectSetting());
    // Pushed here as well as after the window opens, because a headless run returns before the
    // window is measured.
    pushDisplayAspect();
    options_.hudAspect43 = app::readHudAspectSetting() ? 1 : 0;
    setDeadzone(readDeadzoneSetting());
    setVulkanMipmaps(app::readVkMipmapsSetting());
    pad::applyPadStartSettings();
    applyGuestOverrides(this);
    // Bring-up starts the SDK libraries afresh.
    if (sdk_) sdk_->startAfresh(*this);
    // Memory has to stand before the core binding, which refuses to run on a null RAM or GS memory
    // pointer.
    if (!PS2Memory::initialize(PS2_RAM_SIZE)) {
      std::fprintf(stderr, "Failed to initialize PS2 memory\n");
      return false;
    }
    if (!syncCoreSubsystems()) {
      std::fprintf(stderr, "Failed to bind runtime core subsystems\n");
      return false;
    }
    // The core is fully bound by now, so a headless run is complete without calling a window or
    // audio service.
    if (isHeadless()) {
      if (diagnosticsOn()) std::fprintf(stderr, "[runtime] Running in headless mode (VELQUOR_HEADLESS=1)\n");
      host_->audioDeviceReady = 0;
      return true;
    }
    const int maxFps = app::readMaxFpsSetting();
    const bool vsync = app::readVsyncSetting();
    const int filter = app::readDisplayFilterSetting();
    platform::WindowRequest request;
    request.title = options_.windowTitle;
    request.vsync = vsync;
    request.borderlessFullscreen = isEnvFlagSet("VELQUOR_FULLSCREEN");
    app::initialWindowSize(static_cast<int>(options_.aspectMode), request.width, request.height);
    // Both entries are tested before the probe runs, since calling an empty std::function throws.
    // The probe comes last, so a host that cannot open windows is not probed.
    if (host_->services.probeDisplay && host_->services.openWindow && host_->services.probeDisplay())
      host_->window = host_->services.openWindow(request);
    if (host_->window && host_->window->isReady()) {
      // A window that reports no height keeps the earlier aspect instead of dividing by zero.
      if (host_->window->height() > 0) {
        const float aspect = static_cast<float>(host_->window->width()) / static_cast<float>(host_->window->height());
        // Held between 4:3 and 32:9: 1920 by 1080 stays at 1.78, while a portrait 1080 by 1920
        // window (0.56) is raised to 1.33.
        options_.monitorAspect = aspect < 1.3333334f ? 1.3333334f : (aspect > 3.5555556f ? 3.5555556f : aspect);
        pushDisplayAspect();
      }
      // Called for its effect on the window title; the returned text is not needed here.
      statusLine(maxFps, filter, true, vsync, static_cast<int>(options_.aspectMode));
      host_->audioDevice = host_->services.openAudioDevice ? host_->services.openAudioDevice() : nullptr;
      // A device object that exists but is not ready counts as no audio.
      host_->audioDeviceReady = host_->audioDevice && host_->audioDevice->isReady() ? 1 : 0;
      if (audio::SoundDriverPlayer* player = soundPlayer()) player->setAudioReady(host_->audioDeviceReady != 0);
      // The volume setting is a percentage, so 80 becomes 0.8; mute overrides it with 0.
      if (host_->audioDeviceReady)
        host_->audioDevice->setMasterVolume(app::readMuteSetting() ? 0.0f : app::readVolumeSetting() * 0.01f);
    } else {
      // A window that was made but is not ready is dropped, so the run continues like one that
      // never had a window.
      host_->window.reset();
      if (diagnosticsOn()) std::fprintf(stderr, "[runtime] No display monitor detected; falling back to headless mode.\n");
      host_->audioDeviceReady = 0;
    }
    // The debug UI starts only on a usable window, and is marked active only after its init has
    // returned.
    if (host_->debugUi.init && host_->window && host_->window->isReady()) {
      host_->debugUi.init(this, host_->debugUi.userData);
      host_->debugUi.active = 1;
    }
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to initialize PS2 runtime: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Failed to initialize PS2 runtime: unknown exception\n");
  }
  // Reached only after one of the handlers above has caught an exception.
  return false;
}

// Binds the GS, VU1 and IOP to the current guest memory. The two base pointers from the last
// successful binding are remembered: a call with the same pointers does nothing, and a change of
// either binds and resets everything again.
bool PS2Runtime::syncCoreSubsystems() {
  u8* ram = rdram();
  u8* gsMemory = gsLocalMemory();
  if (!ram || !gsMemory) return false;
  if (ram == overlay_.boundRdram && gsMemory == boundGsMemory_) return true;
  // The software GS is always there; a Vulkan backend embeds it.
  bindSoftwareGs(*this);
  const app::GsBackendChoice choice = app::readGsBackendSetting();
  if (choice != app::kGsBackendCpu) {
    const bool automatic = choice == app::kGsBackendAuto;
    // A host without the Vulkan entry is handled like one whose Vulkan failed to start.
    const GsVulkanBind bound = host_->services.gsVulkanBackend ? host_->services.gsVulkanBackend(*this, automatic)
                                                               : GsVulkanBind::Unavailable;
    // An explicit Vulkan choice fails bring-up here, while the automatic one carries on with the
    // software GS bound above.
    if (bound == GsVulkanBind::Unavailable) {
      if (!automatic) {
        RUNTIME_LOG("[gs] Vulkan backend requested (--gs vulkan), but Vulkan initialization failed.\n");
        return false;
      }
      if (diagnosticsOn()) RUNTIME_LOG("[gs] Vulkan unavailable; falling back to CPU GS rasterizer\n");
    }
    // Also covers a declined CPU device, where the software GS stays in use too.
    if (bound != GsVulkanBind::Bound) warnDumpsNeedVulkan();
  } else {
    warnDumpsNeedVulkan();
  }
  bindVu1Callbacks(*this);
  vu1_->unit.reset();
  iopCore_->reset();
  // Recorded last, so an attempt that returned early is tried again by the next call instead of
  // passing for a finished one.
  overlay_.boundRdram = ram;
  boundGsMemory_ = gsMemory;
  return true;
}

// Runs the loader with hooks into this runtime and takes over its result. Runtime fields are
// written here only after success, so a failed load leaves the entry point and boot context as
// they were.
bool PS2Runtime::loadELF(const std::string& path) {
  ElfLoadHooks hooks;
  // The profile lookup and the load notice need the SDK port; the IOP reset is hooked up with or
  // without it.
  if (sdk_)
    hooks.findRomProfile = [this](const RomProfileRequest& request, std::string& error) {
      return sdk_->findRomProfile(*this, request, error);
    };
  hooks.resetIop = [this] { iopCore_->reset(); };
  if (sdk_)
    hooks.notifyElfLoaded = [this](const std::string& bootPath, u32 entry, u32 crc, bool crcValid) {
      sdk_->elfLoaded(*this, bootPath, entry, crc, crcValid);
    };
  ElfLoadResult result = loadBootElf(*this, heap_, path, hooks);
  if (!result.ok) {
    if (!result.error.empty()) std::fprintf(stderr, "%s\n", result.error.c_str());
    return false;
  }
  loadedImages_.push_back(result.image);
  elfEntryPoint_ = result.entry;
  bootContext_.pc = result.entry;
  // The release store comes after the other writes, so a thread that reads this pc with acquire
  // also sees the boot context and image list.
  lastGuest_.pc.store(result.entry, std::memory_order_release);
  return true;
}

// Builds the status text and, with a ready window, also makes it the title. Render scale 2 with 4
// samples begins the bracket with "VK 2x 4xMSAA | "; a cap of 0 or less reads "Uncapped".
std::string PS2Runtime::statusLine(int cap, int filter, bool compositeReady, bool vsync, int aspect) {
  std::string text = options_.windowTitle + " [";
  {
    // The lock covers only the reading of the record and is released before the window is touched.
    std::lock_guard<std::mutex> lock(activeRuntimeMutex);
    if (activeRuntimeRecord.runtime == this && activeRuntimeRecord.vulkanBackend) {
      text.append("VK ").append(std::to_string(activeRuntimeRecord.renderScale)).append("x");
      if (activeRuntimeRecord.msaaSamples > 1)
        text.append(" ").append(std::to_string(activeRuntimeRecord.msaaSamples)).append("xMSAA");
      text.append(" | ");
    } else {
      text += "CPU | ";
    }
  }
  text += app::aspectModeName(aspect);
  text += " | ";
  if (cap > 0) text.append(std::to_string(cap)).append(" FPS");
  else text.append("Uncapped");
  text += " | ";
  text += app::displayFilterName(filter, compositeReady);
  if (vsync) text += " | VSync";
  text += "]";
  if (host_->window && host_->window->isReady()) host_->window->setTitle(text);
  return text;
}
