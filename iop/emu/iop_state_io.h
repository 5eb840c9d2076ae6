// Little-endian byte writer and bounds-checked reader for the IOP state
// blocks. Every read checks the bytes left first; a reader that failed once
// stays failed, so a parser can read a whole record and test ok() once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "savestate/state_bytes.h"

namespace halx::iop {

// The most records of one kind a state block may hold. Every table that is
// saved refuses to grow past it, so any state this system writes loads again.
constexpr uint32_t kIopStateRecordLimit = 4096;

// The IOP blocks' spelling of the one state byte writer and reader: named
// widths, length-prefixed strings and bounded counts.
class StateWriter : public savestate::ByteWriter {
 public:
  using savestate::ByteWriter::ByteWriter;
  void u8(uint8_t v) { put(v); }
  void u16(uint16_t v) { put(v); }
  void u32(uint32_t v) { put(v); }
  void u64(uint64_t v) { put(v); }
  void string(const std::string& s) { text(s); }
};

class StateReader : public savestate::ByteReader {
 public:
  using savestate::ByteReader::ByteReader;
  const uint8_t* here() const { return data() + position(); }
  uint8_t u8() { return get<uint8_t>(); }
  uint16_t u16() { return get<uint16_t>(); }
  uint32_t u32() { return get<uint32_t>(); }
  uint64_t u64() { return get<uint64_t>(); }
  bool skip(size_t n) { return savestate::ByteReader::skip(n) != nullptr; }
  // A u32 length (at most maxLength) and that many bytes.
  bool string(std::string& out, uint32_t maxLength) { return text(out, maxLength); }
  // Reads a count and fails when it exceeds the limit.
  uint32_t count(uint32_t limit) {
    const uint32_t n = u32();
    if (n > limit) fail();
    return ok() ? n : 0;
  }
};

}  // namespace halx::iop
