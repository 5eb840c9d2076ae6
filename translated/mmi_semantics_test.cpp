/*
 * Checks the guest's 128-bit integer operations on edge values and, where a host vector form
 * exists, against a simpler reference. Operands are built lane by lane in a GuestReg128, passed on
 * as its u128 view q, and turned back with mmi::reg so that single lanes can be read. Expected
 * values are either written out by hand or computed by a plain scalar model or by an operation
 * that another test here already pins. The tests share no state and may run in any order; only the
 * HI/LO test carries state from one step to the next.
 */
#include "translated/mmi_semantics.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

// Lane 0 comes first in the list. The value-initialised register leaves unlisted lanes at zero, so
// halves({1, 2}) has zeros in lanes 2 to 7. The list must not exceed eight entries, since the
// index is not checked.
GuestReg128 halves(std::initializer_list<u16> h) {
  GuestReg128 r{};
  int i = 0;
  for (u16 v : h) r.h[i++] = v;
  return r;
}
// Same contract as halves, with byte 0 first and room for sixteen entries; bytes({0x7F}) sets byte
// 0 and leaves the other fifteen zero.
GuestReg128 bytes(std::initializer_list<u8> b) {
  GuestReg128 r{};
  int i = 0;
  for (u8 v : b) r.b[i++] = v;
  return r;
}
GuestReg128 words(u32 a, u32 b, u32 c, u32 d) {
  // No initialiser is needed here because the four word writes cover all 128 bits.
  GuestReg128 r;
  r.w[0] = a; r.w[1] = b; r.w[2] = c; r.w[3] = d;
  return r;
}
// Gives each byte a value that tells where it came from, so a shuffle result shows its source
// lanes directly: ramp(0x10) holds 0x10 in byte 0 and 0x1F in byte 15.
GuestReg128 ramp(u8 start) {
  GuestReg128 r;
  for (int i = 0; i < 16; ++i) r.b[i] = static_cast<u8>(start + i);
  return r;
}
// Compares only as many lanes as the list holds. The index has already moved on when a failure
// message is built, hence the i - 1 there.
void expectHalves(u128 v, std::initializer_list<u16> h, const char* what) {
  const GuestReg128 r = mmi::reg(v);
  int i = 0;
  for (u16 e : h) EXPECT_EQ(r.h[i++], e) << what << " lane " << i - 1;
}

TEST(MmiSemantics, HalfwordEdges) {
  struct Case {
    const char* what;
    u128 (*op)(u128, u128);
    // Operands and result of a single lane; the loop below copies them into several lanes of a
    // register.
    u16 a, b, expected;
  } cases[] = {
      {"paddh wraps at 0x7FFF", mmi::paddh, 0x7FFF, 0x0001, 0x8000},
      {"paddh wraps at 0xFFFF", mmi::paddh, 0xFFFF, 0x0001, 0x0000},
      {"paddsh saturates up", mmi::paddsh, 0x7FFF, 0x0001, 0x7FFF},
      {"paddsh saturates down", mmi::paddsh, 0x8000, 0xFFFF, 0x8000},
      {"psubsh saturates", mmi::psubsh, 0x8000, 0x0001, 0x8000},
      {"padduh saturates", mmi::padduh, 0xFFF0, 0x0020, 0xFFFF},
      {"psubuh clamps at 0", mmi::psubuh, 0x0001, 0x0002, 0x0000},
      {"pcgth is signed", mmi::pcgth, 0x8000, 0x0000, 0x0000},
      {"pcgth of 1 against 0", mmi::pcgth, 0x0001, 0x0000, 0xFFFF},
      {"pceqh", mmi::pceqh, 0x1234, 0x1234, 0xFFFF},
      {"pmaxh is signed", mmi::pmaxh, 0xFF00, 0x0000, 0x0000},
      {"pminh", mmi::pminh, 0x0120, 0x00FF, 0x00FF},
      {"pminh negative", mmi::pminh, 0x8000, 0x7FFF, 0x8000},
  };
  for (const Case& c : cases) {
    // The operands sit in lanes 0, 2 and 7 with zeros elsewhere, so an operation that handled only
    // the low half, or only one lane, would fail. The signed rows rely on two's complement: 0x8000
    // plus 0xFFFF is -32768 + -1, which clamps to 0x8000, and pmaxh of 0xFF00 and 0 is max(-256,
    // 0) = 0.
    const GuestReg128 a = halves({c.a, 0, c.a, 0, 0, 0, 0, c.a}), b = halves({c.b, 0, c.b, 0, 0, 0, 0, c.b});
    const GuestReg128 r = mmi::reg(c.op(a.q, b.q));
    EXPECT_EQ(r.h[0], c.expected) << c.what;
    EXPECT_EQ(r.h[2], c.expected) << c.what;
    EXPECT_EQ(r.h[7], c.expected) << c.what;
  }
}

