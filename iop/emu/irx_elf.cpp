/*
 * Turns the bytes of an IRX image into code in IOP RAM and reports where it landed. The header is
 * checked first, then the segment and section tables are read, and their lowest and highest
 * addresses give a base and a delta, the load address minus the link address. The copy goes by
 * segments if a loadable one exists and otherwise by sections. Relocation patches words already in
 * RAM, so it must follow the copy. Entry and gp come last and use the same delta.
 */
#include "iop/emu/irx_elf.h"

#include <algorithm>
#include <cstring>

#include "iop/emu/iop_memory.h"

namespace halx::iop {
namespace {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtRegInfo = 0x70000000;
constexpr uint32_t kPtIopModule = 0x70000080;
constexpr uint32_t kShtSymtab = 2, kShtRela = 4, kShtNobits = 8, kShtRel = 9, kShtRegInfo = 0x70000006;
constexpr uint32_t kShfAlloc = 2;
constexpr uint16_t kEtExec = 2;

struct Segment {
  uint32_t type, offset, vaddr, filesz, memsz;
};
struct Section {
  uint32_t type, flags, addr, offset, size, link, info, addralign, entsize;
};
// A HI16 waiting for its LO16, since the sign of the low half decides whether the high half takes
// a carry.
struct PendingHi16 {
  uint32_t place, symbolValue, symbolIndex;
};

// A view of the caller's bytes, which it does not own. The readers do no bounds test, so a caller
// must first establish the range with holds or a table check.
class Image {
 public:
  Image(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t size() const { return size_; }
  // Once offset <= size_ is known the subtraction cannot wrap, while offset + length could for
  // huge values.
  bool holds(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
  uint16_t u16(size_t at) const { return static_cast<uint16_t>(data_[at] | (data_[at + 1] << 8)); }
  uint32_t u32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, data_ + at, 4);
    return v;
  }
  const uint8_t* at(size_t offset) const { return data_ + offset; }

