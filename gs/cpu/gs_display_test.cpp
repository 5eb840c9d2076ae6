/*
 * Exercises the CPU backend's display read, rectangle fills and transfers, and the dirty marks
 * that drop cached textures. The display tests paint local memory pixel by pixel, describe it
 * through register words in a GSDisplayState and check the picture that comes back. The dirty
 * tracking tests mark memory directly or through pixel writes and then look at the published bit
 * sets or at hand-made cache entries. Marks stay in a backend until something clears them, so the
 * order of calls within a test matters.
 */
#include "gs/cpu/gs_test_support.h"

namespace {

// Packs the fields where decodeDisplayCircuit takes them out. Nothing is masked, so a value too
// wide for its field would spill into the next one.
u64 dispfb(u32 fbp, u32 fbw, u32 psm, u32 dbx = 0, u32 dby = 0) {
  return u64(fbp) | u64(fbw) << 9 | u64(psm) << 15 | u64(dbx) << 32 | u64(dby) << 43;
}
// DW and DH are one less than the size: display(639, 447) describes 640 x 448 when MAGH is 0.
u64 display(u32 dw, u32 dh, u32 magh = 0) { return u64(magh) << 23 | u64(dw) << 32 | u64(dh) << 44; }

const u8* pixelAt(const GSDisplayImage& im, u32 x, u32 y) { return im.pixels.data() + y * GS_CANVAS_STRIDE + x * 4; }

// The frame base counts pages and writePixel takes blocks, hence the factor of 32. The colour is a
// plain function pointer, so a lambda passed here cannot capture anything.
void paintCt32(GSCpuBackend& b, u32 fbp, u32 fbw, u32 w, u32 h, u32 (*colour)(u32, u32)) {
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) b.writePixel(PSMCT32, fbp * 32, fbw, x, y, colour(x, y));
}

TEST(GsDisplay, CircuitSizes) {
  AttachedBackend b;
  paintCt32(*b, 0, 10, 4, 4, [](u32, u32) { return 0x00FFFFFFu; });
  // The last case meets both limits: 1280 / 2 is 640 wide, and a height of 1024 is clamped to 512.
  struct Case {
    u64 display;
    u32 w, h;
  } cases[] = {
      {display(2559, 447, 3), 640, 448},
      {display(127, 447, 3), 640, 448},  // width 32 is below 64
      {display(511, 255), 512, 256},
      {display(1279, 1023, 1), 640, 512},
  };
  for (const Case& c : cases) {
    GSDisplayState s;
    s.pmode = 1;
    s.dispfb1 = dispfb(0, 10, PSMCT32);
    s.display1 = c.display;
    const GSDisplayImage im = b->readDisplayImage(s);
    EXPECT_EQ(im.width, c.w);
    EXPECT_EQ(im.height, c.h);
    // The buffer keeps the full canvas size even for a 512 x 256 picture, so rows are found by
    // GS_CANVAS_STRIDE and not by the width.
    EXPECT_EQ(im.pixels.size(), size_t(GS_CANVAS_STRIDE) * GS_CANVAS_HEIGHT);
  }
  GSDisplayState idle;
  idle.pmode = 1;  // enabled but every field zero
  EXPECT_TRUE(b->readDisplayImage(idle).pixels.empty());
  // The registers below describe a valid picture, so the empty result comes from the backend
  // having no memory attached.
  GSCpuBackend detached;
  GSDisplayState s;
  s.pmode = 1;
  s.dispfb1 = dispfb(0, 10, PSMCT32);
  s.display1 = display(639, 447);
  EXPECT_TRUE(detached.readDisplayImage(s).pixels.empty());
}

