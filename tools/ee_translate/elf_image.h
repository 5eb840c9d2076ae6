// Reader for the guest executables the generator translates: ET_EXEC,
// 32-bit, little-endian, MIPS. Keeps the loadable bytes addressable by guest
// address, the executable ranges and the symbol table when present.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ee_translate {

struct ElfSegment {
  uint32_t vaddr = 0;
  uint32_t memSize = 0;
  std::vector<uint8_t> bytes;  // file bytes, memSize long (bss zero-filled)
  bool executable = false;
};

struct ElfSymbol {
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  uint8_t type = 0;  // STT_*
  uint8_t bind = 0;  // STB_*
};

struct ElfRange {
  uint32_t start = 0;
  uint32_t end = 0;  // exclusive
  std::string name;
  bool writable = true;  // false: the section says the program never writes it
};

class ElfImage {
 public:
  // Throws std::runtime_error naming the fault for anything it cannot read.
  static ElfImage parse(const std::vector<uint8_t>& file);

  uint32_t entry() const { return entry_; }
  const std::vector<ElfSegment>& segments() const { return segments_; }
  const std::vector<ElfSymbol>& symbols() const { return symbols_; }
  // Executable ranges: SHF_EXECINSTR sections, else executable segments.
  const std::vector<ElfRange>& textRanges() const { return text_; }
  // Allocated ranges that are not executable (where jump tables and
  // function-pointer tables live).
  const std::vector<ElfRange>& dataRanges() const { return data_; }

  std::optional<uint32_t> word(uint32_t addr) const;
  bool isText(uint32_t addr) const;
  std::optional<uint32_t> symbolAddress(const std::string& name) const;

 private:
  uint32_t entry_ = 0;
  std::vector<ElfSegment> segments_;
  std::vector<ElfSymbol> symbols_;
  std::vector<ElfRange> text_;
  std::vector<ElfRange> data_;
};

}  // namespace ee_translate
