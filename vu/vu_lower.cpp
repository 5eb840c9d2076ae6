// Immediate executor of lower instructions, FDIV and the elementary functions.
#include <cmath>
#include <cstring>

#include "vu/vu_loop_pair.h"

namespace halx::vu {

namespace {

// A power-of-two size wraps by mask, which is right for negative offsets too: -16 in 16384 bytes
// gives 16368. Other sizes need the remainder moved back up when it is negative. Size 0 takes the
// mask path and returns the offset unchanged, so no division by zero happens here and the data
// checks come later.
u32 wrapOffset(i64 byteOffset, u32 size) {
  if ((size & (size - 1)) == 0) return static_cast<u32>(byteOffset) & (size - 1);
  i64 m = byteOffset % static_cast<i64>(size);
  return static_cast<u32>(m < 0 ? m + size : m);
}

// The first set bit from x to w wins, so a field of 0110 reads lane 1; an empty field falls
// through to lane 3.
int selectedLane(u8 dest) {
  if (dest & 8) return 0;
  if (dest & 4) return 1;
  if (dest & 2) return 2;
  return 3;
}

float mulAdd(float acc, float a, float b) { return f32(fusedMulAdd(floatToBits(acc), floatToBits(a), floatToBits(b), false)); }

// Horner evaluation in h = t * t, highest power first, then one multiply by t that makes the
// series odd. The constant added last is the whole result when t is 0, which is the case num =
// den.
float arctanSeries(float t) {
  float h = t * t;
  float a = f32(0xBB84D7E7);
  static constexpr u32 kCoeff[7] = {0x3CB31652, 0xBD6501C4, 0x3DC577DF, 0xBE0E6C64,
                                    0x3E4C40A6, 0xBEAAA61C, 0x3F7FFFF5};
  for (u32 c : kCoeff) a = mulAdd(f32(c), a, h);
  return mulAdd(f32(0x3F490FDB), a, t);
}

// atan(num/den) through the series on (num - den) / (num + den).
u32 arctanOfRatio(float num, float den) {
  float sum = num + den;
  // Catches the zero divisor before the division. A zero den never arrives here: EATANXY and
  // EATANXZ filter it out and EATAN passes 1.
  if (sum == 0.0f) return 0xBF490FDB;  // num/den = -1
  return floatToBits(arctanSeries((num - den) / sum));
}

// Reciprocal and square roots on the EFU: a zero (either sign) gives the
// largest pattern, a negative radicand is taken as its magnitude.
u32 efuReciprocal(float d) { return d != 0.0f ? floatToBits(1.0f / d) : kEfuLargest; }
u32 efuRoot(float v) { return floatToBits(std::sqrt(std::fabs(v))); }
u32 efuReciprocalRoot(float v) { return efuReciprocal(std::sqrt(std::fabs(v))); }

// One lower instruction word with the unit it runs on; the accessors read
// its fields, the helpers are what several instructions share.
struct LowerArgs {
  VectorUnit& u;
  const u32 w;
  // May be null or too short, which haveData tests; it may also be other memory than the unit's
  // own dataMemory, which storeVf compares before it writes directly.
  u8* const data;
  const u32 size;
  const u8 latency;  // the row's

  u8 dest() const { return (w >> 21) & 15; }
  u8 ft() const { return (w >> 16) & 31; }
  u8 fs() const { return (w >> 11) & 31; }
  // Integer registers use only the low four bits of the five-bit field, so every index stays
  // within 0..15.
  u8 it() const { return ft() & 15; }
  u8 is() const { return fs() & 15; }
  u8 id() const { return (w >> 6) & 15; }
  // A plain lane number, not a mask; these two bits and ftf's overlay the destination field.
  int fsf() const { return (w >> 21) & 3; }
  int ftf() const { return (w >> 23) & 3; }
  // Moves bit 10 into the sign position and shifts back arithmetically: 0x7FF becomes -1.
  i32 imm11() const { return static_cast<i32>(w << 21) >> 21; }
  u32 imm12() const { return (((w >> 21) & 1) << 11) | (w & 0x7FF); }
  bool haveData() const { return data && size >= 16; }
  // Clamping first turns a denormal into a signed zero and exponent 255 into the largest finite
  // value, so the zero tests in the divider and EFU ops also catch denormals.
  u32 fsLane() const { return clampFloat(u.vf[fs()][fsf()]); }
  u32 ftLane() const { return clampFloat(u.vf[ft()][ftf()]); }

