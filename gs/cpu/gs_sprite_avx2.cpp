// Eight-wide sprite kernels (AVX2 + FMA, compiled alone with those
// instruction sets like the triangle kernels): untextured groups and
// textured rows. Every lane gets the per-pixel path's result, except that
// Z24 depth tests compare bits 0-23 on both sides.
#include "gs/cpu/gs_avx2_lanes.h"

namespace gs_cpu {

namespace {

inline __m256i depthPasses(u8 ztst, u8 z24, u32 z, __m256i oldZ) {
  const __m256i lo24 = _mm256_set1_epi32(0xFFFFFF);
  const __m256i stored = z24 ? _mm256_and_si256(oldZ, lo24) : oldZ;
  const __m256i zv = _mm256_set1_epi32(s32(z24 ? (z & 0xFFFFFF) : z));
  return ztst == 2 ? geU32(zv, stored) : _mm256_xor_si256(geU32(stored, zv), _mm256_set1_epi32(-1));
}

inline __m256i depthWord(u8 z24, u32 z, __m256i oldZ) {
  const __m256i lo24 = _mm256_set1_epi32(0xFFFFFF), zv = _mm256_set1_epi32(s32(z));
  return z24 ? _mm256_or_si256(_mm256_andnot_si256(lo24, oldZ), _mm256_and_si256(zv, lo24)) : zv;
}

// spriteSpan8: depth test on eight lanes (Z24 compares bits 0-23 on both
// sides), blend, keep mask, depth write for passing lanes.
void spriteSpan8(const SpriteGroup8& s, u32 fw, u32 zw, u32 laneMask) {
  u8* const mem = s.memory;
  __m256i M = laneMaskVector(laneMask);
  __m256i oldZ = _mm256_setzero_si256();
  if (s.ztst >= 2 || s.writeDepth) oldZ = load8(mem, zw);
  if (s.ztst >= 2) {
    M = _mm256_and_si256(M, depthPasses(s.ztst, s.z24, s.z, oldZ));
    if (!laneBits(M)) return;
  }
  if (s.keep != 0xFFFFFFFFu) {
    const __m256i cd = load8(mem, fw);
    __m256i word = _mm256_set1_epi32(s32(s.colour));
    if (s.abe) {
      const __m256i sr = _mm256_set1_epi32(s.r), sg = _mm256_set1_epi32(s.g), sb = _mm256_set1_epi32(s.b);
      const __m256i sa = _mm256_set1_epi32(s.as);
      word = blendPixels8(sr, sg, sb, sa, cd, s.blendA, s.blendB, s.blendC, s.blendD, s.fix);
      word = _mm256_or_si256(word, _mm256_set1_epi32(s32(s.alphaOr)));
    }
    const __m256i keep = _mm256_set1_epi32(s32(s.keep));
    word = _mm256_or_si256(_mm256_and_si256(cd, keep), _mm256_andnot_si256(keep, word));
    store8(mem, fw, _mm256_blendv_epi8(cd, word, M));
  }
  if (s.writeDepth) {
    store8(mem, zw, _mm256_blendv_epi8(oldZ, depthWord(s.z24, s.z, oldZ), M));
  }
}


// Columns of one group's lanes: REPEAT masks, CLAMP clamps (both as
// wrapTexelCoordinate for power-of-two widths).
inline __m256i wrapColumns(const SpriteTexelGroup8& k, __m256i c) {
  return wrap(c, _mm256_set1_epi32(k.texW - 1), k.clampU != 0);
}

inline __m256i gatherRow(const u32* row, __m256i cols) {
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(row), cols, 4);
}

// The bilinear rule of the per-pixel path: u - 0.5, floors, 8-bit
// fractions, both neighbours wrapped, the rounding remainder to the
// bottom-right texel.
__m256i bilinear8(const SpriteTexelGroup8& k, const SpriteTexelRow8& row, __m256 u) {
  const __m256 up = _mm256_sub_ps(u, _mm256_set1_ps(0.5f));
  const __m256 floorU = _mm256_floor_ps(up);
  const __m256i uL = _mm256_cvttps_epi32(floorU);
  const __m256i fu = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(up, floorU), _mm256_set1_ps(256.0f)));
  const __m256i c0 = wrapColumns(k, uL), c1 = wrapColumns(k, _mm256_add_epi32(uL, _mm256_set1_epi32(1)));
  const __m256i c256 = _mm256_set1_epi32(256), fv = _mm256_set1_epi32(row.fv), ifv = _mm256_set1_epi32(256 - row.fv);
  const __m256i ifu = _mm256_sub_epi32(c256, fu);
  const __m256i wTL = _mm256_srli_epi32(_mm256_mullo_epi32(ifu, ifv), 8);
  const __m256i wBL = _mm256_srli_epi32(_mm256_mullo_epi32(ifu, fv), 8);
  const __m256i wTR = _mm256_srli_epi32(_mm256_mullo_epi32(fu, ifv), 8);
  const __m256i wBR = _mm256_sub_epi32(c256, _mm256_add_epi32(wTL, _mm256_add_epi32(wBL, wTR)));
  const __m256i tl = gatherRow(row.row0, c0), tr = gatherRow(row.row0, c1);
  const __m256i bl = gatherRow(row.row1, c0), br = gatherRow(row.row1, c1);
  // Each 16-bit channel sum stays below 256 * 256: no carry between them.
  const __m256i m = _mm256_set1_epi32(0x00FF00FF);
  auto dup = [](__m256i w) { return _mm256_or_si256(w, _mm256_slli_epi32(w, 16)); };
  const __m256i dTL = dup(wTL), dTR = dup(wTR), dBL = dup(wBL), dBR = dup(wBR);
  auto sum = [&](int shift) {
    auto ch = [&](__m256i t) { return _mm256_and_si256(_mm256_srli_epi32(t, shift), m); };
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(ch(tl), dTL), _mm256_mullo_epi16(ch(tr), dTR)),
                            _mm256_add_epi16(_mm256_mullo_epi16(ch(bl), dBL), _mm256_mullo_epi16(ch(br), dBR)));
  };
  return _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(sum(0), 8), m),
                         _mm256_and_si256(sum(8), _mm256_set1_epi32(s32(0xFF00FF00u))));
}

