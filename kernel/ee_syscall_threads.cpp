// Thread, semaphore, event-flag and alarm kernel calls: guest records in,
// scheduler operations, results in v0.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "kernel/ee_syscall_handlers.h"
#include "runtime/memory/guest_heap.h"

namespace ps2_syscalls {
namespace {

using Fn = EeKernelCall;

// Enters the kernel and returns it; every handler below needs one.
EeScheduler& enter(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  k.enterKernel(ctx, rdram);
  return k;
}

// Range [addr, addr + size) wholly inside the scratchpad or RDRAM.
bool stackRangeFits(u32 addr, u32 size) {
  // Unsigned subtraction lets one comparison test both ends of the scratchpad window: an address
  // below 0x70000000 wraps to a huge value and fails. Each branch turns the address into an offset
  // within its memory and picks that memory's size as the limit.
  u32 offset, limit;
  if (addr - 0x70000000u < 0x4000u) {
    offset = addr - 0x70000000u;
    limit = 0x4000u;
  } else if ((addr & 0x80000000u) && (addr & 0x7FFFFFFFu) - 0x70000000u < 0x4000u) {
    // The scratchpad is also accepted with the top bit set: 0xF0000010 loses that bit, becomes
    // 0x70000010 and gives offset 0x10.
    offset = (addr & 0x7FFFFFFFu) - 0x70000000u;
    limit = 0x4000u;
  } else if (addr < 0x2000000u) {
    offset = addr;
    limit = PS2_RAM_SIZE;
  } else if ((addr >= 0x20000000u && addr < 0x40000000u) || (addr >= 0x80000000u && addr < 0xC0000000u)) {
    // These windows are other views of RDRAM, so the low 29 bits are the physical offset:
    // 0x80100000 and 0x20100000 both give 0x00100000. The check against PS2_RAM_SIZE below still
    // applies.
    offset = addr & 0x1FFFFFFFu;
    limit = PS2_RAM_SIZE;
  } else {
    return false;
  }
  // Testing size first keeps limit - size from going negative, and comparing this way avoids addr
  // + size, which could wrap. At scratchpad offset 0x3000 a size of 0x1000 just fits (0x3000 <=
  // 0x3000), while 0x1001 does not.
  return size <= limit && offset <= limit - size;
}

// Common tail of calls that can make another thread ready. The scheduler operation has already
// run, because it is evaluated as the result argument. v0 is stored before the preemption check,
// so the caller's context holds its result if the scheduler switches threads there. The check does
// not depend on the result, so it follows failed calls too.
void finish(EeScheduler& s, R5900Context* ctx, s32 result, bool preempt, bool inInterrupt) {
  setV0(*ctx, result);
  if (preempt) s.preemptIfNeeded(inInterrupt);
}

// --- threads ----------------------------------------------------------------

void createThread(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  const u32 addr = arg(*ctx, 0);
  // A null, misaligned or unmapped record fails with -1 before the kernel is entered. The record
  // is nine words, of which those at offsets 0 and 24 are not read.
  const u8* p = addr && rdram && (addr & 3) == 0 ? guestRecordPointer(rdram, addr, 36) : nullptr;
  if (!p) return setV0(*ctx, -1);
  EeThreadParams params;
  params.entry = loadWord(p + 4);
  params.stack = loadWord(p + 8);
  // The size is read as signed so that a value such as 0xFFFFFFF0 is refused as negative below
  // instead of passing on as a stack of almost 4 GB.
  const s32 stackSize = static_cast<s32>(loadWord(p + 12));
  params.gp = loadWord(p + 16);
  params.initPriority = static_cast<s32>(loadWord(p + 20));
  params.attr = loadWord(p + 28);
  params.option = loadWord(p + 32);
  if (stackSize < 0) return setV0(*ctx, -1);
  params.stackSize = static_cast<u32>(stackSize);
  // A zero stack address is valid and skips the range test; startThread then allocates the stack
  // from the guest heap. A stack supplied by the guest must lie wholly in one memory.
  if (params.stack != 0 && !stackRangeFits(params.stack, params.stackSize)) return setV0(*ctx, -1);
  EeScheduler& s = enter(k, rdram, ctx);
  setV0(*ctx, s.createThread(params));
}

// Zero means the scheduler handed back no stack to free, so callers can pass the output of a
// delete or terminate straight in.
void freeStack(EeScheduler& s, u32 stack) {
  if (stack) s.heap.guestFree(stack);
}

// The scheduler reports through stack which block, if any, is to be freed. Exit handlers and stack
// are released only when the delete succeeds, so a refused delete leaves the thread as it was.
// Handlers are keyed by id, and entries left behind would apply to a later thread given the same
// id.
void deleteThread(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  u32 stack = 0;
  const s32 id = sarg(*ctx, 0);
  const s32 r = s.deleteThread(id, stack);
  if (r == 0) {
    s.eraseExitHandlers(id);
    freeStack(s, stack);
  }
  setV0(*ctx, r);
}

// Tests run from cheapest to the one with a side effect: the thread exists, it is dormant, its
// entry has code to run, and only then is a stack allocated. A call refused by the earlier tests
// therefore leaves no block behind.
void startThread(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  const s32 id = sarg(*ctx, 0);
  EeThread* t = s.findThread(id);
  if (!t) return setV0(*ctx, KE_UNKNOWN_THID);
  if (t->status != THS_DORMANT) return setV0(*ctx, KE_NOT_DORMANT);
  if (!s.host.hasGuestFunction(t->entry)) return setV0(*ctx, -1);
  // Only a thread created without a stack address but with a nonzero size gets a block here. Once
  // t->stack is set, a later start skips this step and uses the same block.
  if (t->stack == 0 && t->stackSize != 0) {
    const u32 block = s.heap.guestMalloc(t->stackSize, 16);
    if (!block) return setV0(*ctx, -1);
    t->stack = block;
    // Marks the block as coming from the guest heap, as opposed to a stack address supplied by the
    // guest at creation.
    t->ownsStack = true;
  }
  finish(s, ctx, s.startThread(id, arg(*ctx, 1), *ctx, false), true, false);
}

// Ends the current thread after running its exit handlers as guest callbacks. The list is taken
// out of the scheduler's table first, so the same handlers cannot be picked up again if one of
// them exits the thread itself. Each handler starts from a copy of the caller's context with its
// own pc, argument, stack and return address.
[[noreturn]] void exitThreadWithHandlers(EeScheduler& s, s32 id, R5900Context* ctx, bool deleteIt) {
  std::vector<GuestCallbackRecord> records;
  for (const EeExitHandler& h : s.takeExitHandlers(id)) {
    if (h.handler == 0 || !s.host.hasGuestFunction(h.handler)) continue;
    GuestCallbackRecord r;
    r.kind = CALLBACK_THREAD_EXIT;
    r.context = *ctx;
    r.context.pc = h.handler;
    // 32-bit values are sign-extended into the 64-bit register half, as the R5900 holds them:
    // 0x80001000 becomes 0xFFFFFFFF80001000. The stack pointer below gets the same treatment.
    r.context.gpr[GPR_A0].d[0] = static_cast<u64>(static_cast<s64>(static_cast<s32>(h.arg)));
    r.context.gpr[GPR_SP].d[0] = static_cast<u64>(static_cast<s64>(static_cast<s32>(s.acquireInvocationStack())));
    r.context.gpr[GPR_RA].d[0] = 0;
    records.push_back(std::move(r));
  }
  // With no runnable handler the thread ends at once. This call must not return, since the code
  // below needs at least one record.
  if (records.empty()) s.exitCurrentThread(deleteIt);
  // The handlers stack with the first on top so they run in list order; the
  // thread ends when the last one returns.
  EeScheduler* sp = &s;
  // The hook must be attached before the reversal, while back() is still the last handler in list
  // order. For handlers 1, 2, 3 it goes on 3, and the reversed vector 3, 2, 1 puts that record at
  // the bottom of the stack.
  records.back().onReturn = [sp, deleteIt](const R5900Context&, R5900Context&) { sp->exitCurrentThread(deleteIt); };
  std::reverse(records.begin(), records.end());
  s.invokeGuestCallbacks(std::move(records));
}

// Passing false ends the thread without deleting it; exitDeleteThread differs only in passing
// true.
void exitThread(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  exitThreadWithHandlers(s, s.currentThreadId(), ctx, false);
}

void exitDeleteThread(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  exitThreadWithHandlers(s, s.currentThreadId(), ctx, true);
}

// The stack stays zero unless the scheduler hands one back, and it is freed only when the
// termination succeeded.
void terminateThread(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  u32 stack = 0;
  const s32 r = s.terminateThread(sarg(*ctx, 0), stack);
  if (r == 0) freeStack(s, stack);
  setV0(*ctx, r);
}

template <bool I>
void changeThreadPriority(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  s32 old = 0;
  finish(s, ctx, s.changeThreadPriority(sarg(*ctx, 0), sarg(*ctx, 1), I, old), true, I);
}

template <bool I>
void rotateThreadReadyQueue(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  s.flushCycles(4096);
  finish(s, ctx, s.rotateReadyQueue(sarg(*ctx, 0), I), true, I);
}

template <bool I>
void releaseWaitThread(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  finish(s, ctx, s.releaseWait(sarg(*ctx, 0), I), true, I);
}

void getThreadId(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  setV0(*ctx, s.currentThreadId());
}

// The codes are bit values, so a thread both waiting and suspended reports 0x04 | 0x08 = 0x0C. The
// default, 0x10, covers the dormant state and whatever is not listed.
u32 statusCode(u8 status) {
  switch (status) {
    case THS_RUN: return 0x01;
    case THS_READY: return 0x02;
    case THS_WAIT: return 0x04;
    case THS_SUSPEND: return 0x08;
    case THS_WAITSUSPEND: return 0x0C;
    default: return 0x10;
  }
}

// Id 0 stands for the calling thread. The thread is looked up before the record address is
// examined, so an unknown id is reported even when the record is null or unmapped.
void referThreadStatus(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  s32 id = sarg(*ctx, 0);
  if (id == 0) id = s.currentThreadId();
  const EeThread* t = s.findThread(id);
  if (!t) return setV0(*ctx, KE_UNKNOWN_THID);
  // A null record asks for the answer only: nothing is written.
  if (arg(*ctx, 1) == 0) return setV0(*ctx, 0);
  u8* p = guestRecordPointer(rdram, arg(*ctx, 1), 48);
  if (!p) return setV0(*ctx, -1);
  std::memset(p, 0, 48);
  // Wait kinds from WAIT_EVENT_KEY upward are all shown to the guest as 5; lower kinds go out
  // unchanged. Adding or reordering kinds changes what the guest reads.
  const u32 waitType = t->wait.kind >= WAIT_EVENT_KEY ? 5 : t->wait.kind;
  u32 waitId = 0;
  // The wait kind decides which payload slot is meaningful: slot 1 is the semaphore id, slot 2 the
  // event-flag wait. For other kinds the reported id stays 0.
  if (t->wait.kind == WAIT_SEMA) waitId = std::get<1>(t->wait.payload);
  if (t->wait.kind == WAIT_EVENT_FLAG) waitId = std::get<2>(t->wait.payload).id;
  // The order here is the guest's record layout, one word each: the current priority lands at byte
  // 24, the wait type at 36 and the wakeup count at 44.
  const u32 words[12] = {statusCode(t->status), t->entry, t->stack, t->stackSize, t->gp,
                         static_cast<u32>(t->initPriority), static_cast<u32>(t->currentPriority), t->attr,
                         t->option, waitType, waitId, t->wakeupCount};
  for (int i = 0; i < 12; ++i) storeWord(p + 4 * i, words[i]);
  setV0(*ctx, 0);
}

// v0 is not written here, as the call can block; the scheduler is left to supply the result.
void sleepThread(EeScheduler& k, u8* rdram, R5900Context* ctx) { enter(k, rdram, ctx).sleepThread(); }

template <bool I>
void wakeupThread(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  finish(s, ctx, s.wakeupThread(sarg(*ctx, 0), I), true, I);
}

void cancelWakeupThread(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  setV0(*ctx, s.cancelWakeup(sarg(*ctx, 0)));
}

// The interrupt form refuses id 0 before entering the kernel, while the thread form passes 0 on to
// the scheduler. Past that test the two are the same.
void iCancelWakeupThread(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  if (sarg(*ctx, 0) == 0) return setV0(*ctx, KE_ILLEGAL_THID);
  cancelWakeupThread(k, rdram, ctx);
}

void suspendThread(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  finish(s, ctx, s.suspendThread(sarg(*ctx, 0), false), true, false);
}

void resumeThread(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  finish(s, ctx, s.resumeThread(sarg(*ctx, 0), false), true, false);
}

// --- semaphores ----------------------------------------------------------------

void createSema(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  const u32 addr = arg(*ctx, 0);
  // The record has the layout that referSemaStatus writes. The words at 0 and 12, which hold the
  // current count and the number of waiters there, are ignored on creation.
  const u8* p = addr ? guestRecordPointer(rdram, addr, 24) : nullptr;
  if (!p) return setV0(*ctx, -1);
  EeScheduler& s = enter(k, rdram, ctx);
  // The word at offset 8, the initial count, is passed ahead of the maximum count at offset 4, so
  // the arguments do not follow record order.
  setV0(*ctx, s.createSema(static_cast<s32>(loadWord(p + 8)), static_cast<s32>(loadWord(p + 4)), loadWord(p + 16),
                           loadWord(p + 20)));
}

template <bool I>
void deleteSema(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  finish(s, ctx, s.deleteSema(arg(*ctx, 0), I), true, I);
}

template <bool I>
void signalSema(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  finish(s, ctx, s.signalSema(arg(*ctx, 0), I), true, I);
}

// Like sleepThread, this leaves v0 to the scheduler; pollSema has its answer at once and stores
// it.
void waitSema(EeScheduler& k, u8* rdram, R5900Context* ctx) { enter(k, rdram, ctx).waitSema(arg(*ctx, 0)); }

void pollSema(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  setV0(*ctx, enter(k, rdram, ctx).pollSema(arg(*ctx, 0)));
}

void referSemaStatus(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  const EeSemaphore* sema = s.findSema(arg(*ctx, 0));
  if (!sema) return setV0(*ctx, KE_UNKNOWN_SEMID);
  u8* p = guestRecordPointer(rdram, arg(*ctx, 1), 24);
  if (!p) return setV0(*ctx, -1);
  // Six words in guest order, 24 bytes. The number of waiters is taken from the queue's length at
  // the moment of the call.
  const u32 words[6] = {static_cast<u32>(sema->count), static_cast<u32>(sema->maxCount),
                        static_cast<u32>(sema->initCount), static_cast<u32>(sema->waiters.size()), sema->attr,
                        sema->option};
  for (int i = 0; i < 6; ++i) storeWord(p + 4 * i, words[i]);
  setV0(*ctx, 0);
}

// --- event flags -----------------------------------------------------------------

void createEventFlag(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  const u32 addr = arg(*ctx, 0);
  const u8* p = addr ? guestRecordPointer(rdram, addr, 12) : nullptr;
  if (!p) return setV0(*ctx, -1);
  EeScheduler& s = enter(k, rdram, ctx);
  // The 12-byte record holds attributes, option and initial bits, the first three words of the
  // status record. The bits at offset 8 are passed first.
  setV0(*ctx, s.createEventFlag(loadWord(p + 8), loadWord(p), loadWord(p + 4)));
}

void deleteEventFlag(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  finish(s, ctx, s.deleteEventFlag(arg(*ctx, 0), false), true, false);
}

template <bool I>
void setEventFlag(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  finish(s, ctx, s.setEventFlag(arg(*ctx, 0), arg(*ctx, 1), I), true, I);
}

void clearEventFlag(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  setV0(*ctx, enter(k, rdram, ctx).clearEventFlag(arg(*ctx, 0), arg(*ctx, 1)));
}

// Shared tests of WaitEventFlag and PollEventFlag; 0 when they pass.
s32 eventFlagCallTests(EeScheduler& k, u8* rdram, R5900Context* ctx, EeScheduler*& s) {
  // The order of the tests decides which error the guest sees when several apply. Mode and bit
  // pattern are tested before the kernel is entered, so s is still null after those failures and
  // callers may use it only after a 0.
  const u32 mode = arg(*ctx, 2);
  // Only bits 0x01, 0x10 and 0x20 are allowed in the mode: 0x11 passes, 0x02 gives -405.
  if (mode & ~0x31u) return -405;
  if (arg(*ctx, 1) == 0) return -423;
  s = &enter(k, rdram, ctx);
  const EeEventFlag* f = s->findEventFlag(arg(*ctx, 0));
  if (!f) return KE_UNKNOWN_EVFID;
  // Attribute bit 0x2 allows several waiters. Without it a flag that already has one refuses the
  // call, and this holds for a poll as well as for a wait.
  if (!(f->attr & 0x2) && !f->waiters.empty()) return -422;
  const u32 result = arg(*ctx, 3);
  // A null result address is allowed and means the caller does not want the bits. Any other
  // address must map here, which lets pollEventFlag store through it without testing again.
  if (result != 0 && !guestRecordPointer(rdram, result, 4)) return -1;
  return 0;
}

void waitEventFlag(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler* s = nullptr;
  if (s32 r = eventFlagCallTests(k, rdram, ctx, s)) return setV0(*ctx, r);
  s->waitEventFlag(arg(*ctx, 0), arg(*ctx, 1), arg(*ctx, 2), arg(*ctx, 3));
}

void pollEventFlag(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler* s = nullptr;
  if (s32 r = eventFlagCallTests(k, rdram, ctx, s)) return setV0(*ctx, r);
  u32 bits = 0;
  const s32 r = s->pollEventFlag(arg(*ctx, 0), arg(*ctx, 1), arg(*ctx, 2), bits);
  // The bits are written only when the poll succeeds, so a failed poll leaves the guest's word
  // untouched.
  if (r == 0 && arg(*ctx, 3) != 0) storeWord(guestRecordPointer(rdram, arg(*ctx, 3), 4), bits);
  setV0(*ctx, r);
}

void referEventFlagStatus(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  const EeEventFlag* f = s.findEventFlag(arg(*ctx, 0));
  if (!f) return setV0(*ctx, KE_UNKNOWN_EVFID);
  u8* p = guestRecordPointer(rdram, arg(*ctx, 1), 28);
  if (!p) return setV0(*ctx, -1);
  // The last two words are always zero and fill the record to its 28 bytes.
  const u32 words[7] = {f->attr, f->option, f->initBits, f->bits, static_cast<u32>(f->waiters.size()), 0, 0};
  for (int i = 0; i < 7; ++i) storeWord(p + 4 * i, words[i]);
  setV0(*ctx, 0);
}

// --- alarms -----------------------------------------------------------------------

void setAlarm(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  // Only the low 16 bits of the first argument count: 0x12345 becomes 0x2345. The caller's gp and
  // sp are captured now and handed over with the alarm.
  setV0(*ctx, s.setAlarm(static_cast<u16>(arg(*ctx, 0)), arg(*ctx, 1), arg(*ctx, 2), ctx->gprLow32(GPR_GP),
                         ctx->gprLow32(GPR_SP)));
}

void releaseAlarm(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  setV0(*ctx, enter(k, rdram, ctx).releaseAlarm(arg(*ctx, 0)));
}

}  // namespace

// Maps a call number to its handler, or null when the number is not in this group. Negative
// numbers are the interrupt forms. They are not always the negated thread number (51 pairs with
// -52, 65 with -73), so each is listed. Where both forms share a handler, nothing tells it which
// one was used.
EeKernelCall threadSyscall(s32 n) {
  switch (n) {
    case 4: case 35: return exitThread;
    case 24: case 252: case -30: case -253: return setAlarm;
    case 25: case 254: case -31: case -255: return releaseAlarm;
    case 32: return createThread;
    case 33: return deleteThread;
    case 34: return startThread;
    case 36: return exitDeleteThread;
    case 37: case -38: return terminateThread;
    case 41: return changeThreadPriority<false>;
    case -42: return changeThreadPriority<true>;
    case 43: return rotateThreadReadyQueue<false>;
    case -44: return rotateThreadReadyQueue<true>;
    case 45: return releaseWaitThread<false>;
    case -46: return releaseWaitThread<true>;
    case 47: case -47: return getThreadId;
    case 48: case -49: return referThreadStatus;
    case 50: return sleepThread;
    case 51: return wakeupThread<false>;
    case -52: return wakeupThread<true>;
    case 53: return cancelWakeupThread;
    case -54: return iCancelWakeupThread;
    case 55: case -56: return suspendThread;
    case 57: case -58: return resumeThread;
    case 64: return createSema;
    case 65: return deleteSema<false>;
    case -73: return deleteSema<true>;
    case 66: return signalSema<false>;
    case -67: return signalSema<true>;
    case 68: return waitSema;
    case 69: case -70: return pollSema;
    case 71: case -72: return referSemaStatus;
    case 80: return createEventFlag;
    case 81: return deleteEventFlag;
    case 82: return setEventFlag<false>;
    case -83: return setEventFlag<true>;
    case 84: case -85: return clearEventFlag;
    case 86: return waitEventFlag;
    case 87: case -88: return pollEventFlag;
    case 89: case -90: return referEventFlagStatus;
    default: return nullptr;
  }
}

// The templates are local to this source, so these two functions give the interrupt forms a name
// that can be bound from outside.
void iWakeupThread(EeScheduler& k, u8* rdram, R5900Context* ctx) { wakeupThread<true>(k, rdram, ctx); }
void iRotateThreadReadyQueue(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  rotateThreadReadyQueue<true>(k, rdram, ctx);
}

}  // namespace ps2_syscalls
