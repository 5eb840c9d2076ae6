// stdio to the host log, verbatim (formats are not expanded), and the sysclib
// string and memory routines on IOP memory through the bus. Lengths taken
// from guest registers are clamped to the size of IOP RAM.
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "iop/emu/iop_memory.h"
#include "iop/emu/kernel/iop_libraries.h"
#include "iop/emu/r3000_interpreter.h"
#include "iop/iop_host.h"

namespace halx::iop {
namespace {

constexpr uint32_t kPrintLimit = 2048;
// Bounds the string scans, so a string without a terminator cannot keep a loop running.
constexpr uint32_t kScanLimit = 0x100000;
constexpr uint32_t kArgumentStringLimit = 4096;
constexpr uint32_t kLengthClamp = 0x200000;

uint32_t clampLength(uint32_t n) { return n > kLengthClamp ? kLengthClamp : n; }

// Byte-level string helpers on guest addresses. Results that are pointers are guest addresses too,
// with 0 for not found.
class Clib {
 public:
  explicit Clib(IopMemory& m) : m_(m) {}
  uint8_t at(uint32_t a) { return m_.read8(a); }
  void put(uint32_t a, uint8_t v) { m_.write8(a, v); }
  uint32_t length(uint32_t a, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && at(a + n)) ++n;
    return n;
  }
  // Bytes compare as unsigned, and a negative difference is returned in two's complement: 'a'
  // against 'b' gives 0xFFFFFFFF. With stopAtNul, equal strings end the comparison at their
  // terminator.
  uint32_t compare(uint32_t a, uint32_t b, uint32_t n, bool stopAtNul) {
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t x = at(a + k), y = at(b + k);
      if (x != y) return static_cast<uint32_t>(x - y);
      if (stopAtNul && !x) return 0;
    }
    return 0;
  }
  // The end of dst is found once, before writing. A limit reached before the source ends still
  // gets a terminator, so up to limit + 1 bytes are written: "ab" plus "cdef" with limit 2 gives
  // "abcd" and a zero.
  void append(uint32_t dst, uint32_t src, uint32_t limit) {
    const uint32_t end = dst + length(dst, kScanLimit);
    uint32_t k = 0;
    for (; k < limit && k < kScanLimit; ++k) {
      const uint8_t c = at(src + k);
      put(end + k, c);
      if (!c) return;
    }
    put(end + k, 0);
  }
  uint32_t find(uint32_t a, uint8_t c, bool last) {
    uint32_t found = 0;
    for (uint32_t k = 0; k < kScanLimit; ++k) {
      const uint8_t x = at(a + k);
      // Tested before the end check, so searching for 0 finds the terminator itself.
      if (x == c) {
        found = a + k;
        if (!last) return found;
      }
      if (!x) break;
    }
    return found;
  }
  // Counts leading bytes that are in the set, or with inSet false those that are not: "aab" gives
  // 2 for set "a" with true and for set "b" with false.
  uint32_t span(uint32_t a, const std::string& set, bool inSet) {
    uint32_t n = 0;
    for (uint8_t c; n < kScanLimit && (c = at(a + n)) != 0; ++n) {
      if ((set.find(static_cast<char>(c)) != std::string::npos) != inSet) break;
    }
    return n;
  }
  uint32_t strstr(uint32_t hay, const std::string& needle) {
    if (needle.empty()) return hay;
    const std::string h = m_.readCString(hay, kScanLimit);
    const size_t at = h.find(needle);
    // The host index becomes a guest address by adding it to the start of the searched string.
    return at == std::string::npos ? 0 : hay + static_cast<uint32_t>(at);
  }
  // Parses a host copy of the string and turns the stop position back into a guest address. For "
  // 12xyz" at 0x1000 in base 10 the value is 12 and 0x1003 is stored at end, unless end is 0.
  uint32_t convert(uint32_t a, uint32_t end, int base, bool isSigned) {
    const std::string text = m_.readCString(a, kArgumentStringLimit);
    char* stop = nullptr;
    const uint32_t value = isSigned ? static_cast<uint32_t>(std::strtol(text.c_str(), &stop, base))
                                    : static_cast<uint32_t>(std::strtoul(text.c_str(), &stop, base));
    if (end) m_.write32(end, a + static_cast<uint32_t>(stop - text.c_str()));
    return value;
  }
  IopMemory& m_;
};

}  // namespace