TEST(MmiSemantics, Shifts) {
  const GuestReg128 v = halves({0x8000, 0x8001, 0x0001, 0xFFFF, 0, 0, 0, 0x8000});
  // Shifting by 15 leaves just the top bit of a lane: the logical form gives 0 or 1, the
  // arithmetic form 0 or 0xFFFF.
  expectHalves(mmi::psrlh(v.q, 15), {1, 1, 0, 1, 0, 0, 0, 1}, "psrlh 15");
  expectHalves(mmi::psrah(v.q, 15), {0xFFFF, 0xFFFF, 0, 0xFFFF, 0, 0, 0, 0xFFFF}, "psrah 15");
  // Bits leaving a lane must not enter the next one: 0x8001 becomes 0x0002 and its top bit is
  // gone, while lane 2 still reads 0x0002 from its own 1.
  expectHalves(mmi::psllh(v.q, 1), {0, 0x0002, 0x0002, 0xFFFE, 0, 0, 0, 0}, "psllh 1");
  const GuestReg128 w = words(0x80000000, 0x7FFFFFFF, 0xFFFFFFF0, 1);
  EXPECT_EQ(mmi::reg(mmi::psraw(w.q, 4)).w[0], 0xF8000000u);
  EXPECT_EQ(mmi::reg(mmi::psrlw(w.q, 4)).w[0], 0x08000000u);
  EXPECT_EQ(mmi::reg(mmi::psllw(w.q, 31)).w[3], 0x80000000u);
  // Variable word shifts: words 0 and 2, sign-extended into doublewords.
  const GuestReg128 amounts = words(1, 0, 36, 0);
  // The 9s in words 1 and 3 must not reach the result. Word 0 gives 0x40000000 << 1 = 0x80000000,
  // whose sign bit fills the upper half of d[0]; word 2 has the amount 36, which acts as 4 and
  // gives 0x10.
  const GuestReg128 r = mmi::reg(mmi::psllvw(words(0x40000000, 9, 0x1, 9).q, amounts.q));
  EXPECT_EQ(r.d[0], 0xFFFFFFFF80000000ull);
  EXPECT_EQ(r.d[1], 0x10ull);  // shift taken mod 32
  // 0x80000000 shifted right by 1 arithmetically is 0xC0000000, then sign-extended to 64 bits.
  EXPECT_EQ(mmi::reg(mmi::psravw(words(0x80000000, 0, 0, 0).q, amounts.q)).d[0], 0xFFFFFFFFC0000000ull);
}

