/*
 * Connects the VIF0 and VIF1 command interpreters, the two vector units and the GIF paths of one
 * runtime. bindVu1Callbacks has to run before VIF commands are fed in, because it fills the host
 * records and installs the command runners. VIF1's start, continue and finish all pass through
 * runVu1, which loads the control bits and upload generation before the run and stores the stop
 * reasons after it. VIF0 goes through the runtime's VU0 call instead, on the kicking thread's
 * registers. Vu0Unit copies a register record into its unit and back out around each run.
 */
#include "runtime/vu1_binding.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "kernel/ee_scheduler.h"
#include "platform/env_flags.h"
#include "runtime/ps2_runtime.h"

std::atomic<uint64_t> vu1MicroprogramMicros{0};

namespace {

// With no kernel, or no guest thread current, the boot context stands in, so callers get a usable
// reference either way.
R5900Context& kickingContext(PS2Runtime& rt) {
  if (EeScheduler* k = rt.kernel()) {
    if (R5900Context* ctx = k->currentGuestContext()) return *ctx;
  }
  return rt.bootContext();
}

// D/T enables come from FBRST; the stop reasons go back into VPU-STAT bits 9 and 10.
template <typename Run>
void runVu1(PS2Runtime& rt, Run run) {
  Vu1Binding& b = rt.vu1();
  R5900Context& ctx = kickingContext(rt);
  // FBRST is read again for each run, so a guest change to the D or T enable takes effect at the
  // next kick.
  b.unit.dBitEnable = (ctx.vuFbrst >> 10) & 1;
  b.unit.tBitEnable = (ctx.vuFbrst >> 11) & 1;
  b.host.microMemory = rt.vu1Micro();
  // The sum makes either source of new code visible: 5 runtime writes and 2 VIF1 uploads give 7,
  // and one more of either gives 8, so programs decoded at 7 no longer match. It has to be stored
  // before the run starts.
  b.microGeneration.store(rt.vu1MicroWriteCount() + b.vif1Uploads.load(std::memory_order_acquire),
                          std::memory_order_release);
  const bool profile = platform::profileEnabled();
  const auto t0 = profile ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  run(b);
  if (profile) {
    vu1MicroprogramMicros.fetch_add(static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count()));
  }
  // Both bits are cleared first so that a stop from an earlier run does not linger after one that
  // ends normally.
  ctx.vpuStat &= ~((1u << 9) | (1u << 10));
  if (b.unit.dStopped) ctx.vpuStat |= 1u << 9;
  if (b.unit.tStopped) ctx.vpuStat |= 1u << 10;
}

// VIF0's MSCAL/MSCNT run VU0 on the kicking thread's VU0 registers, as
// VCALLMS does; a continue resumes where the last program stopped.
void vif0StartVu0(PS2Runtime& rt, uint32_t start, uint32_t itop) {
  R5900Context& ctx = kickingContext(rt);
  // The VU0 call takes no ITOP argument, so the value has to be in the context before the call.
  ctx.vuItop = itop;
  rt.vu0CallMicroProgram(rt.rdram(), &ctx, start);
}

}  // namespace

void bindVu1Callbacks(PS2Runtime& rt) {
  Vu1Binding& b = rt.vu1();
  b.host.microGeneration = &b.microGeneration;
  // The callbacks hold the runtime by reference, so it must outlive them.
  b.host.submitPath1 = [&rt](const u8* data, u32 bytes) { rt.submitGifPacket(1, data, bytes, true, false); };
  rt.vu1StartCallback = [&rt](u32 start, u32 top, u32 itop) { vu1StartCallback(rt, start, top, itop); };
  rt.vu1ContinueCallback = [&rt](u32 top, u32 itop) { vu1ContinueCallback(rt, top, itop); };

  halx::vu::VifHost vif1;
  vif1.regs = rt.vif1Block();
  vif1.microMemory = rt.vu1Micro();
  vif1.dataMemory = rt.vu1Data();
  // The interpreter gets its own upload counter rather than b.microGeneration, which runVu1
  // overwrites with the combined sum on each run.
  vif1.microGeneration = &b.vif1Uploads;
  vif1.mskPath3 = &rt.gif().path3Masked;
  vif1.submitPath2 = [&rt](const u8* data, u32 bytes, bool hl) { rt.submitGifPacket(2, data, bytes, true, hl); };
  vif1.flushPath3 = [&rt] { rt.flushGifPath3Queue(true); };
  vif1.vu1Start = [&rt](u32 start, u32 top, u32 itop) { vu1StartCallback(rt, start, top, itop); };
  vif1.vu1Continue = [&rt](u32 top, u32 itop) { vu1ContinueCallback(rt, top, itop); };
  vif1.vu1Finish = [&rt] {
    runVu1(rt, [&](Vu1Binding& v) {
      // Finishing resumes a program that was cut short; otherwise the unit is left alone, though
      // runVu1 still refreshes the VPU-STAT stop bits.
      if (v.unit.programCut())
        v.unit.finishMicroprogram(rt.vu1Micro(), PS2_VU1_MICRO_SIZE, rt.vu1Data(), PS2_VU1_DATA_SIZE, &v.host,
                                  kVu1StepLimit);
    });
  };
  b.vif1 = std::make_unique<halx::vu::Vif1Interpreter>(std::move(vif1));
  halx::vu::VifHost vif0;
  vif0.regs = rt.vif0Block();
  vif0.microMemory = rt.vu0Micro();
  vif0.dataMemory = rt.vu0Data();
  vif0.microGeneration = &b.vif0Uploads;
  vif0.vu0Start = [&rt](u32 start, u32 itop) { vif0StartVu0(rt, start, itop); };
  // A continue is a start at the saved pc, a byte address. A three-pair program begun at 0x80
  // leaves 0x80 + 3 * 8 = 0x98, and MSCNT goes on from there.
  vif0.vu0Continue = [&rt](u32 itop) { vif0StartVu0(rt, kickingContext(rt).vuTpc, itop); };
  b.vif0 = std::make_unique<halx::vu::Vif0Interpreter>(std::move(vif0));
  // The binding owns the interpreters and the runners keep plain pointers to them, so replacing
  // either interpreter means installing its runner again.
  halx::vu::Vif1Interpreter* v1 = b.vif1.get();
  halx::vu::Vif0Interpreter* v0 = b.vif0.get();
  rt.vif1CommandRunner = [v1](PS2Memory&, const u8* data, u32 size) { v1->runVif1Commands(data, size); };
  rt.vif0CommandRunner = [v0](PS2Memory&, const u8* data, u32 size) { v0->runVif0Commands(data, size); };
  b.vu0.host.microGeneration = &b.vu0.microGeneration;
  rt.setVu0(&b.vu0);
}