TEST(GsDisplay, SingleCircuitReadsCt32AndCt16) {
  AttachedBackend b;
  // Red and green carry the low bytes of x and y, so a pixel that is read back tells which source
  // position it came from.
  paintCt32(*b, 20, 10, 640, 448, [](u32 x, u32 y) { return 0x10000000u | (x & 0xFF) | (y & 0xFF) << 8 | 0x330000u; });
  GSDisplayState s;
  // Bit 1 alone enables circuit 2, so the read must use dispfb2 and display2.
  s.pmode = 2;
  s.dispfb2 = dispfb(20, 10, PSMCT32, 2, 1);
  s.display2 = display(639, 447);
  const GSDisplayImage im = b->readDisplayImage(s);
  ASSERT_EQ(im.width, 640u);
  EXPECT_EQ(im.displayedBase, 20u);
  EXPECT_EQ(im.sourceBase, 20u);
  const u8* p = pixelAt(im, 5, 7);  // DBX 2, DBY 1 shift the read
  EXPECT_EQ(p[0], 7);
  EXPECT_EQ(p[1], 8);
  EXPECT_EQ(p[2], 0x33);
  EXPECT_EQ(p[3], 255);

  // 0x801F is full 5-bit red with bit 15 set. Widening gives 31 << 3 | 31 >> 2 = 255.
  for (u32 y = 0; y < 64; ++y)
    for (u32 x = 0; x < 64; ++x) b->writePixel(PSMCT16, 300 * 32, 1, x, y, 0x801F);
  s.dispfb2 = dispfb(300, 1, PSMCT16);
  // 64 x 64 is the smallest size that decodes as given; one pixel less either way would turn into
  // 640 x 448.
  s.display2 = display(63, 63);
  const GSDisplayImage im16 = b->readDisplayImage(s);
  ASSERT_EQ(im16.width, 64u);
  EXPECT_EQ(pixelAt(im16, 3, 3)[0], 0xFF);  // 5-bit channels widen by bit replication
  EXPECT_EQ(pixelAt(im16, 3, 3)[1], 0);
  EXPECT_EQ(pixelAt(im16, 3, 3)[3], 255);
  EXPECT_EQ(pixelAt(im16, 64, 0)[0], 0) << "outside the composed area the canvas is zero";
}

TEST(GsDisplay, MergeBlendsCircuitOneOverTwo) {
  AttachedBackend b;
  paintCt32(*b, 30, 10, 640, 448, [](u32, u32) { return 0x000000FFu; });  // circuit 1: red, alpha 0
  paintCt32(*b, 60, 10, 640, 448, [](u32, u32) { return 0x00FF0000u; });  // circuit 2: blue
  GSDisplayState s;
  s.pmode = 3 | (1 << 5) | (0x80 << 8);  // both circuits, MMOD with ALP 0x80
  s.dispfb1 = dispfb(30, 10, PSMCT32);
  s.display1 = display(639, 447);
  s.dispfb2 = dispfb(60, 10, PSMCT32);
  s.display2 = display(639, 447);
  GSDisplayImage im = b->readDisplayImage(s);
  ASSERT_EQ(im.width, 640u);
  EXPECT_EQ(pixelAt(im, 10, 10)[0], 128);  // 0 + (255 - 0) * 128 / 255
  EXPECT_EQ(pixelAt(im, 10, 10)[2], 127);  // 255 + (0 - 255) * 128 / 255, truncated
  EXPECT_EQ(pixelAt(im, 10, 10)[3], 255);
  EXPECT_EQ(im.displayedBase, 30u);
  // SLBG: the background colour replaces circuit 2; per-pixel alpha from circuit 1 (0 here).
  s.pmode = 3 | (1 << 7);
  // Blue sits in bits 16 to 23. With MMOD off the weight is twice circuit 1's alpha, here 0, so
  // the background shows unchanged.
  s.bgcolor = 0x00400000;
  im = b->readDisplayImage(s);
  EXPECT_EQ(pixelAt(im, 1, 1)[0], 0);
  EXPECT_EQ(pixelAt(im, 1, 1)[2], 0x40);
}

