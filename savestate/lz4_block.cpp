#include "savestate/lz4_block.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace savestate {
namespace {

constexpr size_t kMinMatch = 4;
constexpr size_t kLastLiterals = 5;  // a block always ends with >= 5 literals
constexpr size_t kMatchFindLimit = 12;  // no match starts after length - 12
constexpr uint32_t kHashBits = 14;
constexpr uint32_t kHashEntries = 1u << kHashBits;
constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;
constexpr size_t kMaxOffset = 0xFFFF;

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint32_t hashWord(uint32_t word) { return (word * 0x9E3779B1u) >> (32 - kHashBits); }

// Output writer over a vector that is grown geometrically before each
// sequence, so the hot loop writes through a plain pointer.
class BlockWriter {
 public:
  BlockWriter(std::vector<uint8_t>& out, size_t initialReserve) : out_(out), pos_(out.size()) {
    out_.resize(pos_ + initialReserve);
  }
  void ensure(size_t more) {
    if (out_.size() - pos_ >= more) return;
    size_t grown = out_.size() + out_.size() / 2;
    out_.resize(grown > pos_ + more ? grown : pos_ + more);
  }
  size_t pos() const { return pos_; }
  void put(uint8_t b) { out_[pos_++] = b; }
  void orAt(size_t at, uint8_t bits) { out_[at] |= bits; }
  void copy(const uint8_t* src, size_t n) {
    if (n == 0) return;  // src may be null for an empty input
    std::memcpy(out_.data() + pos_, src, n);
    pos_ += n;
  }
  void length(size_t n) {
    for (; n > 254; n -= 255) put(255);
    put(static_cast<uint8_t>(n));
  }
  void finish() { out_.resize(pos_); }

 private:
  std::vector<uint8_t>& out_;
  size_t pos_;
};

// Worst-case bytes of a token with `literals` literals, its offset and a
// match length extension of `matchExtra`.
inline size_t sequenceBound(size_t literals, size_t matchExtra) {
  return 1 + literals / 255 + 1 + literals + 2 + matchExtra / 255 + 1;
}

void writeLiterals(BlockWriter& w, const uint8_t* src, size_t count) {
  w.ensure(sequenceBound(count, 0));
  w.put(static_cast<uint8_t>((count < 15 ? count : 15) << 4));
  if (count >= 15) w.length(count - 15);
  w.copy(src, count);
}

}  // namespace

void lz4AppendLength(std::vector<uint8_t>& output, size_t n) {
  for (; n > 254; n -= 255) output.push_back(255);
  output.push_back(static_cast<uint8_t>(n));
}

bool lz4CompressBlockAppend(const uint8_t* in, size_t length, std::vector<uint8_t>& output) {
  if (length > kLz4MaxInputSize || (!in && length != 0)) return false;
  BlockWriter w(output, length / 2 + 64);
  if (length <= kMatchFindLimit) {
    writeLiterals(w, in, length);
    w.finish();
    return true;
  }

  std::unique_ptr<uint32_t[]> table(new uint32_t[kHashEntries]);
  std::fill_n(table.get(), kHashEntries, kEmptySlot);
  auto isMatch = [&](uint32_t c, size_t p) {
    return c != kEmptySlot && c < p && p - c <= kMaxOffset && load32(in + c) == load32(in + p);
  };

  const size_t limit = length - kMatchFindLimit;
  const size_t matchEnd = length - kLastLiterals;
  table[hashWord(load32(in))] = 0;
  size_t anchor = 0;

  for (;;) {
    // Search with a probe step that grows every 64 misses, so data that
    // does not compress costs little.
    size_t p = anchor + 1;
    size_t next = anchor + 2;
    size_t step = 1;
    size_t probes = 65;
    uint32_t c = 0;
    bool found = false;
    while (next <= limit) {
      uint32_t& slot = table[hashWord(load32(in + p))];
      c = slot;
      slot = static_cast<uint32_t>(p);
      if (isMatch(c, p)) {
        found = true;
        break;
      }
      p = next;
      next += step;
      step = probes / 64;
      ++probes;
    }
    if (!found) break;

    while (p > anchor && c > 0 && in[p - 1] == in[c - 1]) {
      --p;
      --c;
    }

    size_t literals = p - anchor;
    w.ensure(sequenceBound(literals, 0));
    size_t token = w.pos();
    w.put(static_cast<uint8_t>((literals < 15 ? literals : 15) << 4));
    if (literals >= 15) w.length(literals - 15);
    w.copy(in + anchor, literals);

    for (;;) {
      size_t offset = p - c;
      size_t m = p + kMinMatch;
      size_t q = c + kMinMatch;
      size_t mismatch = 0;
      while (m + 8 <= matchEnd && (mismatch = load64(in + m) ^ load64(in + q)) == 0) {
        m += 8;
        q += 8;
      }
      if (m + 8 <= matchEnd) {
        m += static_cast<size_t>(__builtin_ctzll(mismatch)) / 8;
      } else {
        while (m < matchEnd && in[m] == in[q]) {
          ++m;
          ++q;
        }
      }
      size_t extra = m - p - kMinMatch;
      w.ensure(2 + extra / 255 + 1 + 1);
      w.put(static_cast<uint8_t>(offset));
      w.put(static_cast<uint8_t>(offset >> 8));
      w.orAt(token, static_cast<uint8_t>(extra < 15 ? extra : 15));
      if (extra >= 15) w.length(extra - 15);

      anchor = m;
      if (m > limit) break;
      table[hashWord(load32(in + m - 2))] = static_cast<uint32_t>(m - 2);
      uint32_t& slot = table[hashWord(load32(in + m))];
      c = slot;
      slot = static_cast<uint32_t>(m);
      if (!isMatch(c, m)) break;
      // Immediate next match: a token without literals.
      token = w.pos();
      w.put(0);
      p = m;
    }
    if (anchor > limit) break;
  }

  writeLiterals(w, in + anchor, length - anchor);
  w.finish();
  return true;
}