// The returned count leaves out the prefix, so the guest sees the length of its own text: "abc"
// gives 3, and export 7 adds one to make 4.
uint32_t IopStdio::print(const char* prefix, uint32_t address) {
  const std::string text = memory_->readCString(address, kPrintLimit);
  host_->log(kIopLogInfo, prefix + text);
  return static_cast<uint32_t>(text.size());
}

// False means the export is not served, and v0 is then left untouched.
bool IopStdio::handleImport(uint16_t exportNumber, IopCpuContext& ctx) {
  const uint32_t a0 = ctx.gpr[kRegA0], a1 = ctx.gpr[kRegA1];
  uint32_t& v0 = ctx.gpr[kRegV0];
  switch (exportNumber) {
    case 4: v0 = print("[IOP printf] ", a0); return true;
    case 5: case 10: v0 = 0xFFFFFFFF; return true;
    case 6:
      host_->log(kIopLogInfo, std::string("[IOP putchar] ") + static_cast<char>(a0 & 0xFF));
      v0 = a0 & 0xFF;
      return true;
    case 7: v0 = print("[IOP puts] ", a0) + 1; return true;
    case 8: case 13: v0 = 0; return true;
    case 9: v0 = print("[IOP fdprintf] ", a1); return true;
    case 11: v0 = a0 & 0xFF; return true;
    case 12: v0 = print("[IOP fdputs] ", a0); return true;
    case 14: v0 = print("[IOP vfdprintf] ", a1); return true;
    default: return false;
  }
}

bool IopSysclib::handleImport(uint16_t exportNumber, IopCpuContext& ctx) {
  const uint32_t a1 = ctx.gpr[kRegA1];
  uint32_t& v0 = ctx.gpr[kRegV0];
  switch (exportNumber) {
    case 4: case 8: case 9: case 18: case 35: case 37: case 43: v0 = 0; return true;
    case 5: v0 = a1 ? a1 : 1; return true;
    // The mask keeps the argument within unsigned char, the range for which toupper is defined
    // apart from EOF.
    case 6: v0 = static_cast<uint32_t>(std::toupper(static_cast<int>(ctx.gpr[kRegA0] & 0xFF))); return true;
    case 7: v0 = static_cast<uint32_t>(std::tolower(static_cast<int>(ctx.gpr[kRegA0] & 0xFF))); return true;
    case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 40: case 41:
      v0 = memoryRoutine(exportNumber, ctx);
      return true;
    default:
      // Exports in this range that were matched by the cases above never get here.
      if (exportNumber < 19 || exportNumber > 42 || exportNumber == 39) return false;
      v0 = stringRoutine(exportNumber, ctx);
      return true;
  }
}

