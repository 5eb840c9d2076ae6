/*
 * Draws one primitive into emulated memory a pixel at a time in plain scalar code. referenceDraw
 * wraps the memory, draw state and options in a Ref and picks point, triangle or sprite by
 * primitive type. Triangle and sprite find the covered pixels, interpolate their values and, when
 * textured, go through sample, texel and textureFunction. They and point then end in pixel, which
 * holds the tests, the blending and the stores. Nothing is cached between pixels, so each one sees
 * what earlier ones stored. ReferenceOptions selects between two roundings of bilinear weights and
 * of depth.
 */
#include "gs/cpu/gs_raster_reference.h"

#include <algorithm>
#include <cmath>

namespace gs_cpu_test {

namespace {

// Channels are signed and wide, so products and negative differences fit. They must be back in
// 0..255 when pixel packs them, since it ORs them together unmasked.
struct Colour {
  s32 r, g, b, a;
};

s32 clampByte(s32 v) { return std::clamp(v, 0, 255); }
// The negated comparison sends NaN to 0 along with negatives. Fractions are dropped: 254.9 gives
// 254.
s32 toByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return s32(v);
}

// Five-bit channels move to the top of their bytes with the low three bits zero, so 0x1F becomes
// 0xF8, not 0xFF. Bit 15 becomes alpha 0x80. The packing in pixel reverses this exactly.
u32 widen(u32 d) {
  return ((d & 0x1F) << 3) | (((d >> 5) & 0x1F) << 11) | (((d >> 10) & 0x1F) << 19) | ((d & 0x8000) ? 0x80000000u : 0);
}

// Holds references only, so it must not outlive the draw call's arguments. Its methods are const
// yet write through mem.
struct Ref {
  const GSCpuBackend& clut;
  u8* mem;
  const GSDrawState& st;
  const ReferenceOptions& opt;

  u32 fieldTest(u32 shift, u32 mask) const { return u32(st.context.test >> shift) & mask; }

  s32 wrap(s32 c, s32 size, u32 mode, s32 lo, s32 hi) const {
    switch (mode) {
      // Repeat needs a power-of-two size; negatives wrap too: -1 & 63 is 63.
      case 0: return c & (size - 1);
      case 1: return std::clamp(c, 0, size - 1);
      // min and max are used here because lo may exceed hi, which std::clamp does not allow; hi
      // then wins.
      case 2: return std::clamp(std::min(std::max(c, lo), hi), 0, size - 1);
      // Here lo is an AND mask and hi an OR offset: c = 21 with lo = 15 and hi = 32 gives 5 | 32 =
      // 37.
      default: return std::clamp(s32((u32(c) & u32(lo)) | u32(hi)), 0, size - 1);
    }
  }

  u32 texel(s32 x, s32 y) const {
    const u64 cl = st.context.clamp;
    const s32 W = st.textureWidth, H = st.textureHeight;
    x = wrap(x, W, cl & 3, s32((cl >> 4) & 0x3FF), s32((cl >> 14) & 0x3FF));
    y = wrap(y, H, (cl >> 2) & 3, s32((cl >> 24) & 0x3FF), s32((cl >> 34) & 0x3FF));
    const GSTex0Record& t = st.context.tex0;
    const u32 raw = readSwizzledPixel(mem, t.psm, t.tbp0, t.tbw, u32(x), u32(y));
    switch (t.psm) {
      case PSMCT32: case PSMZ32: return raw;
      case PSMCT24: return expandTexa(st.ta0, st.aem, st.ta1, PSMCT24, raw);
      case PSMZ24: return raw & 0xFFFFFF;
      // Widening comes first, so the texel's alpha bit reaches expandTexa as bit 31.
      case PSMCT16: case PSMCT16S: return expandTexa(st.ta0, st.aem, st.ta1, PSMCT16, widen(raw));
      case PSMZ16: case PSMZ16S: return widen(raw);
      case PSMT8: case PSMT4: case PSMT8H: case PSMT4HL: case PSMT4HH:
        return lookupClut(clut, st, raw, t.cpsm, t.csm, t.csa, t.psm);
      default: return 0xFFFF00FFu;
    }
  }

