// CLUT loads from local memory and the texel lookup of the generic paths.
#include "gs/cpu/gs_cpu_backend.h"

#include <cmath>
#include <cstdint>

namespace {

bool isIndexed(u32 psm) {
  switch (psm & 63) {
    case PSMT8: case PSMT4: case PSMT8H: case PSMT4HL: case PSMT4HH: return true;
    default: return false;
  }
}
bool isFourBit(u32 psm) {
  const u32 p = psm & 63;
  return p == PSMT4 || p == PSMT4HL || p == PSMT4HH;
}
bool isClut16(u32 cpsm) { return cpsm == PSMCT16 || cpsm == PSMCT16S; }

// Moves each five-bit channel to the top of its byte and bit 15 to bit 31, where expandTexa looks
// for it: 0x801F becomes 0x800000F8.
u32 expand16(u32 w) {
  return ((w & 0x1F) << 3) | (((w >> 5) & 0x1F) << 11) | (((w >> 10) & 0x1F) << 19) | ((w & 0x8000) << 16);
}

// Loads the entries TEX0 asks for; true when a CLUT word changed.
bool loadClutEntries(GSCpuBackend& b, const GSTex0Record& tex0, const GSTexClutRecord& texclut) {
  const u32 cpsm = tex0.cpsm;
  if (cpsm != PSMCT32 && cpsm != PSMCT24 && !isClut16(cpsm)) return false;
  const bool fourBit = isFourBit(tex0.psm);
  const u32 count = fourBit ? 16 : 256;
  const bool is16 = isClut16(cpsm);
  // CSA counts steps of 16 entries. It wraps at 32 for 16-bit entries (512 slots) and at 16 for
  // 32-bit ones (256 slots).
  const u32 d = 16 * (tex0.csa % (is16 ? 32u : 16u));
  const bool csm1 = tex0.csm == 0;
  // For these loads CSA skips entries instead of shifting them: with CSA 2, entries 32 to 255 load
  // into their own slots and 0 to 31 stay as they were.
  const bool moved = csm1 && !is16 && !fourBit;
  const u32 i0 = moved ? d : 0;
  bool changed = false;
  // Comparing before storing lets a reload of identical data report no change, so loadClut leaves
  // the generation alone.
  auto put = [&](u32 j, u16 v) {
    if (b.clut[j] != v) {
      b.clut[j] = v;
      changed = true;
    }
  };
  for (u32 i = i0; i < count; ++i) {
    u32 x, y, bw;
    if (csm1) {
      // Exchanges bits 3 and 4 of the index: entry 8 is read at (0, 1) and entry 16 at (8, 0).
      const u32 h = (i & ~0x18u) | ((i & 8) << 1) | ((i & 16) >> 1);
      x = h % 16;
      y = h / 16;
      bw = 1;
    } else {
      x = 16u * texclut.cou + i;
      y = texclut.cov;
      bw = texclut.cbw ? texclut.cbw : 1;
    }
    const u32 value = readPixelCached(&b.window, b.memory, cpsm, tex0.cbp, bw, x, y);
    const u32 j = (moved ? i : i + d) % (is16 ? 512u : 256u);
    if (is16) {
      put(j, u16(value));
    } else {
      put(j, u16(value));
      // A 32-bit entry is split: low half at j, high half 256 slots further on. lookupClut joins
      // them the same way.
      put(256 + j, u16(value >> 16));
    }
  }
  return changed;
}

}  // namespace

// Modes 4 and 5 load only when the CLUT base differs from the remembered one, so changed data at
// the same base is not picked up by them.
bool clutLoadReadsMemory(const GSTex0Record& tex0, u32 cbp0, u32 cbp1) {
  if (!isIndexed(tex0.psm)) return false;
  switch (tex0.cld) {
    case 1: case 2: case 3: return true;
    case 4: return tex0.cbp != cbp0;
    case 5: return tex0.cbp != cbp1;
    default: return false;
  }
}