// Decoded texels of the table's columns: a load and a permute where one
// window of eight texels holds them (magnified sprites), else a gather.
inline __m256i nearestTexels8(const SpriteTexelGroup8& k, const SpriteTexelRow8& row, __m256i cols, s32 gx) {
  const s32 first = k.windows ? k.windows[(gx - k.columnBase) >> 3] : -1;
  if (first < 0) return gatherRow(row.row0, cols);
  const __m256i window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.row0 + first));
  return _mm256_permutevar8x32_epi32(window, _mm256_sub_epi32(cols, _mm256_set1_epi32(first)));
}

// Direct 32-bit texels: one page read per active lane (only their pages are
// known to be cached).
__m256i pageTexels8(const SpriteTexelGroup8& k, const SpriteTexelRow8& row, __m256i cols, u32 laneMask) {
  alignas(32) s32 c[8];
  alignas(32) u32 t[8] = {};
  _mm256_store_si256(reinterpret_cast<__m256i*>(c), cols);
  for (int i = 0; i < 8; ++i)
    if (laneMask >> i & 1) std::memcpy(&t[i], row.pages[c[i] >> 6] + size_t(row.offsets[c[i] & 63]) * 4, 4);
  __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(t));
  if (k.ct24) {
    const __m256i rgb = _mm256_and_si256(v, _mm256_set1_epi32(0xFFFFFF));
    v = _mm256_or_si256(rgb, _mm256_set1_epi32(s32(k.ta0)));
    if (k.aem) v = _mm256_andnot_si256(_mm256_cmpeq_epi32(rgb, _mm256_setzero_si256()), v);
  }
  return v;
}

