// Operation classes of the translator, decoded from the instruction words
// by tables; anything not listed is handed back to the interpreter.
#include "vu/jit/vu_jit.h"

namespace velquor::vu::jit {

namespace {

using K = UpperKind;
using O = Operand;

// funct 0x00-0x1B: groups of four bc forms.
constexpr K kBcGroups[7] = {K::Add, K::Sub, K::Madd, K::Msub, K::Max, K::Mini, K::Mul};

struct UpperRow {
  K kind;
  O second;
};
// funct 0x1C-0x2F.
constexpr UpperRow kUpperFunct[20] = {
    {K::Mul, O::Q},      {K::Max, O::I},      {K::Mul, O::I},      {K::Mini, O::I},
    {K::Add, O::Q},      {K::Madd, O::Q},     {K::Add, O::I},      {K::Madd, O::I},
    {K::Sub, O::Q},      {K::Msub, O::Q},     {K::Sub, O::I},      {K::Msub, O::I},
    {K::Add, O::Vector}, {K::Madd, O::Vector}, {K::Mul, O::Vector}, {K::Max, O::Vector},
    {K::Sub, O::Vector}, {K::Msub, O::Vector}, {K::OpMsub, O::Vector}, {K::Mini, O::Vector},
};
// Special index 0x1C-0x30 (0x3C-0x3F functs); below 0x1C by rule.
constexpr UpperRow kUpperIndex[21] = {
    {K::Mul, O::Q},  {K::Abs, O::Vector},   {K::Mul, O::I},      {K::Other, O::Vector},
    {K::Add, O::Q},  {K::Madd, O::Q},       {K::Add, O::I},      {K::Madd, O::I},
    {K::Sub, O::Q},  {K::Msub, O::Q},       {K::Sub, O::I},      {K::Msub, O::I},
    {K::Add, O::Vector}, {K::Madd, O::Vector}, {K::Mul, O::Vector}, {K::Other, O::Vector},
    {K::Sub, O::Vector}, {K::Msub, O::Vector}, {K::OpMula, O::Vector}, {K::Nop, O::Vector},
    {K::Nop, O::Vector},
};

}  // namespace

UpperOp classifyUpper(u32 upper) {
  const u32 funct = upper & 0x3F;
  if (funct < 0x1C) return {kBcGroups[funct >> 2], O::Broadcast, false};
  if (funct < 0x30) return {kUpperFunct[funct - 0x1C].kind, kUpperFunct[funct - 0x1C].second, false};
  if (funct < 0x3C) return {};
  const u32 index = (((upper >> 6) & 0x1F) << 2) | (upper & 3);
  if (index == 0x1F) return {K::Clip, O::Vector, false};
  if (index < 0x10 || (index >= 0x18 && index < 0x1C)) {
    static constexpr K kAcc[7] = {K::Add, K::Sub, K::Madd, K::Msub, K::Other, K::Other, K::Mul};
    return {kAcc[index >> 2], O::Broadcast, true};
  }
  if (index < 0x14) return {K::Itof, O::Vector, false};
  if (index < 0x18) return {K::Ftoi, O::Vector, false};
  if (index > 0x30) return {};
  UpperOp op{kUpperIndex[index - 0x1C].kind, kUpperIndex[index - 0x1C].second, true};
  if (op.kind == K::Abs || op.kind == K::Nop || op.kind == K::Other) op.toAcc = false;
  return op;
}

LowerKind classifyLower(u32 lower, u8 unit) {
  using L = LowerKind;
  if (lower == 0 || lower == 0x8000033C) return L::Nop;
  if (lower >= 0x82000000u) return L::Other;
  switch (lower >> 25) {
    case 0x00: return L::Lq;
    case 0x01: return L::Sq;
    case 0x04: return L::Ilw;
    case 0x05: return L::Isw;
    case 0x08: return L::Iaddiu;
    case 0x09: return L::Isubiu;
    case 0x10: return L::Fceq;
    case 0x11: return L::Fcset;
    case 0x12: return L::Fcand;
    case 0x13: return L::Fcor;
    case 0x14: return L::Fseq;
    case 0x15: return L::Fsset;
    case 0x16: return L::Fsand;
    case 0x17: return L::Fsor;
    case 0x18: return L::Fmeq;
    case 0x1A: return L::Fmand;
    case 0x1B: return L::Fmor;
    case 0x1C: return L::Fcget;
    case 0x20: return L::B;
    case 0x21: return L::Bal;
    case 0x24: return L::Jr;
    case 0x25: return L::Jalr;
    case 0x28: return L::Ibeq;
    case 0x29: return L::Ibne;
    case 0x2C: return L::Ibltz;
    case 0x2D: return L::Ibgtz;
    case 0x2E: return L::Iblez;
    case 0x2F: return L::Ibgez;
    case 0x40: break;
    default: return L::Other;  // reserved encodings
  }
  switch (lower & 0x3F) {
    case 0x30: return L::Iadd;
    case 0x31: return L::Isub;
    case 0x32: return L::Iaddi;
    case 0x34: return L::Iand;
    case 0x35: return L::Ior;
    default: break;
  }
  if ((lower & 0x3C) != 0x3C) return L::Other;
  const u32 index = (((lower >> 6) & 0x1F) << 2) | (lower & 3);
  // EFU instructions (VU1); WAITP finds the EFU idle, as translated code
  // starts with a clean pipeline and an EFU pair ends its block.
  if (index >= 0x70 && index != 0x7B) return unit == 1 ? L::Efu : L::Other;
  switch (index) {
    case 0x30: return L::Move;
    case 0x31: return L::Mr32;
    case 0x34: return L::Lqi;
    case 0x35: return L::Sqi;
    case 0x36: return L::Lqd;
    case 0x37: return L::Sqd;
    case 0x38:
    case 0x39:
    case 0x3A: return L::Fdiv;
    case 0x3B: return L::Nop;  // WAITQ: its wait is the pair's stall
    case 0x3C: return L::Mtir;
    case 0x3D: return L::Mfir;
    case 0x3E: return L::Ilwr;
    case 0x3F: return L::Iswr;
    case 0x40: return L::Rnext;
    case 0x41: return L::Rget;
    case 0x42: return L::Rinit;
    case 0x43: return L::Rxor;
    case 0x64: return L::Mfp;  // P is settled: an EFU pair ends its block
    case 0x68: return L::Xtop;
    case 0x69: return L::Xitop;
    case 0x6C: return L::Xgkick;
    case 0x7B: return L::Nop;  // WAITP
    default: return L::Other;
  }
}

bool pairTranslatable(const VectorUnit& u, u32 index) {
  const DecodedPair& pr = u.decodedPairs[index];
  if (pr.upperDeps.reserved || pr.lowerDeps.reserved) return false;
  const u8 skip = u.jitState->skipBits[index];
  if (!(skip & 1)) {
    UpperOp op = classifyUpper(pr.upperWord);
    if (op.kind == UpperKind::Other) return false;
  }
  if (pr.iBit || (skip & 2)) return true;
  return classifyLower(pr.lowerWord, u.unit) != LowerKind::Other;
}

}  // namespace velquor::vu::jit
