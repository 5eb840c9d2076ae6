/*
 * Checks the routines by placing operands in guest memory, setting argument registers, making the
 * call and reading the result back from guest memory or the return register. The fixture adds
 * vector and matrix helpers on top of StubFixture. Registers and memory persist between calls
 * within a test, so later steps often reuse the arguments or data set by earlier ones.
 */
#include "stubs/libvu0.h"

#include <cmath>

#include "stubs/stub_test_support.h"

namespace ps2_stubs {
namespace {

class Vu0Test : public StubFixture {
 protected:
  void vec(u32 at, float x, float y, float z, float w) { putFloats(at, {x, y, z, w}); }
  void mat(u32 at, std::initializer_list<float> m) { putFloats(at, m); }
  void identityAt(u32 at) { mat(at, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); }
  std::vector<float> floats(u32 at, int n) {
    std::vector<float> out(n);
    for (int k = 0; k < n; ++k) out[k] = flt(at + 4 * k);
    return out;
  }
  // Registers not named are reset to 0, so an old a1 to a3 cannot leak into the next call. Float
  // registers and GPR_T0 are left alone and must be set separately.
  void args(u32 a0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0) {
    reg(GPR_A0, a0);
    reg(GPR_A1, a1);
    reg(GPR_A2, a2);
    reg(GPR_A3, a3);
  }
};

TEST_F(Vu0Test, NormalizeDivideAndAliasing) {
  // The xyz length is 0 while w is 5, so this shows that w neither enters the length nor reaches
  // the output.
  vec(0x1000, 0, 0, 0, 5);
  args(0x2000, 0x1000);
  call(sceVu0Normalize);
  EXPECT_EQ(floats(0x2000, 4), (std::vector<float>{0, 0, 0, 0}));
  vec(0x1000, 3, 4, 0, 7);
  call(sceVu0Normalize);
  // The expectation multiplies by 1 / 5 just as the routine does; writing 3 / 5 could differ in
  // the last bit under an exact comparison.
  EXPECT_EQ(floats(0x2000, 4), (std::vector<float>{3 * (1 / 5.0f), 4 * (1 / 5.0f), 0, 0}));
  // A divisor of 0 becomes a factor of 0, so 1 turns into 0 while infinity times 0 is NaN.
  vec(0x1000, 1, INFINITY, 2, 3);
  ctx.fpr[12] = 0.0f;
  call(sceVu0DivVector);
  const auto d = floats(0x2000, 4);
  EXPECT_EQ(d[0], 0.0f);
  EXPECT_TRUE(std::isnan(d[1]));
  // A vector across the end of RDRAM wraps byte by byte, never past it.
  vec(0x1FFFFF8, 1, 2, 3, 4);
  args(0x1FFFFF8, 0x1FFFFF8, 0x1FFFFF8);
  call(sceVu0AddVector);
  EXPECT_EQ(flt(0x1FFFFF8), 2.0f);
  // w lies 12 bytes after 0x1FFFFF8, which wraps to 0x4 and holds 4 + 4.
  EXPECT_EQ(flt(0x4), 8.0f);
  vec(0x3000, 1, 2, 3, 4);
  args(0x3000, 0x3000, 0x3000);
  call(sceVu0AddVector);
  EXPECT_EQ(floats(0x3000, 4), (std::vector<float>{2, 4, 6, 8}));
  EXPECT_EQ(v0(), 0);
}

TEST_F(Vu0Test, MatricesRotationsAndInverse) {
  identityAt(0x1000);
  args(0x2000, 0x1000);
  ctx.fpr[12] = static_cast<float>(M_PI / 2);
  call(sceVu0RotMatrixZ);
  // Eight floats cover columns 0 and 1: r[1] is sin in column 0 and r[4] is -sin in column 1. The
  // cosines are compared with a tolerance because the float quarter turn is not exact.
  const auto r = floats(0x2000, 8);
  EXPECT_NEAR(r[0], 0, 1e-6);
  EXPECT_FLOAT_EQ(r[1], 1);
  EXPECT_FLOAT_EQ(r[4], -1);
  EXPECT_NEAR(r[5], 0, 1e-6);
  mat(0x3000, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 2});
  args(0x4000, 0x3000);
  call(sceVu0InversMatrix);
  // Byte offset 48 is column 3. Its w of 2 must come through unchanged.
  EXPECT_EQ(floats(0x4000 + 48, 4), (std::vector<float>{-5, -6, -7, 2}));
  // Apply a translation matrix built by TransMatrix.
  vec(0x5000, 1, 2, 3, 0);
  args(0x6000, 0x1000, 0x5000);
  call(sceVu0TransMatrix);
  vec(0x5000, 10, 20, 30, 1);
  args(0x7000, 0x6000, 0x5000);
  call(sceVu0ApplyMatrix);
  EXPECT_EQ(floats(0x7000, 4), (std::vector<float>{11, 22, 33, 1}));
  args(0x8000, 0x6000, 0x6000);
  call(sceVu0MulMatrix);
  // Composing the translation (1, 2, 3) with itself doubles it.
  EXPECT_EQ(floats(0x8000 + 48, 4), (std::vector<float>{2, 4, 6, 1}));
}

TEST_F(Vu0Test, ClipFlagsTable) {
  struct Case {
    float x, y;
    // Values exactly on a limit set no flag, and NaN sets only the lower flag.
    u32 flags;
  } cases[] = {{4096, -4096, 0}, {4096.5f, 0, 1}, {0, -4097, 8}, {NAN, 0, 2}, {0, 5000, 4}};
  for (const Case& c : cases) {
    vec(0x1000, c.x, c.y, 0, 0);
    args(0x1000);
    call(sceVu0ClipScreen);
    EXPECT_EQ(v0u(), c.flags) << c.x << "," << c.y;
  }
  vec(0x1000, 5000, 0, 0, 0);
  vec(0x1010, 0, 5000, 0, 0);
  vec(0x1020, 0, 0, 0, 0);
  args(0x1000, 0x1010, 0x1020);
  call(sceVu0ClipScreen3);
  EXPECT_EQ(v0u(), 5u);
  identityAt(0x2000);
  vec(0x3000, -1, -1, 0, 0);
  vec(0x3010, 1, 1, 0, 0);
  vec(0x4000, 5, 0, 0, 1);   // outside
  vec(0x4010, 0.5f, 0, 0, 1); // inside
  args(0x3000, 0x3010, 0x2000, 0x4000);
  // The count goes from 0 to 1 to 2: an empty list and the lone outside vertex both return 1, and
  // adding the inside vertex turns the answer to 0.
  reg(GPR_T0, 0);
  call(sceVu0ClipAll);
  EXPECT_EQ(v0(), 1);
  reg(GPR_T0, 1);
  call(sceVu0ClipAll);
  EXPECT_EQ(v0(), 1);
  reg(GPR_T0, 2);
  call(sceVu0ClipAll);
  EXPECT_EQ(v0(), 0);
}

TEST_F(Vu0Test, RotTransPersAndConversions) {
  identityAt(0x1000);
  vec(0x2000, 3, 4, 5, 0);  // transformed w is 0
  args(0x3000, 0x1000, 0x2000, 0);
  call(sceVu0RotTransPers);
  EXPECT_EQ(word(0x3000), 0u);
  EXPECT_EQ(word(0x3008), 0u);
  EXPECT_EQ(word(0x300C), 0u);
  // w = 2 gives q = 0.5, so x is 4 * 0.5 * 16 = 32, and mode 1 also scales z to 16 and w to 32.
  vec(0x2000, 4, 8, 2, 2);
  args(0x3000, 0x1000, 0x2000, 1);
  call(sceVu0RotTransPers);
  EXPECT_EQ(word(0x3000), 32u);
  EXPECT_EQ(word(0x3004), 64u);
  EXPECT_EQ(word(0x3008), 16u);
  EXPECT_EQ(word(0x300C), 32u);
  vec(0x4000, 1.9f, -1.9f, 3e10f, NAN);
  args(0x5000, 0x4000);
  call(sceVu0FTOI0Vector);
  EXPECT_EQ(static_cast<s32>(word(0x5000)), 1);
  EXPECT_EQ(static_cast<s32>(word(0x5004)), -1);
  EXPECT_EQ(word(0x5008), 0x80000000u);
  EXPECT_EQ(word(0x500C), 0x80000000u);
  putWord(0x6000, static_cast<u32>(-32));
  args(0x7000, 0x6000);
  call(sceVu0ITOF4Vector);
  EXPECT_EQ(flt(0x7000), -2.0f);
}

TEST_F(Vu0Test, ViewScreenCameraAndShadow) {
  float f[8] = {512, 1, 0.5f, 2048, 2048, 1, 100, 10};
  for (int k = 0; k < 8; ++k) ctx.fpr[12 + k] = f[k];
  // The routine reads farz through GPR_SP, so this address has to match the fixture's stack
  // pointer.
  putFloats(0x1F00000, {10});  // farz equals nearz
  args(0x1000);
  call(sceVu0ViewScreenMatrix);
  // 256 is 0.5 * 512. Equal depth planes zero both depth terms, which empties the last column.
  EXPECT_EQ(floats(0x1000, 16), (std::vector<float>{512, 0, 0, 0, 0, 256, 0, 0, 2048, 2048, 0, 1, 0, 0, 0, 0}));
  vec(0x2000, 0, 0, 0, 0);
  vec(0x2010, 0, 0, 1, 0);
  vec(0x2020, 0, 1, 0, 0);
  args(0x3000, 0x2000, 0x2010, 0x2020);
  call(sceVu0CameraMatrix);
  EXPECT_EQ(floats(0x3000 + 48, 4), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_FLOAT_EQ(flt(0x3000 + 40), 1.0f);  // z axis
  vec(0x4000, 0, 2, 0, 0);
  ctx.fpr[12] = 0;
  ctx.fpr[13] = 1;
  ctx.fpr[14] = 0;
  args(0x5000, 0x4000, 0);
  call(sceVu0DropShadowMatrix);
  // Parallel light onto y = 1: a point (x, 5, z) lands at y = 1.
  vec(0x6000, 3, 5, 4, 1);
  args(0x7000, 0x5000, 0x6000);
  call(sceVu0ApplyMatrix);
  const auto p = floats(0x7000, 4);
  EXPECT_FLOAT_EQ(p[1] / p[3], 1.0f);
  EXPECT_FLOAT_EQ(p[0] / p[3], 3.0f);
}

TEST_F(Vu0Test, UnitMatrixReportsAtMostEightFailures) {
  args(0x1000);
  call(sceVu0UnitMatrix);
  EXPECT_EQ(floats(0x1000, 16), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  testing::internal::CaptureStderr();
  R5900Context c{};
  c.gpr[GPR_A0].d[0] = 0x1000;
  // Null guest memory makes each write fail. The message count is static, so the test expects no
  // earlier failure of this routine in the same process.
  for (int k = 0; k < 10; ++k) sceVu0UnitMatrix(nullptr, &c, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (char ch : err) lines += ch == '\n';
  EXPECT_EQ(lines, 8u);
  EXPECT_EQ(err.substr(0, 50), "sceVu0UnitMatrix: failed to write matrix at 0x1000");
}

}  // namespace
}  // namespace ps2_stubs
