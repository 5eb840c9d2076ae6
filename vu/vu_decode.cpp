// The instruction rows and the decode tables built from them at compile
// time; pair decode, dependency records and the per-start program
// classification.
#include <vector>

#include "vu/vector_unit.h"

namespace halx::vu {

using namespace vurow;

// The row order of the .def file gives the op numbers, and the placeholder must stay last. Its
// mask of 0 would match any word, so searches stop one row before it.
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

// The three ways a lower row can be told apart: by bits 25-31 alone, with bits 0-5 added, or with
// bits 0-10 added.
constexpr u32 kPrimaryMask = 0xFE000000, kFunctMask = 0xFE00003F, kIndexMask = 0xFE0007FF;

// Spreads a 7-bit index over the word: the low two bits stay at 0-1, the upper five go to 6-10,
// and bits 2-5 are ones. Index 0x30 gives 0x33C.
constexpr u32 specialWord(u32 index) { return ((index >> 2) << 6) | 0x3C | (index & 3); }

// The one row of `rows` whose mask is `rowMask` and that matches `word`.
template <typename Row, size_t N>
constexpr u8 matchRow(const Row (&rows)[N], u32 word, bool (*rowMask)(u32), u8 none) {
  // The first matching row wins. The mask filter keeps out rows that belong to another table,
  // because the probe word holds zeros where such rows may expect opcode bits. Row numbers must
  // fit in a u8.
  for (size_t n = 0; n + 1 < N; ++n)
    if (rowMask(rows[n].mask) && (word & rows[n].mask) == rows[n].match) return static_cast<u8>(n);
  return none;
}

// Probes the rows with each possible key once, so that decoding becomes a table lookup. Keys
// without a row get the Reserved op.
constexpr detail::VuDecodeTables buildTables() {
  detail::VuDecodeTables t{};
  const u8 lowerNone = static_cast<u8>(VuLowerOp::Reserved), upperNone = static_cast<u8>(VuUpperOp::Reserved);
  // The primary opcode is bits 25-31. Value 0x40 names no row itself but sends the decoder on to
  // the tables below.
  for (u32 p = 0; p < 128; ++p)
    t.primary[p] = p == 0x40 ? detail::kSpecialLower
                             : matchRow(kVuLowerRows, p << 25, [](u32 m) { return m == kPrimaryMask; }, lowerNone);
  // Functs 0x3C to 0x3F are the escape to the index tables and count as reserved here. An upper
  // row of mask 0x3C ignores the two lane bits and so fills four neighbouring entries.
  for (u32 f = 0; f < 64; ++f) {
    t.funct[f] = f >= 0x3C ? lowerNone
                           : matchRow(kVuLowerRows, 0x80000000u | f, [](u32 m) { return m == kFunctMask; }, lowerNone);
    // Upper rows of mask 0x3C or 0x3F name a funct; wider ones an index.
    t.upperFunct[f] = f >= 0x3C ? upperNone
                                : matchRow(kVuUpperRows, f, [](u32 m) { return (m & 0x7C0) == 0; }, upperNone);
  }
  for (u32 i = 0; i < 128; ++i) {
    t.index[i] = matchRow(kVuLowerRows, 0x80000000u | specialWord(i), [](u32 m) { return m == kIndexMask; },
                          lowerNone);
    t.upperIndex[i] = matchRow(kVuUpperRows, specialWord(i), [](u32 m) { return (m & 0x7C0) != 0; }, upperNone);
  }
  return t;
}

}  // namespace

constexpr detail::VuDecodeTables detail::kVuDecodeTables = buildTables();

// Records up to two distinct registers, enough for fs and ft. Reading one register twice merges
// the lanes: vf3 with masks 8 and 1 takes one slot with mask 9.
void VuDeps::addVfRead(u8 reg, u8 mask) {
  if (mask == 0) return;
  if (readCount > 0 && read0Reg == reg) {
    read0Mask |= mask;
    return;
  }
  if (readCount > 1 && read1Reg == reg) {
    read1Mask |= mask;
    return;
  }
  if (readCount == 0) {
    read0Reg = reg;
    read0Mask = mask;
    readCount = 1;
  } else if (readCount == 1) {
    read1Reg = reg;
    read1Mask = mask;
    readCount = 2;
  }
}

