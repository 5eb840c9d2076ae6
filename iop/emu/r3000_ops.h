// The R3000A instruction set as data: one row per operation
// (r3000_ops.def) and the decoder that maps a word to its row through
// tables built from the rows' match and mask at compile time. The
// interpreter, the JIT and the disassembly key their handlers on the row;
// a word that matches no row decodes to Reserved.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace halx::iop {

enum class R3000Op : uint8_t {
#define X(name, mnemonic, match, mask, format, kind, cycles) name,
#include "iop/emu/r3000_ops.def"
#undef X
  Count
};
constexpr size_t kR3000OpCount = static_cast<size_t>(R3000Op::Count);

// Operand fields, in the order the disassembly shows them.
enum class R3000Format : uint8_t {
  None, RdRtSa, RdRtRs, Rs, RdRs, Code, Rd, RsRt, RdRsRt, RsOff, Target, RsRtOff, RtRsImm, RtRsUimm, RtUimm,
  RtCop0, RtMem, Word
};

// What an operation does to control flow, registers and memory. AluTrap and
// the merges are the forms with effects compiled code leaves to the
// interpreter (overflow traps, unaligned merges).
enum class R3000Kind : uint8_t {
  Alu, AluTrap, Shift, HiLo, MulDiv, Branch, Jump, JumpReg, Load, LoadMerge, Store, StoreMerge, Cop0, Trap, Reserved
};

struct R3000OpInfo {
  const char* name;
  const char* mnemonic;
  uint32_t match, mask;
  R3000Format format;
  R3000Kind kind;
  uint8_t cycles;  // charged per executed instruction
};

constexpr R3000OpInfo kR3000Ops[] = {
#define X(name, mnemonic, match, mask, format, kind, cycles) \
  {#name, mnemonic, match, mask, R3000Format::format, R3000Kind::kind, cycles},
#include "iop/emu/r3000_ops.def"
#undef X
};
static_assert(std::size(kR3000Ops) == kR3000OpCount && kR3000OpCount < 0x80, "row numbers fit the decode tables");

constexpr const R3000OpInfo& r3000Info(R3000Op op) { return kR3000Ops[static_cast<size_t>(op)]; }

constexpr bool isR3000Branch(R3000Op op) {
  const R3000Kind k = r3000Info(op).kind;
  return k == R3000Kind::Branch || k == R3000Kind::Jump || k == R3000Kind::JumpReg;
}

namespace detail {

// Level one by the primary opcode: a row, or one of the groups whose rows
// share that opcode and are told apart by one more field (the field every
// row of the group masks). A group entry whose row masks still more bits is
// marked for a final match test.
struct R3000DecodeTables {
  static constexpr uint8_t kGroup = 0x80, kVerify = 0x80;
  struct Group {
    uint8_t shift = 0;
    uint32_t fieldMask = 0;
    std::array<uint8_t, 64> rows{};
  };
  std::array<uint8_t, 64> primary{};
  std::array<Group, 4> groups{};
};

constexpr R3000DecodeTables buildR3000Decode() {
  using T = R3000DecodeTables;
  T t;
  const auto reserved = static_cast<uint8_t>(R3000Op::Reserved);
  size_t groupCount = 0;
  for (uint32_t p = 0; p < 64; ++p) {
    uint32_t common = ~0u, rows = 0, direct = reserved;
    for (size_t r = 0; r < kR3000OpCount; ++r) {
      const R3000OpInfo& o = kR3000Ops[r];
      if ((o.mask >> 26) != 0x3F || (o.match >> 26) != p) continue;
      ++rows;
      common &= o.mask & 0x03FFFFFF;
      direct = static_cast<uint8_t>(r);
    }
    if (rows == 0 || common == 0) {
      if (rows > 1) throw "two rows share one primary opcode";
      t.primary[p] = static_cast<uint8_t>(direct);
      continue;
    }
    T::Group& g = t.groups.at(groupCount);
    t.primary[p] = static_cast<uint8_t>(T::kGroup | groupCount++);
    while (!((common >> g.shift) & 1)) ++g.shift;
    g.fieldMask = common >> g.shift;
    if (g.fieldMask >= 64 || (g.fieldMask & (g.fieldMask + 1))) throw "a group's field must be contiguous, at most 6 bits";
    g.rows.fill(reserved);
    for (size_t r = 0; r < kR3000OpCount; ++r) {
      const R3000OpInfo& o = kR3000Ops[r];
      if ((o.mask >> 26) != 0x3F || (o.match >> 26) != p) continue;
      uint8_t& slot = g.rows[(o.match >> g.shift) & g.fieldMask];
      if (slot != reserved) throw "two rows share one group slot";
      const bool more = (o.mask & 0x03FFFFFF) != (g.fieldMask << g.shift);
      slot = static_cast<uint8_t>(r | (more ? T::kVerify : 0));
    }
  }
  return t;
}

inline constexpr R3000DecodeTables kR3000Decode = buildR3000Decode();

}  // namespace detail

// The row of `word`; every word has one.
inline R3000Op decodeR3000(uint32_t word) {
  using T = detail::R3000DecodeTables;
  uint8_t row = detail::kR3000Decode.primary[word >> 26];
  if (row & T::kGroup) {
    const T::Group& g = detail::kR3000Decode.groups[row & 3];
    row = g.rows[(word >> g.shift) & g.fieldMask];
    if (row & T::kVerify) {
      row &= ~T::kVerify;
      if ((word & kR3000Ops[row].mask) != kR3000Ops[row].match) row = static_cast<uint8_t>(R3000Op::Reserved);
    }
  }
  return static_cast<R3000Op>(row);
}

// objdump-style text: the mnemonic, a tab, the operands with numeric
// register names and absolute branch targets (from `pc`); a Reserved word
// shows as "(reserved)" with its value.
std::string disassembleR3000(uint32_t word, uint32_t pc);

}  // namespace halx::iop
