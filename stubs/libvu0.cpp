/*
 * Runs guest vector and matrix calls on the host. The sceVu0 routines take guest addresses from
 * the integer argument registers and scalars from fpr[12] upward, copy their operands into local
 * Vec and Mat values, compute with the small pure helpers, and write the result through a0 or hand
 * it back in the return register. Because operands are local copies, a routine that handles one
 * vector or matrix may be given the same address for input and output. A failed load skips the
 * store, yet the return value is still set, so the guest sees no error.
 */
#include "stubs/libvu0.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace ps2_stubs {
namespace {

struct Vec {
  float v[4];
  float& operator[](int k) { return v[k]; }
  float operator[](int k) const { return v[k]; }
};
// Indexing is m[column][row]: c[3] holds the translation, and the element at row 1 of column 0 is
// m[0][1]. Swapping the two indices transposes the matrix without any compile error.
struct Mat {
  Vec c[4];
  Vec& operator[](int k) { return c[k]; }
  const Vec& operator[](int k) const { return c[k]; }
};

// Lengths at or below this are treated as zero by lengthScale, which avoids scaling a near-zero
// vector by a huge factor.
constexpr float kLengthThreshold = 0.000001f;

// Objects are read and written whole: a pointer that does not map ends
// the call before anything is written.
template <typename T>
bool load(u8* rdram, u32 address, T& out) {
  return rdram && guestPointer(rdram, address) && readGuestSpan(rdram, address, &out, sizeof out);
}
template <typename T>
bool store(u8* rdram, u32 address, const T& in) {
  return rdram && guestPointer(rdram, address) && writeGuestSpan(rdram, address, &in, sizeof in);
}

// k counts from a0, so 0 to 3 reach a0 to a3. Routines with a fifth integer argument read GPR_T0
// themselves.
u32 a(const R5900Context* ctx, int k) { return arg32(ctx, GPR_A0 + static_cast<u32>(k)); }

Mat identity() {
  Mat m{};
  for (int k = 0; k < 4; ++k) m[k][k] = 1.0f;
  return m;
}

// Sums the columns of m weighted by the components of v. A vector with w = 1 therefore picks up
// the translation in column 3, and one with w = 0 ignores it.
Vec apply(const Mat& m, const Vec& v) {
  Vec r;
  for (int k = 0; k < 4; ++k) r[k] = m[0][k] * v[0] + m[1][k] * v[1] + m[2][k] * v[2] + m[3][k] * v[3];
  return r;
}

// Transforms each column of y by x, so the product applied to a vector acts as y first and x
// second. Callers that chain transforms depend on this order.
Mat multiply(const Mat& x, const Mat& y) {
  Mat p;
  for (int i = 0; i < 4; ++i) p[i] = apply(x, y[i]);
  return p;
}

// Both comparisons are false for zero and for NaN, so either divisor yields a factor of 0 instead
// of infinity or NaN.
float reciprocal(float d) { return (d < 0.0f || d > 0.0f) ? 1.0f / d : 0.0f; }

// Only x, y and z count towards the length. A NaN length fails the comparison and gives 0, just
// like a length that is too short, so callers end up with a zero vector.
float lengthScale(const Vec& v) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return len > kLengthThreshold ? 1.0f / len : 0.0f;
}

Vec cross(const Vec& u, const Vec& v) {
  return {{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0], 0.0f}};
}
float dot3(const Vec& u, const Vec& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }
// w is set to 0, not scaled, so whatever w the input had is lost. A normalized vector thus has w =
// 0.
Vec scaled3(const Vec& v, float s) { return {{v[0] * s, v[1] * s, v[2] * s, 0.0f}}; }

// Axis 0 is X, 1 is Y and 2 is Z; the angle is in radians. i and j are the two axes that turn: (1,
// 2) for X, (0, 2) for Y and (0, 1) for Z. For Z at a quarter turn column 0 becomes (0, 1, 0, 0),
// so the x axis moves onto y.
Mat rotation(int axis, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  Mat r = identity();
  const int i = axis == 2 ? 0 : axis == 0 ? 1 : 0;
  const int j = axis == 2 ? 1 : axis == 0 ? 2 : 2;
  r[i][i] = c;
  r[j][j] = c;
  if (axis == 1) {  // Ry has the opposite sign arrangement
    r[i][j] = -s;
    r[j][i] = s;
  } else {
    r[i][j] = s;
    r[j][i] = -s;
  }
  return r;
}

