#include "tools/ee_translate/float_lanes.h"

#include <gtest/gtest.h>

#include <random>

namespace ee_translate {
namespace {

constexpr uint32_t kBase = 0x100000;

// COP1 single-format words: ft, fs, fd as the assembler orders fd, fs, ft.
uint32_t cop1(unsigned funct, unsigned fd, unsigned fs, unsigned ft) {
  return 0x46000000u | ft << 16 | fs << 11 | fd << 6 | funct;
}
uint32_t add(unsigned fd, unsigned fs, unsigned ft) { return cop1(0, fd, fs, ft); }
uint32_t sub(unsigned fd, unsigned fs, unsigned ft) { return cop1(1, fd, fs, ft); }
uint32_t mul(unsigned fd, unsigned fs, unsigned ft) { return cop1(2, fd, fs, ft); }
uint32_t mov(unsigned fd, unsigned fs) { return cop1(6, fd, fs, 0); }
uint32_t lwc1(unsigned ft, unsigned off) { return 0xC4000000u | 4u << 21 | ft << 16 | off; }
uint32_t swc1(unsigned ft, unsigned off) { return 0xE4000000u | 4u << 21 | ft << 16 | off; }
constexpr uint32_t kSyscall = 0x0000000C, kBc1f = 0x45000002, kNop = 0;

std::vector<Insn> program(const std::vector<uint32_t>& words) {
  std::vector<Insn> code;
  for (size_t k = 0; k < words.size(); ++k) code.push_back(decode(words[k], kBase + 4 * static_cast<uint32_t>(k)));
  return code;
}
uint32_t pcOf(size_t index) { return kBase + 4 * static_cast<uint32_t>(index); }

// Members of each group, as word indices per lane (-1: padding).
std::vector<std::array<int, 4>> layout(const FloatLanePlan& plan) {
  std::vector<std::array<int, 4>> out;
  for (const LaneGroup& g : plan.groups) {
    std::array<int, 4> lanes;
    for (int k = 0; k < 4; ++k) lanes[k] = g.pc[k] ? static_cast<int>((g.pc[k] - kBase) / 4) : -1;
    out.push_back(lanes);
  }
  return out;
}

TEST(FloatLanes, GroupsFormWhereOperandsAreReady) {
  using L = std::vector<std::array<int, 4>>;
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    std::set<uint32_t> entries;
    L groups;
  };
  const Case cases[] = {
      {"four products of one operand", {mul(2, 0, 28), mul(1, 0, 20), mul(3, 0, 25), mul(0, 0, 18)}, {}, {{0, 1, 2, 3}}},
      {"a chain stays scalar", {mul(1, 2, 3), mul(4, 1, 5), mul(6, 4, 7)}, {}, {}},
      {"an operand loaded between the members", {mul(1, 2, 3), lwc1(5, 0), mul(4, 5, 3)}, {}, {}},
      {"the register it overwrites is read between", {mul(1, 0, 3), swc1(4, 0), mul(4, 0, 5)}, {}, {{0, 2, -1, -1}}},
      {"one destination twice, read between", {mul(7, 4, 15), add(3, 3, 7), mul(7, 4, 22)}, {}, {{0, 2, -1, -1}}},
      {"different operations do not mix", {mul(1, 0, 3), add(4, 0, 5), sub(6, 0, 7)}, {}, {}},
      {"an entry point splits", {mul(1, 0, 3), mul(4, 0, 5)}, {pcOf(1)}, {}},
      {"a syscall splits", {mul(1, 0, 3), kSyscall, mul(4, 0, 5)}, {}, {}},
      {"a delay slot joins the groups before its branch", {mul(1, 0, 3), kBc1f, mul(4, 0, 5), mul(6, 0, 5)}, {},
       {{0, 2, -1, -1}}},
      {"a delay slot starts no group", {kBc1f, mul(1, 0, 3), mul(4, 0, 5)}, {}, {}},
      {"a delay slot that is an entry stays out", {mul(1, 0, 3), kBc1f, mul(4, 0, 5)}, {pcOf(2)}, {}},
      {"unalike members only join a lone one", {mul(1, 2, 3), mul(4, 5, 6), mul(7, 8, 9)}, {}, {{0, 1, 2, -1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(layout(planFloatLanes(program(c.words), c.entries)), c.groups) << c.what;
}

// The sums of two product groups: each sum takes the lane of the product
// it adds to. All three groups can be computed at the first product, so
// they form one batch there and the sums read the products' lanes (their
// registers are written later); a group whose operand is loaded later
// starts a batch of its own.
TEST(FloatLanes, SumsFollowTheLanesOfTheirProductsInOneBatch) {
  const std::vector<uint32_t> words = {
      mul(3, 0, 18), mul(7, 6, 17), mul(2, 0, 28), mul(11, 6, 26),  // 0..3
      mul(1, 0, 20), mul(10, 6, 31), add(3, 3, 7), mul(6, 6, 23),   // 4..7
      mul(0, 0, 25), add(1, 1, 10), add(0, 0, 6), add(2, 2, 11),    // 8..11
      lwc1(4, 0), mul(12, 4, 13), mul(13, 4, 14)};                  // 12..14
  const FloatLanePlan plan = planFloatLanes(program(words), {});
  ASSERT_EQ(layout(plan),
            (std::vector<std::array<int, 4>>{{0, 2, 4, 8}, {1, 3, 5, 7}, {6, 11, 9, 10}, {13, 14, -1, -1}}));
  for (size_t g = 0; g < 3; ++g) EXPECT_EQ(plan.groups[g].at, pcOf(0));
  EXPECT_EQ(plan.groups[3].at, pcOf(13));
  // add f0 = f0 + f6 (lane 3) and add f3 = f3 + f7 (lane 0) read the
  // products' lanes 3 and 0.
  const LaneGroup& sums = plan.groups[2];
  for (unsigned k : {0u, 3u})
    for (int o = 0; o < 2; ++o) {
      EXPECT_EQ(sums.src[k][o].group, o) << k;
      EXPECT_EQ(sums.src[k][o].lane, k);
    }
  // The later products read f4 from its register.
  EXPECT_EQ(plan.groups[3].src[0][0].group, -1);
  EXPECT_EQ(plan.groups[3].src[0][0].reg, 4u);
}

// Products of one operand that feed sums in another order take the lanes
// of the sums they feed.
TEST(FloatLanes, ProductsTakeTheLanesOfTheChainsTheyJoin) {
  const std::vector<uint32_t> words = {
      mul(1, 0, 10), mul(2, 0, 11), mul(3, 0, 12),   // chains in lanes 0, 1, 2
      mul(7, 4, 13), mul(6, 4, 14), mul(5, 4, 15),   // feed chains 2, 0, 1
      add(1, 1, 6), add(2, 2, 5), add(3, 3, 7)};
  EXPECT_EQ(layout(planFloatLanes(program(words), {})),
            (std::vector<std::array<int, 4>>{{0, 1, 2, -1}, {4, 5, 3, -1}, {6, 7, 8, -1}}));
}

// Runs a program on host floats twice, in order and as planned (each batch
// computed at its compute point from its spelled operands, each member's
// register written at its own place), and compares every register after
// every instruction. Random programs over few registers make every kind
// of overlap between members and the code around them.
struct Machine {
  std::array<float, 33> f{};
  std::vector<std::array<float, 4>> lanes;
};
float alu(Op op, float a, float b) { return op == Op::ADD_S ? a + b : op == Op::SUB_S ? a - b : a * b; }
void step(Machine& m, const Insn& i, size_t index) {
  switch (i.op) {
    case Op::ADD_S: case Op::SUB_S: case Op::MUL_S: m.f[i.sa] = alu(i.op, m.f[i.rd], m.f[i.rt]); break;
    case Op::MOV_S: m.f[i.sa] = m.f[i.rd]; break;
    case Op::LWC1: m.f[i.rt] = static_cast<float>(index) * 0.75f + static_cast<float>(i.uimm); break;
    default: break;
  }
}
void plannedStep(Machine& m, const FloatLanePlan& plan, const Insn& i, size_t index) {
  auto read = [&](const LaneSource& s) { return s.group < 0 ? m.f[s.reg] : m.lanes[s.group][s.lane]; };
  for (size_t g = 0; g < plan.groups.size(); ++g)
    if (plan.groups[g].at == i.pc)
      for (int k = 0; k < 4; ++k)
        m.lanes[g][k] = alu(plan.groups[g].op, read(plan.groups[g].src[k][0]), read(plan.groups[g].src[k][1]));
  const LaneSlot* slot = plan.slot(i.pc);
  if (!slot) return step(m, i, index);
  m.f[i.sa] = m.lanes[slot->group][slot->lane];
}

TEST(FloatLanes, PlannedProgramsKeepEveryRegisterAtEveryInstruction) {
  std::mt19937 rng(1234);
  size_t grouped = 0;
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<uint32_t> words;
    auto r = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    for (int k = 0; k < 40; ++k) {
      const unsigned kind = r(22), a = r(8), b = r(8), c = r(8);
      words.push_back(kind < 6 ? mul(a, b, c) : kind < 11 ? add(a, b, c) : kind < 13 ? sub(a, b, c)
                      : kind < 15 ? lwc1(a, r(64)) : kind < 17 ? mov(a, b) : kind < 19 ? swc1(a, 0)
                      : kind == 19 ? kSyscall : kind == 20 ? kBc1f : kNop);
    }
    const std::vector<Insn> code = program(words);
    const std::set<uint32_t> entries = {pcOf(r(40)), pcOf(r(40))};
    const FloatLanePlan plan = planFloatLanes(code, entries);
    grouped += plan.slots.size();
    Machine in, planned;
    for (int k = 0; k < 33; ++k) in.f[k] = planned.f[k] = 1.0f + static_cast<float>(k) * 0.5f;
    planned.lanes.assign(plan.groups.size(), {});
    for (size_t t = 0; t < code.size(); ++t) {
      step(in, code[t], t);
      plannedStep(planned, plan, code[t], t);
      ASSERT_EQ(in.f, planned.f) << "trial " << trial << " after instruction " << t;
    }
  }
  EXPECT_GT(grouped, 1000u);  // the programs exercise the grouping itself
}

}  // namespace
}  // namespace ee_translate
