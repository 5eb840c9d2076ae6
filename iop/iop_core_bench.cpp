// Host-service RPC round trips through the front object: each call first
// asks the emulated IOP (no IRX server here), then DBCMAN answers.
#include <benchmark/benchmark.h>

#include "iop/emu/iop_test_support.h"
#include "iop/iop_core.h"

namespace halx::iop {
namespace {

void BM_IopCore_HostServiceRpc(benchmark::State& state) {
  test::FakeIopHost host;
  auto core = IopCore::make(host);
  core->loadModule("rom0:DBCMAN", nullptr, 0);
  SifRpcRequest request;
  request.sid = 0x80001300;
  request.rpcNumber = 0x80001363;
  request.recv = 0x1000;
  request.rsize = 16;
  for (auto _ : state) benchmark::DoNotOptimize(core->callRpc(request).handled);
  state.counters["rpc_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IopCore_HostServiceRpc);

}  // namespace
}  // namespace halx::iop

BENCHMARK_MAIN();
