// Records of the EE kernel: threads, waits, synchronisation objects,
// callbacks, handlers, alarms and timed events. Plain values; the scheduler
// owns every instance.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "runtime/memory/r5900_context.h"

// Thrown by value when the current guest thread blocks, ends, is preempted
// or must start a callback at once. Deliberately not a std::exception: only
// the scheduler loop catches it, and `catch (const std::exception&)` in code
// that guest calls pass through must not swallow it.
struct EeDispatcherTransfer {};

enum EeThreadStatus : u8 {
  THS_RUN = 0,
  THS_READY = 1,
  THS_WAIT = 2,
  THS_WAITSUSPEND = 3,
  THS_SUSPEND = 4,
  THS_DORMANT = 5,
};

enum EeWaitKind : u8 {
  WAIT_NONE = 0,
  WAIT_SLEEP = 1,
  WAIT_SEMA = 2,
  WAIT_EVENT_FLAG = 3,
  WAIT_VBLANK = 4,
  WAIT_EVENT_KEY = 5,
  WAIT_EVENT_KEY_MOVIE = 6,
};

// Kernel error codes returned in v0.
enum EeKernelError : s32 {
  KE_ERROR = -1,
  KE_ILLEGAL_PRIORITY = -403,
  KE_ILLEGAL_THID = -406,
  KE_UNKNOWN_THID = -407,
  KE_UNKNOWN_SEMID = -408,
  KE_UNKNOWN_EVFID = -409,
  KE_DORMANT = -413,
  KE_NOT_DORMANT = -414,
  KE_NOT_SUSPEND = -415,
  KE_NOT_WAIT = -416,
  KE_RELEASE_WAIT = -418,
  KE_SEMA_ZERO = -419,
  KE_SEMA_OVF = -420,
  KE_EVF_COND = -421,
  KE_WAIT_DELETE = -425,
};

// Result action applied when a woken thread next runs.
struct EePendingResult {
  u8 kind = 0;  // 0 none, 1 set pc, 2 resume a CD stream read
  u32 words[4] = {0, 0, 0, 0};
};

struct EeWaitEventFlag {
  u32 id = 0;
  u32 bits = 0;
  u32 mode = 0;
  u32 resultAddr = 0;
};
struct EeWaitVBlank {
  u64 target = 0;
  s32 result = 0;
};
struct EeWaitKey {
  u32 key = 0;
  u64 value = 0;
};

using EeContinuation = std::function<void(R5900Context&)>;

struct EeWaitDescriptor {
  u8 kind = WAIT_NONE;
  // Alternative index matches the kind: 0 none/sleep, 1 semaphore id,
  // 2 event flag, 3 VBlank count, 4 event key.
  std::variant<std::monostate, u32, EeWaitEventFlag, EeWaitVBlank, EeWaitKey> payload;
  EeContinuation continuation;
  EePendingResult pendingResult;
};

enum GuestCallbackKind : u8 {
  CALLBACK_INTERRUPT = 0,
  CALLBACK_ALARM = 1,
  CALLBACK_VSYNC = 2,
  CALLBACK_RPC_COMPLETION = 3,
  CALLBACK_SYSCALL_OVERRIDE = 4,
  CALLBACK_THREAD_EXIT = 5,
  CALLBACK_IPU_SETUP = 6,
  CALLBACK_SIF_COMMAND = 7,
};

struct GuestCallbackRecord {
  u8 kind = 0;
  u64 sequence = 0;
  u64 tag = 0;
  R5900Context context;
  std::function<void(const R5900Context& callback, R5900Context& resumed)> onReturn;

  // Reset context with pc = handler, ra = 0, sp = 0 (an invocation stack is
  // carved when it starts) and the given arguments/gp sign-extended.
  static GuestCallbackRecord make(u8 kind, u32 handler, u32 gp, std::initializer_list<u32> args);
};

struct EeThread {
  s32 id = 0;
  R5900Context context;
  u32 entry = 0;
  u32 stack = 0;
  u32 stackSize = 0;
  u32 gp = 0;
  u32 attr = 0;
  u32 option = 0;
  u32 startArg = 0;
  s32 initPriority = 0;
  s32 currentPriority = 0;
  u8 status = THS_DORMANT;
  u32 suspendCount = 0;
  u32 wakeupCount = 0;
  bool ownsStack = false;
  u32 reserved = 0;
  EeWaitDescriptor wait;
  EeContinuation continuation;
  EePendingResult pendingResult;
  std::vector<GuestCallbackRecord> frames;  // last = top

  R5900Context& currentContext() { return frames.empty() ? context : frames.back().context; }
  const R5900Context& currentContext() const { return frames.empty() ? context : frames.back().context; }
};

