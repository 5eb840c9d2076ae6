/* Float code as the title's compiler emits it, in normal ranges where the
   console and IEEE agree: vector transforms, products and sums (MADD.S
   rounds twice, as separate host operations do), divisions, compares and
   float-to-int casts (CVT.W.S truncates). Built for the guest and natively;
   both must print the same words. Literals are exact in binary: the guest
   compiler rounds inexact ones toward zero, the native one to nearest. */
#include "../tests/guest_test.h"

typedef struct { float x, y, z, w; } vec4;
typedef struct { vec4 c[4]; } mat4;

static unsigned bits(float f) {
  unsigned u;
  memcpy(&u, &f, 4);
  return u;
}

NOINLINE static vec4 transform(const mat4* m, vec4 v) {
  vec4 r;
  r.x = m->c[0].x * v.x + m->c[1].x * v.y + m->c[2].x * v.z + m->c[3].x * v.w;
  r.y = m->c[0].y * v.x + m->c[1].y * v.y + m->c[2].y * v.z + m->c[3].y * v.w;
  r.z = m->c[0].z * v.x + m->c[1].z * v.y + m->c[2].z * v.z + m->c[3].z * v.w;
  r.w = m->c[0].w * v.x + m->c[1].w * v.y + m->c[2].w * v.z + m->c[3].w * v.w;
  return r;
}

NOINLINE static float dot3(const vec4* a, const vec4* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

NOINLINE static int clampToInt(float f, int lo, int hi) {
  if (f < (float)lo) return lo;
  if (f > (float)hi) return hi;
  return (int)f;
}

int main(void) {
  mat4 m;
  for (int c = 0; c < 4; ++c) {
    m.c[c].x = 0.5f + (float)c * 0.25f;
    m.c[c].y = -1.0f + (float)(c * c) * 0.125f;
    m.c[c].z = 3.0f / (float)(c + 1);
    m.c[c].w = c == 3 ? 1.0f : 0.0f;
  }
  unsigned hash = 0;
  vec4 v = {1.0f, 2.0f, 3.0f, 1.0f};
  for (int k = 0; k < 200; ++k) {
    v = transform(&m, v);
    float len = dot3(&v, &v);
    if (len > 1000.0f) {
      float s = 1.0f / len;
      v.x *= s; v.y *= s; v.z *= s;
    }
    hash = hash * 31u + bits(v.x) + bits(v.y) * 3u + bits(v.z) * 7u + bits(v.w);
  }
  printf("transform %08x %08x %08x %08x hash %08x\n", bits(v.x), bits(v.y), bits(v.z), bits(v.w), hash);

  static const float casts[] = {2.7f, -2.7f, 1.49f, 1.5f, 1.51f, -1.5f, 0.0f, -0.0f, 123456.78f, -98765.4f, 0.999f};
  printf("casts");
  for (unsigned k = 0; k < sizeof casts / sizeof casts[0]; ++k) printf(" %d", (int)casts[(int)opaque(k)]);
  printf("\n");
  printf("int-to-float %08x %08x %08x\n", bits((float)(int)opaque(16777217)), bits((float)(int)opaque(-7)),
         bits((float)(int)opaque(0x7FFFFFFF)));

  float acc = 0.0f;
  int below = 0, equal = 0;
  for (int k = 1; k <= 100; ++k) {
    float a = (float)k * 0.125f, b = 12.5f / (float)k;
    acc += a * b - (a - b) * 0.5f;
    below += a < b;
    equal += a == b;
  }
  printf("accumulate %08x below %d equal %d\n", bits(acc), below, equal);
  printf("clamp %d %d %d %d\n", clampToInt(-5.5f, 0, 255), clampToInt(300.2f, 0, 255), clampToInt(127.9f, 0, 255),
         clampToInt((float)(int)opaque(42), 0, 255));
  float neg = -(float)(int)opaque(3), ab = neg < 0 ? -neg : neg;
  printf("neg-abs %08x %08x\n", bits(neg), bits(ab));
  return 0;
}
