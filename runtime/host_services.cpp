#include "runtime/host_services.h"

HostServices platformHostServices() {
  HostServices s;
  s.probeDisplay = [] { return platform::probeDisplay(); };
  s.openWindow = [](const platform::WindowRequest& request) { return platform::openSdlWindow(request); };
  s.openAudioDevice = [] { return platform::openSdlAudioDevice(); };
  return s;
}