void VuDeps::addVfWrite(u8 reg, u8 mask) {
  // Writes to vf0 are dropped, which frees register number 0 to mean that nothing is written.
  if (reg == 0 || mask == 0) return;
  if (vfWriteReg == 0) {
    vfWriteReg = reg;
    vfWriteMask = mask;
  } else if (vfWriteReg == reg) {
    vfWriteMask |= mask;
  }
}

namespace {

// The lanes a row's read column names for this word.
u8 readLanes(VuLanes sel, u8 dest, u32 laneField) {
  switch (sel) {
    case VuLanes::No: return 0;
    case VuLanes::Dest: return dest;
    // A single lane chosen by a two-bit field becomes a dest-style mask: field 1 gives 8 >> 1 = 4,
    // the y bit. The caller must pass the right field, as it sits elsewhere for fs, ft and
    // broadcast.
    case VuLanes::Fsf:
    case VuLanes::Ftf:
    case VuLanes::Bc: return static_cast<u8>(8 >> laneField);
    case VuLanes::Xyzw: return 15;
    case VuLanes::Xyz: return 14;
    case VuLanes::Xy: return 12;
    case VuLanes::Xz: return 10;
    case VuLanes::W: return 1;
  }
  return 0;
}

// The integer registers named by a row's is/it/id/vi1 bits (vi0 never).
u16 viRegisters(u8 bits, u32 w) {
  // Builds a set with one bit per register, so an fs field of 5 gives 0x20. Vi1 adds register 1
  // without any field naming it, and the final mask clears bit 0.
  u32 m = 0;
  if (bits & vurow::Is) m |= 1u << ((w >> 11) & 15);
  if (bits & vurow::It) m |= 1u << ((w >> 16) & 15);
  if (bits & vurow::Id) m |= 1u << ((w >> 6) & 15);
  if (bits & vurow::Vi1) m |= 2;
  return static_cast<u16>(m & ~1u);
}

}  // namespace

VuDeps VectorUnit::lowerDeps(VuLowerOp op, u32 w) {
  VuDeps d;
  // A reserved word has no known operands, so the record carries the reserved mark and otherwise
  // its defaults.
  if (op == VuLowerOp::Reserved) {
    d.reserved = true;
    return d;
  }
  const VuLowerRow& row = lowerRow(op);
  const u8 dest = (w >> 21) & 15, ft = (w >> 16) & 31, fs = (w >> 11) & 31;
  // The fs lane is at bits 21-22 and the ft lane at 23-24, overlapping dest; the row's read column
  // decides which meaning applies.
  d.addVfRead(fs, readLanes(row.fsRead, dest, (w >> 21) & 3));
  d.addVfRead(ft, readLanes(row.ftRead, dest, (w >> 23) & 3));
  if (row.writesFt) d.addVfWrite(ft, dest);
  d.viReads = viRegisters(row.viRead, w);
  d.viWrites = viRegisters(row.viWrite, w);
  d.latency = row.latency;
  d.unitClass = static_cast<u8>(row.pipe);
  d.viLatency = (row.effects & vurow::ViLat1) ? 1 : 0;
  d.viBypass = row.effects & vurow::Bypass;
  d.readsClip = row.effects & vurow::ReadsClip;
  d.writesClip = row.effects & vurow::WritesClip;
  d.waitsQ = row.effects & vurow::WaitsQ;
  d.waitsP = row.effects & vurow::WaitsP;
  return d;
}

