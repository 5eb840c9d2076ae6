// The runtime's host options: set by bring-up from the settings, changed by
// the F2 menu and its shortcut keys, read by the host loop, the status line
// and the title's display hooks, and written back to settings.ini. Unlike
// the windowed pass's HostDisplaySettings they exist in headless runs too.
#pragma once

#include <string>

#include "platform/int_types.h"

struct HostOptions {
  // Base of the status line; replaced by initialize.
  std::string windowTitle = "Halvren";
  // AspectMode: 0 4:3, 1 16:10, 2 16:9, 3 21:9, 4 auto.
  u32 aspectMode = 0;
  // Window aspect the auto mode uses.
  float monitorAspect = 4.0f / 3.0f;
  // The 2D HUD kept at 4:3 rather than stretched.
  u8 hudAspect43 = 1;
  // Analog-stick deadzone (setDeadzone clamps it).
  float stickDeadzone = 0.12f;
  // Mipmaps in the Vulkan renderer.
  u8 vkMipmaps = 1;
  // The Vulkan renderer draws frame interpolation's depth guides.
  u8 interpolationGuide = 0;
};
