// Test helper: walks an LZ4 block and records where each sequence sits in
// the input and the output, so tests can check format rules and the exact
// input a prefix needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace savestate::testing {

struct Lz4Sequence {
  size_t literalIn = 0;   // input offset of the first literal
  size_t literals = 0;
  size_t outStart = 0;    // output offset of the first literal
  size_t matchIn = 0;     // input offset just past offset and length bytes
  size_t offset = 0;      // 0: literals only
  size_t matchLength = 0;
};

// Nullopt for a block that is not well formed.
inline std::optional<std::vector<Lz4Sequence>> walkLz4Block(const std::vector<uint8_t>& block) {
  std::vector<Lz4Sequence> out;
  size_t ip = 0, produced = 0;
  auto extend = [&](size_t& v) {
    for (;;) {
      if (ip >= block.size()) return false;
      uint8_t b = block[ip++];
      v += b;
      if (b != 255) return true;
    }
  };
  while (ip < block.size()) {
    Lz4Sequence s;
    uint8_t token = block[ip++];
    s.literals = token >> 4;
    if (s.literals == 15 && !extend(s.literals)) return std::nullopt;
    s.literalIn = ip;
    s.outStart = produced;
    if (block.size() - ip < s.literals) return std::nullopt;
    ip += s.literals;
    produced += s.literals;
    if (ip == block.size()) {
      out.push_back(s);
      break;
    }
    if (block.size() - ip < 2) return std::nullopt;
    s.offset = block[ip] | (block[ip + 1] << 8);
    ip += 2;
    s.matchLength = token & 15;
    if (s.matchLength == 15 && !extend(s.matchLength)) return std::nullopt;
    s.matchLength += 4;
    s.matchIn = ip;
    if (s.offset == 0 || s.offset > produced) return std::nullopt;
    produced += s.matchLength;
    out.push_back(s);
  }
  return out;
}

inline size_t decodedSize(const std::vector<Lz4Sequence>& seqs) {
  if (seqs.empty()) return 0;
  const auto& last = seqs.back();
  return last.outStart + last.literals + last.matchLength;
}

inline size_t farthestOffset(const std::vector<Lz4Sequence>& seqs) {
  size_t farthest = 0;
  for (const auto& s : seqs) farthest = s.offset > farthest ? s.offset : farthest;
  return farthest;
}

}  // namespace savestate::testing