VuDeps VectorUnit::upperDeps(VuUpperOp op, u32 w) {
  VuDeps d;
  // Set ahead of the reserved exit, so a reserved upper word still has a unit and a latency.
  d.unitClass = 1;
  d.latency = 4;
  if (op == VuUpperOp::Reserved) {
    d.reserved = true;
    return d;
  }
  const VuUpperRow& row = upperRow(op);
  d.unitClass = static_cast<u8>(row.pipe);
  d.latency = row.latency;
  const u8 dest = (w >> 21) & 15, ft = (w >> 16) & 31, fs = (w >> 11) & 31, fd = (w >> 6) & 31;
  const bool arithmetic = row.result == VuResult::Fd || row.result == VuResult::Acc;
  // Arithmetic with an empty dest does not count as reading fs, even if the row names fixed lanes.
  // Other kinds, such as the clip test, keep their fs read whatever dest holds.
  if (dest || !arithmetic) d.addVfRead(fs, readLanes(row.fsRead, dest, 0));
  d.addVfRead(ft, readLanes(row.ftRead, dest, w & 3));
  // The accumulator has masks of its own and takes none of the vector register slots.
  if (row.readsAcc) d.accReadMask = dest;
  switch (row.result) {
    case VuResult::Fd: d.addVfWrite(fd, dest); break;
    case VuResult::Ft: d.addVfWrite(ft, dest); break;
    case VuResult::Acc: d.accWriteMask = dest; break;
    case VuResult::ClipFlag: d.writesClip = true; break;
    case VuResult::None: break;
  }
  return d;
}

VuDeps VectorUnit::decodeLowerDeps(u32 lower, u8 unit) { return lowerDeps(decodeLower(lower, unit), lower); }

VuDeps VectorUnit::decodeUpperDeps(u32 upper) { return upperDeps(decodeUpper(upper), upper); }

DecodedPair VectorUnit::decodePair(const u8* micro, u32 pcBytes, u8 unitNumber) {
  DecodedPair pr;
  pr.lowerWord = readLe32(micro + pcBytes);
  pr.upperWord = readLe32(micro + pcBytes + 4);
  pr.iBit = (pr.upperWord >> 31) & 1;
  pr.eBit = (pr.upperWord >> 30) & 1;
  pr.mBit = (pr.upperWord >> 29) & 1;
  pr.dBit = (pr.upperWord >> 28) & 1;
  pr.tBit = (pr.upperWord >> 27) & 1;
  pr.upperOp = decodeUpper(pr.upperWord);
  pr.upperDeps = upperDeps(pr.upperOp, pr.upperWord);
  if (!pr.iBit) {
    pr.lowerOp = decodeLower(pr.lowerWord, unitNumber);
    pr.lowerDeps = lowerDeps(pr.lowerOp, pr.lowerWord);
  }
  const VuDeps& lo = pr.lowerDeps;
  // Looks for the two halves touching one register. The test goes by register and not by lane: if
  // the upper half writes vf5.x and the lower half reads vf5.w, hazardReg is still 5. If both
  // write vf5, sameDestReg is 5 as well.
  u8 w = pr.upperDeps.vfWriteReg;
  if (w) {
    bool lowerWrites = lo.vfWriteReg == w;
    bool lowerReads = (lo.readCount > 0 && lo.read0Reg == w && (lo.read0Mask || lowerWrites)) ||
                      (lo.readCount > 1 && lo.read1Reg == w && (lo.read1Mask || lowerWrites));
    if (lowerReads || lowerWrites) pr.hazardReg = w;
    if (lowerWrites) pr.sameDestReg = w;
  }
  // Keeps the lowest-numbered register if the lower half writes several; the full set remains in
  // viWrites.
  for (u8 n = 1; n < 16; ++n)
    if (lo.viWrites & (1u << n)) {
      pr.viWriteReg = n;
      break;
    }
  return pr;
}

