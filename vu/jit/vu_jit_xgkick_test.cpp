// The XGKICK transfer beside translated code: its window, and blocks that
// run on while it copies, wait for it, race it with stores and leave at
// the interpreter's cycles.
#include "vu/jit/vu_jit.h"
#include "vu/vu_test_rig.h"

namespace halx::vu {
namespace {

constexpr u64 kNever = ~0ull;

TEST(VuJitXgkick, WindowCoversWhatTheTransferReadsNext) {
  struct Row {
    const char* what;
    bool active, eop;
    u32 start, copied, tagEnd, packetSize, credit;
    u32 windowStart, windowEnd;
    u64 due;  // synced at cycle 100
    bool valid;
  } rows[] = {
      {"idle: no store hits it, no check fires", false, false, 0x100, 0, 0, 0, 0, 0, 0, kNever, false},
      {"just started: its first tag", true, false, 0x100, 0, 0, 0, 1, 0x100, 0x110, 101, true},
      {"tag read, no credit: the tag's data", true, false, 0x100, 16, 64, 0, 0, 0x110, 0x140, 106, true},
      {"part copied, one cycle of credit", true, false, 0x100, 32, 64, 0, 1, 0x120, 0x140, 103, true},
      {"the EOP tag's data", true, true, 0x100, 32, 80, 80, 0, 0x120, 0x150, 106, true},
      {"credit for all of it: due now", true, true, 0x100, 32, 80, 80, 7, 0x120, 0x150, 100, true},
      {"a tag's data done: the next tag", true, false, 0x100, 64, 64, 0, 1, 0x140, 0x150, 101, true},
      {"the next tag wraps to the start", true, false, 0x3FC0, 64, 0, 0, 0, 0, 16, 102, true},
      {"data across the end: unknown extent", true, false, 0x3FC0, 16, 96, 0, 0, 0, ~0u, 0, false},
  };
  VectorUnit u(1);
  std::vector<u8> data(0x4000);
  u.dataMemory = data.data();
  u.dataSize = static_cast<u32>(data.size());
  jit::VuJitCode c;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    u.xgkickActive = r.active;
    u.xgkickEop = r.eop;
    u.xgkickStart = r.start;
    u.xgkickCopied = r.copied;
    u.xgkickTagEnd = r.tagEnd;
    u.xgkickPacketSize = r.packetSize;
    u.xgkickCredit = r.credit;
    c.xgkickSyncedCycle = 100;
    jit::computeXgkickWindow(u, c);
    EXPECT_EQ(c.xgkickWindowStart, r.windowStart);
    EXPECT_EQ(c.xgkickWindowEnd, r.windowEnd);
    EXPECT_EQ(c.xgkickDueCycle, r.due);
    EXPECT_EQ(c.xgkickWindowValid, r.valid ? 1 : 0);
  }
}

struct KickPair {
  VuRig jit{1}, interp{1};
  explicit KickPair(const std::string& source) {
    for (VuRig* r : {&jit, &interp}) {
      r->load(source);
      r->vu.vi[6] = 100;
      r->vu.vi[7] = 110;
      r->setVf(1, 1, 2, 3, 4);
      r->setVf(2, 5, 6, 7, 8);
    }
    interp.vu.jit().forceInterpreter = true;
  }
  void tag(u32 qw, u64 nloop, bool eop, u64 nreg = 1) {
    const u64 lo = nloop | u64(eop) << 15 | nreg << 60;
    for (VuRig* r : {&jit, &interp}) r->writeQuad(qw, static_cast<u32>(lo), static_cast<u32>(lo >> 32), 0, 0);
  }
  void start(u64 budget) {
    jit.start(0, budget);
    interp.start(0, budget);
  }
  void resume() {
    jit.resume();
    interp.resume();
  }
  void expectSame() {
    EXPECT_EQ(jit.vu.cycle, interp.vu.cycle);
    EXPECT_EQ(jit.vu.pc, interp.vu.pc);
    EXPECT_EQ(jit.vu.programCut(), interp.vu.programCut());
    EXPECT_EQ(jit.vu.faulted, interp.vu.faulted);
    for (int n = 0; n < 16; ++n) EXPECT_EQ(jit.vu.vi[n], interp.vu.vi[n]) << "vi" << n;
    EXPECT_EQ(jit.data, interp.data);
    EXPECT_EQ(jit.packets, interp.packets);
    EXPECT_EQ(jit.vu.xgkickCopied, interp.vu.xgkickCopied);
    EXPECT_EQ(jit.vu.xgkickCredit, interp.vu.xgkickCredit);
  }
  u64 pairsTranslated() { return jit.vu.jit().code() ? jit.vu.jit().code()->pairsCompiled : 0; }
};

// Packet at quadword 100: an EOP tag and four quadwords, read at cycles 3,
// 5, 7 and 9 after an XGKICK at cycle 0. A store lands a cycle after its
// pair, so one at cycle 2 reaches quadword 101, one at cycle 3 does not.
TEST(VuJitXgkick, BlocksRunOnBesideTheTransfer) {
  struct Row {
    const char* program;
    u64 pairs;        // translated
    u32 quad1, quad4;  // first word of packet quadwords 1 and 4 (0: untouched)
    u64 cycle;
  } rows[] = {
      {"nop | xgkick vi6\n nop\n nop | sq.xyzw vf1, 101(vi0)\n nop | sq.xyzw vf2, 101(vi0)\n"
       " nop | sq.xyzw vf2, 104(vi0)\n nop | iaddiu vi1, vi0, 1 [e]\n nop\n",
       7, 0x3F800000, 0x40A00000, 9},
      // ISW into the quadword being read next, then past the packet.
      {"nop | xgkick vi6\n nop | iaddiu vi2, vi0, 9\n nop | isw.x vi2, 101(vi0)\n nop | isw.x vi2, 120(vi0)\n"
       " nop [e]\n nop\n", 6, 9, 0, 10},
      // The second XGKICK waits for the first packet (delivered at cycle 9).
      {"nop | xgkick vi6\n nop | xgkick vi7\n nop | iaddiu vi1, vi0, 1 [e]\n nop\n", 4, 0, 0, 12},
      // A transfer still running in the block after a branch.
      {"nop | xgkick vi6\n nop | iaddiu vi3, vi0, 1\nloop: nop | isubiu vi3, vi3, 1\n nop\n"
       " nop | ibne vi3, vi0, loop\n nop\n nop | sq.xyzw vf1, 104(vi0)\n nop [e]\n nop\n", 9, 0, 0x3F800000, 9},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.program);
    KickPair p(r.program);
    p.tag(100, 4, true);
    p.tag(110, 1, true);
    p.start(65536);
    p.expectSame();
    EXPECT_EQ(p.pairsTranslated(), r.pairs);
    ASSERT_FALSE(p.jit.packets.empty());
    const std::vector<u8>& packet = p.jit.packets[0];
    ASSERT_EQ(packet.size(), 80u);
    EXPECT_EQ(readLe32(packet.data() + 16), r.quad1);
    EXPECT_EQ(readLe32(packet.data() + 64), r.quad4);
    EXPECT_EQ(p.jit.vu.cycle, r.cycle);
  }
}