TEST(MmiSemantics, ExtendPackCopy) {
  const GuestReg128 zero{};
  const GuestReg128 rt = bytes({0x80, 0x01, 0xFF, 0x7F, 5, 6, 7, 8, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7});
  // The second operand supplies the even bytes and the first the odd ones, so a zero first operand
  // widens unsigned bytes to halfwords: 0x80 becomes 0x0080, not 0xFF80.
  expectHalves(mmi::pextlb(zero.q, rt.q), {0x0080, 0x0001, 0x00FF, 0x007F, 5, 6, 7, 8}, "pextlb widens");
  expectHalves(mmi::pextub(zero.q, rt.q), {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}, "pextub widens");
  // Byte 0 comes from the second operand and byte 1 from the first; byte 15 is byte 7 of the
  // first, 0x10 + 7 = 0x17.
  const GuestReg128 interleaved = mmi::reg(mmi::pextlb(ramp(0x10).q, ramp(0x00).q));
  EXPECT_EQ(interleaved.b[0], 0x00);
  EXPECT_EQ(interleaved.b[1], 0x10);
  EXPECT_EQ(interleaved.b[15], 0x17);

  const GuestReg128 lowRow = halves({0x0123, 0x0100, 0x00FF, 0xFF80, 1, 2, 3, 4});
  const GuestReg128 highRow = halves({0xAA11, 0x0022, 0x0033, 0x0044, 0x55, 0x66, 0x77, 0x88});
  // The pack truncates and does not saturate: 0x0123 becomes 0x23 and 0x0100 becomes 0x00. The
  // second operand fills the low eight bytes, the first the high eight.
  const GuestReg128 packed = mmi::reg(mmi::ppacb(highRow.q, lowRow.q));
  const u8 expected[16] = {0x23, 0x00, 0xFF, 0x80, 1, 2, 3, 4, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(packed.b[i], expected[i]) << "ppacb byte " << i;

  // The low halfword of each word is kept as it is. 0x11118000 gives 0x8000 and 0xFFFF7FFF gives
  // 0x7FFF, where a signed saturating pack would clamp both to other values.
  const GuestReg128 ph = mmi::reg(mmi::ppach(words(0x11118000, 0x2222, 0x3333, 0x4444).q,
                                             words(0xFFFF7FFF, 0x5, 0x6, 0x80000007).q));
  const u16 expectedH[8] = {0x7FFF, 5, 6, 7, 0x8000, 0x2222, 0x3333, 0x4444};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ph.h[i], expectedH[i]) << "ppach lane " << i;

  const GuestReg128 rs = words(1, 2, 3, 4), rd = words(5, 6, 7, 8);
  // The two doubleword copies place their operands differently: pcpyld puts its first operand's
  // low half on top, whereas pcpyud puts its first operand's high half at the bottom.
  const GuestReg128 ld = mmi::reg(mmi::pcpyld(rs.q, rd.q));
  EXPECT_EQ(ld.d[0], rd.d[0]);
  EXPECT_EQ(ld.d[1], rs.d[0]);
  EXPECT_EQ(mmi::reg(mmi::pcpyld(zero.q, rd.q)).d[1], 0u);  // clears the upper half
  const GuestReg128 ud = mmi::reg(mmi::pcpyud(rs.q, rd.q));
  EXPECT_EQ(ud.d[0], rs.d[1]);
  EXPECT_EQ(ud.d[1], rd.d[1]);
  EXPECT_EQ(mmi::reg(mmi::pextlh(zero.q, halves({0xFFFF, 2, 3, 4}).q)).w[0], 0xFFFFu);
  // Words 0 and 2 of each operand are kept, the second operand's pair going low: 5, 7 from rd,
  // then 1, 3 from rs.
  const GuestReg128 pw = mmi::reg(mmi::ppacw(rs.q, rd.q));
  EXPECT_EQ(pw.w[0], 5u); EXPECT_EQ(pw.w[1], 7u); EXPECT_EQ(pw.w[2], 1u); EXPECT_EQ(pw.w[3], 3u);
  // These one-operand forms work on each doubleword separately, so lanes 4 to 7 repeat the pattern
  // of lanes 0 to 3 and nothing crosses the middle.
  expectHalves(mmi::pcpyh(halves({9, 1, 1, 1, 7, 1, 1, 1}).q), {9, 9, 9, 9, 7, 7, 7, 7}, "pcpyh");
  expectHalves(mmi::prevh(halves({0, 1, 2, 3, 4, 5, 6, 7}).q), {3, 2, 1, 0, 7, 6, 5, 4}, "prevh");
  expectHalves(mmi::pexch(halves({0, 1, 2, 3, 4, 5, 6, 7}).q), {0, 2, 1, 3, 4, 6, 5, 7}, "pexch");
  expectHalves(mmi::pexeh(halves({0, 1, 2, 3, 4, 5, 6, 7}).q), {2, 1, 0, 3, 6, 5, 4, 7}, "pexeh");
  // pinth pairs the second operand's lower four halfwords with the first operand's upper four,
  // while pinteh takes the even-numbered halfwords of both. In both, the second operand lands in
  // the even lanes.
  expectHalves(mmi::pinth(halves({0, 1, 2, 3, 4, 5, 6, 7}).q, halves({10, 11, 12, 13, 14, 15, 16, 17}).q),
               {10, 4, 11, 5, 12, 6, 13, 7}, "pinth");
  expectHalves(mmi::pinteh(halves({0, 1, 2, 3, 4, 5, 6, 7}).q, halves({10, 11, 12, 13, 14, 15, 16, 17}).q),
               {10, 0, 12, 2, 14, 4, 16, 6}, "pinteh");
}

