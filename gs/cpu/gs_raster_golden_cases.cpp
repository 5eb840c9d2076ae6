/*
 * Builds the list of named drawing scenes used for golden comparisons. Each case holds a function
 * that receives a Scene, puts the textures, palettes or depth values it needs into that scene's
 * memory, and returns the primitive records to draw. The helpers make the common shapes: a pair of
 * right triangles, a textured triangle and a sprite. They work on copies of the drawing state,
 * except texture16, which changes the caller's state along with the memory. Nothing is drawn here,
 * so a scene's memory must be prepared by running the function before its records are drawn.
 */
#include "gs/cpu/gs_raster_golden_cases.h"

namespace gs_cpu_test {
namespace {


// The state is taken by value, so the shared base state a case passes in stays as it was.
GSDrawState withTest(GSDrawState st, u64 test) {
  st.context.test = test;
  return st;
}

// The right angle is at the left in the first triangle and at the right in the second, so slanted
// edges are met on both sides. The alphas go to different corners in the second one.
std::vector<GSPrimitiveRecord> rightTriangles(const GSDrawState& st, u8 a0, u8 a1, u8 a2) {
  // Legs of 64 pixels keep every plane exact in single precision.
  return {Scene::record(st, {vtx(8, 8, 250, 10, 128, a0, 1000), vtx(72, 8, 10, 200, 64, a1, 5000),
                             vtx(8, 72, 128, 128, 255, a2, 3000)}),
          Scene::record(st, {vtx(200, 100, 30, 60, 90, a2, 7000), vtx(136, 100, 90, 60, 30, a0, 2000),
                             vtx(200, 164, 255, 0, 255, a1, 100)})};
}

// Fills the depth buffer with a pattern the depth tests cut through.
void depthPattern(Scene& s, u32 zpsm) {
  // The values are multiples of 100 from 0 to 6300, which fit 16-bit depth too. The triangles of
  // rightTriangles run from 100 to 7000, so their pixels pass in some places and fail in others.
  for (u32 y = 0; y < 256; ++y)
    for (u32 x = 0; x < 256; ++x) s.poke(zpsm, kDepthZbp * 32, 4, x, y, ((x * 37 + y * 11) % 64) * 100);
}

// A 16 x 16 texture of the format at kTextureTbp; CLUT formats get a
// palette at kClutCbp loaded through the backend.
void texture16(Scene& s, GSDrawState& st, u32 psm, u32 cpsm, u32 csm) {
  // A reference into the caller's state: the case draws with the fields set here.
  GSTex0Record& t = st.context.tex0;
  t.tbp0 = kTextureTbp;
  t.tbw = 1;
  t.psm = u8(psm);
  // TW and TH are powers of two, so 4 means 16 texels and must agree with textureWidth and
  // textureHeight below.
  t.tw = 4;
  t.th = 4;
  t.tcc = 1;
  t.cpsm = u8(cpsm);
  t.csm = u8(csm);
  t.cbp = kClutCbp;
  st.textureWidth = 16;
  st.textureHeight = 16;
  // TA0 and TA1 supply alpha for formats that store one bit or none. With AEM set, a black texel
  // whose alpha bit is clear gets alpha 0 instead of TA0.
  st.ta0 = 0x30;
  st.ta1 = 0x90;
  st.aem = 1;
  st.prim.tme = 1;
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x) {
      // Unsigned products wrap, which is well defined, so the pattern is the same on each run.
      // Texel (3, 3) is forced to zero, as the formula already gives at (0, 0), so the AEM rule
      // has texels to act on.
      const u32 v = (x * 0x1F3D5B79u) ^ (y * 0x6C8E9CF5u) ^ (x * y * 0x9E37u);
      s.poke(psm, kTextureTbp, 1, x, y, (x == 3 && y == 3) ? 0 : v);
    }
  // Only these formats look colours up; the others return before palette memory is touched.
  const bool indexed = psm == PSMT8 || psm == PSMT4 || psm == PSMT8H || psm == PSMT4HL || psm == PSMT4HH;
  if (!indexed) return;
  GSTexClutRecord tc;
  for (u32 i = 0; i < 256; ++i) {
    // The product is taken before the exclusive or: entry 1 is 0x01030507 ^ 0x80402010 =
    // 0x81432517.
    const u32 colour = i * 0x01030507u ^ 0x80402010u;
    if (csm == 0) {
      // CSM1 stores the palette as 16 x 16 with bits 3 and 4 of the index swapped. Index 8 becomes
      // 16 and lies at (0, 1); index 16 becomes 8 and lies at (8, 0).
      const u32 h = (i & ~0x18u) | ((i & 8) << 1) | ((i & 16) >> 1);
      s.poke(cpsm, kClutCbp, 1, h % 16, h / 16, colour);
    } else {
      // CSM2 keeps the 256 entries in one row. The buffer width of 4 makes that row 256 pixels and
      // must match CBW below.
      s.poke(cpsm, kClutCbp, 4, i, 0, colour);
    }
  }
  tc.cbw = 4;
  // CLD asks for the load and is set on a copy, so the state used for drawing does not carry it.
  GSTex0Record load = t;
  load.cld = 1;
  // Comes after the palette has been written to local memory, since the load takes the colours
  // from there.
  s.renderer().loadClut(load, tc);
}

GSPrimitiveRecord texturedTriangle(const GSDrawState& st, float x, float y) {
  GSVertex a = vtx(x, y, 0x80, 0x60, 0xA0, 0x80, 10), b = vtx(x + 64, y, 0x80, 0x60, 0xA0, 0x80, 10),
           c = vtx(x, y + 64, 0x80, 0x60, 0xA0, 0x80, 10);
  // 64 pixels across 32 texels: wraps twice around the 16-texel texture.
  a.u = 0, a.v = 0;
  // U and V are in sixteenths of a texel, so 32 * 16 over 64 pixels is a step of half a texel.
  b.u = 32 * 16, b.v = 0;
  c.u = 0, c.v = 32 * 16;
  GSDrawState s2 = st;
  // FST selects U and V; without it the S, T and Q of the vertices would be used.
  s2.prim.fst = 1;
  return Scene::record(s2, {a, b, c});
}

GSPrimitiveRecord sprite(const GSDrawState& st, float x0, float y0, float x1, float y1, u16 u0 = 0, u16 v0 = 0,
                         u16 u1 = 0, u16 v1 = 0) {
  GSDrawState s2 = st;
  s2.prim.type = 6;
  s2.prim.fst = 1;
  // The GS takes a sprite's colour, depth and fog from its second vertex. The first is black with
  // depth 0, so using the wrong one would show. The depth of 777.9 also brings in a fraction.
  GSVertex a = vtx(x0, y0, 0, 0, 0, 0, 0), b = vtx(x1, y1, 0x70, 0x80, 0x90, 0x50, 777.9);
  b.fog = 100;
  a.u = u0, a.v = v0, b.u = u1, b.v = v1;
  return Scene::record(s2, {a, b});
}

}  // namespace

