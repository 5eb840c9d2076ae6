// Thread naming and timer-resolution stand-ins.
#pragma once

#include <string>

namespace platform {

// Names the calling thread (visible in debuggers and /proc); names longer
// than the kernel's 15 characters are cut.
void setCurrentThreadName(const std::string& name);
std::string currentThreadName();

// The host has 1 ms sleeps already and no power throttling to opt out of;
// these stay so callers read as the design describes.
inline void beginTimerPeriod() {}
inline void endTimerPeriod() {}
inline void disablePowerThrottling() {}

}  // namespace platform
