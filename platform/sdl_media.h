// SDL2 window with an OpenGL 3.3 context, and the SDL2 audio device.
#pragma once

#include <memory>
#include <string>

#include "platform/host_media.h"

namespace platform {

struct WindowRequest {
  int width = 960;
  int height = 720;
  std::string title;
  bool vsync = true;
  bool borderlessFullscreen = false;
};

// True when the video subsystem starts and reports at least one display;
// the subsystem is shut down again either way.
bool probeDisplay();

// Null when the window or its GL context cannot be created. A window that
// does not fit the current display is shrunk to it and placed with its top
// at least 28 pixels below the display's top edge.
std::unique_ptr<HostWindow> openSdlWindow(const WindowRequest& request);

// Game controllers through SDL's game-controller subsystem; Sony pads are
// left to their HID driver. Null when SDL or the subsystem does not start.
std::unique_ptr<HostControllers> openSdlControllers();

// SDL's default audio driver first, then its "dummy" driver; null when
// neither starts.
std::unique_ptr<HostAudioDevice> openSdlAudioDevice();

}  // namespace platform