// Output = f(inputs...), all in one: read, compute, write.
template <typename F>
void vectorOp2(u8* rdram, R5900Context* ctx, F f) {
  Vec u, v, out;
  // The old output is loaded although the loop overwrites all four components: a destination that
  // cannot be read ends the call before the store.
  if (load(rdram, a(ctx, 1), u) && load(rdram, a(ctx, 2), v) && load(rdram, a(ctx, 0), out)) {
    for (int k = 0; k < 4; ++k) out[k] = f(u[k], v[k]);
    store(rdram, a(ctx, 0), out);
  }
  setReturn32(ctx, 0);
}

void rotateBy(u8* rdram, R5900Context* ctx, int axis) {
  Mat m;
  // The rotation is the left factor, so it acts after whatever transform m already holds.
  if (load(rdram, a(ctx, 1), m)) store(rdram, a(ctx, 0), multiply(rotation(axis, ctx->fpr[12]), m));
  setReturn32(ctx, 0);
}

template <typename F>
void scaleOp(u8* rdram, R5900Context* ctx, bool xyzOnly, F factor) {
  Vec v;
  if (load(rdram, a(ctx, 1), v)) {
    const float s = factor(ctx->fpr[12]);
    // Starting from the input lets w pass through when xyzOnly is set. All 16 bytes are still
    // stored, so the destination's w becomes the input's w and does not keep its old value.
    Vec out = v;
    for (int k = 0; k < (xyzOnly ? 3 : 4); ++k) out[k] = v[k] * s;
    store(rdram, a(ctx, 0), out);
  }
  setReturn32(ctx, 0);
}

template <typename F>
void convertOp(u8* rdram, R5900Context* ctx, F f) {
  // Words travel as raw bits, since one side of each conversion is an integer and the lambdas
  // decide which side to read as a float.
  u32 in[4];
  if (load(rdram, a(ctx, 1), in)) {
    u32 out[4];
    for (int k = 0; k < 4; ++k) out[k] = f(in[k]);
    store(rdram, a(ctx, 0), out);
  }
  setReturn32(ctx, 0);
}

u32 floatBits(float f) {
  u32 b;
  // memcpy copies the bit pattern without breaking the aliasing rules, which a pointer cast would
  // do.
  std::memcpy(&b, &f, 4);
  return b;
}
float bitsFloat(u32 b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// Bits 1 and 2 mark x above and below the range, bits 4 and 8 do the same for y. The limits
// themselves are inside. The lower tests are written as a negated >= so that NaN, which fails
// every comparison, sets the lower flag: x = NaN gives 2.
u32 clipFlags(const Vec& v) {
  u32 flags = 0;
  if (v[0] > 4096.0f) flags |= 1;
  if (!(v[0] >= -4096.0f)) flags |= 2;
  if (v[1] > 4096.0f) flags |= 4;
  if (!(v[1] >= -4096.0f)) flags |= 8;
  return flags;
}

// Projects v through m and converts to integers, with x and y scaled by 16 to keep four fraction
// bits. A non-zero mode scales z and w by 16 as well. A transformed (4, 8, 2, 2) in mode 0 has q =
// 0.5 and gives 32, 64, 1, 2. When w is 0, q is 0 and x, y and z collapse to 0. The result is
// always true, so it never blocks the caller's store.
bool rotTransPers(const Mat& m, const Vec& v, u32 mode, s32 out[4]) {
  const Vec p = apply(m, v);
  const float q = reciprocal(p[3]);
  out[0] = vu0FloatToInt(p[0] * q * 16.0f);
  out[1] = vu0FloatToInt(p[1] * q * 16.0f);
  out[2] = vu0FloatToInt(mode ? p[2] * q * 16.0f : p[2] * q);
  out[3] = vu0FloatToInt(mode ? p[3] * 16.0f : p[3]);
  return true;
}

}  // namespace

s32 vu0FloatToInt(float value) {
  // A cast of an out-of-range float is undefined in C++, so the range is tested first. -2147483904
  // is the next float below -2147483648, which makes the strict comparison accept INT32_MIN
  // itself. The negation sends NaN to the same branch.
  if (!(value > -2147483904.0f && value < 2147483648.0f)) return INT32_MIN;
  return static_cast<s32>(value);
}

