/* The test title's scene, in integer arithmetic only: shared by the guest
   program and by the host test's reference renderer, so both place the same
   vertices on the same pixels. Screen coordinates are whole pixels. */
#ifndef TITLE_SCENE_H
#define TITLE_SCENE_H

#include <stdint.h>

#define SCENE_WIDTH 640
#define SCENE_HEIGHT 448

/* Background (clear sprite) colour. */
#define SCENE_CLEAR_R 16
#define SCENE_CLEAR_G 24
#define SCENE_CLEAR_B 64

/* Rotating cube: centre, half edge, focal length and viewer distance. */
#define SCENE_CX 320
#define SCENE_CY 224
#define SCENE_HALF 70
#define SCENE_FOCAL 400
#define SCENE_DISTANCE 400
/* Nothing but the cube is drawn inside this box (the test checks it). */
#define SCENE_OBJ_X0 140
#define SCENE_OBJ_Y0 40
#define SCENE_OBJ_X1 500
#define SCENE_OBJ_Y1 410

/* Frame-number strip: 16 flat squares, bit 15 first, lit for a 1. */
#define SCENE_BITS 16
#define SCENE_BIT_X 200
#define SCENE_BIT_Y 8
#define SCENE_BIT_SIZE 8
#define SCENE_BIT_STEP 12
#define SCENE_BIT_ON 255
#define SCENE_BIT_OFF 72

/* Text line and sprites stay outside the cube's box. */
#define SCENE_TEXT_X 20
#define SCENE_TEXT_Y 420
#define SCENE_GLYPH 8   /* glyph cell in the font texture, texels */
#define SCENE_GLYPH_SCALE 2

/* Sine in Q12 over 256 steps a turn: the quarter wave, mirrored. Q12
   values and corners of at most 12 bits keep every product and sum of the
   rotation exact in single-precision floats, so a float rotation truncated
   to integers (as the title does it on VU0) equals the integer one below. */
static const int16_t scene_quarter_sine[65] = {
    0,    101,  201,  301,  401,  501,  601,  700,  799,  897,  995,  1092, 1189, 1285, 1380, 1474, 1567,
    1660, 1751, 1842, 1931, 2019, 2106, 2191, 2276, 2359, 2440, 2520, 2598, 2675, 2751, 2824, 2896, 2967,
    3035, 3102, 3166, 3229, 3290, 3349, 3406, 3461, 3513, 3564, 3612, 3659, 3703, 3745, 3784, 3822, 3857,
    3889, 3920, 3948, 3973, 3996, 4017, 4036, 4052, 4065, 4076, 4085, 4091, 4095, 4096};
#define SCENE_ONE 4096

static inline int32_t scene_sin(uint32_t step) {
  step &= 255;
  if (step < 64) return scene_quarter_sine[step];
  if (step < 128) return scene_quarter_sine[128 - step];
  if (step < 192) return -scene_quarter_sine[step - 128];
  return -scene_quarter_sine[256 - step];
}
static inline int32_t scene_cos(uint32_t step) { return scene_sin(step + 64); }

/* Faces as corner indices; corner i has x, y, z = +half for bits 0, 1, 2. */
static const uint8_t scene_faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                                          {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};

struct SceneVertex {
  int32_t x, y;        /* screen pixel */
  uint8_t r, g, b;     /* Gouraud colour */
};

static inline void scene_corner_colour(int i, struct SceneVertex* v) {
  v->r = (i & 1) ? 255 : 40;
  v->g = (i & 2) ? 255 : 40;
  v->b = (i & 4) ? 255 : 40;
}

static inline int32_t scene_corner(int i, int bit) { return (i & bit) ? SCENE_HALF : -SCENE_HALF; }

/* The two rotations of a frame as 3x3 Q12 matrices, column by column
   (column k is what input coordinate k adds to x, y, z): yaw about y, then
   pitch about x. */
static inline void scene_rotations(uint32_t frame, int32_t yaw[3][3], int32_t pitch[3][3]) {
  const int32_t cy = scene_cos(frame * 3u), sy = scene_sin(frame * 3u);
  const int32_t cp = scene_cos(frame * 2u), sp = scene_sin(frame * 2u);
  const int32_t y[3][3] = {{cy, 0, -sy}, {0, SCENE_ONE, 0}, {sy, 0, cy}};
  const int32_t p[3][3] = {{SCENE_ONE, 0, 0}, {0, cp, sp}, {0, -sp, cp}};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) yaw[c][r] = y[c][r], pitch[c][r] = p[c][r];
}

/* One rotation, truncated toward zero like a float-to-integer conversion. */
static inline void scene_rotate(const int32_t m[3][3], const int32_t in[3], int32_t out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = (m[0][r] * in[0] + m[1][r] * in[1] + m[2][r] * in[2]) / SCENE_ONE;
}

/* Perspective onto whole pixels with a horizontal focal length of its own
   (narrower on a wide display), with the corner's Gouraud colour. */
static inline void scene_perspective_focal(int i, const int32_t p[3], int32_t focal_x, struct SceneVertex* out) {
  const int32_t depth = p[2] + SCENE_DISTANCE;
  out->x = SCENE_CX + (p[0] * focal_x) / depth;
  out->y = SCENE_CY + (p[1] * SCENE_FOCAL) / depth;
  scene_corner_colour(i, out);
}

static inline void scene_perspective(int i, const int32_t p[3], struct SceneVertex* out) {
  scene_perspective_focal(i, p, SCENE_FOCAL, out);
}

/* The cube's eight corners on screen for a frame number. */
static inline void scene_project_focal(uint32_t frame, int32_t focal_x, struct SceneVertex out[8]) {
  int32_t yaw[3][3], pitch[3][3];
  scene_rotations(frame, yaw, pitch);
  for (int i = 0; i < 8; ++i) {
    const int32_t corner[3] = {scene_corner(i, 1), scene_corner(i, 2), scene_corner(i, 4)};
    int32_t once[3], twice[3];
    scene_rotate(yaw, corner, once);
    scene_rotate(pitch, once, twice);
    scene_perspective_focal(i, twice, focal_x, &out[i]);
  }
}

static inline void scene_project(uint32_t frame, struct SceneVertex out[8]) { scene_project_focal(frame, SCENE_FOCAL, out); }

/* Screen winding of a triangle; faces towards the viewer are positive. */
static inline int32_t scene_winding(const struct SceneVertex* a, const struct SceneVertex* b,
                                    const struct SceneVertex* c) {
  return (b->x - a->x) * (c->y - a->y) - (b->y - a->y) * (c->x - a->x);
}

/* The visible triangles of a frame, three corner indices each; returns
   their count (at most 12). Each visible face gives (a, b, c), (a, c, d). */
static inline int scene_triangles(const struct SceneVertex v[8], uint8_t tris[12][3]) {
  int n = 0;
  for (int f = 0; f < 6; ++f) {
    const uint8_t* q = scene_faces[f];
    if (scene_winding(&v[q[0]], &v[q[1]], &v[q[2]]) <= 0) continue;
    tris[n][0] = q[0], tris[n][1] = q[1], tris[n][2] = q[2], ++n;
    tris[n][0] = q[0], tris[n][1] = q[2], tris[n][2] = q[3], ++n;
  }
  return n;
}

#endif
