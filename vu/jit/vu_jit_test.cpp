// Translated code: block formation, exits and links, budget checks, the
// code cache and the hand-over to the interpreter.
#include "vu/jit/vu_jit.h"
#include "vu/vu_test_rig.h"

namespace halx::vu {
namespace {

const jit::VuJitCode* codeOf(VuRig& rig) { return rig.vu.jit().code(); }
u64 blocks(VuRig& rig) { return codeOf(rig) ? codeOf(rig)->blocksCompiled : 0; }

std::string repeat(const std::string& line, int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s += line + "\n";
  return s;
}

// Runs `source` translated and interpreted; both must end alike.
struct Pair {
  VuRig jit{1}, interp{1};
  explicit Pair(const std::string& source, u8 unit = 1) : jit(unit), interp(unit) {
    jit.load(source);
    interp.load(source);
    interp.vu.jit().forceInterpreter = true;
  }
  void start(u64 budget = 65536) {
    jit.start(0, budget);
    interp.start(0, budget);
  }
  void expectSameEnd() {
    EXPECT_EQ(jit.vu.cycle, interp.vu.cycle);
    EXPECT_EQ(jit.vu.pc, interp.vu.pc);
    EXPECT_EQ(jit.vu.programCut(), interp.vu.programCut());
    for (int n = 0; n < 32; ++n) EXPECT_EQ(jit.vu.vf[n], interp.vu.vf[n]) << "vf" << n;
    for (int n = 0; n < 16; ++n) EXPECT_EQ(jit.vu.vi[n], interp.vu.vi[n]) << "vi" << n;
    EXPECT_EQ(jit.data, interp.data);
    EXPECT_EQ(jit.vu.mac, interp.vu.mac);
    EXPECT_EQ(jit.vu.status, interp.vu.status);
    EXPECT_EQ(jit.vu.clip, interp.vu.clip);
    EXPECT_EQ(jit.vu.q, interp.vu.q);
    EXPECT_EQ(jit.vu.p, interp.vu.p);
    EXPECT_EQ(jit.packets, interp.packets);
  }
  // The same registers and data in both units.
  void setVf(int reg, float x, float y, float z, float w) {
    jit.setVf(reg, x, y, z, w);
    interp.vu.vf[reg] = jit.vu.vf[reg];
  }
  void setVi(int reg, i32 value) { jit.vu.vi[reg] = interp.vu.vi[reg] = value; }
  void writeQuad(u32 qw, u32 x, u32 y, u32 z, u32 w) {
    jit.writeQuad(qw, x, y, z, w);
    interp.writeQuad(qw, x, y, z, w);
  }
};

TEST(VuJit, StallsAndStopsAsTheInterpreter) {
  struct Row {
    const char* program;
    u64 cycles;
  } rows[] = {
      // ADD then a reader: 3 stall cycles; with a pair between them, 2.
      {"add.xyzw vf1, vf2, vf3\n mul.xyzw vf4, vf1, vf1 [e]\n nop\n", 8},
      {"add.xyzw vf1, vf2, vf3\n nop\n mul.xyzw vf4, vf1, vf1 [e]\n nop\n", 8},
      {"add.x vf1, vf2, vf3\n add.y vf4, vf1, vf1 [e]\n nop\n", 5},
      // The outer product reads fs rotated: a write of fs.y stalls OPMULA.x.
      {"abs.y vf5, vf7\n opmula.x acc, vf5, vf3 [e]\n nop\n", 6},
      // ILW then a reader of its register waits 4 cycles after the load.
      {"nop | ilw.x vi3, 0(vi0)\n nop | iaddiu vi4, vi3, 1 [e]\n nop\n", 6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.program);
    Pair p(r.program);
    p.start();
    EXPECT_EQ(p.jit.vu.cycle, r.cycles);
    EXPECT_GE(blocks(p.jit), 1u);
    p.expectSameEnd();
  }
}

// Exact-flags mode with the MAC and status values read: the values each
// operation queues, and the cycle they appear, equal the interpreter's for
// operands the inline rule judges (ordinary values, exact zero sums, zero
// factors) and for those it hands to the interpreter (underflow, overflow,
// the largest float, factors outside the safe window).
TEST(VuJit, QueuedFlagValuesMatchTheInterpreter) {
  const char* ops[] = {"add.xyzw vf3, vf1, vf2", "sub.xz vf3, vf1, vf2",      "mul.xyzw vf0, vf1, vf2",
                       "mula.xyzw acc, vf1, vf2", "madd.xyzw vf3, vf1, vf2",  "msub.xyw vf3, vf1, vf2",
                       "maddx.yz vf3, vf1, vf2",  "opmsub.xyz vf3, vf1, vf2", "opmula.xyzw acc, vf1, vf2"};
  struct Operands {
    u32 a[4], b[4];
  } rows[] = {
      {{0x3FC00000, 0xC0000000, 0x40400000, 0x40800000}, {0x40000000, 0x40000000, 0xBF800000, 0x3F000000}},
      {{0x3F800000, 0x40000000, 0x40400000, 0x40800000}, {0xBF800000, 0xC0000000, 0xC0400000, 0xC0800000}},
      {{0, 0x80000000, 0, 0x40A00000}, {0x40400000, 0x40000000, 0x80000000, 0}},
      {{0x1E3CE508, 0x1E3CE508, 0x9E3CE508, 0x3F800000}, {0x1E3CE508, 0x9E3CE508, 0x1E3CE508, 0x3F800000}},
      {{0x0DA24260, 0x0DA24260, 0x8DA24260, 0x3F800000}, {0x0DA24260, 0x8DA24260, 0x0DA24260, 0x3F800000}},
      {{0x7F000000, 0xFF000000, 0x7F000000, 0x3F800000}, {0x7F000000, 0xFF000000, 0x3F800000, 0x7F000000}},
      {{0x7F7FFFFF, 0xFF7FFFFF, 0x3F800000, 0}, {0, 0, 0x7F7FFFFF, 0x7F7FFFFF}},
      {{0x1F000000, 0x3F800000, 0x5F000000, 0x40000000}, {0x60000000, 0x3F800000, 0x1F800000, 0x40000000}},
  };
  for (const char* op : ops)
    for (const Operands& r : rows) {
      SCOPED_TRACE(std::string(op) + " a.x=" + std::to_string(r.a[0]));
      Pair p(std::string(op) + "\n nop | fmand vi1, vi5\n nop | fmand vi2, vi5\n nop | fsand vi3, 0xfff\n"
             " nop | fmand vi4, vi5\n nop | fsand vi6, 0xfff [e]\n nop\n");
      for (VuRig* rig : {&p.jit, &p.interp}) {
        rig->setVfBits(1, r.a[0], r.a[1], r.a[2], r.a[3]);
        rig->setVfBits(2, r.b[0], r.b[1], r.b[2], r.b[3]);
        rig->vu.acc = Vec4{{0x3F800000, 0xBF800000, 0, 0x40000000}};
      }
      p.setVi(5, 0xFFFF);
      p.start();
      EXPECT_TRUE(p.jit.vu.exactFlags);
      p.expectSameEnd();
    }
}

// Fast mode clamps a register only when it holds exponent 255: denormals
// pass bitwise (ABS) or compare as zero and keep their bits (MAX, MINI).
TEST(VuJit, FastAndExactFormsOfAbsMaxMini) {
  struct Row {
    const char* upper;
    Vec4 vf1, vf2;
    u32 fastX, exactX;
  } rows[] = {
      {"abs.x vf3, vf1", {{0x80000005}}, {}, 0x00000005, 0},
      {"max.x vf3, vf1, vf2", {{0x80000005}}, {{0xBF800000}}, 0x80000005, 0x80000000},
      {"mini.x vf3, vf1, vf2", {{0x80000005}}, {{0x3F800000}}, 0x80000005, 0x80000000},
      {"maxy.x vf3, vf1, vf2", {{0x80000005}}, {{0, 0xBF800000}}, 0x80000005, 0x80000000},
      // Another lane holds an infinity: the whole register is clamped.
      {"max.x vf3, vf1, vf2", {{0x80000005, 0x7F800000}}, {{0xBF800000}}, 0x80000000, 0x80000000},
  };
  for (const Row& r : rows)
    for (bool exact : {false, true}) {
      SCOPED_TRACE(std::string(r.upper) + (exact ? " exact" : " fast"));
      // An FSAND reader makes the program exact without making a flag live.
      Pair p(std::string(r.upper) + (exact ? " | fsand vi1, 0" : "") + "\n nop [e]\n nop\n");
      for (VuRig* rig : {&p.jit, &p.interp}) {
        rig->vu.vf[1] = r.vf1;
        rig->vu.vf[2] = r.vf2;
      }
      p.start();
      EXPECT_EQ(p.jit.vu.exactFlags, exact);
      EXPECT_EQ(p.interp.vu.vf[3][0], exact ? r.exactX : r.fastX);
      EXPECT_EQ(p.jit.vu.vf[3][0], exact ? r.exactX : r.fastX);
      EXPECT_EQ(blocks(p.jit), 1u);
    }
}

// Lanes still being written read as the interpreter holds them (settled),
// in a block and after a hand-over: they decide whether fast mode clamps a
// whole operand of a bitwise MAX, MINI or ABS.
TEST(VuJit, LanesStillInFlightReadAsTheInterpreterHoldsThem) {
  struct Row {
    const char* program;
    u32 vf8w;
  } rows[] = {
      // FTOI0 of 0x4EFF0000 gives 0x7F800000 in vf1.x, exponent 255; until it
      // lands the denormal vf1.w passes bitwise.
      {"ftoi0.x vf1, vf3\n miniw.w vf8, vf2, vf1w\n nop [e]\n nop\n", 0x40},
      {"ftoi0.x vf1, vf3\n mini.w vf8, vf1, vf2\n nop [e]\n nop\n", 0x40},
      {"ftoi0.x vf1, vf3\n abs.w vf8, vf1\n nop [e]\n nop\n", 0x40},
      {"ftoi0.x vf1, vf3\n nop\n nop\n nop\n miniw.w vf8, vf2, vf1w\n nop [e]\n nop\n", 0},
      // MFP observes the running EFU: the block ends and the interpreter
      // steps the MINI.
      {"ftoi0.x vf1, vf3 | esum vf4\n mini.w vf8, vf1, vf2 | mfp.x vf5\n nop [e]\n nop\n", 0x40},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.program);
    Pair p(r.program);
    for (VuRig* rig : {&p.jit, &p.interp}) {
      rig->vu.vf[1] = Vec4{{0, 0, 0, 0x40}};
      rig->vu.vf[2] = Vec4{{0, 0, 0, 0x3F800000}};
      rig->vu.vf[3] = Vec4{{0x4EFF0000}};
    }
    p.start();
    EXPECT_FALSE(p.jit.vu.exactFlags);
    EXPECT_EQ(p.interp.vu.vf[8][3], r.vf8w);
    EXPECT_GT(blocks(p.jit), 0u);
    p.expectSameEnd();
  }
}

// Queued flag writes (inline, or by the interpreter's executors when the
// pair's upper half queues in the same cycle) land four cycles later and
// readers see them when due; a block
// ends before a pair that would observe a running divider or EFU (the interpreter steps until the pipeline is clean, then
// translated code takes over).
TEST(VuJit, HelperPairsStageAndHandOverAsTheInterpreter) {
  struct Row {
    const char* program;
    u64 pairsTranslated;
    int reg;
    i32 value;  // vi[reg] at the stop
  } rows[] = {
      {"nop | fcset 0x123456\n nop | fcget vi2\n nop\n nop | fcget vi3\n nop | fcget vi4 [e]\n nop\n", 6, 4, 0x456},
      {"nop | fcset 0x123456\n nop | fcget vi2\n nop\n nop | fcget vi3\n nop | fcget vi4 [e]\n nop\n", 6, 3, 0},
      {"clipw.xyz vf1, vf2\n clipw.xyz vf3, vf2\n nop\n nop\n nop | fcget vi1\n nop | fcget vi2 [e]\n nop\n", 7, 2,
       0x940},
      // CLIP against a zero w judges against 0x7FFFFF; FCSET in the CLIP's
      // own pair replaces its judgement.
      {"clipw.xyz vf1, vf4\n nop\n nop\n nop\n nop | fcget vi1 [e]\n nop\n", 6, 1, 0x25},
      {"clipw.xyz vf1, vf4 | fcset 0x000777\n nop\n nop\n nop\n nop | fcand 0x000700 [e]\n nop\n", 6, 1, 1},
      {"clipw.xyz vf1, vf4 | fcset 0x000777\n nop\n nop\n nop\n nop | fcget vi2 [e]\n nop\n", 6, 2, 0x777},
      // FSSET in the pair of a flag-producing MUL overrides its status.
      {"mul.x vf3, vf1, vf1 | fsset 0\n nop | fmand vi1, vi5\n nop | fseq vi1, 0 [e]\n nop\n", 4, 1, 1},
      {"sub.xyzw vf3, vf1, vf1\n nop\n nop\n nop\n nop | fmand vi1, vi5 [e]\n nop\n", 6, 1, 0xF},
      {"mul.xyzw vf3, vf1, vf2\n nop | fmand vi1, vi5\n nop\n nop\n nop | fsand vi2, 0xfff [e]\n nop\n", 6, 1, 0},
      {"nop | iaddiu vi1, vi0, 3\n nop | div vf1.x, vf2.x\n nop | waitq\n mulq.x vf3, vf1 [e]\n nop\n", 5, 1, 3},
      {"nop | div vf1.x, vf4.x\n nop | waitq\n nop | fsand vi1, 0xfff [e]\n nop\n", 4, 1, 0x820},
      {"nop | esum vf1\n nop | waitp\n nop | mfp.x vf5 [e]\n nop\n", 4, 0, 0},
      // Waits for the divider or the EFU, and readers of Q and P, run in
      // the block.
      {"nop | div vf1.x, vf2.x\n nop | iaddiu vi1, vi0, 1\n add.x vf5, vf1, vf2\n nop | waitq\n"
       " mulq.x vf3, vf1 [e]\n nop\n", 6, 1, 1},
      {"nop | esum vf1\n nop | iaddiu vi1, vi0, 2\n nop | waitp\n nop | mfp.x vf5 [e]\n nop\n", 5, 1, 2},
      // Three EFU results, the third in the first one's slot before the
      // second is committed: P ends as the last one due.
      {"nop | ercpr vf1.x\n nop | eleng vf2\n nop | esqrt vf1.y\n nop | waitp\n nop | mfp.x vf5 [e]\n nop\n", 6,
       0, 0},
      {"nop | xgkick vi6\n nop | iaddiu vi1, vi0, 1 [e]\n nop\n", 3, 1, 1},
      // A DIV in a delay slot ends the block with its branch; the
      // interpreter steps the wait, translated code the rest.
      {"nop | b next\n nop | div vf1.x, vf2.x\nnext: nop | waitq\n mulq.x vf3, vf1 [e]\n nop\n", 4, 0, 0},
      // Units started by an E-bit pair or its delay slot run dry at the stop.
      {"nop | iaddiu vi1, vi0, 7\n nop | div vf1.x, vf2.x [e]\n nop | esum vf1\n", 3, 1, 7},
      {"nop | xgkick vi6 [e]\n nop | iaddiu vi1, vi0, 1\n", 2, 1, 1},
      {"nop | iaddiu vi1, vi0, 2 [e]\n nop | xgkick vi6\n", 2, 1, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.program);
    Pair p(r.program);
    p.setVf(1, 6, 2, -3, 4);
    p.setVf(2, 2, 0.5f, 1, 1);
    p.setVf(4, 0, 0, 0, 0);
    p.setVi(5, 0xFFFF);
    p.setVi(6, 100);
    p.writeQuad(100, 0x8001, 0x10000000, 0, 0);  // EOP, one PACKED qword
    p.start();
    ASSERT_NE(codeOf(p.jit), nullptr);
    EXPECT_EQ(codeOf(p.jit)->pairsCompiled, r.pairsTranslated);
    EXPECT_EQ(p.jit.vu.vi[r.reg], r.value);
    p.expectSameEnd();
  }
}

// The field table, in its fixed order: unit fields, fields relative to the
// VF file, code-cache fields; the ones this translator does not keep are
// marked absent, and the offsets the translator emits follow the table.
TEST(VuJit, FieldTableHoldsTheAddressedMembersInOrder) {
  using jit::Field;
  VectorUnit u(1);
  jit::VuJitCode c;
  ASSERT_TRUE(jit::initializeCode(c, u, 0));
  const void* vf = &u.vf;
  const u32 absent = jit::kAbsentField;
  auto in = [](const void* base, const auto& member) { return static_cast<u32>(jit::offsetIn(base, member)); };
  const struct {
    Field field;
    u32 offset;
  } rows[] = {
      {Field::Vf, in(&u, u.vf)}, {Field::Cycle, in(&u, u.cycle)}, {Field::VfReadyAt, in(&u, u.vfReadyAt)},
      {Field::ViReadyAt, in(&u, u.viReadyAt)}, {Field::VfReadyMax, in(&u, u.vfReadyMax)},
      {Field::ViReadyMax, in(&u, u.viReadyMax)}, {Field::FdivBusy, in(&u, u.fdivBusy)},
      {Field::FdivDue, in(&u, u.fdivDue)}, {Field::FdivValue, in(&u, u.fdivValue)},
      {Field::FdivStatus, in(&u, u.fdivStatus)}, {Field::XgkickActive, in(&u, u.xgkickActive)},
      {Field::EfuSlotsBusy, in(&u, u.efuSlotsBusy)}, {Field::RunningClip, in(&u, u.runningClip)},
      {Field::ViBypassValid, in(&u, u.viBypassValid)}, {Field::ViBypassReg, in(&u, u.viBypassReg)},
      {Field::ViBypassValue, in(&u, u.viBypassValue)},
      {Field::RelVf, 0}, {Field::RelVi, in(vf, u.vi)}, {Field::RelAcc, in(vf, u.acc)}, {Field::RelQ, in(vf, u.q)},
      {Field::RelP, in(vf, u.p)}, {Field::RelI, in(vf, u.i)}, {Field::RelR, in(vf, u.r)},
      {Field::RelPc, in(vf, u.pc)}, {Field::RelMac, in(vf, u.mac)}, {Field::RelClip, in(vf, u.clip)},
      {Field::RelStatus, in(vf, u.status)}, {Field::RelExitCycle, in(vf, u.exitCycle)},
      {Field::RelEndPending, in(vf, u.endPending)}, {Field::RelTop, in(vf, u.top)},
      {Field::RelItop, in(vf, u.itop)},
      {Field::Constants, in(&c, c.constants)}, {Field::FlagStaging, absent}, {Field::FlagStagingBusy, absent},
      {Field::VfSpecialMask, absent}, {Field::AccSpecial, absent}, {Field::DataMask, in(&c, c.dataMask)},
      {Field::BlockMask, in(&c, c.blockMask)}, {Field::ProgramEnded, in(&c, c.programEnded)},
      {Field::ICopy, absent}, {Field::QCopy, absent}, {Field::XgkickWindowStart, in(&c, c.xgkickWindowStart)},
      {Field::XgkickWindowEnd, in(&c, c.xgkickWindowEnd)}, {Field::XgkickDueCycle, in(&c, c.xgkickDueCycle)},
      {Field::XgkickWindowValid, in(&c, c.xgkickWindowValid)},
      {Field::CurrentTable, in(&c, c.currentTable)},
  };
  ASSERT_EQ(std::size(rows), 46u);
  for (size_t n = 0; n < std::size(rows); ++n) {
    EXPECT_EQ(static_cast<size_t>(rows[n].field), n);
    EXPECT_EQ(c.fieldOffsets[n], rows[n].offset) << "field " << n;
  }
  const jit::UnitOffsets off(c, u);
  const std::pair<i32, u32> used[] = {{off.vi, in(&u, u.vi)},       {off.status, in(&u, u.status)},
                                      {off.exitCycle, in(&u, u.exitCycle)}, {off.itop, in(&u, u.itop)},
                                      {off.pc, in(&u, u.pc)},       {off.viBypassValue, in(&u, u.viBypassValue)}};
  for (const auto& [emitted, member] : used) EXPECT_EQ(static_cast<u32>(emitted), member);
}

TEST(VuJit, BranchAtPosition63EndsTheBlockBeforeIt) {
  VuRig rig(1);
  rig.load(repeat("nop | iaddiu vi1, vi1, 1", 63) + "nop | b end\n nop\nend: nop [e]\n nop\n");
  rig.start();
  const jit::VuJitCode* c = codeOf(rig);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(rig.vu.vi[1], 63);
  EXPECT_EQ(rig.vu.pc, 67u * 8);
  // The branch and its delay slot would be pairs 64 and 65: the block
  // leaves before it, the interpreter runs the branch and its delay slot,
  // and translated code runs the target's block.
  EXPECT_EQ(c->blocksCompiled, 2u);
  EXPECT_EQ(c->pairsCompiled, 63u + 2u);
}

TEST(VuJit, ExitsToMissingBlocksArePatchedIntoDirectJumps) {
  // 64 pairs make one block; it falls through into the next one.
  Pair p(repeat("nop | iaddiu vi1, vi1, 1", 64) + "nop | iaddiu vi2, vi1, 0 [e]\n nop\n");
  p.start();
  EXPECT_EQ(p.jit.vu.vi[2], 64);
  EXPECT_EQ(blocks(p.jit), 2u);
  EXPECT_TRUE(codeOf(p.jit)->pendingExits[0].empty());
  p.expectSameEnd();
  // A second run finds every block and links them directly.
  p.jit.vu.vi[1] = 0;
  p.jit.start();
  EXPECT_EQ(blocks(p.jit), 2u);
  EXPECT_EQ(p.jit.vu.vi[2], 64);
}

TEST(VuJit, BlockEntryChecksTheBudget) {
  // A self-loop of one block: translated code leaves when a pass might
  // overrun the limit; the interpreter runs to the very cycle.
  Pair p("loop: nop | iaddiu vi1, vi1, 1\n nop | b loop\n nop\n");
  p.start(5000);
  EXPECT_TRUE(p.jit.vu.programCut());
  EXPECT_EQ(p.jit.vu.cycle, 5000u);
  p.expectSameEnd();
  p.jit.resume(4100);
  p.interp.resume(4100);
  p.expectSameEnd();
}

TEST(VuJit, BudgetBelowAPassLeavesWithoutRunning) {
  VuRig rig(1);
  rig.load("nop | iaddiu vi1, vi1, 1\n nop | iaddiu vi1, vi1, 1 [e]\n nop\n");
  rig.start(0, 10);  // decodes the program; too small a budget to translate
  rig.vu.cycle = 100;
  rig.vu.pc = 0;
  rig.vu.vi[1] = 0;
  bool stopped = false;
  // Three pairs: entry needs cycle + 5 * 3 + 16 below the limit.
  rig.vu.jit().run(rig.vu, rig.data.data(), 16384, 16384, false, 100 + 31, stopped);
  EXPECT_FALSE(stopped);
  EXPECT_EQ(rig.vu.cycle, 100u);
  EXPECT_EQ(rig.vu.vi[1], 0);
  rig.vu.jit().run(rig.vu, rig.data.data(), 16384, 16384, false, 100 + 32, stopped);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(rig.vu.vi[1], 2);
  EXPECT_EQ(rig.vu.pc, 24u);
}

TEST(VuJit, Vu0JumpRegisterWrapsToItsMicroMemory) {
  VuRig rig(0);
  rig.load("nop | jr vi5\n nop\n");
  rig.load("nop | iaddiu vi1, vi0, 7 [e]\n nop\n", 0x34 * 8);
  rig.vu.vi[5] = 0x1234;
  rig.start(0, 4096);
  EXPECT_EQ(rig.vu.vi[1], 7);
  EXPECT_EQ(rig.vu.pc, 0x36u * 8);
  EXPECT_GE(blocks(rig), 2u);
}

TEST(VuJit, OddMicroSizesStayInTheInterpreter) {
  VuRig rig(1);
  rig.load("nop | iaddiu vi1, vi0, 5 [e]\n nop\n");
  rig.vu.startMicroprogram(rig.micro.data(), 12288, rig.data.data(), 16384, &rig.host, 0, 0, 0, 65536);
  EXPECT_EQ(rig.vu.vi[1], 5);
  EXPECT_EQ(blocks(rig), 0u);
}

TEST(VuJit, NewProgramsAndSmallCachesRetranslate) {
  const std::string a = "nop | iaddiu vi1, vi0, 1\n nop | iaddiu vi2, vi1, 1 [e]\n nop\n";
  const std::string b = "nop | iaddiu vi1, vi0, 5\n nop | iaddiu vi2, vi1, 5 [e]\n nop\n";
  VuRig rig(1);
  rig.load(a);
  rig.start();
  EXPECT_EQ(rig.vu.vi[2], 2);
  rig.load(b);  // a new generation: the old blocks are forgotten
  rig.start();
  EXPECT_EQ(rig.vu.vi[2], 10);
  // A region barely larger than the stubs and the reserve: every
  // translation discards the cache first, results stay the same.
  Pair p(repeat("add.xyzw vf1, vf1, vf2 | iaddiu vi1, vi1, 1", 100) + "nop [e]\n nop\n");
  p.jit.vu.jit().capacityOverride = 0x10000 + 0x400;
  p.jit.setVf(2, 1, 2, 3, 4);
  p.interp.vu.vf[2] = p.jit.vu.vf[2];
  p.start();
  p.expectSameEnd();
  EXPECT_GE(blocks(p.jit), 2u);
  // A region too small for one block: the truncated block never runs.
  Pair tiny(repeat("add.xyzw vf1, vf1, vf2 | iaddiu vi1, vi1, 1", 20) + "nop [e]\n nop\n");
  tiny.jit.vu.jit().capacityOverride = 0x200;
  tiny.start();
  tiny.expectSameEnd();
  EXPECT_EQ(blocks(tiny.jit), 0u);
  EXPECT_EQ(tiny.jit.vu.vi[1], 20);
}

// Divisions in translated code: ordinary operands inline, the rest by the
// interpreter's code; waits and commits at the interpreter's cycles.
TEST(VuJit, DivisionsGiveTheInterpretersQuotientsFlagsAndCycles) {
  struct Row {
    const char* op;
    u32 fs, ft;  // vf1.x, vf2.x
    u32 q, status;
  } rows[] = {
      {"div vf1.x, vf2.x", 0x3F800000, 0x40800000, 0x3E800000, 0},       // 1 / 4 = 0.25
      {"div vf1.x, vf2.x", 0xC0C00000, 0x40400000, 0xC0000000, 0},       // -6 / 3 = -2
      {"div vf1.x, vf2.x", 0x0DA24260, 0x7149F2CA, 0, 0},                // 1e-30 / 1e30: below normal
      {"div vf1.x, vf2.x", 0, 0, 0x7F7FFFFF, 0x410},                     // 0 / 0: I, IS
      {"div vf1.x, vf2.x", 0xBF800000, 0, 0xFF7FFFFF, 0x820},            // -1 / 0: D, DS
      {"div vf1.x, vf2.x", 0x7F800000, 0x3F800000, 0x7F7FFFFF, 0},       // an infinite dividend
      {"sqrt vf2.x", 0, 0x40800000, 0x40000000, 0},                      // 2
      {"sqrt vf2.x", 0, 0xC0800000, 0x40000000, 0x410},                  // sqrt -4: 2, I
      {"rsqrt vf1.x, vf2.x", 0x3F800000, 0x40800000, 0x3F000000, 0},     // 1 / sqrt 4
      {"rsqrt vf1.x, vf2.x", 0x3F800000, 0xC0800000, 0x3F000000, 0x410}, // 1 by -4: 0.5, I
  };
  for (u8 unit : {0, 1})
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.op) + " unit " + std::to_string(unit));
      Pair p(std::string("nop | ") + r.op + "\n nop | waitq\n nop | fsand vi1, 0xfff [e]\n nop\n", unit);
      for (VuRig* rig : {&p.jit, &p.interp}) {
        rig->setVfBits(1, r.fs, 0, 0, 0);
        rig->setVfBits(2, r.ft, 0, 0, 0);
      }
      p.start();
      EXPECT_EQ(p.jit.vu.q, r.q);
      EXPECT_EQ(p.jit.vu.vi[1], static_cast<i32>(r.status));
      EXPECT_EQ(codeOf(p.jit)->pairsCompiled, 4u);
      p.expectSameEnd();
    }
  struct Timing {
    const char* program;
    u64 cycles;
    u32 vf4x;  // ADDQ's result, when the program has one
  } timings[] = {
      // A WAITQ two pairs after a DIV waits 5 cycles; RSQRT takes 13.
      {"nop | div vf1.x, vf2.x\n nop\n nop | waitq\n nop [e]\n nop\n", 10, 0},
      {"nop | rsqrt vf1.x, vf2.x\n nop | waitq\n nop [e]\n nop\n", 16, 0},
      // A Q reader sees the quotient from its due cycle on (the stop waits for ADDQ).
      {"nop | div vf1.x, vf2.x\n nop\n nop\n nop\n nop\n nop\n addq.x vf4, vf0 [e]\n nop\n", 10, 0x3F800000},
      {"nop | div vf1.x, vf2.x\n nop\n nop\n nop\n nop\n nop\n nop\n addq.x vf4, vf0 [e]\n nop\n", 11,
       0x3E800000},
  };
  for (const Timing& t : timings) {
    SCOPED_TRACE(t.program);
    Pair p(t.program);
    p.setVf(1, 1, 0, 0, 0);
    p.setVf(2, 4, 0, 0, 0);
    p.start();
    EXPECT_EQ(p.jit.vu.cycle, t.cycles);
    EXPECT_EQ(p.jit.vu.vf[4][0], t.vf4x);
    p.expectSameEnd();
  }
}

