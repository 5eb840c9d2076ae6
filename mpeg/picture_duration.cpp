#include <array>

#include "mpeg/mpeg_video_decoder.h"

namespace mpeg {
namespace {

// Frame rate of each frame_rate_code as fields-per-picture numerator C and
// denominator N: one picture lasts N / C field periods (60000/1001 Hz).
struct RateFraction {
  u64 c;
  u64 n;
};

constexpr std::array<RateFraction, 8> kRates = {{
    {24024000, 60060000},  // 1: 24000/1001
    {24024, 60000},        // 2: 24
    {25025, 60000},        // 3: 25
    {30030000, 60060000},  // 4: 30000/1001
    {30030, 60000},        // 5: 30
    {50050, 60000},        // 6: 50
    {60060000, 60060000},  // 7: 60000/1001
    {60060, 60000},        // 8: 60
}};

}  // namespace

u64 pictureFieldsForRateCode(u32 code, u8 extensionN, u8 extensionD) {
  if (code < 1 || code > kRates.size()) return 0;
  const RateFraction& rate = kRates[code - 1];
  // 128-bit: with the extensions taken as whole bytes M reaches 2^66.
  const u128 e = u128(rate.c) * (u128(extensionN) + 1);
  const u128 m = u128(rate.n) * kFieldPeriod * (u128(extensionD) + 1);
  const u64 fields = u64((m + e / 2) / e);
  // Rounding may land a hair under one period (60 Hz); a picture never
  // lasts less than one field.
  return fields <= kFieldPeriod ? kFieldPeriod : fields;
}

}  // namespace mpeg
