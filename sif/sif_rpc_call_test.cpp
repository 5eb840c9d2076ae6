// SifCallRpc without EE-side servers: layouts, host-service and title
// answers, the fallbacks and the clamp.
#include <gtest/gtest.h>

#include <string>

#include "iop/iop_core.h"
#include "runtime/dispatch/title_profile.h"
#include "runtime/iop_ports.h"
#include "sif/sif_rpc.h"
#include "sif/sif_rpc_records.h"
#include "sif/sif_test_support.h"

namespace {

using namespace ps2_syscalls;
using sif_test::SifRig;

// The three areas are 64 KiB apart, so the small blocks used here can't overlap by accident.
constexpr u32 kClient = 0x30000, kSend = 0x40000, kRecv = 0x50000;

struct CallRig : SifRig {
  CallRig() { call(SifInitRpc, {}); }
  // a0..a3, then t0..t3 and the word at sp.
  s32 callRegs(u32 client, u32 rpc, u32 mode, u32 send, u32 ssize, u32 recv, u32 rsize, u32 end = 0, u32 param = 0) {
    ctx.gpr[GPR_T0].d[0] = ssize;
    ctx.gpr[GPR_T1].d[0] = recv;
    ctx.gpr[GPR_T2].d[0] = rsize;
    ctx.gpr[GPR_T3].d[0] = end;
    put32(ctx.gprLow32(GPR_SP), param);
    return call(SifCallRpc, {client, rpc, mode, send});
  }
  // The sequence number is that of the newest event, and event n sits in slot n mod 256.
  const RpcEvent& last() { return rpcState(rt).ring.slots[rpcState(rt).ring.sequence % 256]; }
};

TEST(SifCallRpc, UnansweredCallsFallBackToCopyOrZero) {
  CallRig s;
  s.call(SifBindRpc, {kClient, 0x7777, 0});
  for (u32 i = 0; i < 32; ++i) s.ram()[kSend + i] = static_cast<u8>(i + 1);
  // 0xCC marks bytes the call must not touch: with 16 sent and 32 expected, byte 15 holds 16 and
  // byte 16 is still 0xCC.
  std::memset(s.ram() + kRecv, 0xCC, 64);
  EXPECT_EQ(s.callRegs(kClient, 5, 0, kSend, 16, kRecv, 32), 0);
  EXPECT_EQ(s.ram()[kRecv + 15], 16);
  EXPECT_EQ(s.ram()[kRecv + 16], 0xCC) << "min(receive size, send size)";
  EXPECT_EQ(rpcEventFlagNames(s.last().flags), "unhandled,fallback-copy");
  EXPECT_EQ(s.last().recvPreviewLength, 16u);
  // Send and receive are the same address, so all 32 receive bytes are zeroed, not just the 16
  // sent.
  EXPECT_EQ(s.callRegs(kClient, 5, 1, kRecv, 16, kRecv, 32), 0);
  EXPECT_EQ(s.ram()[kRecv], 0) << "receive equal to send: zeroed, not copied onto itself";
  EXPECT_EQ(s.ram()[kRecv + 31], 0);
  EXPECT_EQ(rpcEventFlagNames(s.last().flags), "nowait,unhandled,fallback-zero");
  // Without a receive address there is nothing to fill, so neither fallback flag is set.
  EXPECT_EQ(s.callRegs(kClient, 5, 0, kSend, 16, 0, 32), 0);
  EXPECT_EQ(rpcEventFlagNames(s.last().flags), "unhandled");
  EXPECT_EQ(s.get32(kClient + client::cmd), 5u);
  // A client address that doesn't map is the one case here that answers -1. Its event is still
  // recorded, with the no-wait flag taken from mode 1.
  EXPECT_EQ(s.callRegs(0x40000000, 5, 1, kSend, 16, kRecv, 32), -1);
  // The -1 is sign-extended through the low 64 bits, and the upper half of v0 is cleared.
  EXPECT_EQ(s.ctx.gpr[GPR_V0].d[0], ~0ull);
  EXPECT_EQ(s.ctx.gpr[GPR_V0].d[1], 0u);
  EXPECT_EQ(rpcEventFlagNames(s.last().flags), "nowait,bad-client");
  EXPECT_EQ(s.last().result, -1);
}

TEST(SifCallRpc, ArgumentLayouts) {
  struct Case {
    u32 t0, t3, sp28;
    bool stack;
  } cases[] = {
      {16, 0, 0, false},               // plausible registers
      {0x3000000, 0, 0, true},         // implausible registers, plausible stack
      {0x3000000, 0x180400, 0, false}, // t3 plausible, sp+28 zero: registers kept
      {0x3000000, 0x180400, 0x180800, true},
  };
  for (const Case& c : cases) {
    CallRig s;
    const u32 sp = s.ctx.gprLow32(GPR_SP);
    s.put32(sp + 16, 8);
    // The stack layout gets its own receive address, 0x100 above the register one, so the recorded
    // event tells which layout was chosen.
    s.put32(sp + 20, kRecv + 0x100);
    s.put32(sp + 24, 8);
    s.put32(sp + 28, c.sp28);
    s.put32(sp + 32, 0);
    s.ctx.gpr[GPR_T0].d[0] = c.t0;
    s.ctx.gpr[GPR_T1].d[0] = kRecv;
    s.ctx.gpr[GPR_T2].d[0] = 8;
    s.ctx.gpr[GPR_T3].d[0] = c.t3;
    s.call(SifCallRpc, {kClient, 1, 0, kSend});
    EXPECT_EQ(s.last().recv, c.stack ? kRecv + 0x100 : kRecv) << std::hex << c.t0 << " " << c.t3 << " " << c.sp28;
  }
}

// The installed profile for one scope; the empty one afterwards.
struct ProfileScope {
  explicit ProfileScope(const TitleProfile& p) { setActiveTitleProfile(p); }
  // The profile is global to the process; leaving it installed would change the answers in later
  // tests.
  ~ProfileScope() { setActiveTitleProfile(TitleProfile{}); }
};

TEST(SifCallRpc, HostServicesAndTitleAnswers) {
  CallRig s;
  ProfileScope shipped(realTitleProfile());
  // Loaded ahead of the bind and call below, which expect its service to answer. ASSERT stops the
  // test here if loading fails.
  ASSERT_GE(s.rt.iopLink().loadModule("cdrom0:\\MODULES\\DBCMAN.IRX;1", nullptr, 0).moduleId, 1);
  s.call(SifBindRpc, {kClient, 0x80001300, 0});
  EXPECT_EQ(s.callRegs(kClient, 0x80001363, 0, kSend, 16, kRecv, 16), 0);
  EXPECT_EQ(s.get32(kRecv), 0x310u) << "DBCMAN's version";
  EXPECT_EQ(rpcEventFlagNames(s.last().flags), "hle");

  constexpr u32 kCdClient = 0x30100;  // never bound: server id 0
  // The last word of the 2064-byte send block, at 2060.
  s.put32(kSend + 2060, 0x4382);
  s.ram()[kSend + 1036] = 3;
  s.put32(kRecv, 0xDEAD);
  EXPECT_EQ(s.callRegs(kCdClient, 23, 0, kSend, 2064, kRecv, 4), 0);
  EXPECT_EQ(s.get32(kRecv), 0u) << "the CD try count is answered";
  EXPECT_EQ(rpcEventFlagNames(s.last().flags), "hle");

  constexpr u32 kSound = 0x30200;
  // Written straight into the client table instead of binding; the third field is the server id.
  rpcState(s.rt).clients[kSound] = {false, 0, 0x12346};
  // The answer must be the word at offset 12 of the send block. A fallback copy would deliver the
  // word at offset 0, so the value tells the two apart.
  s.put32(kSend + 12, 0xABC);
  EXPECT_EQ(s.callRegs(kSound, 0x9310, 0, kSend, 16, kRecv, 4), 0);
  EXPECT_EQ(s.get32(kRecv), 0xABCu) << "the sound load is acknowledged";
  // The next call number on the same client gets no title answer and ends in the fallback copy.
  EXPECT_EQ(s.callRegs(kSound, 0x9311, 0, kSend, 16, kRecv + 4, 4), 0);
  EXPECT_EQ(rpcEventFlagNames(s.last().flags), "unhandled,fallback-copy");
}

// A title whose profile gives no answers leaves the same calls unhandled.
TEST(SifCallRpc, TitleAnswersComeOnlyFromTheProfile) {
  CallRig s;
  // Everything else matches the test above, so the empty profile alone accounts for the missing
  // answers.
  ProfileScope none{TitleProfile{}};
  constexpr u32 kSound = 0x30200;
  rpcState(s.rt).clients[kSound] = {false, 0, 0x12346};
  s.put32(kSend + 12, 0xABC);
  s.put32(kRecv, 0xDEAD);
  EXPECT_EQ(s.callRegs(kSound, 0x9310, 0, kSend, 16, kRecv, 4), 0);
  EXPECT_EQ(rpcEventFlagNames(s.last().flags), "unhandled,fallback-copy");

  s.put32(kSend + 2060, 0x4382);
  // The client at 0x30100 is again unbound, and call 23 now falls through to the copy.
  EXPECT_EQ(s.callRegs(0x30100, 23, 0, kSend, 2064, kRecv, 4), 0);
  EXPECT_EQ(rpcEventFlagNames(s.last().flags), "unhandled,fallback-copy");
}

}  // namespace
