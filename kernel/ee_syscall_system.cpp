// Interrupt-handler, VSync, heap, memory, syscall-table, cache, GS, TLB,
// console-configuration kernel calls (the SIF calls belong to the SIF layers).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "kernel/ee_syscall_handlers.h"
#include "runtime/memory/guest_heap.h"

namespace ps2_syscalls {
namespace {

// Indexes into an array of 64-bit registers, not byte offsets: slot 17 begins at byte 136.
constexpr u32 GS_SLOT_PMODE = 0;
constexpr u32 GS_SLOT_SMODE2 = 2;
constexpr u32 GS_SLOT_IMR = 17;

// Hands the caller's context and RAM to the scheduler before a call that may act on the current
// thread, and returns the scheduler so that the call can be chained.
EeScheduler& enter(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  k.enterKernel(ctx, rdram);
  return k;
}

// Returns a 64-bit value twice over: v0 holds all of it and v1 its upper 32 bits, zero-extended.
// For 0x0000000500000007, v1 is 5.
void setV0V1(R5900Context& c, u64 value) {
  c.gpr[GPR_V0].d[0] = value;
  c.gpr[GPR_V0].d[1] = 0;
  c.gpr[GPR_V1].d[0] = value >> 32;
  c.gpr[GPR_V1].d[1] = 0;
}

void zero(EeScheduler&, u8*, R5900Context* ctx) { setV0(*ctx, 0); }
// Leaves v0 as the guest set it, unlike zero above.
void deci2Call(EeScheduler&, u8*, R5900Context*) {}

// --- interrupt handlers ---------------------------------------------------------

template <u8 C>
void addHandler(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  // The caller's gp and sp are passed along with the handler. C selects one of two handler
  // classes, fixed by the call number in systemSyscall.
  setV0(*ctx, s.addHandler(C, arg(*ctx, 0), arg(*ctx, 1), arg(*ctx, 2) != 0, arg(*ctx, 3), ctx->gprLow32(GPR_GP),
                           ctx->gprLow32(GPR_SP)));
}
template <u8 C>
void removeHandler(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  setV0(*ctx, enter(k, rdram, ctx).removeHandler(C, arg(*ctx, 0), arg(*ctx, 1)));
}
template <u8 C, bool On>
void causeEnable(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  setV0(*ctx, enter(k, rdram, ctx).setCauseEnabled(C, arg(*ctx, 0), On));
}
// Takes the handler from the second argument and does not read the first, while causeEnable takes
// its cause from the first.
template <u8 C, bool On>
void handlerEnable(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  setV0(*ctx, enter(k, rdram, ctx).setHandlerEnabled(C, arg(*ctx, 1), On));
}

void setVSyncFlag(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  const u32 flag = arg(*ctx, 0), counter = arg(*ctx, 1);
  // Both addresses are checked before the scheduler is told anything, so a refused call changes
  // nothing. Address 0 means that output is not wanted, and the counter must be 8-byte aligned.
  if (flag && (!rdram || !guestRecordPointer(rdram, flag, 4))) return setV0(*ctx, -1);
  if (counter && (!rdram || (counter & 7) || !guestRecordPointer(rdram, counter, 8))) return setV0(*ctx, -1);
  enter(k, rdram, ctx).setVSyncFlag(flag, counter);
  setV0(*ctx, 0);
}

// --- threads, heap, memory -------------------------------------------------------

void setupThread(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  EeScheduler& s = enter(k, rdram, ctx);
  const u32 gp = arg(*ctx, 0), stack = arg(*ctx, 1);
  const s32 sizeArg = sarg(*ctx, 2);
  // Done before the stack is recorded below, which reads gp back from the context. A gp of 0 keeps
  // the present one.
  if (gp != 0) ctx->gpr[GPR_GP].d[0] = static_cast<u64>(static_cast<s64>(static_cast<s32>(gp)));
  const u32 size = sizeArg > 0 ? static_cast<u32>(sizeArg) : 0;
  u32 result, recorded;
  // The result is the initial stack pointer, rounded down to 16 bytes: stack 0x100000 with size
  // 0x4001 gives 0x104000. Stack 0 keeps the caller's own sp, and 0xFFFFFFFF asks for a region at
  // the top of RAM.
  if (stack != 0xFFFFFFFFu) {
    recorded = stack;
    if (stack != 0 && sizeArg > 0) {
      result = (stack + size) & ~15u;
    } else if (stack != 0) {
      result = stack & ~15u;
    } else {
      result = ctx->gprLow32(GPR_SP) & ~15u;
    }
  } else {
    // The region sits at the top of RDRAM; the thread starts at its top.
    recorded = (size == 0 || size >= PS2_RAM_SIZE) ? PS2_RAM_SIZE : ((PS2_RAM_SIZE - size) & ~15u);
    result = PS2_RAM_SIZE;
  }
  s.setCurrentThreadStack(recorded, size, ctx->gprLow32(GPR_GP));
  setV0(*ctx, static_cast<s32>(result));
}

void setupHeap(EeScheduler& k, u8*, R5900Context* ctx) {
  // Rounded up to 16 bytes, so 0x100001 becomes 0x100010 and the heap does not begin below the
  // requested address.
  const u32 start = (arg(*ctx, 0) + 15) & ~15u;
  const u32 len = arg(*ctx, 1);
  u64 end = 0x1FF8000;
  // Added in 64 bits, because a large length would wrap in 32. Lengths 0 and 0xFFFFFFFF both mean
  // everything up to the limit.
  if (len != 0 && len != 0xFFFFFFFFu) end = std::min<u64>(static_cast<u64>(start) + len, 0x1FF8000);
  if (end <= start) end = 0x1FF8000;
  k.heap.configureGuestHeap(start, static_cast<u32>(end));
  setV0(*ctx, static_cast<s32>(k.heap.guestHeapStart()));
}

void endOfHeap(EeScheduler& k, u8*, R5900Context* ctx) {
  setV0(*ctx, static_cast<s32>(k.heap.guestHeapEnd()));
}

void getMemorySize(EeScheduler&, u8*, R5900Context* ctx) { setV0(*ctx, static_cast<s32>(PS2_RAM_SIZE)); }

// Ranges that would leave RDRAM or the scratchpad are refused; overlapping
// ranges copy as memmove does.
void kCopy(EeScheduler&, u8* rdram, R5900Context* ctx) {
  const u32 n = arg(*ctx, 2);
  if (rdram && n != 0) {
    // Both ranges are resolved before a byte moves. A refused copy still returns 0, so the guest
    // cannot tell it from a completed one.
    u8* dst = guestBytes(rdram, arg(*ctx, 0), n);
    const u8* src = guestBytes(rdram, arg(*ctx, 1), n);
    if (dst && src) std::memmove(dst, src, n);
  }
  setV0(*ctx, 0);
}

// Drops the segment bits of addresses from 0x80000000 up to 0xBFFFFFFF, so 0x80012340 and
// 0xA0012340 both become 0x00012340. Other values pass unchanged.
u32 physicalForm(u32 v) { return (v >= 0x80000000u && v < 0xC0000000u) ? (v & 0x1FFFFFFFu) : v; }

void findAddress(EeScheduler&, u8* rdram, R5900Context* ctx) {
  // Start is rounded up and end down, so only whole aligned words inside the range are compared: a
  // start of 0x1001 begins at 0x1004.
  const u32 start = (arg(*ctx, 0) + 3) & ~3u, end = arg(*ctx, 1) & ~3u, value = arg(*ctx, 2);
  if (!rdram || start >= end) return setV0(*ctx, 0);
  const u32 want = physicalForm(value);
  for (u32 a = start; a < end; a += 4) {
    const u8* p = guestBytes(rdram, a, 4);
    // The search ends at the first address that does not resolve; it does not skip over the gap.
    if (!p) break;
    const u32 w = loadWord(p);
    // A stored pointer matches when it names the same physical address through another segment.
    // The first match wins, and 0 means not found.
    if (w == value || physicalForm(w) == want) return setV0(*ctx, static_cast<s32>(a));
  }
  setV0(*ctx, 0);
}

void getEntryAddress(EeScheduler&, u8* rdram, R5900Context* ctx) {
  // Reads the guest's own table in kernel memory, four bytes per entry, so call 16 is found 64
  // bytes in.
  const u8* p = guestBytes(rdram, 0x80000000u + KERNEL_SYSCALL_TABLE_OFFSET + 4u * arg(*ctx, 0), 4);
  setV0(*ctx, p ? static_cast<s32>(loadWord(p)) : 0);
}

void setSyscall(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  // The number is read as signed because negative call numbers exist as well.
  k.host.installSyscallOverride(rdram, sarg(*ctx, 0), arg(*ctx, 1));
  setV0(*ctx, 0);
}

// --- cache, GS, TLB -------------------------------------------------------------------

void flushCache(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  // Guest code flushes the cache after writing instructions, which makes this the moment to look
  // for newly loaded code in RAM.
  if (rdram) k.host.activateOverlayFromMemory(rdram);
  setV0(*ctx, 0);
}

void setGsCrt(EeScheduler& k, u8*, R5900Context* ctx) {
  u64* gs = k.memory.gsPrivilegedRegisters();
  // The first argument goes to bit 0 and the third to bit 1, so 1 and 1 give 3. The second
  // argument is not used.
  gs[GS_SLOT_SMODE2] = ((arg(*ctx, 2) & 1u) << 1) | (arg(*ctx, 0) & 1u);
  // Bits 0 and 1 enable the two display circuits. The first is switched on only if neither is, so
  // a choice already made by the guest stands.
  if ((gs[GS_SLOT_PMODE] & 3) == 0) gs[GS_SLOT_PMODE] |= 1;
  setV0(*ctx, 0);
}

void gsGetImr(EeScheduler& k, u8*, R5900Context* ctx) { setV0V1(*ctx, k.memory.gsPrivilegedRegisters()[GS_SLOT_IMR]); }

void gsPutImr(EeScheduler& k, u8*, R5900Context* ctx) {
  u64* gs = k.memory.gsPrivilegedRegisters();
  // Saved before the store, because the call returns the old mask.
  const u64 previous = gs[GS_SLOT_IMR];
  gs[GS_SLOT_IMR] = ctx->gpr[GPR_A0].d[0];
  setV0V1(*ctx, previous);
}

// --- console configuration -----------------------------------------------------------

void ensureOsdConfigDefaults(OsdConfigStore& st) {
  // The caller must hold st.lock. Once a value is stored or the defaults are built, later calls
  // leave it alone.
  if (st.initialised) return;
  s64 offset = 0;
  std::time_t now = std::time(nullptr);
  std::tm local{}, utc{};
  if (now != static_cast<std::time_t>(-1) && localtime_r(&now, &local) && gmtime_r(&now, &utc)) {
    local.tm_isdst = -1;
    utc.tm_isdst = -1;
    // mktime reads both broken-down times as local time, so their difference is the zone offset:
    // two hours east of UTC gives 7200 seconds, or 120 minutes.
    const std::time_t a = std::mktime(&local), b = std::mktime(&utc);
    if (a != static_cast<std::time_t>(-1) && b != static_cast<std::time_t>(-1)) offset = (a - b) / 60;
  }
  // Limits the offset to a signed 11-bit value, the room left above bit 21. An offset of 120
  // contributes 0x0F000000, and negative ones keep their low 11 bits.
  offset = std::clamp<s64>(offset, -1024, 1023);
  st.configWord = (static_cast<u32>(offset) << 21) | 0x12011u;
  st.config2Word = 0x01010000u;
  st.initialised = true;
}

// Accepts 0 to 2 and turns anything larger into 1, the same rule sanitizeOsdConfigParam applies to
// bits 13 to 15.
u32 versionField(u32 v) { return v > 2 ? 1 : v; }

// Builds the four-byte form from both words: bytes 0 and 1 come from config2Word, 2 and 3 from
// configWord. If the top two bits of byte 1 are both set they are cleared, so 0xF0 becomes 0x30.
void configImage(const OsdConfigStore& st, u8 (&img)[4]) {
  img[0] = static_cast<u8>(st.config2Word);
  u8 b1 = static_cast<u8>(st.config2Word >> 8) & 0xF0;
  if ((b1 & 0xC0) == 0xC0) b1 &= 0x3F;
  img[1] = b1;
  img[2] = static_cast<u8>(versionField((st.configWord >> 13) & 7));
  img[3] = static_cast<u8>((st.configWord >> 16) & 0x1F);
}

void getOsdConfigParam(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  u8* p = guestBytes(rdram, arg(*ctx, 0), 4);
  if (!p) {
    std::fprintf(stderr, "PS2 GetOsdConfigParam error: Invalid parameter address: 0x%x\n", arg(*ctx, 0));
    return setV0(*ctx, -1);
  }
  OsdConfigStore& st = k.console.osd;
  std::lock_guard<std::mutex> lock(st.lock);
  ensureOsdConfigDefaults(st);
  storeWord(p, st.configWord);
  setV0(*ctx, 0);
}

// Derives the second word from the first so that the two agree; the caller must hold st.lock. Word
// 0x52011 gives 0x05012011: low bits 0x2011, version 1 in byte 2 and 5 in byte 3.
void storeConfigWord(OsdConfigStore& st, u32 word) {
  st.configWord = word;
  st.initialised = true;
  u32 low = word & 0xF0FFu;
  if ((low & 0xC000u) == 0xC000u) low &= ~0xC000u;
  st.config2Word = low | (versionField((word >> 13) & 7) << 16) | (((word >> 16) & 0x1F) << 24);
}

void setOsdConfigParam(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  const u8* p = guestBytes(rdram, arg(*ctx, 0), 4);
  if (!p) {
    std::fprintf(stderr, "PS2 SetOsdConfigParam error: Invalid parameter address: 0x%x\n", arg(*ctx, 0));
    return setV0(*ctx, -1);
  }
  // Cleaned before it is stored, so a later read may return a different word from the one the
  // guest passed.
  const u32 word = sanitizeOsdConfigParam(loadWord(p));
  OsdConfigStore& st = k.console.osd;
  std::lock_guard<std::mutex> lock(st.lock);
  storeConfigWord(st, word);
  setV0(*ctx, 0);
}

void getOsdConfigParam2(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  OsdConfigStore& st = k.console.osd;
  std::lock_guard<std::mutex> lock(st.lock);
  ensureOsdConfigDefaults(st);
  const u32 count = arg(*ctx, 1);
  // A count of 0 succeeds without looking at the address, and counts above 4 are treated as 4.
  if (count == 0) return setV0(*ctx, 0);
  u8 img[4];
  configImage(st, img);
  for (u32 i = 0; i < std::min<u32>(count, 4); ++i) {
    // Each byte is resolved by itself, so a buffer that runs out of valid memory keeps the bytes
    // already written when the call fails.
    u8* p = guestBytes(rdram, arg(*ctx, 0) + i, 1);
    if (!p) {
      std::fprintf(stderr, "PS2 GetOsdConfigParam2 error: Invalid parameter address: 0x%x\n", arg(*ctx, 0) + i);
      return setV0(*ctx, -1);
    }
    *p = img[i];
  }
  setV0(*ctx, 0);
}

void setOsdConfigParam2(EeScheduler& k, u8* rdram, R5900Context* ctx) {
  OsdConfigStore& st = k.console.osd;
  std::lock_guard<std::mutex> lock(st.lock);
  ensureOsdConfigDefaults(st);
  const u32 count = arg(*ctx, 1);
  if (count == 0) return setV0(*ctx, 0);
  u8 img[4];
  // Starts from the current settings, so bytes beyond the guest's count keep their value. The
  // image is a local copy, and a failed read below leaves the stored words unchanged.
  configImage(st, img);
  const u32 n = std::min<u32>(count, 4);
  for (u32 i = 0; i < n; ++i) {
    const u8* p = guestBytes(rdram, arg(*ctx, 0) + i, 1);
    if (!p) {
      std::fprintf(stderr, "PS2 SetOsdConfigParam2 error: Invalid parameter address: 0x%x\n", arg(*ctx, 0) + i);
      return setV0(*ctx, -1);
    }
    img[i] = *p;
  }
  const u32 b1 = img[1];
  const u32 two = (b1 >> 6) & 3;
  // Only bits 4 to 7 of byte 1 survive, and a top pair of 3 is stored as 0: 0xF5 contributes
  // 0x3000.
  st.config2Word = img[0] | ((b1 >> 4) & 1) << 12 | ((b1 >> 5) & 1) << 13 | (two == 3 ? 0 : two) << 14 |
                   versionField(img[2]) << 16 | static_cast<u32>(img[3]) << 24;
  u32 word = st.configWord;
  // The first word is touched only for bytes the guest supplied: the third sets bits 13 to 15 and
  // the fourth bits 16 to 20.
  if (n >= 3) word = (word & ~(7u << 13)) | (((st.config2Word >> 16) & 7) << 13);
  if (n >= 4) word = (word & ~(0x1Fu << 16)) | ((img[3] & 0x1Fu) << 16);
  st.configWord = sanitizeOsdConfigParam(word);
  st.initialised = true;
  setV0(*ctx, 0);
}

}  // namespace

// Clears the settings and the flag, so the next call that needs the defaults builds them afresh,
// time zone included.
void resetOsdConfigStore(EeScheduler& k) {
  OsdConfigStore& st = k.console.osd;
  std::lock_guard<std::mutex> lock(st.lock);
  st.initialised = false;
  st.configWord = st.config2Word = 0;
}

// Two fields have values that are not accepted. Bits 1 and 2 both set are cleared, so 7 becomes 1,
// and a version above 2 in bits 13 to 15 becomes 1, so 0x6000 becomes 0x2000.
u32 sanitizeOsdConfigParam(u32 word) {
  if ((word & 0x6u) == 0x6u) word &= ~0x6u;
  if (((word >> 13) & 7) > 2) word = (word & ~(7u << 13)) | (1u << 13);
  return word;
}

void initTlb(EeScheduler& k, u8*, R5900Context* ctx) {
  for (u32 i = 0; i < PS2_TLB_ENTRIES; ++i) k.memory.writeTlbEntry(i, 0, 0, 0, false);
  ctx->cop0Index = 0;
  ctx->cop0Random = PS2_TLB_ENTRIES - 1;
  ctx->cop0EntryLo0 = ctx->cop0EntryLo1 = 0;
  ctx->cop0Context = ctx->cop0PageMask = 0;
  ctx->cop0EntryHi = 0;
  setV0(*ctx, 0);
}

void waitVSyncEvent(EeScheduler& k, u8* rdram, R5900Context* ctx, s32 result) {
  EeScheduler& s = enter(k, rdram, ctx);
  // The current count is the target and the wait ends only when the count exceeds it, so the
  // thread sleeps until the next VBlank. The call blocks and does not return here.
  s.waitForEvent(s.vblankCount(), result, nullptr);
}

// Some calls have a negative number as well, which leads to the same handler, as with 20 and -26.
// Null tells the caller that the number is not handled here.
EeKernelCall systemSyscall(s32 n) {
  switch (n) {
    case 1: case 97: case 98: case 120: case -120: case 133: return zero;
    case 2: return setGsCrt;
    case 16: return addHandler<0>;
    case 17: return removeHandler<0>;
    case 18: return addHandler<1>;
    case 19: return removeHandler<1>;
    case 20: case -26: return causeEnable<0, true>;
    case 21: case -27: return causeEnable<0, false>;
    case 22: case -28: return causeEnable<1, true>;
    case 23: case -29: return causeEnable<1, false>;
    case 60: return setupThread;
    case 61: return setupHeap;
    case 62: return endOfHeap;
    case 74: return setOsdConfigParam;
    case 75: return getOsdConfigParam;
    case 90: return kCopy;
    case 91: return getEntryAddress;
    case 92: case -92: return handlerEnable<0, true>;
    case 93: case -93: return handlerEnable<0, false>;
    case 94: case -94: return handlerEnable<1, true>;
    case 95: case -95: return handlerEnable<1, false>;
    case 100: case -104: return flushCache;
    case 110: return setOsdConfigParam2;
    case 111: return getOsdConfigParam2;
    case 112: case -112: return gsGetImr;
    case 113: case -113: return gsPutImr;
    case 115: return setVSyncFlag;
    case 116: return setSyscall;
    case 124: case -124: return deci2Call;
    case 127: return getMemorySize;
    case 130: return initTlb;
    case 131: return findAddress;
    default: return nullptr;
  }
}

EeKernelCall builtinSyscall(s32 number) {
  // Thread calls are looked up first, so they win if both tables know a number.
  if (EeKernelCall f = threadSyscall(number)) return f;
  return systemSyscall(number);
}

}  // namespace ps2_syscalls