namespace {

// The unused primary opcodes inside the flag and branch blocks (0x19 among
// the status/MAC readers, 0x2A and 0x2B among the conditional branches)
// count with their neighbours in the program analysis.
bool reservedIn(const DecodedPair& pr, u32 first, u32 last) {
  // Callers must rule out a literal lower word first, since these bits mean nothing there.
  const u32 op = pr.lowerWord >> 25;
  return pr.lowerOp == VuLowerOp::Reserved && op >= first && op <= last;
}

// Reads or sets status or reads MAC.
bool isFlagReader(const DecodedPair& pr) {
  if (pr.iBit) return false;
  // Clip flag readers are left out on purpose of this set: they do not make a program need exact
  // flags.
  constexpr u16 kUse = vurow::ReadsStatus | vurow::WritesStatus | vurow::ReadsMac;
  return (lowerRow(pr.lowerOp).effects & kUse) || reservedIn(pr, 0x19, 0x19);
}

bool isLinkOrJump(VuLowerOp op) { return op == VuLowerOp::JR || op == VuLowerOp::JALR; }

// B, BAL and the conditional branches: a target relative to the pair.
bool isRelativeBranch(const DecodedPair& pr) {
  if (pr.iBit) return false;
  const VuLowerRow& row = lowerRow(pr.lowerOp);
  return (row.pipe == VuPipe::Branch && !isLinkOrJump(pr.lowerOp)) || reservedIn(pr, 0x2A, 0x2B);
}

}  // namespace

// Decodes micro memory into pairs and resets what was derived from the earlier contents. The
// address, host and generation are stored as the identity of this decode, both here and in the JIT
// state.
void VectorUnit::decodeProgram(const u8* micro, u32 size, const VuHost* hostIn, u64 generation) {
  VuJit& j = jit();
  const u32 count = std::min<u32>(size / 8, 2048);
  // Unit 0 starts as a flag reader whatever its program holds; unit 1 becomes one as soon as a
  // pair reads flags.
  bool flagReads = unit == 0;
  if (size > 7) {
    for (u32 n = 0; n < count; ++n) {
      decodedPairs[n] = decodePair(micro, n * 8, unit);
      const DecodedPair& pr = decodedPairs[n];
      // Bit 1 marks an upper half with nothing to do and bit 2 a lower one. A literal is not
      // skippable even if its bits look like a NOP.
      u8 skip = 0;
      if (upperRow(pr.upperOp).kind == VuUpperKind::Nop) skip |= 1;
      if (!pr.iBit && pr.lowerOp == VuLowerOp::NOP) skip |= 2;
      j.skipBits[n] = skip;
      if (isFlagReader(pr)) flagReads = true;
    }
  }
  if (unit == 1 && size > 7) {
    // Must follow the decode loop, because the analysis reads the finished pairs. Without a flag
    // reader the liveness is cleared, so values from an earlier program cannot remain.
    if (flagReads) analyseFlagLiveness(count);
    else std::memset(j.liveFlags, 0, sizeof(j.liveFlags));
  }
  j.programExactFlags = flagReads;
  exactFlags = flagReads;
  // classifyProgram stores 1 or 2, so 0 stands for a start address without a verdict.
  std::memset(j.programClass, 0, sizeof(j.programClass));
  j.decodedMicro = micro;
  j.decodedHost = hostIn;
  j.decodedGeneration = generation;
  j.discardBlocks();
  decodedSize = size;
  decodedMicro = micro;
  decodedHost = hostIn;
  decodedGeneration = generation;
  if (size > 7) buildLoopPairs(count);
  decodedValid = true;
}

namespace {

// Upper instructions that produce MAC/status values: arithmetic with a lane.
bool producesFlags(const DecodedPair& pr) {
  // With no dest lane selected there is no result to derive flags from.
  return ((pr.upperWord >> 21) & 15) != 0 && upperRow(pr.upperOp).producesFlags();
}

// Distances to later flag readers, as bit sets for MAC, status and sticky. Bit k says that a
// reader may lie k pairs ahead; bit 4 covers four or more.
struct Live {
  u8 m = 0, s = 0, t = 0;
  bool operator==(const Live&) const = default;
  Live operator|(const Live& o) const { return {u8(m | o.m), u8(s | o.s), u8(t | o.t)}; }
};

// What a pair's lower instruction reads of the flags.
struct LowerFlagUse {
  bool mac = false, status = false, sticky = false, opaque = false, fsset = false;
};

LowerFlagUse lowerFlagUse(const DecodedPair& pr) {
  LowerFlagUse u;
  if (pr.iBit) return u;
  using Op = VuLowerOp;
  // Rejoins the split 12-bit immediate, with bit 21 of the word as bit 11.
  u32 imm12 = (((pr.lowerWord >> 21) & 1) << 11) | (pr.lowerWord & 0x7FF);
  switch (pr.lowerOp) {
    case Op::FSEQ: u.status = u.sticky = true; break;
    case Op::FSSET: u.fsset = true; break;
    // An AND depends on a flag just where its mask has a 1, and an OR just where it has a 0. FSAND
    // with 0x3C0 thus uses the sticky bits alone, and with 0 it uses none.
    case Op::FSAND: u.status = (imm12 & 0xF) != 0; u.sticky = (imm12 & 0x3C0) != 0; break;
    case Op::FSOR: u.status = (imm12 & 0xF) != 0xF; u.sticky = (imm12 & 0x3C0) != 0x3C0; break;
    case Op::FMEQ: case Op::FMAND: case Op::FMOR: u.mac = true; break;
    // Reserved words and the longest EFU operations count as reading every flag.
    case Op::Reserved: case Op::EATANXY: case Op::EATANXZ: case Op::ESIN: case Op::EATAN: case Op::EEXP:
      u.opaque = true;
      break;
    default: break;
  }
  return u;
}

}  // namespace

