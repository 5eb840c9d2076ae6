// The runtime as translated code, the SDK bodies and the title hooks name
// it without its whole object: the branch kinds, the slow-path address
// test, the guest exit, and the free functions of dispatch and the ABI.
// They take the runtime by pointer; calling its methods needs
// runtime/ps2_runtime.h.
#pragma once

#include "runtime/memory/r5900_context.h"

class PS2Runtime;

// Branch kinds translated code passes to dispatchBranch.
enum GuestBranchKind : u32 {
  BRANCH_J = 0,     // DirectJump
  BRANCH_JAL = 1,   // DirectCall
  BRANCH_JR = 2,    // IndirectJump
  BRANCH_JALR = 3,  // IndirectCall
  BRANCH_RETURN = 4,
};
const char* guestBranchKindName(u32 kind);

// Slow path: the access must go through PS2Memory. A chain of range
// compares, no memory access.
constexpr bool isSpecialAddress(u32 a) {
  if (a < 0x10000000u) return false;
  if (a >= 0xC0000000u) return true;
  const u32 b = a < 0x80000000u ? a : (a & 0x1FFFFFFFu);
  return (b >= 0x1FC00000u && b < 0x20000000u) || (b >= 0x70000000u && b < 0x70004000u) ||
         (b >= 0x10000000u && b < 0x10010000u) || (b >= 0x12000000u && b < 0x12002000u) ||
         (b >= 0x11000000u && b < 0x11010000u);  // all four VU memories
}

// Low 32 bits of a register; 0 for index 0 or above 31.
inline u32 readGpr32(const R5900Context* ctx, u32 index) { return ctx->gprLow32(index); }

// Thrown by a guest program's exit through the translated frames; the game
// thread ends the run and the process exits with `code`.
struct GuestExitRequest {
  int code = 0;
};

bool lookupSyscallOverride(PS2Runtime* runtime, s32 number, u32& handler);
// handler 0 removes; with rdram the kernel-view mirror word is updated too.
void installSyscallOverride(PS2Runtime* runtime, u8* rdram, s32 number, u32 handler);

// Writes fn into the main-table slot of pc; false (with a "[function-table]"
// line) when pc has no slot.
bool replaceDenseTableEntry(PS2Runtime* runtime, u32 pc, GuestFunction fn);
void applyGuestOverrides(PS2Runtime* runtime);

// Prints the first missing target of a run; sets ctx->pc = target.
void reportMissingBranchTarget(PS2Runtime* runtime, u8* rdram, R5900Context* ctx, u32 target, u32 source,
                               u32 kind, const char* name);
void missingFunctionFallback(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Out-of-line back-edge charge; true when the translated function must return.
bool chargeCycles(PS2Runtime* runtime, u32 cycles);
