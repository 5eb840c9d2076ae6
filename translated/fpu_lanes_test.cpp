#include "translated/fpu_lanes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

float f(u32 bits) { return fpuFloat(bits); }

std::vector<u32> edgePatterns() {
  const u32 magnitudes[] = {0x00000000, 0x00000001, 0x00400000, 0x007FFFFF, 0x00800000, 0x00800001,
                            0x0DA24260, 0x1F800000, 0x3F000000, 0x3F800000, 0x3FC00000, 0x5F800000,
                            0x7F000000, 0x7F7FFFFF, 0x7F800000, 0x7FC00000, 0x7FFFFFFF};
  std::vector<u32> values;
  for (u32 m : magnitudes) values.insert(values.end(), {m, m | 0x80000000u});
  return values;
}

// The four-wide test flags a vector exactly when one of its lanes fails the
// scalar test, whichever lane it is.
TEST(FpuLanes, TestAgreesWithTheScalarTestInEveryLane) {
  for (u32 p : edgePatterns())
    for (int k = 0; k < 4; ++k) {
      FpuLanes v = {1.0f, -2.0f, 0.0f, 0x1p-126f};
      v[k] = f(p);
      bool scalar = false;
      for (int j = 0; j < 4; ++j) scalar |= fpuResultNeedsSlowPath(v[j]);
      EXPECT_EQ(fpuLanesNeedSlowPath(v), scalar) << std::hex << "0x" << p << " in lane " << k;
    }
}

// The batch test over one to four results flags a batch when any lane of any
// result fails the scalar test; besides, it may flag +-2^127 (a needless slow
// path), and nothing else. Every exponent with its boundary mantissas, in
// every lane of every result.
TEST(FpuLanes, BatchTestFlagsEveryFailingLaneOfEveryResult) {
  const u32 mantissas[] = {0x000000, 0x000001, 0x000002, 0x00FFFF, 0x010000, 0x3FFFFF, 0x7FFFFE, 0x7FFFFF};
  const FpuLanes ordinary = {1.0f, -2.0f, 0.0f, 0x1p-126f};
  for (u32 e = 0; e < 256; ++e)
    for (u32 m : mantissas)
      for (u32 sign : {0u, 0x80000000u}) {
        const u32 p = sign | e << 23 | m;
        const bool scalar = fpuResultNeedsSlowPath(f(p));
        const bool spare = (p & 0x7FFFFFFFu) == 0x7F000000u;
        for (int at = 0; at < 4; ++at)
          for (int k = 0; k < 4; ++k) {
            FpuLanes r[4] = {ordinary, -ordinary, ordinary * 3.0f, ordinary};
            r[at][k] = f(p);
            const bool batch = at < 2   ? fpuLanesNeedSlowPath(r[0], r[1])
                               : at < 3 ? fpuLanesNeedSlowPath(r[0], r[1], r[2])
                                        : fpuLanesNeedSlowPath(r[0], r[1], r[2], r[3]);
            if (scalar || !spare) {
              EXPECT_EQ(batch, scalar) << std::hex << "0x" << p << " result " << at << " lane " << k;
              if (at == 0) EXPECT_EQ(fpuLanesBatchNeedSlowPath(r[0]), scalar) << std::hex << "0x" << p << " alone";
            }
          }
      }
}

// Every pair of edge patterns through each lane, beside ordinary lanes and
// beside other edge pairs: each lane is the scalar instruction's result.
TEST(FpuLanes, EachLaneIsTheScalarInstruction) {
  struct Op {
    const char* name;
    FpuLanes (*lanes)(FpuLanes, FpuLanes);
    float (*scalar)(float, float);
  };
  const Op ops[] = {{"add", ps2FpuAddLanes, ps2FpuAdd}, {"sub", ps2FpuSubLanes, ps2FpuSub},
                    {"mul", ps2FpuMulLanes, ps2FpuMul}};
  const std::vector<u32> values = edgePatterns();
  const size_t n = values.size();
  for (const Op& op : ops)
    for (size_t x = 0; x < n; ++x)
      for (size_t y = 0; y < n; ++y)
        for (int k = 0; k < 4; ++k) {
          FpuLanes a = {1.5f, -3.0f, 0.25f, 7.0f}, b = {2.0f, 0.5f, -4.0f, 1.0f};
          a[k] = f(values[x]);
          b[k] = f(values[y]);
          // The next lane carries another edge pair.
          const int next = (k + 1) % 4;
          a[next] = f(values[(x + 7) % n]);
          b[next] = f(values[(y + 3) % n]);
          const FpuLanes r = op.lanes(a, b);
          for (int j = 0; j < 4; ++j)
            EXPECT_EQ(fpuBits(r[j]), fpuBits(op.scalar(a[j], b[j])))
                << op.name << std::hex << " 0x" << fpuBits(a[j]) << " 0x" << fpuBits(b[j]) << " lane " << j;
        }
}

}  // namespace
