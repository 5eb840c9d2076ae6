// Generic triangle band: every frame and depth format through the pixel
// operations, DATE, PABE, 16-bit colour and texels fetched from local memory.
#include "gs/cpu/gs_raster_internal.h"

namespace gs_cpu {

// Draws the inclusive rows y0 to y1, so bands that share no row can go to different workers. Each
// row gets its span and a plane cursor at the span start; each pixel then runs through the tests,
// colour steps and stores in order. Texels fetched through the backend occur only in serial calls,
// because drawTriangle splits a triangle only when it is untextured or its texels are already
// decoded.
void genericTriangleBand(const TriangleBandContext& g, s32 y0, s32 y1) {
  const TriangleSetup& s = *g.setup;
  GSCpuBackend& backend = *g.backend;
  const GSDrawState& st = *g.state;
  u8* const mem = s.localMemory;
  const TextureSampleContext sampler = sampleContextOf(s);
  const TextureFunction tf{st.context.tex0.tcc, st.context.tex0.tfx};
  const u32 fbw = s.frameWidth;
  const bool zLive = s.ztst >= 2 || s.depthWrite;

  for (s32 y = y0; y <= y1; ++y) {
    // Counted from s.ymin, where the planes are anchored, not from y0, so a row gets the same
    // values whichever band draws it.
    const float L = float(y - s.ymin);
    s32 start, end;
    if (!triangleRowSpan(s, y, start, end)) continue;
    const RowAddressing ra = triangleRowAddressing(s, y);
    const u16* const frow = ra.frow;
    const u16* const zrow = ra.zrow;
    const u32 fpage = ra.fpage, zpage = ra.zpage;
    PlaneCursor pc(s, start, L, g.fst != 0, g.fge && !s.fogConstant);
    for (s32 x = start; x <= end; ++x) {
      // A rejected pixel breaks out of this one-pass loop and still reaches pc.advance, which
      // keeps the planes in step with x.
      do {
        // Depth, tested early unless DATE needs the destination first.
        const u32 zi = zLive ? u32(depthToInteger(pc.depth)) : 0;
        const u32 zIndex = g.depthIsZ32 ? gsCt32WordIndex(zrow, zpage, x) : 0;
        // Filled by depthPasses; the Z24 store further down takes its top byte from here.
        u32 stored = 0;
        auto depthPasses = [&] {
          if (g.depthIsZ32) {
            stored = gsLoad32(mem, zIndex);
            const u32 cmp = s.z24 ? (stored & 0xFFFFFF) : stored;
            return s.ztst == 2 ? zi >= cmp : zi > cmp;
          }
          stored = g.depthRead(mem, s.depthBase, fbw, u32(x), u32(y));
          return s.ztst == 2 ? zi >= stored : zi > stored;
        };
        if (g.earlyDepth && !depthPasses()) break;
        // Vertex colour.
        s32 cr, cg, cb, ca;
        pc.vertexColour(s, cr, cg, cb, ca);
        // Texture.
        if (s.tme) {
          u32 texel;
          if (s.texels) {
            float tu, tv;
            pc.texelCoordinates(tu, tv);
            texel = sampleTexel(sampler, tu, tv);
          } else if (g.fst) {
            // Bounded on both sides before narrowing: 70000 becomes 65535, where a bare u16 cast
            // would wrap it to 4464.
            const u16 iu = u16(std::min(truncToInt(std::max(pc.u, 0.0f)), 65535));
            const u16 iv = u16(std::min(truncToInt(std::max(pc.v, 0.0f)), 65535));
            texel = sampleTexture(backend, st, 0.0f, 0.0f, 1.0f, iu, iv);
          } else {
            texel = sampleTexture(backend, st, pc.S, pc.T, pc.Q, 0, 0);
          }
          const u32 c = applyTextureFunction(tf, cr, cg, cb, ca, texel);
          cr = c & 0xFF;
          cg = (c >> 8) & 0xFF;
          cb = (c >> 16) & 0xFF;
          ca = c >> 24;
        }
        // Fog.
        if (g.fge) {
          const s32 f = s.fogConstant ? s.constantFog : floatToByte(pc.F);
          cr = fogChannel(cr, f, st.fcr);
          cg = fogChannel(cg, f, st.fcg);
          cb = fogChannel(cb, f, st.fcb);
        }
        // Alpha test.
        bool wColour = true, wAlpha = true, wDepth = true;
        if (!g.alphaAlwaysPasses && !alphaTestPasses(s.atst, s.aref, u32(ca))) {
          switch (s.afail) {
            case 0: wColour = wAlpha = wDepth = false; break;
            case 1: wDepth = false; break;
            case 2: wColour = wAlpha = false; break;
            // Only PSMCT32 keeps its stored alpha here; for other formats this acts like case 1.
            default: wAlpha = g.psm != PSMCT32; wDepth = false; break;
          }
          if (!wColour && !wDepth) break;
        }
        const bool keepAlpha = wColour && !wAlpha;
        // Destination read, widened to 32-bit colour.
        const u32 fIndex = g.frameIsCt32 ? gsCt32WordIndex(frow, fpage, x) : 0;
        u32 raw = 0, cd = 0;
        // The frame is read only when DATE, a write mask, blending or a kept alpha depends on the
        // old pixel.
        if (g.dateActive || (wColour && (s.fbmsk != 0 || g.abe || keepAlpha))) {
          raw = g.frameIsCt32 ? gsLoad32(mem, fIndex) : g.frameRead(mem, s.frameBase, fbw, u32(x), u32(y));
          // PSMCT24 stores no alpha, so the destination alpha counts as 0x80, a blend factor of
          // one.
          cd = g.frame16 ? widen16(raw) : (g.frameCt24 ? (raw | 0x80000000u) : raw);
        }
        // Destination alpha test, then the late depth test.
        if (g.dateActive && (g.frame16 ? ((raw >> 15) & 1) : (raw >> 31)) != g.datm) break;
        if (!g.earlyDepth && s.ztst >= 2 && !depthPasses()) break;
        // Blend and colour store.
        if (wColour) {
          if (g.abe && (!g.pabe || ca >= 128)) {
            const s32 factor = s.blendC == 0 ? ca : (s.blendC == 1 ? s32(cd >> 24) : s.fix);
            cr = blendChannel(cr, cd & 0xFF, s.blendA, s.blendB, s.blendD, factor);
            cg = blendChannel(cg, (cd >> 8) & 0xFF, s.blendA, s.blendB, s.blendD, factor);
            cb = blendChannel(cb, (cd >> 16) & 0xFF, s.blendA, s.blendB, s.blendD, factor);
          }
          if (wAlpha && s.fba) ca |= 0x80;
          u32 word = packRgba(cr, cg, cb, ca);
          // Set mask bits keep the destination. The mask applies to the widened 32-bit word, so
          // narrow16 has to come after it.
          if (s.fbmsk != 0) word = (cd & s.fbmsk) | (word & ~s.fbmsk);
          if (keepAlpha) word = (word & 0xFFFFFF) | (cd & 0xFF000000u);
          if (g.frame16) word = narrow16(word);
          if (g.frameIsCt32) gsStore32(mem, fIndex, word);
          else g.frameWrite(mem, s.frameBase, fbw, u32(x), u32(y), word);
        }
        // Depth store.
        if (wDepth && s.depthWrite) {
          if (g.depthIsZ32) {
            // With ztst below 2 depthPasses never ran and stored is still 0; without this load the
            // byte above the 24-bit depth would be cleared.
            if (s.z24 && s.ztst < 2) stored = gsLoad32(mem, zIndex);
            gsStore32(mem, zIndex, s.z24 ? ((stored & 0xFF000000u) | (zi & 0xFFFFFF)) : zi);
          } else {
            g.depthWrite(mem, s.depthBase, fbw, u32(x), u32(y), zi);
          }
        }
      } while (false);
      pc.advance(s);
    }
  }
}

}  // namespace gs_cpu
