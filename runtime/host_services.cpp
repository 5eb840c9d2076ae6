/*
 * Fills the service record with the SDL window and audio openers and the Vulkan binder, leaving
 * the other entries empty.
 */
#include "runtime/host_services.h"

#include "runtime/gs_binding.h"

HostServices platformHostServices() {
  HostServices s;
  s.probeDisplay = [] { return platform::probeDisplay(); };
  s.openWindow = [](const platform::WindowRequest& request) { return platform::openSdlWindow(request); };
  s.openAudioDevice = [] { return platform::openSdlAudioDevice(); };
  s.gsVulkanBackend = bindVulkanGs;
  return s;
}