bool lz4CompressBlock(const uint8_t* input, size_t length, std::vector<uint8_t>& output) {
  output.clear();
  return lz4CompressBlockAppend(input, length, output);
}

namespace {

enum class Ext { Ok, Truncated, TooLong };

// Adds the extension bytes of a literal count or match length to `value`,
// refusing any sum above `room` (the output bytes that may still come).
inline Ext readExtension(const uint8_t*& ip, const uint8_t* end, size_t room, size_t& value) {
  for (;;) {
    if (ip == end) return Ext::Truncated;
    if (value > room) return Ext::TooLong;
    size_t b = *ip++;
    if (b > room - value) return Ext::TooLong;
    value += b;
    if (b != 255) return Ext::Ok;
  }
}

// Copies a match of `len` bytes from `offset` back; `op + len` and
// `op - offset` are already known to lie inside the output.
inline void copyMatch(uint8_t* op, size_t offset, size_t len) {
  if (offset == 1) {
    std::memset(op, op[-1], len);
  } else if (offset >= len) {
    std::memcpy(op, op - offset, len);
  } else {
    // Overlapping: the pattern has period `offset`, so copy from ever
    // further back in growing non-overlapping pieces.
    size_t distance = offset;
    while (len > 0) {
      size_t n = len < distance ? len : distance;
      std::memcpy(op, op - distance, n);
      op += n;
      len -= n;
      distance += n;
    }
  }
}

inline void copy8(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 8); }
inline void copy16(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 16); }

// Short copies store whole 8/16-byte pieces when the output has 16 bytes of
// room beyond them; the bytes past the copy are overwritten by the
// sequences that follow. Each piece only reads bytes already final, so
// overlapping matches come out right.
constexpr size_t kWildRoom = 16;
// Margins of the decoder's fast paths: after a token, at least 14 literals
// and an offset are left in the input; the output takes 16 bytes for the
// literals and 32 for a match of at most 18.
constexpr ptrdiff_t kFastInputRoom = 32;
constexpr ptrdiff_t kFastOutputRoom = 16;
constexpr ptrdiff_t kShortMatchRoom = 32;

// Writes the first 8 bytes of a match with offset 1..7 and returns how
// far back a whole number of periods lies (at least 8, below 8 + offset).
inline size_t layPeriod(uint8_t* op, size_t offset) {
  // Four single bytes, then four from where the period repeats them.
  static constexpr uint8_t kRepeatAt[8] = {0, 1, 2, 1, 0, 4, 4, 4};
  const uint8_t* src = op - offset;
  op[0] = src[0];
  op[1] = src[1];
  op[2] = src[2];
  op[3] = src[3];
  std::memcpy(op + 4, src + kRepeatAt[offset], 4);
  return offset * ((8 + offset - 1) / offset);
}

// A match of at most 18 bytes, written as up to 32 without loops.
inline void shortMatch(uint8_t* op, size_t offset, size_t len) {
  if (offset >= 16) {
    copy16(op, op - offset);
    if (len > 16) copy16(op + 16, op + 16 - offset);
  } else if (offset >= 8) {
    copy8(op, op - offset);
    copy8(op + 8, op + 8 - offset);
    copy8(op + 16, op + 16 - offset);
  } else {
    const size_t back = layPeriod(op, offset);
    copy8(op + 8, op + 8 - back);
    copy8(op + 16, op + 16 - back);
  }
}