 private:
  const uint8_t* data_;
  size_t size_;
};

bool validHeader(const Image& im) {
  const uint8_t* e = im.at(0);
  return e[0] == 0x7F && e[1] == 'E' && e[2] == 'L' && e[3] == 'F' && e[4] == 1 && e[5] == e[4] &&
         im.u16(18) == 8 && im.u16(40) >= 52;
}

// A table that is absent, has entries shorter than 32 bytes or runs past the file gives an empty
// vector, so parse sees an image without segments.
std::vector<Segment> readSegments(const Image& im) {
  const uint32_t off = im.u32(28), entsize = im.u16(42), count = im.u16(44);
  std::vector<Segment> out;
  if (count == 0 || entsize < 32 || off > im.size() || uint64_t{entsize} * count > im.size() - off) return out;
  for (uint32_t k = 0; k < count; ++k) {
    const size_t p = off + size_t{k} * entsize;
    out.push_back({im.u32(p), im.u32(p + 4), im.u32(p + 8), im.u32(p + 16), im.u32(p + 20)});
  }
  return out;
}

std::vector<Section> readSections(const Image& im) {
  const uint32_t off = im.u32(32), entsize = im.u16(46), count = im.u16(48);
  std::vector<Section> out;
  if (count == 0 || entsize < 40 || off > im.size() || uint64_t{entsize} * count > im.size() - off) return out;
  for (uint32_t k = 0; k < count; ++k) {
    const size_t p = off + size_t{k} * entsize;
    out.push_back({im.u32(p + 4), im.u32(p + 8), im.u32(p + 12), im.u32(p + 16), im.u32(p + 20), im.u32(p + 24),
                   im.u32(p + 28), im.u32(p + 32), im.u32(p + 36)});
  }
  return out;
}

bool allocated(const Section& s) { return (s.flags & kShfAlloc) && s.size != 0; }
// Written as a subtraction so that a large byte count cannot wrap past the test.
bool fitsInRam(uint32_t dst, uint32_t bytes) { return dst < kIopRamBytes && bytes <= kIopRamBytes - dst; }

// Returns false at the first bad segment; segments copied before it stay in RAM.
bool copySegments(const Image& im, const std::vector<Segment>& segments, uint32_t delta, IopMemory& m) {
  for (const Segment& s : segments) {
    if (s.type != kPtLoad || s.memsz == 0) continue;
    const uint32_t dst = s.vaddr + delta;
    // memsz must be at least filesz, or the zero-filled tail length computed below would wrap.
    if (!im.holds(s.offset, s.filesz) || s.memsz < s.filesz || !fitsInRam(dst, s.memsz)) return false;
    if (!m.writeBlock(dst, im.at(s.offset), s.filesz) || !m.zeroBlock(dst + s.filesz, s.memsz - s.filesz)) return false;
  }
  return true;
}

// Sections with a link address keep their relative places. Those at address 0 are packed one after
// another from the base, each at its own alignment.
bool copySections(const Image& im, std::vector<Section>& sections, uint32_t base, uint32_t delta, IopMemory& m) {
  uint32_t running = base;
  for (Section& s : sections) {
    if (!allocated(s)) continue;
    uint32_t dst = s.addr + delta;
    if (s.addr == 0) {
      const uint32_t a = std::max<uint32_t>(s.addralign, 4);
      // Rounds up to the alignment, at least 4: running 0x10004 with alignment 16 gives 0x10010.
      dst = static_cast<uint32_t>((uint64_t{running} + a - 1) & ~(uint64_t{a} - 1));
      // Stored back as a link address, so that addr + delta in the relocator yields the place
      // chosen here.
      s.addr = dst - delta;
      running = dst + s.size;
    }
    if (!fitsInRam(dst, s.size)) return false;
    if (s.type == kShtNobits) {
      if (!m.zeroBlock(dst, s.size)) return false;
    } else if (!im.holds(s.offset, s.size) || !m.writeBlock(dst, im.at(s.offset), s.size)) {
      return false;
    }
  }
  return true;
}

uint32_t signExtend16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }

// Patches the copied image in place. HI16 entries are held in pending_ until a LO16 of the same
// symbol arrives, so entries must be applied in table order.
class Relocator {
 public:
  Relocator(const Image& im, const std::vector<Section>& sections, uint32_t delta, uint32_t base, bool iopRelocatable,
            IopMemory& m)
      : im_(im), sections_(sections), delta_(delta), base_(base), iop_(iopRelocatable), m_(m) {}

  bool run() {
    for (const Section& s : sections_) {
      if (s.type == kShtRel || s.type == kShtRela) relocateSection(s);
    }
    return complete_;
  }

 private:
  void relocateSection(const Section& s) {
    if (s.info >= sections_.size()) return;
    const uint32_t target = sections_[s.info].addr + delta_;
    const Section* symtab = nullptr;
    if (s.link < sections_.size()) {
      const Section& t = sections_[s.link];
      if (t.type == kShtSymtab && t.entsize >= 16 && im_.holds(t.offset, t.size)) symtab = &t;
    }
    const bool rela = s.type == kShtRela;
    // The minimum keeps the loop advancing when entsize is zero and keeps each entry's reads
    // inside the table.
    const uint32_t entry = std::max<uint32_t>(s.entsize, rela ? 12 : 8);
    if (!im_.holds(s.offset, s.size)) return;
    for (uint64_t off = 0; off + entry <= s.size; off += entry) {
      const size_t p = s.offset + off;
      apply(im_.u32(p), im_.u32(p + 4), rela, rela ? im_.u32(p + 8) : 0, target, symtab);
    }
  }