TEST(MmiSemantics, WordAndByteSaturation) {
  // Signed and unsigned limits differ for the same kind of step: 0x7FFFFFFF + 1 stays at the
  // signed maximum, 0xFFFFFFF0 + 0x20 stops at 0xFFFFFFFF, and plain psubw of 0 - 1 wraps to
  // 0xFFFFFFFF.
  EXPECT_EQ(mmi::reg(mmi::paddsw(words(0x7FFFFFFF, 0, 0, 0).q, words(1, 0, 0, 0).q)).w[0], 0x7FFFFFFFu);
  EXPECT_EQ(mmi::reg(mmi::psubsw(words(0x80000000, 0, 0, 0).q, words(1, 0, 0, 0).q)).w[0], 0x80000000u);
  EXPECT_EQ(mmi::reg(mmi::padduw(words(0xFFFFFFF0, 0, 0, 0).q, words(0x20, 0, 0, 0).q)).w[0], 0xFFFFFFFFu);
  EXPECT_EQ(mmi::reg(mmi::psubuw(words(1, 0, 0, 0).q, words(2, 0, 0, 0).q)).w[0], 0u);
  EXPECT_EQ(mmi::reg(mmi::psubw(words(0, 0, 0, 0).q, words(1, 0, 0, 0).q)).w[0], 0xFFFFFFFFu);
  EXPECT_EQ(mmi::reg(mmi::paddsb(bytes({0x7F}).q, bytes({1}).q)).b[0], 0x7F);
  EXPECT_EQ(mmi::reg(mmi::paddub(bytes({0xFF}).q, bytes({1}).q)).b[0], 0xFF);
  EXPECT_EQ(mmi::reg(mmi::paddb(bytes({0xFF}).q, bytes({1}).q)).b[0], 0x00);
  // The most negative value has no positive counterpart in its width, so the absolute value
  // saturates: 0x80000000 gives 0x7FFFFFFF, while -1 gives an ordinary 1.
  EXPECT_EQ(mmi::reg(mmi::pabsw(words(0x80000000, 0xFFFFFFFF, 5, 0).q)).w[0], 0x7FFFFFFFu);
  EXPECT_EQ(mmi::reg(mmi::pabsw(words(0x80000000, 0xFFFFFFFF, 5, 0).q)).w[1], 1u);
  EXPECT_EQ(mmi::reg(mmi::pabsh(halves({0x8000, 0xFFFE}).q)).h[0], 0x7FFF);
  EXPECT_EQ(mmi::reg(mmi::pabsh(halves({0x8000, 0xFFFE}).q)).h[1], 2);
  EXPECT_EQ(mmi::reg(mmi::pmaxw(words(0x80000000, 0, 0, 0).q, words(1, 0, 0, 0).q)).w[0], 1u);
  // The lower four lanes subtract, 5 - 1 = 4, and the upper four add, 5 + 1 = 6.
  expectHalves(mmi::padsbh(halves({5, 5, 5, 5, 5, 5, 5, 5}).q, halves({1, 1, 1, 1, 1, 1, 1, 1}).q),
               {4, 4, 4, 4, 6, 6, 6, 6}, "padsbh");
}

TEST(MmiSemantics, QfsrvShiftsWholeBytes) {
  // With rt as the low half and rs as the high half, byte n of the joined 32 bytes holds the value
  // n. Result byte i after a shift of k bytes must therefore read k + i.
  const GuestReg128 rs = ramp(0x10), rt = ramp(0x00), zero{};
  for (u32 k = 0; k < 16; ++k) {
    const GuestReg128 r = mmi::reg(mmiQfsrv(rs.q, rt.q, k));
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(r.b[i], k + i) << "k " << k << " byte " << i;
  }
  // Only the count's low four bits take part.
  EXPECT_EQ(mmiQfsrv(rs.q, rt.q, 16), rt.q);
  EXPECT_EQ(mmiQfsrv(rs.q, rt.q, 0xFFFFFFF1u), mmiQfsrv(rs.q, rt.q, 1));
  // rs = rt rotates by whole bytes; rs = 0 shifts.
  const GuestReg128 w = words(0x12345678, 0xABCDEFF0, 0, 0);
  // The low byte of word 1, 0xF0, moves into the top of word 0 as 0x78 drops out of its bottom,
  // turning 0x12345678 into 0xF0123456.
  EXPECT_EQ(mmi::reg(mmiQfsrv(w.q, w.q, 1)).w[0], 0xF0123456u);
  const GuestReg128 rot = mmi::reg(mmiQfsrv(rs.q, rs.q, 4));
  EXPECT_EQ(rot.b[0], 0x14);
  // Byte 12 is joined byte 16, the first one taken from the high copy, so it wraps round to 0x10.
  EXPECT_EQ(rot.b[12], 0x10);
  const GuestReg128 top = mmi::reg(mmiQfsrv(zero.q, rt.q, 15));
  EXPECT_EQ(top.b[0], 0x0F);
  // With zeros in the high half, a shift of 15 leaves just rt's last byte, and the rest of the
  // register must be clear.
  EXPECT_EQ(top.q >> 8, u128{0});
}

