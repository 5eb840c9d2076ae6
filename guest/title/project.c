/* The cube's corners on screen for a frame. */
#include "title.h"

void title_project(uint32_t frame, struct SceneVertex out[8]) { scene_project(frame, out); }
