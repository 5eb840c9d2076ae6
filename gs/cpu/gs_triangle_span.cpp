// The sixteen scalar span kernels: one template, with alpha test, fog,
// blending and general depth compiled in or out by the member number.
#include "gs/cpu/gs_raster_internal.h"

namespace gs_cpu {

namespace {

// Draws the inclusive rows y0 to y1 of a triangle on the fast path. It addresses the frame as
// PSMCT32 and depth as 32-bit words and has no step for DATE or PABE; drawTriangle picks it only
// when that holds and any texture is already decoded. N fixes which steps are compiled in, so the
// pixel loop doesn't branch on them.
template <int N>
void triangleSpanKernel(const TriangleSetup& s, s32 y0, s32 y1) {
  // N = 13 is 8 + 4 + 1: alpha test, fog and general depth, without blending.
  constexpr bool kAlpha = (N & 8) != 0, kFog = (N & 4) != 0, kBlend = (N & 2) != 0, kGeneral = (N & 1) != 0;
  u8* const mem = s.localMemory;
  const TextureSampleContext sampler = sampleContextOf(s);
  const TextureFunction tf{s.tex0.tcc, s.tex0.tfx};
  const bool fogPlane = kFog && !s.fogConstant;
  // Only a general kernel that neither tests nor writes depth can skip the conversion.
  const bool needZ = !kGeneral || s.ztst >= 2 || s.depthWrite;

  for (s32 y = y0; y <= y1; ++y) {
    const float L = float(y - s.ymin);
    s32 start, end;
    if (!triangleRowSpan(s, y, start, end)) continue;
    const RowAddressing ra = triangleRowAddressing(s, y);
    const u16* const frow = ra.frow;
    const u16* const zrow = ra.zrow;
    const u32 fpage = ra.fpage, zpage = ra.zpage;
    // Start values at the span start.
    PlaneCursor pc(s, start, L, s.affine != 0, fogPlane);
    for (s32 x = start; x <= end; ++x) {
      do {
        // Depth test.
        u32 zi = 0, zIndex = 0, stored = 0;
        if (needZ) {
          zi = u32(depthToInteger(pc.depth));
          zIndex = gsCt32WordIndex(zrow, zpage, x);
        }
        // Even-numbered kernels run the test without asking, because drawTriangle picks them only
        // for ztst 2 or 3.
        if (!kGeneral || s.ztst >= 2) {
          stored = gsLoad32(mem, zIndex);
          const u32 cmp = s.z24 ? (stored & 0xFFFFFF) : stored;
          if (s.ztst == 2 ? !(zi >= cmp) : !(zi > cmp)) break;
        }
        // Texel and source colour.
        u32 texel = 0;
        // Sampled after the depth test, so hidden pixels cost no texture access.
        if (s.tme) {
          float tu, tv;
          pc.texelCoordinates(tu, tv);
          texel = sampleTexel(sampler, tu, tv);
        }
        s32 cr, cg, cb, ca;
        if (s.tme && s.texelIsColour) {
          cr = texel & 0xFF;
          cg = (texel >> 8) & 0xFF;
          cb = (texel >> 16) & 0xFF;
          ca = texel >> 24;
        } else {
          pc.vertexColour(s, cr, cg, cb, ca);
          if (s.tme) {
            if (s.modulate) {
              // 0x80 stands for one: 200 * 100 >> 7 is 156, while 255 * 200 >> 7 is 398 and is
              // capped at 255.
              cr = std::min(s32((texel & 0xFF) * cr) >> 7, 255);
              cg = std::min(s32(((texel >> 8) & 0xFF) * cg) >> 7, 255);
              cb = std::min(s32(((texel >> 16) & 0xFF) * cb) >> 7, 255);
              if (s.tcc) ca = std::min(s32((texel >> 24) * ca) >> 7, 255);
            } else {
              const u32 c = applyTextureFunction(tf, cr, cg, cb, ca, texel);
              cr = c & 0xFF;
              cg = (c >> 8) & 0xFF;
              cb = (c >> 16) & 0xFF;
              ca = c >> 24;
            }
          }
        }
        // Fog.
        if constexpr (kFog) {
          const s32 f = s.fogConstant ? s.constantFog : floatToByte(pc.F);
          cr = fogChannel(cr, f, s.fogR);
          cg = fogChannel(cg, f, s.fogG);
          cb = fogChannel(cb, f, s.fogB);
        }
        // Alpha test.
        bool writeColour = true, writeDepth = true, rgbOnly = false;
        if constexpr (kAlpha) {
          if (!alphaTestPasses(s.atst, s.aref, u32(ca))) {
            switch (s.afail) {
              case 0: writeColour = writeDepth = false; break;
              case 1: writeDepth = false; break;
              case 2: writeColour = false; break;
              // The frame is PSMCT32 here, so colour can be written while the stored alpha stays.
              default: writeDepth = false; rgbOnly = true; break;
            }
            // Leaves the do block, not the x loop, so pc.advance still runs.
            if (!writeColour && !writeDepth) break;
          }
        }
        // Even-numbered kernels need no such check, since they are chosen only when depth is
        // written.
        if constexpr (kGeneral) writeDepth = writeDepth && s.depthWrite;
        if (writeColour) {
          const u32 fIndex = gsCt32WordIndex(frow, fpage, x);
          // Destination read.
          u32 cd = 0;
          if (kBlend || (kGeneral && s.fbmsk != 0) || rgbOnly) cd = gsLoad32(mem, fIndex);
          // Blend.
          if constexpr (kBlend) {
            const s32 dr = cd & 0xFF, dg = (cd >> 8) & 0xFF, db = (cd >> 16) & 0xFF;
            const s32 factor = s.blendC == 0 ? ca : (s.blendC == 1 ? s32(cd >> 24) : s.fix);
            if (s.lerpBlend) {
              // The clamp is needed because the factor can exceed 128: source 200, destination 50
              // and factor 255 give 298 + 50 = 348, stored as 255.
              cr = clamp255((((cr - dr) * factor) >> 7) + dr);
              cg = clamp255((((cg - dg) * factor) >> 7) + dg);
              cb = clamp255((((cb - db) * factor) >> 7) + db);
            } else {
              cr = blendChannel(cr, dr, s.blendA, s.blendB, s.blendD, factor);
              cg = blendChannel(cg, dg, s.blendA, s.blendB, s.blendD, factor);
              cb = blendChannel(cb, db, s.blendA, s.blendB, s.blendD, factor);
            }
          }
          // Store.
          u32 word = packRgba(cr, cg, cb, ca);
          // Set before the mask and the rgbOnly merge, so that both can still put the old alpha
          // bit back.
          if (s.fba) word |= 0x80000000u;
          if (kGeneral && s.fbmsk != 0) word = (cd & s.fbmsk) | (word & ~s.fbmsk);
          if (rgbOnly) word = (word & 0xFFFFFF) | (cd & 0xFF000000u);
          gsStore32(mem, fIndex, word);
        }
        // Depth write.
        if (writeDepth) {
          // With ztst 1 no test has loaded the old word, and its top byte must survive a 24-bit
          // write.
          if (kGeneral && s.ztst == 1 && s.z24) stored = gsLoad32(mem, zIndex);
          gsStore32(mem, zIndex, s.z24 ? ((stored & 0xFF000000u) | (zi & 0xFFFFFF)) : zi);
        }
      } while (false);
      pc.advance(s);
    }
  }
}

}  // namespace

// Pages are 32 rows high, so y >> 5 is the page row, and a base in blocks shifted by 5 is its
// page. Row 70 with width 10 and base 64 gives 2 * 10 + 2 = 22. Depth uses the frame's width too.
RowAddressing triangleRowAddressing(const TriangleSetup& s, s32 y) {
  return {gsSwizzleRowCt32(s.frameBase, u32(y)), gsSwizzleRowZ32(s.depthBase, u32(y)),
          u32(y >> 5) * s.frameWidth + (s.frameBase >> 5), u32(y >> 5) * s.frameWidth + (s.depthBase >> 5)};
}

// Entry i must hold the kernel for N = i, because drawTriangle computes the index from the same
// bits.
const TriangleKernelFn kTriangleSpanKernels[16] = {
    &triangleSpanKernel<0>,  &triangleSpanKernel<1>,  &triangleSpanKernel<2>,  &triangleSpanKernel<3>,
    &triangleSpanKernel<4>,  &triangleSpanKernel<5>,  &triangleSpanKernel<6>,  &triangleSpanKernel<7>,
    &triangleSpanKernel<8>,  &triangleSpanKernel<9>,  &triangleSpanKernel<10>, &triangleSpanKernel<11>,
    &triangleSpanKernel<12>, &triangleSpanKernel<13>, &triangleSpanKernel<14>, &triangleSpanKernel<15>};

}  // namespace gs_cpu