void sceVu0ApplyMatrix(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Mat m;
  Vec v;
  if (load(rdram, a(ctx, 1), m) && load(rdram, a(ctx, 2), v)) store(rdram, a(ctx, 0), apply(m, v));
  setReturn32(ctx, 0);
}

void sceVu0MulMatrix(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Mat x, y;
  if (load(rdram, a(ctx, 1), x) && load(rdram, a(ctx, 2), y)) store(rdram, a(ctx, 0), multiply(x, y));
  setReturn32(ctx, 0);
}

void sceVu0OuterProduct(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Vec u, v;
  if (load(rdram, a(ctx, 1), u) && load(rdram, a(ctx, 2), v)) store(rdram, a(ctx, 0), cross(u, v));
  setReturn32(ctx, 0);
}

void sceVu0InnerProduct(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Vec u, v;
  float r = 0.0f;
  // The operands are in a0 and a1, one register lower than elsewhere, because nothing is written
  // to guest memory. The result goes out twice, as a float in fpr[0] and as its bits in the
  // integer return register; a failed load gives 0 in both.
  if (load(rdram, a(ctx, 0), u) && load(rdram, a(ctx, 1), v)) r = dot3(u, v);
  ctx->fpr[0] = r;
  setReturnU32(ctx, floatBits(r));
}

void sceVu0Normalize(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Vec v;
  if (load(rdram, a(ctx, 1), v)) store(rdram, a(ctx, 0), scaled3(v, lengthScale(v)));
  setReturn32(ctx, 0);
}

void sceVu0TransposeMatrix(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Mat m, out;
  if (load(rdram, a(ctx, 1), m)) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) out[i][j] = m[j][i];
    store(rdram, a(ctx, 0), out);
  }
  setReturn32(ctx, 0);
}

// Transposes the upper 3x3 block and rotates the negated translation by it. That equals the
// inverse only for a rotation plus translation, with unit axes at right angles; scale or shear is
// not undone. The fourth component of columns 0 to 2 becomes 0, and m[3][3] is carried over
// unchanged.
void sceVu0InversMatrix(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Mat m, out{};
  if (load(rdram, a(ctx, 1), m)) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) out[i][j] = m[j][i];
    for (int j = 0; j < 3; ++j) out[3][j] = -(m[3][0] * m[j][0] + m[3][1] * m[j][1] + m[3][2] * m[j][2]);
    out[3][3] = m[3][3];
    store(rdram, a(ctx, 0), out);
  }
  setReturn32(ctx, 0);
}

void sceVu0DivVector(u8* rdram, R5900Context* ctx, PS2Runtime*) { scaleOp(rdram, ctx, false, reciprocal); }
void sceVu0DivVectorXYZ(u8* rdram, R5900Context* ctx, PS2Runtime*) { scaleOp(rdram, ctx, true, reciprocal); }
void sceVu0ScaleVector(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  scaleOp(rdram, ctx, false, [](float s) { return s; });
}
void sceVu0ScaleVectorXYZ(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  scaleOp(rdram, ctx, true, [](float s) { return s; });
}

void sceVu0InterVector(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const float t = ctx->fpr[12];
  // t is the weight of the first vector: t = 1 returns u and t = 0 returns v. All four components
  // are blended, w included.
  vectorOp2(rdram, ctx, [t](float u, float v) { return u * t + v * (1.0f - t); });
}

void sceVu0InterVectorXYZ(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const float t = ctx->fpr[12];
  Vec u, v;
  if (load(rdram, a(ctx, 1), u) && load(rdram, a(ctx, 2), v)) {
    // w is taken from the first vector and is not blended.
    Vec out = u;
    for (int k = 0; k < 3; ++k) out[k] = u[k] * t + v[k] * (1.0f - t);
    store(rdram, a(ctx, 0), out);
  }
  setReturn32(ctx, 0);
}

void sceVu0AddVector(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  vectorOp2(rdram, ctx, [](float u, float v) { return u + v; });
}
void sceVu0SubVector(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  vectorOp2(rdram, ctx, [](float u, float v) { return u - v; });
}
void sceVu0MulVector(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  vectorOp2(rdram, ctx, [](float u, float v) { return u * v; });
}

