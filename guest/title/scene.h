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

/* Sine in Q14 over 256 steps a turn: the quarter wave, mirrored. */
static const int16_t scene_quarter_sine[65] = {
    0,     402,   804,   1205,  1606,  2006,  2404,  2801,  3196,  3590,  3981,  4370,  4756,
    5139,  5520,  5897,  6270,  6639,  7005,  7366,  7723,  8076,  8423,  8765,  9102,  9434,
    9760,  10080, 10394, 10702, 11003, 11297, 11585, 11866, 12140, 12406, 12665, 12916, 13160,
    13395, 13623, 13842, 14053, 14256, 14449, 14635, 14811, 14978, 15137, 15286, 15426, 15557,
    15679, 15791, 15893, 15986, 16069, 16143, 16207, 16261, 16305, 16340, 16364, 16379, 16384};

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

/* The cube's eight corners on screen for a frame number. */
static inline void scene_project(uint32_t frame, struct SceneVertex out[8]) {
  const uint32_t yaw = frame * 3u, pitch = frame * 2u;
  const int32_t cy = scene_cos(yaw), sy = scene_sin(yaw), cp = scene_cos(pitch), sp = scene_sin(pitch);
  for (int i = 0; i < 8; ++i) {
    const int32_t x = (i & 1) ? SCENE_HALF : -SCENE_HALF;
    const int32_t y = (i & 2) ? SCENE_HALF : -SCENE_HALF;
    const int32_t z = (i & 4) ? SCENE_HALF : -SCENE_HALF;
    const int32_t x1 = (x * cy + z * sy) >> 14;
    const int32_t z1 = (z * cy - x * sy) >> 14;
    const int32_t y2 = (y * cp - z1 * sp) >> 14;
    const int32_t z2 = (y * sp + z1 * cp) >> 14;
    const int32_t depth = z2 + SCENE_DISTANCE;
    out[i].x = SCENE_CX + (x1 * SCENE_FOCAL) / depth;
    out[i].y = SCENE_CY + (y2 * SCENE_FOCAL) / depth;
    scene_corner_colour(i, &out[i]);
  }
}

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