// memchr, memcmp, the byte and word copies and fills.
uint32_t IopSysclib::memoryRoutine(uint16_t exportNumber, const IopCpuContext& ctx) {
  const uint32_t a0 = ctx.gpr[kRegA0], a1 = ctx.gpr[kRegA1], a2 = ctx.gpr[kRegA2];
  const uint32_t n = clampLength(a2);
  // The count is in words, so it is capped at a quarter of the byte clamp. That keeps 4 * k below
  // 0x200000.
  const uint32_t words = a2 > kLengthClamp / 4 ? kLengthClamp / 4 : a2;
  Clib c(*memory_);
  switch (exportNumber) {
    case 10:
      for (uint32_t k = 0; k < n; ++k) {
        if (c.at(a0 + k) == static_cast<uint8_t>(a1)) return a0 + k;
      }
      return 0;
    case 11: case 15: return c.compare(a0, a1, n, false);
    case 12:
      // Copies forward byte by byte, so an overlapping destination above the source repeats data:
      // "abc" moved up one byte leaves "aaaa".
      for (uint32_t k = 0; k < n; ++k) c.put(a0 + k, c.at(a1 + k));
      return a0;
    case 13: {
      // The whole source is read before anything is written, which makes overlap harmless: the
      // same move as above leaves "aabc".
      std::vector<uint8_t> bytes(n);
      for (uint32_t k = 0; k < n; ++k) bytes[k] = c.at(a1 + k);
      memory_->writeBlock(a0, bytes.data(), n);
      return a0;
    }
    case 14:
      for (uint32_t k = 0; k < n; ++k) c.put(a0 + k, static_cast<uint8_t>(a1));
      return a0;
    case 16:
      // The operands are swapped against export 12: the source is in a0 and the destination in a1.
      for (uint32_t k = 0; k < n; ++k) c.put(a1 + k, c.at(a0 + k));
      return 0;
    case 17:
      // The length is in a1 here, not in a2.
      for (uint32_t k = 0, z = clampLength(a1); k < z; ++k) c.put(a0 + k, 0);
      return 0;
    case 40:
      for (uint32_t k = 0; k < words; ++k) memory_->write32(a0 + 4 * k, memory_->read32(a1 + 4 * k));
      return a0;
    default:  // 41
      for (uint32_t k = 0; k < words; ++k) memory_->write32(a0 + 4 * k, a1);
      return a0;
  }
}

// The string routines, exports 19 to 42 (39 is not served).
uint32_t IopSysclib::stringRoutine(uint16_t exportNumber, const IopCpuContext& ctx) {
  const uint32_t a0 = ctx.gpr[kRegA0], a1 = ctx.gpr[kRegA1], a2 = ctx.gpr[kRegA2];
  const uint32_t n = clampLength(a2);
  Clib c(*memory_);
  // Takes a host copy of an argument string, so later writes to guest memory do not alter it.
  auto argString = [&](uint32_t a) { return memory_->readCString(a, kArgumentStringLimit); };
  switch (exportNumber) {
    case 19: case 42: {
      const std::string text = argString(a1);
      // Runs one step past the text to write the terminator, which the returned length does not
      // count.
      for (uint32_t k = 0; k <= text.size(); ++k) c.put(a0 + k, k < text.size() ? static_cast<uint8_t>(text[k]) : 0);
      return static_cast<uint32_t>(text.size());
    }
    case 20: c.append(a0, a1, kScanLimit); return a0;
    case 21: case 25: return c.find(a0, static_cast<uint8_t>(a1), false);
    case 22: return c.compare(a0, a1, kScanLimit, true);
    case 23:
      for (uint32_t k = 0; k < kScanLimit; ++k) {
        const uint8_t b = c.at(a1 + k);
        // Stored before the test, so the terminator is copied as well.
        c.put(a0 + k, b);
        if (!b) break;
      }
      return a0;
    case 24: return c.span(a0, argString(a1), false);
    case 26: case 32: return c.find(a0, static_cast<uint8_t>(a1), true);
    case 27: return c.length(a0, kScanLimit);
    case 28: c.append(a0, a1, n); return a0;
    case 29: return c.compare(a0, a1, n, true);
    // Writes exactly n bytes. After the source's terminator the rest is zeros and the source is no
    // longer read: "ab" with n = 5 is followed by three zeros. With n = 3, "abcd" leaves "abc" and
    // no terminator.
    case 30: {
      bool ended = false;
      for (uint32_t k = 0; k < n; ++k) {
        const uint8_t b = ended ? 0 : c.at(a1 + k);
        ended = ended || b == 0;
        c.put(a0 + k, b);
      }
      return a0;
    }
    case 31: {
      // Skips bytes outside the set; stopping on the terminator means that none matched, which
      // returns 0.
      const uint32_t skip = c.span(a0, argString(a1), false);
      return c.at(a0 + skip) ? a0 + skip : 0;
    }
    case 33: return c.span(a0, argString(a1), true);
    case 34: return c.strstr(a0, memory_->readCString(a1, kScanLimit));
    case 36: return c.convert(a0, a1, static_cast<int>(a2), true);
    case 38: return c.convert(a0, a1, static_cast<int>(a2), false);
    default: return 0;  // 35 and 37 are served as no-ops by the caller
  }
}

}  // namespace halx::iop