void sceVu0TransMatrix(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Mat m;
  Vec t;
  if (load(rdram, a(ctx, 1), m) && load(rdram, a(ctx, 2), t)) {
    // Adds to the translation column only. The w of t is read but not used, so m[3][3] stays as it
    // was.
    for (int k = 0; k < 3; ++k) m[3][k] += t[k];
    store(rdram, a(ctx, 0), m);
  }
  setReturn32(ctx, 0);
}

void sceVu0CopyVector(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Vec v;
  if (load(rdram, a(ctx, 1), v)) store(rdram, a(ctx, 0), v);
  setReturn32(ctx, 0);
}

void sceVu0CopyMatrix(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Mat m;
  if (load(rdram, a(ctx, 1), m)) store(rdram, a(ctx, 0), m);
  setReturn32(ctx, 0);
}

void sceVu0CopyVectorXYZ(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  // Just 12 bytes are read and written, so the destination keeps its own w, unlike the XYZ scale
  // and blend routines.
  float xyz[3];
  if (load(rdram, a(ctx, 1), xyz)) store(rdram, a(ctx, 0), xyz);
  setReturn32(ctx, 0);
}

void sceVu0FTOI4Vector(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  // Scaling before the truncation keeps four fraction bits: 1.9 becomes 30.4 and is stored as 30.
  // From 134217728 upward the product leaves the s32 range and gives INT32_MIN.
  convertOp(rdram, ctx, [](u32 b) { return static_cast<u32>(vu0FloatToInt(bitsFloat(b) * 16.0f)); });
}
void sceVu0FTOI0Vector(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  convertOp(rdram, ctx, [](u32 b) { return static_cast<u32>(vu0FloatToInt(bitsFloat(b))); });
}
void sceVu0ITOF4Vector(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  convertOp(rdram, ctx, [](u32 b) { return floatBits(static_cast<float>(static_cast<s32>(b)) * 0.0625f); });
}
void sceVu0ITOF0Vector(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  convertOp(rdram, ctx, [](u32 b) { return floatBits(static_cast<float>(static_cast<s32>(b))); });
}

void sceVu0UnitMatrix(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  static u32 messages = 0;
  const Mat m = identity();
  // The write is attempted on every call; the static count limits only the message, to eight for
  // the whole process.
  if (!writeGuestBytes(rdram, runtime, a(ctx, 0), &m, sizeof m) && messages < 8) {
    ++messages;
    std::fprintf(stderr, "sceVu0UnitMatrix: failed to write matrix at 0x%x\n", a(ctx, 0));
  }
  setReturn32(ctx, 0);
}

void cosSinVector(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const float angle = ctx->fpr[12];
  store(rdram, a(ctx, 0), Vec{{std::cos(angle), std::sin(angle), 0.0f, 0.0f}});
  setReturn32(ctx, 0);
}

void sceVu0RotMatrixZ(u8* rdram, R5900Context* ctx, PS2Runtime*) { rotateBy(rdram, ctx, 2); }
void sceVu0RotMatrixX(u8* rdram, R5900Context* ctx, PS2Runtime*) { rotateBy(rdram, ctx, 0); }
void sceVu0RotMatrixY(u8* rdram, R5900Context* ctx, PS2Runtime*) { rotateBy(rdram, ctx, 1); }

void sceVu0RotMatrix(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Mat m;
  Vec angles;
  if (load(rdram, a(ctx, 1), m) && load(rdram, a(ctx, 2), angles)) {
    // The order is Z, then Y, then X, each multiplied on the left, giving Rx * Ry * Rz * m.
    // Rotations do not commute, so reordering these lines changes the result.
    m = multiply(rotation(2, angles[2]), m);
    m = multiply(rotation(1, angles[1]), m);
    m = multiply(rotation(0, angles[0]), m);
    store(rdram, a(ctx, 0), m);
  }
  setReturn32(ctx, 0);
}

void sceVu0ClampVector(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const float lo = ctx->fpr[12], hi = ctx->fpr[13];
  Vec v;
  if (load(rdram, a(ctx, 1), v)) {
    for (int k = 0; k < 4; ++k) {
      // fmax and fmin return the other operand when one is NaN, so without this skip a NaN would
      // turn into lo. If lo is above hi, the outer fmin makes the result hi.
      if (std::isnan(v[k])) continue;
      v[k] = std::fmin(hi, std::fmax(lo, v[k]));
    }
    store(rdram, a(ctx, 0), v);
  }
  setReturn32(ctx, 0);
}

