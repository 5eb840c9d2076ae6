// Guest-installed syscall handlers and the kernel words mirrored into RDRAM
// where guest code reads the kernel's syscall table.
#include <cstring>

#include "kernel/ee_syscalls.h"
#include "runtime/ps2_runtime.h"

// Counts installed handlers across runtimes, while each handler map belongs to one runtime. A
// non-zero count therefore only means that a lookup must take the lock and check.
std::atomic<u32> syscallOverrideCount{0};

namespace {

// One 4-byte word per syscall, computed in signed 64 bits: number 5 lands 20 bytes past the
// table's start. Out-of-range numbers leave offset untouched.
bool mirrorOffsetFor(s32 number, u32& offset) {
  if (number < MIRROR_SYSCALL_MIN || number > MIRROR_SYSCALL_MAX) return false;
  offset = static_cast<u32>(static_cast<s64>(KERNEL_SYSCALL_TABLE_OFFSET) + 4 * static_cast<s64>(number));
  return true;
}

void storeWord(u8* rdram, u32 offset, u32 value) { std::memcpy(rdram + offset, &value, 4); }

}  // namespace

bool lookupSyscallOverride(PS2Runtime* runtime, s32 number, u32& handler) {
  if (syscallOverrideCount.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> lock(runtime->syscallOverrides().mutex);
  const auto it = runtime->syscallOverrides().handlers.find(number);
  if (it == runtime->syscallOverrides().handlers.end()) return false;
  handler = it->second;
  return true;
}

void installSyscallOverride(PS2Runtime* runtime, u8* rdram, s32 number, u32 handler) {
  std::lock_guard<std::mutex> lock(runtime->syscallOverrides().mutex);
  if (handler != 0) {
    // Replacing an existing handler must not count twice, so only a real insertion raises the
    // count.
    const auto [it, inserted] = runtime->syscallOverrides().handlers.insert_or_assign(number, handler);
    if (inserted) syscallOverrideCount.fetch_add(1, std::memory_order_acq_rel);
  } else if (runtime->syscallOverrides().handlers.erase(number) != 0) {
    // Only a handler that existed counts down, so removals never underflow.
    syscallOverrideCount.fetch_sub(1, std::memory_order_acq_rel);
  }
  u32 offset = 0;
  // The handler change above stands even when there is no memory or no mirrored word for this
  // number; only the mirroring is skipped.
  if (rdram == nullptr || !mirrorOffsetFor(number, offset)) return;
  storeWord(rdram, offset, handler);
  if (handler != 0) {
    runtime->syscallOverrides().mirrorOffsets.insert(offset);
  } else {
    runtime->syscallOverrides().mirrorOffsets.erase(offset);
  }
}

void PS2Runtime::writeKernelMirror(u8* rdram) {
  if (rdram == nullptr) return;
  std::lock_guard<std::mutex> lock(syscallOverrides_.mutex);
  // Old words are zeroed before the set is cleared, since the set is the only record here of where
  // they were. Doing this after the rewrite would wipe the new words.
  for (u32 offset : syscallOverrides_.mirrorOffsets) storeWord(rdram, offset, 0);
  syscallOverrides_.mirrorOffsets.clear();
  // Upper and lower halves of the table's kernel address 0x80011F80.
  storeWord(rdram, KERNEL_TABLE_ADDRESS_HI_OFFSET, 0x8001);
  storeWord(rdram, KERNEL_TABLE_ADDRESS_LO_OFFSET, 0x1F80);
  syscallOverrides_.mirrorOffsets.insert(KERNEL_TABLE_ADDRESS_HI_OFFSET);
  syscallOverrides_.mirrorOffsets.insert(KERNEL_TABLE_ADDRESS_LO_OFFSET);
  for (const auto& [number, handler] : syscallOverrides_.handlers) {
    u32 offset = 0;
    // Such a handler stays installed and can still be looked up; it just has no word in RDRAM.
    if (!mirrorOffsetFor(number, offset)) continue;
    storeWord(rdram, offset, handler);
    syscallOverrides_.mirrorOffsets.insert(offset);
  }
}