  // With the IOP types, symbol 0 or an index outside the table means the image base; otherwise
  // such an index gives 0. A symbol with section index 0 is undefined and its value is not moved
  // by delta.
  uint32_t symbolValue(uint32_t index, const Section* symtab) const {
    const uint32_t count = symtab ? symtab->size / symtab->entsize : 0;
    if (index < count && (!iop_ || index != 0)) {
      const size_t p = symtab->offset + size_t{index} * symtab->entsize;
      return im_.u32(p + 4) + (im_.u16(p + 14) != 0 ? delta_ : 0);
    }
    return iop_ ? base_ : 0;
  }

  void apply(uint32_t offset, uint32_t info, bool rela, uint32_t addend, uint32_t target, const Section* symtab) {
    const uint32_t type = info & 0xFF, index = info >> 8;
    const uint32_t s = symbolValue(index, symtab);
    // Offsets count from the image base for the IOP types and from the target section otherwise.
    // The 64-bit sum cannot wrap, so the range test below sees the true address.
    const uint64_t place = uint64_t{offset} + (iop_ ? base_ : target);
    if (place > 0xFFFFFFFFu || place + 3 >= kIopRamBytes) {
      complete_ = false;
      return;
    }
    const uint32_t p = static_cast<uint32_t>(place);
    uint32_t w = m_.read32(p);
    // REL entries have no addend field; their addend is the word already in RAM.
    const uint32_t a = rela ? addend : w;
    switch (type) {
      case 0: return;
      case 1: w = (w & 0xFFFF0000) | ((s + a) & 0xFFFF); break;
      case 2:
      case 3: w = s + a; break;
      // The jump field holds a word index: field 0x40 is byte 0x100, and with s = 0x10000 it
      // becomes 0x4040. The opcode bits are kept.
      case 4: w = (w & 0xFC000000) | (((s + ((w & 0x3FFFFFF) << 2)) >> 2) & 0x3FFFFFF); break;
      case 5: pending_.push_back({p, s, index}); return;
      case 6: w = lo16(w, s, index); break;
      default: complete_ = false; return;
    }
    m_.write32(p, w);
  }

  // Pairs every pending HI16 of the symbol with this LO16, then fills the LO16.
  uint32_t lo16(uint32_t w, uint32_t s, uint32_t index) {
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->symbolIndex != index) {
        ++it;
        continue;
      }
      uint32_t h = m_.read32(it->place);
      // The CPU sign-extends the low half when it adds it, so 0x8000 is added to round the high
      // half. For symbol 0x18000 and zero addends, full is 0x20000 and the high half 2; the low
      // half 0x8000 then counts as -0x8000 and gives 0x18000 again.
      const int64_t full = static_cast<int64_t>(static_cast<int32_t>(signExtend16(h))) * 65536 + it->symbolValue +
                           static_cast<int32_t>(signExtend16(w)) + 0x8000;
      h = (h & 0xFFFF0000) | (static_cast<uint32_t>(static_cast<int32_t>(static_cast<uint32_t>(full)) >> 16) & 0xFFFF);
      m_.write32(it->place, h);
      it = pending_.erase(it);
    }
    // The carry out of 16 bits is dropped here because the paired HI16 has already absorbed it.
    return (w & 0xFFFF0000) | ((s + (w & 0xFFFF)) & 0xFFFF);
  }

  const Image& im_;
  const std::vector<Section>& sections_;
  uint32_t delta_, base_;
  bool iop_;
  IopMemory& m_;
  bool complete_ = true;
  std::vector<PendingHi16> pending_;
};

