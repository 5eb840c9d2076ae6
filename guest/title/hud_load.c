/* Loads the HUD overlay: its image to its base, then a cache flush, which
   activates the overlay found there by its header. */
#include <string.h>
#include <velquor_guest.h>

#include "title.h"

extern const unsigned char hud_image[];
extern const unsigned char hud_image_end[];

const struct HudRoutines* title_hud;

void title_load_hud(void) {
  memcpy((void*)TITLE_HUD_BASE, hud_image, (size_t)(hud_image_end - hud_image));
  FlushCache(0);
  title_hud = ((const struct HudRoutines* (*)(void))(TITLE_HUD_BASE + 0x80))();
}
