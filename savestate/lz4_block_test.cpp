/*
 * Drives the block compressor and both decoders with tiny blocks worked out by hand, generated
 * inputs and deliberately broken blocks. Most round trips start in compress(), then go through the
 * exact decoder, the prefix decoder or both, while walkLz4Block parses the same block separately
 * so that its structure can be checked as well as its decoded bytes. Overruns are caught by
 * filling spare output with 0xEE and looking for changed bytes beyond the size the decoder was
 * told. The tests share no mutable state and can run in any order.
 */
#include "savestate/lz4_block.h"

#include <gtest/gtest.h>
#include <string>

#include "savestate/lz4_test_support.h"
#include "savestate/test_inputs.h"

namespace savestate {
namespace {

using testing::walkLz4Block;
using Bytes = std::vector<uint8_t>;

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a refusal the
// test therefore carries on, with an empty block, since lz4CompressBlock clears its output first.
Bytes compress(const Bytes& in) {
  Bytes out;
  EXPECT_TRUE(lz4CompressBlock(in.data(), in.size(), out));
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Twelve bytes are the longest input that skips the match search outright. At 13 the limit is 13 -
// 12 = 1, but the first probe needs next = 2 to be within it, so the result is still one literal
// run. At 14 the limit is 2, position 1 matches position 0, and the match runs to 14 - 5 = 9,
// giving 1 + 8 + 5 bytes.
TEST(Lz4Compress, WorkedExamples) {
  Bytes twelve{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Bytes thirteen{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  const struct {
    const char* name;
    Bytes input;
    Bytes block;
  } cases[] = {
      // The empty block is the lone token 0 (what the reference library
      // writes and decodes), not zero bytes.
      {"empty", {}, {0x00}},
      {"one byte", {0x5A}, {0x10, 0x5A}},
      {"12 bytes", twelve, concat({{0xC0}, twelve})},
      {"13 bytes", thirteen, concat({{0xD0}, thirteen})},
      // One literal, a match of 8 at offset 1, then the last 5 literals.
      {"14 zeros", Bytes(14, 0), {0x14, 0x00, 0x01, 0x00, 0x50, 0, 0, 0, 0, 0}},
      // Match of 4 + 15 + 0x4B = 94.
      {"100 zeros", Bytes(100, 0), {0x1F, 0x00, 0x01, 0x00, 0x4B, 0x50, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compress(c.input), c.block) << c.name;
    // The spare byte gives the empty case real storage and something for pop_back to remove. It
    // lies beyond the size passed to the decoder, so it must go before the comparison.
    Bytes back(c.input.size() + 1, 0xEE);
    EXPECT_TRUE(lz4DecompressBlock(c.block.data(), c.block.size(), back.data(), c.input.size())) << c.name;
    back.pop_back();
    EXPECT_EQ(back, c.input) << c.name;
  }
}

// The length is checked before any input is read, which is why a single byte can stand behind such
// a huge length. The output ends up empty because lz4CompressBlock clears it before calling the
// append form, which on its own would leave {1, 2, 3} in place.
TEST(Lz4Compress, RefusesOverLongInput) {
  Bytes out{1, 2, 3};
  uint8_t byte = 0;
  EXPECT_FALSE(lz4CompressBlock(&byte, kLz4MaxInputSize + 1, out));
  EXPECT_TRUE(out.empty());
}

// Offsets count back from the current position in the input, so a block has the same bytes
// wherever it lands in the output. That makes a separate compress() of the same input a valid
// expected tail.
TEST(Lz4Compress, AppendKeepsWhatWasThere) {
  Bytes out{0xAA, 0xBB};
  Bytes in(100, 0);
  ASSERT_TRUE(lz4CompressBlockAppend(in.data(), in.size(), out));
  EXPECT_EQ(out, concat({{0xAA, 0xBB}, compress(in)}));
}

// A byte of 255 tells the reader that another follows, so multiples of 255 need a closing 0: 255
// becomes 255, 0 and 510 becomes 255, 255, 0. A remainder of 254 still fits in one final byte, as
// in 509 = 255 + 254.
TEST(Lz4AppendLength, Boundaries) {
  const struct {
    size_t n;
    Bytes bytes;
  } cases[] = {{0, {0}}, {254, {254}}, {255, {255, 0}}, {509, {255, 254}}, {510, {255, 255, 0}}};
  for (const auto& c : cases) {
    Bytes out;
    lz4AppendLength(out, c.n);
    EXPECT_EQ(out, c.bytes) << c.n;
  }
}

// Our blocks keep the format's end rules: the last sequence is literals
// only with at least 5 of them, and no match starts within the last 12.
TEST(Lz4Compress, KeepsBlockEndRulesAndRoundTrips) {
  const struct {
    const char* name;
    Bytes input;
  } cases[] = {
      {"zeros 64k", Bytes(65536, 0)},
      {"random 100k", testinputs::randomBytes(100000)},
      {"text 200k", testinputs::text(200000)},
      {"machine 2M", testinputs::machineImage(2u << 20)},
      {"window edge", testinputs::windowEdge()},
      {"long literal runs", testinputs::longLiteralRuns()},
      {"period 3", [] {
         Bytes b(5000);
         for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i % 3);
         return b;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block = compress(c.input);
    auto seqs = walkLz4Block(block);
    ASSERT_TRUE(seqs) << "malformed block";
    ASSERT_FALSE(seqs->empty());
    EXPECT_EQ(testing::decodedSize(*seqs), c.input.size());
    // An offset of 0 marks a sequence without a match, which is also why the loop below skips such
    // entries.
    EXPECT_EQ(seqs->back().offset, 0u);
    EXPECT_GE(seqs->back().literals, 5u);
    for (const auto& s : *seqs) {
      if (s.offset == 0) continue;
      // outStart + literals is where the match begins in the decoded data, and adding matchLength
      // gives its end. The two bounds mirror limit and matchEnd in the compressor.
      EXPECT_LE(s.outStart + s.literals, c.input.size() - 12);
      EXPECT_LE(s.outStart + s.literals + s.matchLength, c.input.size() - 5);
    }
    Bytes exact(c.input.size());
    ASSERT_TRUE(lz4DecompressBlock(block.data(), block.size(), exact.data(), exact.size()));
    EXPECT_EQ(exact, c.input);
    Bytes prefix(c.input.size());
    // With wanted equal to total, the prefix decoder has to work through the whole block and agree
    // with the exact decoder.
    EXPECT_EQ(lz4DecompressPrefix(block.data(), block.size(), true, prefix.data(), prefix.size(), prefix.size()),
              Lz4PrefixResult::Done);
    EXPECT_EQ(prefix, c.input);
  }
}

// An offset has two bytes, so 65535 is the farthest distance a block can express. A match 65536
// back would be stored as offset 0, which decoders refuse; the round trip of this same input above
// covers that side.
TEST(Lz4Compress, UsesTheWholeWindowAndNoMore) {
  Bytes in = testinputs::windowEdge();
  auto seqs = walkLz4Block(compress(in));
  ASSERT_TRUE(seqs);
  EXPECT_EQ(testing::farthestOffset(*seqs), 65535u);
}

TEST(Lz4Compress, LiteralAndMatchLengthsOfFifteenGetAZeroExtension) {
  // 15 distinct literals, 19 more copies of the last one (a match of
  // 4 + 15 at offset 1), then the 5 closing literals.
  Bytes literals;
  for (int i = 0; i < 15; ++i) literals.push_back(static_cast<uint8_t>(0x40 + i));
  Bytes tail{1, 2, 3, 4, 5};
  Bytes in = concat({literals, Bytes(19, 0x4E), tail});
  // A nibble of 15 means that extension bytes follow, even when nothing is left to add. Both
  // lengths hit it here, 15 literals and 19 - 4 = 15 for the match, so the token is 0xFF, one 0x00
  // follows it and another follows the offset 0x01, 0x00.
  Bytes expected = concat({{0xFF, 0x00}, literals, {0x01, 0x00, 0x00}, {0x50}, tail});
  EXPECT_EQ(compress(in), expected);
  Bytes out(in.size());
  ASSERT_TRUE(lz4DecompressBlock(expected.data(), expected.size(), out.data(), out.size()));
  EXPECT_EQ(out, in);
}

// One hand-written block, run through both decoders. The name appears in failure messages and is
// also compared by the prefix test to leave out a row, so renaming a row can change what is
// tested.
struct CorruptCase {
  const char* name;
  Bytes block;
  size_t size;  // output size asked for (exact) and total (prefix)
};

// Every case would write outside a buffer of `size` bytes or read outside
// the block if a check were missing.
const CorruptCase kCorrupt[] = {
    {"offset 0", {0x40, 1, 2, 3, 4, 0x00, 0x00, 0x50, 1, 2, 3, 4, 5}, 17},
    {"offset before start", {0x40, 1, 2, 3, 4, 0x05, 0x00, 0x50, 1, 2, 3, 4, 5}, 17},
    {"far offset", {0x40, 1, 2, 3, 4, 0xFF, 0xFF, 0x50, 1, 2, 3, 4, 5}, 17},
    {"literals past output", {0x50, 1, 2, 3, 4, 5}, 4},
    {"literals past input", {0x50, 1, 2, 3}, 5},
    {"match past output", {0x1F, 7, 0x01, 0x00, 0x10}, 20},
    {"literal extension past output", {0xF0, 0x20}, 40},
    {"literal extension runs away", {0xF0, 255, 255, 255, 255, 255, 255, 255, 255}, 100},
    {"truncated literal extension", {0xF0, 255}, 1000},
    {"truncated offset", {0x10, 7, 0x01}, 10},
    {"truncated match extension", {0x1F, 7, 0x01, 0x00, 255}, 1000},
    {"too short", {0x30, 1, 2, 3}, 4},
};

TEST(Lz4Decode, ExactDecoderRefusesCorruptBlocksAndStaysInBounds) {
  for (const auto& c : kCorrupt) {
    // The decoder is told only c.size, so the 64 bytes behind it must keep their 0xEE. They are
    // wider than the 32 bytes that the loop-free copies can store in one go.
    Bytes out(c.size + 64, 0xEE);
    EXPECT_FALSE(lz4DecompressBlock(c.block.data(), c.block.size(), out.data(), c.size)) << c.name;
    for (size_t i = c.size; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << c.name << " wrote at " << i;
  }
}

TEST(Lz4Decode, PrefixDecoderRefusesCorruptBlocksWhenFinal) {
  for (const auto& c : kCorrupt) {
    if (std::string(c.name) == "too short") continue;  // a prefix of it is fine
    Bytes out(c.size + 64, 0xEE);
    // Setting final turns running out of input into Failed instead of NeedMore, so truncated rows
    // give the same answer as corrupt ones.
    EXPECT_EQ(lz4DecompressPrefix(c.block.data(), c.block.size(), true, out.data(), c.size, c.size),
              Lz4PrefixResult::Failed)
        << c.name;
    for (size_t i = c.size; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << c.name << " wrote at " << i;
  }
}

// Valid blocks against outputs a little too small and inputs cut short:
// the decoder's whole-word copies must respect the real end either way.
TEST(Lz4Decode, NeverWritesPastAShortOutputOrReadsPastACutBlock) {
  Bytes periodic(6000);
  // The ten-letter phrase offers short repeat distances, and adding i / 700 shifts the letters
  // every 700 bytes, so one match cannot cover the whole input.
  for (size_t i = 0; i < periodic.size(); ++i) periodic[i] = static_cast<uint8_t>("abcabcdeab"[i % 10] + i / 700);
  const Bytes inputs[] = {testinputs::text(6000), testinputs::machineImage(8000), periodic};
  for (const auto& in : inputs) {
    const Bytes block = compress(in);
    // Going up to 80 passes each fixed margin in the decoder, the largest being 4 * kWildRoom =
    // 64, so the switch from wide to exact copies happens at many different distances from the
    // end.
    for (size_t cut = 1; cut <= 80; ++cut) {
      const size_t size = in.size() - cut;
      Bytes out(size + 64, 0xEE);
      EXPECT_FALSE(lz4DecompressBlock(block.data(), block.size(), out.data(), size)) << cut;
      for (size_t i = size; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "short output by " << cut;

      // A separate copy is needed: passing a smaller length for the original block would leave the
      // correct bytes just behind the cut, where an over-read would go unnoticed.
      const Bytes shorter(block.begin(), block.end() - static_cast<ptrdiff_t>(cut));
      Bytes exact(in.size() + 64, 0xEE);
      EXPECT_FALSE(lz4DecompressBlock(shorter.data(), shorter.size(), exact.data(), in.size())) << cut;
      for (size_t i = in.size(); i < exact.size(); ++i) ASSERT_EQ(exact[i], 0xEE) << "block cut by " << cut;
    }
  }
}

TEST(Lz4Decode, ExactSizeOnly) {
  Bytes in = testinputs::text(3000);
  Bytes block = compress(in);
  Bytes out(in.size() + 1);
  // One byte too few fails when a length exceeds the room left. One too many decodes the entire
  // block and fails only at the final op == oend check; out is a byte longer so that this call has
  // real room.
  EXPECT_FALSE(lz4DecompressBlock(block.data(), block.size(), out.data(), in.size() - 1));
  EXPECT_FALSE(lz4DecompressBlock(block.data(), block.size(), out.data(), in.size() + 1));
  EXPECT_TRUE(lz4DecompressBlock(block.data(), block.size(), out.data(), in.size()));
  // Output size 0 takes only the two spellings of the empty block.
  Bytes zero{0x00}, one{0x10, 0x41};
  // Null pointers are fine here because a size of 0 is settled before the pointers are checked.
  EXPECT_TRUE(lz4DecompressBlock(nullptr, 0, nullptr, 0));
  EXPECT_TRUE(lz4DecompressBlock(zero.data(), 1, nullptr, 0));
  EXPECT_FALSE(lz4DecompressBlock(one.data(), one.size(), out.data(), 0));
  EXPECT_FALSE(lz4DecompressBlock(nullptr, 0, out.data(), 1));
}

// Token 0x10 gives one literal and a match of 0 + 4 at offset 1, five bytes in total. The block is
// written by hand because the compressor always closes with a literal run.
TEST(Lz4Decode, AcceptsABlockEndingInAMatch) {
  Bytes block{0x10, 'a', 0x01, 0x00};
  Bytes out(5);
  ASSERT_TRUE(lz4DecompressBlock(block.data(), block.size(), out.data(), out.size()));
  EXPECT_EQ(std::string(out.begin(), out.end()), "aaaaa");
}

// Each period with short, medium and long matches, both at the very end
// of the output (exact copies) and followed by enough literals that the
// decoder takes its whole-word copies.
TEST(Lz4Decode, OverlappingMatchesOfEveryShortPeriod) {
  for (size_t period = 1; period <= 20; ++period) {
    // 18 is the longest match without an extension byte (14 + 4) and 19 the first with one. 223
    // still needs just one: 219 - 15 = 204.
    for (size_t length : {size_t(4), size_t(18), size_t(19), size_t(40), size_t(223)}) {
      for (size_t trailing : {size_t(0), size_t(70)}) {
        const size_t extra = length - 4;
        // Period 20 with length 223 gives token 0xFF, literal extension 5, the letters a to t,
        // offset 20, 0 and match extension 204.
        Bytes block{static_cast<uint8_t>(std::min<size_t>(period, 15) << 4 | std::min<size_t>(extra, 15))};
        if (period >= 15) block.push_back(static_cast<uint8_t>(period - 15));
        for (size_t i = 0; i < period; ++i) block.push_back(static_cast<uint8_t>('a' + i));
        block.push_back(static_cast<uint8_t>(period));
        block.push_back(0);
        if (extra >= 15) block.push_back(static_cast<uint8_t>(extra - 15));
        if (trailing) {
          block.push_back(0xF0);
          block.push_back(static_cast<uint8_t>(trailing - 15));
          block.insert(block.end(), trailing, 'Z');
        }
        Bytes out(period + length + trailing);
        ASSERT_TRUE(lz4DecompressBlock(block.data(), block.size(), out.data(), out.size()))
            << period << " " << length << " " << trailing;
        for (size_t i = 0; i < period + length; ++i)
          ASSERT_EQ(out[i], 'a' + i % period) << period << " " << length << " at " << i;
        for (size_t i = period + length; i < out.size(); ++i) ASSERT_EQ(out[i], 'Z');
      }
    }
  }
}

// Input bytes the prefix decoder needs before the first `wanted` output
// bytes exist, from an independent walk of the block.
size_t inputNeededFor(const std::vector<testing::Lz4Sequence>& seqs, size_t wanted) {
  // Literals arrive one by one, but a match can be copied only after its offset and length are
  // read, so any byte within it costs the same input. For 100 zeros, one byte needs 2 input bytes,
  // while 2 to 95 need 5.
  for (const auto& s : seqs) {
    if (wanted <= s.outStart + s.literals) return s.literalIn + (wanted - s.outStart);
    if (wanted <= s.outStart + s.literals + s.matchLength) return s.matchIn;
  }
  return SIZE_MAX;
}

TEST(Lz4Prefix, StopsAsSoonAsThePrefixExists) {
  const Bytes inputs[] = {testinputs::text(20000), testinputs::machineImage(60000), testinputs::longLiteralRuns()};
  for (const auto& in : inputs) {
    Bytes block = compress(in);
    auto seqs = walkLz4Block(block);
    ASSERT_TRUE(seqs);
    for (size_t wanted : {size_t(1), size_t(16), size_t(300), in.size() / 3, in.size()}) {
      const size_t need = inputNeededFor(*seqs, wanted);
      ASSERT_LE(need, block.size());
      // Runs the same n input bytes with final clear and set. Only the answer to a shortage may
      // differ, and it must flip to Done exactly at n == need.
      auto check = [&](size_t n) {
        Bytes out(wanted + 16, 0xEE);
        auto more = lz4DecompressPrefix(block.data(), n, false, out.data(), wanted, in.size());
        auto last = lz4DecompressPrefix(block.data(), n, true, out.data(), wanted, in.size());
        EXPECT_EQ(more, n >= need ? Lz4PrefixResult::Done : Lz4PrefixResult::NeedMore) << wanted << " " << n;
        EXPECT_EQ(last, n >= need ? Lz4PrefixResult::Done : Lz4PrefixResult::Failed) << wanted << " " << n;
        for (size_t i = wanted; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "wrote past wanted";
        if (n >= need) {
          EXPECT_TRUE(std::equal(out.begin(), out.begin() + wanted, in.begin()));
        }
      };
      // Tries each length within 40 bytes of the threshold, then samples the whole block in
      // strides of 997 to keep the run short.
      for (size_t n = need > 40 ? need - 40 : 0; n <= std::min(block.size(), need + 40); ++n) check(n);
      for (size_t n = 0; n <= block.size(); n += 997) check(n);

      // What follows the prefix is never looked at.
      Bytes cut(block.begin(), block.begin() + need);
      // Taken as a token and extension bytes, the 0xFF filler would exceed total or run off the
      // end, and both give Failed when final is set. Done therefore shows that decoding stopped at
      // the prefix.
      cut.insert(cut.end(), 64, 0xFF);
      Bytes out(wanted);
      EXPECT_EQ(lz4DecompressPrefix(cut.data(), cut.size(), true, out.data(), wanted, in.size()),
                Lz4PrefixResult::Done);
    }
  }
}

TEST(Lz4Prefix, ArgumentEdges) {
  Bytes block = compress(Bytes(100, 7));
  Bytes out(100);
  using R = Lz4PrefixResult;
  // A wanted size of 0 is answered before the pointers are looked at, whereas null input with a
  // nonzero wanted size is Failed even when final is clear.
  EXPECT_EQ(lz4DecompressPrefix(nullptr, 0, true, nullptr, 0, 0), R::Done);
  EXPECT_EQ(lz4DecompressPrefix(block.data(), block.size(), true, out.data(), 50, 40), R::Failed);
  EXPECT_EQ(lz4DecompressPrefix(block.data(), 0, false, out.data(), 50, 100), R::NeedMore);
  EXPECT_EQ(lz4DecompressPrefix(block.data(), 0, true, out.data(), 50, 100), R::Failed);
  EXPECT_EQ(lz4DecompressPrefix(nullptr, 5, false, out.data(), 50, 100), R::Failed);
  // A total smaller than what the block produces bounds the match.
  EXPECT_EQ(lz4DecompressPrefix(block.data(), block.size(), true, out.data(), 60, 60), R::Failed);
  // The block is one literal and a match of 94. With total 60 only 59 bytes may still come, so the
  // match is refused; with total 100 it is allowed and cut to the 59 bytes still wanted.
  EXPECT_EQ(lz4DecompressPrefix(block.data(), block.size(), true, out.data(), 60, 100), R::Done);
}

}  // namespace
}  // namespace savestate