// Word orders and the word min of the forms built from host shuffles and
// compares (words listed w0 first).
TEST(MmiSemantics, WordShufflesAndWordMinimum) {
  const GuestReg128 t = words(0x10, 0x11, 0x12, 0x13);
  struct Case {
    const char* what;
    // Holds the finished result, not a function pointer, so forms taking one operand and two can
    // share a table.
    u128 result;
    u32 w0, w1, w2, w3;
  } cases[] = {
      {"pexew swaps words 0 and 2", mmi::pexew(t.q), 0x12, 0x11, 0x10, 0x13},
      {"pexcw swaps words 1 and 2", mmi::pexcw(t.q), 0x10, 0x12, 0x11, 0x13},
      {"prot3w rotates the low three", mmi::prot3w(t.q), 0x11, 0x12, 0x10, 0x13},
      {"pminw is signed", mmi::pminw(words(0x80000000, 5, 0xFFFFFFFF, 7).q, words(1, 4, 0, 7).q), 0x80000000, 4,
       0xFFFFFFFF, 7},
      {"pnor", mmi::pnor(words(0xF0F0F0F0, 0, 0, 0).q, words(0x0F0F0F00, 0, 0xFFFFFFFF, 0).q), 0xF, 0xFFFFFFFF, 0,
       0xFFFFFFFF},
  };
  // In the pminw row a signed compare picks 0x80000000 over 1 and -1 over 0; an unsigned one would
  // choose the other operand in both. For pnor, word 0 is the complement of 0xFFFFFFF0, which is
  // 0xF.
  for (const Case& c : cases) {
    const GuestReg128 r = mmi::reg(c.result);
    EXPECT_EQ(r.w[0], c.w0) << c.what;
    EXPECT_EQ(r.w[1], c.w1) << c.what;
    EXPECT_EQ(r.w[2], c.w2) << c.what;
    EXPECT_EQ(r.w[3], c.w3) << c.what;
  }
}

// Translated code funnels through the vector form: every count, including
// counts whose upper bits must drop, and the rotate and shift idioms.
TEST(MmiSemantics, VectorFunnelMatchesQfsrv) {
  const GuestReg128 a = ramp(0x40), b = ramp(0x90), zero{};
  // The equal pair gives the rotate and the zero-first pair the logical right shift; the swapped
  // pair would expose an exchange of operands that happened to go unseen in one order.
  const GuestReg128 pairs[][2] = {{a, b}, {b, a}, {a, a}, {zero, b}};
  for (const auto& p : pairs)
    for (u32 k = 0; k < 40; ++k)
      EXPECT_EQ(mmi::val(mmi::v::qfsrv(mmi::vec(p[0].q), mmi::vec(p[1].q), k)), mmiQfsrv(p[0].q, p[1].q, k)) << "k " << k;
}

// The forms translated code uses where the lane facts allow, against the
// operations they stand for: every pair of bytes through the rounding
// average's widen, add, bias and shift, and every byte-sized halfword
// through PPACB.
TEST(MmiSemantics, LaneFactFormsMatchTheOperationsTheyReplace) {
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
  // Converting to u128 lets one comparison decide all 128 bits and yields the single bool that
  // ASSERT_TRUE needs.
  const auto same = [](__m128i x, __m128i y) { return mmi::val(x) == mmi::val(y); };
  for (int x = 0; x < 256; ++x)
    for (int y0 = 0; y0 < 256; y0 += 16) {
      GuestReg128 a, b;
      // One register covers sixteen consecutive y values, so y0 steps by 16 and the two loops
      // still reach all 65536 pairs. The low form checks bytes 0 to 7 and the high form bytes 8 to
      // 15.
      for (int i = 0; i < 16; ++i) a.b[i] = static_cast<u8>(x), b.b[i] = static_cast<u8>(y0 + i);
      const __m128i va = mmi::vec(a.q), vb = mmi::vec(b.q);
      using namespace mmi::v;
      // Widening first keeps the carry: the largest sum is 255 + 255 + 1 = 511, which fits a
      // halfword. The added one rounds halves up, so 1 and 2 give (1 + 2 + 1) >> 1 = 2.
      const __m128i low = psrlh(paddh(paddh(pextlb(zero, va), pextlb(zero, vb)), ones), 1);
      const __m128i high = psrlh(paddh(paddh(pextub(zero, va), pextub(zero, vb)), ones), 1);
      ASSERT_TRUE(same(averageBytesLow(va, vb), low)) << x << " " << y0;
      ASSERT_TRUE(same(averageBytesHigh(va, vb), high)) << x << " " << y0;
      // The average must not depend on operand order, so the swapped call is held to the same
      // reference.
      ASSERT_TRUE(same(averageBytesLow(vb, va), low)) << x << " " << y0;
    }
  for (int v = 0; v < 256; v += 8) {
    GuestReg128 s, t;
    // s climbs from v while t falls from 255 - v, so both operands run through 0 to 255 over the
    // loop but differ from each other. No halfword leaves that range, the condition under which
    // ppacbBytes is compared.
    for (int i = 0; i < 8; ++i) s.h[i] = static_cast<u16>(v + i), t.h[i] = static_cast<u16>(255 - v - i);
    EXPECT_EQ(mmi::val(mmi::v::ppacbBytes(mmi::vec(s.q), mmi::vec(t.q))), mmi::ppacb(s.q, t.q)) << v;
  }
}

