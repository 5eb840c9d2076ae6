/*
 * Drives the backend's image transfers and checks them against its per-pixel read and write
 * functions. The tests cover uploads cut into pieces, readbacks, copies inside local memory and a
 * backend with no memory attached. The usual path is to build transfer registers, call
 * beginTransfer, feed or drain bytes, then look at the status and the pixels. beginTransfer has to
 * come first because it sets the position that later data continues from. A status direction of 3
 * is what a finished transfer reports.
 */
#include "gs/cpu/gs_test_support.h"

#include <random>

namespace {

struct Format {
  u32 psm;
  // Size of a pixel in the host data stream, not in local memory: PSMT8H and the two PSMT4H
  // formats occupy part of a 32-bit word but travel as 8 or 4 bits.
  u32 bitsPerPixel;
};
const Format kFormats[] = {{PSMCT32, 32}, {PSMCT24, 24}, {PSMCT16, 16}, {PSMCT16S, 16}, {PSMT8, 8},
                           {PSMT4, 4},    {PSMT8H, 8},   {PSMT4HL, 4}, {PSMT4HH, 4},   {PSMZ32, 32},
                           {PSMZ24, 24},  {PSMZ16, 16},  {PSMZ16S, 16}};

// Rounds up to whole bytes, so three 4-bit pixels (12 bits) take 2 bytes.
u64 hostBytes(u32 bits, u64 pixels) { return (bits * pixels + 7) / 8; }

TEST(GsTransfer, RandomRectanglesInRandomPiecesReadBackIdentical) {
  AttachedBackend b;
  std::mt19937 rng(1234);
  for (const Format& f : kFormats) {
    for (int trial = 0; trial < 12; ++trial) {
      const u32 bw = 2 * (1 + rng() % 5);  // even: the 4- and 8-bit page rows take bw / 2
      const u32 w = 1 + rng() % 90, h = 1 + rng() % 40;
      // The narrowest buffer is 128 pixels and the widest rectangle 90, so the modulus is at least
      // 39 and the rectangle never runs past the right edge of the buffer.
      const u32 x = rng() % (bw * 64 - w + 1), y = rng() % 200;
      const u32 bp = trial % 2 ? (rng() % 128) * 32 : rng() % 4096;  // page-aligned and not
      std::vector<u8> data(hostBytes(f.bitsPerPixel, u64(w) * h));
      for (u8& c : data) c = u8(rng());
      if (f.bitsPerPixel == 4 && (u64(w) * h) % 2) data.back() &= 0x0F;  // the unused last nibble reads back 0
      b->beginTransfer(hostToLocal(f.psm, bp, bw, x, y, w, h));
      for (size_t at = 0; at < data.size();) {
        // Pieces of 1 to 37 bytes end in the middle of pixels and rows, so the backend has to
        // carry partial pixels from call to call.
        const size_t piece = std::min<size_t>(data.size() - at, 1 + rng() % 37);
        b->writeImageData(data.data() + at, u32(piece));
        at += piece;
      }
      const GSTransferStatus done = b->getTransferStatus();
      EXPECT_EQ(done.direction, 3u) << "psm " << f.psm;
      EXPECT_EQ(done.donePixels, w * h);
      // Cross-check against the per-pixel readers, which are checked against the layout formula.
      for (u64 k = 0; k < u64(w) * h; k += 1 + k / 3) {
        // The sample index grows by a third each time (0, 1, 2, 3, 5, 7, 10, 14), which checks the
        // start densely and keeps large rectangles cheap. The zero start also clears the bytes
        // that a 16- or 24-bit copy leaves alone.
        u32 expected = 0;
        if (f.bitsPerPixel == 4) {
          // Even pixels sit in the low nibble and odd ones in the high nibble.
          expected = (data[k / 2] >> (4 * (k & 1))) & 0xF;
        } else {
          std::memcpy(&expected, data.data() + k * (f.bitsPerPixel / 8), f.bitsPerPixel / 8);
        }
        ASSERT_EQ(b->readPixel(f.psm, bp, bw, x + u32(k % w), y + u32(k / w)), expected) << "psm " << f.psm;
      }
      EXPECT_EQ(readBack(*b, localToHost(f.psm, bp, bw, x, y, w, h)), data) << "psm " << f.psm << " trial " << trial;
    }
  }
}

TEST(GsTransfer, Ct24PixelSplitAcrossCallsIsCarried) {
  AttachedBackend b;
  std::vector<u8> data(48);
  // Seven is odd, so the 48 values stay distinct even after wrapping at 256 and a misplaced byte
  // shows up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = u8(i * 7 + 1);
  b->beginTransfer(hostToLocal(PSMCT24, 0, 1, 0, 0, 16, 1));
  b->writeImageData(data.data(), 16);
  // 16 bytes are five whole pixels and one spare byte. After 32 bytes it is ten pixels and two
  // spare bytes, and the last 16 bytes complete all sixteen.
  EXPECT_EQ(b->getTransferStatus().donePixels, 5u);
  b->writeImageData(data.data() + 16, 16);
  EXPECT_EQ(b->getTransferStatus().donePixels, 10u);
  b->writeImageData(data.data() + 32, 16);
  EXPECT_EQ(b->getTransferStatus().direction, 3u);
  for (u32 x = 0; x < 16; ++x)
    EXPECT_EQ(b->readPixel(PSMCT24, 0, 1, x, 0), u32(data[3 * x] | data[3 * x + 1] << 8 | data[3 * x + 2] << 16))
        << "pixel " << x;
}

TEST(GsTransfer, CompletionAndLateData) {
  AttachedBackend b;
  std::vector<u8> data(256, 0x5A);
  b->beginTransfer(hostToLocal(PSMCT32, 0, 1, 0, 0, 16, 16));
  // 16 by 16 pixels of 4 bytes are 1024 bytes, exactly four calls.
  for (int i = 0; i < 4; ++i) b->writeImageData(data.data(), 256);
  GSTransferStatus s = b->getTransferStatus();
  EXPECT_EQ(s.donePixels, 256u);
  EXPECT_EQ(s.direction, 3u);
  // Completion clears the total but leaves the done count readable.
  EXPECT_EQ(s.totalPixels, 0u);
  const std::vector<u8> before = b.vram;
  std::vector<u8> other(256, 0x11);
  b->writeImageData(other.data(), 256);
  // Comparing the whole memory shows that bytes sent after completion change nothing anywhere.
  EXPECT_TRUE(b.vram == before);

  // 4-bit: one byte carries two pixels; the nibble past the end is ignored.
  b->beginTransfer(hostToLocal(PSMT4, 0, 2, 0, 0, 3, 1));
  const u8 one = 0x21;
  b->writeImageData(&one, 1);
  EXPECT_EQ(b->getTransferStatus().donePixels, 2u);
  // Starting again discards the unfinished transfer above, so counting restarts at the first
  // pixel.
  b->beginTransfer(hostToLocal(PSMT4, 0, 2, 0, 0, 3, 1));
  const u8 two[2] = {0x21, 0x43};
  b->writeImageData(two, 2);
  EXPECT_EQ(b->getTransferStatus().direction, 3u);
  // Pixel 2 is the low nibble of 0x43; the high nibble, 4, lies past the three-pixel row.
  EXPECT_EQ(b->readPixel(PSMT4, 0, 2, 2, 0), 3u);

  // Unsupported destination: data is dropped and the transfer stays put.
  b->beginTransfer(hostToLocal(0x03, 0, 1, 0, 0, 4, 4));
  b->writeImageData(data.data(), 64);
  EXPECT_EQ(b->getTransferStatus().donePixels, 0u);
  EXPECT_EQ(b->getTransferStatus().direction, 0u);
}

TEST(GsTransfer, ReadbackOfFourBitPixelsPacksNibbles) {
  AttachedBackend b;
  for (u32 x = 0; x < 3; ++x) b->writePixel(PSMT4, 0, 2, x, 0, 0xA + x);
  // Pixels A, B, C pack low nibble first into 0xBA, and the odd last pixel leaves a zero high
  // nibble.
  EXPECT_EQ(readBack(*b, localToHost(PSMT4, 0, 2, 0, 0, 3, 1)), (std::vector<u8>{0xBA, 0x0C}));
  u8 sink[4];
  b->beginTransfer(localToHost(PSMCT32, 0, 1, 0, 0, 1, 1));
  // A null destination or a zero size reads nothing and must not consume any of the 4 pending
  // bytes.
  EXPECT_EQ(b->readTransferData(nullptr, 4), 0u);
  EXPECT_EQ(b->readTransferData(sink, 0), 0u);
  EXPECT_EQ(b->getTransferStatus().remainingReadback, 4u);
  EXPECT_EQ(b->readTransferData(sink, 3), 3u);
  EXPECT_EQ(b->getTransferStatus().remainingReadback, 1u);
  // With one byte still unread the transfer stays active in the local-to-host direction.
  EXPECT_EQ(b->getTransferStatus().direction, 1u);
}

GSTransferRegisters copyRegs(u32 spsm, u32 sbp, u32 sx, u32 sy, u32 dpsm, u32 dbp, u32 dx, u32 dy, u32 w, u32 h,
                             u8 dir) {
  GSTransferRegisters r;
  r.spsm = u8(spsm);
  r.sbp = sbp;
  r.sbw = 2;
  r.ssax = u16(sx);
  r.ssay = u16(sy);
  r.dpsm = u8(dpsm);
  r.dbp = dbp;
  r.dbw = 2;
  r.dsax = u16(dx);
  r.dsay = u16(dy);
  r.rrw = u16(w);
  r.rrh = u16(h);
  // Bit 1 runs columns right to left and bit 0 runs rows bottom to top.
  r.dir = dir;
  r.xdir = 2;
  return r;
}

TEST(GsTransfer, LocalToLocalCopiesHonourDirectionOnOverlap) {
  // Shifting a row one pixel right inside one buffer: right-to-left copies
  // move it, left-to-right copies smear the first pixel.
  struct Case {
    u8 dir;
    std::vector<u32> expected;
  } cases[] = {
      {0, {1, 1, 1, 1, 1}},
      {2, {1, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    AttachedBackend b;
    for (u32 x = 0; x < 5; ++x) b->writePixel(PSMCT32, 0, 2, x, 0, x + 1);
    b->beginTransfer(copyRegs(PSMCT32, 0, 0, 0, PSMCT32, 0, 1, 0, 4, 1, c.dir));
    std::vector<u32> got;
    for (u32 x = 0; x < 5; ++x) got.push_back(b->readPixel(PSMCT32, 0, 2, x, 0));
    EXPECT_EQ(got, c.expected) << "dir " << int(c.dir);
    // The copy has already finished when beginTransfer returns; no data call follows it.
    EXPECT_EQ(b->getTransferStatus().direction, 3u);
  }
  // Vertical overlap with rows bottom to top.
  for (u8 dir : {u8(0), u8(1)}) {
    AttachedBackend b;
    for (u32 y = 0; y < 3; ++y) b->writePixel(PSMCT32, 0, 2, 0, y, 10 + y);
    b->beginTransfer(copyRegs(PSMCT32, 0, 0, 0, PSMCT32, 0, 0, 1, 1, 2, dir));
    // Rows 0 and 1 move to rows 1 and 2. Top to bottom, row 1 is overwritten with 10 before it is
    // read; bottom to top, its 11 reaches row 2 first.
    EXPECT_EQ(b->readPixel(PSMCT32, 0, 2, 0, 2), dir ? 11u : 10u);
  }
  // Values pass unconverted between formats: a 32-bit source into CT16 keeps the low half.
  AttachedBackend b;
  b->writePixel(PSMCT32, 0, 2, 3, 3, 0x12345678);
  b->beginTransfer(copyRegs(PSMCT32, 0, 3, 3, PSMCT16, 64, 0, 0, 1, 1, 3));
  EXPECT_EQ(b->readPixel(PSMCT16, 64, 2, 0, 0), 0x5678u);
}

TEST(GsTransfer, DetachedBackendOnlyRecordsRegisters) {
  GSCpuBackend b;
  b.beginTransfer(hostToLocal(PSMCT32, 0, 1, 3, 4, 8, 8));
  const u8 data[16] = {};
  b.writeImageData(data, 16);
  const GSTransferStatus s = b.getTransferStatus();
  // The next position starts at the destination corner and stays there, because the 16 bytes are
  // not consumed without memory.
  EXPECT_EQ(s.nextX, 3u);
  EXPECT_EQ(s.nextY, 4u);
  EXPECT_EQ(s.donePixels, 0u);
  EXPECT_EQ(b.readPixel(PSMCT32, 0, 1, 0, 0), 0u);
}

}  // namespace
