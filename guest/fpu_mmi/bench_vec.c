/* Float-heavy benchmark: 4x4 matrix transforms of a vertex array with a
   perspective divide, repeated. Constants are exact in binary, so the guest
   and native builds print the same hash. */
#include "../tests/guest_test.h"
#include "../bench/bench_scale.h"

/* Builds a vertex array and a matrix from index formulas, then transforms the whole array once per
   pass and folds two result words into a running hash. Only the matrix changes between passes, so
   the printed hash depends on the passes having run in order. */
#define VERTS 16384
#define PASSES 1600

typedef struct { float x, y, z, w; } vec4;
static vec4 in[VERTS], out[VERTS];
static float m[16];

static unsigned bits(float f) {
  unsigned u;
  memcpy(&u, &f, 4);
  return u;
}

NOINLINE static void transformAll(const float* mat, const vec4* src, vec4* dst, int n) {
  for (int i = 0; i < n; ++i) {
    const vec4 v = src[i];
    const float x = mat[0] * v.x + mat[4] * v.y + mat[8] * v.z + mat[12] * v.w;
    const float y = mat[1] * v.x + mat[5] * v.y + mat[9] * v.z + mat[13] * v.w;
    const float z = mat[2] * v.x + mat[6] * v.y + mat[10] * v.z + mat[14] * v.w;
    const float w = mat[3] * v.x + mat[7] * v.y + mat[11] * v.z + mat[15] * v.w;
    /* Clamping w at 0.25 keeps the divisor positive and q at most 4. The data reaches the clamp:
       vertex 0 is (-3, 0, -7.5, 1), so w = 0.75 - 2.8125 + 2 = -0.0625 and q becomes 4. */
    const float q = 1.0f / (w > 0.25f ? w : 0.25f);
    dst[i].x = x * q;
    dst[i].y = y * q;
    dst[i].z = z * q;
    dst[i].w = q;
  }
}

int main(int argc, char** argv) {
  const int passes = PASSES * benchScale(argc, argv);
  for (int i = 0; i < 16; ++i) m[i] = (float)((i * 5) % 7 - 3) * 0.125f + (i % 5 == 0 ? 1.0f : 0.0f);
  m[15] = 2.0f;
  for (int i = 0; i < VERTS; ++i) {
    in[i].x = (float)(i % 97) * 0.0625f - 3.0f;
    in[i].y = (float)(i % 89) * 0.03125f;
    in[i].z = (float)(i % 61) * 0.25f - 7.5f;
    in[i].w = 1.0f;
  }
  unsigned h = 0;
  for (int p = 0; p < passes; ++p) {
    transformAll(m, in, out, VERTS);
    m[12] += 0.0078125f;
    h = h * 31u + bits(out[p * 97 % VERTS].x) + bits(out[p * 13 % VERTS].z);
  }
  printf("vec %08x\n", h);
  return 0;
}
