// Generator-private helpers that generated code includes after
// translated/translation_helpers.h. Memory accesses keep the fast path free
// of context stores: pc (and, in a delay slot, the bracket) is written only
// on the slow path, just before the runtime is entered; nothing else can
// observe it in between.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "runtime/dispatch/known_call.h"
#include "tools/ee_translate/slow_call.h"
#include "translated/fpu_lanes.h"
#include "translated/fpu_semantics.h"
#include "translated/mmi_semantics.h"
#include "translated/translation_helpers.h"
#include "translated/vu0_macro.h"

// Generated functions that keep vector or float locals: one copy for the
// generic host and one for hosts with AVX2, picked when the program loads.
// A build that defines it empty gets the generic copy alone (tests run it
// on any host).
#ifndef VQ_HOST_CLONES
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VQ_HOST_CLONES [[gnu::target_clones("arch=x86-64-v3", "default")]]
#else
#define VQ_HOST_CLONES
#endif
#endif

namespace ee_prelude {

// branchPc != 0: the access sits in the delay slot of the branch at branchPc.
inline void enterRuntime(R5900Context* ctx, u32 pc, u32 branchPc) {
  if (branchPc != 0) enterDelaySlot(ctx, pc, branchPc);
  else ctx->pc = pc;
}

// Below this every access of up to 16 bytes is plain RDRAM (no special
// range starts lower, nothing crosses the end): one compare decides.
constexpr u32 kPlainRdramLimit = PS2_RAM_SIZE - 16;

// The cycle budget of a function with loops, kept in host locals between
// runtime entries (the shared record is what the kernel reads and refills).
// store() before anything that enters the runtime or leaves the function,
// load() after; between them only back edges charge, against the locals.
// Every member is inlined so the locals never have their address taken.
//
// The poll request is read where the budget is: on this thread the kernel
// sets it only inside runtime entries, after which load() runs, so a local
// budget of 0 while it is set sends the next back edge to the kernel, as a
// test of the request there would. A request from another thread (a stop,
// a pause, a host task) is seen when the budget is spent, which the kernel
// bounds by its batch, since it also sets the kernel's own flags that every
// charge reaching the kernel reads.
struct LocalBudget {
  EeCycleBudget& shared;
  u32 budget;
  // Known callees run in place whose table check passed since the last
  // load(), one bit each (inline_call.cpp numbers them): the dispatch cache,
  // the table generation and the trace hook change only inside runtime
  // entries, and every runtime entry is followed by load().
  u32 admitted = 0;
  // Only back edges move the budget between load() and store(), and nothing
  // else writes the record meanwhile: what they charged is the record's
  // budget less the local one, so the charged count needs no local of its
  // own (a host register free for the whole function). A charge leaves at
  // least 1, so a local 0 was loaded as 0 and charged nothing.
  explicit LocalBudget(EeCycleBudget& b) : shared(b), budget(0) { load(); }
  [[gnu::always_inline]] void store() const {
    const u32 loaded = shared.cycleBudget;
    const u32 left = budget != 0 ? budget : loaded;
    shared.chargedCycles += loaded - left;
    shared.cycleBudget = left;
  }
  [[gnu::always_inline]] void load() {
    budget = __atomic_load_n(&shared.pollRequest, __ATOMIC_RELAXED) != 0 ? 0 : shared.cycleBudget;
    admitted = 0;
  }
  // The back edge's fast path: false when the kernel must be asked.
  [[gnu::always_inline]] bool charge(u32 cycles) {
    if (__builtin_expect(budget <= cycles, 0)) return false;
    budget -= cycles;
    return true;
  }
};
// A function without loops charges nothing itself: nothing to keep.
struct SharedBudget {
  void store() const {}
  void load() {}
};

// A known call whose callee runs in the caller's body: the checks and the
// charge callKnownFunction makes before it calls. False: the call goes
// through dispatch. With budget locals the charge is local (the record's
// budget after store() is the local one whenever the local is nonzero), and
// the poll request is read where the budget is loaded, as for the back
// edges: a request standing at the load left a budget of 0, which sends the
// call to dispatch. The table check is made once per callee between runtime
// entries (LocalBudget::admitted; bit 0: every time).
[[gnu::always_inline]] inline bool enterInlinedCall(PS2Runtime* rt, LocalBudget& clock, GuestFunction callee, u32 target,
                                                    u32 bit) {
  if (!(clock.admitted & bit)) {
    if (!knownCallCurrent(rt, callee, target)) return false;
    clock.admitted |= bit;
  }
  if (!clock.charge(DISPATCH_CYCLES)) return false;
  pushCallTrace(target);
  return true;
}
[[gnu::always_inline]] inline bool enterInlinedCall(PS2Runtime* rt, SharedBudget&, GuestFunction callee, u32 target, u32) {
  return admitKnownCall(rt, callee, target);
}

// An inlined callee that came back to its call site goes on in place unless
// a stop stands. With budget locals the budget tells: a stop also sets the
// poll request, which a runtime entry inside the callee left as a budget of
// 0 (the admission's charge leaves at least 1); one from another thread is
// seen when the budget is spent, as at the back edges.
[[gnu::always_inline]] inline bool inlinedCallGoesOn(const PS2Runtime*, const LocalBudget& clock) { return clock.budget != 0; }
[[gnu::always_inline]] inline bool inlinedCallGoesOn(const PS2Runtime* rt, const SharedBudget&) { return !rt->isStopRequested(); }

template <typename T>
inline bool needsSlowPath(u32 addr) {
  return isSpecialAddress(addr) || (sizeof(T) > 1 && crossesRdramEnd(addr, sizeof(T)));
}

// What a load gives back: bytes and halfwords zero-extended to a word, so
// the fast and slow paths join as words and the host extends once, in the
// load itself (a join of bytes makes it extend again after the join).
template <typename T>
using Loaded = std::conditional_t<(sizeof(T) < 4), u32, T>;

// Memory-mapped registers read and move EE time (timers flush the charged
// cycles), so the slow paths see the budget as the shared record. Always
// inlined: an out-of-line copy would take the budget locals' address and
// keep them in memory for the whole function.
template <typename T, typename Budget>
[[gnu::always_inline]] inline Loaded<T> load(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br,
                                             Budget& budget) {
  if (__builtin_expect(addr < kPlainRdramLimit, 1)) return guestLoadFast<T>(rdram, addr);
  if (__builtin_expect(needsSlowPath<T>(addr), 0)) {
    budget.store();
    const T v = slowLoadCall<T>(rdram, ctx, rt, addr, pc, br);
    budget.load();
    return v;
  }
  return guestLoadFast<T>(rdram, addr);
}

// LWC1: the fast path reads the word straight into a float register; a
// trip through a general register costs a cross-unit move per load.
template <typename Budget>
[[gnu::always_inline]] inline float loadFloat(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br, Budget& budget) {
  if (__builtin_expect(addr < kPlainRdramLimit, 1)) return guestLoadFast<float>(rdram, addr);
  return fpuFloat(load<u32>(rdram, ctx, rt, addr, pc, br, budget));
}

template <typename T, typename Budget>
[[gnu::always_inline]] inline void store(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, T v, u32 pc, u32 br, Budget& budget) {
  if (__builtin_expect(addr >= kPlainRdramLimit && needsSlowPath<T>(addr), 0)) {
    budget.store();
    slowStoreCall<T>(rdram, ctx, rt, addr, v, pc, br);
    budget.load();
    return;
  }
  guestStoreFast(rdram, addr, v);
}

// Quadwords for registers held in vector locals: the fast path moves the
// 16 bytes straight between RDRAM and a vector register.
template <typename Budget>
[[gnu::always_inline]] inline __m128i loadVec(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, u32 pc, u32 br,
                                              Budget& budget) {
  if (__builtin_expect(addr < kPlainRdramLimit, 1)) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rdram + addr));
  return mmi::vec(load<u128>(rdram, ctx, rt, addr, pc, br, budget));
}
template <typename Budget>
[[gnu::always_inline]] inline void storeVec(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 addr, __m128i v, u32 pc, u32 br,
                                            Budget& budget) {
  if (__builtin_expect(addr < kPlainRdramLimit, 1)) return _mm_storeu_si128(reinterpret_cast<__m128i*>(rdram + addr), v);
  store<u128>(rdram, ctx, rt, addr, mmi::val(v), pc, br, budget);
}