void Vu0Unit::startMicroprogram(u8* micro, u32 microSize, u8* data, u32 dataSize, PS2Runtime* runtime, u32 start,
                                u32 top, u32 itop, u32 stepLimit) {
  halx::vu::VectorUnit& u = unit;
  // Registers are copied as raw 16-byte patterns, so NaNs and integers held in VF lanes survive
  // unchanged.
  for (u32 k = 0; k < 32; ++k) std::memcpy(u.vf[k].lane, state.vf[k].w, 16);
  for (u32 k = 0; k < 16; ++k) u.vi[k] = static_cast<halx::vu::i32>(state.vi[k]);
  std::memcpy(u.acc.lane, state.acc.w, 16);
  u.q = state.q;
  u.p = state.p;
  u.i = state.i;
  u.r = state.r;
  u.mac = state.macFlag;
  u.clip = state.clipFlag;
  u.status = state.statusFlag;
  u.dBitEnable = state.dBitEnable != 0;
  u.tBitEnable = state.tBitEnable != 0;
  // Without a runtime the generation keeps its previous value, so such a caller gets no notice of
  // changed micro memory.
  host.microMemory = micro;
  // Uploads reach VU0's micro memory through guest stores and VIF0.
  if (runtime)
    microGeneration.store(runtime->vu0MicroWriteCount() + runtime->vu1().vif0Uploads.load(std::memory_order_acquire),
                          std::memory_order_release);
  u.callMicroprogram(micro, microSize, data, dataSize, &host, start, top, itop, stepLimit);
  // The copy back also carries pc and the D/T stop flags, which tell the caller where and why the
  // program ended.
  for (u32 k = 0; k < 32; ++k) std::memcpy(state.vf[k].w, u.vf[k].lane, 16);
  for (u32 k = 0; k < 16; ++k) state.vi[k] = static_cast<u32>(u.vi[k]);
  std::memcpy(state.acc.w, u.acc.lane, 16);
  state.q = u.q;
  state.p = u.p;
  state.i = u.i;
  state.r = u.r;
  state.pc = u.pc;
  state.macFlag = u.mac;
  state.clipFlag = u.clip;
  state.statusFlag = u.status;
  state.stoppedByDBit = u.dStopped ? 1 : 0;
  state.stoppedByTBit = u.tStopped ? 1 : 0;
  state.itop = u.itop;
}

void vu1StartCallback(PS2Runtime& rt, uint32_t start, uint32_t top, uint32_t itop) {
  runVu1(rt, [&](Vu1Binding& b) {
    b.unit.startMicroprogram(rt.vu1Micro(), PS2_VU1_MICRO_SIZE, rt.vu1Data(), PS2_VU1_DATA_SIZE, &b.host, start, top,
                             itop, kVu1StepLimit);
  });
}

void vu1ContinueCallback(PS2Runtime& rt, uint32_t top, uint32_t itop) {
  runVu1(rt, [&](Vu1Binding& b) {
    b.unit.continueMicroprogram(rt.vu1Micro(), PS2_VU1_MICRO_SIZE, rt.vu1Data(), PS2_VU1_DATA_SIZE, &b.host, top,
                                itop, kVu1StepLimit);
  });
}
