/* Loads the overlay image to its base, flushes the instruction cache (which
   activates the overlay found there by its header) and calls into it. */
#include "velquor_guest.h"

extern const unsigned char overlay_image[];
extern const unsigned char overlay_image_end[];
#define OVERLAY_BASE ((unsigned char*)0x00800000)

typedef int (*entry_fn)(int seed, int (*report)(const char*, ...));

int main(void) {
  memcpy(OVERLAY_BASE, overlay_image, (size_t)(overlay_image_end - overlay_image));
  FlushCache(0);
  entry_fn entry = (entry_fn)(OVERLAY_BASE + 0x80);
  int total = entry(3, printf);
  printf("overlay total %d\n", total);
  return 0;
}
