// Scheduler costs measured on hand-written guest code:
//  - PingPong: two threads hand a semaphore back and forth (switches/s);
//    each signal wakes only the thread it is for.
//  - LoopUnderScheduler vs LoopDirect: the same CPU-bound guest loop run by
//    the scheduler (slices, batches, VBlank events) and called directly with
//    an endless budget; the ratio is the scheduler's overhead.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "kernel/ee_scheduler.h"
#include "runtime/memory/guest_heap.h"
#include "runtime/ps2_runtime.h"
#include "translated/translation_helpers.h"

namespace {

constexpr u32 kStart = 0x100000, kEnd = 0x100400;
constexpr u32 kMain = 0x100000, kPing = 0x100100, kPong = 0x100200, kLoop = 0x100300;
GuestFunction g_table[(kEnd - kStart) / 4];

EeScheduler* g_sched;
u32 g_semaPing, g_semaPong;
u64 g_rounds, g_target;
u64 g_loopIterations;
volatile u64 g_sink;

void setSlot(u32 pc, GuestFunction fn) { g_table[(pc - kStart) / 4] = fn; }

void fnMain(u8*, R5900Context* c, PS2Runtime*) {
  // Main only starts the two players and then sleeps.
  if (c->pc == kMain) {
    g_semaPing = static_cast<u32>(g_sched->createSema(0, 0, 0, 0));
    g_semaPong = static_cast<u32>(g_sched->createSema(0, 0, 0, 0));
    for (u32 entry : {kPing, kPong}) {
      EeThreadParams p;
      p.entry = entry;
      p.initPriority = 10;
      g_sched->startThread(g_sched->createThread(p), 0, *c, false);
    }
    c->pc = kMain + 4;
    g_sched->signalSema(g_semaPing, false);
    g_sched->sleepThread();
  }
  c->pc = 0;
}

// Each player: wait for its semaphore, count, signal the other's.
template <bool Ping>
void fnPlayer(u8*, R5900Context* c, PS2Runtime*) {
  const u32 entry = Ping ? kPing : kPong;
  const u32 mine = Ping ? g_semaPing : g_semaPong;
  const u32 other = Ping ? g_semaPong : g_semaPing;
  if (c->pc == entry + 4) {
    if (++g_rounds >= g_target) {
      g_sched->requestStop();
      c->pc = 0;
      return;
    }
    g_sched->signalSema(other, false);
  }
  c->pc = entry + 4;
  g_sched->waitSema(mine);
}

// A guest loop body: an xorshift step per iteration, a back-edge charge
// per iteration as translated code does.
void fnLoop(u8*, R5900Context* c, PS2Runtime* rt) {
  u64 x = c->gpr[GPR_S0].d[0] | 1;
  u64 n = c->gpr[GPR_S1].d[0];
  for (;;) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    if (++n >= g_loopIterations) {
      g_sink = x;
      if (g_sched) g_sched->requestStop();
      c->pc = 0;
      return;
    }
    if (guestBackEdge(rt)) {
      c->gpr[GPR_S0].d[0] = x;
      c->gpr[GPR_S1].d[0] = n;
      c->pc = kLoop;
      return;
    }
  }
}

struct Rig {
  std::unique_ptr<PS2Runtime> rt = std::make_unique<PS2Runtime>();
  std::unique_ptr<EeScheduler> sched;
  GuestHeap heap;
  Rig() {
    ::setenv("VELQUOR_TURBO", "1", 1);
    setSlot(kMain, fnMain);
    setSlot(kMain + 4, fnMain);
    setSlot(kPing, fnPlayer<true>);
    setSlot(kPing + 4, fnPlayer<true>);
    setSlot(kPong, fnPlayer<false>);
    setSlot(kPong + 4, fnPlayer<false>);
    setSlot(kLoop, fnLoop);
    registerMainModule({kStart, kEnd, (kEnd - kStart) / 4, g_table});
    rt->initialize();
    heap.configureGuestHeap(0x200000, 0x1000000);
    sched = std::make_unique<EeScheduler>(*rt, rt->budget(), rt->kernelBinding(), heap);
    rt->attachKernel(sched.get());
  }
  ~Rig() {
    rt->attachKernel(nullptr);
    sched.reset();
  }
  void run(u32 pc) {
    R5900Context boot;
    boot.reset();
    boot.pc = pc;
    boot.gpr[GPR_SP].d[0] = 0x1F00000;
    g_sched = sched.get();
    sched->start(rt->rdram(), boot);
    sched->run();
  }
};

void PingPong(benchmark::State& state) {
  Rig rig;
  u64 switches = 0;
  for (auto _ : state) {
    g_rounds = 0;
    g_target = 100000;
    rig.run(kMain);
    switches += g_rounds;
  }
  state.counters["switches/s"] = benchmark::Counter(static_cast<double>(switches), benchmark::Counter::kIsRate);
}
BENCHMARK(PingPong)->Unit(benchmark::kMillisecond);

constexpr u64 kLoopLength = 50'000'000;

void LoopUnderScheduler(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    g_loopIterations = kLoopLength;
    rig.run(kLoop);
  }
  state.counters["iterations/s"] =
      benchmark::Counter(static_cast<double>(kLoopLength * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(LoopUnderScheduler)->Unit(benchmark::kMillisecond);

void LoopDirect(benchmark::State& state) {
  Rig rig;
  g_sched = nullptr;
  for (auto _ : state) {
    g_loopIterations = kLoopLength;
    R5900Context c;
    c.reset();
    c.pc = kLoop;
    while (c.pc != 0) {
      rig.rt->budget().cycleBudget = 0x7FFFFFFF;
      rig.rt->budget().pollRequest = 0;
      fnLoop(rig.rt->rdram(), &c, rig.rt.get());
    }
  }
  state.counters["iterations/s"] =
      benchmark::Counter(static_cast<double>(kLoopLength * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(LoopDirect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
