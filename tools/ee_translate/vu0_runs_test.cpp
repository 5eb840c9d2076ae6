/*
 * Checks the run planner in two ways. The first test encodes short instruction sequences, plans
 * them and compares the runs, proven flags and inputs with hand-written expectations. The second
 * plans longer sequences, fills the inputs a run names with random values from the exponent
 * window, executes the members on host floats and asserts that what the plan calls proven stays
 * zero or normal. Both build code through the word encoders and program(), which puts word k at
 * kBase + 4k. A Machine carries register state from member to member, so they must execute in run
 * order.
 */
#include "tools/ee_translate/vu0_runs.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <random>

#include "tools/ee_translate/r5900_ext_decoder.h"

namespace ee_translate {
namespace {

constexpr uint32_t kBase = 0x100000;
// Field masks follow the instruction's bit order, where 8 is x and 1 is w, so xyz is 8 + 4 + 2 =
// 14. Vu0RunInput::lanes counts the other way, bit 0 for x, and the same three lanes appear as 7
// in the expected inputs.
constexpr unsigned kXyzw = 15, kXyz = 14, kAcc = 32;

// COP2 macro words: the first table by funct, the second by its index.
uint32_t vu1(unsigned funct, unsigned field, unsigned fd, unsigned fs, unsigned ft) {
  return 0x4A000000u | field << 21 | ft << 16 | fs << 11 | fd << 6 | funct;
}
// The index is split: its upper bits take the place of fd and its low two bits complete the funct.
// Index 0x19, VMULA with broadcast y, gives 6 << 6 | 0x3D.
uint32_t vu2(unsigned index, unsigned field, unsigned fs, unsigned ft) {
  return 0x4A000000u | field << 21 | ft << 16 | fs << 11 | (index >> 2) << 6 | 0x3C | (index & 3);
}
// Broadcast lane bc: 0 x .. 3 w.
uint32_t vmulaBc(unsigned f, unsigned fs, unsigned ft, unsigned bc) { return vu2(0x18 + bc, f, fs, ft); }
uint32_t vmaddaBc(unsigned f, unsigned fs, unsigned ft, unsigned bc) { return vu2(0x08 + bc, f, fs, ft); }
uint32_t vmaddBc(unsigned f, unsigned fd, unsigned fs, unsigned ft, unsigned bc) { return vu1(0x08 + bc, f, fd, fs, ft); }
uint32_t vmul(unsigned f, unsigned fd, unsigned fs, unsigned ft) { return vu1(0x2A, f, fd, fs, ft); }
uint32_t vadd(unsigned f, unsigned fd, unsigned fs, unsigned ft) { return vu1(0x28, f, fd, fs, ft); }
uint32_t vsub(unsigned f, unsigned fd, unsigned fs, unsigned ft) { return vu1(0x2C, f, fd, fs, ft); }
uint32_t vmulq(unsigned f, unsigned fd, unsigned fs) { return vu1(0x1C, f, fd, fs, 0); }
uint32_t vmove(unsigned f, unsigned ft, unsigned fs) { return vu2(0x30, f, fs, ft); }
// The branch reaches four words past its delay slot, index 5 when it stands at index 0. The delay
// slot case leaves `entries` empty, so its expected run goes on across that target.
constexpr uint32_t kBeq = 0x10000004, kNop = 0;
const uint32_t kVnop = vu2(0x2F, 0, 0, 0), kVwaitq = vu2(0x3B, 0, 0, 0);

std::vector<Insn> program(const std::vector<uint32_t>& words) {
  std::vector<Insn> code;
  for (size_t k = 0; k < words.size(); ++k) code.push_back(decode(words[k], kBase + 4 * static_cast<uint32_t>(k)));
  return code;
}
uint32_t pcOf(size_t index) { return kBase + 4 * static_cast<uint32_t>(index); }

// A matrix column: ACC = m1 x v.x + m2 x v.y + m3 x v.z, out = ACC + m4 x v.w.
std::vector<uint32_t> column(unsigned field, unsigned out) {
  return {vmulaBc(field, 1, 5, 0), vmaddaBc(field, 2, 5, 1), vmaddaBc(field, 3, 5, 2), vmaddBc(field, out, 4, 5, 3)};
}
std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What a case expects, with the first member as a word index instead of a pc. Inputs are compared
// as a sequence, so they stand in order of first read: fs, ft, then the accumulator, member by
// member, with lanes of later reads merged into the first entry. A full column reads x, y, z and w
// of vf5 in turn, which gives 1 | 2 | 4 | 8 = 15.
struct PlannedRun {
  size_t first;
  std::vector<bool> proven;
  std::vector<std::pair<unsigned, unsigned>> inputs;  // register, lanes
};
struct Case {
  const char* name;
  std::vector<uint32_t> words;
  std::set<size_t> entries;
  std::vector<PlannedRun> runs;
};

TEST(Vu0Runs, PlansRunsWhereTheirTestPays) {
  const std::vector<std::pair<unsigned, unsigned>> columnInputs = {{1, 15}, {5, 15}, {2, 15}, {3, 15}, {4, 15}};
  const Case cases[] = {
      {"a matrix column", column(kXyzw, 9), {}, {{0, {true, true, true, true}, columnInputs}}},
      {"xyz fields test only the lanes read (the broadcast operand whole)",
       column(kXyz, 9),
       {},
       {{0, {true, true, true, true}, {{1, 7}, {5, 15}, {2, 7}, {3, 7}, {4, 7}}}}},
      // The square of a sum of four products may leave the normal range.
      {"a product of sums is not proven",
       column(kXyzw, 9) + std::vector<uint32_t>{vmul(kXyzw, 6, 9, 9)},
       {},
       {{0, {true, true, true, true, false}, columnInputs}}},
      // Four products of window values and their three sums are bounded;
      // the fifth term takes the magnitude past 2^127.
      {"a fifth term is not proven",
       std::vector<uint32_t>{vmulaBc(kXyzw, 1, 5, 0), vmaddaBc(kXyzw, 2, 5, 1), vmaddaBc(kXyzw, 3, 5, 2),
                             vmaddaBc(kXyzw, 4, 5, 3), vmaddBc(kXyzw, 9, 6, 5, 0)},
       {},
       {{0, {true, true, true, true, false}, {{1, 15}, {5, 15}, {2, 15}, {3, 15}, {4, 15}, {6, 15}}}}},
      // Later members read earlier results, not the registers as they were;
      // a sum of four products has no room left for a further sum.
      {"results read later are no inputs",
       std::vector<uint32_t>{vmulaBc(kXyzw, 1, 5, 0), vmaddBc(kXyzw, 9, 2, 5, 1), vsub(kXyzw, 10, 9, 1),
                             vadd(kXyzw, 11, 10, 9)},
       {},
       {{0, {true, true, true, true}, {{1, 15}, {5, 3}, {2, 15}}}}},
      {"a sum of a full column is not proven",
       column(kXyzw, 9) + std::vector<uint32_t>{vsub(kXyzw, 10, 9, 1)},
       {},
       {{0, {true, true, true, true, false}, columnInputs}}},
      {"an entry inside splits it into halves too small to pay", column(kXyzw, 9), {2}, {}},
      {"an entry at the first member keeps it", column(kXyzw, 9), {0}, {{0, {true, true, true, true}, columnInputs}}},
      {"a delay slot is no member",
       std::vector<uint32_t>{kBeq} + column(kXyzw, 9) + column(kXyzw, 10),
       {},
       {{2, {true, true, true, true, true, true, true}, {{2, 15}, {5, 15}, {kAcc, 15}, {3, 15}, {4, 15}, {1, 15}}}}},
      {"a Q operand ends a run",
       column(kXyzw, 9) + std::vector<uint32_t>{vmulq(kXyzw, 6, 9)} + column(kXyzw, 10),
       {},
       {{0, {true, true, true, true}, columnInputs}, {5, {true, true, true, true}, columnInputs}}},
      {"other operations end a run",
       std::vector<uint32_t>{vmulaBc(kXyzw, 1, 5, 0), vmove(kXyzw, 7, 1), vmaddaBc(kXyzw, 2, 5, 1), kNop},
       {},
       {}},
      // Runs are emitted with their first member, which VNOP and VWAITQ are not.
      {"a VWAITQ opens no run", std::vector<uint32_t>{kVwaitq} + column(kXyzw, 9), {}, {{1, {true, true, true, true}, columnInputs}}},
      {"a VNOP at an entry opens no run", std::vector<uint32_t>{kVnop} + column(kXyzw, 9), {0}, {{1, {true, true, true, true}, columnInputs}}},
      {"a VNOP inside a run stays in it",
       std::vector<uint32_t>{vmulaBc(kXyzw, 1, 5, 0), kVnop, vmaddaBc(kXyzw, 2, 5, 1), vmaddaBc(kXyzw, 3, 5, 2), vmaddBc(kXyzw, 9, 4, 5, 3)},
       {},
       {{0, {true, true, true, true, true}, columnInputs}}},
      {"two lone sums do not pay", std::vector<uint32_t>{vadd(kXyzw, 3, 1, 2), vadd(kXyzw, 4, 1, 2)}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<uint32_t> entries;
    for (size_t e : c.entries) entries.insert(pcOf(e));
    const Vu0RunPlan plan = planVu0Runs(program(c.words), entries);
    ASSERT_EQ(plan.runs.size(), c.runs.size());
    size_t members = 0;
    for (const PlannedRun& want : c.runs) {
      const auto it = plan.runs.find(pcOf(want.first));
      ASSERT_NE(it, plan.runs.end()) << "run at " << want.first;
      const Vu0Run& run = it->second;
      EXPECT_EQ(run.proven, want.proven);
      std::vector<std::pair<unsigned, unsigned>> inputs;
      for (const Vu0RunInput& in : run.inputs) inputs.emplace_back(in.reg, in.lanes);
      EXPECT_EQ(inputs, want.inputs);
      for (size_t k = 0; k < run.ops.size(); ++k) {
        EXPECT_EQ(run.ops[k].pc, pcOf(want.first + k));
        if (k) EXPECT_TRUE(plan.rest.count(pcOf(want.first + k)));
      }
      // A run's first member is its key in `runs` and does not count towards `rest`. The size
      // check after the loop then shows that `rest` holds nothing beyond the members just looked
      // up.
      members += run.ops.size() - 1;
    }
    EXPECT_EQ(plan.rest.size(), members);
  }
}

// The proof itself: runs of window inputs computed on the host, every
// written lane of a proven member (and its product) is zero or normal.
// Inputs sit at the window's edges, with cancelling sums.
float windowValue(std::mt19937& rng) {
  // The edges are listed twice to weigh them: 76 stands for 2^-51, and 188 with a full mantissa is
  // just under 2^62. Of ten draws about one is a signed zero, seven use this table and two spread
  // over the whole window.
  static constexpr unsigned kExponents[] = {kVu0WindowLow, kVu0WindowLow, kVu0WindowLow + 1, 127,
                                            kVu0WindowHigh - 1, kVu0WindowHigh, kVu0WindowHigh};
  const unsigned pick = rng() % 10;
  if (pick == 0) return (rng() & 1) ? -0.0f : 0.0f;
  const unsigned exponent = pick < 8 ? kExponents[rng() % 7] : kVu0WindowLow + rng() % (kVu0WindowHigh - kVu0WindowLow + 1);
  uint32_t mantissa = static_cast<uint32_t>(rng() & 0x7FFFFF);
  if (rng() % 3 == 0) mantissa = rng() % 2 ? 0x7FFFFF : 1;
  if (exponent == kVu0WindowLow && mantissa == 0) mantissa = 1;  // the test refuses that one
  return std::bit_cast<float>(static_cast<uint32_t>((rng() & 0x80000000u) | exponent << 23 | mantissa));
}
// Infinity and NaN fail by exponent 255, subnormals by exponent 0 with a nonzero mantissa. Testing
// the bits of a zero rejects a subnormal even in a host mode that compares it equal to zero; the
// shift drops the sign, so -0 passes.
bool zeroOrNormal(float f) {
  const uint32_t e = (std::bit_cast<uint32_t>(f) >> 23) & 0xFF;
  return f == 0.0f ? (std::bit_cast<uint32_t>(f) << 1) == 0 : e != 0 && e != 255;
}

struct Machine {
  std::array<std::array<float, 4>, 33> vf{};
};
// One member on the host, lane by lane; false when a proven lane left the range.
bool run(Machine& m, const Insn& i, bool proven) {
  const unsigned field = vuField(i);
  const VuForm form = vuForm(i);
  const bool toAcc = i.op == Op::VMULA || i.op == Op::VMADDA || i.op == Op::VMSUBA || i.op == Op::VADDA ||
                     i.op == Op::VSUBA;
  // Results collect in a copy of the destination. Lanes outside the field keep their old value,
  // and a destination that is also a source is not overwritten while later lanes still read it.
  // The second program below needs the former: its VMUL reads the w lane of vf9, which the xyz
  // column leaves alone.
  std::array<float, 4> out = toAcc ? m.vf[kAcc] : m.vf[vuFd(i)];
  bool ok = true;
  for (unsigned k = 0; k < 4; ++k) {
    if (!(field & (8u >> k))) continue;
    const float a = m.vf[vuFs(i)][k], b = m.vf[vuFt(i)][form.kind == VuOperand::Broadcast ? form.lane : k];
    const float acc = m.vf[kAcc][k];
    float r = 0, p = 0;
    switch (i.op) {
      case Op::VADD: case Op::VADDA: r = a + b; break;
      case Op::VSUB: case Op::VSUBA: r = a - b; break;
      case Op::VMUL: case Op::VMULA: r = a * b; break;
      // The product is kept apart because the sum can hide it: with acc = 1 and p = 2^-130, r is 1
      // and normal while p is subnormal.
      case Op::VMADD: case Op::VMADDA: p = a * b, r = acc + p; break;
      case Op::VMSUB: case Op::VMSUBA: p = a * b, r = acc - p; break;
      default: ADD_FAILURE() << "not a member"; return false;
    }
    // A member not proven is still computed, since later members may read its result, but its
    // range is not judged.
    if (proven) ok = ok && zeroOrNormal(r) && zeroOrNormal(p);
    out[k] = r;
  }
  (toAcc ? m.vf[kAcc] : m.vf[vuFd(i)]) = out;
  return ok;
}

TEST(Vu0Runs, ProvenResultsOfWindowInputsAreZeroOrNormal) {
  const std::vector<uint32_t> programs[] = {
      column(kXyzw, 9) + column(kXyzw, 10) + std::vector<uint32_t>{vsub(kXyzw, 11, 9, 10), vadd(kXyzw, 12, 11, 9)},
      column(kXyz, 9) + std::vector<uint32_t>{vmul(kXyzw, 6, 9, 9), vsub(kXyzw, 7, 6, 1)},
      {vmul(kXyzw, 3, 1, 2), vmul(kXyzw, 4, 5, 6), vsub(kXyzw, 7, 3, 4), vadd(kXyzw, 8, 7, 7)},
      // Doubling a product: the fourth sum may reach 2^128.
      {vmul(kXyzw, 3, 1, 2), vadd(kXyzw, 4, 3, 3), vadd(kXyzw, 5, 4, 4), vadd(kXyzw, 6, 5, 5), vadd(kXyzw, 7, 6, 6),
       vadd(kXyzw, 8, 7, 7)},
  };
  std::mt19937 rng(52);
  for (const auto& words : programs) {
    const Vu0RunPlan plan = planVu0Runs(program(words), {});
    ASSERT_EQ(plan.runs.size(), 1u);
    const Vu0Run& r = plan.runs.begin()->second;
    for (int trial = 0; trial < 20000; ++trial) {
      Machine m;
      for (const Vu0RunInput& in : r.inputs)
        for (unsigned k = 0; k < 4; ++k) m.vf[in.reg][k] = windowValue(rng);
      // Cancellation: now and then vf5 x vf6 is vf1 x vf2 or within an ulp
      // of each factor.
      if (trial % 4 == 0)
        for (unsigned k = 0; k < 4; ++k) {
          // With equal factors vf3 - vf4 in the third program is exactly zero; with factors an ulp
          // apart it can be a tiny remainder. That is still normal: nonzero window products are at
          // least 2^-102, so they and their differences are multiples of 2^-125, above the least
          // normal 2^-126.
          m.vf[5][k] = m.vf[1][k];
          const uint32_t b = std::bit_cast<uint32_t>(m.vf[2][k]);
          // Trials 4, 12, 20 copy the factor, trials 0, 8, 16 set its low bit. A zero is copied in
          // both, because setting the bit would make it a subnormal outside the window.
          m.vf[6][k] = (b << 1) == 0 || trial % 8 ? m.vf[2][k] : std::bit_cast<float>(b | 1);
        }
      for (size_t k = 0; k < r.ops.size(); ++k)
        ASSERT_TRUE(run(m, r.ops[k], r.proven[k])) << "member " << k << " trial " << trial;
    }
  }
}

}  // namespace
}  // namespace ee_translate
