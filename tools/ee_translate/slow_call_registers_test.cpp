#include "tools/ee_translate/slow_call.h"

#include <gtest/gtest.h>

#include <cpuid.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/ee_translate/ee_prelude.h"

#if defined(__x86_64__)
extern "C" void velquor_slow_path_thunk();
#endif

namespace ee_prelude {
namespace {

#if defined(__x86_64__)

// What the scribbling entry saw: its frame and its stack alignment.
struct Seen {
  SlowFrame frame;
  uintptr_t misalignment;
};
Seen g_seen;

// Changes every register the C++ ABI lets a callee change.
void scribble(SlowFrame* f) noexcept {
  alignas(16) volatile u64 probe[2] = {0, 0};
  g_seen = {*f, reinterpret_cast<uintptr_t>(&probe[0]) & 15};
  asm volatile(
      "mov $-1, %%rax\n\tmov $-1, %%rcx\n\tmov $-1, %%rdx\n\tmov $-1, %%rsi\n\tmov $-1, %%rdi\n\t"
      "mov $-1, %%r8\n\tmov $-1, %%r9\n\tmov $-1, %%r10\n\tmov $-1, %%r11\n\t"
      "pcmpeqd %%xmm0, %%xmm0\n\tpcmpeqd %%xmm1, %%xmm1\n\tpcmpeqd %%xmm2, %%xmm2\n\tpcmpeqd %%xmm3, %%xmm3\n\t"
      "pcmpeqd %%xmm4, %%xmm4\n\tpcmpeqd %%xmm5, %%xmm5\n\tpcmpeqd %%xmm6, %%xmm6\n\tpcmpeqd %%xmm7, %%xmm7\n\t"
      "pcmpeqd %%xmm8, %%xmm8\n\tpcmpeqd %%xmm9, %%xmm9\n\tpcmpeqd %%xmm10, %%xmm10\n\tpcmpeqd %%xmm11, %%xmm11\n\t"
      "pcmpeqd %%xmm12, %%xmm12\n\tpcmpeqd %%xmm13, %%xmm13\n\tpcmpeqd %%xmm14, %%xmm14\n\tpcmpeqd %%xmm15, %%xmm15"
      ::: "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5",
      "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
}

// Registers and the 128 bytes below the stack pointer, before and after.
struct Machine {
  u64 gpr[9];  // rax rcx rdx rsi rdi r8 r9 r10 r11
  u64 pad;
  u64 xmm[32];
  u64 below[16];
};
struct Io {
  Machine in, out;
  u64 skew;  // 0 or 8: the stack pointer's distance from 16-byte alignment
};

// Calls the thunk as a call site does (red zone skipped, frame pushed) with
// every register and the red zone holding a pattern.
[[gnu::noinline]] void callWithPatterns(Io* io, SlowEntry entry) {
  register SlowEntry entryReg asm("r13") = entry;
  asm volatile(
      "mov %%rsp, %%r12\n\tsub $256, %%rsp\n\tand $-16, %%rsp\n\tsub %c[skew](%%rbx), %%rsp\n\t"
      ".irp k,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n\t"
      "mov %c[below]+8*\\k(%%rbx), %%rax\n\tmov %%rax, -8-8*\\k(%%rsp)\n\t"
      "movdqu %c[xmm]+16*\\k(%%rbx), %%xmm\\k\n\t.endr\n\t"
      "mov 0(%%rbx), %%rax\n\tmov 8(%%rbx), %%rcx\n\tmov 16(%%rbx), %%rdx\n\tmov 24(%%rbx), %%rsi\n\t"
      "mov 32(%%rbx), %%rdi\n\tmov 40(%%rbx), %%r8\n\tmov 48(%%rbx), %%r9\n\tmov 56(%%rbx), %%r10\n\t"
      "mov 64(%%rbx), %%r11\n\t"
      "lea -152(%%rsp), %%rsp\n\tpush $6\n\tpush $5\n\tpush $4\n\tpush $3\n\tpush $2\n\tpush $1\n\tpush %%r13\n\t"
      "call velquor_slow_path_thunk@PLT\n\tlea 208(%%rsp), %%rsp\n\t"
      "mov %%rax, %c[out]+0(%%rbx)\n\tmov %%rcx, %c[out]+8(%%rbx)\n\tmov %%rdx, %c[out]+16(%%rbx)\n\t"
      "mov %%rsi, %c[out]+24(%%rbx)\n\tmov %%rdi, %c[out]+32(%%rbx)\n\tmov %%r8, %c[out]+40(%%rbx)\n\t"
      "mov %%r9, %c[out]+48(%%rbx)\n\tmov %%r10, %c[out]+56(%%rbx)\n\tmov %%r11, %c[out]+64(%%rbx)\n\t"
      ".irp k,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n\t"
      "movdqu %%xmm\\k, %c[out]+%c[xmm]+16*\\k(%%rbx)\n\t"
      "mov -8-8*\\k(%%rsp), %%rax\n\tmov %%rax, %c[out]+%c[below]+8*\\k(%%rbx)\n\t.endr\n\t"
      "mov %%r12, %%rsp"
      :
      : "b"(io), "r"(entryReg), [skew] "i"(offsetof(Io, skew)), [out] "i"(offsetof(Io, out)),
        [xmm] "i"(offsetof(Machine, xmm)), [below] "i"(offsetof(Machine, below))
      : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4",
        "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory",
        "cc");
}

// The thunk's contract on its own: whatever the entry changes, every
// general and vector register and the red zone come back as they were, at
// either stack alignment; the entry sees its frame as pushed and an
// aligned stack.
TEST(SlowPathThunk, KeepsEveryRegisterAndTheRedZone) {
  for (u64 skew : {0u, 8u}) {
    SCOPED_TRACE(testing::Message() << "skew " << skew);
    auto io = std::make_unique<Io>();
    io->skew = skew;
    for (unsigned k = 0; k < 9; ++k) io->in.gpr[k] = 0x0101010101010101ull * (k + 1) ^ 0x8000000000000000ull;
    for (unsigned k = 0; k < 32; ++k) io->in.xmm[k] = 0x1111111111111111ull * (k % 15) + k;
    for (unsigned k = 0; k < 16; ++k) io->in.below[k] = 0xA5A5A5A500000000ull | k;
    callWithPatterns(io.get(), &scribble);
    for (unsigned k = 0; k < 9; ++k) EXPECT_EQ(io->out.gpr[k], io->in.gpr[k]) << "gpr " << k;
    for (unsigned k = 0; k < 32; ++k) EXPECT_EQ(io->out.xmm[k], io->in.xmm[k]) << "xmm " << k / 2;
    for (unsigned k = 0; k < 16; ++k) EXPECT_EQ(io->out.below[k], io->in.below[k]) << "below rsp " << 8 * (k + 1);
    EXPECT_EQ(g_seen.misalignment, 0u);
    EXPECT_EQ(g_seen.frame.entry, reinterpret_cast<u64>(&scribble));
    const u64 args[] = {g_seen.frame.rdram, g_seen.frame.ctx, g_seen.frame.rt,
                        g_seen.frame.addr,  g_seen.frame.pc,  g_seen.frame.br};
    for (unsigned k = 0; k < 6; ++k) EXPECT_EQ(args[k], k + 1u);
  }
}

// Clears all of ymm0-15, as library code built for AVX may.
void clearYmm(SlowFrame*) noexcept { asm volatile("vzeroall" ::: "memory"); }

// Code built for AVX hosts may keep values in the upper halves: on such a
// host the thunk brings back all 256 bits of every ymm register.
TEST(SlowPathThunk, KeepsWholeYmmRegistersOnAvxHosts) {
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "host without AVX";
  alignas(32) u64 in[64], out[64];
  for (unsigned k = 0; k < 64; ++k) in[k] = 0x0123456789ABCDEFull * (k + 1) ^ (u64{k} << 56);
  register SlowEntry entryReg asm("r13") = &clearYmm;
  asm volatile(
      ".irp k,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n\t"
      "vmovdqu 32*\\k(%[in]), %%ymm\\k\n\t.endr\n\t"
      "mov %%rsp, %%r12\n\tand $-16, %%rsp\n\t"
      "lea -152(%%rsp), %%rsp\n\tpush $6\n\tpush $5\n\tpush $4\n\tpush $3\n\tpush $2\n\tpush $1\n\tpush %%r13\n\t"
      "call velquor_slow_path_thunk@PLT\n\tmov %%r12, %%rsp\n\t"
      ".irp k,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n\t"
      "vmovdqu %%ymm\\k, 32*\\k(%[out])\n\t.endr\n\tvzeroupper"
      :
      : [in] "r"(in), [out] "r"(out), "r"(entryReg)
      : "r12", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
        "xmm12", "xmm13", "xmm14", "xmm15", "memory", "cc");
  for (unsigned k = 0; k < 64; ++k) EXPECT_EQ(out[k], in[k]) << "ymm" << k / 4 << " word " << k % 4;
}

// Leaves ymm0-15 with nonzero upper halves, as AVX library code may.
void dirtyYmm(SlowFrame*) noexcept {
  asm volatile(".irp k,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n\tvcmpps $15, %%ymm\\k, %%ymm\\k, %%ymm\\k\n\t.endr" ::
                   : "memory");
}
bool hostReportsUpperState() {
  unsigned a, b, c, d;
  return __builtin_cpu_supports("avx") && __get_cpuid_count(0xD, 1, &a, &b, &c, &d) && (a & 4);
}

// Generated code holds 128-bit values: with every upper half zero, the
// thunk gives back the registers with the upper state clean (what the
// processor reports in XINUSE bit 2), whatever the entry left there.
TEST(SlowPathThunk, LeavesTheUpperStateCleanWhenTheUpperHalvesWereZero) {
  if (!hostReportsUpperState()) GTEST_SKIP() << "host does not report the upper state";
  alignas(32) u64 in[32], out[32];
  u64 inUse = 0;
  for (unsigned k = 0; k < 32; ++k) in[k] = 0x0123456789ABCDEFull * (k + 3) ^ (u64{k} << 52);
  register SlowEntry entryReg asm("r13") = &dirtyYmm;
  asm volatile(
      "vzeroupper\n\t.irp k,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n\t"
      "vmovdqu 16*\\k(%[in]), %%xmm\\k\n\t.endr\n\t"
      "mov %%rsp, %%r12\n\tand $-16, %%rsp\n\t"
      "lea -152(%%rsp), %%rsp\n\tpush $6\n\tpush $5\n\tpush $4\n\tpush $3\n\tpush $2\n\tpush $1\n\tpush %%r13\n\t"
      "call velquor_slow_path_thunk@PLT\n\tmov %%r12, %%rsp\n\t"
      "mov $1, %%ecx\n\txgetbv\n\tmov %%rax, %[inUse]\n\t"
      ".irp k,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n\t"
      "vmovdqu %%xmm\\k, 16*\\k(%[out])\n\t.endr"
      : [inUse] "=m"(inUse)
      : [in] "r"(in), [out] "r"(out), "r"(entryReg)
      : "rax", "rcx", "rdx", "r12", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
        "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory", "cc");
  EXPECT_EQ(inUse & 4, 0u);
  for (unsigned k = 0; k < 32; ++k) EXPECT_EQ(out[k], in[k]) << "xmm" << k / 2 << " word " << k % 2;
}

#endif

// Through the real call sites: values the compiler keeps in registers of
// any kind across slow accesses in a loop come out as with plain accesses.
// The slow run accesses across the end of RDRAM, the plain run the same
// bytes laid out in one piece at kPlain: offset k from the end's 16th last
// byte is kPlain + k in both.
constexpr u32 kPlain = 0x1000;
template <bool Slow>
u32 at(u32 k) {
  return Slow ? (PS2_RAM_SIZE - 16 + k) : kPlain + k;
}

template <bool Slow>
[[gnu::noinline]] u64 mixAcross(u8* ram, R5900Context* ctx, u32 rounds) {
  SharedBudget budget;
  u64 a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8, m = 9, n = 10;
  double x = 1.5, y = 2.25, z = -3.0, w = 0.5, p = 7.0, q = -1.0;
  for (u32 i = 0; i < rounds; ++i) {
    const u32 v = load<u32>(ram, ctx, nullptr, at<Slow>(14), 0x100000 + i, 0, budget);
    const u128 wide = load<u128>(ram, ctx, nullptr, at<Slow>(8), 0x100004, 0, budget);
    a += v ^ i;
    b = b * 3 + a;
    c ^= b >> 7;
    d += c * 5 + static_cast<u64>(wide);
    e = (e << 1) ^ d;
    f += e >> 3;
    g ^= f * 11;
    h += g + static_cast<u64>(wide >> 64);
    m = m * 7 + h;
    n ^= m;
    x = x * 1.0001 + v * 1e-9;
    y = y * 0.9999 + x;
    z += y * 1e-3;
    w = w * 0.5 + z;
    p -= w * 1e-6;
    q += p * 1e-9;
    store<u64>(ram, ctx, nullptr, at<Slow>(12 + (i & 3)), n, 0x100008, 0, budget);
  }
  return a ^ b ^ c ^ d ^ e ^ f ^ g ^ h ^ m ^ n ^ static_cast<u64>(x + y + z + w + p + q);
}

TEST(SlowCallLiveValues, SurviveAccessesInALoop) {
  std::vector<u8> slow(PS2_RAM_SIZE), plain(PS2_RAM_SIZE);
  auto ctx = std::make_unique<R5900Context>();
  ASSERT_TRUE(needsSlowPath<u32>(at<true>(14)) && needsSlowPath<u128>(at<true>(8)) && needsSlowPath<u64>(at<true>(12)));
  for (u32 rounds : {1u, 2u, 17u, 1000u}) {
    SCOPED_TRACE(testing::Message() << rounds << " rounds");
    for (u32 k = 0; k < 32; ++k) {
      slow[at<true>(k) & PS2_RAM_MASK] = static_cast<u8>(k * 37 + 0x81);
      plain[at<false>(k)] = static_cast<u8>(k * 37 + 0x81);
    }
    EXPECT_EQ(mixAcross<true>(slow.data(), ctx.get(), rounds), mixAcross<false>(plain.data(), ctx.get(), rounds));
  }
}

}  // namespace
}  // namespace ee_prelude