// One bound for every offset below a page, so the accesses off one base
// register share a single test (a base in the last page of plain RDRAM
// takes the address form); larger offsets get their own.
constexpr u32 kBasedSpan = 4096;
constexpr u32 kPlainBaseLimit = kPlainRdramLimit - kBasedSpan;
constexpr u32 basedLimit(u32 offset) { return offset < kBasedSpan ? kPlainBaseLimit : kPlainRdramLimit - offset; }
// A register below a page of the end: its low word plus any offset below a
// page is plain RDRAM. Tested whole, so a host compiler that joins the
// register's values knows the low word's range too.
constexpr bool plainBase(u64 base) { return base < kPlainBaseLimit; }

// A base register plus a non-negative offset: base below basedLimit is the
// plain case without wrap-around (base + offset wraps only for a base above
// the limit), and leaves the host free to fold the offset into the access.
// Anything else takes the address form.
template <typename T, typename Budget>
[[gnu::always_inline]] inline Loaded<T> loadBased(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 base, u32 offset, u32 pc,
                                                  u32 br, Budget& budget) {
  if (__builtin_expect(base < basedLimit(offset), 1)) {
    T v;
    std::memcpy(&v, rdram + base + offset, sizeof(T));
    return v;
  }
  return load<T>(rdram, ctx, rt, base + offset, pc, br, budget);
}
template <typename T, typename Budget>
[[gnu::always_inline]] inline void storeBased(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 base, u32 offset, T v, u32 pc,
                                              u32 br, Budget& budget) {
  if (__builtin_expect(base < basedLimit(offset), 1)) {
    std::memcpy(rdram + base + offset, &v, sizeof(T));
    return;
  }
  store<T>(rdram, ctx, rt, base + offset, v, pc, br, budget);
}
// Quadwords off a base: the aligned address of a plain base plus a page
// offset is plain too, so accesses off one base share its test.
// The plain quadword of a based access. An offset that is a multiple of 16
// leaves the alignment to the base: the accesses off one register share its
// aligned value and fold their offsets into the host address.
[[gnu::always_inline]] inline u8* plainQuad(u8* rdram, u32 base, u32 offset) {
  return offset % 16 == 0 ? rdram + (base & ~0xFu) + offset : rdram + ((base + offset) & ~0xFu);
}
template <typename Budget>
[[gnu::always_inline]] inline __m128i loadVecBased(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 base, u32 offset, u32 pc,
                                                   u32 br, Budget& budget) {
  if (__builtin_expect(base < basedLimit(offset), 1))
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(plainQuad(rdram, base, offset)));
  return loadVec(rdram, ctx, rt, (base + offset) & ~0xFu, pc, br, budget);
}
template <typename Budget>
[[gnu::always_inline]] inline void storeVecBased(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 base, u32 offset, __m128i v,
                                                 u32 pc, u32 br, Budget& budget) {
  if (__builtin_expect(base < basedLimit(offset), 1))
    return _mm_storeu_si128(reinterpret_cast<__m128i*>(plainQuad(rdram, base, offset)), v);
  storeVec(rdram, ctx, rt, (base + offset) & ~0xFu, v, pc, br, budget);
}
template <typename Budget>
[[gnu::always_inline]] inline float loadFloatBased(u8* rdram, R5900Context* ctx, PS2Runtime* rt, u32 base, u32 offset, u32 pc,
                                                   u32 br, Budget& budget) {
  if (__builtin_expect(base < basedLimit(offset), 1)) {
    float v;
    std::memcpy(&v, rdram + base + offset, sizeof v);
    return v;
  }
  return loadFloat(rdram, ctx, rt, base + offset, pc, br, budget);
}