// An integer write replaces the low doubleword of a register held whole.
TEST(MmiSemantics, WithLowKeepsTheUpperDoubleword) {
  const GuestReg128 r = words(1, 2, 3, 4);
  // The new value has bit 63 set, so a form that sign-filled the upper half would overwrite words
  // 3 and 4 and fail.
  const GuestReg128 m = mmi::reg(mmi::val(mmi::v::withLow(mmi::vec(r.q), 0xFFFFFFFF80000000ull)));
  EXPECT_EQ(m.d[0], 0xFFFFFFFF80000000ull);
  EXPECT_EQ(m.d[1], r.d[1]);
  EXPECT_EQ(mmi::v::low(mmi::vec(r.q)), r.d[0]);
}

// The shuffle and compare forms against lane-by-lane models, on random
// registers with the lanes' edge values mixed in.
TEST(MmiSemantics, VectorFormsMatchLaneModels) {
  using Model = std::function<GuestReg128(const GuestReg128&, const GuestReg128&)>;
  // Builds a model in which order[i] names the source lane of result lane i, applied to both
  // doublewords. Capturing by value copies the four entries, so the model doesn't depend on the
  // caller's array. With {2, 1, 0, 3}, lanes 0 and 2 swap, and so do 4 and 6.
  auto halvesBy = [](const int (&order)[4]) {
    return [order](const GuestReg128& t, const GuestReg128&) {
      GuestReg128 r;
      for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 4; ++i) r.h[4 * k + i] = t.h[4 * k + order[i]];
      return r;
    };
  };
  // The word version of the same idea, with one order for the whole register.
  auto wordsBy = [](const int (&order)[4]) {
    return [order](const GuestReg128& t, const GuestReg128&) {
      GuestReg128 r;
      for (int i = 0; i < 4; ++i) r.w[i] = t.w[order[i]];
      return r;
    };
  };
  static const int exeh[4] = {2, 1, 0, 3}, revh[4] = {3, 2, 1, 0}, exch[4] = {0, 2, 1, 3};
  static const int exew[4] = {2, 1, 0, 3}, excw[4] = {0, 2, 1, 3}, rot3w[4] = {1, 2, 0, 3};
  struct Case {
    const char* what;
    // A plain function pointer, so one-operand forms are wrapped in lambdas without captures that
    // ignore the second operand.
    u128 (*op)(u128, u128);
    Model model;
  } cases[] = {
      {"pmaxw", mmi::pmaxw,
       [](const GuestReg128& a, const GuestReg128& b) {
         GuestReg128 r;
         // Going through the signed view sw makes the compare signed, so 0x80000000 loses to 0.
         for (int i = 0; i < 4; ++i) r.sw[i] = std::max(a.sw[i], b.sw[i]);
         return r;
       }},
      {"pminw", mmi::pminw,
       [](const GuestReg128& a, const GuestReg128& b) {
         GuestReg128 r;
         for (int i = 0; i < 4; ++i) r.sw[i] = std::min(a.sw[i], b.sw[i]);
         return r;
       }},
      {"ppacw", mmi::ppacw,
       [](const GuestReg128& s, const GuestReg128& t) {
         GuestReg128 r;
         r.w[0] = t.w[0]; r.w[1] = t.w[2]; r.w[2] = s.w[0]; r.w[3] = s.w[2];
         return r;
       }},
      {"pabsh", [](u128 a, u128) { return mmi::pabsh(a); },
       [](const GuestReg128& a, const GuestReg128&) {
         GuestReg128 r;
         for (int i = 0; i < 8; ++i) {
           const s16 x = static_cast<s16>(a.h[i]);
           // The minimum is singled out because its negation, 32768, doesn't fit in an s16; it
           // maps to 32767 instead.
           r.h[i] = static_cast<u16>(x == INT16_MIN ? INT16_MAX : (x < 0 ? -x : x));
         }
         return r;
       }},
      {"pcpyh", [](u128 a, u128) { return mmi::pcpyh(a); },
       [](const GuestReg128& t, const GuestReg128&) {
         GuestReg128 r;
         for (int i = 0; i < 4; ++i) { r.h[i] = t.h[0]; r.h[4 + i] = t.h[4]; }
         return r;
       }},
      {"pexeh", [](u128 a, u128) { return mmi::pexeh(a); }, halvesBy(exeh)},
      {"prevh", [](u128 a, u128) { return mmi::prevh(a); }, halvesBy(revh)},
      {"pexch", [](u128 a, u128) { return mmi::pexch(a); }, halvesBy(exch)},
      {"pexew", [](u128 a, u128) { return mmi::pexew(a); }, wordsBy(exew)},
      {"pexcw", [](u128 a, u128) { return mmi::pexcw(a); }, wordsBy(excw)},
      {"prot3w", [](u128 a, u128) { return mmi::prot3w(a); }, wordsBy(rot3w)},
  };
  // The fixed seed repeats the same registers on each run, so the case number in a failure can be
  // reproduced. All rows draw from this one generator, so adding or moving a row changes the
  // inputs of the rows after it.
  std::mt19937 rng(7);
  const u32 edges[] = {0x80000000u, 0x7FFFFFFFu, 0, 0xFFFFFFFFu, 0x80008000u, 0x00017FFFu};
  auto draw = [&] {
    GuestReg128 r;
    // About one word in three is an edge value, since random words would rarely hit a signed
    // limit. 0x80008000 puts the halfword minimum in both of its lanes.
    for (u32& w : r.w) w = rng() % 3 == 0 ? edges[rng() % 6] : static_cast<u32>(rng());
    return r;
  };
  for (const Case& c : cases)
    for (int n = 0; n < 200; ++n) {
      const GuestReg128 a = draw(), b = draw();
      EXPECT_EQ(c.op(a.q, b.q), c.model(a, b).q) << c.what << " case " << n;
    }
}

