/*
 * Obtains and frees private anonymous memory that can be written and executed, and syncs the
 * instruction cache for a given range.
 */
#include "platform/exec_memory.h"

#include <sys/mman.h>

namespace platform {

bool ExecutableMemory::allocate(size_t size) {
  // Frees the old block first, so a failed mmap leaves the object empty.
  release();
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  base_ = static_cast<uint8_t*>(p);
  size_ = size;
  return true;
}

void ExecutableMemory::release() {
  if (base_) ::munmap(base_, size_);
  base_ = nullptr;
  size_ = 0;
}

void flushInstructionCache(const void* start, size_t size) {
  __builtin___clear_cache(const_cast<char*>(static_cast<const char*>(start)),
                          const_cast<char*>(static_cast<const char*>(start)) + size);
}

}  // namespace platform
