// Binding, registration, queues and the event ring, on the title's records.
#include <gtest/gtest.h>

#include "iop/iop_core.h"
#include "runtime/iop_ports.h"
#include "sif/sif_rpc.h"
#include "sif/sif_rpc_records.h"
#include "sif/sif_test_support.h"

namespace {

using namespace ps2_syscalls;
using sif_test::SifRig;

// The two clients are 0x40 apart, more than the 40 bytes of a client record, so they do not
// overlap.
constexpr u32 kClient = 0x30000, kClient2 = 0x30040, kServer = 0x31000, kQueue = 0x32000;

struct RpcRig : SifRig {
  // Every test therefore starts with nextId 1 and one InitRpc event in the ring.
  RpcRig() { call(SifInitRpc, {}); }
  SifRpcState& rpc() { return rpcState(rt); }
  // Register with cfunc, cbuf and queue on the stack.
  s32 registerServer(u32 server, u32 sid, u32 func, u32 buf, u32 queue) {
    // Recognisable values for cfunc and cbuf, placed at the stack offsets SifRegisterRpc reads;
    // the queue goes at sp + 24.
    const u32 sp = ctx.gprLow32(GPR_SP);
    put32(sp + 16, 0x1111);
    put32(sp + 20, 0x2222);
    put32(sp + 24, queue);
    return call(SifRegisterRpc, {server, sid, func, buf});
  }
};

TEST(SifRpcRegistry, BindBeforeRegisterIsBoundLateAndIopServedIdsGetPlaceholders) {
  RpcRig s;
  EXPECT_EQ(s.call(SifBindRpc, {kClient, 0x5000, 7}), 0);
  EXPECT_EQ(s.get32(kClient + client::server), 0u) << "no EE or IOP server for the id yet";
  EXPECT_EQ(s.get32(kClient + client::semaId), 0xFFFFFFFFu);
  EXPECT_EQ(s.get32(kClient + client::mode), 7u);
  EXPECT_EQ(s.get32(kClient + client::rpcId), 1u);
  // Registering must fill in the client that was bound above while no server existed. Queue 0
  // leaves the server off any queue.
  EXPECT_EQ(s.registerServer(kServer, 0x5000, 0x100400, 0x33000, 0), 0);
  EXPECT_EQ(s.get32(kClient + client::server), kServer);
  EXPECT_EQ(s.get32(kClient + client::buf), 0x33000u);
  EXPECT_EQ(s.get32(kClient + client::cbuf), 0x2222u);
  // A second bind on the same record starts it afresh with a new id and finds the EE server at
  // once.
  EXPECT_EQ(s.call(SifBindRpc, {kClient, 0x5000, 0}), 0);
  EXPECT_EQ(s.get32(kClient + client::rpcId), 2u) << "each bind takes the next id";

  ASSERT_GE(s.rt.iopLink().loadModule("cdrom0:\\MODULES\\DBCMAN.IRX;1", nullptr, 0).moduleId, 1);
  // Binds ids 0x80001300 and 0x80101300, of which only the first is served by the loaded module.
  for (u32 n = 0; n < 2; ++n) {
    const u32 client = kClient2 + 0x40 * n;
    EXPECT_EQ(s.call(SifBindRpc, {client, 0x80001300 + n * 0x100000, 0}), 0);
  }
  // The earlier binds used no placeholder, so this one gets index 0.
  EXPECT_EQ(s.get32(kClient2 + client::server), 0x1F10000u) << "the IOP serves DBCMAN: slot 0";
  EXPECT_EQ(s.get32(0x1F10000 + serve::sid), 0x80001300u);
  // The placeholder slot is zeroed apart from its sid, so the client's buffer word is zero too.
  EXPECT_EQ(s.get32(kClient2 + client::buf), 0u);
  EXPECT_EQ(s.get32(kClient2 + 0x40 + client::server), 0u) << "nobody serves the other id";
  // An address that does not map is rejected, and the checks below look at both halves of v0.
  EXPECT_EQ(s.call(SifBindRpc, {0x40000000, 1, 0}), -1);
  EXPECT_EQ(s.ctx.gpr[GPR_V0].d[0], ~0ull);
  EXPECT_EQ(s.ctx.gpr[GPR_V0].d[1], 0u);
}

TEST(SifRpcRegistry, QueuesHoldEachServerOnceAndRemovalsUnlink) {
  RpcRig s;
  constexpr u32 kServerB = kServer + 0x100;
  EXPECT_EQ(s.call(SifSetRpcQueue, {kQueue, 3}), 0);
  // The second queue is chained behind the first, which stays active.
  EXPECT_EQ(s.call(SifSetRpcQueue, {kQueue + 0x40, 4}), 0);
  EXPECT_EQ(s.rpc().activeQueue, kQueue);
  EXPECT_EQ(s.get32(kQueue + queue::next), kQueue + 0x40);
  s.registerServer(kServer, 1, 0, 0, kQueue);
  // Registering the same server again must not link it a second time; server B below then follows
  // it directly.
  s.registerServer(kServer, 1, 0, 0, kQueue);
  s.registerServer(kServerB, 2, 0, 0, kQueue);
  EXPECT_EQ(s.get32(kQueue + queue::firstServer), kServer);
  EXPECT_EQ(s.get32(kServer + serve::link), kServerB);
  EXPECT_EQ(s.get32(kServerB + serve::link), 0u);
  EXPECT_EQ(s.call(SifRemoveRpc, {kServer + 0x800, kQueue}), 0) << "not on the queue";
  // Takes the tail first and then the head, covering both kinds of field that findLink can return.
  EXPECT_EQ(s.call(SifRemoveRpc, {kServerB, kQueue}), int(kServerB));
  EXPECT_EQ(s.get32(kServer + serve::link), 0u);
  EXPECT_EQ(s.call(SifRemoveRpc, {kServer, kQueue}), int(kServer));
  EXPECT_EQ(s.get32(kQueue + queue::firstServer), 0u);
  // A queue that is not on the list gives 0; a successful removal gives the queue's address.
  EXPECT_EQ(s.call(SifRemoveRpcQueue, {kQueue + 0x80}), 0);
  EXPECT_EQ(s.call(SifRemoveRpcQueue, {kQueue}), int(kQueue));
  EXPECT_EQ(s.rpc().activeQueue, kQueue + 0x40);
  EXPECT_EQ(s.call(SifSetRpcQueue, {0x40000000, 1}), -1);
  EXPECT_EQ(s.call(SifRegisterRpc, {0xC0000000, 1, 0, 0}), -1);
  EXPECT_EQ(s.rpc().servers.count(2), 1u) << "removal keeps the server table";
}

TEST(SifRpcRegistry, TheRingKeepsTheNewest256Events) {
  RpcRig s;
  // With the InitRpc event from the rig this makes 257 events, one more than the ring holds.
  for (int i = 0; i < 256; ++i) s.call(SifBindRpc, {kClient, static_cast<u32>(i), 0});
  const RpcEventRing& ring = s.rpc().ring;
  EXPECT_EQ(ring.sequence, 257u);
  // 257 % 256 is 1, the slot that held InitRpc.
  EXPECT_EQ(ring.slots[1].seq, 257u) << "the 257th event replaces the first";
  EXPECT_STREQ(ring.slots[1].op, "BindRpc");
  EXPECT_EQ(ring.slots[1].sid, 255u);
  // Slot 2 still holds the first bind, now the oldest event.
  EXPECT_STREQ(ring.slots[2].op, "BindRpc");
  s.call(SifInitRpc, {});
  EXPECT_EQ(ring.sequence, 258u) << "a second init only records";
  // The names follow the table in rpcEventFlagNames.
  EXPECT_EQ(rpcEventFlagNames(kRpcNoWait | kRpcBadClient | kRpcFallbackZero), "nowait,bad-client,fallback-zero");
}

}  // namespace
