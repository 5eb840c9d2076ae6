// Pair decode, dependency records and the per-start program classification.
#include <vector>

#include "vu/vector_unit.h"

namespace velquor::vu {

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
  if (reg == 0 || mask == 0) return;
  if (vfWriteReg == 0) {
    vfWriteReg = reg;
    vfWriteMask = mask;
  } else if (vfWriteReg == reg) {
    vfWriteMask |= mask;
  }
}

VuDeps VectorUnit::decodeLowerDeps(u32 lower, u8 unit) {
  VuDeps d;
  if (lower == 0 || lower == 0x8000033C) return d;
  if (lower > 0x81FFFFFFu) {
    d.reserved = true;
    return d;
  }
  const u32 op = lower >> 25;
  const u8 dest = (lower >> 21) & 15;
  const u8 ft = (lower >> 16) & 31, fs = (lower >> 11) & 31;
  const u8 it = ft & 15, is = fs & 15, id = (lower >> 6) & 15;
  const u8 fsfMask = static_cast<u8>(8 >> ((lower >> 21) & 3));
  const u8 ftfMask = static_cast<u8>(8 >> ((lower >> 23) & 3));
  auto readVi = [&](u8 r) { if (r) d.viReads |= 1u << r; };
  auto writeVi = [&](u8 r) { if (r) d.viWrites |= 1u << r; };
  auto set = [&](u8 latency, u8 cls) {
    d.latency = latency;
    d.unitClass = cls;
  };
  switch (op) {
    case 0x00: d.addVfWrite(ft, dest); readVi(is); set(4, 2); return d;
    case 0x01: d.addVfRead(fs, dest); readVi(it); set(1, 2); return d;
    case 0x04: readVi(is); writeVi(it); set(4, 2); return d;
    case 0x05: readVi(is); readVi(it); set(1, 2); return d;
    case 0x08:
    case 0x09: readVi(is); writeVi(it); set(1, 5); d.viBypass = true; return d;
    case 0x10:
    case 0x12:
    case 0x13: writeVi(1); set(1, 5); d.readsClip = true; return d;
    case 0x11: set(4, 1); d.writesClip = true; return d;
    case 0x14:
    case 0x16:
    case 0x17: writeVi(it); set(1, 5); return d;
    case 0x15: set(4, 1); return d;
    case 0x18:
    case 0x1A:
    case 0x1B: readVi(is); writeVi(it); set(1, 5); return d;
    case 0x1C: writeVi(it); set(1, 5); d.readsClip = true; return d;
    case 0x20: set(0, 6); return d;
    case 0x21: writeVi(it); set(1, 6); return d;
    case 0x24:
    case 0x2C:
    case 0x2D:
    case 0x2E:
    case 0x2F: readVi(is); set(0, 6); return d;
    case 0x25: readVi(is); writeVi(it); set(1, 6); return d;
    case 0x28:
    case 0x29: readVi(is); readVi(it); set(0, 6); return d;
    case 0x40: break;
    default: d.reserved = true; return d;
  }
  const u32 funct = lower & 0x3F;
  if (funct < 0x3C) {
    switch (funct) {
      case 0x30: case 0x31: case 0x34: case 0x35:
        readVi(is); readVi(it); writeVi(id); set(1, 5); d.viBypass = true; return d;
      case 0x32: readVi(is); writeVi(it); set(1, 5); d.viBypass = true; return d;
      default: d.reserved = true; return d;
    }
  }
  const u32 index = (((lower >> 6) & 0x1F) << 2) | (lower & 3);
  const bool vu1Only = index == 0x64 || index == 0x6C || (index >= 0x70 && index <= 0x7E);
  if (vu1Only && unit != 1) {
    d.reserved = true;
    return d;
  }
  switch (index) {
    case 0x30: d.addVfRead(fs, dest); d.addVfWrite(ft, dest); set(4, 1); return d;
    case 0x31: d.addVfRead(fs, 15); d.addVfWrite(ft, dest); set(4, 1); return d;
    case 0x34:
    case 0x36:
      d.addVfWrite(ft, dest); readVi(is); writeVi(is); set(4, 2); d.viLatency = 1; d.viBypass = true;
      return d;
    case 0x35:
    case 0x37: d.addVfRead(fs, dest); readVi(it); writeVi(it); set(1, 2); d.viBypass = true; return d;
    case 0x38: d.addVfRead(fs, fsfMask); d.addVfRead(ft, ftfMask); set(7, 3); return d;
    case 0x39: d.addVfRead(ft, ftfMask); set(7, 3); return d;
    case 0x3A: d.addVfRead(fs, fsfMask); d.addVfRead(ft, ftfMask); set(13, 3); return d;
    case 0x3B: set(0, 3); d.waitsQ = true; return d;
    case 0x3C: d.addVfRead(fs, fsfMask); writeVi(it); set(1, 5); d.viBypass = true; return d;
    case 0x3D: d.addVfWrite(ft, dest); readVi(is); set(4, 1); return d;
    case 0x3E: readVi(is); writeVi(it); set(4, 2); return d;
    case 0x3F: readVi(is); readVi(it); set(1, 2); return d;
    case 0x40:
    case 0x41: d.addVfWrite(ft, dest); set(4, 1); return d;
    case 0x42:
    case 0x43: d.addVfRead(fs, fsfMask); set(1, 5); return d;
    case 0x64: d.addVfWrite(ft, dest); set(4, 1); return d;
    case 0x68:
    case 0x69: writeVi(it); set(1, 5); return d;
    case 0x6C: readVi(is); set(2, 7); return d;
    case 0x70: d.addVfRead(fs, 14); set(11, 4); return d;
    case 0x71:
    case 0x72: d.addVfRead(fs, 14); set(18, 4); return d;
    case 0x73: d.addVfRead(fs, 14); set(24, 4); return d;
    case 0x74: d.addVfRead(fs, 12); set(54, 4); return d;
    case 0x75: d.addVfRead(fs, 10); set(54, 4); return d;
    case 0x76: d.addVfRead(fs, 15); set(12, 4); return d;
    case 0x78:
    case 0x7A: d.addVfRead(fs, fsfMask); set(12, 4); return d;
    case 0x79: d.addVfRead(fs, fsfMask); set(18, 4); return d;
    case 0x7B: set(0, 4); d.waitsP = true; return d;
    case 0x7C: d.addVfRead(fs, fsfMask); set(29, 4); return d;
    case 0x7D: d.addVfRead(fs, fsfMask); set(54, 4); return d;
    case 0x7E: d.addVfRead(fs, fsfMask); set(44, 4); return d;
    default: d.reserved = true; return d;
  }
}