  // Without bilinear filtering, truncate decides which texel a negative coordinate hits: -0.25
  // gives 0 when truncated and -1 when floored. Triangles truncate, sprites floor. The bilinear
  // path ignores the flag.
  u32 sample(float u, float v, bool truncate) const {
    if (!st.bilinear) {
      return truncate ? texel(s32(std::trunc(u)), s32(std::trunc(v)))
                      : texel(s32(std::floor(u)), s32(std::floor(v)));
    }
    // Texel centres lie at half coordinates, hence the shift: u = 10.75 gives uL = 10 and fu = 64,
    // a quarter of the way to texel 11.
    const float up = u - 0.5f, vp = v - 0.5f;
    const s32 uL = s32(std::floor(up)), vT = s32(std::floor(vp));
    s32 fu = s32((up - float(uL)) * 256.0f), fv = s32((vp - float(vT)) * 256.0f);
    u32 w[4];  // TL TR BL BR
    // Three weights round down and the fourth takes the remainder, so they always sum to 256. The
    // branches differ in which corner that is: for fu = fv = 100 the first gives 97, 60, 60, 39
    // and the second 95, 60, 60, 41. The cap at 255 matters when up is just below a whole number
    // and the fraction rounds to 1.0.
    if (opt.eightWideBilinear) {
      fu = std::min(fu, 255);
      fv = std::min(fv, 255);
      w[1] = u32(((256 - fv) * fu) >> 8);
      w[2] = u32(((256 - fu) * fv) >> 8);
      w[3] = u32((fu * fv) >> 8);
      w[0] = 256 - w[1] - w[2] - w[3];
    } else {
      w[0] = u32(((256 - fu) * (256 - fv)) >> 8);
      w[2] = u32(((256 - fu) * fv) >> 8);
      w[1] = u32((fu * (256 - fv)) >> 8);
      w[3] = 256 - w[0] - w[1] - w[2];
    }
    // Each neighbour is wrapped on its own, so with repeat the one right of the last column is
    // column 0.
    const u32 t[4] = {texel(uL, vT), texel(uL + 1, vT), texel(uL, vT + 1), texel(uL + 1, vT + 1)};
    u32 out = 0;
    for (int c = 0; c < 4; ++c) {
      u32 sum = 0;
      for (int i = 0; i < 4; ++i) sum += ((t[i] >> (8 * c)) & 0xFF) * w[i];
      out |= (sum >> 8) << (8 * c);
    }
    return out;
  }

  // A vertex value of 128 stands for 1.0: texel 200 times 128 stays 200, while times 255 it is 398
  // and saturates. Modes 2 and 3 also add vertex alpha to the colour and differ only in the alpha
  // they return. Without tcc, alpha is the vertex's.
  Colour textureFunction(Colour v, u32 t) const {
    const s32 tr = t & 0xFF, tg = (t >> 8) & 0xFF, tb = (t >> 16) & 0xFF, ta = t >> 24;
    const bool tcc = st.context.tex0.tcc;
    switch (st.context.tex0.tfx) {
      case 0:
        return {std::min(tr * v.r >> 7, 255), std::min(tg * v.g >> 7, 255), std::min(tb * v.b >> 7, 255),
                tcc ? std::min(ta * v.a >> 7, 255) : v.a};
      case 2:
      case 3:
        return {std::min((tr * v.r >> 7) + v.a, 255), std::min((tg * v.g >> 7) + v.a, 255),
                std::min((tb * v.b >> 7) + v.a, 255),
                tcc ? (st.context.tex0.tfx == 2 ? std::min(ta + v.a, 255) : ta) : v.a};
      default: return {tr, tg, tb, tcc ? ta : v.a};
    }
  }

  bool alphaPasses(s32 a) const {
    const u32 aref = fieldTest(4, 0xFF);
    switch (fieldTest(1, 7)) {
      case 0: return false;
      case 1: return true;
      case 2: return u32(a) < aref;
      case 3: return u32(a) <= aref;
      case 4: return u32(a) == aref;
      case 5: return u32(a) >= aref;
      case 6: return u32(a) > aref;
      default: return u32(a) != aref;
    }
  }

