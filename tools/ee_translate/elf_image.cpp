/*
 * Turns the bytes of a 32-bit little-endian MIPS executable into zero-filled segments, code and
 * data ranges and symbols, then answers address and name lookups over them. parse checks the
 * identification first, then reads the program headers, which must yield a loadable segment, and
 * then the section headers, which may be absent. Malformed input throws std::runtime_error,
 * whereas a lookup that finds nothing returns nullopt or false.
 */
#include "tools/ee_translate/elf_image.h"

#include <cstring>
#include <stdexcept>

namespace ee_translate {
namespace {

// Bounds-checked reads at file offsets. It keeps a reference, so the file must outlive it; offsets
// need no alignment because values are copied out.
struct Reader {
  const std::vector<uint8_t>& f;
  uint32_t u32(size_t off) const {
    if (off + 4 > f.size()) throw std::runtime_error("ELF: truncated file");
    uint32_t v;
    std::memcpy(&v, f.data() + off, 4);
    return v;
  }
  uint16_t u16(size_t off) const {
    if (off + 2 > f.size()) throw std::runtime_error("ELF: truncated file");
    uint16_t v;
    std::memcpy(&v, f.data() + off, 2);
    return v;
  }
  // Takes 64-bit arguments so that two 32-bit fields cannot wrap: 0xFFFFFFF0 + 0x20 stays
  // 0x100000010 and is refused. A range ending exactly at the end of the file passes.
  void need(uint64_t off, uint64_t len) const {
    if (off + len > f.size()) throw std::runtime_error("ELF: range outside the file");
  }
};

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPfX = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShfWrite = 1;
constexpr uint32_t kShfAlloc = 2;
constexpr uint32_t kShfExec = 4;

}  // namespace

ElfImage ElfImage::parse(const std::vector<uint8_t>& file) {
  Reader r{file};
  // 52 bytes is the whole ELF32 header, which also covers the direct file[4] and file[5] reads
  // below. The literal is split because the hex escape would otherwise swallow the E.
  if (file.size() < 52 || std::memcmp(file.data(), "\x7F" "ELF", 4) != 0)
    throw std::runtime_error("ELF: not an ELF file");
  if (file[4] != 1) throw std::runtime_error("ELF: not a 32-bit file");
  if (file[5] != 1) throw std::runtime_error("ELF: not little-endian");
  if (r.u16(16) != 2) throw std::runtime_error("ELF: not an executable (ET_EXEC)");
  if (r.u16(18) != 8) throw std::runtime_error("ELF: not a MIPS file");

  ElfImage img;
  img.entry_ = r.u32(24);
  uint32_t phoff = r.u32(28), shoff = r.u32(32);
  uint16_t phentsize = r.u16(42), phnum = r.u16(44);
  uint16_t shentsize = r.u16(46), shnum = r.u16(48), shstrndx = r.u16(50);

  for (uint16_t i = 0; i < phnum; ++i) {
    // Entries are stepped by the file's own entry size, while the 32 bytes used here are checked
    // separately.
    size_t ph = phoff + size_t(i) * phentsize;
    r.need(ph, 32);
    if (r.u32(ph) != kPtLoad) continue;
    uint32_t off = r.u32(ph + 4), vaddr = r.u32(ph + 8), filesz = r.u32(ph + 16);
    uint32_t memsz = r.u32(ph + 20), flags = r.u32(ph + 24);
    // Guarantees that the resize below only grows the segment: 0x100 file bytes with a memory size
    // of 0x180 gain 0x80 zero bytes.
    if (filesz > memsz) throw std::runtime_error("ELF: segment file size above memory size");
    if (memsz > 0x2000000) throw std::runtime_error("ELF: segment larger than guest memory");
    r.need(off, filesz);
    ElfSegment seg;
    seg.vaddr = vaddr;
    seg.memSize = memsz;
    seg.executable = (flags & kPfX) != 0;
    seg.bytes.assign(file.begin() + off, file.begin() + off + filesz);
    seg.bytes.resize(memsz, 0);
    img.segments_.push_back(std::move(seg));
  }
  if (img.segments_.empty()) throw std::runtime_error("ELF: no loadable segment");

  if (shoff && shnum) {
    r.need(shoff, uint64_t(shnum) * shentsize);
    auto sh = [&](uint16_t i) { return shoff + size_t(i) * shentsize; };
    std::vector<char> shstr;
    if (shstrndx < shnum) {
      uint32_t o = r.u32(sh(shstrndx) + 16), s = r.u32(sh(shstrndx) + 20);
      r.need(o, s);
      shstr.assign(file.begin() + o, file.begin() + o + s);
      // Ends a name that runs up to the end of the table.
      shstr.push_back('\0');
    }
    auto secName = [&](uint32_t n) {
      return n < shstr.size() ? std::string(shstr.data() + n) : std::string();
    };
    for (uint16_t i = 0; i < shnum; ++i) {
      uint32_t type = r.u32(sh(i) + 4), flags = r.u32(sh(i) + 8), addr = r.u32(sh(i) + 12);
      uint32_t off = r.u32(sh(i) + 16), size = r.u32(sh(i) + 20), link = r.u32(sh(i) + 24);
      // Executable sections count as text whatever their type; other sections without file
      // contents, such as .bss, are left out of the data ranges.
      if ((flags & kShfAlloc) && size) {
        ElfRange rg{addr, addr + size, secName(r.u32(sh(i))), (flags & kShfWrite) != 0};
        if (flags & kShfExec) img.text_.push_back(rg);
        else if (type != kShtNobits) img.data_.push_back(rg);
      }
      // For a symbol table, link is the section index of its string table.
      if (type == kShtSymtab && link < shnum) {
        uint32_t stroff = r.u32(sh(link) + 16), strsize = r.u32(sh(link) + 20);
        r.need(stroff, strsize);
        r.need(off, size);
        // Starts past the reserved null symbol and ignores a partial last entry: a size of 40
        // reads only the one at 16.
        for (uint32_t s = 16; s + 16 <= size; s += 16) {
          size_t e = off + s;
          ElfSymbol sym;
          uint32_t nameOff = r.u32(e);
          // The name is cut at the end of the string table if no NUL comes first; an offset
          // outside the table leaves it empty.
          if (nameOff < strsize)
            sym.name = std::string(reinterpret_cast<const char*>(file.data() + stroff + nameOff),
                                   strnlen(reinterpret_cast<const char*>(file.data() + stroff + nameOff),
                                           strsize - nameOff));
          sym.value = r.u32(e + 4);
          sym.size = r.u32(e + 8);
          // One byte holds both: 0x12 is type 2, bind 1.
          sym.type = file[e + 12] & 15;
          sym.bind = file[e + 12] >> 4;
          if (r.u16(e + 14) == 0) continue;  // undefined
          img.symbols_.push_back(std::move(sym));
        }
      }
    }
  }
  // Without section headers, or with none marking code, whole executable segments count as text,
  // including their zero-filled tails.
  if (img.text_.empty()) {
    for (const auto& s : img.segments_)
      if (s.executable) img.text_.push_back({s.vaddr, s.vaddr + s.memSize, "segment"});
  }
  return img;
}

std::optional<uint32_t> ElfImage::word(uint32_t addr) const {
  for (const auto& s : segments_) {
    // The 64-bit sums keep an address near the top from wrapping. A word must lie inside one
    // segment; bytes holds memSize bytes, so the zero-filled tail reads as 0.
    if (addr >= s.vaddr && uint64_t(addr) + 4 <= uint64_t(s.vaddr) + s.memSize) {
      uint32_t v;
      std::memcpy(&v, s.bytes.data() + (addr - s.vaddr), 4);
      return v;
    }
  }
  return std::nullopt;
}

bool ElfImage::isText(uint32_t addr) const {
  for (const auto& r : text_)
    if (addr >= r.start && addr < r.end) return true;
  return false;
}

// Where several symbols share a name, the first in table order wins.
std::optional<uint32_t> ElfImage::symbolAddress(const std::string& name) const {
  for (const auto& s : symbols_)
    if (s.name == name) return s.value;
  return std::nullopt;
}

}  // namespace ee_translate