  // Keeps the low 16 bits and sign-extends them, so 0x7FFF + 1 is held as -32768. Writes to VI0
  // are dropped, which lets most callers skip that test.
  void setVi(u8 reg, i64 value) {
    if (reg) u.vi[reg] = static_cast<i16>(static_cast<u16>(value));
  }
  void writeVf(u8 reg, const Vec4& v) {
    if (reg == 0) return;
    if (dest() == 15) {
      u.vf[reg] = v;
      return;
    }
    for (int k = 0; k < 4; ++k)
      if (dest() & laneBit(k)) u.vf[reg][k] = v[k];
  }
  void writeFt(u32 v) { writeVf(ft(), Vec4{{v, v, v, v}}); }
  // Byte offset of the quadword vi[reg] + imm, wrapped to data memory.
  u32 quadAt(u8 reg, i64 imm) const { return wrapOffset((static_cast<i64>(u.vi[reg]) + imm) * 16, size); }
  // Takes the register as 0..65535: a held -1 means quadword 65535, which wraps to byte 16368 in
  // 16384 bytes.
  u32 quadAtUnsigned(u8 reg) const {
    return wrapOffset(static_cast<i64>(static_cast<u32>(u.vi[reg]) & 0xFFFF) * 16, size);
  }
  // kChecked false: the caller knows data memory is there and holds a
  // whole quadword at off.
  template <bool kChecked = true>
  bool loadQuad(u32 off, Vec4& out) const {
    // The sum is done in 64 bits so that it cannot wrap. A size that is no multiple of 16 can
    // leave a wrapped offset too near the end, as 32 in 40 bytes; the load then fails and the
    // callers leave their target register as it was.
    if (kChecked && (!haveData() || static_cast<u64>(off) + 16 > size)) return false;
    for (int k = 0; k < 4; ++k) out[k] = readLe32(data + off + 4 * k);
    return true;
  }
  template <bool kChecked = true>
  void storeVf(u32 off, const Vec4& v) {
    if (kChecked && !haveData()) return;
    // A direct copy lands at once, so it is taken only with all four lanes written, no transfer
    // active, no store queued that it could overtake, and the unit's own memory as target.
    // Everything else goes through storeQuad.
    if (dest() == 15 && !u.xgkickActive && !u.storeSlotsBusy && data == u.dataMemory) {
      // Data memory holds the lanes little-endian, as the host does.
      if (!kChecked || static_cast<u64>(off) + 16 <= size) std::memcpy(data + off, v.lane, 16);
      return;
    }
    u.storeQuad(off, v, dest());
  }
  // Puts the zero-extended 16-bit value in all four lanes and lets the destination field choose
  // which are stored; -1 is stored as 0x0000FFFF.
  void storeVi(u32 off) {
    if (!haveData()) return;
    u32 v = static_cast<u32>(u.vi[it()]) & 0xFFFF;
    u.storeQuad(off, Vec4{{v, v, v, v}}, dest());
  }
  void loadVi(u32 off) {
    Vec4 v;
    if (loadQuad(off, v)) setVi(it(), static_cast<i16>(v[selectedLane(dest())]));
  }
  // Leaves pc alone and only records the target. The delay of 1 lets the next pair, the delay
  // slot, issue before the program flow moves to it.
  void branch(u32 target) {
    u.branchPending = true;
    u.branchTarget = target & u.pcMask();
    u.branchDelay = 1;
  }
  // The offset counts 8-byte pairs from the one after the branch: at pc 0x40 an immediate of -3
  // gives 0x40 + 8 - 24 = 0x30. It needs pc to be the branch's own address, which is why a planned
  // run sets pc before such a pair.
  void branchRelative() { branch(static_cast<u32>(static_cast<i32>(u.pc) + 8 + imm11() * 8)); }
  void branchIf(bool taken) {
    if (taken) branchRelative();
  }
  // The return address is a pair index, past the branch and its delay slot: pc 0x40 links 10. JR
  // and JALR multiply by 8 to get bytes back.
  void link() { setVi(it(), (u.pc + 16) / 8); }
  // The cast back to 16 signed bits makes the conditional branches compare signed values, whatever
  // the upper bits of the bypassed word are.
  i16 bypassed(u8 reg) const { return static_cast<i16>(u.readViBypassed(reg)); }
  void efu(u32 value) { u.queueEfuResult(value, latency); }
  float lane(int k) const { return f32(clampFloat(u.vf[fs()][k])); }
  // Only x * x is rounded on its own; y and z enter through mulAdd. Regrouping the terms could
  // change the low bits of the result.
  float sumSquares() const {
    const float x = lane(0), y = lane(1), z = lane(2);
    return mulAdd(mulAdd(x * x, y, y), z, z);
  }
};

void opNOP(LowerArgs&) {}
void opNOP0(LowerArgs&) {}
void opReserved(LowerArgs& a) { a.u.reportReservedInstruction(false, a.w); }

// Loads and stores.
void opLQ(LowerArgs& a) {
  Vec4 v;
  if (a.loadQuad(a.quadAt(a.is(), a.imm11()), v)) a.writeVf(a.ft(), v);
}
// Stores take their address from the it field and their data from fs, the reverse of the loads,
// which address through is.
void opSQ(LowerArgs& a) { a.storeVf(a.quadAt(a.it(), a.imm11()), a.u.vf[a.fs()]); }
void opILW(LowerArgs& a) { a.loadVi(a.quadAt(a.is(), a.imm11())); }
void opISW(LowerArgs& a) { a.storeVi(a.quadAt(a.is(), a.imm11())); }
void opILWR(LowerArgs& a) { a.loadVi(a.quadAtUnsigned(a.is())); }
void opISWR(LowerArgs& a) { a.storeVi(a.quadAtUnsigned(a.is())); }
// LQI/SQI step the register after the access, LQD/SQD before it.
void loadStepped(LowerArgs& a, int step) {
  const u8 is = a.is();
  // The step comes before the address is formed: LQD with VI at 5 reads quadword 4. VI0 is not
  // stepped.
  if (step < 0 && is) a.setVi(is, a.u.vi[is] - 1);
  Vec4 v;
  if (a.loadQuad(a.quadAtUnsigned(is), v)) a.writeVf(a.ft(), v);
  // The register steps even when the load failed.
  if (step > 0 && is) a.setVi(is, a.u.vi[is] + 1);
}
void storeStepped(LowerArgs& a, int step) {
  const u8 it = a.it();
  if (step < 0 && it) a.setVi(it, a.u.vi[it] - 1);
  a.storeVf(a.quadAtUnsigned(it), a.u.vf[a.fs()]);
  if (step > 0 && it) a.setVi(it, a.u.vi[it] + 1);
}
void opLQI(LowerArgs& a) { loadStepped(a, 1); }
void opLQD(LowerArgs& a) { loadStepped(a, -1); }
void opSQI(LowerArgs& a) { storeStepped(a, 1); }
void opSQD(LowerArgs& a) { storeStepped(a, -1); }

// Integer arithmetic.
i32 imm15(const LowerArgs& a) { return static_cast<i32>((((a.w >> 21) & 0xF) << 11) | (a.w & 0x7FF)); }
// The immediate is unsigned, 0..0x7FFF, with its top four bits in the destination field; going
// down therefore needs the separate ISUBIU.
void opIADDIU(LowerArgs& a) { a.setVi(a.it(), a.u.vi[a.is()] + imm15(a)); }
void opISUBIU(LowerArgs& a) { a.setVi(a.it(), a.u.vi[a.is()] - imm15(a)); }
void opIADD(LowerArgs& a) { a.setVi(a.id(), a.u.vi[a.is()] + a.u.vi[a.it()]); }
void opISUB(LowerArgs& a) { a.setVi(a.id(), a.u.vi[a.is()] - a.u.vi[a.it()]); }
// The five-bit immediate in bits 6..10 is signed, giving -16..15.
void opIADDI(LowerArgs& a) { a.setVi(a.it(), a.u.vi[a.is()] + (static_cast<i32>(a.w << 21) >> 27)); }
void opIAND(LowerArgs& a) { a.setVi(a.id(), a.u.vi[a.is()] & a.u.vi[a.it()]); }
void opIOR(LowerArgs& a) { a.setVi(a.id(), a.u.vi[a.is()] | a.u.vi[a.it()]); }

// Clip, status and MAC flags.
void opFCEQ(LowerArgs& a) { a.u.vi[1] = ((a.u.clip ^ a.w) & 0xFFFFFF) == 0; }
void opFCSET(LowerArgs& a) { a.u.queueClipWrite(a.w & 0xFFFFFF); }
void opFCAND(LowerArgs& a) { a.u.vi[1] = (a.u.clip & a.w & 0xFFFFFF) != 0; }
void opFCOR(LowerArgs& a) { a.u.vi[1] = ((a.w | a.u.clip) & 0xFFFFFF) == 0xFFFFFF; }
void opFCGET(LowerArgs& a) { a.setVi(a.it(), a.u.clip & 0xFFF); }
void opFSEQ(LowerArgs& a) { a.setVi(a.it(), (a.u.status & 0xFFF) == a.imm12()); }
// Goes through the queue instead of writing status here, so it lands later and its order against a
// division's sticky flags matters.
void opFSSET(LowerArgs& a) { a.u.queueStatusWrite(a.imm12()); }
void opFSAND(LowerArgs& a) { a.setVi(a.it(), a.u.status & a.imm12()); }
void opFSOR(LowerArgs& a) { a.setVi(a.it(), (a.u.status & 0xFFF) | a.imm12()); }
u32 viLow(const LowerArgs& a) { return static_cast<u32>(a.u.vi[a.is()]) & 0xFFFF; }
void opFMEQ(LowerArgs& a) { a.setVi(a.it(), viLow(a) == (a.u.mac & 0xFFFF)); }
void opFMAND(LowerArgs& a) { a.setVi(a.it(), viLow(a) & a.u.mac); }
void opFMOR(LowerArgs& a) { a.setVi(a.it(), viLow(a) | a.u.mac); }

// Branches: jumps read their register through the bypass.
u32 jumpTarget(const LowerArgs& a) { return (a.u.readViBypassed(a.is()) & 0xFFFF) * 8; }
void opB(LowerArgs& a) { a.branchRelative(); }
void opBAL(LowerArgs& a) {
  a.link();
  a.branchRelative();
}
void opJR(LowerArgs& a) { a.branch(jumpTarget(a)); }
void opJALR(LowerArgs& a) {
  // The target is read before the link is written, since both may name the same register.
  u32 target = jumpTarget(a);
  a.link();
  a.branch(target);
}
void opIBEQ(LowerArgs& a) { a.branchIf(a.bypassed(a.is()) == a.bypassed(a.it())); }
void opIBNE(LowerArgs& a) { a.branchIf(a.bypassed(a.is()) != a.bypassed(a.it())); }
void opIBLTZ(LowerArgs& a) { a.branchIf(a.bypassed(a.is()) < 0); }
void opIBGTZ(LowerArgs& a) { a.branchIf(a.bypassed(a.is()) > 0); }
void opIBLEZ(LowerArgs& a) { a.branchIf(a.bypassed(a.is()) <= 0); }
void opIBGEZ(LowerArgs& a) { a.branchIf(a.bypassed(a.is()) >= 0); }

// Moves between registers.
void opMOVE(LowerArgs& a) { a.writeVf(a.ft(), a.u.vf[a.fs()]); }
void opMR32(LowerArgs& a) {
  const Vec4& s = a.u.vf[a.fs()];
  // The rotated copy is complete before writeVf starts, so ft may be the same register as fs.
  a.writeVf(a.ft(), Vec4{{s[1], s[2], s[3], s[0]}});
}
void opMTIR(LowerArgs& a) { a.setVi(a.it(), a.u.vf[a.fs()][a.fsf()] & 0xFFFF); }
// Copies the sign-extended integer as raw bits, with no conversion to float: 0xFFFF becomes
// 0xFFFFFFFF.
void opMFIR(LowerArgs& a) { a.writeFt(static_cast<u32>(static_cast<i32>(static_cast<i16>(a.u.vi[a.is()])))); }
// Reads P as it stands now; an EFU result still in flight is seen only after a wait.
void opMFP(LowerArgs& a) { a.writeFt(a.u.p); }
void opXTOP(LowerArgs& a) { a.setVi(a.it(), a.u.top & 0x3FF); }
void opXITOP(LowerArgs& a) { a.setVi(a.it(), a.u.itop & 0x3FF); }

// Random numbers.
void opRNEXT(LowerArgs& a) {
  u32& r = a.u.r;
  // Shifts the fraction left and feeds bit 4 xor bit 22 into bit 0; the fixed exponent keeps R in
  // [1, 2). From 0x3F800010, bit 4 is set and bit 22 clear, giving 0x3F800021.
  r = ((r & 0x3FFFFF) << 1) | (((r >> 4) ^ (r >> 22)) & 1) | 0x3F800000;
  a.writeFt(r);
}
void opRGET(LowerArgs& a) { a.writeFt(a.u.r); }
void opRINIT(LowerArgs& a) { a.u.r = (a.u.vf[a.fs()][a.fsf()] & 0x7FFFFF) | 0x3F800000; }
void opRXOR(LowerArgs& a) { a.u.r = ((a.u.vf[a.fs()][a.fsf()] ^ a.u.r) & 0x7FFFFF) | 0x3F800000; }

// The divider. WAITQ and WAITP: the stall rule does the waiting.
void opDIV(LowerArgs& a) {
  const u32 fsLane = a.fsLane(), ftLane = a.ftLane();
  float x = f32(fsLane), y = f32(ftLane);
  if (y != 0.0f) {
    a.u.startFdiv(clampFloat(floatToBits(x / y)), a.latency, 0);
  } else {
    // A zero divisor gives the largest value with the sign of both operands combined: 5 / -0 is
    // negative with flag 0x20, while 0 / 0 passes 0x10.
    u32 sign = (fsLane ^ ftLane) & 0x80000000u;
    a.u.startFdiv(sign | kFloatMax, a.latency, x != 0.0f ? 0x20 : 0x10);
  }
}
void opSQRT(LowerArgs& a) {
  const u32 ftLane = a.ftLane();
  float b = f32(ftLane);
  // The root is taken of the magnitude: -4 gives 2 with flag 0x10. Negative zero is not below
  // zero, so it raises nothing.
  a.u.startFdiv(floatToBits(std::sqrt(f32(ftLane & 0x7FFFFFFF))), a.latency, b < 0.0f ? 0x10 : 0);
}
void opRSQRT(LowerArgs& a) {
  const u32 fsLane = a.fsLane(), ftLane = a.ftLane();
  float x = f32(fsLane), b = f32(ftLane);
  float root = std::sqrt(f32(ftLane & 0x7FFFFFFF));
  if (root != 0.0f)
    a.u.startFdiv(floatToBits(x / root), a.latency, b < 0.0f ? 0x10 : 0);
  else
    a.u.startFdiv((fsLane & 0x80000000u) | kFloatMax, a.latency, x != 0.0f ? 0x20 : 0x10);
}
void opWAITQ(LowerArgs&) {}
void opWAITP(LowerArgs&) {}

void opXGKICK(LowerArgs& a) {
  VectorUnit& u = a.u;
  if (u.unit != 1 || !u.dataMemory || u.dataSize < 16) return;
  // Only arms the transfer: the start comes from the unit's own memory size, not the arguments,
  // and the counters restart. While it is active, storeVf stops copying directly.
  u.xgkickStart = wrapOffset(static_cast<i64>(static_cast<u32>(u.vi[a.is()]) & 0xFFFF) * 16, u.dataSize);
  u.xgkickActive = true;
  u.xgkickEop = false;
  u.xgkickPacketSize = u.xgkickCopied = u.xgkickTagEnd = 0;
  u.xgkickStartCycle = u.cycle;
  u.xgkickCredit = 1;
}

// Elementary functions (VU1); each queues its result with the row's latency.
void opESADD(LowerArgs& a) { a.efu(floatToBits(a.sumSquares())); }
void opERSADD(LowerArgs& a) { a.efu(efuReciprocal(a.sumSquares())); }
void opELENG(LowerArgs& a) { a.efu(floatToBits(std::sqrt(a.sumSquares()))); }
void opERLENG(LowerArgs& a) { a.efu(efuReciprocalRoot(a.sumSquares())); }
void opEATANXY(LowerArgs& a) {
  const float x = a.lane(0), y = a.lane(1);
  // A zero x gives 0 whatever y is, and keeps the zero away from the ratio.
  a.efu(x == 0.0f ? 0 : arctanOfRatio(y, x));
}
void opEATANXZ(LowerArgs& a) {
  const float x = a.lane(0), z = a.lane(2);
  a.efu(x == 0.0f ? 0 : arctanOfRatio(z, x));
}
void opESUM(LowerArgs& a) {
  const float x = a.lane(0), y = a.lane(1), z = a.lane(2), w = a.lane(3);
  // The grouping is part of the result, since float addition rounds at each step.
  a.efu(floatToBits((w + z) + (y + x)));
}
void opESQRT(LowerArgs& a) { a.efu(efuRoot(f32(a.fsLane()))); }
void opERSQRT(LowerArgs& a) { a.efu(efuReciprocalRoot(f32(a.fsLane()))); }
void opERCPR(LowerArgs& a) { a.efu(efuReciprocal(f32(a.fsLane()))); }
void opESIN(LowerArgs& a) {
  const float v = f32(a.fsLane());
  float h = v * v;
  float s = f32(0x362E9C14);
  s = mulAdd(f32(0xB94FB21F), s, h);
  s = mulAdd(f32(0x3C08873E), s, h);
  s = mulAdd(f32(0xBE2AAAA4), s, h);
  // The last coefficient is exactly 1 and the final multiply by v makes the polynomial odd, so an
  // input of 0 gives 0.
  s = mulAdd(1.0f, s, h);
  a.efu(floatToBits(s * v));
}
void opEATAN(LowerArgs& a) { a.efu(arctanOfRatio(f32(a.fsLane()), 1.0f)); }
void opEEXP(LowerArgs& a) {
  const float v = f32(a.fsLane());
  float e = f32(0x353961AC);
  static constexpr u32 kCoeff[5] = {0x36B63510, 0x3933E553, 0x3B29D3FF, 0x3D0007F4, 0x3E7FFFA8};
  for (u32 c : kCoeff) e = mulAdd(f32(c), e, v);
  e = mulAdd(1.0f, e, v);
  // The result is the reciprocal of the polynomial's fourth power: v = 0 gives e = 1 and a result
  // of 1. A fourth power of zero gives the largest value instead of a division by zero.
  float q2 = (e * e) * (e * e);
  a.efu(q2 != 0.0f ? floatToBits(1.0f / q2) : kFloatMax);
}

using LowerHandler = void (*)(LowerArgs&);
// Indexed by the op's numeric value, so the rows of the included table must keep the order of
// VuLowerOp, with the reserved op last.
constexpr LowerHandler kLowerHandlers[kVuLowerOpCount] = {
#define X(name, ...) &op##name,
#include "vu/vu_lower_ops.def"
#undef X
    &opReserved,
};

// The same handlers with their row's latency bound, for callers that keep
// the pointer per pair.
template <LowerHandler kHandler, u8 kLatency>
void boundLower(VectorUnit& u, u32 w, u8* data, u32 size) {
  // Handler and latency are template arguments, so each row has its own plain function pointer and
  // needs no lookup at issue.
  LowerArgs a{u, w, data, size, kLatency};
  kHandler(a);
}
constexpr LowerExecutor kBoundLower[kVuLowerOpCount] = {
#define X(name, mn, match, mask, format, pipe, latency, ...) &boundLower<&op##name, latency>,
#include "vu/vu_lower_ops.def"
#undef X
    &boundLower<&opReserved, 0>,
};

// The interpreter loops' own rows for LQ, LQI, SQ and SQI: the ops above
// without their data checks. The loops run only on data memory of a
// power-of-two size of at least 16 bytes, so an offset wrapped to it holds
// a whole quadword. LQ/SQ at vi + imm11; LQI/SQI at the unsigned vi,
// stepped after.
template <bool kStore, bool kStep>
void loopQuadOp(LowerArgs& a) {
  const u8 base = kStore ? a.it() : a.is();
  const i64 quad = kStep ? static_cast<i64>(static_cast<u32>(a.u.vi[base]) & 0xFFFF) : a.u.vi[base] + a.imm11();
  const u32 off = static_cast<u32>(quad * 16) & (a.size - 1);
  if constexpr (kStore) {
    // Skips only the bounds checks: an active transfer or a queued store still sends the write
    // through storeQuad.
    a.storeVf<false>(off, a.u.vf[a.fs()]);
  } else if (a.dest() == 15) {
    // This copy goes around writeVf, so it has to protect VF0 itself.
    if (a.ft()) std::memcpy(a.u.vf[a.ft()].lane, a.data + off, 16);
  } else {
    Vec4 v;
    a.loadQuad<false>(off, v);
    a.writeVf(a.ft(), v);
  }
  // Needs no test for VI0, as setVi drops that write.
  if constexpr (kStep) a.setVi(base, a.u.vi[base] + 1);
}

}  // namespace

LowerExecutor lowerExecutor(VuLowerOp op) { return kBoundLower[static_cast<u8>(op)]; }

// The four quadword rows bind latency 0 because they never read it; every other op keeps its
// shared handler and its row's latency.
LowerExecutor loopLowerExecutor(VuLowerOp op) {
  switch (op) {
    case VuLowerOp::LQ: return &boundLower<&loopQuadOp<false, false>, 0>;
    case VuLowerOp::LQI: return &boundLower<&loopQuadOp<false, true>, 0>;
    case VuLowerOp::SQ: return &boundLower<&loopQuadOp<true, false>, 0>;
    case VuLowerOp::SQI: return &boundLower<&loopQuadOp<true, true>, 0>;
    default: return lowerExecutor(op);
  }
}

void VectorUnit::executeLower(u32 lower, u8* data, u32 size) {
  executeLower(decodeLower(lower, unit), lower, data, size);
}

void VectorUnit::executeLower(VuLowerOp op, u32 lower, u8* data, u32 size) {
  LowerArgs a{*this, lower, data, size, lowerRow(op).latency};
  kLowerHandlers[static_cast<u8>(op)](a);
}

}  // namespace halx::vu