VuDeps VectorUnit::decodeUpperDeps(u32 upper) {
  VuDeps d;
  d.unitClass = 1;
  d.latency = 4;
  const u32 funct = upper & 0x3F;
  const u8 dest = (upper >> 21) & 15;
  const u8 ft = (upper >> 16) & 31, fs = (upper >> 11) & 31, fd = (upper >> 6) & 31;
  const u8 bcLane = static_cast<u8>(8 >> (upper & 3));
  if (funct <= 0x2F) {
    // The outer product reads fs and ft rotated: lane x of the result
    // needs fs.y, so both read x, y and z whatever the destination.
    if (dest) d.addVfRead(fs, funct == 0x2E ? 14 : dest);
    if (fd && dest) d.addVfWrite(fd, dest);
    if (funct <= 0x1B) d.addVfRead(ft, bcLane);
    else if (funct >= 0x28 && (dest || funct == 0x2E)) d.addVfRead(ft, funct == 0x2E ? 14 : dest);
    if ((funct >= 0x08 && funct <= 0x0F) || funct == 0x21 || funct == 0x23 || funct == 0x25 ||
        funct == 0x27 || funct == 0x29 || funct == 0x2D || funct == 0x2E)
      d.accReadMask = dest;
    return d;
  }
  if (funct < 0x3C) {
    d.reserved = true;
    return d;
  }
  const u32 sub = (((upper >> 6) & 0x1F) << 2) | (upper & 3);
  const bool accForm = sub <= 15 || (sub >= 24 && sub <= 28) || sub == 30 ||
                       (sub >= 32 && sub <= 42) || (sub >= 44 && sub <= 46);
  if (accForm) {
    if (dest) d.addVfRead(fs, sub == 46 ? 14 : dest);
    if (sub <= 27) d.addVfRead(ft, bcLane);
    else if ((sub == 40 || sub == 41 || sub == 42 || sub == 44 || sub == 45) && dest)
      d.addVfRead(ft, dest);
    else if (sub == 46) d.addVfRead(ft, 14);
    d.accWriteMask = dest;
    if ((sub >= 8 && sub <= 15) || sub == 33 || sub == 35 || sub == 37 || sub == 39 || sub == 41 ||
        sub == 45)
      d.accReadMask = dest;
    return d;
  }
  if ((sub >= 16 && sub <= 23) || sub == 29) {
    d.addVfRead(fs, dest);
    d.addVfWrite(ft, dest);
    return d;
  }
  if (sub == 31) {
    d.addVfRead(fs, 14);
    d.addVfRead(ft, 1);
    d.writesClip = true;
    return d;
  }
  if (sub == 47 || sub == 48) {
    d.latency = 0;
    d.unitClass = 0;
    return d;
  }
  d.reserved = true;
  return d;
}

