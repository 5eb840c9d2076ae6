/* One frame of the test title as a DMA chain of GIF packets (path 3): the
   background, the rotating cube's Gouraud triangles, the frame-number strip,
   two translucent textured sprites and the text line from the font. */
#include "title.h"

#include <kernel.h>
#include <velquor_guest.h>

/* Fields of the GS PRIM register: the primitive type in the low three bits, then flags for Gouraud
   shading, texturing, blending and UV texture coordinates. */
#define PRIM_TRIANGLE 3
#define PRIM_SPRITE 6
#define PRIM_IIP (1 << 3)
#define PRIM_TME (1 << 4)
#define PRIM_ABE (1 << 6)
#define PRIM_FST (1 << 8)

#define CHAIN_QWORDS 1024
/* Rebuilt from its start for each frame, so the previous transfer must be over before
   title_draw_frame runs again. A longer text or more rectangles must still fit in it. */
static uint64_t chain[CHAIN_QWORDS * 2] __attribute__((aligned(16)));
static sceGifPacket packet __attribute__((aligned(16)));
static float field_bar[FIELD_RECORD_BYTES / 4] __attribute__((aligned(16)));

/* GS positions have four fractional bits, and the offsets move the scene's origin within the GS
   coordinate space: (0, 0) becomes 0x6C00, 0x7200. cube() repeats the same offsets and must change
   along with these. Z stays 0. */
static uint64_t xyz(int32_t x, int32_t y) {
  return (uint64_t)(((1728 + x) << 4) & 0xFFFF) | (uint64_t)(((1824 + y) << 4) & 0xFFFF) << 16;
}
/* Each component must stay below 256, or it runs into the next one. */
static uint64_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return (uint64_t)(r | g << 8 | b << 16 | a << 24) | (uint64_t)0x3F800000 << 32; /* Q = 1.0 */
}
static uint64_t uv(uint32_t u, uint32_t v) { return (uint64_t)(u << 4) | (uint64_t)(v << 4) << 16; }

/* Each XYZ2 write queues a vertex and the second one draws the sprite, so PRIM and the colour have
   to come first. */
static void flat_rect(sceGifPacket* p, int x0, int y0, int x1, int y1, uint64_t colour) {
  sceGifPkAddGsAD(p, GS_PRIM, PRIM_SPRITE);
  sceGifPkAddGsAD(p, GS_RGBAQ, colour);
  sceGifPkAddGsAD(p, GS_XYZ2, xyz(x0, y0));
  sceGifPkAddGsAD(p, GS_XYZ2, xyz(x1, y1));
}

/* Each UV must precede its XYZ2, which latches it. Texture and RGBAQ are whatever the caller set
   last. */
static void textured_rect(sceGifPacket* p, int x0, int y0, int x1, int y1, uint32_t u0, uint32_t v0, uint32_t u1,
                          uint32_t v1) {
  sceGifPkAddGsAD(p, GS_PRIM, PRIM_SPRITE | PRIM_TME | PRIM_ABE | PRIM_FST);
  sceGifPkAddGsAD(p, GS_UV, uv(u0, v0));
  sceGifPkAddGsAD(p, GS_XYZ2, xyz(x0, y0));
  sceGifPkAddGsAD(p, GS_UV, uv(u1, v1));
  sceGifPkAddGsAD(p, GS_XYZ2, xyz(x1, y1));
}

/* tw and th are base-2 logarithms (7 and 6 mean 128 by 64) and tbw counts units of 64 pixels. Bit
   34 takes alpha from the texture. */
static uint64_t tex0(uint32_t tbp, uint32_t tbw, uint32_t psm, uint32_t tw, uint32_t th) {
  return (uint64_t)tbp | (uint64_t)tbw << 14 | (uint64_t)psm << 20 | (uint64_t)tw << 26 | (uint64_t)th << 30 |
         (uint64_t)1 << 34;
}

/* The cube as one PACKED stream closing the packet: PRIM from the tag, then
   RGBAQ and XYZ2 per vertex, written straight into reserved words. */
