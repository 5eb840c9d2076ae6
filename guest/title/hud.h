/* The test title's HUD overlay as the title, the overlay, the title's
   profile and the host test see it: plain C, no guest headers. */
#ifndef TITLE_HUD_H
#define TITLE_HUD_H

#include <stdint.h>

/* Where the title copies the overlay's image (128-byte header, then text). */
#define TITLE_HUD_BASE 0x00C00000u
#define TITLE_HUD_NAME "hudovl.prg"
/* The screen width the HUD lays out against: a float in the header. */
#define TITLE_HUD_SCREEN_WIDTH_ADDRESS (TITLE_HUD_BASE + 124u)

/* The frame marker: the title sets x, the overlay places it (drawn_x) in
   a layer (each layer call counts in layers). */
struct HudMarker {
  int32_t drawn_x;
  int32_t layers;
  int16_t x; /* at HUD_MARKER_X_OFFSET */
  int16_t spare;
};
#define HUD_MARKER_X_OFFSET 8

/* Marker row and size, and its x at 4:3, below the cube and beside no text. */
#define HUD_MARKER_X 100
#define HUD_MARKER_Y 440
#define HUD_MARKER_SIZE 6

/* The field bar: a record of floats at the title profile's field offsets.
   The title sets the left x's copy and the width, the routine fills the
   bar's x and width, which the title draws from. */
#define FIELD_RECORD_BYTES 0x280
#define FIELD_BAR_X 0x10
#define FIELD_BAR_WIDTH 0x14
#define FIELD_COPY_WIDTH 0x230 /* the profile's argCopyF18Offset */
#define FIELD_COPY_LEFT 0x248  /* the profile's argCopyF14Offset */
#define FIELD_LEFT 400
#define FIELD_WIDTH 40

/* What the overlay's entry (at TITLE_HUD_BASE + 0x80) returns. */
struct HudRoutines {
  void (*layer)(struct HudMarker* marker);
};

#endif
