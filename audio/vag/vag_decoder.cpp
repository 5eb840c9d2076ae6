/*
 * Turns a VAG image, a 48-byte header followed by 16-byte ADPCM blocks, into 16-bit samples, 28
 * per block. The header gives the data size and rate, and the last two outputs carry over from
 * block to block as the predictor's history. A rejected input returns false with pcm and rate
 * untouched, while a bare header succeeds with pcm empty.
 */
#include "audio/vag/vag_decoder.h"

#include <algorithm>
#include <cstring>

namespace audio {

namespace {

uint32_t readBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

bool decodeVagSample(const uint8_t* data, uint32_t length, std::vector<int16_t>& pcm, uint32_t& rate) {
  if (!data || length <= 47) return false;
  if (std::memcmp(data, "VAGp", 4) != 0 && std::memcmp(data, "pGAV", 4) != 0) return false;
  rate = readBe32(data + 16);
  if (rate == 0) rate = 44100;
  pcm.clear();

  // 64-bit so a data size near 4 GiB cannot wrap to a small block count.
  const uint64_t blocks = (uint64_t{readBe32(data + 12)} + 15) / 16;
  // Only whole blocks present in the buffer count, so a header size larger than the data cannot
  // cause reads past its end.
  const uint64_t fit = (uint64_t{length} - 48) / 16;
  const uint64_t count = std::min(blocks, fit);
  pcm.reserve(count * 28);

  // Division truncates toward zero here, unlike the SPU2's shifts.
  static constexpr int32_t kCoef[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
  int32_t s1 = 0, s2 = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* block = data + 48 + 16 * i;
    uint32_t shift = block[0] & 0xF;
    if (shift > 12) shift = 9;
    const uint32_t filter = (block[0] >> 4) & 7;
    const int32_t f0 = filter <= 4 ? kCoef[filter][0] : 0;
    const int32_t f1 = filter <= 4 ? kCoef[filter][1] : 0;
    for (uint32_t j = 0; j < 28; ++j) {
      const uint8_t byte = block[2 + j / 2];
      int32_t n = (j & 1) ? byte >> 4 : byte & 0xF;
      if (n >= 8) n -= 16;
      int32_t s = n * (1 << (12 - shift)) + (s1 * f0 + s2 * f1 + 32) / 64;
      // The history takes the clamped value, so an overshoot does not feed into later predictions.
      s = std::clamp(s, -32768, 32767);
      pcm.push_back(static_cast<int16_t>(s));
      s2 = s1;
      s1 = s;
    }
  }
  return true;
}

}  // namespace audio