static void cube(sceGifPacket* p, uint32_t frame) {
  struct SceneVertex v[8];
  uint8_t tris[12][3];
  title_project(frame, v);
  const int n = scene_triangles(v, tris);
  /* The register list reads from the low nibble: 1 is RGBAQ, 5 is XYZ2. */
  title_gif_open_tag(p, GIF_TAG(0, 1, 1, PRIM_TRIANGLE | PRIM_IIP, GIF_PACKED, 2), 0x51);
  /* Counted in 32-bit words: two quadwords per vertex, so 12 triangles take 288. The loop must
     fill exactly that much. */
  uint64_t* q = (uint64_t*)sceGifPkReserve(p, n * 3 * 2 * 4);
  for (int t = 0; t < n; ++t) {
    for (int k = 0; k < 3; ++k, q += 4) {
      const struct SceneVertex* c = &v[tris[t][k]];
      q[0] = (uint64_t)c->r | (uint64_t)c->g << 32;
      q[1] = (uint64_t)c->b | (uint64_t)0x80 << 32;
      /* PACKED layout puts Y at bit 32, not at bit 16 as xyz() does. The zero in q[3] leaves the
         drawing kick enabled. */
      q[2] = (uint64_t)(((1728 + c->x) << 4) & 0xFFFF) | (uint64_t)(((1824 + c->y) << 4) & 0xFFFF) << 32;
      q[3] = 0;
    }
  }
  sceGifPkCloseGifTag(p);
}

static void text_line(sceGifPacket* p, const char* text) {
  sceGifPkAddGsAD(p, GS_TEX0_1, tex0(TITLE_FONT_TBP, 2, SCE_GS_PSMCT32, 7, 6));
  sceGifPkAddGsAD(p, GS_RGBAQ, rgba(0x80, 0x70, 0x30, 0x80));
  const int cell = SCENE_GLYPH * SCENE_GLYPH_SCALE;
  for (int i = 0; text[i]; ++i) {
    const int c = (unsigned char)text[i] - 32;
    /* Spaces and characters outside the font draw nothing but still take up a cell, since x comes
       from i. */
    if (c <= 0 || c >= 96) continue;
    /* The font has 16 glyphs per row: 'F' is 70 - 32 = 38, so column 6, row 2. */
    const uint32_t u = (uint32_t)(c % 16) * SCENE_GLYPH, v = (uint32_t)(c / 16) * SCENE_GLYPH;
    const int x = SCENE_TEXT_X + i * cell;
    textured_rect(p, x, SCENE_TEXT_Y, x + cell, SCENE_TEXT_Y + cell, u, v, u + SCENE_GLYPH, v + SCENE_GLYPH);
  }
}

/* Digits are filled from the right, always six: 1234 gives "FRAME 001234", and higher digits are
   dropped. With the final zero, out needs 13 bytes. */
static void format_frame_text(char* out, uint32_t frame) {
  const char* head = "FRAME ";
  int n = 0;
  while (head[n]) out[n] = head[n], ++n;
  for (int d = 5; d >= 0; --d) {
    out[n + d] = (char)('0' + frame % 10);
    frame /= 10;
  }
  out[n + 6] = 0;
}

