// SIF on the EE: RPC round trips through SifCallRpc (a host service
// answering, and an EE-side server run as a guest call), sceSifSetDma of
// 1 MiB into IOP RAM, and the 1 MiB guest-to-guest copy against memcpy.
#include <benchmark/benchmark.h>

#include <cstring>

#include "iop/iop_core.h"
#include "kernel/kernel_test_support.h"
#include "runtime/iop_ports.h"
#include "sif/sif_copy.h"
#include "sif/sif_rpc.h"
#include "sif/sif_test_support.h"

namespace {

using sif_test::SifRig;

// The client record and the two buffers sit 64 KiB apart in guest memory, far more than the 16
// bytes each call sends and receives.
constexpr u32 kClient = 0x30000, kSend = 0x40000, kRecv = 0x50000, kMiB = 0x100000;

void BM_SifCallRpc_HostService(benchmark::State& state) {
  SifRig s;
  // The module is loaded before the bind so that its server can be found; loading and binding stay
  // outside the timed loop.
  s.rt.iopLink().loadModule("rom0:DBCMAN", nullptr, 0);
  s.call(ps2_syscalls::SifInitRpc, {});
  s.call(ps2_syscalls::SifBindRpc, {kClient, 0x80001300, 0});
  // The loop passes only a0 to a3, so the send size, receive buffer, receive size and absent end
  // function are placed in t0 to t3 once, ahead of it.
  s.ctx.gpr[GPR_T0].d[0] = 16;
  s.ctx.gpr[GPR_T1].d[0] = kRecv;
  s.ctx.gpr[GPR_T2].d[0] = 16;
  s.ctx.gpr[GPR_T3].d[0] = 0;
  for (auto _ : state) benchmark::DoNotOptimize(s.call(ps2_syscalls::SifCallRpc, {kClient, 0x80001363, 0, kSend}));
  state.counters["rpc_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SifCallRpc_HostService);

// One guest thread calls the EE-side server in a loop; each call runs the
// server as a nested guest call and resumes the caller.
class ServerRig : public KernelTest {
 public:
  // The fixture is used outside the test runner, so an empty body makes the class concrete, and
  // run() calls SetUp and TearDown itself.
  void TestBody() override {}
  void run(benchmark::State& state) {
    SetUp();
    constexpr u32 kServer = 0x301000, kBuf = 0x302000;
    // The hook is entered again each time the thread resumes; only step 0 registers the server and
    // binds the client to it.
    setHook(kFnMain, [&](R5900Context& c, u32 step) {
      if (step == 0) {
        ps2_syscalls::SifInitRpc(rt->rdram(), &c, rt.get());
        // Clears the words at sp + 16, 20 and 24, so stack arguments read there are zero.
        std::memset(rt->rdram() + c.gprLow32(GPR_SP) + 16, 0, 12);
        c.gpr[GPR_A0].d[0] = kServer, c.gpr[GPR_A1].d[0] = 0x4000, c.gpr[GPR_A2].d[0] = kFnA;
        c.gpr[GPR_A3].d[0] = kBuf;
        ps2_syscalls::SifRegisterRpc(rt->rdram(), &c, rt.get());
        c.gpr[GPR_A0].d[0] = kClient, c.gpr[GPR_A1].d[0] = 0x4000, c.gpr[GPR_A2].d[0] = 0;
        ps2_syscalls::SifBindRpc(rt->rdram(), &c, rt.get());
      }
      // The timed loop is spread over hook entries, so each entry asks KeepRunning() once in place
      // of a range-for. When it ends, the scheduler is stopped and pc 0 finishes the thread.
      if (!state.KeepRunning()) {
        sched->requestStop();
        c.pc = 0;
        return;
      }
      c.gpr[GPR_A0].d[0] = kClient, c.gpr[GPR_A1].d[0] = 1, c.gpr[GPR_A2].d[0] = 0, c.gpr[GPR_A3].d[0] = kSend;
      c.gpr[GPR_T0].d[0] = 16, c.gpr[GPR_T1].d[0] = kRecv, c.gpr[GPR_T2].d[0] = 16, c.gpr[GPR_T3].d[0] = 0;
      // The resume address must be set before the call, which may switch to the server and later
      // continue the caller from this context.
      c.pc = kFnMain + kResumeOffset;
      ps2_syscalls::SifCallRpc(rt->rdram(), &c, rt.get());
    });
    setHook(kFnA, [](R5900Context& c, u32) {
      c.gpr[GPR_V0].d[0] = 0;
      c.pc = 0;
    });
    runScheduler();
    TearDown();
  }
};

void BM_SifCallRpc_EeServer(benchmark::State& state) {
  ServerRig rig;
  rig.run(state);
  state.counters["rpc_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SifCallRpc_EeServer);

void BM_SifSetDma_OneMiB(benchmark::State& state) {
  SifRig s;
  // Source, destination, size and attributes: EE 0x100000 to 0x1FFFFF goes to the start of IOP
  // RAM. The record itself lies at 0x8000, outside the source.
  const u32 record[4] = {0x100000, 0x00000, kMiB, 0};
  std::memcpy(s.ram() + 0x8000, record, sizeof record);
  for (auto _ : state) benchmark::DoNotOptimize(s.call(ps2_stubs::sceSifSetDma, {0x8000, 1}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
}
BENCHMARK(BM_SifSetDma_OneMiB);

void BM_GuestCopy_OneMiB_Ours(benchmark::State& state) {
  SifRig s;
  for (auto _ : state) benchmark::DoNotOptimize(ps2_stubs::clampRpcCopy(s.ram(), 0x400000, 0x800000, kMiB));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
}
BENCHMARK(BM_GuestCopy_OneMiB_Ours);

void BM_GuestCopy_OneMiB_Reference(benchmark::State& state) {
  SifRig s;
  for (auto _ : state) {
    std::memcpy(s.ram() + 0x400000, s.ram() + 0x800000, kMiB);
    // Nothing reads the copied bytes, so without this barrier the compiler could drop the memcpy.
    benchmark::ClobberMemory();
  }
  // The count is widened first, since 4096 iterations of 1 MiB already exceed 32 bits.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
}
BENCHMARK(BM_GuestCopy_OneMiB_Reference);

}  // namespace

BENCHMARK_MAIN();
