/*
 * Runs decodeVagSample over small file images built in memory, with shared helpers packing nibbles
 * into blocks and putting a header in front. Exact tables pin down the rounding of the prediction,
 * the unusual shift and filter codes, and how header size, buffer length and magic decide success
 * and sample count. A sine sent through the encoder then bounds the overall error.
 */
#include "audio/vag/vag_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/spu2/spu2_test_support.h"

namespace audio {
namespace {

using namespace test;

// All sixteen signed nibble values occur, and the runs 7, 7 and -8, -8 push the predictor's
// history up and down.
constexpr std::array<int8_t, 28> kPattern = {7, -8, 1,  -1, 0, 3, -3, 5, -5, 2, -2, 6, -6, 4,
                                             -4, 7, 7, -8, -8, 0, 1, 2, 3,  -1, -2, -3, 6, -7};

std::vector<uint8_t> oneBlockFile(uint8_t shift, uint8_t filter, uint32_t rate = 22050) {
  auto b = makeBlock(shift, filter, 0, kPattern);
  return makeVagFile({b.begin(), b.end()}, rate, 16);
}

TEST(VagDecoder, DecodesWithTruncatingPrediction) {
  // Expected values from an independent model of the file format's rules.
  struct Case {
    uint8_t shift, filter;
    std::array<int16_t, 28> expected;
  };
  // Shift 0 scales a nibble by 4096, so 7 gives 28672; shift 12 leaves it as it is. In the filter
  // 1 row the third sample is 1 + (-1 * 60 + 32) / 64: truncation makes the quotient 0 and the
  // sample 1, where flooring would give 0.
  const Case cases[] = {
      {12, 1, {7, -1, 1, 0, 0, 3, 0, 5, 0, 2, 0, 6, 0, 4, 0, 7, 14, 5, -3, -2, 0, 2, 5, 4, 2, -1, 6, -1}},
      {10, 2, {28, 18, 14, 7, 1, 9, 3, 19, 12, 14, 7, 25, 15, 23, 13, 33, 77, 80, 49, 23, 6, 1, 10, 13, 7, -10, 1, -18}},
      {6, 3, {448, 174, -54, -295, -404, -172, -108, 303, 237, 231, 22, 220, -66, -33, -250, 95, 808, 644, -220, -889, -1107, -802, -84, 497, 705, 460, 483, -104}},
      {12, 4, {7, 5, 4, 2, 0, 2, 1, 5, 4, 5, 4, 9, 7, 9, 7, 12, 23, 25, 18, 11, 5, 2, 3, 3, 1, -3, 0, -4}},
      {0, 0, {28672, -32768, 4096, -4096, 0, 12288, -12288, 20480, -20480, 8192, -8192, 24576, -24576, 16384, -16384, 28672, 28672, -32768, -32768, 0, 4096, 8192, 12288, -4096, -8192, -12288, 24576, -28672}},
  };
  for (const Case& c : cases) {
    auto file = oneBlockFile(c.shift, c.filter);
    // Stale samples and a different rate go in, so appending to the vector or leaving the rate
    // alone would fail.
    std::vector<int16_t> pcm{1, 2, 3};
    uint32_t rate = 44100;
    ASSERT_TRUE(decodeVagSample(file.data(), static_cast<uint32_t>(file.size()), pcm, rate));
    EXPECT_EQ(rate, 22050u);
    ASSERT_EQ(pcm.size(), 28u);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), c.expected.begin()))
        << "shift " << int(c.shift) << " filter " << int(c.filter);
  }
}

TEST(VagDecoder, ShiftAndFilterEdges) {
  // Uses EXPECT_TRUE because the ASSERT form needs a function that returns void.
  auto decode = [](const std::vector<uint8_t>& f) {
    std::vector<int16_t> pcm;
    uint32_t rate = 44100;
    EXPECT_TRUE(decodeVagSample(f.data(), static_cast<uint32_t>(f.size()), pcm, rate));
    return pcm;
  };
  // Shifts 13 to 15 must act as 9: nibble 7 becomes 28672 >> 9 = 56, not 28672 >> 13 = 3.
  const auto nine = decode(oneBlockFile(9, 0));
  for (uint8_t s : {13, 14, 15}) EXPECT_EQ(decode(oneBlockFile(s, 0)), nine) << int(s);
  // Filters 5..7 mean no prediction here (the voice decoder treats them as 4).
  const auto none = decode(oneBlockFile(4, 0));
  for (uint8_t f : {5, 6, 7}) EXPECT_EQ(decode(oneBlockFile(4, f)), none) << int(f);
  // s1 = -1 with filter 1 predicts (-60 + 32) / 64 = 0.
  std::array<int8_t, 28> n{};
  n[0] = -1;
  auto b = makeBlock(12, 1, 0, n);
  auto pcm = decode(makeVagFile({b.begin(), b.end()}, 0, 16));
  EXPECT_EQ(pcm[0], -1);
  EXPECT_EQ(pcm[1], 0);
}