void title_draw_frame(uint32_t frame, uint32_t fbp) {
  sceGifPacket* p = &packet;
  sceGifPkInit(p, (uint32_t*)chain);
  sceGifPkReset(p);
  sceGifPkCnt(p, 0, 0, 0);
  /* This tag stays open for all the register writes that follow, up to the close before cube(),
     which opens a tag of its own. */
  title_gif_open_tag(p, GIF_TAG(0, 0, 0, 0, GIF_PACKED, 1), GIF_AD);

  sceGifPkAddGsAD(p, GS_FRAME_1, (uint64_t)fbp | (uint64_t)TITLE_FBW << 16);
  sceGifPkAddGsAD(p, GS_TEXFLUSH, 0);
  /* Depth test set to always pass, so drawing order alone decides what covers what. */
  sceGifPkAddGsAD(p, GS_TEST_1, 0x30000);
  flat_rect(p, 0, 0, SCENE_WIDTH, SCENE_HEIGHT, rgba(SCENE_CLEAR_R, SCENE_CLEAR_G, SCENE_CLEAR_B, 0x80));
  for (int b = 0; b < SCENE_BITS; ++b) {
    /* Highest bit leftmost: frame 5 lights the last box and the third from last. */
    const int on = (frame >> (SCENE_BITS - 1 - b)) & 1;
    const uint32_t level = on ? SCENE_BIT_ON : SCENE_BIT_OFF;
    const int x = SCENE_BIT_X + b * SCENE_BIT_STEP;
    flat_rect(p, x, SCENE_BIT_Y, x + SCENE_BIT_SIZE, SCENE_BIT_Y + SCENE_BIT_SIZE, rgba(level, level, level, 0x80));
  }

  /* Translucent sprites: the palettised texture drifts down the left side,
     two copies of the 32-bit checker overlap on the right. */
  sceGifPkAddGsAD(p, GS_TEX1_1, 0);
  sceGifPkAddGsAD(p, GS_CLAMP_1, 0);
  sceGifPkAddGsAD(p, GS_ALPHA_1, 0x44); /* (Cs - Cd) * As / 128 + Cd */
  /* Adds the palette's address and, at bit 61, the request to load it when this register is
     written. */
  sceGifPkAddGsAD(p, GS_TEX0_1,
                  tex0(TITLE_INDEXED_TBP, 1, SCE_GS_PSMT8, 6, 6) | (uint64_t)TITLE_CLUT_CBP << 37 | (uint64_t)1 << 61);
  /* 0x80 is the neutral factor, leaving texel colours unchanged; it also replaces the last strip
     box's colour. */
  sceGifPkAddGsAD(p, GS_RGBAQ, rgba(0x80, 0x80, 0x80, 0x80));
  /* Runs from 0 to 238 in steps of 2 and restarts every 120 frames; the first checker subtracts it
     and so moves up. */
  const int drift = (int)(frame * 2 % 240);
  textured_rect(p, 30, 60 + drift, 126, 156 + drift, 0, 0, 64, 64);
  sceGifPkAddGsAD(p, GS_TEX0_1, tex0(TITLE_CHECKER_TBP, 1, SCE_GS_PSMCT32, 6, 6));
  textured_rect(p, 510, 300 - drift, 606, 396 - drift, 0, 0, 64, 64);
  textured_rect(p, 530, 150, 626, 246, 0, 0, 64, 64);

  /* The frame marker, placed by the HUD overlay. */
  struct HudMarker marker = {0, 0, HUD_MARKER_X, 0};
  /* Must run before the rectangle, which reads drawn_x back from the marker. */
  title_hud->layer(&marker);
  flat_rect(p, marker.drawn_x, HUD_MARKER_Y, marker.drawn_x + HUD_MARKER_SIZE, HUD_MARKER_Y + HUD_MARKER_SIZE,
            rgba(255, 0, 0, 0x80));

  /* The field bar beside it, filled by the field routine. */
  field_bar[FIELD_COPY_LEFT / 4] = FIELD_LEFT;
  field_bar[FIELD_COPY_WIDTH / 4] = FIELD_WIDTH;
  title_call_field_bar(field_bar, FIELD_LEFT);
  const int bar_x = (int)field_bar[FIELD_BAR_X / 4];
  flat_rect(p, bar_x, HUD_MARKER_Y, bar_x + (int)field_bar[FIELD_BAR_WIDTH / 4], HUD_MARKER_Y + HUD_MARKER_SIZE,
            rgba(0, 255, 0, 0x80));

  char text[16];
  format_frame_text(text, frame);
  text_line(p, text);
  sceGifPkCloseGifTag(p);

  /* Drawn last, so the cube covers sprites and text where they meet. */
  cube(p, frame);
  sceGifPkEnd(p, 0, 0, 0);
  sceGifPkTerminate(p);
  gif_dma_chain(chain);
}

/* One buffer for all uploads, sized for the font; no other file may be larger. */
static uint8_t texels[TITLE_FONT_BYTES] __attribute__((aligned(16)));

static int read_file(const char* name, int bytes) {
  const int fd = sceOpen(name, SCE_RDONLY);
  if (fd < 0) return -1;
  const int got = sceRead(fd, texels, bytes);
  sceClose(fd);
  /* A short read counts as failure too. */
  return got == bytes ? 0 : -1;
}

static int upload(const char* name, int bytes, int dbp, int dbw, int psm, int w, int h) {
  if (read_file(name, bytes) != 0) {
    printf("title: cannot read %s\n", name);
    return -1;
  }
  sceGsLoadImage li;
  sceGsSetDefLoadImage(&li, dbp, dbw, psm, 0, 0, w, h);
  return sceGsExecLoadImage(&li, texels);
}

int title_load_textures(void) {
  /* A nonzero result stops the chain, so later textures are not loaded after a failure. */
  if (upload("host0:title_data/checker.tex", TITLE_CHECKER_BYTES, TITLE_CHECKER_TBP, 1, SCE_GS_PSMCT32, 64, 64) ||
      upload("host0:title_data/indexed.tex", TITLE_INDEXED_BYTES, TITLE_INDEXED_TBP, 1, SCE_GS_PSMT8, 64, 64) ||
      upload("host0:title_data/indexed.clut", TITLE_CLUT_BYTES, TITLE_CLUT_CBP, 1, SCE_GS_PSMCT32, 16, 16) ||
      upload("host0:title_data/font.tex", TITLE_FONT_BYTES, TITLE_FONT_TBP, 2, SCE_GS_PSMCT32, 128, 64))
    return -1;
  return 0;
}
