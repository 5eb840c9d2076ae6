/*
 * Turns the GS blend register, frame format and write mask into fixed-function blend factors for
 * the pipeline and matching settings for the shader. deriveBlendState first builds the mask, then
 * decodes the selectors of (A - B) * C + D, and ends in one of three ways: blending off, a table
 * row the hardware can draw, or mode 7, where the shader reads the destination and blends itself.
 * Nothing is shared between calls; results leave through the two reference arguments.
 */
#include "gs/vulkan/gs_vulkan_blend.h"

#include <algorithm>

namespace {

// Vulkan values, spelled out so this file needs no Vulkan header.
enum : u8 { kZero = 0, kOne = 1, kSrc1Colour = 15, kSrc1Alpha = 17, kOneMinusSrc1Alpha = 18 };
enum : u8 { kAdd = 0, kSubtract = 1, kReverseSubtract = 2 };

// The first three fields go to the pipeline key, while mode tells the shader which outputs the
// factors expect.
struct HardwareRow {
  u8 src, dst, op, mode;
};

// Rows for A != B, keyed by (A, B, D); PABE-dependent rows in pabeRow.
// Returns false for a combination the hardware path cannot draw.
bool hardwareRow(u8 a, u8 b, u8 d, bool pabe, HardwareRow& row) {
  // Each selector takes one hex digit: 0 is the source, 1 the destination, 2 zero. So 0x011 is (Cs
  // - Cd) * C + Cd, the usual source-over blend.
  const u32 abd = u32(a) << 8 | u32(b) << 4 | d;
  switch (abd) {
    case 0x011: row = {kSrc1Alpha, kOneMinusSrc1Alpha, kAdd, 0}; return true;
    case 0x012: row = {kSrc1Colour, kSrc1Alpha, kSubtract, 6}; return true;
    case 0x020: row = {kOne, kZero, kAdd, 3}; return true;
    case 0x021: row = {kOne, kSrc1Alpha, kAdd, 2}; return true;
    case 0x022: row = {kOne, kZero, kAdd, 2}; return true;
    case 0x200: row = {kOneMinusSrc1Alpha, kZero, kAdd, 1}; return true;
    case 0x201: row = {kOne, kOne, kReverseSubtract, 2}; return !pabe;
    case 0x210: row = {kOne, kSrc1Alpha, kSubtract, 1}; return true;
    case 0x211: row = {kSrc1Colour, kSrc1Alpha, kAdd, 4}; return true;
    case 0x100: row = {kOneMinusSrc1Alpha, kSrc1Alpha, kAdd, 1}; return true;
    case 0x102: row = {kSrc1Alpha, kSrc1Alpha, kReverseSubtract, 0}; return !pabe;
    case 0x120: row = {kOne, kSrc1Alpha, kAdd, 1}; return true;
    case 0x122: row = {kSrc1Colour, kSrc1Alpha, kAdd, 5}; return true;
    case 0x202: case 0x212:  // the result is 0
      // With PABE, pixels whose alpha has its top bit clear keep the source colour, so the factor
      // must come from the shader instead of being a constant zero.
      row = pabe ? HardwareRow{kSrc1Colour, kZero, kAdd, 5} : HardwareRow{kZero, kZero, kAdd, 0};
      return true;
    default: return false;
  }
}

// These combinations multiply the destination by a factor made from C, which fixed-point blending
// clamps to one. Where C scales only the source, the shader can apply a larger value itself.
bool representable(u8 a, u8 b, u8 d) {
  const u32 abd = u32(a) << 8 | u32(b) << 4 | d;
  for (u32 r : {0x011u, 0x012u, 0x100u, 0x102u, 0x120u, 0x122u, 0x210u})
    if (abd == r) return true;
  return false;
}

// Hardware masks whole channels only: 0x00FF0000 is no partial mask, 0x0000003F is one.
bool partialMask(u32 mask) {
  for (u32 shift = 0; shift < 32; shift += 8) {
    const u32 byte = (mask >> shift) & 0xFF;
    if (byte != 0 && byte != 0xFF) return true;
  }
  return false;
}

void blendOff(PipelineKeyState& key) {
  key.blendEnable = 0;
  key.sourceFactor = kOne;
  key.destinationFactor = kZero;
  key.blendOp = kAdd;
}

}  // namespace