DecodedPair VectorUnit::decodePair(const u8* micro, u32 pcBytes, u8 unitNumber) {
  DecodedPair pr;
  pr.lowerWord = readLe32(micro + pcBytes);
  pr.upperWord = readLe32(micro + pcBytes + 4);
  pr.iBit = (pr.upperWord >> 31) & 1;
  pr.eBit = (pr.upperWord >> 30) & 1;
  pr.mBit = (pr.upperWord >> 29) & 1;
  pr.dBit = (pr.upperWord >> 28) & 1;
  pr.tBit = (pr.upperWord >> 27) & 1;
  pr.upperDeps = decodeUpperDeps(pr.upperWord);
  if (!pr.iBit) pr.lowerDeps = decodeLowerDeps(pr.lowerWord, unitNumber);
  const VuDeps& lo = pr.lowerDeps;
  u8 w = pr.upperDeps.vfWriteReg;
  if (w) {
    bool lowerWrites = lo.vfWriteReg == w;
    bool lowerReads = (lo.readCount > 0 && lo.read0Reg == w && (lo.read0Mask || lowerWrites)) ||
                      (lo.readCount > 1 && lo.read1Reg == w && (lo.read1Mask || lowerWrites));
    if (lowerReads || lowerWrites) pr.hazardReg = w;
    if (lowerWrites) pr.sameDestReg = w;
  }
  for (u8 n = 1; n < 16; ++n)
    if (lo.viWrites & (1u << n)) {
      pr.viWriteReg = n;
      break;
    }
  return pr;
}

namespace {

bool isUpperNop(u32 upper) {
  if ((upper & 0x3C) != 0x3C) return false;
  u32 sub = (((upper >> 6) & 0x1F) << 2) | (upper & 3);
  return sub == 47 || sub == 48;
}
bool isFlagReader(u32 op) { return op >= 0x14 && op <= 0x1B; }

}  // namespace

void VectorUnit::decodeProgram(const u8* micro, u32 size, const VuHost* hostIn, u64 generation) {
  VuJit& j = jit();
  const u32 count = std::min<u32>(size / 8, 2048);
  bool flagReads = unit == 0;
  if (size > 7) {
    for (u32 n = 0; n < count; ++n) {
      decodedPairs[n] = decodePair(micro, n * 8, unit);
      const DecodedPair& pr = decodedPairs[n];
      u8 skip = 0;
      if (isUpperNop(pr.upperWord)) skip |= 1;
      if (!pr.iBit && pr.lowerWord == 0x8000033C) skip |= 2;
      j.skipBits[n] = skip;
      if (!pr.iBit && isFlagReader(pr.lowerWord >> 25)) flagReads = true;
    }
  }
  if (unit == 1 && size > 7) {
    if (flagReads) analyseFlagLiveness(count);
    else std::memset(j.liveFlags, 0, sizeof(j.liveFlags));
  }
  j.programExactFlags = flagReads;
  exactFlags = flagReads;
  std::memset(j.programClass, 0, sizeof(j.programClass));
  j.decodedMicro = micro;
  j.decodedHost = hostIn;
  j.decodedGeneration = generation;
  j.discardBlocks();
  decodedSize = size;
  decodedMicro = micro;
  decodedHost = hostIn;
  decodedGeneration = generation;
  decodedValid = true;
}