void GSCpuBackend::loadClut(const GSTex0Record& tex0, const GSTexClutRecord& texclut) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!memory || !clutLoadReadsMemory(tex0, cbp0, cbp1)) return;
  // Modes 2 and 4 remember the base in cbp0, 3 and 5 in cbp1; mode 1 loads without touching
  // either. This must follow the check above, which compares with the old values.
  if (tex0.cld == 2 || tex0.cld == 4) cbp0 = tex0.cbp;
  if (tex0.cld == 3 || tex0.cld == 5) cbp1 = tex0.cbp;
  if (loadClutEntries(*this, tex0, texclut)) {
    ++clutGeneration;
    clutHashesStale = 1;
  }
}

// Expects 16-bit colours already widened by expand16, since bit 31 picks between ta1 and ta0. With
// aem set, black without that bit becomes 0; with ta0 0x20 and aem clear it becomes 0x20000000.
u32 expandTexa(u8 ta0, u8 aem, u8 ta1, u32 psm, u32 colour) {
  const u32 rgb = colour & 0xFFFFFF;
  switch (psm & 63) {
    case PSMCT24: return (aem && rgb == 0) ? 0 : (u32(ta0) << 24 | rgb);
    case PSMCT16: case PSMCT16S:
      if (colour & 0x80000000u) return u32(ta1) << 24 | rgb;
      return (aem && rgb == 0) ? 0 : (u32(ta0) << 24 | rgb);
    default: return colour;
  }
}

u32 lookupClut(const GSCpuBackend& b, const GSDrawState& state, u32 index, u32 cpsm, u32 csm, u32 csa, u32 psm) {
  const u32 g = isFourBit(psm) ? index % 16 : index % 256;
  u32 j;
  if (isClut16(cpsm)) {
    j = (16 * (csa % 32) + g) % 512;
  } else if (csm == 0 && ((psm & 63) == PSMT8 || (psm & 63) == PSMT8H)) {
    const u32 f = 16 * (csa % 16) + (g & ~15u);
    // Slots past the end reuse the last row of 16. With CSA 2, index 250 gives 32 + 240 = 272,
    // which is capped to 240, plus 10 is slot 250, where the load put it.
    j = (f < 256 ? f : 240) + (g & 15);
  } else {
    j = (16 * (csa % 16) + g) % 256;
  }
  u32 colour;
  switch (cpsm) {
    case PSMCT32: colour = b.clut[j] | u32(b.clut[256 + j]) << 16; break;
    case PSMCT24: colour = b.clut[j] | ((u32(b.clut[256 + j]) << 16) & 0x00FF0000u); break;
    case PSMCT16: case PSMCT16S: colour = expand16(b.clut[j]); break;
    default: return 0xFFFF00FFu;
  }
  // Expansion goes by the CLUT format, because the texture's own texel was just an index.
  return expandTexa(state.ta0, state.aem, state.ta1, cpsm, colour);
}

namespace {

s32 wrapCoordinate(s32 c, u32 mode, u32 size, u32 minimum, u32 maximum) {
  switch (mode & 3) {
    // The mask needs a power-of-two size; it also wraps negatives, so -1 in a width of 64 gives
    // 63.
    case 0: return c & s32(size - 1);
    case 1: return c < 0 ? 0 : (c > s32(size) - 1 ? s32(size) - 1 : c);
    case 2: {
      if (c < s32(minimum)) c = s32(minimum);
      if (c > s32(maximum)) c = s32(maximum);
      return c;
    }
    // Here minimum is an AND mask and maximum an OR value: 42 with 0x3F0 and 5 gives 32 | 5 = 37.
    default: return s32((u32(c) & minimum) | maximum);
  }
}

// s32(f) where that is defined; beyond it saturated, NaN 0.
s32 texelCoordinate(float f) {
  // Written as a negated comparison so NaN enters this branch too, where f != f tells it apart
  // from large negatives.
  if (!(f >= -2147483648.0f)) return f != f ? 0 : INT32_MIN;
  if (f >= 2147483648.0f) return INT32_MAX;
  return s32(f);
}

}  // namespace