// Works backwards through the program to find which flag results a later pair may read. The count
// must not be zero, as indices wrap by it.
void VectorUnit::analyseFlagLiveness(u32 count) {
  VuJit& j = jit();
  std::vector<LowerFlagUse> use(count);
  std::vector<bool> produces(count);
  bool needMac = false, needStatus = false, needSticky = false, anyEnd = false;
  for (u32 n = 0; n < count; ++n) {
    use[n] = lowerFlagUse(decodedPairs[n]);
    produces[n] = producesFlags(decodedPairs[n]);
    needMac |= use[n].mac || use[n].opaque;
    needStatus |= use[n].status || use[n].opaque;
    needSticky |= use[n].sticky || use[n].opaque;
    anyEnd |= decodedPairs[n].eBit;
  }
  // Without an end bit there is no point where liveness is known to stop, so every producer is
  // taken as fully live.
  if (!anyEnd) {
    for (u32 n = 0; n < count; ++n) j.liveFlags[n] = produces[n] ? 7 : 0;
    return;
  }
  auto wrap = [&](i64 idx) {
    i64 m = idx % static_cast<i64>(count);
    return static_cast<u32>(m < 0 ? m + count : m);
  };
  // Turns the state after pair n into the state before it: overwritten values are removed,
  // distances grow by one, and the pair's own reads enter at bit 0.
  auto transfer = [&](u32 n, Live x) {
    if (produces[n]) {
      // x is counted from n + 1, so its bits 3 and 4 are readers at least four pairs past n. Those
      // see this pair's result and not an older one. The sticky set is left alone because sticky
      // flags accumulate; FSSET does cut it.
      x.m &= 7;
      x.s &= 7;
    }
    if (use[n].fsset) x.t &= 7;
    // Bit 4 holds its place and bit 3 moves into it: 0x08 and 0x10 both give 0x10, while 0x01
    // gives 0x02.
    auto shift = [](u8 v) { return static_cast<u8>(((v << 1) | (v & 0xF1)) & 0x1E); };
    x.m = shift(x.m);
    x.s = shift(x.s);
    x.t = shift(x.t);
    const LowerFlagUse& u = use[n];
    if (u.mac || (u.opaque && needMac)) x.m |= 1;
    if (u.status || (u.opaque && needStatus)) x.s |= 1;
    if (u.sticky || (u.opaque && needSticky)) x.t |= 1;
    return x;
  };
  std::vector<Live> in(count);
  // The state right after pair n along the paths control can take. After an end bit or a branch
  // one more pair runs, so that pair is applied to the real continuation here instead of taking
  // its stored state, which assumes it falls through.
  auto successor = [&](u32 n) {
    const DecodedPair& pr = decodedPairs[n];
    if (pr.eBit) return transfer(wrap(n + 1), Live{});
    if (!pr.iBit && pr.lowerDeps.unitClass == 6) {
      Live target;
      if (isLinkOrJump(pr.lowerOp)) {
        // The target is in a register and unknown, so the flag kinds read somewhere in the program
        // count as live at all distances.
        target = {u8(needMac ? 31 : 0), u8(needStatus ? 31 : 0), u8(needSticky ? 31 : 0)};
      } else {
        // Sign-extends the 11-bit offset: 0x7FF becomes -1, and n + 1 - 1 makes the pair its own
        // target.
        i32 imm11 = static_cast<i32>(pr.lowerWord << 21) >> 21;
        target = in[wrap(static_cast<i64>(n) + 1 + imm11)];
        // A conditional branch may also fall through, past its delay slot, to n + 2.
        if (pr.lowerOp != VuLowerOp::B && pr.lowerOp != VuLowerOp::BAL) target = target | in[wrap(n + 2)];
      }
      return transfer(wrap(n + 1), target);
    }
    return in[wrap(n + 1)];
  };
  // Starts with nothing live and repeats until a pass changes nothing. Going from the last pair
  // down carries facts through straight code in one pass; backward branches need more.
  for (int pass = 0; pass < 256; ++pass) {
    bool changed = false;
    for (u32 n = count; n-- > 0;) {
      Live next = transfer(n, successor(n));
      if (!(next == in[n])) {
        in[n] = next;
        changed = true;
      }
    }
    if (!changed) break;
  }
  for (u32 n = 0; n < count; ++n) {
    j.liveFlags[n] = 0;
    if (!produces[n]) continue;
    Live s = successor(n);
    // Bit 1 stands for MAC, 2 for status and 4 for sticky. Readers at any distance count, also
    // those closer than four pairs.
    j.liveFlags[n] = (s.m ? 1 : 0) | (s.s ? 2 : 0) | (s.t ? 4 : 0);
  }
}