TEST(GsDisplay, BlackFrameAtBaseZeroFallsBackToAContextFrame) {
  AttachedBackend b;
  paintCt32(*b, 200, 10, 640, 448, [](u32, u32) { return 0x00123456u; });
  GSDisplayState s;
  s.pmode = 1;
  s.dispfb1 = dispfb(0, 10, PSMCT32);
  s.display1 = display(639, 447);
  // The first context frame has the same base as the display and holds nothing painted, which
  // leaves the second as the one with a picture.
  s.frame1 = {0, 10, PSMCT32, 0};
  s.frame2 = {200, 10, PSMCT32, 0};
  const GSDisplayImage im = b->readDisplayImage(s);
  EXPECT_EQ(im.displayedBase, 0u);
  EXPECT_EQ(im.sourceBase, 200u);
  EXPECT_EQ(pixelAt(im, 0, 0)[0], 0x56);

  // The preferred source replaces its frame base.
  s.dispfb1 = dispfb(7, 10, PSMCT32);
  // This base counts blocks, unlike the page bases above, and the 7 equals the displayed base just
  // set in dispfb1.
  s.preferred = {200 * 32, 10, PSMCT32, 0, 7, 1};
  const GSDisplayImage pref = b->readDisplayImage(s);
  EXPECT_EQ(pref.usedPreferredSource, 1);
  // The source base is reported in the unit it was given in: 200 * 32 = 6400 blocks.
  EXPECT_EQ(pref.sourceBase, 6400u);
  EXPECT_EQ(pixelAt(pref, 0, 0)[1], 0x34);
}

// The scissor bounds are inclusive and are the filled rectangle: x 0 to 3 covers four pixels.
GSDrawContext fillContext(u32 psm, u32 fbp, u32 fbw, u16 x0, u16 x1, u16 y0, u16 y1) {
  GSDrawContext c;
  c.frame = {fbp, fbw, u8(psm), 0};
  c.scax0 = x0;
  c.scax1 = x1;
  c.scay0 = y0;
  c.scay1 = y1;
  return c;
}

TEST(GsDisplay, FillsByFormat) {
  AttachedBackend b;
  // Red 0xFF shrinks to 31 and alpha 0x40 sets bit 15, which makes 0x801F.
  EXPECT_TRUE(b->fillRect(fillContext(PSMCT16, 10, 1, 0, 3, 0, 0), 0x40000000u | 0xFF));
  EXPECT_EQ(b->readPixel(PSMCT16, 320, 1, 3, 0), 0x801Fu);
  EXPECT_TRUE(b->fillRect(fillContext(PSMCT16, 10, 1, 0, 3, 0, 0), 0x3F000000u));
  EXPECT_EQ(b->readPixel(PSMCT16, 320, 1, 3, 0), 0u) << "alpha 0x3F is below 64";

  // SCAX1 below SCAX0 fills the single column SCAX0.
  EXPECT_TRUE(b->fillRect(fillContext(PSMCT32, 0, 2, 9, 2, 0, 1), 0x11223344u));
  EXPECT_EQ(b->readPixel(PSMCT32, 0, 2, 9, 1), 0x11223344u);
  EXPECT_EQ(b->readPixel(PSMCT32, 0, 2, 8, 1), 0u);
  EXPECT_EQ(b->readPixel(PSMCT32, 0, 2, 10, 1), 0u);

  // Whole pages and partial rows give the same pixels; FBMSK keeps masked bits.
  GSDrawContext full = fillContext(PSMCT32, 40, 3, 10, 150, 5, 100);
  EXPECT_TRUE(b->fillRect(full, 0xAABBCCDD));
  // A CT32 page is 64 x 32 pixels, so these points lie on both sides of a page seam in x and y, as
  // well as on the outer corners.
  for (u32 y : {5u, 31u, 32u, 100u})
    for (u32 x : {10u, 63u, 64u, 150u}) EXPECT_EQ(b->readPixel(PSMCT32, 40 * 32, 3, x, y), 0xAABBCCDDu);
  EXPECT_EQ(b->readPixel(PSMCT32, 40 * 32, 3, 151, 100), 0u);
  // Set mask bits keep the old value, so clearing 0xAABBCCDD through this mask leaves 0xAA00CC00.
  full.frame.fbmsk = 0xFF00FF00u;
  EXPECT_TRUE(b->fillRect(full, 0x00000000));
  EXPECT_EQ(b->readPixel(PSMCT32, 40 * 32, 3, 64, 32), 0xAA00CC00u);
  // CT24 keeps bits 24-31; FBA sets alpha bit 7 in 32-bit fills.
  GSDrawContext c24 = fillContext(PSMCT24, 80, 1, 0, 0, 0, 0);
  // Written as CT32 to put 0x77 in the top byte, which the CT24 fill must then leave alone.
  b->writePixel(PSMCT32, 80 * 32, 1, 0, 0, 0x77000000u);
  EXPECT_TRUE(b->fillRect(c24, 0xFF010203u));
  EXPECT_EQ(b->readPixel(PSMCT32, 80 * 32, 1, 0, 0), 0x77010203u);
  GSDrawContext fba = fillContext(PSMCT32, 81, 1, 0, 0, 0, 0);
  fba.fba = 1;
  EXPECT_TRUE(b->fillRect(fba, 0x00010203u));
  EXPECT_EQ(b->readPixel(PSMCT32, 81 * 32, 1, 0, 0), 0x80010203u);

  // Unsupported fills write nothing but still mark the rectangle.
  b->textureFlush();
  // The flush above clears the earlier marks, so publishedDirty can only have been raised by this
  // refused fill.
  EXPECT_FALSE(b->fillRect(fillContext(PSMZ32, 90, 1, 0, 7, 0, 7), 0xFFFFFFFF));
  EXPECT_TRUE(b->publishedDirty);
  EXPECT_FALSE(b->fillRect(fillContext(PSMCT32, 90, 0, 0, 7, 0, 7), 0xFFFFFFFF)) << "FBW 0";
}