TEST(VagDecoder, HeaderAndLengthRules) {
  auto b = makeBlock(12, 0, 1, kPattern);  // end flag: ignored, all blocks decode
  const std::vector<uint8_t> two = joinBlocks({b, b});
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    uint32_t length;  // 0: whole file
    bool ok;
    size_t samples;
    uint32_t rate;
  };
  auto reversed = makeVagFile(two, 8000, 32);
  // The two swaps turn the four magic bytes end for end; the other header fields keep their byte
  // order.
  std::swap(reversed[0], reversed[3]);
  std::swap(reversed[1], reversed[2]);
  auto badMagic = makeVagFile(two, 8000, 32);
  badMagic[0] = 'X';
  // The count is the lesser of the blocks declared, rounded up, and the whole blocks present. Size
  // 17 declares two, but a length of 64 is 48 + 16 and holds one, hence 28 samples.
  const Case cases[] = {
      {"rate 0 means 44100", makeVagFile(two, 0, 32), 0, true, 56, 44100},
      {"rate kept", makeVagFile(two, 22050, 32), 0, true, 56, 22050},
      {"size 17 declares two blocks, one fits", makeVagFile(two, 8000, 17), 64, true, 28, 8000},
      {"size 17 with both present", makeVagFile(two, 8000, 17), 0, true, 56, 8000},
      {"size 1 declares one block", makeVagFile(two, 8000, 1), 0, true, 28, 8000},
      {"size 0 declares none", makeVagFile(two, 8000, 0), 0, true, 0, 8000},
      {"huge size stays bounded by the buffer", makeVagFile(two, 8000, 0xFFFFFFFF), 0, true, 56, 8000},
      {"exactly the header", makeVagFile({}, 8000, 32), 48, true, 0, 8000},
      {"partial block ignored", makeVagFile(two, 8000, 32), 48 + 16 + 15, true, 28, 8000},
      {"byte-reversed magic", reversed, 0, true, 56, 8000},
      {"47 bytes", makeVagFile(two, 8000, 32), 47, false, 0, 1234},
      {"bad magic", badMagic, 0, false, 0, 1234},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> pcm{9, 9};
    uint32_t rate = 1234;
    const uint32_t len = c.length ? c.length : static_cast<uint32_t>(c.file.size());
    EXPECT_EQ(decodeVagSample(c.file.data(), len, pcm, rate), c.ok) << c.name;
    EXPECT_EQ(rate, c.rate) << c.name;
    if (c.ok) {
      EXPECT_EQ(pcm.size(), c.samples) << c.name;
    } else {
      EXPECT_EQ(pcm.size(), 2u) << c.name;  // untouched
    }
  }
  // A length of 100 would pass the length rule, so the null pointer alone has to cause the
  // refusal.
  std::vector<int16_t> pcm;
  uint32_t rate = 1;
  EXPECT_FALSE(decodeVagSample(nullptr, 100, pcm, rate));
}

TEST(VagDecoder, EncodedSineComesBackWithinTheCodecBound) {
  // The encoder models the voice decoder's floor rounding; the file decoder
  // truncates instead, so allow one step of drift per sample on top.
  const auto src = sine(28 * 30, 16000, 64.0);
  EncodedAdpcm e = encodeAdpcm(src);
  auto file = makeVagFile(e.blocks, 48000, static_cast<uint32_t>(e.blocks.size()));
  std::vector<int16_t> pcm;
  uint32_t rate = 44100;
  ASSERT_TRUE(decodeVagSample(file.data(), static_cast<uint32_t>(file.size()), pcm, rate));
  ASSERT_EQ(pcm.size(), src.size());
  double err = 0, sig = 0;
  for (size_t i = 0; i < src.size(); ++i) {
    // The product is taken in double, since a difference near 65535 squared would overflow a
    // 32-bit int.
    err += double(pcm[i] - src[i]) * (pcm[i] - src[i]);
    sig += double(src[i]) * src[i];
  }
  // 25 dB asks for a signal energy over about 316 times the error energy; max avoids dividing by
  // zero on an exact match.
  EXPECT_GT(10 * std::log10(sig / std::max(err, 1.0)), 25.0);
}

}  // namespace
}  // namespace audio