// The alpha test by ATST on the lanes' source alpha (ATST 0 never gets here).
inline __m256i alphaPasses(u8 atst, s32 aref, __m256i a) {
  const __m256i r = _mm256_set1_epi32(aref);
  switch (atst) {
    case 2: return _mm256_cmpgt_epi32(r, a);
    case 3: return _mm256_xor_si256(_mm256_cmpgt_epi32(a, r), _mm256_set1_epi32(-1));
    case 4: return _mm256_cmpeq_epi32(a, r);
    case 5: return _mm256_xor_si256(_mm256_cmpgt_epi32(r, a), _mm256_set1_epi32(-1));
    case 6: return _mm256_cmpgt_epi32(a, r);
    case 7: return _mm256_xor_si256(_mm256_cmpeq_epi32(a, r), _mm256_set1_epi32(-1));
    default: return _mm256_set1_epi32(-1);
  }
}

// MODULATE's product of one channel: min((t * v) >> 7, 255).
inline __m256i modulate(__m256i t, s32 v) {
  return _mm256_min_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(t, _mm256_set1_epi32(v)), 7), _mm256_set1_epi32(255));
}

// spriteTexelSpan8: texture function, depth test, alpha test, blend, FBA,
// FBMSK and depth for the lanes in M.
void spriteTexelSpan8(const SpriteTexelGroup8& k, u32 fw, u32 zw, __m256i t, __m256i M) {
  u8* const mem = k.memory;
  const __m256i c255 = _mm256_set1_epi32(255);
  if (k.copy) {
    if (!k.tcc) t = _mm256_or_si256(_mm256_and_si256(t, _mm256_set1_epi32(0xFFFFFF)), _mm256_set1_epi32(k.a << 24));
    store8(mem, fw, laneBits(M) == 0xFF ? t : _mm256_blendv_epi8(load8(mem, fw), t, M));
    return;
  }
  __m256i sr = _mm256_and_si256(t, c255), sg = _mm256_and_si256(_mm256_srli_epi32(t, 8), c255);
  __m256i sb = _mm256_and_si256(_mm256_srli_epi32(t, 16), c255), sa = _mm256_srli_epi32(t, 24);
  if (!k.rgbUnchanged) sr = modulate(sr, k.r), sg = modulate(sg, k.g), sb = modulate(sb, k.b);
  if (!k.tcc) sa = _mm256_set1_epi32(k.a);
  else if (k.modulate && k.a != 0x80) sa = modulate(sa, k.a);
  if (k.alphaTest) M = _mm256_and_si256(M, alphaPasses(k.atst, k.aref, sa));
  // Z32 depth written on all eight lanes without a test is z whatever was
  // there: no read.
  const bool fullZ = k.ztst <= 1 && !k.z24 && laneBits(M) == 0xFF;
  __m256i oldZ = _mm256_setzero_si256();
  if (k.ztst >= 2 || (k.writeDepth && !fullZ)) oldZ = load8(mem, zw);
  if (k.ztst >= 2) M = _mm256_and_si256(M, depthPasses(k.ztst, k.z24, k.z, oldZ));
  if (!laneBits(M)) return;
  if (k.writeColour) {
    const __m256i cd = load8(mem, fw);
    __m256i word;
    if (k.lerp) {
      word = lerpBlendPixels8(sr, sg, sb, sa, cd, k.blendC, k.fix);
    } else if (k.abe) {
      word = blendPixels8(sr, sg, sb, sa, cd, k.blendA, k.blendB, k.blendC, k.blendD, k.fix);
    } else {
      word = _mm256_or_si256(_mm256_or_si256(sr, _mm256_slli_epi32(sg, 8)),
                             _mm256_or_si256(_mm256_slli_epi32(sb, 16), _mm256_slli_epi32(sa, 24)));
    }
    word = _mm256_or_si256(word, _mm256_set1_epi32(s32(k.alphaOr)));
    if (k.fbmsk) {
      const __m256i keep = _mm256_set1_epi32(s32(k.fbmsk));
      word = _mm256_or_si256(_mm256_and_si256(cd, keep), _mm256_andnot_si256(keep, word));
    }
    store8(mem, fw, _mm256_blendv_epi8(cd, word, M));
  }
  if (k.writeDepth && fullZ) store8(mem, zw, _mm256_set1_epi32(s32(k.z)));
  else if (k.writeDepth) store8(mem, zw, _mm256_blendv_epi8(oldZ, depthWord(k.z24, k.z, oldZ), M));
}

