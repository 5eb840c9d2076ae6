// The game thread's host task that carries out a posted quick save or
// load, and the automated-run pieces built on save states.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/int_types.h"

class PS2Runtime;

// Takes the pending request (PS2Runtime::requestSaveStateAction): a save
// that is blocked is retried at the next scheduler pass, at most 64 times,
// and given up at once while paused or during a movie.
void quickSaveOrLoadTask(PS2Runtime& runtime);

// FNV-1a 64 over RDRAM, the scratchpad and every guest thread's context
// in thread-id order (game thread).
u64 machineHash(PS2Runtime& runtime);

// The machine hash as VBlank `at` begins, taken on the game thread (the
// host loop calls onVBlank from the runtime's VBlank observer): the one point
// of an automated run that is the same however the host threads were timed.
class VBlankHash {
 public:
  VBlankHash(PS2Runtime& runtime, u64 at);
  VBlankHash(const VBlankHash&) = delete;
  VBlankHash& operator=(const VBlankHash&) = delete;
  // Game thread, as VBlank `count` begins: takes the hash at `at`.
  void onVBlank(u64 count);
  // Prints the "[autotest]" hash line once taken, giving the game thread up
  // to 2 s to finish the hash; `idle` runs between looks.
  void report(const std::function<void()>& idle);

 private:
  PS2Runtime& runtime_;
  u64 at_;
  std::atomic<u64> hash_{0};
  std::atomic<u8> taken_{0};
};

// Automated runs: restore `restorePath` before guest code runs, then save
// again to `resavePath` when it is not empty. Game thread, after the
// kernel started. False after a printed failure.
bool restoreAtBoot(PS2Runtime& runtime, const std::string& restorePath, const std::string& resavePath);