  // The whole per-pixel pipeline after colour and texture: fog, alpha
  // test, DATE, depth, blend, masks and stores. fullDepthZ24 compares the
  // full depth with the stored 24 bits (points, sprites, triangles alike).
  void pixel(s32 x, s32 y, Colour c, u32 z, s32 fog) const {
    const GSDrawContext& cx = st.context;
    if (x < cx.scax0 || x > cx.scax1 || y < cx.scay0 || y > cx.scay1) return;
    const u32 psm = cx.frame.psm, fbase = cx.frame.fbp * 32, bw = std::max<u32>(cx.frame.fbw, 1);
    // Both terms round down separately, so even fog 255 darkens slightly: 200 * 255 >> 8 is 199.
    // Alpha is left alone.
    if (st.prim.fge) {
      c.r = ((c.r * fog) >> 8) + (((255 - fog) * st.fcr) >> 8);
      c.g = ((c.g * fog) >> 8) + (((255 - fog) * st.fcg) >> 8);
      c.b = ((c.b * fog) >> 8) + (((255 - fog) * st.fcb) >> 8);
    }
    bool wRgb = true, wAlpha = true, wDepth = true;
    if (fieldTest(0, 1) && !alphaPasses(c.a)) {
      // A failed alpha test need not drop the pixel: 1 keeps only the colour buffer write, 2 only
      // the depth write, and 3 only RGB. In case 3 alpha is held back for PSMCT32 alone. The later
      // tests still apply.
      switch (fieldTest(12, 3)) {
        case 0: return;
        case 1: wDepth = false; break;
        case 2: wRgb = wAlpha = false; break;
        default: wAlpha = psm != PSMCT32; wDepth = false; break;
      }
    }
    const bool is16 = psm == PSMCT16 || psm == PSMCT16S || psm == PSMZ16 || psm == PSMZ16S;
    const u32 raw = gsPixelReader(psm)(mem, fbase, bw, u32(x), u32(y));
    // The destination is brought to 32-bit layout so blending and masking handle one format. A
    // 24-bit target reads as alpha 0x80, a blend factor of 1.0.
    const u32 cd = is16 ? widen(raw) : (psm == PSMCT24 ? (raw | 0x80000000u) : raw);
    if (fieldTest(14, 1) && (psm == PSMCT32 || psm == PSMCT16 || psm == PSMCT16S)) {
      const u32 bit = (psm == PSMCT32) ? raw >> 31 : (raw >> 15) & 1;
      if (bit != fieldTest(15, 1)) return;
    }
    // With the depth test off the pixel passes as with mode 1, and depth is still written unless
    // masked.
    const u32 ztst = fieldTest(16, 1) ? fieldTest(17, 3) : 1;
    if (ztst == 0) return;
    // Depth shares the colour buffer's width bw; only base and format differ.
    const u32 zbase = cx.zbp * 32;
    if (ztst >= 2) {
      const u32 stored = gsPixelReader(cx.zpsm)(mem, zbase, bw, u32(x), u32(y));
      if (ztst == 2 ? !(z >= stored) : !(z > stored)) return;
    }
    if (wRgb || wAlpha) {
      if (st.prim.abe && !(st.pabe && c.a < 0x80)) {
        const u64 al = cx.alpha;
        const u32 A = al & 3, B = (al >> 2) & 3, C = (al >> 4) & 3, D = (al >> 6) & 3;
        const s32 fix = s32((al >> 32) & 0xFF);
        const s32 factor = C == 0 ? c.a : (C == 1 ? s32(cd >> 24) : fix);
        // Computes (A - B) * factor / 128 + D. With source 200, destination 100, factor 64 and B =
        // D = destination, that is 50 + 100 = 150. Negative products shift toward minus infinity,
        // and the clamp comes only after D is added.
        auto ch = [&](s32 s, s32 d) {
          auto sel = [&](u32 k) { return k == 0 ? s : (k == 1 ? d : 0); };
          return clampByte(((sel(A) - sel(B)) * factor >> 7) + sel(D));
        };
        c.r = ch(c.r, cd & 0xFF);
        c.g = ch(c.g, (cd >> 8) & 0xFF);
        c.b = ch(c.b, (cd >> 16) & 0xFF);
      }
      // Set after blending and the alpha test, so the forced bit affects neither, only what is
      // stored.
      if (wAlpha && (cx.fba & 1) && psm != PSMCT24) c.a |= 0x80;
      u32 p = u32(c.r) | u32(c.g) << 8 | u32(c.b) << 16 | u32(c.a) << 24;
      // Set mask bits keep the destination. The mask is in 32-bit layout, so it must be applied
      // before the 16-bit packing below.
      if (cx.frame.fbmsk) p = (p & ~cx.frame.fbmsk) | (cd & cx.frame.fbmsk);
      if (!wAlpha) p = (p & 0xFFFFFF) | (cd & 0xFF000000u);
      if (is16) p = ((p >> 3) & 0x1F) | (((p >> 11) & 0x1F) << 5) | (((p >> 19) & 0x1F) << 10) | ((p >> 31) << 15);
      gsPixelWriter(psm)(mem, fbase, bw, u32(x), u32(y), p);
    }
    if (wDepth && cx.zmsk == 0) gsPixelWriter(cx.zpsm)(mem, zbase, bw, u32(x), u32(y), z);
  }

