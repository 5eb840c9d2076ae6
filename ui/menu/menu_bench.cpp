// Time per windowed pass, a 64 x 32 guest frame into a 1280 x 720 target on
// the software OpenGL context, with the menu closed and open on the States
// tab; the counters give milliseconds per pass and the ratio open/closed.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>

#include "runtime/present/gl_test_context.h"
#include "runtime/ps2_runtime.h"
#include "runtime/testing/solid_frames.h"
#include "ui/windowed_pass.h"

namespace {

// A window of fixed size that is ready and focused at all times. Its beginFrame and present do
// nothing, so no buffer swap or wait for the display enters the measured time.
class BenchWindow final : public platform::HostWindow {
 public:
  bool isReady() const override { return true; }
  void setTitle(const std::string&) override {}
  bool pollCloseRequested() override { return false; }
  bool isFocused() const override { return true; }
  int width() const override { return 1280; }
  int height() const override { return 720; }
  void beginFrame() override {}
  bool readBackBuffer(std::vector<uint8_t>&, int&, int&) override { return false; }
  void present() override {}
  void setSwapInterval(bool) override {}
  int monitorRefreshRate() const override { return 60; }
  void close() override {}
};

// Mean seconds per pass; `passes` must be above zero. `vblank` is shared by reference, so each
// pass gets a new number even when calls alternate between presenters. glFinish waits for the
// queued GL work, which would otherwise be left out of the time.
double secondsPerPass(WindowedPresenter& presenter, BenchWindow& window, uint64_t& vblank, int passes) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < passes; ++i) presenter.pass(window, ++vblank);
  glFinish();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / passes;
}

void windowedPassMenuStatesVsClosed(benchmark::State& state) {
  std::string reason;
  if (!ps2_present::testing::acquireGlContext(reason)) {
    state.SkipWithError(("no OpenGL context: " + reason).c_str());
    return;
  }
  PS2Runtime rt;
  runtime_test::SolidFrames frames(0x40, 0x90, 0xC0);
  rt.setDisplaySource(&frames);
  BenchWindow window;
  double closed = 0, open = 0;
  {
    WindowedPresenter presenter(rt);
    ps2_present::testing::OffscreenTarget target(1280, 720);
    uint64_t vblank = 0;
    secondsPerPass(presenter, window, vblank, 4);  // warm-up: programs, atlas, textures
    WindowedPresenter opened(rt);
    // One pass with the menu closed, then four with it open, all untimed, to keep first-use work
    // out of the loop's figures.
    secondsPerPass(opened, window, vblank, 1);
    opened.openMenuOnce(3, false);
    secondsPerPass(opened, window, vblank, 4);
    for (auto _ : state) {
      // Both presenters are timed in the same iteration, so a slow spell of the machine tends to
      // touch both sums.
      const double a = secondsPerPass(presenter, window, vblank, 16);
      const double b = secondsPerPass(opened, window, vblank, 16);
      closed += a;
      open += b;
      // UseManualTime takes its time from here. It is the sum of two per-pass means, not the
      // length of the 32 passes: 2 ms closed and 3 ms open report 5 ms, with a ratio of 1.5.
      state.SetIterationTime(a + b);
    }
    opened.shutdown();
    presenter.shutdown();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["closed_ms"] = closed / n * 1e3;
  state.counters["states_ms"] = open / n * 1e3;
  state.counters["states_over_closed"] = closed > 0 ? open / closed : 0;
}

BENCHMARK(windowedPassMenuStatesVsClosed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
