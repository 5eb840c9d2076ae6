#include "runtime/ps2_runtime.h"

PS2Runtime::PS2Runtime() {
  bootContext.reset();
  // Lookup caches filled for an earlier runtime must not be trusted.
  bumpTableGeneration();
}

PS2Runtime::~PS2Runtime() {
  stopRequested.store(1, std::memory_order_release);
  pollRequest = 1;
  std::lock_guard<std::mutex> lock(moduleMutex);
  syscallOverrideCount.fetch_sub(static_cast<u32>(syscallOverrides.size()), std::memory_order_acq_rel);
}
