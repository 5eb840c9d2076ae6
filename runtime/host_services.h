// What the host gives the runtime: the window, the audio device, the clock
// and the services of subsystems built in later. `main` fills one record
// (platformHostServices for the SDL2 host) and the runtime holds it; an
// empty entry means the service is absent (no display, no audio device, no
// Vulkan renderer), and an empty clock is the steady clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/host_media.h"
#include "platform/sdl_media.h"

class PS2Runtime;
class HostWindowPass;
namespace ps2_present {
class SharedFrameComposer;
}

enum class GsVulkanBind { Bound, Unavailable, DeclinedCpuDevice };

struct HostServices {
  // True when a display can take a window.
  std::function<bool()> probeDisplay;
  // Null when the window cannot be made.
  std::function<std::unique_ptr<platform::HostWindow>(const platform::WindowRequest&)> openWindow;
  // Null when no audio device opens.
  std::function<std::unique_ptr<platform::HostAudioDevice>()> openAudioDevice;
  // Steady clock in ns; the kernel paces VBlanks against it.
  std::function<int64_t()> nowNs;
  // Builds the Vulkan renderer for a runtime and binds it; an automatic
  // choice declines a CPU device (the software rasterizer is faster).
  GsVulkanBind (*gsVulkanBackend)(PS2Runtime& runtime, bool automatic) = nullptr;
  // Builds the windowed pass of a run with a window (presenter, menus,
  // hotkeys), given the renderer's shared images (null: the copy path
  // only). Null: the window is presented as it is.
  std::unique_ptr<HostWindowPass> (*windowedPass)(PS2Runtime& runtime,
                                                  ps2_present::SharedFrameComposer* composer) = nullptr;
};

// The SDL2 window and audio device; the steady clock.
HostServices platformHostServices();