float spriteTexelRow8(const SpriteTexelGroup8& group, const SpriteTexelRow8& rowIn, s32 lo, s32 hi, float u) {
  // Local copies: the frame stores may alias anything reached through a
  // reference, which would reload every field for every group.
  const SpriteTexelGroup8 k = group;
  const SpriteTexelRow8 row = rowIn;
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 du = _mm256_set1_ps(k.du);
  const float uLo = u;
  for (s32 gx = lo & ~7; gx <= hi; gx += 8) {
    const s32 first = gx > lo ? gx : lo, last = gx + 7 < hi ? gx + 7 : hi;
    const u32 laneMask = ((1u << (last - first + 1)) - 1) << (first - gx);
    __m256i cols;
    __m256 lanesU = _mm256_setzero_ps();
    if (k.columns) {
      cols = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k.columns + (gx - k.columnBase)));
    } else if (k.integerStep) {
      cols = _mm256_add_epi32(_mm256_set1_epi32(k.integerColumn + (gx - k.xs)), iota);
    } else {
      if (k.exactSteps) {
        // Exact steps: the per-pixel chain's values, computed per lane.
        const __m256 offset = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(gx - lo), iota));
        lanesU = _mm256_fmadd_ps(offset, du, _mm256_set1_ps(uLo));
      } else {
        alignas(32) float lanes[8];
        for (s32 i = 0; i < 8; ++i) {
          lanes[i] = u;
          if (gx + i >= first && gx + i <= last) u += k.du;
        }
        lanesU = _mm256_load_ps(lanes);
      }
      cols = _mm256_cvttps_epi32(_mm256_floor_ps(lanesU));
    }
    __m256i t;
    if (k.source == SpriteTexels8::Bilinear) {
      t = bilinear8(k, row, lanesU);
    } else {
      const s32 c0 = k.integerColumn + (gx - k.xs);
      if (k.integerStep && k.source == SpriteTexels8::Nearest && c0 >= 0 && c0 + 7 <= k.texW - 1)
        t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.row0 + c0));
      else if (k.columns && k.source == SpriteTexels8::Nearest) t = nearestTexels8(k, row, cols, gx);
      else if (k.columns) t = pageTexels8(k, row, cols, laneMask);
      else if (k.source == SpriteTexels8::Nearest) t = gatherRow(row.row0, wrapColumns(k, cols));
      else t = pageTexels8(k, row, wrapColumns(k, cols), laneMask);
    }
    spriteTexelSpan8(k, wordIndex(row.frow, row.fpage, gx), wordIndex(row.zrow, row.zpage, gx), t,
                     laneMaskVector(laneMask));
  }
  if (k.columns) return u;
  if (k.exactSteps) return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(float(hi + 1 - lo)), _mm_set_ss(k.du), _mm_set_ss(uLo)));
  return u;
}