  // Rounds to nearest after raising negatives to 0. The eightWideDepth path also caps the value,
  // at a lower limit for PSMZ24 than for other formats.
  u32 depthInteger(double z) const {
    const double d = std::max(z, 0.0);
    if (opt.eightWideDepth) {
      if (st.context.zpsm == PSMZ24) return u32(s64(std::min(d, 2147483000.0) + 0.5));
      return u32(std::min(std::floor(d + 0.5), 4294967295.0));
    }
    return u32(u64(d + 0.5));
  }

  void triangle(const GSVertex* in) const {
    const GSDrawContext& cx = st.context;
    GSVertex v[3] = {in[0], in[1], in[2]};
    double x[3], y[3];
    for (int i = 0; i < 3; ++i) {
      x[i] = double(v[i].x - float(cx.ofx) * 0.0625f);
      y[i] = double(v[i].y - float(cx.ofy) * 0.0625f);
    }
    double area = (x[0] - x[2]) * (y[1] - y[2]) + (y[0] - y[2]) * (x[2] - x[1]);
    if (!(std::fabs(area) >= 0.001)) return;
    // Forces one winding, so all three edge values are positive inside.
    if (area < 0) {
      std::swap(v[1], v[2]);
      std::swap(x[1], x[2]);
      std::swap(y[1], y[2]);
      area = -area;
    }
    // Read from in, not v, so the swap above cannot change which vertex gives the flat colour.
    const Colour flat{in[2].r, in[2].g, in[2].b, in[2].a};
    const bool gouraud = st.prim.iip;
    // The box is a pixel larger than the triangle on each side; the edge tests decide coverage, so
    // the margin only costs time.
    const s32 x0 = std::max<s32>(cx.scax0, s32(std::floor(std::min({x[0], x[1], x[2]}))) - 1);
    const s32 x1 = std::min<s32>(cx.scax1, s32(std::ceil(std::max({x[0], x[1], x[2]}))) + 1);
    const s32 y0 = std::max<s32>(cx.scay0, s32(std::floor(std::min({y[0], y[1], y[2]}))) - 1);
    const s32 y1 = std::min<s32>(cx.scay1, s32(std::ceil(std::max({y[0], y[1], y[2]}))) + 1);
    const int edges[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    for (s32 py = y0; py <= y1; ++py) {
      for (s32 px = x0; px <= x1; ++px) {
        const double cx_ = px + 0.5, cy = py + 0.5;
        double e[3];
        bool in3 = true;
        for (int k = 0; k < 3; ++k) {
          const int a = edges[k][0], b = edges[k][1];
          const double dx = y[a] - y[b], dy = x[b] - x[a];
          // e[k] is zero on the edge opposite vertex k and equals area at that vertex, so e[k] /
          // area is that vertex's weight.
          e[k] = dx * (cx_ - x[b]) + dy * (cy - y[b]);
          // A centre exactly on an edge counts only for left edges and top ones, so two triangles
          // sharing an edge draw it once.
          const bool tie = dx > 0 || (dx == 0 && dy > 0);
          if (!(e[k] > 0 || (e[k] == 0 && tie))) in3 = false;
        }
        if (!in3) continue;
        const double l0 = e[0] / area, l1 = e[1] / area, l2 = e[2] / area;
        // Equal values interpolate to themselves exactly.
        auto lerp = [&](double a0, double a1, double a2) {
          return a0 == a1 && a1 == a2 ? a0 : l0 * a0 + l1 * a1 + l2 * a2;
        };
        Colour c = flat;
        if (gouraud)
          c = {toByte(lerp(v[0].r, v[1].r, v[2].r)), toByte(lerp(v[0].g, v[1].g, v[2].g)),
               toByte(lerp(v[0].b, v[1].b, v[2].b)), toByte(lerp(v[0].a, v[1].a, v[2].a))};
        if (st.prim.tme) {
          float u, tv;
          if (st.prim.fst) {
            u = float(lerp(v[0].u, v[1].u, v[2].u) / 16.0);
            tv = float(lerp(v[0].v, v[1].v, v[2].v) / 16.0);
          } else {
            const float S = float(lerp(v[0].s, v[1].s, v[2].s) * st.textureWidth);
            const float T = float(lerp(v[0].t, v[1].t, v[2].t) * st.textureHeight);
            float q = float(lerp(v[0].q, v[1].q, v[2].q));
            // A q near zero, or NaN, is replaced by 1 before the division.
            if (!(std::fabs(q) > 1e-20f)) q = 1.0f;
            const float r = 1.0f / q;
            u = S * r;
            tv = T * r;
          }
          c = textureFunction(c, sample(u, tv, true));
        }
        const s32 fog = toByte(lerp(v[0].fog, v[1].fog, v[2].fog));
        pixel(px, py, c, depthInteger(lerp(v[0].z, v[1].z, v[2].z)), fog);
      }
    }
  }

  void sprite(const GSVertex* in) const {
    const GSDrawContext& cx = st.context;
    const GSVertex& a = in[0];
    const GSVertex& b = in[1];
    float x0 = a.x - float(cx.ofx) / 16.0f, x1 = b.x - float(cx.ofx) / 16.0f;
    float y0 = a.y - float(cx.ofy) / 16.0f, y1 = b.y - float(cx.ofy) / 16.0f;
    float u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    if (st.prim.tme) {
      if (st.prim.fst) {
        u0 = a.u / 16.0f;
        u1 = b.u / 16.0f;
        v0 = a.v / 16.0f;
        v1 = b.v / 16.0f;
      } else {
        u0 = a.s / a.q * st.textureWidth;
        u1 = b.s / b.q * st.textureWidth;
        v0 = a.t / a.q * st.textureHeight;
        v1 = b.t / b.q * st.textureHeight;
      }
    }
    // Texture coordinates swap along with positions, so a flipped sprite keeps its mirrored image.
    // Colour, depth and fog still come from the second vertex.
    if (x0 > x1) std::swap(x0, x1), std::swap(u0, u1);
    if (y0 > y1) std::swap(y0, y1), std::swap(v0, v1);
    // Covers pixels whose centres lie from x0 up to but not including x1: 10 to 20 gives columns
    // 10..19. An empty span is widened to one pixel before the scissor is applied.
    s32 xs = s32(std::ceil(x0 - 0.5f)), xe = std::max(s32(std::ceil(x1 - 0.5f)) - 1, xs);
    s32 ys = s32(std::ceil(y0 - 0.5f)), ye = std::max(s32(std::ceil(y1 - 0.5f)) - 1, ys);
    xs = std::max<s32>(xs, cx.scax0), xe = std::min<s32>(xe, cx.scax1);
    ys = std::max<s32>(ys, cx.scay0), ye = std::min<s32>(ye, cx.scay1);
    // The divisor is at least 1, so a sprite of zero width or height does not divide by zero.
    const float du = (u1 - u0) / std::max(x1 - x0, 1.0f), dv = (v1 - v0) / std::max(y1 - y0, 1.0f);
    const u32 z = u32(u64(b.z));
    const Colour vc{b.r, b.g, b.b, b.a};
    for (s32 y = ys; y <= ye; ++y) {
      // u steps by du from the first column, in single precision.
      float u = std::fmaf(du, st.prim.fst ? std::max(float(xs) - x0, 0.0f) : float(xs) + 0.5f - x0, u0);
      // With fst, texels are taken at the pixel's corner, otherwise at its centre: for y0 = 10,
      // row 10 uses 0 or 0.5. The max keeps a row starting above y0 from stepping before v0.
      const float dy = st.prim.fst ? std::max(float(y) - y0, 0.0f) : float(y) + 0.5f - y0;
      const float v = std::fmaf(dv, dy, v0);
      for (s32 x = xs; x <= xe; ++x, u += du) {
        Colour c = vc;
        if (st.prim.tme) c = textureFunction(c, sample(u, v, false));
        pixel(x, y, c, z, b.fog);
      }
    }
  }

  void point(const GSVertex& v) const {
    // Position and offset each lose their fraction before subtracting: 2048.9 with an offset of
    // 2047.5 lands on 1.
    const s32 x = s32(v.x) - s32(st.context.ofx >> 4), y = s32(v.y) - s32(st.context.ofy >> 4);
    pixel(x, y, {v.r, v.g, v.b, v.a}, u32(u64(v.z)), v.fog);
  }
};

}  // namespace

void referenceDraw(const GSCpuBackend& clutSource, u8* memory, const GSPrimitiveRecord& rec,
                   const ReferenceOptions& options) {
  // Only an empty record is caught here; types 3 to 5 read three vertices and type 6 reads two.
  if (rec.vertexCount == 0) return;
  const Ref r{clutSource, memory, rec.state, options};
  switch (rec.state.prim.type) {
    case 0: r.point(rec.vertices[0]); break;
    case 3: case 4: case 5: r.triangle(rec.vertices); break;
    case 6: r.sprite(rec.vertices); break;
    default: break;
  }
}

}  // namespace gs_cpu_test
