/* The cube's rotation in VU0 macro mode, built in place of project.c once
   the generator renders VU0 macro instructions. The Q12 matrix columns and the
   corner go to float with ITOF12 and ITOF0, one multiply-add chain per
   rotation, and FTOI0 truncates back to integers between the two. Every
   product and sum is exact (see scene.h), so this equals scene_project. */
#include "title.h"

static int32_t columns[6][4] __attribute__((aligned(16)));
static int32_t vertex[4] __attribute__((aligned(16)));

void title_project(uint32_t frame, struct SceneVertex out[8]) {
  int32_t yaw[3][3], pitch[3][3];
  float focal_x, half_width;
  title_projection((float)SCENE_FOCAL, &focal_x, &half_width);
  const int32_t focal = (int32_t)focal_x;
  scene_rotations(frame, yaw, pitch);
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) columns[c][r] = yaw[c][r], columns[3 + c][r] = pitch[c][r];
    columns[c][3] = columns[3 + c][3] = 0;
  }
  __asm__ volatile(
      "lqc2 $vf1, 0(%0)\n"
      "lqc2 $vf2, 16(%0)\n"
      "lqc2 $vf3, 32(%0)\n"
      "lqc2 $vf4, 48(%0)\n"
      "lqc2 $vf5, 64(%0)\n"
      "lqc2 $vf6, 80(%0)\n"
      "vitof12.xyz $vf1, $vf1\n"
      "vitof12.xyz $vf2, $vf2\n"
      "vitof12.xyz $vf3, $vf3\n"
      "vitof12.xyz $vf4, $vf4\n"
      "vitof12.xyz $vf5, $vf5\n"
      "vitof12.xyz $vf6, $vf6\n" ::"r"(columns)
      : "memory");
  for (int i = 0; i < 8; ++i) {
    vertex[0] = scene_corner(i, 1), vertex[1] = scene_corner(i, 2), vertex[2] = scene_corner(i, 4), vertex[3] = 0;
    __asm__ volatile(
        "lqc2 $vf7, 0(%0)\n"
        "vitof0.xyz $vf7, $vf7\n"
        "vmulax.xyz $ACC, $vf1, $vf7x\n"
        "vmadday.xyz $ACC, $vf2, $vf7y\n"
        "vmaddz.xyz $vf8, $vf3, $vf7z\n"
        "vftoi0.xyz $vf8, $vf8\n"
        "vitof0.xyz $vf8, $vf8\n"
        "vmulax.xyz $ACC, $vf4, $vf8x\n"
        "vmadday.xyz $ACC, $vf5, $vf8y\n"
        "vmaddz.xyz $vf9, $vf6, $vf8z\n"
        "vftoi0.xyz $vf9, $vf9\n"
        "sqc2 $vf9, 0(%0)\n" ::"r"(vertex)
        : "memory");
    scene_perspective_focal(i, vertex, focal, &out[i]);
  }
}
