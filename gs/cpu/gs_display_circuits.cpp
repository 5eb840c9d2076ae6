// Circuit decode and the PMODE merge of the two read circuits.
#include "gs/cpu/gs_display_circuits.h"

#include <algorithm>
#include <cstring>

// Cuts the register fields by shift and mask, then derives a usable picture size, so a decoded
// circuit has nonzero dimensions even when it is inactive.
GSDisplayCircuit decodeDisplayCircuit(u64 dispfb, u64 display, bool enabled) {
  GSDisplayCircuit c;
  c.fbp = u32(dispfb & 0x1FF);
  c.fbw = u32((dispfb >> 9) & 0x3F);
  c.psm = u32((dispfb >> 15) & 0x1F);
  c.dbx = u32((dispfb >> 32) & 0x7FF);
  c.dby = u32((dispfb >> 43) & 0x7FF);
  const u32 magh = u32((display >> 23) & 0xF);
  const u32 dw = u32((display >> 32) & 0xFFF);
  const u32 dh = u32((display >> 44) & 0x7FF);
  // Integer division drops the remainder; DW 2559 with MAGH 3 gives 2560 / 4 = 640.
  c.width = (dw + 1) / (magh + 1);
  c.height = dh + 1;
  // Both sizes are replaced even when only one is small, so 32 x 448 and 512 x 32 both become 640
  // x 448.
  if (c.width < 64 || c.height < 64) {
    c.width = 640;
    c.height = 448;
  }
  c.width = std::min<u32>(c.width, GS_CANVAS_WIDTH);
  c.height = std::min<u32>(c.height, GS_CANVAS_HEIGHT);
  // The raw fields are tested because width and height are nonzero by now, even for empty
  // registers.
  c.active = enabled && (c.fbw || dw || dh || magh);
  return c;
}

void setCanvasOpaque(std::vector<u8>& canvas, u32 w, u32 h) {
  for (u32 i = 0; i < h; ++i) {
    u8* row = canvas.data() + size_t(i) * GS_CANVAS_STRIDE;
    for (u32 j = 0; j < w; ++j) row[4 * j + 3] = 255;
  }
}

std::vector<u8> mergeDisplayCanvases(const std::vector<u8>& first, const GSDisplayCircuit& c1,
                                     const std::vector<u8>& second, const GSDisplayCircuit& c2, u64 pmode,
                                     u64 bgcolor, u32& width, u32& height) {
  const u32 W = std::max(c1.width, c2.width), H = std::max(c1.height, c2.height);
  // The canvas has its full size whatever W and H are; pixels outside them stay zero, alpha
  // included.
  std::vector<u8> out(size_t(GS_CANVAS_STRIDE) * GS_CANVAS_HEIGHT, 0);
  for (u32 i = 0; i < H; ++i) {
    u8* row = out.data() + size_t(i) * GS_CANVAS_STRIDE;
    for (u32 j = 0; j < W; ++j) {
      row[4 * j] = u8(bgcolor);
      row[4 * j + 1] = u8(bgcolor >> 8);
      row[4 * j + 2] = u8(bgcolor >> 16);
    }
  }
  // Circuit 2 overwrites the background only where it reaches, so a larger circuit 1 blends over
  // BGCOLOR beyond it.
  if (!((pmode >> 7) & 1))
    for (u32 i = 0; i < c2.height; ++i)
      std::memcpy(out.data() + size_t(i) * GS_CANVAS_STRIDE, second.data() + size_t(i) * GS_CANVAS_STRIDE,
                  size_t(c2.width) * 4);
  const bool mmod = (pmode >> 5) & 1;
  const s32 alp = s32((pmode >> 8) & 0xFF);
  for (u32 i = 0; i < c1.height; ++i) {
    u8* row = out.data() + size_t(i) * GS_CANVAS_STRIDE;
    const u8* src = first.data() + size_t(i) * GS_CANVAS_STRIDE;
    for (u32 j = 0; j < c1.width; ++j) {
      // Source alpha counts 0x80 as full, so it is doubled and capped at 255. ALP is already on
      // the 0 to 255 scale.
      const s32 k = mmod ? alp : std::min(2 * s32(src[4 * j + 3]), 255);
      for (u32 ch = 0; ch < 3; ++ch) {
        const s32 o = row[4 * j + ch];
        // Signed arithmetic lets a darker source lower the channel: o 255, source 0 and k 128 give
        // 255 - 128 = 127.
        const s32 v = o + (s32(src[4 * j + ch]) - o) * k / 255;
        row[4 * j + ch] = u8(std::clamp(v, 0, 255));
      }
    }
  }
  setCanvasOpaque(out, W, H);
  width = W;
  height = H;
  return out;
}
