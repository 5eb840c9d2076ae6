/* The test title's own declarations: the SDK calls it makes that the guest
   headers do not declare yet (all host bodies, bound by name), its GS
   register numbers and the drawing of one frame. */
#ifndef TITLE_H
#define TITLE_H

#include <gif_packet.h>
#include <libdma.h>
#include <libgraph.h>
#include <sifdev.h>
#include <stdint.h>

#include "hud.h"
#include "scene.h"

#define SCE_GS_INTERLACE 1
#define SCE_GS_NTSC 2
#define SCE_GS_FRAME 1
#define SCE_GS_PSMCT32 0
#define SCE_GS_PSMT8 19

typedef struct {
  uint16_t x, y, w, h;
  uint32_t dest; /* dbp | dbw << 16 | dpsm << 24 */
} sceGsLoadImage;

int sceGsSetDefLoadImage(sceGsLoadImage* lp, int dbp, int dbw, int dpsm, int x, int y, int w, int h);
int sceGsExecLoadImage(sceGsLoadImage* lp, const void* src);
int sceGsSyncPath(int mode, int timeout);
void sceGifPkCloseGifTag(sceGifPacket* packet);
/* sceGifPkOpenGifTag takes the tag as one 128-bit register; this assembly
   wrapper builds it from two halves. */
void title_gif_open_tag(sceGifPacket* packet, uint64_t lo, uint64_t hi);

/* --- GS registers and GIF packets ------------------------------------------ */
#define GS_PRIM 0x00
#define GS_RGBAQ 0x01
#define GS_UV 0x03
#define GS_XYZ2 0x05
#define GS_TEX0_1 0x06
#define GS_CLAMP_1 0x08
#define GS_TEX1_1 0x14
#define GS_XYOFFSET_1 0x18
#define GS_PRMODECONT 0x1A
#define GS_TEXFLUSH 0x3F
#define GS_SCISSOR_1 0x40
#define GS_ALPHA_1 0x42
#define GS_DTHE 0x45
#define GS_COLCLAMP 0x46
#define GS_TEST_1 0x47
#define GS_FRAME_1 0x4C
#define GS_ZBUF_1 0x4E
#define GS_BITBLTBUF 0x50
#define GS_TRXPOS 0x51
#define GS_TRXREG 0x52
#define GS_TRXDIR 0x53

#define GIF_TAG(nloop, eop, pre, prim, flg, nreg) \
  ((uint64_t)(nloop) | ((uint64_t)(eop) << 15) | ((uint64_t)(pre) << 46) | ((uint64_t)(prim) << 47) | \
   ((uint64_t)(flg) << 58) | ((uint64_t)(nreg) << 60))
#define GIF_PACKED 0
#define GIF_IMAGE 2
#define GIF_AD 0xE

/* Frame buffers, z buffer and textures in GS local memory. */
#define TITLE_FBW 10
#define TITLE_FB1_PAGE 140
#define TITLE_ZBUF_PAGE 280
#define TITLE_CHECKER_TBP (440 * 32) /* 64x64 CT32, above the z buffer */
#define TITLE_INDEXED_TBP (444 * 32) /* 64x64 PSMT8 */
#define TITLE_CLUT_CBP (446 * 32)    /* 16x16 CT32 */
#define TITLE_FONT_TBP (448 * 32)    /* 128x64 CT32 */

/* Texture files: raw texels as the GS stores them line by line. */
#define TITLE_CHECKER_BYTES (64 * 64 * 4)
#define TITLE_INDEXED_BYTES (64 * 64)
#define TITLE_CLUT_BYTES (256 * 4)
#define TITLE_FONT_BYTES (128 * 64 * 4)

/* The cube's corners on screen for a frame (rotation on VU0 once the
   generator renders its macro instructions; scene_project until then). */
void title_project(uint32_t frame, struct SceneVertex out[8]);

/* The projection of a frame: the horizontal focal length in pixels and the
   view's half width, from the focal length. The title's profile widens the
   view around this routine on a wide display (focal_x narrower, half_width
   wider); the cube never leaves the view, so only focal_x shows. */
void title_projection(float focal, float* focal_x, float* half_width);

/* The HUD overlay's routines, once title_load_hud has activated it. */
extern const struct HudRoutines* title_hud;
void title_load_hud(void);

/* The left stick's bytes as an angle (radians) and a magnitude byte;
   0, or 1 when the stick is centred (angle and magnitude 0). */
int title_stick_angle(float* angle, uint8_t* magnitude, uint32_t y_byte, uint32_t x_byte);
/* Frees an IOP heap block: 0, or -1 when refused. */
int title_iop_free(uint32_t iop_address);

/* Fills the field bar's x and width (field_bar.S). */
void title_call_field_bar(float* record, float left);

/* Sends a DMA chain on the GIF channel (path 3) and waits until it is done. */
void gif_dma_chain(void* chain);

/* Builds and sends frame `frame` into the frame buffer at `fbp` pages. */
void title_draw_frame(uint32_t frame, uint32_t fbp);
/* Uploads the texture files; returns 0, or -1 naming the file that failed. */
int title_load_textures(void);

#endif