template <bool kLerp, bool kDepth, bool kModulate>
float plainTexelRow8(const SpriteTexelGroup8& group, const SpriteTexelRow8& rowIn, s32 lo, s32 hi, float u) {
  const SpriteTexelGroup8 k = group;
  const SpriteTexelRow8 row = rowIn;
  u8* const mem = k.memory;
  const __m256i c255 = _mm256_set1_epi32(255), alphaOr = _mm256_set1_epi32(s32(k.alphaOr));
  const __m256i vertexAlpha = _mm256_set1_epi32(k.a << 24), rgb = _mm256_set1_epi32(0xFFFFFF);
  for (s32 gx = lo & ~7; gx <= hi; gx += 8) {
    const s32 first = gx > lo ? gx : lo, last = gx + 7 < hi ? gx + 7 : hi;
    const u32 laneMask = ((1u << (last - first + 1)) - 1) << (first - gx);
    const __m256i cols = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k.columns + (gx - k.columnBase)));
    __m256i t = k.source == SpriteTexels8::Nearest ? nearestTexels8(k, row, cols, gx) : pageTexels8(k, row, cols, laneMask);
    if (!k.tcc) t = _mm256_or_si256(_mm256_and_si256(t, rgb), vertexAlpha);
    if constexpr (kModulate) {
      // MODULATE: by 0x80 a channel is unchanged, so every channel may take
      // the product; the vertex alpha stands in unmodulated without TCC.
      const __m256i sr = modulate(_mm256_and_si256(t, c255), k.r);
      const __m256i sg = modulate(_mm256_and_si256(_mm256_srli_epi32(t, 8), c255), k.g);
      const __m256i sb = modulate(_mm256_and_si256(_mm256_srli_epi32(t, 16), c255), k.b);
      const __m256i sa = k.tcc ? modulate(_mm256_srli_epi32(t, 24), k.a) : _mm256_srli_epi32(t, 24);
      t = _mm256_or_si256(_mm256_or_si256(sr, _mm256_slli_epi32(sg, 8)),
                          _mm256_or_si256(_mm256_slli_epi32(sb, 16), _mm256_slli_epi32(sa, 24)));
    }
    const u32 fw = wordIndex(row.frow, row.fpage, gx);
    const bool full = laneMask == 0xFF;
    const __m256i M = laneMaskVector(laneMask);
    // Depth under partial groups is read before the frame is stored, as
    // the general rows do (frame and depth may share words).
    const u32 zw = kDepth ? wordIndex(row.zrow, row.zpage, gx) : 0;
    const __m256i oldZ = kDepth && !full ? load8(mem, zw) : _mm256_setzero_si256();
    __m256i word = t;
    __m256i cd = _mm256_setzero_si256();
    if (kLerp || !full) cd = load8(mem, fw);
    if constexpr (kLerp) {
      word = lerpBlendPixels8(_mm256_and_si256(t, c255), _mm256_and_si256(_mm256_srli_epi32(t, 8), c255),
                              _mm256_and_si256(_mm256_srli_epi32(t, 16), c255), _mm256_srli_epi32(t, 24), cd,
                              k.blendC, k.fix);
    }
    word = _mm256_or_si256(word, alphaOr);
    store8(mem, fw, full ? word : _mm256_blendv_epi8(cd, word, M));
    if constexpr (kDepth) {
      const __m256i z = _mm256_set1_epi32(s32(k.z));
      store8(mem, zw, full ? z : _mm256_blendv_epi8(oldZ, z, M));
    }
  }
  return u;
}

void fillBlockRow8(u8* memory, const u16* row, u32 page, s32 gx0, s32 gx1, u32 value) {
  const __m256i v = _mm256_set1_epi32(s32(value));
  for (s32 gx = gx0; gx < gx1; gx += 8) {
    __m256i* block = reinterpret_cast<__m256i*>(memory + size_t(wordIndex(row, page, gx) & ~63u) * 4);
    for (int k = 0; k < 8; ++k) _mm256_storeu_si256(block + k, v);
  }
}

}  // namespace

extern const SpriteSpan8Fn kSpriteSpan8 = &spriteSpan8;
extern const BlockRowFillFn kFillBlockRow8 = &fillBlockRow8;
extern const SpriteTexelRow8Fn kSpriteTexelRow8 = &spriteTexelRow8;
extern const SpriteTexelRow8Fn kSpriteTexelRow8Plain[8] = {
    &plainTexelRow8<false, false, false>, &plainTexelRow8<false, true, false>, &plainTexelRow8<true, false, false>,
    &plainTexelRow8<true, true, false>,   &plainTexelRow8<false, false, true>, &plainTexelRow8<false, true, true>,
    &plainTexelRow8<true, false, true>,   &plainTexelRow8<true, true, true>};

}  // namespace gs_cpu
