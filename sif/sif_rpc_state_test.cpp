// The SIF RPC state block: byte-identical round trips, start-up contents,
// and malformed blocks refused with every group unchanged.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/ee_scheduler.h"
#include "sif/sif_rpc.h"
#include "sif/sif_rpc_records.h"
#include "sif/sif_rpc_state.h"
#include "sif/sif_test_support.h"
#include "stubs/module_loading.h"

namespace {

using namespace ps2_syscalls;
using sif_test::SifRig;

std::vector<u8> saved(PS2Runtime& rt) {
  std::vector<u8> out;
  saveSifRpcState(rt, out);
  return out;
}

// Clients are bound and servers added out of key order, so the byte comparison after a reload also
// covers the sorted writing of the tables. The busy flag and both servers are set straight in the
// state, with no guest call behind them.
void fill(SifRig& s) {
  s.call(SifInitRpc, {});
  for (u32 client : {0x30080u, 0x30000u, 0x30040u}) s.call(SifBindRpc, {client, client >> 4, 0});
  rpcState(s.rt).clients[0x30040].busy = true;
  rpcState(s.rt).servers[9] = {9, 0x31000};
  rpcState(s.rt).servers[2] = {2, 0x31100};
  s.rt.sifScratch() = {5, 7};
  s.rt.kernel()->console.osd.configWord = 0x1234;
  ps2_stubs::registerLoadedModule("cdrom0:\\MODULES\\B.IRX;1", 5);
  ps2_stubs::registerLoadedModule("rom0:SIO2MAN", 3);
}

TEST(SifRpcStateBlock, RoundTripIsByteIdenticalAndEmptiesTheRing) {
  SifRig a;
  const std::vector<u8> fresh = saved(a.rt);
  EXPECT_EQ(fresh[4], 0) << "not initialised before the first SifInitRpc";
  EXPECT_EQ(fresh[5], 1) << "next id 1";
  fill(a);
  const std::vector<u8> first = saved(a.rt);
  SifRig b;
  size_t at = 0;
  ASSERT_TRUE(loadSifRpcState(b.rt, first.data(), first.size(), at));
  EXPECT_EQ(at, first.size());
  EXPECT_EQ(saved(b.rt), first);
  // Filling a moved its ring on, since SifInitRpc records an event, yet b stands at 0: the ring
  // does not travel in the block.
  EXPECT_EQ(rpcState(b.rt).ring.sequence, 0u);
  EXPECT_EQ(b.call(SifCheckStatRpc, {0x30040}), 1);
  EXPECT_EQ(b.rt.kernel()->console.osd.configWord, 0x1234u);
  EXPECT_EQ(b.rt.sifScratch().serverIndex, 7u);
  b.call(SifInitRpc, {});
  EXPECT_EQ(rpcState(b.rt).ring.slots[1].seq, 1u) << "the next event is number 1";
}

TEST(SifRpcStateBlock, MalformedBlocksChangeNothing) {
  SifRig a, b;
  fill(a);
  const std::vector<u8> good = saved(a.rt);
  // b gets contents of its own, so a refused load that had cleared or half replaced a table would
  // show against before.
  b.call(SifInitRpc, {});
  b.call(SifBindRpc, {0x30400, 0x77, 0});
  const std::vector<u8> before = saved(b.rt);
  std::vector<std::vector<u8>> bad;
  // Cuts the block at each length up to 64 and then at every seventh byte; n stays below
  // good.size(), so the whole block is never among the bad ones.
  for (size_t n = 0; n < good.size(); n += (n < 64 ? 1 : 7)) bad.emplace_back(good.begin(), good.begin() + n);
  auto patched = [&](size_t offset, u8 value) {
    std::vector<u8> v = good;
    v[offset] = value;
    return v;
  };
  bad.push_back(patched(0, 2));       // version
  bad.push_back(patched(4, 2));       // initialised
  bad.push_back(patched(21, 0x10));   // server count 4097 and more
  // Comes to 53: version 4, initialised flag 1, 16 bytes of further fields, server count 4, the
  // two 12-byte servers from fill and client count 4. The busy byte sits behind the client's first
  // four bytes, at 57.
  const size_t firstClient = 4 + 1 + 16 + 4 + 2 * 12 + 4;
  bad.push_back(patched(firstClient + 4, 2));  // a busy byte of 2
  for (const std::vector<u8>& block : bad) {
    size_t at = 0;
    EXPECT_FALSE(loadSifRpcState(b.rt, block.data(), block.size(), at)) << block.size();
    EXPECT_EQ(saved(b.rt), before);
  }
}

}  // namespace
