// Time per presented frame, 640 x 448 guest frame into a 1920 x 1080
// window on the software OpenGL context, with interpolation off and on.
// Each iteration runs a 30 fps guest on a 60 Hz host for eight passes in
// both modes; the counters give milliseconds per pass and the ratio on/off.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "runtime/present/gl_test_context.h"
#include "runtime/present/presentation_host.h"

namespace {

using namespace ps2_present;

std::vector<uint8_t> pattern(int w, int h, int shift) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x - shift), fy = static_cast<float>(y);
      const uint8_t v = static_cast<uint8_t>(127.5f + 60 * std::sin(fx * 0.11f) + 60 * std::cos(fy * 0.07f + fx * 0.03f));
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = v;
      p[1] = static_cast<uint8_t>(255 - v);
      p[2] = static_cast<uint8_t>(v / 2);
      p[3] = 255;
    }
  return px;
}

// Runs `passes` host passes; returns seconds per pass.
double runPasses(PresentationHost& host, BufferFrameProvider& provider, const std::vector<uint8_t> frames[2],
                 int interpMode, int passes, uint64_t& vblank, int64_t& clockNs) {
  PassState pass;
  pass.windowWidth = 1920;
  pass.windowHeight = 1080;
  pass.widescreenAllowed = true;
  pass.monitorRefreshHz = 60;
  PresentSettings settings;
  settings.interpMode = interpMode;
  settings.fpsCap = 60;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < passes; ++i) {
    if (i % 2 == 0) {
      ++vblank;
      provider.set(frames[vblank % 2].data(), 640, 448);
    }
    pass.vblankCount = vblank;
    host.fetchFrame(provider, pass, settings);
    host.present(pass, settings, clockNs);
    clockNs += 16666667;
  }
  glFinish();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / passes;
}

void presentedFrame640To1080(benchmark::State& state) {
  std::string reason;
  if (!ps2_present::testing::acquireGlContext(reason)) {
    state.SkipWithError(("no OpenGL context: " + reason).c_str());
    return;
  }
  PresentationHost host;
  if (!host.initialize()) {
    state.SkipWithError("presenter did not initialise");
    return;
  }
  ps2_present::testing::OffscreenTarget target(1920, 1080);
  BufferFrameProvider provider;
  const std::vector<uint8_t> frames[2] = {pattern(640, 448, 0), pattern(640, 448, 6)};
  uint64_t vblank = 0;
  int64_t clockNs = 0;
  runPasses(host, provider, frames, 2, 8, vblank, clockNs);  // warm-up: programs and targets
  double off = 0, on = 0;
  for (auto _ : state) {
    const double a = runPasses(host, provider, frames, 0, 8, vblank, clockNs);
    const double b = runPasses(host, provider, frames, 2, 8, vblank, clockNs);
    off += a;
    on += b;
    state.SetIterationTime(a + b);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["off_ms"] = off / n * 1e3;
  state.counters["on_ms"] = on / n * 1e3;
  state.counters["on_over_off"] = off > 0 ? on / off : 0;
  host.shutdown();
}

BENCHMARK(presentedFrame640To1080)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