TEST(MmiSemantics, ShiftAmountWriters) {
  // The expected amounts are byte counts from 0 to 15. The mtsab rows XOR their two inputs and
  // keep four bits, 4 ^ 1 = 5; the mtsah rows keep three bits and double them, so 9 becomes 1 and
  // then 2 bytes.
  struct { const char* what; u32 sa, expected; } cases[] = {
      {"mtsa 1", mmiSaFromCount(1), 1},          {"mtsa 8", mmiSaFromCount(8), 8},
      {"mtsa 16", mmiSaFromCount(16), 0},        {"mtsa 0xFFFF", mmiSaFromCount(0xFFFF), 15},
      {"mtsab 15", mmiSaFromByteOffset(15, 0), 15}, {"mtsab 16", mmiSaFromByteOffset(16, 0), 0},
      {"mtsab 17", mmiSaFromByteOffset(17, 0), 1},  {"mtsab 4 ^ 1", mmiSaFromByteOffset(4, 1), 5},
      {"mtsah 7", mmiSaFromHalfOffset(7, 0), 14},   {"mtsah 8", mmiSaFromHalfOffset(8, 0), 0},
      {"mtsah 9", mmiSaFromHalfOffset(9, 0), 2},    {"mtsah 4 ^ 1", mmiSaFromHalfOffset(4, 1), 10},
  };
  for (const auto& c : cases) EXPECT_EQ(c.sa, c.expected) << c.what;
}

