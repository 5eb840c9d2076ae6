/* The test title's HUD overlay: places the frame marker. Its routines are
   what the title's profile wraps: hud_screen_x (re-placed around the
   screen's centre on a wide display) inside hud_layer (the depth count). */
#include "../hud.h"

__attribute__((noinline)) void hud_screen_x(struct HudMarker* marker) { marker->drawn_x = marker->x; }

__attribute__((noinline)) void hud_layer(struct HudMarker* marker) {
  marker->layers += 1;
  hud_screen_x(marker);
}

static const struct HudRoutines routines = {hud_layer};

__attribute__((section(".text.overlay_entry"))) const struct HudRoutines* hud_entry(void) { return &routines; }
