// The instruction rows and the decode tables built from them at compile time.
#include "vu/vu_ops.h"

namespace velquor::vu {

using namespace vurow;

// Row n belongs to enumerator n because both expand the same .def file in the same order. The
// extra last row gives Reserved an entry, so indexing by an undecodable op stays in bounds.
constexpr VuLowerRow kVuLowerRows[kVuLowerOpCount] = {
#define X(name, mn, match, mask, format, pipe, latency, fsRead, ftRead, vfWrite, viRead, viWrite, effects, \
          units, jit)                                                                                     \
  {mn, match, mask, VuLowerFormat::format, VuPipe::pipe, latency, VuLanes::fsRead, VuLanes::ftRead,      \
   vfWrite != 0, static_cast<u8>(viRead), static_cast<u8>(viWrite), static_cast<u16>(effects), units},
#include "vu/vu_lower_ops.def"
#undef X
    {"", 0, 0, VuLowerFormat::None, VuPipe::None, 0, VuLanes::No, VuLanes::No, false, 0, 0, 0, false},
};

constexpr VuUpperRow kVuUpperRows[kVuUpperOpCount] = {
#define X(name, mn, match, mask, kind, second, result, fsRead, ftRead, accRead, pipe, latency)                \
  {mn, match, mask, VuUpperKind::kind, VuSecond::second, VuResult::result, VuLanes::fsRead, VuLanes::ftRead, \
   accRead != 0, VuPipe::pipe, latency},
#include "vu/vu_upper_ops.def"
#undef X
    {"", 0, 0, VuUpperKind::Other, VuSecond::Vec, VuResult::None, VuLanes::No, VuLanes::No, false, VuPipe::None, 0},
};

namespace {

// Primary rows fix bits 25-31; funct rows add bits 0-5; index rows add bits 0-10.
constexpr u32 kPrimaryMask = 0xFE000000, kFunctMask = 0xFE00003F, kIndexMask = 0xFE0007FF;

// Inverse of vuSpecialIndex: index 6 gives 0x7E, whose bits 6-10 hold 1 and low bits hold 2, and
// (1 << 2) | 2 is 6 again.
constexpr u32 specialWord(u32 index) { return ((index >> 2) << 6) | 0x3C | (index & 3); }

// The one row of `rows` whose mask is `rowMask` and that matches `word`.
template <typename Row, size_t N>
constexpr u8 matchRow(const Row (&rows)[N], u32 word, bool (*rowMask)(u32), u8 none) {
  // Stops before the Reserved row, whose zero mask and match would fit any word.
  for (size_t n = 0; n + 1 < N; ++n)
    if (rowMask(rows[n].mask) && (word & rows[n].mask) == rows[n].match) return static_cast<u8>(n);
  return none;
}

constexpr detail::VuDecodeTables buildTables() {
  detail::VuDecodeTables t{};
  const u8 lowerNone = static_cast<u8>(VuLowerOp::Reserved), upperNone = static_cast<u8>(VuUpperOp::Reserved);
  // Only rows with exactly the primary mask qualify, so testing the bare opcode with all other
  // bits zero is enough.
  for (u32 p = 0; p < 128; ++p)
    t.primary[p] = p == 0x40 ? detail::kSpecialLower
                             : matchRow(kVuLowerRows, p << 25, [](u32 m) { return m == kPrimaryMask; }, lowerNone);
  // Functs from 0x3C up are decoded through the index tables. An upper row of mask 0x3C ignores
  // the low two bits and so fills four neighbouring entries.
  for (u32 f = 0; f < 64; ++f) {
    t.funct[f] = f >= 0x3C ? lowerNone
                           : matchRow(kVuLowerRows, 0x80000000u | f, [](u32 m) { return m == kFunctMask; }, lowerNone);
    // Upper rows of mask 0x3C or 0x3F name a funct; wider ones an index.
    t.upperFunct[f] = f >= 0x3C ? upperNone
                                : matchRow(kVuUpperRows, f, [](u32 m) { return (m & 0x7C0) == 0; }, upperNone);
  }
  // 128 entries cover five bits from 6-10 and the two low bits of the funct.
  for (u32 i = 0; i < 128; ++i) {
    t.index[i] = matchRow(kVuLowerRows, 0x80000000u | specialWord(i), [](u32 m) { return m == kIndexMask; },
                          lowerNone);
    t.upperIndex[i] = matchRow(kVuUpperRows, specialWord(i), [](u32 m) { return (m & 0x7C0) != 0; }, upperNone);
  }
  return t;
}

}  // namespace

// Being constexpr, a table that cannot be built at compile time is a compile error.
constexpr detail::VuDecodeTables detail::kVuDecodeTables = buildTables();

}  // namespace velquor::vu