u32 fetchTexel(GSCpuBackend& b, const GSDrawState& state, s32 u, s32 v) {
  const GSTex0Record& tex0 = state.context.tex0;
  const u64 clamp = state.context.clamp;
  const u32 wms = u32(clamp & 3), wmt = u32((clamp >> 2) & 3);
  const u32 minu = u32((clamp >> 4) & 0x3FF), maxu = u32((clamp >> 14) & 0x3FF);
  const u32 minv = u32((clamp >> 24) & 0x3FF), maxv = u32((clamp >> 34) & 0x3FF);
  u = wrapCoordinate(u, wms, state.textureWidth, minu, maxu);
  v = wrapCoordinate(v, wmt, state.textureHeight, minv, maxv);
  const u32 raw = b.memory ? readPixelCached(&b.window, b.memory, tex0.psm, tex0.tbp0, tex0.tbw, u32(u), u32(v)) : 0;
  u32 colour;
  switch (tex0.psm & 63) {
    case PSMCT32: case PSMCT24: case PSMZ32: case PSMZ24: colour = raw; break;
    case PSMCT16: case PSMCT16S: case PSMZ16: case PSMZ16S: colour = expand16(raw); break;
    case PSMT8: case PSMT4: case PSMT8H: case PSMT4HL: case PSMT4HH:
      return lookupClut(b, state, raw, tex0.cpsm, tex0.csm, tex0.csa, tex0.psm);
    default: return 0xFFFF00FFu;
  }
  return expandTexa(state.ta0, state.aem, state.ta1, tex0.psm, colour);
}

u32 sampleTexture(GSCpuBackend& b, const GSDrawState& state, float s, float t, float q, u16 u16u, u16 u16v) {
  float u, v;
  if (state.prim.fst) {
    u = float(u16u) / 16.0f;
    v = float(u16v) / 16.0f;
  } else {
    // A Q of nearly zero is replaced by 1 to avoid dividing by zero.
    const float qq = std::fabs(q) > 1e-20f ? q : 1.0f;
    u = s / qq * float(state.textureWidth);
    v = t / qq * float(state.textureHeight);
  }
  if (!state.bilinear) return fetchTexel(b, state, texelCoordinate(u), texelCoordinate(v));
  // Texel centres lie at half positions: u = 1.0 gives base texel 0 and weight 0.5, an even mix of
  // texels 0 and 1.
  const float ubf = std::floor(u - 0.5f), vbf = std::floor(v - 0.5f);
  const float fu = u - 0.5f - ubf, fv = v - 0.5f - vbf;
  const s32 ub = texelCoordinate(ubf), vb = texelCoordinate(vbf);
  // Adding 1 to a saturated coordinate would overflow, so the neighbour stays on the same texel.
  const s32 ub1 = ub == INT32_MAX ? ub : ub + 1, vb1 = vb == INT32_MAX ? vb : vb + 1;
  const u32 t00 = fetchTexel(b, state, ub, vb), t10 = fetchTexel(b, state, ub1, vb);
  const u32 t01 = fetchTexel(b, state, ub, vb1), t11 = fetchTexel(b, state, ub1, vb1);
  u32 out = 0;
  for (u32 c = 0; c < 4; ++c) {
    const float a00 = float((t00 >> (8 * c)) & 0xFF), a10 = float((t10 >> (8 * c)) & 0xFF);
    const float a01 = float((t01 >> (8 * c)) & 0xFF), a11 = float((t11 >> (8 * c)) & 0xFF);
    const float top = std::fmaf(a10 - a00, fu, a00);
    const float bottom = std::fmaf(a11 - a01, fu, a01);
    // Halves round away from zero, so 127.5 becomes 128.
    float r = std::round(top + (bottom - top) * fv);
    r = r > 0 ? (r > 255 ? 255 : r) : 0;  // NaN weights give 0
    out |= u32(r) << (8 * c);
  }
  return out;
}
