// What the COP1, COP2 macro and MMI emitters need of the generator: a line
// sink with the generator's register spellings (the low 64 bits of guest
// registers live in host locals), its memory and branch renderings and the
// pc bracket for runtime calls. emitter.cpp implements it over its own
// state; each emitter renders one operation by calling the translated/
// helpers of that class.
#pragma once

#include <string>

#include "tools/ee_translate/float_lanes.h"
#include "tools/ee_translate/lane_facts.h"
#include "tools/ee_translate/r5900_decoder.h"
#include "tools/ee_translate/vu0_runs.h"

namespace ee_translate {

class EmitSink {
 public:
  virtual ~EmitSink() = default;
  virtual void line(const std::string& text) = 0;
  // Low 64 bits of general register n (register 0 folds to a constant).
  virtual std::string gpr(unsigned n) = 0;
  // The same, as a destination (n != 0).
  virtual std::string gprDest(unsigned n) = 0;
  // The vector local holding all 128 bits of register n, or "" when its
  // upper half lives in the context; the destination form marks n written.
  virtual std::string gprVector(unsigned n) = 0;
  virtual std::string gprVectorDest(unsigned n) = 0;
  // SA (the shift-amount register) in its local.
  virtual std::string shiftAmount() = 0;
  // VU0 register n (32: the accumulator) as a __m128 local; read and
  // destination spellings.
  virtual std::string vf(unsigned n) = 0;
  virtual std::string vfDest(unsigned n) = 0;
  // Statements that store the VU0 locals to the context, and load them
  // again, around a microprogram call, which reads and writes them there.
  virtual std::string saveVu0Locals() = 0;
  virtual std::string loadVu0Locals() = 0;
  // HI/LO locals: 0 HI, 1 LO, 2 HI1, 3 LO1.
  virtual std::string hiLo(unsigned k) = 0;
  // Float register n (raw pattern) and the float accumulator, as host
  // locals like the general registers; read and destination spellings.
  virtual std::string fpr(unsigned n) = 0;
  virtual std::string fprDest(unsigned n) = 0;
  virtual std::string fpuAcc() = 0;
  virtual std::string fpuAccDest() = 0;
  // FCR31, kept in a host local like the registers: read and destination.
  virtual std::string fcr31() = 0;
  virtual std::string fcr31Dest() = 0;
  // Branch on a host condition with the instruction's delay slot and
  // likely form, as the integer branches do.
  virtual void branch(const Insn& i, const std::string& condition) = 0;
  // Statements that set pc (and, in a delay slot, the bracket) before a
  // runtime call, and that close the bracket after it.
  virtual std::string enterRuntime() = 0;
  virtual std::string leaveRuntime() = 0;
  // For the QFSRV being emitted, a load of the 16 bytes it selects when its
  // sources are two adjacent quadwords of memory the generator proved
  // plain; "" otherwise.
  virtual std::string quadFunnel() { return {}; }
  // The cheaper form the lane facts give the MMI operation being emitted.
  virtual LaneForm laneForm() { return {}; }
  // The function's lane groups; a member's result is lane `lane` of the
  // local vq_lanes<group>, declared by the generator.
  virtual const FloatLanePlan& floatLanes() = 0;
  // The function's runs of VU0 macro arithmetic.
  virtual const Vu0RunPlan& vu0Runs() = 0;
};

using ExtEmitFn = void (*)(EmitSink&, const Insn&);

// Emitter of a row of r5900_ext_ops.def; null for any other row.
ExtEmitFn extEmitter(Op op);

namespace ext {
#define XE(name, mn, fmt, flow) void emit_##name(EmitSink& s, const Insn& i);
#include "tools/ee_translate/r5900_ext_ops.def"
#undef XE

// Shared spellings.
std::string hex(uint32_t v);
// All 128 bits of a general register, and a 128-bit write of one: as u128
// values, and as __m128i values (the register's vector local when it has one).
std::string gpr128(EmitSink& s, unsigned n);
void setGpr128(EmitSink& s, unsigned n, const std::string& value);
std::string gprVec(EmitSink& s, unsigned n);
void setGprVec(EmitSink& s, unsigned n, const std::string& value);
// A 32-bit result sign-extended into the low 64 bits.
void setGpr32(EmitSink& s, unsigned n, const std::string& value);
}  // namespace ext

}  // namespace ee_translate