struct EeThreadParams {
  u32 attr = 0;
  u32 entry = 0;
  u32 stack = 0;
  u32 stackSize = 0;
  u32 gp = 0;
  s32 initPriority = 0;
  u32 option = 0;
};

struct EeSemaphore {
  u32 id = 0;
  s32 count = 0;
  s32 maxCount = 0;  // 0 = no limit
  s32 initCount = 0;
  u32 attr = 0;
  u32 option = 0;
  std::deque<s32> waiters;
};

constexpr u32 EVF_MODE_OR = 0x01;
constexpr u32 EVF_MODE_CLEAR = 0x10;
constexpr u32 EVF_MODE_CLEAR_ALL = 0x20;

struct EeEventFlag {
  u32 id = 0;
  u32 attr = 0;
  u32 option = 0;
  u32 initBits = 0;
  u32 bits = 0;
  std::deque<s32> waiters;
};

struct EeInterruptHandler {
  u32 id = 0;
  u32 cause = 0;
  u32 handler = 0;
  u32 arg = 0;
  u32 gp = 0;
  u32 sp = 0;
  bool enabled = true;
  s32 order = 0;
};

struct EeAlarm {
  u32 id = 0;
  u16 ticks = 0;
  u32 handler = 0;
  u32 common = 0;
  u32 gp = 0;
  u32 sp = 0;
};

enum EeEventKind : u8 {
  EVENT_STOP = 0,
  EVENT_VBLANK_START = 1,
  EVENT_VBLANK_END = 2,
  EVENT_UNUSED = 3,
  EVENT_WAKE_KEY = 4,
  EVENT_ALARM = 5,
};

struct EeEventPayload {
  u8 kind = 0;
  u32 id = 0;
  u64 arg = 0;
};

struct EeTimedEvent {
  u64 cycle = 0;
  s64 deadlineNs = 0;
  EeEventPayload payload;
  u64 seq = 0;
};

// A thread's registers as its context holds them (the debugger's table).
struct EeThreadRegisters {
  GuestReg128 gpr[32]{};
  u32 status = 0, cause = 0, epc = 0, count = 0, compare = 0, badVAddr = 0;
};
inline EeThreadRegisters threadRegisters(const R5900Context& c) {
  EeThreadRegisters r;
  for (int i = 0; i < 32; ++i) r.gpr[i] = c.gpr[i];
  r.status = c.cop0Status, r.cause = c.cop0Cause, r.epc = c.cop0Epc;
  r.count = c.cop0Count, r.compare = c.cop0Compare, r.badVAddr = c.cop0BadVAddr;
  return r;
}

struct EeThreadRow {
  u32 id = 0, pc = 0, ra = 0, sp = 0, gp = 0;
  u32 entry = 0, stack = 0, stackSize = 0, createGp = 0;
  u32 initPriority = 0, currentPriority = 0;
  u8 status = 0, waitKind = 0;
  u32 waitId = 0, suspendCount = 0, wakeupCount = 0, frameCount = 0;
  EeThreadRegisters registers;  // of its current context, as pc..gp are
};
struct EeSemaRow {
  u32 id = 0, count = 0, maxCount = 0, waiters = 0;
};
struct EeEventFlagRow {
  u32 id = 0, bits = 0, initBits = 0, attr = 0, waiters = 0;
};

struct EeDebugSnapshot {
  u64 sequence = 0;
  u64 eeCycle = 0;
  u64 sliceEnd = 0;
  u64 nextEventCycle = 0;
  u32 currentThreadId = 0;
  std::vector<EeThreadRow> threads;
  std::vector<EeSemaRow> semaphores;
  std::vector<EeEventFlagRow> eventFlags;
};

// Cycles already in the EE clock but not yet given to the timers and IOP.
struct HostCycleBatch {
  const void* scheduler = nullptr;
  u64 batchedCycles = 0;
  u64 batchLimit = 8192;
  u8 forceFlush = 0;
};

// FNV-1a 64 over the key's bytes, for the kernel's id maps.
// Console configuration words (GetOsdConfigParam and friends); one per kernel.
struct OsdConfigStore {
  std::mutex lock;
  bool initialised = false;
  u32 configWord = 0;
  u32 config2Word = 0;
};
struct EeConsoleState {
  OsdConfigStore osd;
};

struct FnvKeyHash {
  template <typename K>
  size_t operator()(K key) const {
    u64 h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < sizeof(K); ++i) {
      h ^= static_cast<u8>(static_cast<u64>(key) >> (8 * i));
      h *= 0x100000001b3ull;
    }
    return static_cast<size_t>(h);
  }
};
