// Thread naming and timer-resolution stand-ins.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// A joinable thread with a stack of the given size and an alternate signal
// stack, so a fault on its own stack (an overflow) still reaches the crash
// filter. Movable; like std::thread, destroying a joinable one terminates.
class HostThread {
 public:
  HostThread() = default;
  // Raises std::system_error when the thread cannot be created.
  HostThread(size_t stackBytes, std::function<void()> body);
  HostThread(HostThread&& other) noexcept;
  HostThread& operator=(HostThread&& other) noexcept;
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;
  ~HostThread();

  bool joinable() const { return started_; }
  void join();

 private:
  unsigned long handle_ = 0;  // pthread_t
  bool started_ = false;
};

// Gives the calling thread an alternate signal stack, kept until it ends,
// and records its stack's bounds for the crash filter. Idempotent.
void prepareThreadForCrashReports();

// True when `address` lies on the guard below the calling thread's stack
// (as recorded by prepareThreadForCrashReports): the fault of an overflow.
bool isStackOverflowAddress(const void* address);
// Size of the calling thread's recorded stack, 0 when none was recorded.
size_t recordedStackBytes();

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