inline void wildMatch(uint8_t* op, size_t offset, size_t len) {
  uint8_t* const end = op + len;
  if (offset >= 16) {
    for (; op < end; op += 16) copy16(op, op - offset);
  } else if (offset >= 8) {
    for (; op < end; op += 8) copy8(op, op - offset);
  } else {
    const size_t back = layPeriod(op, offset);
    for (op += 8; op < end; op += 8) copy8(op, op - back);
  }
}

}  // namespace

bool lz4DecompressBlock(const uint8_t* input, size_t inputLength, uint8_t* output,
                        size_t outputSize) {
  if (outputSize == 0) {
    // The empty block is written either as nothing or as one 0 token.
    return inputLength == 0 || (input && inputLength == 1 && input[0] == 0);
  }
  if (!input || !output || inputLength == 0) return false;

  const uint8_t* ip = input;
  const uint8_t* const iend = input + inputLength;
  uint8_t* op = output;
  uint8_t* const oend = output + outputSize;

  for (;;) {
    const unsigned token = *ip++;
    size_t literals = token >> 4;
    if (literals != 15 && iend - ip >= kFastInputRoom && oend - op >= kFastOutputRoom) {
      // No extension and room to spare: at most 14 literals as one piece,
      // and the block cannot end before the offset.
      copy16(op, ip);
      op += literals;
      ip += literals;
    } else {
      if (literals == 15 && readExtension(ip, iend, size_t(oend - op), literals) != Ext::Ok) return false;
      if (literals > size_t(iend - ip) || literals > size_t(oend - op)) return false;
      if (literals <= 2 * kWildRoom && size_t(iend - ip) >= 2 * kWildRoom && size_t(oend - op) >= 2 * kWildRoom) {
        copy16(op, ip);
        copy16(op + 16, ip + 16);
      } else {
        std::memcpy(op, ip, literals);
      }
      op += literals;
      ip += literals;
      if (ip == iend) break;
      if (iend - ip < 2) return false;
    }

    const size_t offset = size_t(ip[0]) | (size_t(ip[1]) << 8);
    ip += 2;
    if (offset == 0 || offset > size_t(op - output)) return false;

    size_t len = token & 15;
    if (len != 15 && oend - op >= kShortMatchRoom) {
      shortMatch(op, offset, len + kMinMatch);
      op += len + kMinMatch;
    } else {
      if (len == 15 && readExtension(ip, iend, size_t(oend - op), len) != Ext::Ok) return false;
      len += kMinMatch;
      if (len > size_t(oend - op)) return false;
      if (offset == 1 || (offset >= len && len > 4 * kWildRoom) || size_t(oend - op) < len + kWildRoom)
        copyMatch(op, offset, len);
      else
        wildMatch(op, offset, len);
      op += len;
    }
    if (ip == iend) break;  // a block that ends after a match is accepted
  }
  return op == oend;
}

Lz4PrefixResult lz4DecompressPrefix(const uint8_t* input, size_t inputLength, bool final,
                                    uint8_t* output, size_t wanted, size_t total) {
  using R = Lz4PrefixResult;
  const R more = final ? R::Failed : R::NeedMore;
  if (wanted == 0) return R::Done;
  if (!input || !output || total < wanted) return R::Failed;
  if (inputLength == 0) return more;

  const uint8_t* ip = input;
  const uint8_t* const iend = input + inputLength;
  size_t produced = 0;

  for (;;) {
    if (produced >= wanted) return R::Done;
    if (ip == iend) return more;
    const unsigned token = *ip++;
    size_t literals = token >> 4;
    if (literals == 15) {
      Ext e = readExtension(ip, iend, total - produced, literals);
      if (e == Ext::Truncated) return more;
      if (e == Ext::TooLong) return R::Failed;
    }
    if (literals > total - produced) return R::Failed;
    size_t take = literals < wanted - produced ? literals : wanted - produced;
    if (size_t(iend - ip) < take) return more;
    std::memcpy(output + produced, ip, take);
    produced += take;
    if (produced >= wanted) return R::Done;
    ip += literals;

    if (iend - ip < 2) return more;
    const size_t offset = size_t(ip[0]) | (size_t(ip[1]) << 8);
    ip += 2;
    if (offset == 0 || offset > produced) return R::Failed;

    size_t len = token & 15;
    if (len == 15) {
      Ext e = readExtension(ip, iend, total - produced, len);
      if (e == Ext::Truncated) return more;
      if (e == Ext::TooLong) return R::Failed;
    }
    len += kMinMatch;
    if (len > total - produced) return R::Failed;
    take = len < wanted - produced ? len : wanted - produced;
    copyMatch(output + produced, offset, take);
    produced += take;
  }
}

}  // namespace savestate
