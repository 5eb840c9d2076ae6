// Code regions: one modified bit per word of executable guest code.
#include "runtime/memory/code_regions.h"

#include <algorithm>
#include <iostream>

#include "runtime/memory/ps2_memory.h"
#include "savestate/state_bytes.h"

void CodeRegions::add(u32 start, u32 end) {
  // The order matters: once start >= end is ruled out, end - start cannot wrap. A range of exactly
  // PS2_RAM_SIZE is still accepted.
  if (start >= end || end - start > PS2_RAM_SIZE) {
    std::cerr << (start >= end ? "Ignoring invalid code region: start=0x" : "Ignoring oversized code region: start=0x")
              << std::hex << start << " end=0x" << end << std::dec << std::endl;
    return;
  }
  // Only an exact repeat is dropped. Overlapping ranges stay separate, each with its own bits.
  for (const CodeRegion& r : regions_)
    if (r.start == start && r.end == end) return;
  CodeRegion region;
  region.start = start;
  region.end = end;
  // Rounds up so that a partial last word gets a bit: 6 bytes give (6 + 3) / 4 = 2.
  region.modifiedBits.assign((u64(end) - start + 3) / 4, false);
  regions_.push_back(std::move(region));
}

void CodeRegions::markWritten(u32 addr, u32 len) {
  if (len == 0) return;
  // The sum is 64-bit so that a write reaching the top of the address space does not wrap to a low
  // end.
  const u64 lo = addr, hi = u64(addr) + len;
  for (CodeRegion& r : regions_) {
    if (!(r.start < hi && lo < r.end)) continue;
    const u64 stop = std::min<u64>(r.end, hi);
    // Clips the write to the region and counts words from the region's start: 4 bytes at 0x100008
    // in a region from 0x100000 set bit 2.
    for (u64 a = std::max<u64>(lo, r.start); a < stop; a += 4) {
      const u64 bit = (a - r.start) / 4;
      // load takes the bit count as stored, without comparing it with start and end, so the index
      // is checked here.
      if (bit < r.modifiedBits.size()) r.modifiedBits[bit] = true;
    }
  }
}

bool CodeRegions::contains(u32 addr) const {
  for (const CodeRegion& r : regions_)
    if (addr >= r.start && addr < r.end) return true;
  return false;
}

void CodeRegions::save(savestate::ByteWriter& o) const {
  o.put<u32>(u32(regions_.size()));
  for (const CodeRegion& r : regions_) {
    o.put<u32>(r.start);
    o.put<u32>(r.end);
    const u32 bits = u32(r.modifiedBits.size());
    o.put<u32>(bits);
    std::vector<u8> packed((bits + 7) / 8, 0);
    for (u32 i = 0; i < bits; ++i)
      if (r.modifiedBits[i]) packed[i / 8] |= u8(1u << (i % 8));
    o.bytes(packed.data(), packed.size());
  }
}

bool CodeRegions::load(savestate::ByteReader& in) {
  const u32 regionCount = in.get<u32>();
  // Caps the count before the vector is sized, so a damaged state cannot demand a huge allocation.
  if (!in.ok() || regionCount > 4096) return false;
  std::vector<CodeRegion> regions(regionCount);
  for (CodeRegion& r : regions) {
    r.start = in.get<u32>();
    r.end = in.get<u32>();
    const u32 bits = in.get<u32>();
    // 0x800000 bits cover 32 MiB at one bit per word, the largest region add accepts.
    if (!in.ok() || bits > 0x800000) return false;
    const u8* packed = in.skip((bits + 7) / 8);
    if (!packed) return false;
    r.modifiedBits.assign(bits, false);
    for (u32 i = 0; i < bits; ++i) r.modifiedBits[i] = (packed[i / 8] >> (i % 8)) & 1;
  }
  // The current regions are replaced only after every entry was read, so a failed load leaves them
  // as they were.
  regions_ = std::move(regions);
  return true;
}
