// The VU instruction sets as rows (vu_lower_ops.def, vu_upper_ops.def) and
// their decoders: a word becomes a row index once, and every reader of the
// encoding (dependency records, executors, translator, assembler) works from
// the row.
#pragma once

#include "vu/vu_types.h"

namespace halx::vu {

enum class VuLowerOp : u8 {
#define X(name, ...) name,
#include "vu/vu_lower_ops.def"
#undef X
  Reserved,  // no row matches, or a VU1 row on VU0
};
enum class VuUpperOp : u8 {
#define X(name, ...) name,
#include "vu/vu_upper_ops.def"
#undef X
  Reserved,
};
constexpr u32 kVuLowerOpCount = static_cast<u32>(VuLowerOp::Reserved) + 1;
constexpr u32 kVuUpperOpCount = static_cast<u32>(VuUpperOp::Reserved) + 1;

// Operand syntax and fields of a lower row.
enum class VuLowerFormat : u8 {
  None, LoadVf, StoreVf, ViMem, Imm15, Imm5, ViViVi, Imm24, Imm12, ViImm12, ViVi, ViT, ViS, Branch,
  LinkBranch, JumpReg, LinkJumpReg, Branch1, Branch2, VfVf, LoadIdx, StoreIdx, FsfFtf, Ftf, Fsf,
  ViFsf, VfVi, ViIndirect, VfT, VfS,
};
// The unit an instruction issues to (a dependency record's unit class).
enum class VuPipe : u8 { None, Fmac, LoadStore, Fdiv, Efu, Ialu, Branch, Xgkick };
// Lanes of a vector register read: by the dest field, by a one-lane field
// (fsf, ftf), or a fixed mask.
enum class VuLanes : u8 { No, Dest, Fsf, Ftf, Bc, Xyzw, Xyz, Xy, Xz, W };
enum class VuUpperKind : u8 {
  Nop, Add, Sub, Mul, Madd, Msub, Max, Mini, OpMsub, OpMula, Itof, Ftoi, Abs, Clip, Other
};
enum class VuSecond : u8 { Vec, Bc, I, Q };
enum class VuResult : u8 { None, Fd, Acc, Ft, ClipFlag };

// Bits of a lower row's integer register columns and effects.
namespace vurow {
constexpr u8 None = 0, No = 0;
constexpr u8 Is = 1, It = 2, Id = 4, Vi1 = 8;
constexpr u8 Bypass = 1, ViLat1 = 2, ReadsClip = 4, WritesClip = 8, ReadsStatus = 16,
             WritesStatus = 32, ReadsMac = 64, WaitsQ = 128;
constexpr u16 WaitsP = 256;
constexpr u8 FtDest = 1;
constexpr bool Both = false, Vu1 = true;
constexpr bool Acc = true;
}  // namespace vurow

// Arithmetic: computes MAC and status flags.
constexpr bool kindProducesFlags(VuUpperKind k) {
  return k == VuUpperKind::Add || k == VuUpperKind::Sub || k == VuUpperKind::Mul || k == VuUpperKind::Madd ||
         k == VuUpperKind::Msub || k == VuUpperKind::OpMsub || k == VuUpperKind::OpMula;
}

struct VuLowerRow {
  const char* mnemonic;
  u32 match, mask;
  VuLowerFormat format;
  VuPipe pipe;
  u8 latency;
  VuLanes fsRead, ftRead;
  bool writesFt;  // vf[ft] under dest
  u8 viRead, viWrite;
  u16 effects;
  bool vu1Only;
};
struct VuUpperRow {
  const char* mnemonic;
  u32 match, mask;
  VuUpperKind kind;
  VuSecond second;
  VuResult result;
  VuLanes fsRead, ftRead;
  bool readsAcc;
  VuPipe pipe;
  u8 latency;
  bool producesFlags() const { return kindProducesFlags(kind); }
};

// Indexed by the op; the Reserved entry has an empty mnemonic.
extern const VuLowerRow kVuLowerRows[kVuLowerOpCount];
extern const VuUpperRow kVuUpperRows[kVuUpperOpCount];
inline const VuLowerRow& lowerRow(VuLowerOp op) { return kVuLowerRows[static_cast<u8>(op)]; }
inline const VuUpperRow& upperRow(VuUpperOp op) { return kVuUpperRows[static_cast<u8>(op)]; }

namespace detail {
struct VuDecodeTables {
  u8 primary[128];  // bits 25-31
  u8 funct[64];     // opcode 0x40, bits 0-5 below 0x3C
  u8 index[128];    // opcode 0x40, funct 0x3C-0x3F: by vuSpecialIndex
  u8 upperFunct[64];   // bits 0-5 below 0x3C
  u8 upperIndex[128];  // funct 0x3C-0x3F: by vuSpecialIndex
};
extern const VuDecodeTables kVuDecodeTables;
constexpr u8 kSpecialLower = 0xFF;  // primary entry of opcode 0x40
}  // namespace detail

inline u32 vuSpecialIndex(u32 word) { return (((word >> 6) & 0x1F) << 2) | (word & 3); }

inline VuLowerOp decodeLower(u32 word, u8 unit) {
  using detail::kVuDecodeTables;
  if (word == 0x8000033C) return VuLowerOp::NOP;
  if (word == 0) return VuLowerOp::NOP0;
  u8 op = kVuDecodeTables.primary[word >> 25];
  if (op == detail::kSpecialLower) {
    const u32 funct = word & 0x3F;
    op = funct < 0x3C ? kVuDecodeTables.funct[funct] : kVuDecodeTables.index[vuSpecialIndex(word)];
  }
  if (unit != 1 && kVuLowerRows[op].vu1Only) return VuLowerOp::Reserved;
  return static_cast<VuLowerOp>(op);
}

inline VuUpperOp decodeUpper(u32 word) {
  using detail::kVuDecodeTables;
  const u32 funct = word & 0x3F;
  if (funct < 0x3C) return static_cast<VuUpperOp>(kVuDecodeTables.upperFunct[funct]);
  return static_cast<VuUpperOp>(kVuDecodeTables.upperIndex[vuSpecialIndex(word)]);
}

}  // namespace halx::vu