void deriveBlendState(u64 alpha, bool abe, bool pabe, u8 psm, u32 fbmsk, bool colourOff, bool alphaOff,
                      PipelineKeyState& key, ShaderBlendState& blend, bool sourceAlphaMayExceedOne) {
  constexpr u8 kCt24 = 1;
  // Set bits protect the frame. A 24-bit frame stores no alpha, so its top byte is always
  // protected.
  u32 m = fbmsk | (psm == kCt24 ? 0xFF000000u : 0) | (colourOff ? 0x00FFFFFFu : 0) | (alphaOff ? 0xFF000000u : 0);
  const bool partial = partialMask(m);
  u32 writeMask = 0;
  if (!colourOff) {
    for (u32 i = 0; i < 3; ++i)
      if (((m >> (8 * i)) & 0xFF) != 0xFF) writeMask |= 1u << i;
    if ((m >> 24) != 0xFF && !alphaOff && psm != kCt24) writeMask |= 8;
  }
  key.colourWriteMask = writeMask;
  // A selector of 3 reads as 2. An alpha of 0x44 gives A 0, B 1, C 0, D 1.
  auto field = [&](u32 shift) { return u8(std::min<u32>((alpha >> shift) & 3, 2)); };
  const u8 a = field(0), b = field(2), d = field(6);
  u8 c = field(4);
  const u32 fix = (alpha >> 32) & 0xFF;
  blend = ShaderBlendState{};
  blend.effectiveMask = m;
  bool mayExceedOne;
  if (psm == kCt24 && c == 1) {
    // Destination alpha of a 24-bit frame counts as one, so C becomes a fixed one.
    c = 2;
    blend.fixedIsOne = 1;
    mayExceedOne = false;
  } else {
    // 0x80 stands for one, so a fix of 0x90 is 1.125.
    mayExceedOne = (c == 2 && fix > 0x80) || (c == 0 && sourceAlphaMayExceedOne);
  }
  blend.a = a;
  blend.b = b;
  blend.c = c;
  blend.d = d;
  // Blending starts off, so every early return below leaves a complete key.
  blendOff(key);
  const auto shaderBlend = [&] {
    blend.mode = 7;
    blend.needsDestination = 1;
  };
  if (!abe || writeMask == 0) {
    // Bits inside a byte can only be kept by merging with the destination in the shader, even
    // without blending.
    if (partial && writeMask != 0) shaderBlend();
    return;
  }
  // A 16-bit frame stores the blend's result cut to 5 bits, which only the
  // shader can do.
  const bool frame16 = psm == 0x02 || psm == 0x0A;
  const u32 abd = u32(a) << 8 | u32(b) << 4 | d;
  // The three literal combinations scale a colour by 1 + C, beyond any factor. C as destination
  // alpha also needs the shader unless A equals B, where C drops out.
  if (frame16 || abd == 0x101 || abd == 0x121 || abd == 0x010 || (c == 1 && a != b) || (mayExceedOne && representable(a, b, d)) ||
      (pabe && (abd == 0x201 || abd == 0x102)) || partial) {
    shaderBlend();
    return;
  }
  HardwareRow row{kOne, kZero, kAdd, 0};
  // With A equal to B the product is zero and the result is D alone.
  if (a == b) {
    if (d == 0) return;  // Cs: blending off
    if (d == 1)
      row = pabe ? HardwareRow{kOneMinusSrc1Alpha, kSrc1Alpha, kAdd, 1} : HardwareRow{kZero, kOne, kAdd, 0};
    else
      row = pabe ? HardwareRow{kSrc1Colour, kZero, kAdd, 5} : HardwareRow{kZero, kZero, kAdd, 0};
    if (d == 1 && pabe) {
      // With C fixed at one, the row keeps the destination where PABE lets the blend apply.
      blend.c = 2;
      blend.fixedIsOne = 1;
    }
  } else if (!hardwareRow(a, b, d, pabe, row)) {
    shaderBlend();
    return;
  }
  key.blendEnable = 1;
  key.sourceFactor = row.src;
  key.destinationFactor = row.dst;
  key.blendOp = row.op;
  blend.mode = row.mode;
}

u64 packPipelineKey(const PipelineKeyState& key) {
  // Every field has its own bits, so a new one needs free bits here; otherwise keys that differ
  // only in it would pack alike.
  return u64(key.colourWriteMask & 15) | u64(key.blendEnable ? 16 : 0) | u64(key.sourceFactor) << 8 |
         u64(key.destinationFactor) << 16 | u64(key.blendOp) << 24 | u64(key.depthTest ? 1 : 0) << 32 |
         u64(key.depthWrite ? 1 : 0) << 33 | u64(key.depthCompare & 7) << 36 | u64(key.lines ? 1 : 0) << 40 |
         u64(key.sampleIndex & 3) << 41;
}

u32 invertAlphaTest(u32 atst) {
  // The table is its own inverse: less (2) maps to greater-or-equal (5), and 5 back to 2.
  static constexpr u8 inverse[8] = {1, 0, 5, 6, 7, 2, 3, 4};
  return inverse[atst & 7];
}
