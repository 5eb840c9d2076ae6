// Executable memory for the JITs. A region is mapped read-write-execute so
// a code cache can patch blocks in place; x86-64 keeps instruction caches
// coherent, so flushInstructionCache only orders the compiler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class ExecutableMemory {
 public:
  ExecutableMemory() = default;
  explicit ExecutableMemory(size_t size) { allocate(size); }
  ~ExecutableMemory() { release(); }
  ExecutableMemory(const ExecutableMemory&) = delete;
  ExecutableMemory& operator=(const ExecutableMemory&) = delete;

  bool allocate(size_t size);
  void release();
  uint8_t* data() const { return base_; }
  size_t size() const { return size_; }
  bool valid() const { return base_ != nullptr; }

 private:
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
};

void flushInstructionCache(const void* start, size_t size);

}  // namespace platform
