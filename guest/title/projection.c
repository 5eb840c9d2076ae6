/* The projection routine on its own, so that calls to it go through the
   function table (where the title's profile hooks it) and are not inlined. */
#include "title.h"

void title_projection(float focal, float* focal_x, float* half_width) {
  *focal_x = focal;
  *half_width = (float)(SCENE_WIDTH / 2);
}