void sceVu0CameraMatrix(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Vec p, zd, yd;
  if (load(rdram, a(ctx, 1), p) && load(rdram, a(ctx, 2), zd) && load(rdram, a(ctx, 3), yd)) {
    // x is built at right angles to both directions and y is then rebuilt from z and x, so yd need
    // not be perpendicular to zd. If the two are parallel, x and y both become zero.
    Vec x = cross(yd, zd);
    x = scaled3(x, lengthScale(x));
    const Vec z = scaled3(zd, lengthScale(zd));
    const Vec y = cross(z, x);
    Mat out;
    // The axes are laid out as rows, which inverts the camera's rotation. Column 3 then moves the
    // camera position p to the origin.
    for (int k = 0; k < 3; ++k) out[k] = Vec{{x[k], y[k], z[k], 0.0f}};
    out[3] = Vec{{-dot3(p, x), -dot3(p, y), -dot3(p, z), 1.0f}};
    store(rdram, a(ctx, 0), out);
  }
  setReturn32(ctx, 0);
}

void sceVu0NormalLightMatrix(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Vec l[3];
  if (load(rdram, a(ctx, 1), l[0]) && load(rdram, a(ctx, 2), l[1]) && load(rdram, a(ctx, 3), l[2])) {
    for (Vec& v : l) v = scaled3(v, lengthScale(v));
    Mat out{};
    // Each normalized light direction is negated and placed in a row, so applying the matrix to a
    // normal gives one dot product per light, positive where the light runs against the normal.
    for (int k = 0; k < 3; ++k) out[k] = Vec{{-l[0][k], -l[1][k], -l[2][k], 0.0f}};
    out[3] = Vec{{0.0f, 0.0f, 0.0f, 1.0f}};
    store(rdram, a(ctx, 0), out);
  }
  setReturn32(ctx, 0);
}

void sceVu0LightColorMatrix(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Mat out;
  // The four inputs become the columns in order, so applying the matrix adds them up weighted by
  // the vector's components. All four must load before anything is stored.
  if (load(rdram, a(ctx, 1), out[0]) && load(rdram, a(ctx, 2), out[1]) && load(rdram, a(ctx, 3), out[2]) &&
      load(rdram, arg32(ctx, GPR_T0), out[3]))
    store(rdram, a(ctx, 0), out);
  setReturn32(ctx, 0);
}

void sceVu0ViewScreenMatrix(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const float* f = ctx->fpr;
  const float scrz = f[12], ax = f[13], ay = f[14], cx = f[15], cy = f[16], zmin = f[17], zmax = f[18], nearz = f[19];
  float farz = 0.0f;
  // Eight float arguments fill fpr[12] to fpr[19], so the ninth, farz, is fetched from the guest
  // stack.
  load(rdram, arg32(ctx, GPR_SP), farz);
  const float d = farz - nearz;
  float az = 0.0f, cz = 0.0f;
  if (d < 0.0f || d > 0.0f) {
    // After division by w the depth is az / z + cz, which puts nearz at zmax and farz at zmin.
    // With nearz 10, farz 100, zmin 1 and zmax 100, az is 1100 and cz is -10: z = 10 gives 100 and
    // z = 100 gives 1. Equal planes leave both terms at 0.
    az = farz * nearz * (zmax - zmin) / d;
    cz = (zmin * farz - nearz * zmax) / d;
  }
  Mat mt = identity(), mz = identity();
  mt[0][0] = mt[1][1] = scrz;
  mt[2][2] = mt[3][3] = 0.0f;
  // Swaps z and w, so the view depth ends up in w and becomes the perspective divisor.
  mt[2][3] = mt[3][2] = 1.0f;
  mz[0][0] = ax;
  mz[1][1] = ay;
  mz[2][2] = az;
  mz[3][0] = cx;
  mz[3][1] = cy;
  mz[3][2] = cz;
  store(rdram, a(ctx, 0), multiply(mz, mt));
  setReturn32(ctx, 0);
}

