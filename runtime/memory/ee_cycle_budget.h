// The words translated code and the EE kernel share without a lock. The
// runtime owns one; dispatch and the generated code charge against it and
// the kernel's clock refills it.
#pragma once

#include <cstdint>

struct EeCycleBudget {
  // Cycles translated code may still run before it asks the kernel. The
  // budget and the charged cycles sit side by side so the kernel clears
  // both at once.
  alignas(8) uint32_t cycleBudget = 0;
  // Cycles charged since the kernel last collected them.
  uint32_t chargedCycles = 0;
  // Non-zero: translated code returns to the kernel at its next check. The
  // kernel sets and clears it on the game thread; a stop from any thread
  // sets it to 1.
  uint32_t pollRequest = 0;
  // Counts the times guest code was told to give the host back (a charge
  // answered true); a call whose callee yielded somewhere below it must not
  // be taken as returned. The kernel counts its own answers, so asking it
  // can be a tail call; the runtime counts any other scheduler's.
  uint32_t guestYields = 0;
};

// Takes n cycles off the budget and counts them charged (the caller checked
// that the budget covers them). Two 32-bit stores, never one 64-bit update:
// translated code stores the pair word by word, and a wide load over those
// two stores cannot take them from the store buffer, so a merged update made
// every call wait for the stores to land.
inline void takeBudgetCycles(EeCycleBudget& budget, uint32_t n) {
  __atomic_store_n(&budget.cycleBudget, budget.cycleBudget - n, __ATOMIC_RELAXED);
  __atomic_store_n(&budget.chargedCycles, budget.chargedCycles + n, __ATOMIC_RELAXED);
}
