/* The main module's routines the title's profile hooks, kept apart from
   their callers so that calls go through the function table and are never
   inlined: the projection (wrapped on a wide display), and the left stick
   as an angle and a magnitude and freeing an IOP heap block (replaced by
   exact host versions). Each keeps its hook's contract, so the title runs
   the same with or without the profile (the angle within float rounding). */
#include <math.h>

#include "title.h"

void title_projection(float focal, float* focal_x, float* half_width) {
  *focal_x = focal;
  *half_width = (float)(SCENE_WIDTH / 2);
}

/* atan on [-1, 1], odd polynomial (error below 1e-5 rad). */
static float stick_atan(float t) {
  const float t2 = t * t;
  return t * (0.99997726f +
              t2 * (-0.33262347f + t2 * (0.19354346f + t2 * (-0.11643287f + t2 * (0.05265332f + t2 * -0.01172120f)))));
}

static float stick_atan2(float y, float x) {
  const float ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
  if (ax == 0 && ay == 0) return 0.0f;
  float a = ax >= ay ? stick_atan(ay / ax) : 1.57079633f - stick_atan(ax / ay);
  if (x < 0) a = 3.14159265f - a;
  return y < 0 ? -a : a;
}

int title_stick_angle(float* angle, uint8_t* magnitude, uint32_t y_byte, uint32_t x_byte) {
  const int y = (int)(y_byte & 0xFF) - 128, x = (int)(x_byte & 0xFF) - 128;
  const float fy = (float)y / 127.0f, fx = (float)x / 127.0f;
  const float m = sqrtf(fy * fy + fx * fx);
  if (m > 0.015f && (x != 0 || y != 0)) {
    float scaled = (m - 0.015f) * 1.0152284f;
    if (scaled > 1.0f) scaled = 1.0f;
    const int n = (int)(scaled * 255.0f + 0.5f);
    if (n > 0) {
      *angle = stick_atan2((float)-y, (float)x);
      *magnitude = (uint8_t)(n > 255 ? 255 : n);
      return 0;
    }
  }
  *angle = 0.0f;
  *magnitude = 0;
  return 1;
}

/* The title reaches no IOP heap of its own: every block is refused. */
int title_iop_free(uint32_t iop_address) {
  (void)iop_address;
  return -1;
}
