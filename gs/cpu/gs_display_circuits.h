// The two read circuits as PMODE, DISPFBn and DISPLAYn describe them, and
// their merge into one picture; shared by every renderer's display read so
// that a picture read from the GPU and one read from local memory agree.
#pragma once

#include "gs/gs_types.h"

#include <vector>

struct GSDisplayCircuit {
  bool active = false;
  u32 fbp = 0, fbw = 0, psm = 0, dbx = 0, dby = 0;
  u32 width = 0, height = 0;
};

// Width (DW + 1) / (MAGH + 1) and height DH + 1, taken as 640 x 448 when
// either is below 64, then clamped to the 640 x 512 canvas. Active when
// enabled and not every one of FBW, DW, DH and MAGH is 0.
GSDisplayCircuit decodeDisplayCircuit(u64 dispfb, u64 display, bool enabled);

inline GSDisplayCircuit displayCircuit1(const GSDisplayState& s) {
  return decodeDisplayCircuit(s.dispfb1, s.display1, s.pmode & 1);
}
inline GSDisplayCircuit displayCircuit2(const GSDisplayState& s) {
  return decodeDisplayCircuit(s.dispfb2, s.display2, (s.pmode >> 1) & 1);
}

// Canvases are 640 x 512 RGBA8 with GS_CANVAS_STRIDE rows. Circuit 1 (its
// alpha as read, or ALP with MMOD) over circuit 2, or over BGCOLOR alone
// with SLBG (then `second` is not read); the result is opaque and
// max(w1, w2) x max(h1, h2).
std::vector<u8> mergeDisplayCanvases(const std::vector<u8>& first, const GSDisplayCircuit& c1,
                                     const std::vector<u8>& second, const GSDisplayCircuit& c2, u64 pmode,
                                     u64 bgcolor, u32& width, u32& height);

// Sets the alpha of the top-left w x h pixels to 255.
void setCanvasOpaque(std::vector<u8>& canvas, u32 w, u32 h);
