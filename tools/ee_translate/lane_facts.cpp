/*
 * Walks a straight run of instructions once, keeping for each general register a signed bound on
 * its halfword lanes and, for widened byte rows and their sums, which registers they came from.
 * planLaneForms feeds the run to one Tracker, whose step has rule work out the result and any form
 * while the operand facts still stand, then drops the facts of the registers written. A new
 * Tracker knows only that register 0 is zero, so no fact passes from one run to another.
 */
#include "tools/ee_translate/lane_facts.h"

#include <algorithm>
#include <array>

#include "tools/ee_translate/entry_facts.h"

namespace ee_translate {

namespace {

constexpr int kMin = -32768, kMax = 32767;

// What is known of one register's eight halfwords: a signed range every
// lane lies in, and how the value was made where that matters.
struct Lanes {
  enum Shape : uint8_t { Any, Row, Sum };
  int lo = kMin, hi = kMax;
  Shape shape = Any;
  // Row: the zero-extended bytes of register a (its low or upper 8);
  // Sum: the rows of a and b added, plus bias. Each row names the
  // register's write count when it was read.
  unsigned a = 0, b = 0;
  uint32_t writesA = 0, writesB = 0;
  bool upper = false;
  int bias = 0;
  bool constant() const { return lo == hi; }
};

Lanes range(int lo, int hi) {
  Lanes l;
  // Bounds outside the halfword range mean a lane could wrap, so the full range is kept instead: a
  // sum bounded by 32768 tells nothing.
  if (lo >= kMin && hi <= kMax) l.lo = lo, l.hi = hi;
  return l;
}

class Tracker {
 public:
  Tracker() { facts_[0] = range(0, 0); }

  void step(const Insn& i, std::map<uint32_t, LaneForm>& forms) {
    Lanes result;
    // rule must run before the loop clears facts, as rd may also be a source. The counts rise
    // after it, so PEXTLB 8, 0, 8 leaves a row that is already stale and can feed no average.
    const bool mmi = rule(i, result, forms);
    const uint64_t writes = registersWritten(i);
    for (unsigned n = 1; n < 32; ++n)
      if (writes >> n & 1) {
        ++writes_[n];
        facts_[n] = Lanes{};
      }
    if (mmi && i.rd != 0) facts_[i.rd] = result;
  }

 private:
  const Lanes& of(unsigned n) const { return facts_[n]; }
  bool current(unsigned n, uint32_t count) const { return n == 0 || writes_[n] == count; }

  bool rule(const Insn& i, Lanes& r, std::map<uint32_t, LaneForm>& forms) {
    const Lanes &s = of(i.rs), &t = of(i.rt);
    switch (i.op) {
      case Op::PEXTLB: case Op::PEXTUB:
        if (i.rs != 0) return false;
        r = range(0, 255);
        r.shape = Lanes::Row;
        r.a = i.rt;
        r.writesA = writes_[i.rt];
        r.upper = i.op == Op::PEXTUB;
        return true;
      case Op::PADDH:
        r = range(s.lo + t.lo, s.hi + t.hi);
        if (s.shape == Lanes::Row && t.shape == Lanes::Row && s.upper == t.upper) {
          r.shape = Lanes::Sum;
          r.a = s.a, r.writesA = s.writesA, r.b = t.a, r.writesB = t.writesA, r.upper = s.upper;
        } else if (s.shape == Lanes::Sum || t.shape == Lanes::Sum) {
          const Lanes& sum = s.shape == Lanes::Sum ? s : t;
          const Lanes& other = s.shape == Lanes::Sum ? t : s;
          // The total bias may only be 0 or 1. Adding 1 twice makes 2, so the link to the rows is
          // dropped and just the range stays.
          if (other.constant() && sum.bias + other.lo <= 1 && sum.bias + other.lo >= 0) {
            const int lo = r.lo, hi = r.hi;
            r = sum;
            r.lo = lo, r.hi = hi, r.bias = sum.bias + other.lo;
          }
        }
        return true;
      case Op::PNOR:
        if (s.constant() && t.constant()) r = range(~(s.lo | t.lo), ~(s.lo | t.lo));
        return true;
      case Op::PSRLH: {
        const unsigned sa = i.sa & 15;
        // The form reads the two byte rows here, at the shift, so neither register may have been
        // written since it was widened. Bounds of 1..511 become 0..255.
        if (t.shape == Lanes::Sum && t.bias == 1 && sa == 1 && current(t.a, t.writesA) && current(t.b, t.writesB)) {
          forms[i.pc] = {LaneForm::Average, t.a, t.b, t.upper};
          r = range(t.lo >> 1, t.hi >> 1);
        } else if (t.constant()) {
          // The shift is logical on 16 bits: all ones, held as -1, becomes 0xFFFF >> 8 = 255.
          const int v = static_cast<uint16_t>(t.lo) >> sa;
          r = range(static_cast<int16_t>(v), static_cast<int16_t>(v));
        } else if (t.lo >= 0) {
          r = range(t.lo >> sa, t.hi >> sa);
        } else if (sa != 0) {
          // Any shift but 0 clears the sign bit, so even unknown lanes gain a bound: 0..32767 for
          // a shift of 1.
          r = range(0, 0xFFFF >> sa);
        }
        return true;
      }
      case Op::PMAXH: case Op::PMINH: {
        const bool max = i.op == Op::PMAXH;
        // The operand every lane of which wins, if one does.
        const bool sWins = max ? s.lo >= t.hi : s.hi <= t.lo;
        // Touching bounds suffice: PMINH of 0..255 with a constant 255 copies the former.
        const bool tWins = max ? t.lo >= s.hi : t.hi <= s.lo;
        if (sWins || tWins) forms[i.pc] = {LaneForm::Copy, sWins ? i.rs : i.rt, 0, false};
        r = max ? range(std::max(s.lo, t.lo), std::max(s.hi, t.hi)) : range(std::min(s.lo, t.lo), std::min(s.hi, t.hi));
        return true;
      }
      case Op::PPACB:
        if (s.lo >= 0 && s.hi <= 255 && t.lo >= 0 && t.hi <= 255) forms[i.pc] = {LaneForm::Pack, i.rs, i.rt, false};
        return true;
      default:
        return false;
    }
  }

  std::array<Lanes, 32> facts_{};
  std::array<uint32_t, 32> writes_{};
};

}  // namespace

uint64_t registersWritten(const Insn& i) {
  return mmiOperation(i.op) ? (uint64_t{1} << i.rd) & ~uint64_t{1} : gprWrites(i);
}

std::map<uint32_t, LaneForm> planLaneForms(const std::vector<const Insn*>& words) {
  std::map<uint32_t, LaneForm> forms;
  Tracker tracker;
  for (const Insn* i : words) tracker.step(*i, forms);
  return forms;
}

}  // namespace ee_translate