TEST(MmiSemantics, HiLoFamily) {
  u64 hi = 0, lo = 0, hi1 = 0, lo1 = 0;
  // hl refers to the four locals, so results show up in them directly and assigning to them
  // between calls sets the next call's accumulators.
  mmi::HiLo hl{hi, lo, hi1, lo1};
  const GuestReg128 a = halves({2, 0xFFFF, 3, 4, 5, 6, 7, 0x8000}), b = halves({10, 10, 10, 10, 10, 10, 10, 0x8000});
  // All eight products go to the accumulators, but rd receives just the even-numbered ones: 20,
  // 30, 50 and 70. lo pairs product 1, -10, with product 0, 20, and hi1 pairs 0x8000 squared,
  // 0x40000000, with 70.
  GuestReg128 rd = mmi::reg(mmi::pmulth(a.q, b.q, hl));
  EXPECT_EQ(rd.w[0], 20u);
  EXPECT_EQ(rd.w[1], 30u);
  EXPECT_EQ(rd.w[2], 50u);
  EXPECT_EQ(rd.w[3], 70u);
  EXPECT_EQ(lo, (u64{0xFFFFFFF6} << 32) | 20);
  EXPECT_EQ(hi1, (u64{0x40000000} << 32) | 70);
  rd = mmi::reg(mmi::pmaddh(a.q, b.q, hl));  // accumulates in 32 bits per word
  EXPECT_EQ(rd.w[0], 40u);
  EXPECT_EQ(static_cast<u32>(lo >> 32), 0xFFFFFFECu);
  // 0x40000000 added to itself passes the signed maximum and wraps; it doesn't saturate.
  EXPECT_EQ(static_cast<u32>(hi1 >> 32), 0x80000000u);
  // Sums neighbouring products and starts afresh, ignoring what the previous call accumulated: 2 *
  // 10 + -1 * 10 = 10, then 30 + 40 = 70.
  rd = mmi::reg(mmi::phmadh(a.q, b.q, hl));
  EXPECT_EQ(rd.w[0], 10u);  // 20 + (-10)
  EXPECT_EQ(rd.w[1], 70u);

  lo = 0xFFFFFFFF; hi = 0; lo1 = 0; hi1 = 0;  // accumulators 0x00000000'FFFFFFFF and 0
  // Each accumulator is 64 bits wide, split as hi:lo. 0xFFFFFFFF + 2 * 1 = 0x100000001, so the
  // carry reaches hi. The second pair gives -2^31 * 2 = -2^32, whose low word is 0 and whose high
  // word sign-extends to all ones in hi1.
  rd = mmi::reg(mmi::pmaddw(words(2, 0, 0x80000000, 0).q, words(1, 0, 2, 0).q, hl));
  EXPECT_EQ(rd.d[0], 0x100000001ull);
  EXPECT_EQ(lo, 1u);
  EXPECT_EQ(hi, 1u);
  EXPECT_EQ(rd.d[1], 0xFFFFFFFF00000000ull);
  EXPECT_EQ(lo1, 0u);
  EXPECT_EQ(hi1, ~u64{0});
  // Division truncates toward zero and the remainder takes the dividend's sign: -7 / 2 is -3
  // remainder -1. The second pair, the minimum divided by -1, has a quotient too large for 32
  // bits; it must come back as the minimum with remainder 0.
  mmi::pdivw(words(static_cast<u32>(-7), 0, 0x80000000, 0).q, words(2, 0, 0xFFFFFFFF, 0).q, hl);
  EXPECT_EQ(lo, static_cast<u64>(s64{-3}));
  EXPECT_EQ(hi, static_cast<u64>(s64{-1}));
  EXPECT_EQ(lo1, 0xFFFFFFFF80000000ull);
  EXPECT_EQ(hi1, 0u);
  // Dividing by zero must not trap: the quotient reads as all ones and the remainder as the
  // dividend, 5.
  mmi::pdivuw(words(5, 0, 5, 0).q, words(0, 0, 2, 0).q, hl);
  EXPECT_EQ(lo, ~u64{0});
  EXPECT_EQ(hi, 5u);
  EXPECT_EQ(lo1, 2u);

  // PMTHL.LW then PMFHL.LW round-trips; SLW saturates the 64-bit pairs.
  mmi::pmthl(words(1, 2, 3, 4).q, hl);
  const GuestReg128 back = mmi::reg(mmi::pmfhl(0, hl));
  EXPECT_EQ(back.w[0], 1u); EXPECT_EQ(back.w[1], 2u); EXPECT_EQ(back.w[2], 3u); EXPECT_EQ(back.w[3], 4u);
  // The low words of hi and lo form one signed 64-bit number. 1:0 is 2^32 and clamps to INT32_MAX,
  // while the all-ones pair is -1, already in range, and passes unchanged.
  lo = 0; hi = 1; lo1 = 0xFFFFFFFF; hi1 = 0xFFFFFFFF;
  const GuestReg128 slw = mmi::reg(mmi::pmfhl(2, hl));
  EXPECT_EQ(slw.sd[0], INT32_MAX);
  EXPECT_EQ(slw.sd[1], -1);
  // Here each word is clamped to a signed halfword: 0x00012345 is above 32767 and gives 0x7FFF,
  // and 0xFFFF0000 is -65536 and gives 0x8000.
  lo = (u64{0xFFFF0000} << 32) | 0x00012345; hi = 0;
  const GuestReg128 sh = mmi::reg(mmi::pmfhl(4, hl));
  EXPECT_EQ(sh.h[0], 0x7FFF);
  EXPECT_EQ(sh.h[1], 0x8000);
}

}  // namespace