namespace {

// Upper instructions that produce MAC/status values (dest nonzero, not
// MAX/MINI/ITOF/FTOI/ABS/CLIP/NOP/reserved).
bool producesFlags(u32 upper) {
  if (((upper >> 21) & 15) == 0) return false;
  u32 funct = upper & 0x3F;
  if (funct < 0x3C) {
    if (funct >= 0x30) return false;
    if ((funct >= 0x10 && funct <= 0x17) || funct == 0x1D || funct == 0x1F || funct == 0x2B || funct == 0x2F)
      return false;
    return true;
  }
  u32 sub = (((upper >> 6) & 0x1F) << 2) | (upper & 3);
  if (sub >= 16 && sub <= 23) return false;
  if (sub == 29 || sub == 31 || sub == 43 || sub >= 47) return false;
  return true;
}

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
  u32 op = pr.lowerWord >> 25;
  u32 imm12 = (((pr.lowerWord >> 21) & 1) << 11) | (pr.lowerWord & 0x7FF);
  switch (op) {
    case 0x14: u.status = u.sticky = true; break;
    case 0x15: u.fsset = true; break;
    case 0x16: u.status = (imm12 & 0xF) != 0; u.sticky = (imm12 & 0x3C0) != 0; break;
    case 0x17: u.status = (imm12 & 0xF) != 0xF; u.sticky = (imm12 & 0x3C0) != 0x3C0; break;
    case 0x18: case 0x1A: case 0x1B: u.mac = true; break;
    default: break;
  }
  if (pr.lowerDeps.reserved) u.opaque = true;
  if (op == 0x40 && (pr.lowerWord & 0x3C) == 0x3C) {
    u32 index = (((pr.lowerWord >> 6) & 0x1F) << 2) | (pr.lowerWord & 3);
    if (index == 0x74 || index == 0x75 || index >= 0x7C) u.opaque = true;
  }
  return u;
}

}  // namespace

void VectorUnit::analyseFlagLiveness(u32 count) {
  VuJit& j = jit();
  std::vector<LowerFlagUse> use(count);
  std::vector<bool> produces(count);
  bool needMac = false, needStatus = false, needSticky = false, anyEnd = false;
  for (u32 n = 0; n < count; ++n) {
    use[n] = lowerFlagUse(decodedPairs[n]);
    produces[n] = producesFlags(decodedPairs[n].upperWord);
    needMac |= use[n].mac || use[n].opaque;
    needStatus |= use[n].status || use[n].opaque;
    needSticky |= use[n].sticky || use[n].opaque;
    anyEnd |= decodedPairs[n].eBit;
  }
  if (!anyEnd) {
    for (u32 n = 0; n < count; ++n) j.liveFlags[n] = produces[n] ? 7 : 0;
    return;
  }
  auto wrap = [&](i64 idx) {
    i64 m = idx % static_cast<i64>(count);
    return static_cast<u32>(m < 0 ? m + count : m);
  };
  auto transfer = [&](u32 n, Live x) {
    if (produces[n]) {
      x.m &= 7;
      x.s &= 7;
    }
    if (use[n].fsset) x.t &= 7;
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
  auto successor = [&](u32 n) {
    const DecodedPair& pr = decodedPairs[n];
    if (pr.eBit) return transfer(wrap(n + 1), Live{});
    u32 op = pr.iBit ? 0xFFFFFFFF : pr.lowerWord >> 25;
    if (!pr.iBit && pr.lowerDeps.unitClass == 6) {
      Live target;
      if (op == 0x24 || op == 0x25) {
        target = {u8(needMac ? 31 : 0), u8(needStatus ? 31 : 0), u8(needSticky ? 31 : 0)};
      } else {
        i32 imm11 = static_cast<i32>(pr.lowerWord << 21) >> 21;
        target = in[wrap(static_cast<i64>(n) + 1 + imm11)];
        if (op != 0x20 && op != 0x21) target = target | in[wrap(n + 2)];
      }
      return transfer(wrap(n + 1), target);
    }
    return in[wrap(n + 1)];
  };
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
    j.liveFlags[n] = (s.m ? 1 : 0) | (s.s ? 2 : 0) | (s.t ? 4 : 0);
  }
}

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
    if (pr.iBit) return false;
    u32 op = pr.lowerWord >> 25;
    return isFlagReader(op) || ((op == 0x24 || op == 0x25) && j.programExactFlags);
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
      if (readsFlags(u + 1)) observing = true;
      continue;
    }
    u32 op = pr.iBit ? 0xFFFFFFFF : pr.lowerWord >> 25;
    bool isBranch = op == 0x20 || op == 0x21 || (op >= 0x28 && op <= 0x2F);
    if (isBranch) {
      i32 imm11 = static_cast<i32>(pr.lowerWord << 21) >> 21;
      push(static_cast<i64>(u) + 1 + imm11);
      if (readsFlags(u + 1)) {
        observing = true;
        break;
      }
      if (op != 0x20) push(static_cast<i64>(u) + 2);
      continue;
    }
    push(static_cast<i64>(u) + 1);
  }
  if (!endSeen) observing = true;
  u8 cls = observing ? 2 : 1;
  j.programClass[startIndex] = cls;
  return cls;
}

}  // namespace velquor::vu
