/*
 * Checks the planner in two ways. Hand-written runs, encoded by the small builders and decoded by
 * formsOf, are compared with the forms expected at given words, or expected to yield none. Random
 * runs are then executed word by word on host vectors, and each planned form is computed beside
 * the operation it replaces and must give the same 128 bits. The fixed runs pin down which forms
 * are found; the random ones test that those found are correct, including when registers overlap.
 */
#include "tools/ee_translate/lane_facts.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "translated/mmi_semantics.h"

namespace ee_translate {
namespace {

constexpr uint32_t kStart = 0x2000;

uint32_t mmi(unsigned rs, unsigned rt, unsigned rd, unsigned sa, unsigned funct) {
  // The sa field does double duty: the interleave, add, compare, NOR and pack builders put a fixed
  // operation selector there, while psrlh and psrah put the shift amount there.
  return 0x70000000u | rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
uint32_t pextlb(unsigned rd, unsigned rs, unsigned rt) { return mmi(rs, rt, rd, 0x1A, 0x08); }
uint32_t pextub(unsigned rd, unsigned rs, unsigned rt) { return mmi(rs, rt, rd, 0x1A, 0x28); }
uint32_t paddh(unsigned rd, unsigned rs, unsigned rt) { return mmi(rs, rt, rd, 0x04, 0x08); }
uint32_t pnor(unsigned rd, unsigned rs, unsigned rt) { return mmi(rs, rt, rd, 0x13, 0x29); }
uint32_t pmaxh(unsigned rd, unsigned rs, unsigned rt) { return mmi(rs, rt, rd, 0x07, 0x08); }
uint32_t pminh(unsigned rd, unsigned rs, unsigned rt) { return mmi(rs, rt, rd, 0x07, 0x28); }
uint32_t ppacb(unsigned rd, unsigned rs, unsigned rt) { return mmi(rs, rt, rd, 0x1B, 0x08); }
uint32_t psrlh(unsigned rd, unsigned rt, unsigned sa) { return mmi(0, rt, rd, sa, 0x36); }
uint32_t psrah(unsigned rd, unsigned rt, unsigned sa) { return mmi(0, rt, rd, sa, 0x37); }
uint32_t addiu(unsigned rt, unsigned rs, int16_t imm) { return 0x09u << 26 | rs << 21 | rt << 16 | static_cast<uint16_t>(imm); }
constexpr uint32_t at(unsigned word) { return kStart + 4 * word; }

std::map<uint32_t, LaneForm> formsOf(const std::vector<uint32_t>& words) {
  std::vector<Insn> code;
  for (size_t k = 0; k < words.size(); ++k) code.push_back(decode(words[k], at(static_cast<unsigned>(k))));
  // Addresses are taken only once code is complete, since a push_back that reallocates would leave
  // earlier pointers dangling.
  std::vector<const Insn*> run;
  for (const Insn& i : code) run.push_back(&i);
  return planLaneForms(run);
}

// Rows 8 and 9 widened against register 0 and added; 13 ends as halfword 1s.
std::vector<uint32_t> sums() {
  // These are words 0 to 7, so a tail joined by with starts at word 8. Register 11 holds the sums
  // of the low halves and 12 those of the upper halves, each lane 0..510. PNOR of zeros gives
  // 0xFFFF, which the shift by 15 turns into 1.
  return {pextlb(11, 0, 8), pextub(12, 0, 8), pextlb(13, 0, 9), pextub(14, 0, 9),
          paddh(11, 11, 13), paddh(12, 12, 14), pnor(13, 0, 0), psrlh(13, 13, 15)};
}
std::vector<uint32_t> with(std::vector<uint32_t> head, const std::vector<uint32_t>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(LaneFacts, TheRowAverageBecomesByteAveragesAndItsClampCopies) {
  // The bias is the second operand of one PADDH and the first of the other, and register 0
  // likewise changes sides in PMAXH, so both operand orders are covered. Each sum goes from 1..511
  // to 0..255 at its shift; that lower bound equals zero's upper bound, so the maximum is a copy.
  const auto forms = formsOf(with(sums(), {paddh(11, 11, 13), paddh(12, 13, 12), psrlh(11, 11, 1), psrlh(12, 12, 1),
                                           pmaxh(11, 11, 0), pmaxh(12, 0, 12), pminh(11, 11, 15), pminh(12, 12, 15),
                                           ppacb(11, 12, 11)}));
  const std::map<uint32_t, LaneForm> expected = {
      {at(10), {LaneForm::Average, 8, 9, false}},
      {at(11), {LaneForm::Average, 8, 9, true}},
      {at(12), {LaneForm::Copy, 11, 0, false}},
      {at(13), {LaneForm::Copy, 12, 0, false}},
      // A clamp against a register nothing is known of, and a pack of what
      // it may leave negative, keep their own forms.
  };
  // Comparing whole maps also fails the test if words 14 to 16 gain a form.
  EXPECT_EQ(forms, expected);
}

TEST(LaneFacts, ClampsAgainstKnownLimitsAndPacksWhatFitsAByte) {
  // 15 = halfword 255s; the averages clamp to it and pack unmasked.
  const auto forms = formsOf(with(sums(), {paddh(11, 11, 13), paddh(12, 12, 13), psrlh(11, 11, 1), psrlh(12, 12, 1),
                                           pnor(15, 0, 0), psrlh(15, 15, 8), pminh(11, 11, 15), pminh(12, 15, 12),
                                           ppacb(16, 12, 11)}));
  // Both averages are 0..255 and the limit is exactly 255, so the minimum is a copy whichever side
  // the limit is on. The result keeps that range, which is what lets word 16 pack without masks. A
  // missing entry makes forms.at throw, which fails the test too.
  EXPECT_EQ(forms.at(at(14)), (LaneForm{LaneForm::Copy, 11, 0, false}));
  EXPECT_EQ(forms.at(at(15)), (LaneForm{LaneForm::Copy, 12, 0, false}));
  EXPECT_EQ(forms.at(at(16)), (LaneForm{LaneForm::Pack, 12, 11, false}));
}

// Runs in which an operation looks like one with a cheaper form but its
// result differs from that form's for some input.
TEST(LaneFacts, GivesNoFormWhereTheResultCouldDiffer) {
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
  };
  // Each run breaks one condition. ADDIU or PNOR on a row raises its write count, so the sum's
  // rows are no longer current. A second bias gives 2, and a shift by 2 is no average.
  // Interleaving with register 7 puts its bytes in the upper half of each lane, so no row is
  // recorded. PSRAH has no rule, so its result is unknown and may be negative. A limit of 0xFFFF
  // >> 9 = 127 lies inside 0..510, so neither operand of the minimum wins.
  const Case cases[] = {
      {"a row written after it was widened", with(sums(), {paddh(11, 11, 13), addiu(8, 8, 1), psrlh(11, 11, 1)})},
      {"a row overwritten by an MMI result", with(sums(), {paddh(11, 11, 13), pnor(9, 0, 0), psrlh(11, 11, 1)})},
      {"no rounding bias", with(sums(), {psrlh(11, 11, 1)})},
      {"the bias added twice", with(sums(), {paddh(11, 11, 13), paddh(11, 11, 13), psrlh(11, 11, 1)})},
      {"halves of different rows mixed", {pextlb(11, 0, 8), pextub(12, 0, 9), paddh(11, 11, 12), pnor(13, 0, 0),
                                          psrlh(13, 13, 15), paddh(11, 11, 13), psrlh(11, 11, 1)}},
      {"a shift by 2", with(sums(), {paddh(11, 11, 13), psrlh(11, 11, 2)})},
      {"interleaved with a nonzero register", {pextlb(11, 7, 8), pextlb(13, 0, 9), paddh(11, 11, 13), pnor(14, 0, 0),
                                               psrlh(14, 14, 15), paddh(11, 11, 14), psrlh(11, 11, 1)}},
      {"a maximum with lanes that may be negative", with(sums(), {psrah(11, 11, 1), pmaxh(11, 11, 0)})},
      {"a maximum with an unknown register", {pmaxh(11, 10, 0)}},
      {"a minimum below the largest lane", with(sums(), {pnor(15, 0, 0), psrlh(15, 15, 9), pminh(11, 11, 15)})},
      {"a pack of sums that may reach 510", with(sums(), {ppacb(11, 12, 11)})},
      {"values from before the run", {paddh(11, 11, 12), pmaxh(11, 11, 0), psrlh(12, 12, 0), pminh(12, 12, 0)}},
  };
  // A form anywhere in the run fails the case, so a run added here must not contain another
  // operation that rightly earns one.
  for (const Case& c : cases) {
    const auto forms = formsOf(c.words);
    EXPECT_TRUE(forms.empty()) << c.name << ": " << forms.size() << " forms, first at 0x" << std::hex
                               << (forms.empty() ? 0 : forms.begin()->first);
  }
}

// Random runs of the operations the facts follow, on random registers with
// the bytes' edge values mixed in: wherever a form is planned, it gives the
// operation's own result on the registers as the run left them.
TEST(LaneFacts, FormsGiveTheOperationsResultOnRandomRuns) {
  // The fixed seed makes each execution build the same runs, so a reported run and word can be
  // reproduced.
  std::mt19937 rng(52);
  const auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  // Register 0 must stay first: destinations are drawn as regs[1 + pick(5)] to skip it, while
  // reg() may return it as a source. So few registers make overlaps frequent.
  const unsigned regs[] = {0, 8, 9, 10, 11, 12};
  const auto reg = [&] { return regs[pick(6)]; };
  const unsigned shifts[] = {0, 1, 1, 2, 8, 15};
  std::array<int, 4> checked{};
  for (int run = 0; run < 20000; ++run) {
    std::vector<uint32_t> words;
    for (int k = 0; k < 14; ++k) {
      const unsigned d = regs[1 + pick(5)], s = reg(), t = reg();
      switch (pick(11)) {
        case 9: case 10: {  // a rounding average, its rows and halves picked at random
          // x, y and one may be the same register, or overwrite s or t, so many of these sequences
          // are not averages at all and the planner has to notice.
          const unsigned x = regs[1 + pick(5)], y = regs[1 + pick(5)], one = regs[1 + pick(5)];
          words.push_back((pick(2) ? pextlb : pextub)(x, 0, s));
          words.push_back((pick(2) ? pextlb : pextub)(y, 0, t));
          words.push_back(paddh(x, x, y));
          words.push_back(pnor(one, 0, 0));
          words.push_back(psrlh(one, one, 15));
          // One bias comes up three times in four, none and two once in eight each.
          const unsigned biases = pick(4) ? 1 : 2 * pick(2);  // mostly once, else none or twice
          for (unsigned n = 0; n < biases; ++n) words.push_back(paddh(x, one, x));
          // In a third of the sequences a source row is changed between the sum and the shift,
          // which must rule the average out unless that register is 0, where the write has no
          // effect.
          if (pick(3) == 0) words.push_back(pick(2) ? addiu(s, s, 1) : pnor(t, 0, 0));
          words.push_back(psrlh(d, x, 1));
          break;
        }
        case 0: words.push_back(pextlb(d, pick(4) ? 0 : s, t)); break;
        case 1: words.push_back(pextub(d, pick(4) ? 0 : s, t)); break;
        case 2: case 3: words.push_back(paddh(d, s, t)); break;
        case 4: words.push_back(pick(2) ? pnor(d, 0, 0) : pnor(d, s, t)); break;
        case 5: words.push_back(psrlh(d, t, shifts[pick(6)])); break;
        case 6: words.push_back(pick(2) ? pmaxh(d, s, t) : pminh(d, s, t)); break;
        case 7: words.push_back(ppacb(d, s, t)); break;
        default: words.push_back(addiu(d, s, static_cast<int16_t>(pick(512) - 256))); break;
      }
    }
    const auto forms = formsOf(words);
    std::array<__m128i, 32> r{};
    for (unsigned n : regs) {
      alignas(16) uint8_t b[16];
      // A third of the bytes are forced to 0xFF or 0x00, to reach the largest sums, such as (255 +
      // 255 + 1) >> 1 = 255.
      for (uint8_t& x : b) x = pick(3) ? static_cast<uint8_t>(rng()) : (pick(2) ? 0xFF : 0x00);
      if (n) r[n] = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
    }
    for (size_t k = 0; k < words.size(); ++k) {
      const Insn i = decode(words[k], at(static_cast<unsigned>(k)));
      const __m128i s = r[i.rs], t = r[i.rt];
      __m128i v;
      switch (i.op) {
        case Op::PEXTLB: v = mmi::v::pextlb(s, t); break;
        case Op::PEXTUB: v = mmi::v::pextub(s, t); break;
        case Op::PADDH: v = mmi::v::paddh(s, t); break;
        case Op::PNOR: v = mmi::v::pnor(s, t); break;
        case Op::PSRLH: v = mmi::v::psrlh(t, i.sa); break;
        case Op::PMAXH: v = mmi::v::pmaxh(s, t); break;
        case Op::PMINH: v = mmi::v::pminh(s, t); break;
        case Op::PPACB: v = mmi::v::ppacb(s, t); break;
        default: {
          // ADDIU adds in 32 bits, unsigned here so that wrapping is defined, then sign-extends to
          // 64. The old value of rt is passed in because the upper 64 bits of the register are
          // kept.
          const u32 low = static_cast<u32>(mmi::v::low(s)) + static_cast<u32>(i.simm);
          v = mmi::v::withLow(r[i.rt], static_cast<u64>(s64{static_cast<s32>(low)}));
          break;
        }
      }
      // The form is evaluated before the result is stored, because the destination may be one of
      // the registers it reads. An average reads its byte rows as they are now, many words after
      // they were widened, so a stale row would show up as a mismatch.
      if (const auto f = forms.find(i.pc); f != forms.end()) {
        const LaneForm& form = f->second;
        const __m128i by = form.kind == LaneForm::Average
                               ? (form.upper ? mmi::v::averageBytesHigh(r[form.a], r[form.b])
                                             : mmi::v::averageBytesLow(r[form.a], r[form.b]))
                           : form.kind == LaneForm::Copy ? r[form.a]
                                                         : mmi::v::ppacbBytes(s, t);
        ASSERT_EQ(mmi::val(by), mmi::val(v)) << "run " << run << " word " << k << " form " << int(form.kind);
        ++checked[form.kind];
      }
      // ADDIU writes rt and the MMI operations write rd. Writes to register 0 are dropped in both
      // cases, which keeps it zero as the planner assumes.
      if (i.rt != 0 && i.op == Op::ADDIU) r[i.rt] = v;
      else if (i.op != Op::ADDIU && i.rd != 0) r[i.rd] = v;
    }
  }
  // The runs reach every form often enough to mean something.
  EXPECT_GT(checked[LaneForm::Average], 50);
  // Results are compared only where a form was planned, so without these floors a planner that
  // found nothing would pass.
  EXPECT_GT(checked[LaneForm::Copy], 500);
  EXPECT_GT(checked[LaneForm::Pack], 500);
}

}  // namespace
}  // namespace ee_translate