// A wait that the rest of the budget cannot hold goes back to the
// interpreter in front of the waiting pair; the cut and the finish match.
// The blocks of divisions or EFU results outlast their entry's reserve.
TEST(VuJit, DivisionAndEfuWaitsNearTheLimitStopWhereTheInterpreterStops) {
  const std::string loop = "loop: nop | isubiu vi1, vi1, 1\n nop\n nop | ibne vi1, vi0, loop\n nop\n";
  std::string chain, efuChain;
  for (int n = 0; n < 15; ++n) chain += " nop | rsqrt vf1.x, vf2.x\n nop | waitq\n", efuChain += n < 8 ? " nop | ersqrt vf2.x\n nop | waitp\n" : "";
  struct Row {
    std::string program;
    u32 waitPc;  // a cut with pc here shows the hand-back (0: not looked for)
  } rows[] = {
      {"nop | iaddiu vi1, vi0, 1022\n" + loop + " nop | rsqrt vf1.x, vf2.x\n nop | waitq\n addq.x vf3, vf0 [e]\n nop\n",
       6 * 8},
      {"nop | iaddiu vi1, vi0, 975\n" + loop + chain + " addq.x vf3, vf0 [e]\n nop\n", 0},
      {"nop | iaddiu vi1, vi0, 995\n" + loop + efuChain + " nop | rsqrt vf1.x, vf2.x\n nop | waitq\n addq.x vf3, vf0 [e]\n nop\n",
       0},
  };
  for (const Row& r : rows) {
    bool cutOnWait = false;
    for (u64 budget = 4096; budget < 4096 + 64; ++budget) {
      SCOPED_TRACE(budget);
      Pair p(r.program);
      p.setVf(1, 1, 0, 0, 0);
      p.setVf(2, 4, 0, 0, 0);
      p.start(budget);
      p.expectSameEnd();
      cutOnWait = cutOnWait || (p.jit.vu.programCut() && p.jit.vu.pc == r.waitPc);
      p.jit.resume();
      p.interp.resume();
      p.expectSameEnd();
      EXPECT_EQ(p.jit.vu.vf[3][0], 0x3F000000u);
    }
    EXPECT_TRUE(cutOnWait || r.waitPc == 0);
  }
}

}  // namespace
}  // namespace halx::vu
