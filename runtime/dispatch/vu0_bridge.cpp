// VCALLMS/VCALLMSR: the context's VU0 block goes into the unit, the
// microprogram runs to its end, and the results come back.
#include <cstdlib>
#include <cstring>

#include "runtime/dispatch/vu0_bridge.h"
#include "platform/env_flags.h"
#include "runtime/ps2_runtime.h"

// Counted only while profiling is on; the other two split the runs by whether VI1 is zero when the
// program ends.
std::atomic<uint64_t> vu0ProfileRuns{0};
std::atomic<uint64_t> vu0ProfileVi1Zero{0};
std::atomic<uint64_t> vu0ProfileVi1NonZero{0};

namespace {

// Bit pattern of 1.0f.
constexpr u32 kOne = 0x3F800000;
constexpr u32 kVu0MemorySize = 4096;
constexpr u32 kVu0StepLimit = 4096;

void setVf0(R5900Context* ctx) {
  ctx->vf[0].d[0] = 0;
  ctx->vf[0].w[2] = 0;
  ctx->vf[0].w[3] = kOne;
  ctx->vi[0] = 0;
}

u32 floatBits(float f) {
  u32 bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

float bitsFloat(u32 bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

void copyContextToVu0State(const R5900Context* ctx, Vu0RegisterState& vu) {
  vu.stoppedByDBit = 0;
  vu.stoppedByTBit = 0;
  std::memset(vu.runState, 0, sizeof(vu.runState));
  std::memcpy(vu.vf, ctx->vf, sizeof(vu.vf));
  // VI registers are 16 bits wide and are sign-extended for the unit: 0xFFFF becomes 0xFFFFFFFF.
  // The way back cuts them to 16 bits again.
  for (u32 i = 0; i < 16; ++i) vu.vi[i] = static_cast<u32>(static_cast<s32>(static_cast<std::int16_t>(ctx->vi[i])));
  vu.acc = ctx->vuAcc;
  vu.q = floatBits(ctx->vuQ);
  vu.p = floatBits(ctx->vuP);
  vu.i = floatBits(ctx->vuI);
  // R keeps 23 mantissa bits under the exponent of 1.0, so as a float it lies in [1, 2).
  vu.r = (ctx->vuR[0] & 0x7FFFFF) | kOne;
  vu.pc = ctx->vuCallAddress;
  vu.macFlag = ctx->vuMacFlag;
  vu.clipFlag = ctx->vuClipFlag;
  vu.statusFlag = ctx->vuStatusFlag;
  vu.itop = ctx->vuItop;
  vu.dBitEnable = (ctx->vuFbrst >> 2) & 1;
  vu.tBitEnable = (ctx->vuFbrst >> 3) & 1;
  // Must follow the bulk copy, which may have brought other values into the constant registers.
  vu.vf[0].d[0] = 0;
  vu.vf[0].w[2] = 0;
  vu.vf[0].w[3] = kOne;
  vu.vi[0] = 0;
}

void PS2Runtime::vu0CallMicroProgram(u8* rdram, R5900Context* ctx, u32 start) {
  u8* micro = vu0Micro();
  u8* data = vu0Data();
  // With no unit or memory to run on, the flags and Q get fixed values and VF and VI stay as they
  // are.
  if (vu0_ == nullptr || micro == nullptr || data == nullptr) {
    ctx->vuQ = 1.0f;
    ctx->vuClipFlag = 0;
    ctx->vuClipFlagCopy = 0;
    ctx->vuMacFlag = 0;
    ctx->vuStatusFlag = 0;
    for (u32& r : ctx->vuR) r = kOne;
    ctx->vpuStat = 0;
    ctx->vpuStatAux = 0;
    return;
  }
  // Keeps the start inside the 4096 bytes and on an 8-byte instruction: 0x1234 becomes 0x230.
  start &= (kVu0MemorySize - 1) & ~7u;  // wraps like the unit's pc
  Vu0RegisterState& vu = vu0_->registers();
  copyContextToVu0State(ctx, vu);
  // Replaces the call address that the copy has just put there.
  vu.pc = start;
  vu0_->startMicroprogram(micro, kVu0MemorySize, data, kVu0MemorySize, this, start, 0, ctx->vuItop, kVu0StepLimit);

  std::memcpy(ctx->vf, vu.vf, sizeof(ctx->vf));
  for (u32 i = 0; i < 16; ++i) ctx->vi[i] = static_cast<u16>(vu.vi[i]);
  ctx->vuAcc = vu.acc;
  ctx->vuQ = bitsFloat(vu.q);
  ctx->vuP = bitsFloat(vu.p);
  ctx->vuI = bitsFloat(vu.i);
  for (u32& r : ctx->vuR) r = vu.r;
  ctx->vuMacFlag = vu.macFlag;
  ctx->vuClipFlag = vu.clipFlag;
  ctx->vuClipFlagCopy = vu.clipFlag;
  ctx->vuStatusFlag = static_cast<u16>(vu.statusFlag);
  ctx->vuItop = vu.itop;
  ctx->vuCallAddress = vu.pc;
  ctx->vuTpc = vu.pc;
  // Bit 2 reports a T stop and bit 1 a D stop. The low byte is rebuilt and the next one kept, so
  // 0x0101 with a T stop becomes 0x0104.
  ctx->vpuStat = (vu.stoppedByTBit ? 0x4u : 0u) | (vu.stoppedByDBit ? 0x2u : 0u) | (ctx->vpuStat & 0xFF00u);
  ctx->vpuStatAux = 0;
  setVf0(ctx);

  // Relaxed order suffices, as the counters guard no other data.
  if (platform::profileEnabled()) {
    vu0ProfileRuns.fetch_add(1, std::memory_order_relaxed);
    (ctx->vi[1] == 0 ? vu0ProfileVi1Zero : vu0ProfileVi1NonZero).fetch_add(1, std::memory_order_relaxed);
  }
}
