/*
 * Sets the register record's starting state, enters guest exceptions and finds COP0 registers by
 * number.
 */
#include "runtime/memory/r5900_context.h"


void R5900Context::reset() {
  std::memset(this, 0, sizeof(*this));
  vuQ = 1.0f;
  cop0Random = TLB_RANDOM_RESET;
  cop0Status = STATUS_EIE | STATUS_IE;
  cop0PrId = 0x2E20;
}

void R5900Context::raiseException(u32 code, bool tlbRefill) {
  const u32 excCode = code & 0x1F;
  // EPC and BD are written even when EXL is already set.
  if (inDelaySlot != 0) {
    // The mask clears bits 2 to 6 for the new code, so code 12 adds 0x30. In a delay slot, EPC
    // names the branch so that it runs again.
    cop0Cause = (cop0Cause & 0xFFFFFF83u) | (excCode << 2) | CAUSE_BD;
    cop0Epc = delaySlotBranchPc;
  } else {
    cop0Cause = (cop0Cause & 0x7FFFFF83u) | (excCode << 2);
    cop0Epc = pc;
  }
  cop0Status |= STATUS_EXL;
  inDelaySlot = 0;
  if ((cop0Status & STATUS_BEV) != 0) {
    pc = tlbRefill ? 0xBFC00200u : 0xBFC00380u;
  } else {
    pc = tlbRefill ? 0x80000000u : 0x80000180u;
  }
}

u32* R5900Context::cop0Register(u32 number) {
  // Register number -> word index inside the COP0 block; -1 for reserved.
  static constexpr int kSlot[32] = {0,  1,  2,  3,  4,  5,  6,  -1, 7,  8,  9,  10, 11, 12, 13, 14,
                                    15, -1, -1, -1, -1, -1, -1, 16, 17, 18, -1, -1, 19, 20, 21, -1};
  if (number >= 32 || kSlot[number] < 0) return nullptr;
  // Slots skip reserved numbers: register 8 is word 7, cop0BadVAddr.
  return &cop0Index + kSlot[number];
}