void sceVu0DropShadowMatrix(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Vec L;
  const float pa = ctx->fpr[12], pb = ctx->fpr[13], pc = ctx->fpr[14];
  if (load(rdram, a(ctx, 1), L)) {
    // The plane is the set of points where pa * x + pb * y + pc * z = 1, and r is that expression
    // taken at L.
    const float r = pa * L[0] + pb * L[1] + pc * L[2];
    const float plane[3] = {pa, pb, pc};
    Mat out;
    // A non-zero a2 treats L as a light position and projects along the line from L through the
    // point, leaving the divisor in w. Zero treats L as a direction.
    if (a(ctx, 2) != 0) {
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out[i][j] = L[j] * plane[i] + (i == j ? 1.0f - r : 0.0f);
        out[i][3] = plane[i];
      }
      out[3] = Vec{{-L[0], -L[1], -L[2], -r}};
    } else {
      // A point P moves to P - L * (plane . P - 1) / r, which lies on the plane, and w stays as it
      // was. A light parallel to the plane has r = 0, so k is 0 and only out[3][3] remains
      // non-zero.
      const float k = -reciprocal(r);
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out[i][j] = (L[j] * plane[i] - (i == j ? r : 0.0f)) * k;
        out[i][3] = 0.0f;
      }
      out[3] = Vec{{-L[0] * k, -L[1] * k, -L[2] * k, 1.0f}};
    }
    store(rdram, a(ctx, 0), out);
  }
  setReturn32(ctx, 0);
}

void sceVu0RotTransPers(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Mat m;
  Vec v;
  s32 out[4];
  if (load(rdram, a(ctx, 1), m) && load(rdram, a(ctx, 2), v) && rotTransPers(m, v, a(ctx, 3), out))
    store(rdram, a(ctx, 0), out);
  setReturn32(ctx, 0);
}

void sceVu0RotTransPersN(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Mat m;
  const s32 count = static_cast<s32>(a(ctx, 3));
  const u32 mode = arg32(ctx, GPR_T0);
  if (load(rdram, a(ctx, 1), m)) {
    for (s32 i = 0; i < count; ++i) {
      Vec v;
      s32 out[4];
      // Each vector is read just before its own result is stored, so converting in place works. An
      // unreadable vector ends the loop and leaves the earlier results written; a count of zero or
      // less writes nothing.
      if (!load(rdram, a(ctx, 2) + 16u * static_cast<u32>(i), v)) break;
      rotTransPers(m, v, mode, out);
      store(rdram, a(ctx, 0) + 16u * static_cast<u32>(i), out);
    }
  }
  setReturn32(ctx, 0);
}

void sceVu0ClipScreen(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Vec v;
  setReturnU32(ctx, load(rdram, a(ctx, 0), v) ? clipFlags(v) : 0);
}

void sceVu0ClipScreen3(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  Vec v[3];
  if (!load(rdram, a(ctx, 0), v[0]) || !load(rdram, a(ctx, 1), v[1]) || !load(rdram, a(ctx, 2), v[2]))
    return setReturn32(ctx, 0);
  setReturnU32(ctx, clipFlags(v[0]) | clipFlags(v[1]) | clipFlags(v[2]));
}

// Returns 1 when no vertex is inside the x and y bounds and 0 as soon as one is. An empty list
// counts as fully clipped.
void sceVu0ClipAll(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const s32 count = static_cast<s32>(arg32(ctx, GPR_T0));
  if (count <= 0) return setReturn32(ctx, 1);
  Vec lo, hi;
  Mat m;
  if (!load(rdram, a(ctx, 0), lo) || !load(rdram, a(ctx, 1), hi) || !load(rdram, a(ctx, 2), m))
    return setReturn32(ctx, 0);
  for (s32 i = 0; i < count; ++i) {
    Vec v;
    if (!load(rdram, a(ctx, 3) + 16u * static_cast<u32>(i), v)) return setReturn32(ctx, 1);
    const Vec p = apply(m, v);
    // The bounds are multiplied by w instead of dividing x and y by it, which avoids a division by
    // zero. A NaN fails the comparisons and counts as outside.
    const bool inside = p[0] >= lo[0] * p[3] && p[0] <= hi[0] * p[3] && p[1] >= lo[1] * p[3] && p[1] <= hi[1] * p[3];
    if (inside) return setReturn32(ctx, 0);
  }
  setReturn32(ctx, 1);
}

}  // namespace ps2_stubs