TEST(GsDisplay, RectangleReadAndWrite) {
  AttachedBackend b;
  const u32 values[2] = {0x80FF0000u, 0x12345678u};  // blue with bit 31; anything
  b->writeRect(5, 1, PSMCT16, 2, 1, values);
  // Blue 0xFF becomes 31 << 10 = 0x7C00, and bit 31 becomes bit 15. Page 5 starts at block 160.
  EXPECT_EQ(b->readPixel(PSMCT16, 160, 1, 0, 0), 0xFC00u);
  b->writeRect(6, 1, PSMCT24, 2, 1, values);
  u32 out[2] = {};
  b->readRect(6, 1, PSMCT24, 2, 1, out);
  EXPECT_EQ(out[0], 0x80FF0000u);
  EXPECT_EQ(out[1], 0x80345678u) << "CT24 reads set bit 31";
  b->readRect(6, 1, PSMCT32, 2, 1, nullptr);  // guarded
}

// A texture entry covering block `block` of page `page`, linked into its chain.
void addTexture(GSCpuBackend& b, u32 index, u32 page, u32 block) {
  GSTextureCacheEntry& e = b.textureCache[index];
  e.valid = 1;
  e.keyHash = 77 + index;
  e.pageCount = 1;
  e.pages[0] = u16(page);
  e.blockMasks[0] = 1u << block;
  // The old head must be saved in next before the head is replaced, or the entry would link to
  // itself and the rest of the chain would be lost.
  e.next = b.textureChainHeads[e.keyHash % GS_TEXTURE_CHAINS];
  b.textureChainHeads[e.keyHash % GS_TEXTURE_CHAINS] = u16(index);
}

TEST(GsDirtyTracking, PixelWritesPublishAtTextureFlush) {
  AttachedBackend b;
  addTexture(*b, 3, 2, 5);
  addTexture(*b, 4, 2, 6);
  // Block 2 * 32 + 5 is block 5 of page 2, which entry 3 covers and entry 4, on the same page,
  // does not.
  b->writePixel(PSMCT32, 2 * 32 + 5, 1, 0, 0, 1);
  b->invalidateDirtyTextures();
  EXPECT_TRUE(b->textureCache[3].valid) << "pending until TEXFLUSH";
  b->textureFlush();
  EXPECT_FALSE(b->textureCache[3].valid);
  EXPECT_TRUE(b->textureCache[4].valid);
  EXPECT_EQ(b->textureChainHeads[(77 + 4) % GS_TEXTURE_CHAINS], 4);
  // 0xFFFF is the empty chain: dropping the entry also unlinks it.
  EXPECT_EQ(b->textureChainHeads[(77 + 3) % GS_TEXTURE_CHAINS], 0xFFFF);
  EXPECT_FALSE(b->publishedDirty);
}