// Walks the pairs reachable from startIndex and returns 2 if flags may be observed, otherwise 1.
// The verdict is stored per start address. The count must be between 1 and 2048, the size of the
// visited set.
u8 VectorUnit::classifyProgram(u32 startIndex, u32 count) {
  VuJit& j = jit();
  std::vector<bool> visited(2048, false);
  std::vector<u32> queue;
  queue.reserve(64);
  auto push = [&](i64 idx) {
    i64 m = idx % static_cast<i64>(count);
    if (m < 0) m += count;
    if (!visited[m]) {
      visited[m] = true;
      queue.push_back(static_cast<u32>(m));
    }
  };
  auto readsFlags = [&](u32 idx) {
    const DecodedPair& pr = decodedPairs[idx % count];
    // A register jump hides its target, so it counts as a reader if the program has one somewhere;
    // if not, it cannot lead to one.
    return isFlagReader(pr) || (!pr.iBit && isLinkOrJump(pr.lowerOp) && j.programExactFlags);
  };
  bool observing = false, endSeen = false;
  push(startIndex);
  for (size_t head = 0; head < queue.size() && !observing; ++head) {
    u32 u = queue[head];
    const DecodedPair& pr = decodedPairs[u];
    if (!pr.iBit && readsFlags(u)) {
      observing = true;
      break;
    }
    if (pr.eBit) {
      endSeen = true;
      // The pair after the end bit still runs, so it is checked, but the walk goes no further on
      // this path.
      if (readsFlags(u + 1)) observing = true;
      continue;
    }
    if (isRelativeBranch(pr)) {
      i32 imm11 = static_cast<i32>(pr.lowerWord << 21) >> 21;
      push(static_cast<i64>(u) + 1 + imm11);
      // The delay slot is checked here because it is not queued; queueing it would also follow its
      // fall-through.
      if (readsFlags(u + 1)) {
        observing = true;
        break;
      }
      // BAL queues the pair after its delay slot too, since the called code may return there.
      if (pr.lowerOp != VuLowerOp::B) push(static_cast<i64>(u) + 2);
      continue;
    }
    push(static_cast<i64>(u) + 1);
  }
  // A walk that meets no end bit is given the cautious verdict.
  if (!endSeen) observing = true;
  u8 cls = observing ? 2 : 1;
  j.programClass[startIndex] = cls;
  return cls;
}

}  // namespace halx::vu