// A wait that would reach the limit hands the XGKICK back unrun, with pc on
// it; the next slice finishes the program as the interpreter does. A tag
// too long for the buffer faults the unit at the interpreter's pair.
TEST(VuJitXgkick, WaitsAndFaultsLeaveWhereTheInterpreterStops) {
  {
    KickPair p("nop | xgkick vi6\n nop | xgkick vi7\n nop | iaddiu vi1, vi0, 1 [e]\n nop\n");
    p.tag(100, 2500, true);  // 5000 cycles
    p.tag(110, 1, true);
    p.start(4096);
    EXPECT_TRUE(p.jit.vu.programCut());
    EXPECT_EQ(p.jit.vu.pc, 8u);
    EXPECT_EQ(p.jit.vu.cycle, 4096u);
    EXPECT_GE(p.pairsTranslated(), 1u);
    p.expectSame();
    p.resume();
    EXPECT_FALSE(p.jit.vu.programCut());
    EXPECT_EQ(p.jit.vu.vi[1], 1);
    EXPECT_EQ(p.jit.packets.size(), 2u);
    p.expectSame();
  }
  {
    KickPair p("nop | xgkick vi6\n nop | iaddiu vi1, vi0, 1\n nop | iaddiu vi2, vi0, 2 [e]\n nop\n");
    p.tag(100, 0x7FFF, true, 0);  // 8 MiB
    p.start(65536);
    EXPECT_TRUE(p.jit.vu.faulted);
    EXPECT_EQ(p.jit.vu.pc, 8u);  // the tag is read at the end of the first pair
    EXPECT_EQ(p.jit.vu.vi[1], 0);
    EXPECT_EQ(p.pairsTranslated(), 4u);
    p.expectSame();
  }
  {
    // The second XGKICK waits; the first packet's second tag faults at
    // cycle 7. The waiting pair still runs (its transfer reads a tag at 8),
    // then the unit stops.
    KickPair p("nop | xgkick vi6\n nop | xgkick vi7\n nop | iaddiu vi1, vi0, 1 [e]\n nop\n");
    p.tag(100, 2, false);
    p.tag(103, 0x7FFF, true, 0);
    p.tag(110, 1, true);
    p.start(65536);
    EXPECT_TRUE(p.jit.vu.faulted);
    EXPECT_EQ(p.jit.vu.pc, 16u);
    EXPECT_EQ(p.jit.vu.cycle, 8u);
    EXPECT_EQ(p.jit.vu.vi[1], 0);
    p.expectSame();
  }
}

}  // namespace
}  // namespace halx::vu
