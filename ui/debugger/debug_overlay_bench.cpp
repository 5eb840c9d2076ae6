// CPU time per host frame (window poll, clear, debugger hook, swap) on the
// software OpenGL context, with the overlay off, set up but hidden, shown on
// Threads (16 threads) and shown on GS (a full 512-entry history). Process
// CPU time, so the GL rasterizer's threads count; ratios are to "off".
#include <benchmark/benchmark.h>
#include <time.h>

#include "gs/gs_front_end.h"
#include "kernel/ee_scheduler.h"
#include "platform/sdl_media.h"
#include "ui/debugger/debug_overlay.h"
#include "runtime/gs_binding.h"
#include "runtime/present/gl_test_context.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"

namespace debugger {
namespace {

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Seconds of CPU per frame over `frames` frames; a null state draws no overlay.
double runFrames(PS2Runtime& rt, DebugUiState* state, int frames) {
  const double t0 = processSeconds();
  for (int i = 0; i < frames; ++i) {
    rt.host().window->pollCloseRequested();
    rt.host().window->beginFrame();
    if (state) drawRuntimeDebugger(&rt, state);
    rt.host().window->present();
  }
  return (processSeconds() - t0) / frames;
}

void fillGuestState(PS2Runtime& rt) {
  GSFrontEnd* gs = boundGsFrontEnd(rt);
  gs->setHistoryPaused(false);
  for (u32 i = 0; i < GS_HISTORY_SIZE; ++i) gs->writeRegisterLocked(static_cast<u8>(i % 2 ? 0x0A : 0x00), i);
  if (EeScheduler* k = rt.kernel()) {
    for (u32 i = 0; i < 16; ++i) {
      EeThreadParams p;
      p.entry = 0x100000 + i * 0x100;
      p.initPriority = static_cast<s32>(i + 1);
      p.stack = 0x400000 + i * 0x1000;
      p.stackSize = 0x1000;
      k->createThread(p);
    }
    k->publishDebugSnapshot(true);
  }
}

void overlayFrame(benchmark::State& bench) {
  std::string reason;
  if (!ps2_present::testing::acquireGlContext(reason)) {
    bench.SkipWithError(("no OpenGL context: " + reason).c_str());
    return;
  }
  PS2Runtime rt;
  if (!rt.PS2Memory::initialize() || !rt.syncCoreSubsystems()) {
    bench.SkipWithError("no runtime memory");
    return;
  }
  platform::WindowRequest request;
  request.title = "overlay bench";
  request.vsync = false;
  rt.host().window = platform::openSdlWindow(request);
  if (!rt.host().window) {
    bench.SkipWithError("no SDL window");
    return;
  }
  fillGuestState(rt);
  DebugUiState shown, hidden;
  shown.selectTab = DebugTab::Threads;
  hidden.visible = false;
  setupDebugUiImGui(&rt, &shown);
  ImGuiContext* shownContext = ImGui::GetCurrentContext();
  ImGui::GetIO().IniFilename = nullptr;
  const int frames = 20;
  runFrames(rt, &shown, frames);  // warm-up: fonts, programs
  double off = 0, hide = 0, threads = 0, gs = 0;
  for (auto _ : bench) {
    off += runFrames(rt, nullptr, frames);
    ImGui::SetCurrentContext(shownContext);
    shown.selectTab = DebugTab::Threads;
    threads += runFrames(rt, &shown, frames);
    shown.selectTab = DebugTab::Gs;
    gs += runFrames(rt, &shown, frames);
    hidden.ready = true;  // set up, F1 pressed: only the key test runs
    hide += runFrames(rt, &hidden, frames);
    bench.SetIterationTime(off + threads + gs + hide);
  }
  const double n = static_cast<double>(bench.iterations());
  bench.counters["off_ms"] = off / n * 1e3;
  bench.counters["hidden_ms"] = hide / n * 1e3;
  bench.counters["threads_ms"] = threads / n * 1e3;
  bench.counters["gs_ms"] = gs / n * 1e3;
  bench.counters["hidden_over_off"] = hide / off;
  bench.counters["threads_over_off"] = threads / off;
  bench.counters["gs_over_off"] = gs / off;
  shutdownDebugUiImGui(&rt, &shown);
  rt.host().window->close();
}

BENCHMARK(overlayFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace debugger

BENCHMARK_MAIN();
