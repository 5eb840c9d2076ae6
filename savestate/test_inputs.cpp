/*
 * Builds byte buffers with chosen kinds of redundancy for exercising a compressor. Each generator
 * seeds its own SplitMix and draws from it in sequence, so adding or removing one draw changes the
 * bytes that follow. machineImage splits its buffer into regions and hands each to a fill helper
 * that writes in place, relying on the buffer being zeroed first. windowEdge and longLiteralRuns
 * place random pieces at exact distances and lengths instead.
 */
#include "savestate/test_inputs.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace savestate::testinputs {
namespace {

// A 64-bit generator whose state only moves by a fixed step; the shifts and multiplications then
// scramble a copy of it. The unsigned arithmetic is meant to wrap. below() takes a remainder, so n
// must not be 0.
struct SplitMix {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Writes whole 4-byte words, with a 20-byte prologue at about one step in 24 if it still fits. Up
// to three bytes at the end keep their old value.
void fillCode(uint8_t* p, size_t n, SplitMix& rng) {
  // A handful of instruction shapes with random register fields, and a
  // prologue that recurs at every "function" start.
  static const uint32_t kShapes[] = {0x27BD0000, 0xAFBF0000, 0x8FBF0000, 0x00000000,
                                     0x0C000000, 0x3C020000, 0x24420000, 0x03E00008};
  static const uint32_t kPrologue[] = {0x27BDFFC0, 0xFFBF0030, 0xFFB00020, 0xFFB10010, 0x0080802D};
  size_t i = 0;
  while (i + 4 <= n) {
    if (rng.below(24) == 0 && i + sizeof kPrologue <= n) {
      std::memcpy(p + i, kPrologue, sizeof kPrologue);
      i += sizeof kPrologue;
      continue;
    }
    uint32_t w = kShapes[rng.below(8)] | (rng.below(32) << 16) | rng.below(4) * 0x10;
    put32(p + i, w);
    i += 4;
  }
}

// Stamps one sparse 64-byte template over the range, then changes just the words at offsets 0 and
// 12 of each record, so neighbours match at distance 64. A cut last record gets those words only
// if 16 bytes remain: for n = 100 the second record has 36 bytes and gets both, for n = 70 it has
// 6 and gets neither.
void fillRecords(uint8_t* p, size_t n, SplitMix& rng) {
  uint8_t templ[64];
  for (auto& b : templ) b = static_cast<uint8_t>(rng.below(4) == 0 ? rng.next() : 0);
  for (size_t i = 0, index = 0; i < n; i += 64, ++index) {
    size_t len = n - i < 64 ? n - i : 64;
    std::memcpy(p + i, templ, len);
    if (len >= 16) {
      put32(p + i, static_cast<uint32_t>(index));
      put32(p + i + 12, rng.below(8) == 0 ? static_cast<uint32_t>(rng.next()) : 0x3F800000u);
    }
  }
}

// Colours change once per 8x8 block of an image 256, 512 or 1024 pixels wide. At width 256, byte
// offset 8192 is pixel 2048, so x = 0 and y = 8, which adds 0x100 to the base.
void fillPixels(uint8_t* p, size_t n, SplitMix& rng) {
  const uint32_t base = static_cast<uint32_t>(rng.next()) | 0xFF000000u;
  const size_t width = 256u << rng.below(3);
  for (size_t i = 0; i + 4 <= n; i += 4) {
    size_t px = i / 4;
    uint32_t x = static_cast<uint32_t>(px % width), y = static_cast<uint32_t>(px / width);
    uint32_t v = base + ((x / 8) & 0xFF) + (((y / 8) & 0xFF) << 8);
    put32(p + i, v);
  }
}

// A random walk with steps from -0.5 to about 0.5: neighbouring floats stay close in value while
// their low mantissa bits look random.
void fillFloats(uint8_t* p, size_t n, SplitMix& rng) {
  float f = 0.0f;
  for (size_t i = 0; i + 4 <= n; i += 4) {
    f += static_cast<float>(rng.below(1000)) / 997.0f - 0.5f;
    std::memcpy(p + i, &f, 4);
  }
}

}  // namespace

std::vector<uint8_t> randomBytes(size_t size, uint64_t seed) {
  std::vector<uint8_t> out(size);
  SplitMix rng{seed};
  for (size_t i = 0; i < size; i += 8) {
    uint64_t v = rng.next();
    // The last copy is cut to what is left; for size 10 the second one writes 2 bytes.
    std::memcpy(out.data() + i, &v, size - i < 8 ? size - i : 8);
  }
  return out;
}

// Regions run from 4 KiB to a little over 512 KiB, always a multiple of 4 unless the end of the
// buffer cuts the last one. Of 20 equally likely kinds, 9 stay zero, 3 are code, 3 records, 2
// pixels, 1 floats and 2 noise.
std::vector<uint8_t> machineImage(size_t size, uint64_t seed) {
  std::vector<uint8_t> out(size, 0);
  SplitMix rng{seed};
  size_t at = 0;
  while (at < size) {
    size_t len = (4096u << rng.below(8)) + rng.below(4096) * 4;
    if (len > size - at) len = size - at;
    uint8_t* p = out.data() + at;
    uint32_t kind = rng.below(20);
    if (kind < 9) {
      // zeros: already there
    } else if (kind < 12) {
      fillCode(p, len, rng);
    } else if (kind < 15) {
      fillRecords(p, len, rng);
    } else if (kind < 17) {
      fillPixels(p, len, rng);
    } else if (kind < 18) {
      fillFloats(p, len, rng);
    } else {
      auto noise = randomBytes(len, rng.next());
      std::memcpy(p, noise.data(), len);
    }
    at += len;
  }
  return out;
}

std::vector<uint8_t> text(size_t size, uint64_t seed) {
  // A few hundred real function words first, then thousands of made-up
  // words from syllables; word ranks follow Zipf's law as in real prose.
  static const char* const kCommon[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
      "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
      "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
      "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "memory",
      "card", "thread", "state", "save", "frame", "buffer", "sound", "voice", "texture"};
  static const char* const kSyllables[] = {"ka", "ren", "dor", "li", "mo", "sta", "vel", "qui",
                                           "tion", "ar", "en", "is", "on", "pre", "com", "ter",
                                           "al", "ble", "ing", "ed", "er", "un", "re", "ous"};
  SplitMix rng{seed};
  std::vector<std::string> vocabulary(std::begin(kCommon), std::end(kCommon));
  while (vocabulary.size() < 6000) {
    std::string w;
    for (uint32_t n = 1 + rng.below(4); n > 0; --n) w += kSyllables[rng.below(24)];
    // Duplicates are kept, so a made-up word can hold several ranks and their combined weight.
    vocabulary.push_back(w);
  }
  std::vector<double> cumulative(vocabulary.size());
  double sum = 0;
  // Running sums of 1/rank: 1, 1.5, 1.833 and so on. A pick of 1.2 lands on index 1, the first sum
  // not below it, so "of" is chosen with weight 0.5 against 1 for "the".
  for (size_t r = 0; r < vocabulary.size(); ++r) cumulative[r] = (sum += 1.0 / double(r + 1));

  std::string s;
  s.reserve(size + 64);
  bool capital = true;
  size_t lineLength = 0;
  while (s.size() < size) {
    // Dropping 11 bits leaves 53, which a double holds exactly, so the fraction stays below 1
    // before it is scaled by the sum.
    const double pick = double(rng.next() >> 11) / double(1ull << 53) * sum;
    const size_t index = std::lower_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin();
    std::string word = vocabulary[std::min(index, vocabulary.size() - 1)];
    // Works because every vocabulary word starts with a lowercase ASCII letter.
    if (capital) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    capital = false;
    s += word;
    lineLength += word.size();
    const uint32_t mark = rng.below(40);
    if (mark < 3) {
      s += '.';
      capital = true;
    } else if (mark < 5) {
      s += ',';
    } else if (mark == 5) {
      s += ' ';
      s += std::to_string(rng.below(100000));
    }
    // Punctuation and numbers are not counted, and the break comes after the word that passes 72,
    // so lines can run longer.
    if (lineLength > 72) {
      s += '\n';
      lineLength = 0;
    } else {
      s += ' ';
      ++lineLength;
    }
  }
  s.resize(size);
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> windowEdge(uint64_t seed) {
  // Zero background keeps the search at its finest step, so the pieces'
  // first copies stay in the hash table until their repeats come along.
  constexpr size_t kPiece = 64;
  std::vector<uint8_t> out(3 * 65536 + 4096, 0);
  SplitMix rng{seed};
  // The bound keeps both originals inside the first 65536 bytes, and their repeats start beyond
  // that, so no copy overwrites another. With at = 1000, the first piece recurs at 66535 and the
  // second, from 1200, at 66736.
  for (size_t at = 1000; at + 2 * kPiece + 200 < 65536; at += 4973) {
    auto a = randomBytes(kPiece, rng.next());
    auto b = randomBytes(kPiece, rng.next());
    std::memcpy(out.data() + at, a.data(), kPiece);
    std::memcpy(out.data() + at + 65535, a.data(), kPiece);
    std::memcpy(out.data() + at + 200, b.data(), kPiece);
    std::memcpy(out.data() + at + 200 + 65536, b.data(), kPiece);
  }
  return out;
}

std::vector<uint8_t> longLiteralRuns(uint64_t seed) {
  SplitMix rng{seed};
  std::vector<uint8_t> out;
  // The short runs sit on and around 15, 270 and 525, which are 255 apart. The first run has just
  // 14 bytes to repeat, hence the min() below.
  const size_t kRuns[] = {14, 15, 16, 269, 270, 271, 524, 525, 4000, 70000, 300};
  for (size_t run : kRuns) {
    auto noise = randomBytes(run, rng.next());
    out.insert(out.end(), noise.begin(), noise.end());
    // A short repeat of 32 bytes ends each run with a match.
    std::vector<uint8_t> copy(out.end() - static_cast<ptrdiff_t>(std::min<size_t>(32, out.size())), out.end());
    out.insert(out.end(), copy.begin(), copy.end());
  }
  auto tail = randomBytes(20, rng.next());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace savestate::testinputs