// Quadword loops: one test before the loop covers its quadword accesses.
// The trips a loop makes from its head, its counter stepping once before
// the back edge compares it with the end register: 0 where no count bounds
// it (a full-register compare that never holds, a step that does not
// divide the distance, or a distance of 0, which wraps all of 32 bits).
constexpr u64 quadTrips(u64 counter, u64 end, s32 step) {
  if (end != static_cast<u64>(s64{static_cast<s32>(end)})) return 0;
  const u32 distance = step > 0 ? static_cast<u32>(end) - static_cast<u32>(counter)
                                : static_cast<u32>(counter) - static_cast<u32>(end);
  const u32 stride = step > 0 ? static_cast<u32>(step) : 0u - static_cast<u32>(step);
  return distance != 0 && distance % stride == 0 ? distance / stride : 0;
}
// Every access off base, at its head value plus s steps for s from
// firstSteps to trips - 1 + lastSteps, is a plain quadword at offset. A
// base below the plain limit steps in 32 bits as in 64 while the values
// stay in range, so the ends bound every value between.
constexpr bool quadSpan(u64 base, u64 trips, u32 firstSteps, u32 lastSteps, s32 step, u32 offset) {
  if (base >= kPlainRdramLimit) return false;
  const s64 first = static_cast<s64>(base) + s64{firstSteps} * step;
  const s64 last = static_cast<s64>(base) + (static_cast<s64>(trips) - 1 + lastSteps) * step;
  return std::min(first, last) >= 0 && std::max(first, last) < s64{basedLimit(offset)};
}
// Word loops: every access off base at offsets low..high, seeing it after
// s + j steps for j below trips, is an aligned plain word, and every value
// the base takes up to its last step lies below the plain limit, so its
// 64-bit steps give what the word adds do.
constexpr bool wordSpan(u64 base, u64 trips, u32 s, s32 step, s32 low, s32 high) {
  if (base >= kPlainRdramLimit || (base & 3u) != 0) return false;
  const s64 b = static_cast<s64>(base), limit = s64{kPlainRdramLimit};
  const s64 after = b + static_cast<s64>(trips) * step;
  const s64 first = b + s64{s} * step, last = b + (static_cast<s64>(trips) - 1 + s) * step;
  return after >= 0 && after < limit && std::min(first, last) + low >= 0 && std::max(first, last) + high + 4 <= limit;
}
template <typename T>
[[gnu::always_inline]] inline T loadWordPlain(u8* rdram, u64 base, s32 offset) {
  static_assert(sizeof(T) == 4);
  T v;
  std::memcpy(&v, rdram + base + offset, sizeof v);
  return v;
}
template <typename T>
[[gnu::always_inline]] inline void storeWordPlain(u8* rdram, u64 base, s32 offset, T v) {
  static_assert(sizeof(T) == 4);
  std::memcpy(rdram + base + offset, &v, sizeof v);
}
// Where a base's quadwords start: a quadword access drops the address's
// low four bits, which steps of whole quadwords leave as they are, so the
// loop's test takes them off the host base once. Bases come whole: the
// test bounds them below the plain limit, so the register is its own word.
inline u8* quadRow(u8* rdram, u64 base) { return rdram - (base & 15u); }
[[gnu::always_inline]] inline __m128i loadVecPlain(u8* row, u64 base, u32 offset) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base + offset));
}
[[gnu::always_inline]] inline void storeVecPlain(u8* row, u64 base, u32 offset, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row + base + offset), v);
}
// QFSRV of the plain quadwords at offset and offset + 16 off base: the 16
// bytes from SA's byte count on.
[[gnu::always_inline]] inline __m128i loadVecFunnel(u8* row, u64 base, u32 offset, u32 bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base + offset + (bytes & 15u)));
}

}  // namespace ee_prelude