// Rectangles below two pages each way mark the blocks of their pixels, as
// gsPixelBlock gives them, across page columns and formats.
TEST(GsDirtyTracking, SmallRectanglesMarkTheBlocksOfTheirPixels) {
  struct Case {
    u32 psm, bp, bw, x, y, w, h;
  } cases[] = {{PSMCT32, 0, 10, 30, 60, 96, 96},    {PSMCT32, 7 * 32 + 3, 3, 60, 20, 70, 40},
               {PSMZ32, 64 * 32, 10, 1, 1, 127, 63}, {PSMCT16, 40 * 32, 4, 50, 70, 100, 100},
               {PSMT8, 90 * 32, 2, 120, 5, 130, 100}, {PSMT4, 100 * 32, 2, 3, 200, 200, 120},
               {PSMCT24, 5 * 32, 0, 0, 0, 9, 9}};
  for (const Case& c : cases) {
    // A new backend for each case keeps the marks of one case out of the next.
    AttachedBackend b;
    b->markDirtyRect(c.psm, c.bp, c.bw, c.x, c.y, c.w, c.h);
    u64 expected[GS_BLOCK_COUNT / 64] = {};
    // The expected set is built pixel by pixel and compared whole, so a block marked needlessly
    // fails just as a missed one does.
    for (u32 py = c.y; py < c.y + c.h; ++py)
      for (u32 px = c.x; px < c.x + c.w; ++px) {
        const u32 block = gsPixelBlock(c.psm, c.bp, c.bw, px, py);
        expected[block / 64] |= u64(1) << (block % 64);
      }
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), std::begin(b->publishedBlocks)))
        << "psm " << c.psm << " at " << c.x << "," << c.y;
  }
}

TEST(GsDirtyTracking, RectanglesMarkPagesOrBlocks) {
  AttachedBackend b;
  auto countPages = [&] {
    u32 n = 0;
    for (u64 w : b->publishedPages) n += u32(__builtin_popcountll(w));
    return n;
  };
  // 640 / 64 = 10 pages across and 448 / 32 = 14 down make 140 pages, numbered 7 to 146.
  b->markDirtyRect(PSMCT32, 7 * 32, 10, 0, 0, 640, 448);
  EXPECT_EQ(countPages(), 140u);
  // One 64-bit word holds the 32 block bits of two pages; page 146 is the low half of word 73.
  EXPECT_EQ(u32(b->publishedBlocks[(7 + 139) / 2] >> (((7 + 139) & 1) * 32)), 0xFFFFFFFFu);
  EXPECT_FALSE((b->publishedPages[(7 + 140) / 64] >> ((7 + 140) % 64)) & 1);
  b->invalidateDirtyTextures();
  // A height of 0 marks nothing. The call before it clears the 140 pages, without which
  // publishedDirty would still be set.
  b->markDirtyRect(PSMCT32, 0, 1, 0, 0, 5, 0);
  EXPECT_FALSE(b->publishedDirty);
  // A small rectangle marks exactly the blocks it touches.
  b->markDirtyRect(PSMCT32, 0, 1, 6, 6, 4, 4);  // spans blocks 0, 1, 2, 3
  // CT32 blocks are 8 x 8 pixels, so 6 to 9 in x and y crosses into four of them.
  EXPECT_EQ(u32(b->publishedBlocks[0]) & 0xF, 0xFu);
  EXPECT_EQ(u32(b->publishedBlocks[0]) & ~0xFu, 0u);
  // A huge buffer row marks everything.
  b->markDirtyRect(PSMCT32, 0, 63, 0, 0, 4032, 288);
  // 63 pages across and 9 down would be 567, more than the 512 pages of memory.
  EXPECT_EQ(countPages(), 512u);
  b->invalidateCaches();
  for (u64 w : b->pendingPages) EXPECT_EQ(w, ~u64(0));
}

}  // namespace