// The lambdas capture by value because they run after this function has returned, when base and
// the loop variables are gone. Several cases share a name, so only their position in the list
// tells them apart.
std::vector<Golden> goldenCases() {
  std::vector<Golden> cases;
  const GSDrawState base = Scene::baseState();

  cases.push_back({"flat", [=](Scene&) {
                     GSDrawState st = base;
                     return rightTriangles(st, 0x80, 0x80, 0x80);
                   }});
  cases.push_back({"gouraud", [=](Scene&) {
                     GSDrawState st = base;
                     st.prim.iip = 1;
                     return rightTriangles(st, 0, 0x80, 0xFF);
                   }});
  // ZTST 2 passes on greater or equal and 3 on greater only. With four depth formats that makes
  // eight cases.
  for (u32 ztst : {2u, 3u}) {
    for (u32 zpsm : {u32(PSMZ32), u32(PSMZ24), u32(PSMZ16), u32(PSMZ16S)}) {
      cases.push_back({"depth", [=](Scene& s) {
                         GSDrawState st = withTest(base, testBits(0, 1, 0, 0, 0, 0, 1, ztst));
                         st.context.zpsm = u8(zpsm);
                         st.prim.iip = 1;
                         // The pattern is written in the format the case draws with, because each
                         // depth format places and packs its pixels in its own way.
                         depthPattern(s, zpsm);
                         return rightTriangles(st, 1, 2, 3);
                       }});
    }
  }
  cases.push_back({"depth masked, fbmsk", [=](Scene& s) {
                     GSDrawState st = withTest(base, testBits(0, 1, 0, 0, 0, 0, 1, 2));
                     // With ZMSK set the depth still decides which pixels are drawn but is not
                     // updated. The frame mask keeps the whole red byte and the upper halves of
                     // blue and alpha, while green is written in full.
                     st.context.zmsk = 1;
                     st.context.frame.fbmsk = 0xF0F000FFu;
                     depthPattern(s, PSMZ32);
                     return rightTriangles(st, 5, 6, 7);
                   }});
  cases.push_back({"strip and fan", [=](Scene&) {
                     std::vector<GSPrimitiveRecord> out;
                     GSDrawState st = base;
                     // Seven points around (128.5, 128.5) form a closed fan. Neighbouring
                     // triangles share an edge from the centre, where a pixel drawn twice or left
                     // out would change the picture.
                     const float ring[][2] = {{128, 40}, {200, 70}, {215, 140}, {170, 210}, {90, 200}, {45, 130}, {70, 60}};
                     for (int i = 0; i < 7; ++i) {
                       const auto& p = ring[i];
                       // The remainder joins the last point to the first, which closes the ring.
                       const auto& q = ring[(i + 1) % 7];
                       out.push_back(Scene::record(st, {vtx(128.5f, 128.5f, u8(30 * i), 90, 200, 0x80, 50),
                                                        vtx(p[0], p[1], 1, 2, 3, 4), vtx(q[0], q[1], u8(40 + 20 * i), 80, u8(200 - 10 * i), 0x80, 50)}));
                     }
                     // Strip vertex k is at x 10 + 20 * (k / 2), with y 220 for even k and 240 for
                     // odd. Triangle i uses k = i to i + 2, so triangle 1 is (10, 240), (30, 220),
                     // (30, 240). Each record carries its own three vertices.
                     st.prim.type = 4;
                     for (int i = 0; i < 6; ++i)
                       out.push_back(Scene::record(st, {vtx(10.0f + 20 * (i / 2), i % 2 ? 240.0f : 220.0f),
                                                        vtx(10.0f + 20 * ((i + 1) / 2), (i + 1) % 2 ? 240.0f : 220.0f),
                                                        vtx(10.0f + 20 * ((i + 2) / 2), (i + 2) % 2 ? 240.0f : 220.0f, u8(i * 40), 5, 9, 0x80)}));
                     return out;
                   }});
  const u32 formats[] = {PSMCT32, PSMCT24, PSMCT16, PSMCT16S, PSMZ32, PSMZ24, PSMZ16, PSMZ16S};
  for (u32 psm : formats) {
    for (u32 tfx : {0u, 1u, 2u, 3u}) {
      cases.push_back({"texture", [=](Scene& s) {
                         GSDrawState st = base;
                         texture16(s, st, psm, 0, 0);
                         // Set after texture16, which fills in the other texture fields but leaves
                         // TFX alone.
                         st.context.tex0.tfx = u8(tfx);
                         // The triangle steps half a texel per pixel and the sprite a whole one,
                         // running over the 16-texel texture four times across and twice down.
                         return std::vector<GSPrimitiveRecord>{texturedTriangle(st, 8, 8),
                                                               sprite(st, 100, 100, 164, 132, 0, 0, 64 * 16, 32 * 16)};
                       }});
    }
  }
  // Five index formats, four palette formats and two palette layouts give 40 cases.
  for (u32 psm : {u32(PSMT8), u32(PSMT4), u32(PSMT8H), u32(PSMT4HL), u32(PSMT4HH)}) {
    for (u32 cpsm : {u32(PSMCT32), u32(PSMCT24), u32(PSMCT16), u32(PSMCT16S)}) {
      for (u32 csm : {0u, 1u}) {
        cases.push_back({"clut texture", [=](Scene& s) {
                           GSDrawState st = base;
                           texture16(s, st, psm, cpsm, csm);
                           // Set only after texture16 has loaded the palette, so the load and the
                           // drawing use different CSA values. For a 4-bit texture, look-ups then
                           // start 16 entries further on.
                           st.context.tex0.csa = 1;
                           return std::vector<GSPrimitiveRecord>{texturedTriangle(st, 8, 8),
                                                                 sprite(st, 100, 100, 164, 132, 0, 0, 64 * 16, 32 * 16)};
                         }});
      }
    }
  }
  cases.push_back({"bilinear and wrap modes", [=](Scene& s) {
                     std::vector<GSPrimitiveRecord> out;
                     GSDrawState st = base;
                     texture16(s, st, PSMCT32, 0, 0);
                     st.bilinear = 1;
                     // The modes are repeat, clamp, region clamp and region repeat. Region clamp
                     // holds u within 2 to 12 and v within 3 to 9. Region repeat computes (u & 7)
                     // | 8 and (v & 3) | 4, so u stays in 8 to 15 and v in 4 to 7.
                     const u64 modes[] = {clampBits(0, 0, 0, 0, 0, 0), clampBits(1, 1, 0, 0, 0, 0),
                                          clampBits(2, 2, 2, 12, 3, 9), clampBits(3, 3, 7, 8, 3, 4)};
                     float y = 4;
                     for (u64 m : modes) {
                       st.context.clamp = m;
                       out.push_back(texturedTriangle(st, 4, y));
                       // U runs from texel 3 to 35, so the sprite crosses the 16-texel edge twice
                       // and starts away from zero.
                       out.push_back(sprite(st, 140, y, 204, y + 40, 3 * 16, 0, 35 * 16, 20 * 16));
                       // The last of the four bands starts at 190 and ends at 254, so they fit in
                       // 256 rows. Each overlaps the next by two rows, which makes the order of
                       // the records matter.
                       y += 62;
                     }
                     // Draws the two region modes again without filtering, where one texel is
                     // fetched for each pixel instead of four.
                     st.bilinear = 0;
                     st.context.clamp = modes[2];
                     out.push_back(texturedTriangle(st, 80, 4));
                     st.context.clamp = modes[3];
                     out.push_back(texturedTriangle(st, 80, 120));
                     return out;
                   }});
  for (u32 fbmsk : {0u, 0x0000FF00u}) {
    for (u32 afail : {1u, 3u}) {
      cases.push_back({"every feature at once", [=](Scene& s) {
                         // Texture, Gouraud, fog plane, alpha test, blend and depth:
                         // kernels 14 (fast depth) and 15 (masked frame).
                         GSDrawState st = withTest(base, testBits(1, 5, 0x50, afail, 0, 0, 1, 2));
                         // Has to come before the record is built, because it fills in the texture
                         // fields of st.
                         texture16(s, st, PSMCT32, 0, 0);
                         depthPattern(s, PSMZ32);
                         st.context.frame.fbmsk = fbmsk;
                         st.prim.iip = 1;
                         st.prim.fge = 1;
                         st.prim.abe = 1;
                         // This is (Cs - Cd) * As + Cd, so the interpolated alpha feeds both the
                         // alpha test and the blend.
                         st.context.alpha = alphaBits(0, 1, 0, 1, 0);
                         st.fcr = 200, st.fcg = 20, st.fcb = 90;
                         GSPrimitiveRecord r = texturedTriangle(st, 8, 8);
                         // The vertices are changed on the finished record, since texturedTriangle
                         // gives the three the same colour. Alpha from 0 to 0xFF crosses the
                         // reference 0x50, so the test splits the triangle.
                         r.vertices[0].a = 0, r.vertices[1].a = 0xFF, r.vertices[2].a = 0x80;
                         r.vertices[0].r = 0xFF, r.vertices[1].g = 0x10, r.vertices[2].b = 0;
                         r.vertices[0].fog = 0, r.vertices[1].fog = 255, r.vertices[2].fog = 64;
                         // A constant depth of 2000 passes where the stored value is at most 2000,
                         // which is 21 of the pattern's 64 levels.
                         for (auto& v : r.vertices) v.z = 2000;
                         return std::vector<GSPrimitiveRecord>{r};
                       }});
    }
  }
  cases.push_back({"texture is the frame buffer", [=](Scene&) {
                     // Texels come straight from local memory (generic band),
                     // from rows the triangle does not draw.
                     GSDrawState st = base;
                     GSTex0Record& t = st.context.tex0;
                     t.tbp0 = kFrameFbp * 32, t.tbw = 4, t.psm = PSMCT32, t.tw = 8, t.th = 8, t.tcc = 1, t.tfx = 1;
                     st.textureWidth = st.textureHeight = 256;
                     st.prim.tme = 1;
                     st.prim.fst = 1;
                     GSVertex a = vtx(8, 8), b = vtx(72, 8), c = vtx(8, 72);
                     // V covers rows 160 to 224 while the triangle draws rows 8 to 72. No drawn
                     // pixel is read again as a texel, so the order in which pixels are drawn
                     // cannot alter the result.
                     a.u = 0, a.v = 160 * 16, b.u = 64 * 16, b.v = 160 * 16, c.u = 0, c.v = 224 * 16;
                     return std::vector<GSPrimitiveRecord>{Scene::record(st, {a, b, c})};
                   }});
  cases.push_back({"perspective", [=](Scene& s) {
                     GSDrawState st = base;
                     texture16(s, st, PSMCT32, 0, 0);
                     // S / Q times the texture size gives the texel: at b, 4 / 2 * 16 = 32, half a
                     // texel per pixel.
                     GSVertex a = vtx(8, 8), b = vtx(72, 8), c = vtx(8, 72);
                     // Constant Q: affine S / Q; varying Q: per-pixel divide.
                     a.s = 0, a.t = 0, a.q = 2, b.s = 4, b.t = 0, b.q = 2, c.s = 0, c.t = 4, c.q = 2;
                     GSVertex d = vtx(100, 100), e = vtx(164, 100), f = vtx(100, 164);
                     d.s = 0, d.t = 0, d.q = 1, e.s = 2, e.t = 0, e.q = 1, f.s = 0, f.t = 2, f.q = 1;
                     return std::vector<GSPrimitiveRecord>{Scene::record(st, {a, b, c}), Scene::record(st, {d, e, f})};
                   }});
  // The blend is (A - B) * C / 128 + D, where 0, 1 and 2 select source, destination and zero, or
  // for C source alpha, destination alpha and FIX. The third entry, with FIX 0x80, gives the
  // source itself; the fourth adds source and destination; the sixth leaves the destination.
  const u64 blends[] = {alphaBits(0, 1, 0, 1, 0), alphaBits(0, 1, 1, 1, 0),  alphaBits(0, 1, 2, 1, 0x80),
                        alphaBits(0, 2, 2, 1, 0x80), alphaBits(1, 0, 0, 2, 0), alphaBits(0, 0, 0, 1, 0),
                        alphaBits(2, 1, 2, 0, 0x33), alphaBits(1, 2, 1, 0, 0), alphaBits(0, 1, 2, 1, 0x40)};
  for (u64 al : blends) {
    cases.push_back({"blend", [=](Scene&) {
                       GSDrawState st = base;
                       st.prim.abe = 1;
                       st.prim.iip = 1;
                       st.context.alpha = al;
                       auto out = rightTriangles(st, 0, 0x80, 0xFF);
                       st.prim.iip = 0;
                       // The temporary vector lives until the loop ends, so its records may be
                       // changed through references and then copied. Moved by (20, 150), they add
                       // flat shading to the smooth triangles already in the list.
                       for (auto& r : rightTriangles(st, 0x80, 0x80, 0x80)) {
                         for (auto& v : r.vertices) v.x += 20, v.y += 150;
                         out.push_back(r);
                       }
                       out.push_back(sprite(st, 30, 200, 90, 250));
                       return out;
                     }});
  }
  // Eight comparisons with four failure actions make 32 cases. The triangles' alpha runs from 0 to
  // 0xFF across the reference 0x40, so one triangle has pixels below and above it, while the
  // sprite's 0x50 is above it throughout.
  for (u32 atst = 0; atst < 8; ++atst) {
    for (u32 afail = 0; afail < 4; ++afail) {
      cases.push_back({"alpha test", [=](Scene& s) {
                         GSDrawState st = withTest(base, testBits(1, atst, 0x40, afail, 0, 0, 1, 2));
                         st.prim.iip = 1;
                         depthPattern(s, PSMZ32);
                         auto out = rightTriangles(st, 0, 0x7F, 0xFF);
                         st.prim.iip = 0;
                         out.push_back(sprite(st, 100, 180, 160, 200));
                         return out;
                       }});
    }
  }
  cases.push_back({"fog", [=](Scene&) {
                     GSDrawState st = base;
                     st.prim.fge = 1;
                     st.fcr = 0x10, st.fcg = 0xF0, st.fcb = 0x77;
                     auto out = rightTriangles(st, 0x80, 0x80, 0x80);
                     // Fog 255 leaves the colour nearly as it is and 0 gives the fog colour. The
                     // first triangle interpolates between them, the second has a constant 77 and
                     // the sprite uses the 100 of its second vertex.
                     out[0].vertices[0].fog = 0, out[0].vertices[1].fog = 255, out[0].vertices[2].fog = 128;
                     for (auto& v : out[1].vertices) v.fog = 77;
                     out.push_back(sprite(st, 10, 200, 60, 230));
                     return out;
                   }});
  cases.push_back({"scissor edges", [=](Scene&) {
                     GSDrawState st = base;
                     // Both ends are included, so the open area is 38 x 40 pixels.
                     st.context.scax0 = 13, st.context.scax1 = 50, st.context.scay0 = 21, st.context.scay1 = 60;
                     st.prim.iip = 1;
                     auto out = rightTriangles(st, 0x80, 0x80, 0x80);
                     // The long edge follows x + y = 176, well past the far scissor corner at 50 +
                     // 60 = 110. The triangle covers the whole open area and only the scissor
                     // bounds it, starting from negative coordinates.
                     out.push_back(Scene::record(st, {vtx(-40, -40, 1, 2, 3, 4), vtx(216, -40), vtx(-40, 216)}));
                     out.push_back(sprite(st, 0, 0, 256, 256));
                     return out;
                   }});
  for (u32 psm : {u32(PSMCT24), u32(PSMCT16), u32(PSMCT16S)}) {
    cases.push_back({"frame format", [=](Scene&) {
                       GSDrawState st = base;
                       st.context.frame.psm = u8(psm);
                       // The mask covers bits 3 to 7 of red. Those are the bits a 16-bit pixel
                       // stores, so red is kept whole there, while CT24 still takes the low three.
                       st.context.frame.fbmsk = 0x000000F8;
                       st.context.fba = 1;
                       st.prim.abe = 1;
                       st.prim.iip = 1;
                       st.context.alpha = alphaBits(0, 1, 0, 1, 0);
                       auto out = rightTriangles(st, 0, 0x80, 0xFF);
                       out.push_back(sprite(st, 100, 180, 160, 200));
                       return out;
                     }});
  }
  for (u32 psm : {u32(PSMCT32), u32(PSMCT16)}) {
    for (u32 datm : {0u, 1u}) {
      cases.push_back({"date and pabe", [=](Scene&) {
                         // DATE is on, and DATM selects whether a destination alpha bit of 0 or of
                         // 1 lets the pixel through.
                         GSDrawState st = withTest(base, testBits(0, 1, 0, 0, 1, datm, 1, 1));
                         st.context.frame.psm = u8(psm);
                         st.prim.iip = 1;
                         st.prim.abe = 1;
                         // The triangles' alpha crosses 0x80, so PABE leaves part of each
                         // unblended. The rest is mixed half and half, as FIX 0x40 is 64 / 128.
                         st.pabe = 1;
                         st.context.alpha = alphaBits(0, 1, 2, 1, 0x40);
                         auto out = rightTriangles(st, 0, 0x7F, 0xFF);
                         out.push_back(sprite(st, 100, 180, 160, 200));
                         return out;
                       }});
    }
  }
  cases.push_back({"sprites", [=](Scene& s) {
                     std::vector<GSPrimitiveRecord> out;
                     GSDrawState st = base;
                     // Drawn before the texture is set up, so this one is untextured. Its
                     // half-pixel corners test which pixel centres count as inside.
                     out.push_back(sprite(st, 0.5f, 0.5f, 40.5f, 20.5f));
                     texture16(s, st, PSMCT32, 0, 0);
                     st.context.tex0.tfx = 1;
                     out.push_back(sprite(st, 80, 0, 144, 32, 0, 0, 64 * 16, 32 * 16));   // integer steps
                     out.push_back(sprite(st, 208, 40, 144, 72, 0, 0, 32 * 16, 16 * 16));  // mirrored, half steps
                     // Magnified twice from texel corners, as text glyphs are drawn.
                     out.push_back(sprite(st, 150, 80, 182, 112, 0, 0, 16 * 16, 16 * 16));
                     out.push_back(sprite(st, 190, 81, 206, 97, 4 * 16, 2 * 16, 12 * 16, 10 * 16));
                     st.context.tex0.tfx = 0;
                     st.context.tex0.tcc = 0;
                     // 20 texels over 60 pixels is a step of one third, which binary fractions
                     // cannot hold exactly, so this sprite depends on rounding. With TCC 0 the
                     // alpha comes from the vertex.
                     out.push_back(sprite(st, 10, 100, 70, 130, 5 * 16, 2 * 16, 25 * 16, 17 * 16));
                     st.prim.fst = 0;
                     GSPrimitiveRecord stq = sprite(st, 100, 100, 164, 164);
                     // sprite() sets FST on its own copy of the state, so the flag has to be
                     // cleared on the finished record; otherwise the S, T and Q below would be
                     // ignored.
                     stq.state.prim.fst = 0;
                     stq.vertices[0].s = 0, stq.vertices[0].t = 0, stq.vertices[0].q = 1;
                     stq.vertices[1].s = 2, stq.vertices[1].t = 2, stq.vertices[1].q = 1;
                     out.push_back(stq);
                     return out;
                   }});
  cases.push_back({"blended sprite", [=](Scene&) {
                     GSDrawState st = base;
                     st.prim.abe = 1;
                     st.context.alpha = alphaBits(0, 1, 0, 1, 0);
                     // The one-pixel sprite at (50, 30) lies within the sprite after it, so that
                     // pixel is blended twice and the drawing order matters.
                     return std::vector<GSPrimitiveRecord>{sprite(st, 0.5f, 0.5f, 40.5f, 20.5f),
                                                           sprite(st, 50, 30, 50, 30),  // one pixel
                                                           sprite(st, 10, 30, 70, 60)};
                   }});
  // A frame as wide as a game's, where the GPU's coordinate rounding is
  // inexact: text glyphs magnified twice must still read the model's texels.
  cases.push_back({"magnified sprites in a wide frame", [=](Scene& s) {
                     GSDrawState st = base;
                     texture16(s, st, PSMCT32, 0, 0);
                     st.context.tex0.tfx = 1;
                     // FBW 10 is 640 pixels, and the right scissor edge has to move with it or the
                     // sprites further right would be cut off.
                     st.context.frame.fbw = 10;
                     st.context.scax1 = 639;
                     // The offset is in sixteenths of a pixel and is subtracted from the vertices,
                     // so x 1728 + 22 lands on frame column 22.
                     st.context.ofx = 1728 * 16, st.context.ofy = 1728 * 16;
                     std::vector<GSPrimitiveRecord> out;
                     for (float x : {22.0f, 150.0f, 601.0f})
                       out.push_back(sprite(st, 1728 + x, 1800, 1744 + x, 1816, 4 * 16, 2 * 16, 12 * 16, 10 * 16));
                     // U from 100 to 116 lies beyond the 16-texel width, so the coordinates also
                     // pass through the wrap mode at two pixels per texel.
                     out.push_back(sprite(st, 1728 + 300, 1728 + 20, 1728 + 332, 1728 + 52, 100 * 16, 0, 116 * 16, 16 * 16));
                     return out;
                   }});
  cases.push_back({"points", [=](Scene& s) {
                     std::vector<GSPrimitiveRecord> out;
                     // Alpha below 0x50 passes and AFAIL 2 writes depth alone. Alpha is i * 4, so
                     // points 0 to 19 can draw colour and the rest, from 80 up, can change only
                     // depth.
                     GSDrawState st = withTest(base, testBits(1, 2, 0x50, 2, 0, 0, 1, 2));
                     st.prim.type = 0;
                     depthPattern(s, PSMZ32);
                     // The points end at (235, 197), and the colour and alpha products stay below
                     // 256, so the casts to u8 lose nothing.
                     for (int i = 0; i < 40; ++i)
                       out.push_back(Scene::record(st, {vtx(float(i * 6 + 1), float(i * 5 + 2), u8(i * 6), 50, 200, u8(i * 4), i * 200.0)}));
                     return out;
                   }});
  return cases;
}


}  // namespace gs_cpu_test
