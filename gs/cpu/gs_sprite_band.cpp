// Sprite rows: the per-pixel paths, the untextured band and the textured
// band with its texel sources and eight-wide rows.
#include "gs/cpu/gs_sprite_internal.h"

#include <cstring>

namespace gs_cpu::sprites {

namespace {

// Both band functions call this once per row, so each pixel needs only a table lookup by x. A page
// holds 32 rows and a base counts 32 units per page: y = 70 with bw = 10 and frameBase = 64 gives
// page 2 * 10 + 2 = 22. Depth uses the same bw as the frame.
RowAddress rowAddress(const SpriteSetup& s, s32 y) {
  RowAddress a;
  a.frow = s.frameZ32Layout ? gsSwizzleRowZ32(0, u32(y)) : gsSwizzleRowCt32(0, u32(y));
  a.fpage = u32(y >> 5) * s.bw + (s.frameBase >> 5);
  a.zrow = gsSwizzleRowZ32(0, u32(y));
  a.zpage = u32(y >> 5) * s.bw + (s.depthBase >> 5);
  return a;
}

// The common sprite pixel: fb32 frame, Z32/Z24 depth, nothing masked.
inline void spritePixelDirect(const SpriteSetup& s, const RowAddress& ra, s32 x, s32 r, s32 g, s32 b, s32 a) {
  u8* mem = s.memory;
  if (s.fge) {
    r = fogChannel(r, s.f, s.state->fcr);
    g = fogChannel(g, s.f, s.state->fcg);
    b = fogChannel(b, s.f, s.state->fcb);
  }
  u32 zi = 0;
  // Without a depth test or write zi stays 0 and is not used below.
  if (s.ztst >= 2 || s.depthWriteOn) zi = gsCt32WordIndex(ra.zrow, ra.zpage, x);
  if (s.ztst >= 2) {
    // The stored word loses its top byte for Z24, but s.z is compared with all 32 bits. With s.z =
    // 0x01000000 and a stored depth of 5 the pixel passes here, while an eight-wide group would
    // compare 0 with 5 and reject it.
    const u32 stored = gsLoad32(mem, zi) & (s.z24 ? 0xFFFFFFu : ~0u);
    if (s.ztst == 2 ? !(s.z >= stored) : !(s.z > stored)) return;
  }
  const u32 fi = gsCt32WordIndex(ra.frow, ra.fpage, x);
  if (s.abe) {
    const u32 cd = gsLoad32(mem, fi);
    // The factor counts 128 as one. It comes from the source alpha, the frame's alpha or the fixed
    // value, and is taken before FBA sets bit 7, so the forced bit does not change the blend.
    const s32 factor = s.alpha.c == 0 ? a : (s.alpha.c == 1 ? s32(cd >> 24) : s.alpha.fix);
    r = blendChannel(r, cd & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor);
    g = blendChannel(g, (cd >> 8) & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor);
    b = blendChannel(b, (cd >> 16) & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor);
  }
  gsStore32(mem, fi, packRgba(r, g, b, s.fbaActive ? (a | 0x80) : a));
  // A Z24 write merges into the word because its top byte is not part of the depth and has to
  // survive.
  if (s.depthWriteOn) gsStore32(mem, zi, s.z24 ? ((gsLoad32(mem, zi) & 0xFF000000u) | (s.z & 0xFFFFFF)) : s.z);
}

// The general per-pixel path: the generic band's pipeline with the sprite's
// single depth and fog.
void spritePixel(const SpriteSetup& s, const RowAddress& ra, s32 x, s32 y, s32 r, s32 g, s32 b, s32 a) {
  if (s.direct) {
    spritePixelDirect(s, ra, x, r, g, b, a);
    return;
  }
  u8* mem = s.memory;
  // fb32 frames and Z32/Z24 depth are addressed through the row tables,
  // other formats through their pixel operations.
  const u32 fi = s.fb32 ? gsCt32WordIndex(ra.frow, ra.fpage, x) : 0;
  const u32 zi = s.z32 ? gsCt32WordIndex(ra.zrow, ra.zpage, x) : 0;
  if (s.fge) {
    r = fogChannel(r, s.f, s.state->fcr);
    g = fogChannel(g, s.f, s.state->fcg);
    b = fogChannel(b, s.f, s.state->fcb);
  }
  // With alwaysPasses set the full mask stands. Otherwise the alpha test picks which of colour,
  // alpha and depth this pixel may still write, so a failed test does not by itself end the pixel.
  PixelWriteMask mask{1, 1, 1};
  if (!s.alwaysPasses) mask = alphaTestOutcome(s.state->context.test, u32(a), s.psm);
  if (!mask.rgb && !mask.alpha && !mask.depth) return;
  const bool wColour = mask.rgb || mask.alpha;
  // Colour without alpha means the frame's alpha has to be put back into the word, which is one of
  // the reasons to read the frame below.
  const bool keepAlpha = mask.rgb && !mask.alpha;
  u32 raw = 0, cd = 0;
  // The frame is read only if something below depends on it; otherwise raw and cd stay 0 unused. A
  // new use of cd has to be added to this condition.
  if (s.dateActive || (wColour && (s.fbmsk != 0 || s.abe || keepAlpha))) {
    raw = s.fb32 ? gsLoad32(mem, fi) : s.frameRead(mem, s.frameBase, s.bw, u32(x), u32(y));
    // Blending and masking work on 8-bit channels, so 16-bit pixels are widened first. A CT24
    // frame gets bit 31 set, which makes its alpha at least 128 as a blend factor.
    cd = s.frame16 ? widen16(raw) : (s.frameCt24 ? (raw | 0x80000000u) : raw);
  }
  // The destination alpha test looks at the raw pixel's top bit, bit 15 or bit 31 by format, and
  // drops the pixel, depth included, when it differs from DATM.
  if (s.dateActive && (s.frame16 ? ((raw >> 15) & 1) : (raw >> 31)) != s.test.datm) return;
  if (s.ztst >= 2) {
    const u32 stored = s.z32 ? (gsLoad32(mem, zi) & (s.z24 ? 0xFFFFFFu : ~0u))
                             : s.depthRead(mem, s.depthBase, s.bw, u32(x), u32(y));
    if (s.ztst == 2 ? !(s.z >= stored) : !(s.z > stored)) return;
  }
  if (wColour) {
    // With PABE only pixels whose source alpha is 128 or more blend; the others store their own
    // colour.
    if (s.abe && (!s.pabe || a >= 128)) {
      const s32 factor = s.alpha.c == 0 ? a : (s.alpha.c == 1 ? s32(cd >> 24) : s.alpha.fix);
      r = blendChannel(r, cd & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor);
      g = blendChannel(g, (cd >> 8) & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor);
      b = blendChannel(b, (cd >> 16) & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor);
    }
    if (mask.alpha && s.fbaActive) a |= 0x80;
    u32 word = packRgba(r, g, b, a);
    // FBMSK and the alpha restore combine the word with cd, so both must come before narrow16,
    // while the two are still in the 32-bit layout.
    if (s.fbmsk) word = (cd & s.fbmsk) | (word & ~s.fbmsk);
    if (keepAlpha) word = (word & 0xFFFFFF) | (cd & 0xFF000000u);
    if (s.frame16) word = narrow16(word);
    if (s.fb32) gsStore32(mem, fi, word);
    else s.frameWrite(mem, s.frameBase, s.bw, u32(x), u32(y), word);
  }
  // Depth has its own mask bit, so a pixel may write colour but no depth, or depth but no colour.
  if (mask.depth && s.depthWriteOn) {
    if (!s.z32) s.depthWrite(mem, s.depthBase, s.bw, u32(x), u32(y), s.z);
    else gsStore32(mem, zi, s.z24 ? ((gsLoad32(mem, zi) & 0xFF000000u) | (s.z & 0xFFFFFF)) : s.z);
  }
}

// Writes depth without a test, for callers that have ruled one out. The address is a Z32 word, so
// the depth buffer must be Z32 or Z24.
void storeDepth(const SpriteSetup& s, const RowAddress& ra, s32 x) {
  const u32 zi = gsCt32WordIndex(ra.zrow, ra.zpage, x);
  if (s.z24) gsStore32(s.memory, zi, (gsLoad32(s.memory, zi) & 0xFF000000u) | (s.z & 0xFFFFFF));
  else gsStore32(s.memory, zi, s.z);
}

// Simple sprites: fb32 frame, no fog, DATE, PABE, FBA or FBMSK, no depth test.
void spritePixelSimple(const SpriteSetup& s, const RowAddress& ra, s32 x, u32 texel) {
  u32 c;
  // When the texture function would leave the texel's colour as it is, only the alpha can differ:
  // without TCC the vertex alpha replaces the texel's.
  if (s.texelUnchanged) c = s.tf.tcc ? texel : ((texel & 0xFFFFFF) | u32(s.a) << 24);
  else c = applyTextureFunction(s.tf, s.r, s.g, s.b, s.a, texel);
  const u32 as = c >> 24;
  // A failed alpha test drops the whole pixel here, depth too. Sprites whose failed pixels still
  // write something need spritePixel.
  if (!s.alwaysPasses && !alphaTestPasses(s.test.atst, s.test.aref, as)) return;
  const u32 fi = gsCt32WordIndex(ra.frow, ra.fpage, x);
  if (s.abe) {
    const u32 cd = gsLoad32(s.memory, fi);
    const s32 factor = s.alpha.c == 0 ? s32(as) : (s.alpha.c == 1 ? s32(cd >> 24) : s.alpha.fix);
    c = packRgba(blendChannel(c & 0xFF, cd & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor),
                 blendChannel((c >> 8) & 0xFF, (cd >> 8) & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor),
                 blendChannel((c >> 16) & 0xFF, (cd >> 16) & 0xFF, s.alpha.a, s.alpha.b, s.alpha.d, factor), s32(as));
  }
  gsStore32(s.memory, fi, c);
  if (s.depthWriteOn) storeDepth(s, ra, x);
}

// Takes a decoded RGBA texel down the shortest path the setup permits. The copy test must come
// first, as it stores the texel with no test, blend or depth write; the last path applies the
// texture function and leaves everything else to spritePixel.
void spriteTexelPixel(const SpriteSetup& s, const RowAddress& ra, s32 x, s32 y, u32 texel) {
  if (s.copy) {
    gsStore32(s.memory, gsCt32WordIndex(ra.frow, ra.fpage, x), s.tf.tcc ? texel : ((texel & 0xFFFFFF) | u32(s.a) << 24));
    return;
  }
  if (s.simple) {
    spritePixelSimple(s, ra, x, texel);
    return;
  }
  const u32 c = applyTextureFunction(s.tf, s.r, s.g, s.b, s.a, texel);
  spritePixel(s, ra, x, y, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24);
}

}  // namespace

// Draws rows y0 to y1, both inclusive, in one colour and one depth. What can be settled once for
// the sprite is computed before the loop: the fogged colour, the alpha test's outcome and the
// kernel's parameters. Each row then takes the first path that fits: constant fill,
// constant-factor blend, eight-wide groups or single pixels.
void spriteBandFlat(const void* ctx, s32 y0, s32 y1) {
  const SpriteSetup& s = *static_cast<const SpriteSetup*>(ctx);
  // Fill case: the colour word (fogged, FBA applied) for every pixel.
  s32 r = s.r, g = s.g, b = s.b, a = s.a;
  if (s.fge) {
    r = fogChannel(r, s.f, s.state->fcr);
    g = fogChannel(g, s.f, s.state->fcg);
    b = fogChannel(b, s.f, s.state->fcb);
  }
  // These conditions mean that no pixel can be rejected or masked, so one word serves them all
  // unless blending is on. Depth writes need z32 because storeDepth addresses Z32 words.
  const bool fill = s.fb32 && !s.dateActive && !s.pabe && s.fbmsk == 0 && s.ztst <= 1 && s.alwaysPasses &&
                    (!s.depthWriteOn || s.z32);
  // Blending with the frame's alpha (c == 1) is left out because its factor changes from pixel to
  // pixel, while this loop uses one factor for the row.
  const bool lerpFill = fill && s.abe && s.lerp && s.alpha.c != 1;
  // Eight-pixel groups: fb32, no DATE or PABE, and Z32/Z24 depth unless
  // depth is neither tested nor written (the groups read depth as Z32 words).
  PixelWriteMask mask{1, 1, 1};
  // The alpha is the same for every pixel, so one alpha test decides for the whole sprite, and its
  // outcome is folded into keep and writeDepth below.
  if (!s.alwaysPasses) mask = alphaTestOutcome(s.state->context.test, u32(s.a), s.psm);
  const SpriteSpan8Fn span8 = spriteSpan8Kernel();
  const bool eightWide = span8 && s.fb32 && !s.dateActive && !s.pabe && (s.z32 || (!s.depthWriteOn && s.ztst <= 1));
  SpriteGroup8 grp;
  if (eightWide) {
    const bool alphaWritten = mask.alpha;
    grp.memory = s.memory;
    grp.alphaOr = (s.fbaActive && alphaWritten) ? 0x80000000u : 0;
    grp.colour = packRgba(r, g, b, a) | grp.alphaOr;
    // Set bits keep the frame's value. An outcome that writes only RGB, with no FBMSK, gives
    // 0xFF000000; one that writes neither RGB nor alpha gives all ones, and the kernel then skips
    // the frame and handles depth alone.
    grp.keep = (mask.rgb ? 0 : 0xFFFFFFu) | (alphaWritten ? 0 : 0xFF000000u) | s.fbmsk;
    grp.z = s.z;
    // The kernel does not apply fog, so it gets the fogged colour. The alpha goes in without the
    // FBA bit, as it may be the blend factor; alphaOr adds the bit after the blend.
    grp.r = r, grp.g = g, grp.b = b, grp.as = a;
    grp.ztst = u8(s.ztst);
    grp.z24 = s.z24;
    grp.writeDepth = s.depthWriteOn && mask.depth;
    grp.abe = s.abe;
    grp.blendA = s.alpha.a, grp.blendB = s.alpha.b, grp.blendC = s.alpha.c, grp.blendD = s.alpha.d, grp.fix = s.alpha.fix;
  }
  if (plainFill(s)) {
    fillSpriteBand(s, packRgba(r, g, b, s.fbaActive ? (a | 0x80) : a), y0, y1);
    return;
  }
  for (s32 y = y0; y <= y1; ++y) {
    const RowAddress ra = rowAddress(s, y);
    if (fill && !s.abe) {
      const u32 word = packRgba(r, g, b, s.fbaActive ? (a | 0x80) : a);
      for (s32 x = s.xs; x <= s.xe; ++x) {
        gsStore32(s.memory, gsCt32WordIndex(ra.frow, ra.fpage, x), word);
        if (s.depthWriteOn) storeDepth(s, ra, x);
      }
    } else if (lerpFill) {
      const s32 factor = s.alpha.c == 0 ? a : s.alpha.fix;
      const s32 outA = s.fbaActive ? (a | 0x80) : a;
      for (s32 x = s.xs; x <= s.xe; ++x) {
        const u32 fi = gsCt32WordIndex(ra.frow, ra.fpage, x);
        const u32 cd = gsLoad32(s.memory, fi);
        const s32 dr = cd & 0xFF, dg = (cd >> 8) & 0xFF, db = (cd >> 16) & 0xFF;
        // From 100 towards 200 with factor 64 the step is (100 * 64) >> 7 = 50, giving 150.
        // Factors above 128 overshoot: 255 gives a step of 199 and a sum of 299, hence the clamp.
        // Negative results clamp to 0 in the same way.
        gsStore32(s.memory, fi,
                  packRgba(clamp255(dr + (((r - dr) * factor) >> 7)), clamp255(dg + (((g - dg) * factor) >> 7)),
                           clamp255(db + (((b - db) * factor) >> 7)), outA));
        if (s.depthWriteOn) storeDepth(s, ra, x);
      }
    } else if (eightWide && s.xe - s.xs + 1 >= 4) {
      // Groups of the 8-aligned columns; heads and tails of 1 or 2 pixels
      // go through the per-pixel path.
      for (s32 gx = s.xs & ~7; gx <= s.xe; gx += 8) {
        const s32 lo = std::max(gx, s.xs), hi = std::min(gx + 7, s.xe);
        if (hi - lo + 1 < 3) {
          // The unfogged s.r, s.g and s.b are passed because spritePixel applies the fog itself;
          // passing r, g and b would fog the pixel twice.
          for (s32 x = lo; x <= hi; ++x) spritePixel(s, ra, x, y, s.r, s.g, s.b, s.a);
          continue;
        }
        // Bit i stands for column gx + i. With xs = 13 and a sprite reaching past column 15, the
        // first group has gx = 8 and three pixels, so 7 << 5 = 0xE0.
        const u32 lanes = ((1u << (hi - lo + 1)) - 1) << (lo - gx);
        span8(grp, gsCt32WordIndex(ra.frow, ra.fpage, gx), gsCt32WordIndex(ra.zrow, ra.zpage, gx), lanes);
      }
    } else {
      for (s32 x = s.xs; x <= s.xe; ++x) spritePixel(s, ra, x, y, s.r, s.g, s.b, s.a);
    }
  }
}

namespace {

// The three truncated weights leave their remainder to the bottom-right one, so the sum is always
// 256 and four equal texels come back unchanged. For fu = 100 and fv = 50 the weights are 125, 30,
// 80 and 21.
u32 bilinearOf(u32 tl, u32 tr, u32 bl, u32 br, s32 fu, s32 fv) {
  const u32 wTL = u32(((256 - fu) * (256 - fv)) >> 8), wBL = u32(((256 - fu) * fv) >> 8);
  const u32 wTR = u32((fu * (256 - fv)) >> 8), wBR = 256 - wTL - wBL - wTR;
  // Two channels share each word. A channel's sum is at most 255 * 256 = 65280, so it cannot carry
  // into its neighbour. The ga sums already sit in their final bytes and need a mask but no shift.
  const u32 rb = (tl & 0x00FF00FF) * wTL + (tr & 0x00FF00FF) * wTR + (bl & 0x00FF00FF) * wBL + (br & 0x00FF00FF) * wBR;
  const u32 ga = ((tl >> 8) & 0x00FF00FF) * wTL + ((tr >> 8) & 0x00FF00FF) * wTR + ((bl >> 8) & 0x00FF00FF) * wBL +
                 ((br >> 8) & 0x00FF00FF) * wBR;
  return ((rb >> 8) & 0x00FF00FF) | (ga & 0xFF00FF00);
}

// One pixel of an eight-wide row's head or tail, from the same texels.
u32 rowTexel(const SpriteSetup& s, const SpriteTexelRow8& row, s32 x, float u) {
  const ClampFields& cl = s.clamp;
  const s32 W = s32(s.texW);
  auto wrapU = [&](s32 c) { return wrapTexelCoordinate(c, W, cl.wms, cl.minu, cl.maxu); };
  if (s.group8.source == SpriteTexels8::Bilinear) {
    const float up = u - 0.5f;
    const s32 uL = safeFloor(up), fu = s32((up - float(uL)) * 256.0f);
    const s32 c0 = wrapU(uL), c1 = wrapU(uL + 1);
    return bilinearOf(row.row0[c0], row.row0[c1], row.row1[c0], row.row1[c1], fu, row.fv);
  }
  // Entries of the column table are used as they are, so they must already be wrapped. Without a
  // table the column is computed and wrapped here.
  const s32 col = s.group8.columns ? s.group8.columns[x - s.group8.columnBase]
                                   : wrapU(s.integerStep ? s.integerColumn + (x - s.xs) : safeFloor(u));
  if (s.group8.source == SpriteTexels8::Nearest) return row.row0[col];
  u32 t;
  // Pages are 64 texels wide: column 70 reads entry 6 of the row's offsets in page column 1.
  std::memcpy(&t, row.pages[col >> 6] + size_t(row.offsets[col & 63]) * 4, 4);
  if (!s.group8.ct24) return t;
  const u32 rgb = t & 0xFFFFFF;
  return (s.aem && rgb == 0) ? 0u : (s.ta0 | rgb);
}

// A textured row in eight-pixel groups; false leaves the row to the
// per-pixel loops. Direct32 rows qualify only when every page the row reads
// is already cached, so that no refill moves between the row's writes.
bool texturedRow8(const SpriteSetup& s, const RowAddress& ra, s32 y, float v) {
  if (!s.row8 || s.xe - s.xs + 1 < 4) return false;
  const ClampFields& cl = s.clamp;
  const s32 W = s32(s.texW), H = s32(s.texH);
  auto wrapV = [&](s32 c) { return wrapTexelCoordinate(c, H, cl.wmt, cl.minv, cl.maxv); };
  SpriteTexelRow8 row;
  row.frow = ra.frow, row.fpage = ra.fpage, row.zrow = ra.zrow, row.zpage = ra.zpage;
  if (s.group8.source == SpriteTexels8::Bilinear) {
    const float vp = v - 0.5f;
    const s32 vT = safeFloor(vp);
    // Texel centres lie at half coordinates. For v = 10.25, vp is 9.75, so the rows are 9 and 10
    // and fv = 192 gives row 10 three quarters of the weight.
    row.fv = s32((vp - float(vT)) * 256.0f);
    row.row0 = s.texels + size_t(wrapV(vT)) * W;
    row.row1 = s.texels + size_t(wrapV(vT + 1)) * W;
  } else if (s.group8.source == SpriteTexels8::Nearest) {
    row.row0 = s.texels + size_t(wrapV(safeFloor(v))) * W;
  } else {
    const s32 trow = wrapV(safeFloor(v));
    const u32 pageRow = u32(trow >> 5) * std::max<u32>(s.tbw, 1) + s.tbp / 32;
    row.offsets = s.texPsm == PSMZ32 ? gsSwizzleRowZ32(0, u32(trow)) : gsSwizzleRowCt32(0, u32(trow));
    for (u32 pc = 0; pc < (s.texW + 63) >> 6; ++pc) {
      // Page columns the sprite does not touch are skipped and their pages entry stays unset, so
      // readers must stay within the columns marked in pageColumns.
      if (!(s.pageColumns >> pc & 1)) continue;
      const u32 page = (pc + pageRow) & 0x1FF;
      // Two pages 256 apart share a slot, such as 0x005 and 0x105, so the tag must match in full.
      // A snapshot is used without this check. Returning false is harmless to the row because
      // nothing has been drawn yet.
      if (!s.snapshot && slotTag(s.pageCache, page & 0xFF) != page) return false;
      row.pages[pc] = slotData(s.pageCache, page & 0xFF);
    }
  }
  // Heads and tails of 1 or 2 pixels go per pixel where a Z24 depth test
  // would give the groups' result instead (the groups compare 24 bits);
  // otherwise every lane's result is the per-pixel one and all go in groups.
  float u = s.uStart;
  // Advances the shared u with each pixel, so the head, the groups and the tail continue one chain
  // of steps and must run from left to right.
  auto perPixel = [&](s32 from, s32 to) {
    for (s32 x = from; x <= to; ++x, u += s.du) spriteTexelPixel(s, ra, x, y, rowTexel(s, row, x, u));
  };
  if (!(s.ztst >= 2 && s.z24)) {
    s.row8(s.group8, row, s.xs, s.xe, u);
    return true;
  }
  s32 lo = s.xs;
  // lo | 7 is the last column of lo's group. For columns 6 to 17 the head is 6 to 7, the groups
  // take 8 to 15 and the tail is 16 to 17.
  const s32 hi = s.xe, headEnd = std::min(lo | 7, hi);
  if (headEnd - lo + 1 < 3) {
    perPixel(lo, headEnd);
    lo = headEnd + 1;
  }
  s32 tail = hi + 1;
  // The last group is split off only if it starts at or after lo; otherwise the tail would include
  // columns left of lo.
  if (lo <= hi && (hi & ~7) >= lo && hi - (hi & ~7) + 1 < 3) tail = hi & ~7;
  // The run can be empty: columns 6 to 9 split into a head of two and a tail of two, with no call
  // to the kernel.
  if (lo < tail) u = s.row8(s.group8, row, lo, tail - 1, u);
  perPixel(tail, hi);
  return true;
}

}  // namespace

// Draws rows y0 to y1, both inclusive. Each row first tries the eight-wide path and, if refused,
// runs a per-pixel loop chosen by the texel source. The loops differ in how they fetch a texel;
// the pixel functions above then do the tests, blending and writes.
void spriteBandTextured(const void* ctx, s32 y0, s32 y1) {
  const SpriteSetup& s = *static_cast<const SpriteSetup*>(ctx);
  const s32 W = s32(s.texW), H = s32(s.texH);
  const ClampFields& cl = s.clamp;
  auto wrapU = [&](s32 c) { return wrapTexelCoordinate(c, W, cl.wms, cl.minu, cl.maxu); };
  auto wrapV = [&](s32 c) { return wrapTexelCoordinate(c, H, cl.wmt, cl.minv, cl.maxv); };
  const u32 tbw = std::max<u32>(s.tbw, 1);
  auto texa = [&](u32 c, bool ct24) {
    if (!ct24) return c;
    const u32 rgb = c & 0xFFFFFF;
    return (s.aem && rgb == 0) ? 0u : (s.ta0 | rgb);
  };
  // With FST the distance is measured from the pixel's own x and cannot go below 0; otherwise it
  // is measured from the pixel centre. For xs = 10 and x0 = 8.5 that is 1.5 or 2 steps of du past
  // uLeft.
  const float uStart = std::fmaf(s.du, s.fst ? std::max(float(s.xs) - s.x0, 0.0f) : float(s.xs) + 0.5f - s.x0, s.uLeft);
  TextureSampleContext sc;
  sc.bilinear = 1;
  sc.texels = s.texels;
  sc.width = W;
  sc.height = H;
  sc.widthMask = W - 1;
  sc.heightMask = H - 1;
  sc.wms = cl.wms;
  sc.wmt = cl.wmt;
  sc.minU = cl.minu;
  sc.maxU = cl.maxu;
  sc.minV = cl.minv;
  sc.maxV = cl.maxv;

  for (s32 y = y0; y <= y1; ++y) {
    const RowAddress ra = rowAddress(s, y);
    // v is computed from y afresh, not stepped, so a row gets the same v whichever band it falls
    // in.
    const float v = std::fmaf(s.dv, s.fst ? std::max(float(y) - s.y0, 0.0f) : float(y) + 0.5f - s.y0, s.vTop);
    if (texturedRow8(s, ra, y, v)) continue;
    float u = uStart;
    switch (s.source) {
      case Source::Decoded: {
        if (s.bilinear) {
          for (s32 x = s.xs; x <= s.xe; ++x, u += s.du) spriteTexelPixel(s, ra, x, y, sampleTexel(sc, u, v));
        } else {
          const u32* row = s.texels + size_t(wrapV(safeFloor(v))) * W;
          if (s.direct && !s.copy && (s.tf.tfx == 0 || s.tf.tfx == 1) && cl.wms <= 1) {
            // The common textured sprite, fused: MODULATE or DECAL into a
            // 32-bit frame with Z32/Z24 depth.
            const bool repeat = cl.wms == 0;
            for (s32 x = s.xs; x <= s.xe; ++x, u += s.du) {
              s32 col = s.integerStep ? s.integerColumn + (x - s.xs) : safeFloor(u);
              // Masking wraps negative columns too: -1 & (W - 1) is W - 1. This relies on W being
              // a power of two.
              col = repeat ? (col & (W - 1)) : std::clamp(col, 0, W - 1);
              const u32 t = row[col];
              s32 cr = t & 0xFF, cg = (t >> 8) & 0xFF, cb = (t >> 16) & 0xFF, ca = s.tf.tcc ? s32(t >> 24) : s.a;
              if (s.tf.tfx == 0 && !s.texelUnchanged) {
                // 0x80 counts as one: 200 * 0x80 >> 7 is 200 again, while 200 * 255 >> 7 is 398
                // and is capped at 255.
                cr = std::min((cr * s.r) >> 7, 255);
                cg = std::min((cg * s.g) >> 7, 255);
                cb = std::min((cb * s.b) >> 7, 255);
                if (s.tf.tcc) ca = std::min((ca * s.a) >> 7, 255);
              }
              spritePixelDirect(s, ra, x, cr, cg, cb, ca);
            }
            break;
          }
          for (s32 x = s.xs; x <= s.xe; ++x, u += s.du) {
            const s32 col = s.integerStep ? s.integerColumn + (x - s.xs) : safeFloor(u);
            spriteTexelPixel(s, ra, x, y, row[wrapU(col)]);
          }
        }
        break;
      }
      case Source::Direct32: {
        const s32 trow = wrapV(safeFloor(v));
        const u32 pageRow = u32(trow >> 5) * tbw + s.tbp / 32;
        const u16* offs = s.texPsm == PSMZ32 ? gsSwizzleRowZ32(0, u32(trow)) : gsSwizzleRowCt32(0, u32(trow));
        const bool ct24 = s.texPsm == PSMCT24;
        for (s32 x = s.xs; x <= s.xe; ++x, u += s.du) {
          const s32 col = wrapU(s.integerStep ? s.integerColumn + (x - s.xs) : safeFloor(u));
          const u32 page = ((u32(col) >> 6) + pageRow) & 0x1FF;
          const u8* data;
          // A snapshot slot is taken without checking which page it holds. With a cache the page
          // goes through copyPageToCache; with neither, the texel comes straight from memory and
          // shows pixels this sprite has already stored there.
          if (s.snapshot) data = slotData(s.pageCache, page & 0xFF);
          else if (s.pageCache) data = copyPageToCache(s.pageCache, s.memory, page);
          else data = s.memory + size_t(page) * kPageBytes;
          u32 t;
          std::memcpy(&t, data + size_t(offs[col & 63]) * 4, 4);
          spriteTexelPixel(s, ra, x, y, texa(t, ct24));
        }
        break;
      }
      case Source::Direct16: {
        const s32 trow = wrapV(safeFloor(v));
        for (s32 x = s.xs; x <= s.xe; ++x, u += s.du) {
          const s32 col = wrapU(s.integerStep ? s.integerColumn + (x - s.xs) : safeFloor(u));
          const u32 h = readSwizzledPixel(s.memory, s.texPsm, s.tbp, tbw, u32(col), u32(trow));
          const u32 rgb = widen16(h) & 0xFFFFFF;
          // Bit 15 selects between the two TEXA alphas, which are ORed in and so must already sit
          // in the top byte. AEM makes black transparent only when bit 15 is clear.
          const u32 t = (h & 0x8000) ? (s.ta1 | rgb) : ((s.aem && rgb == 0) ? 0u : (s.ta0 | rgb));
          spriteTexelPixel(s, ra, x, y, t);
        }
        break;
      }
      case Source::FrameBilinear: {
        const bool ct24 = s.texPsm == PSMCT24;
        const float vp = v - 0.5f;
        const s32 vT = safeFloor(vp), fv = s32((vp - float(vT)) * 256.0f);
        const s32 r0 = wrapV(vT), r1 = wrapV(vT + 1);
        auto texel = [&](s32 c, s32 r) {
          // TEXA is applied to each of the four texels before filtering, so the alpha it supplies
          // is interpolated along with the colour.
          return texa(readSwizzledPixel(s.memory, PSMCT32, s.tbp, tbw, u32(c), u32(r)), ct24);
        };
        for (s32 x = s.xs; x <= s.xe; ++x, u += s.du) {
          const float up = u - 0.5f;
          const s32 uL = safeFloor(up), fu = s32((up - float(uL)) * 256.0f);
          const s32 c0 = wrapU(uL), c1 = wrapU(uL + 1);
          spriteTexelPixel(s, ra, x, y, bilinearOf(texel(c0, r0), texel(c1, r0), texel(c0, r1), texel(c1, r1), fu, fv));
        }
        break;
      }
      default: {
        for (s32 x = s.xs; x <= s.xe; ++x, u += s.du) {
          u32 t;
          if (s.fst) {
            // FST coordinates become fixed point with four fraction bits, rounded to the nearest
            // step: u = 10.25 gives 164. Negative values clamp to 0 before the narrowing to 16
            // bits.
            const u16 U = u16(std::clamp(truncToInt(u * 16.0f + 0.5f), 0, 65535));
            const u16 V = u16(std::clamp(truncToInt(v * 16.0f + 0.5f), 0, 65535));
            t = sampleTexture(*s.backend, *s.state, 0.0f, 0.0f, 1.0f, U, V);
          } else {
            // The generic sampler takes normalised coordinates here, so u and v are divided by the
            // texture size and passed with a q of 1.
            t = sampleTexture(*s.backend, *s.state, u / float(W), v / float(H), 1.0f, 0, 0);
          }
          const u32 c = applyTextureFunction(s.tf, s.r, s.g, s.b, s.a, t);
          spritePixel(s, ra, x, y, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24);
        }
        break;
      }
    }
  }
}

}  // namespace gs_cpu::sprites
