// Records that the GS front end, the renderers and the debugger share.
// Field order is part of the contract with both renderers: keep it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/int_types.h"

// Pixel storage modes with a local-memory layout.
enum GSPsm : u8 {
  PSMCT32 = 0x00,
  PSMCT24 = 0x01,
  PSMCT16 = 0x02,
  PSMCT16S = 0x0A,
  PSMT8 = 0x13,
  PSMT4 = 0x14,
  PSMT8H = 0x1B,
  PSMT4HL = 0x24,
  PSMT4HH = 0x2C,
  // Each depth format is the matching colour format plus 0x30, which lets the front end rebuild it
  // from four bits.
  PSMZ32 = 0x30,
  PSMZ24 = 0x31,
  PSMZ16 = 0x32,
  PSMZ16S = 0x3A,
};

struct GSPrimFields {
  u8 type = 0;  // 0..7
  u8 iip = 0, tme = 0, fge = 0, abe = 0, aa1 = 0, fst = 0, ctxt = 0, fix = 0;
};

// tbp0 counts blocks, 32 to a frame page. tw and th are powers of two: 8 means 256 texels.
struct GSTex0Record {
  u32 tbp0 = 0;
  u8 tbw = 0, psm = 0, tw = 0, th = 0, tcc = 0, tfx = 0;
  u32 cbp = 0;
  u8 cpsm = 0, csm = 0, csa = 0, cld = 0;
};

struct GSTexClutRecord {
  u8 cbw = 0;
  u8 cou = 0;
  u16 cov = 0;
};

struct GSFrameRecord {
  u32 fbp = 0;  // pages
  u32 fbw = 0;  // 64-pixel units
  u8 psm = 0;
  u32 fbmsk = 0;
};

// One drawing context. Fields the front end works with are decoded, while the u64 members hold the
// raw register value for the reader to take apart.
struct GSDrawContext {
  GSFrameRecord frame;
  u16 scax0 = 0, scax1 = 0, scay0 = 0, scay1 = 0;
  GSTex0Record tex0;
  u16 ofx = 0, ofy = 0;
  u32 zbp = 0;
  u8 zpsm = 0;  // 0x30..0x3F
  u8 zmsk = 0;
  u64 tex1 = 0, miptbp1 = 0, miptbp2 = 0, clamp = 0, alpha = 0, test = 0, fba = 0;
};

struct GSVertex {
  float x = 0, y = 0;  // pixels, XYOFFSET included
  // A double, because a float cannot hold every 32-bit depth exactly.
  double z = 0;
  u8 r = 0, g = 0, b = 0, a = 0;
  float q = 1.0f, s = 0, t = 0;
  u16 u = 0, v = 0;
  u8 fog = 0;
};

// A full copy of what a draw depends on besides its vertices, so later register writes cannot
// alter a record already handed out.
struct GSDrawState {
  GSDrawContext context;
  GSPrimFields prim;
  u8 ta0 = 0, aem = 0, ta1 = 0;
  u8 cbw = 0, cou = 0;
  u16 cov = 0;
  u8 pabe = 0;
  u64 scanmsk = 0, dimx = 0, dthe = 0, colclamp = 0;
  u8 fcr = 0, fcg = 0, fcb = 0;
  u16 textureWidth = 1, textureHeight = 1;
  u8 bilinear = 0;
};

// Read no further than vertexCount: kickVertex reuses one record, and the remaining entries may
// hold vertices of an earlier primitive.
struct GSPrimitiveRecord {
  GSVertex vertices[3];
  u8 vertexCount = 0;
  GSDrawState state;
};

struct GSTransferRegisters {
  u32 sbp = 0;
  u8 sbw = 0, spsm = 0;
  u32 dbp = 0;
  u8 dbw = 0, dpsm = 0;
  u16 ssax = 0, ssay = 0, dsax = 0, dsay = 0;
  u8 dir = 0;
  u16 rrw = 0, rrh = 0;
  u32 xdir = 3;
};

// The other fields have meaning while active is 1; updatePreferredSource clears that flag alone
// and leaves the rest in place.
struct GSPreferredSource {
  u32 tbp0 = 0;
  u32 tbw = 0;
  u8 psm = 0;
  u32 zero = 0;       // always 0
  u32 frameBase = 0;  // FBP the sprite drew to
  u8 active = 0;
};

struct GSDisplayState {
  u64 pmode = 0, smode2 = 0, dispfb1 = 0, display1 = 0, dispfb2 = 0, display2 = 0, bgcolor = 0;
  u64 vblankCount = 0;
  GSFrameRecord frame1, frame2;
  GSPreferredSource preferred;
};

// 640 x 512 RGBA8 canvas (2560-byte rows) or empty.
struct GSDisplayImage {
  std::vector<u8> pixels;
  u32 width = 0, height = 0;
  u32 displayedBase = 0;
  u32 sourceBase = 0;
  u8 usedPreferredSource = 0;
};

constexpr u32 GS_CANVAS_WIDTH = 640;
constexpr u32 GS_CANVAS_HEIGHT = 512;
constexpr u32 GS_CANVAS_STRIDE = GS_CANVAS_WIDTH * 4;

struct GSTransferStatus {
  u32 nextX = 0, nextY = 0;
  u32 totalPixels = 0, donePixels = 0;
  u32 direction = 3;  // 3: idle
  // Counted in bytes, not pixels: an unread 3 x 2 PSMCT32 transfer has 24.
  u64 remainingReadback = 0;
};
