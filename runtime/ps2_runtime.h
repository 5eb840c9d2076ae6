// The root object: the console that translated code runs on. PS2Memory is
// its first base, so a runtime pointer and its memory pointer are the same
// address. This shell holds the dispatch and ABI state; other subsystems add
// their members as they land (keep members grouped by owner).
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "runtime/dispatch/ee_kernel_port.h"
#include "runtime/dispatch/guest_function_table.h"
#include "runtime/dispatch/vu0_port.h"
#include "runtime/memory/ps2_memory.h"
#include "translated/r5900_context.h"

// Branch kinds translated code passes to dispatchBranch.
enum GuestBranchKind : u32 {
  BRANCH_J = 0,     // DirectJump
  BRANCH_JAL = 1,   // DirectCall
  BRANCH_JR = 2,    // IndirectJump
  BRANCH_JALR = 3,  // IndirectCall
  BRANCH_RETURN = 4,
};
const char* guestBranchKindName(u32 kind);

constexpr u32 DISPATCH_CACHE_ENTRIES = 2048;
constexpr u32 DISPATCH_CYCLES = 8;
constexpr u32 BACK_EDGE_CYCLES = 32;

struct DispatchCacheEntry {
  u32 generation = 0;
  u32 pc = 0xFFFFFFFF;
  GuestFunction fn = nullptr;
};

// Slow path: the access must go through PS2Memory. A chain of range
// compares, no memory access.
constexpr bool isSpecialAddress(u32 a) {
  if (a < 0x10000000u) return false;
  if (a >= 0xC0000000u) return true;
  const u32 b = a < 0x80000000u ? a : (a & 0x1FFFFFFFu);
  return (b >= 0x1FC00000u && b < 0x20000000u) || (b >= 0x70000000u && b < 0x70004000u) ||
         (b >= 0x10000000u && b < 0x10010000u) || (b >= 0x12000000u && b < 0x12002000u) ||
         (b >= 0x11004000u && b < 0x1100C000u);
}

// Low 32 bits of a register; 0 for index 0 or above 31.
inline u32 readGpr32(const R5900Context* ctx, u32 index) { return ctx->gprLow32(index); }

class PS2Runtime : public PS2Memory {
 public:
  PS2Runtime();
  ~PS2Runtime();
  PS2Runtime(const PS2Runtime&) = delete;
  PS2Runtime& operator=(const PS2Runtime&) = delete;

  // --- guest ABI entry points (called by translated code) -------------------
  u8 guestRead8(u8* rdram, R5900Context* ctx, u32 addr);
  u16 guestRead16(u8* rdram, R5900Context* ctx, u32 addr);
  u32 guestRead32(u8* rdram, R5900Context* ctx, u32 addr);
  u64 guestRead64(u8* rdram, R5900Context* ctx, u32 addr);
  u128 guestRead128(u8* rdram, R5900Context* ctx, u32 addr);
  void guestWrite8(u8* rdram, R5900Context* ctx, u32 addr, u8 value);
  void guestWrite16(u8* rdram, R5900Context* ctx, u32 addr, u16 value);
  void guestWrite32(u8* rdram, R5900Context* ctx, u32 addr, u32 value);
  void guestWrite64(u8* rdram, R5900Context* ctx, u32 addr, u64 value);
  void guestWrite128(u8* rdram, R5900Context* ctx, u32 addr, const u128& value);

  void signalException(R5900Context* ctx, u32 code);
  void handleBreak(u8* rdram, R5900Context* ctx);
  void handleTrap(u8* rdram, R5900Context* ctx);
  // pc already holds SYSCALL + 4. Throws std::runtime_error in a delay slot.
  void handleSyscall(u8* rdram, R5900Context* ctx, u32 code);
  void tlbProbe(u8* rdram, R5900Context* ctx);
  void tlbRead(u8* rdram, R5900Context* ctx);
  void tlbWriteIndexed(u8* rdram, R5900Context* ctx);
  void tlbWriteRandom(u8* rdram, R5900Context* ctx);
  void afterEret(R5900Context* ctx);
  // True: translated code must store its pc and return.
  bool pollScheduler(u32 cycles);
  void deliverPendingInterrupts(u8* rdram);
  void vu0CallMicroProgram(u8* rdram, R5900Context* ctx, u32 start);
  void writeKernelMirror(u8* rdram);

  // --- dispatch (called by translated code and the scheduler) ---------------
  // True when execution may continue after the call site (JAL/JALR came
  // back to returnPc); J and JR always give false.
  bool dispatchBranch(u8* rdram, R5900Context* ctx, u32 target, u32 branchPc, u32 returnPc, u32 kind,
                      const char* kindName);
  bool hasGuestFunction(u32 pc);
  // Never null: missingFunctionFallback when nothing is registered.
  GuestFunction lookupFunction(u32 pc);
  bool activateOverlay(std::string_view name);
  std::string activeOverlayName() const;
  bool activateOverlayFromMemory(u8* rdram);

  EeKernelPort* getScheduler() const { return scheduler; }
  bool isStopRequested() const { return stopRequested.load(std::memory_order_acquire) != 0; }

  // --- members --------------------------------------------------------------
  R5900Context bootContext;
  EeKernelPort* scheduler = nullptr;  // not owned until the kernel lands
  Vu0Port* vu0 = nullptr;             // not owned until the vector units land

  // Read and written by translated code without a lock. The budget and the
  // charged cycles sit side by side so the scheduler can clear both at once.
  alignas(8) u32 cycleBudget = 0;
  u32 chargedCycles = 0;
  u32 pollRequest = 0;

  std::mutex moduleMutex;  // guards the two kernel maps below
  std::unordered_map<s32, u32> syscallOverrides;
  std::unordered_set<u32> mirrorOffsets;

  u32 missingTargetPolicy = 1;
  std::atomic<u8> missingTargetReported{0};
  std::atomic<u8> stopRequested{0};

  const GuestOverlayModule* activeOverlay = nullptr;
  u8* boundRdram = nullptr;
  std::array<DispatchCacheEntry, DISPATCH_CACHE_ENTRIES> dispatchCache{};
  u8 widescreenAllowed = 0;

 private:
  GuestFunction resolveBranchTarget(u32 target);
  GuestFunction findFunction(u32 pc) const;
  u32 scanOverlayHeaders(u8* rdram);
};

// --- free functions of the dispatch and ABI ----------------------------------
// Process-wide number of installed syscall overrides (all runtimes).
extern std::atomic<u32> syscallOverrideCount;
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

// Kernel view in RDRAM.
constexpr u32 KERNEL_SYSCALL_TABLE_OFFSET = 0x11F80;
constexpr u32 KERNEL_TABLE_ADDRESS_HI_OFFSET = 0x2F0;
constexpr u32 KERNEL_TABLE_ADDRESS_LO_OFFSET = 0x2F8;
constexpr s32 MIRROR_SYSCALL_MIN = -18400;
constexpr s32 MIRROR_SYSCALL_MAX = 112671;