// Entry and gp from the module header, then the register-information records.
void findEntryAndGp(const Image& im, const std::vector<Segment>& segments, const std::vector<Section>& sections,
                    uint32_t delta, IrxPlacement& out) {
  // The ELF header entry is the default; a module header segment replaces it below.
  out.entry = im.u32(24) + delta;
  out.gp = 0;
  for (const Segment& s : segments) {
    if (s.type == kPtIopModule && s.filesz >= 12 && im.holds(s.offset, 12)) {
      out.entry = im.u32(s.offset + 4) + delta;
      if (im.u32(s.offset + 8)) out.gp = im.u32(s.offset + 8) + delta;
      break;
    }
  }
  if (out.gp) return;
  for (const Segment& s : segments) {
    if (s.type == kPtRegInfo && s.filesz >= 24 && im.holds(s.offset, 24)) {
      if (im.u32(s.offset + 20)) {
        out.gp = im.u32(s.offset + 20) + delta;
        return;
      }
      // Just the first such segment is consulted. If its gp is zero, the search goes on in the
      // sections.
      break;
    }
  }
  for (const Section& s : sections) {
    if (s.type == kShtRegInfo && s.size >= 24 && im.holds(s.offset, 24)) {
      out.gp = im.u32(s.offset + 20) ? im.u32(s.offset + 20) + delta : 0;
      return;
    }
  }
}

}  // namespace

IrxPlacement irx_elf::parse(const uint8_t* data, size_t size, IopMemory& memory, uint32_t cursor) {
  IrxPlacement out;
  out.cursor = cursor;
  // 52 bytes cover the fixed header fields read from here on. Shorter input keeps the initial
  // Incomplete status.
  if (!data || size < 52) return out;
  const Image im(data, size);
  if (!validHeader(im)) {
    out.status = IrxStatus::Invalid;
    return out;
  }
  const std::vector<Segment> segments = readSegments(im);
  std::vector<Section> sections = readSections(im);
  uint32_t low = 0xFFFFFFFF, high = 0;
  bool segmentBased = false;
  for (const Segment& s : segments) {
    if (s.type != kPtLoad || s.memsz == 0) continue;
    segmentBased = true;
    low = std::min(low, s.vaddr);
    high = std::max(high, s.vaddr + s.memsz);
  }
  if (!segmentBased) {
    for (const Section& s : sections) {
      if (!allocated(s)) continue;
      low = std::min(low, s.addr);
      high = std::max(high, s.addr + s.size);
    }
  }
  if (low == 0xFFFFFFFF) low = 0;
  // Rounded up to 256 bytes: addresses 0 to 0x1234 give 0x1300. An image with nothing to load
  // still takes 4096 bytes.
  const uint32_t span = static_cast<uint32_t>(((high > low ? uint64_t{high} - low : 4096) + 255) & ~uint64_t{255});
  const uint16_t type = im.u16(16);
  uint32_t delta;
  // Such an image stays at its link address and leaves the arena cursor alone. One that starts
  // above 0 but below the arena is moved into it like a relocatable image.
  if (type == kEtExec && high <= kIopRamBytes && (low == 0 || low >= kModuleArenaStart)) {
    out.base = low;
    delta = 0;
  } else {
    const uint64_t base = (uint64_t{cursor} + 255) & ~uint64_t{255};
    // An image that would end exactly at the arena's end is refused too, and the cursor stays as
    // given.
    if (base + span >= kModuleArenaEnd) {
      out.status = IrxStatus::ArenaExhausted;
      return out;
    }
    out.base = static_cast<uint32_t>(base);
    out.cursor = out.base + span;
    // May wrap, which is harmless in 32-bit arithmetic: low 0x200000 placed at 0x10000 gives
    // 0xFFE10000, and adding it to low yields 0x10000.
    delta = out.base - low;
  }
  out.span = span;
  const bool copied = segmentBased ? copySegments(im, segments, delta, memory)
                                   : copySections(im, sections, out.base, delta, memory);
  if (!copied) return out;
  // A relocation that cannot be applied clears this flag but does not stop the load; the status
  // still becomes Loaded.
  out.relocationsComplete =
      sections.empty() || Relocator(im, sections, delta, out.base, type == 0xFF80 || type == 0xFF81, memory).run();
  findEntryAndGp(im, segments, sections, delta, out);
  out.status = IrxStatus::Loaded;
  return out;
}

}  // namespace halx::iop
