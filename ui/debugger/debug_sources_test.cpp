// The debugger's SIF copy mirrors the RPC tables and the ring's used slots.
#include "ui/debugger/debug_sources.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "runtime/ps2_runtime.h"
#include "sif/sif_layers.h"
#include "sif/sif_rpc_records.h"

namespace {

TEST(DebugSources, SifCopyHoldsServersClientsAndUsedRingSlots) {
  PS2Runtime rt;
  ASSERT_TRUE(rt.PS2Memory::initialize());
  ps2_syscalls::SifRpcState& rpc = ps2_syscalls::rpcState(rt);
  rpc.initialized = true;
  // The key is the sid and the second member the record address, which is what the view must
  // report as record.
  rpc.servers[0x80000400] = {0x80000400, 0x123450};
  rpc.clients[0x200000] = {true, 3, 0x80000400};
  ps2_syscalls::RpcEvent e;
  e.op = "CallRpc";
  e.sid = 0x80000400;
  e.sendPreviewLength = 2;
  e.sendPreview[1] = 0xAB;
  // The event is pushed twice with no seq of its own. The ring numbers the entries, so its
  // sequence reaches 2 and exactly two slots count as used.
  rpc.ring.push(e);
  rpc.ring.push(e);

  const debugger::SifDebugView view = debugger::copySifDebugView(rt);
  EXPECT_TRUE(view.initialized);
  ASSERT_EQ(view.servers.size(), 1u);
  EXPECT_EQ(view.servers[0].record, 0x123450u);
  ASSERT_EQ(view.clients.size(), 1u);
  EXPECT_EQ(view.clients[0].record, 0x200000u);
  EXPECT_EQ(view.clients[0].busy, 1u);
  EXPECT_EQ(view.clients[0].lastRpc, 3u);
  EXPECT_EQ(view.eventSeq, 2u);
  ASSERT_EQ(view.events.size(), 2u) << "only the used slots";
  EXPECT_EQ(view.events[0].op, "CallRpc");
  EXPECT_EQ(view.events[0].send[1], 0xAB);
  EXPECT_EQ(view.events[0].sendCount, 2u);

  debugger::DebugUiState state;
  debugger::bindDebugSources(rt, state);
  // Both sources start out empty, so binding must fill them; the call below then copies the tables
  // anew.
  ASSERT_TRUE(state.sifSnapshot && state.iopSnapshot);
  EXPECT_EQ(state.sifSnapshot().events.size(), 2u);
}

TEST(DebugSources, ThePathResolverCopyAndItsLine) {
  PS2Runtime rt;
  ASSERT_TRUE(rt.PS2Memory::initialize());
  debugger::DebugUiState state;
  debugger::bindDebugSources(rt, state);
  ASSERT_TRUE(state.pathResolverSnapshot);
  // Before anything is stored, the copy shows the resolver's defaults.
  EXPECT_EQ(debugger::pathResolverLine(state.pathResolverSnapshot()), "initialized=0 cwdDevice=host0");
  ps2_syscalls::PathResolverState& p = ps2_stubs::sifLayers(rt).paths;
  {
    // The fields are written under the lock that the copy takes, as other users of this state
    // would have to do.
    std::lock_guard<std::mutex> lock(p.lock);
    p.initialized = true;
    p.cwdDevice = "cdrom0";
    p.hostBase = "/games/host", p.cdromBase = "/games/cd", p.hostCwd = "/games/host/data", p.cdromCwd = "/games/cd/MOVIE";
  }
  const debugger::PathResolverView v = state.pathResolverSnapshot();
  EXPECT_EQ(debugger::pathResolverLine(v), "initialized=1 cwdDevice=cdrom0");
  // The four paths all differ, so two swapped fields in the copy would show up here.
  const std::vector<std::string> folders{v.hostBase, v.cdromBase, v.hostCwd, v.cdromCwd};
  EXPECT_EQ(folders, (std::vector<std::string>{"/games/host", "/games/cd", "/games/host/data", "/games/cd/MOVIE"}));
}

}  // namespace
