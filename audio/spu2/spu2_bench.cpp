// Cost of one second of SPU2 output (48000 frames) on one core: 48 looping
// voices with reverb on both cores, rendered into the ring as when the audio
// thread is present; plus the same voices with no consumer (state only).
#include <benchmark/benchmark.h>

#include "audio/spu2/spu2_test_support.h"

namespace {

using namespace audio;
using namespace audio::test;

// One iteration = one second of audio, so the reported time in ms / 10 is the
// percent of one core that the SPU2 takes.
void runSecond(benchmark::State& state, bool reverb, bool consumer) {
  Spu2 spu;
  setUpBusyScene(spu, reverb);
  if (consumer) pull(spu, 1);
  spu.advanceCycles(768);  // starts the clock
  std::vector<int16_t> drain(2 * 48000);
  for (auto _ : state) {
    spu.advanceCycles(768ull * 48000);
    state.PauseTiming();
    if (spu.stats().activeVoices != 48) state.SkipWithError("voices stopped");
    spu.pullFrames(drain.data(), spu.queuedFrames());
    state.ResumeTiming();
  }
  // Seconds of work per second of sound: the share of one core.
  state.counters["core_share"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Spu2_48Voices_Reverb_OneSecond(benchmark::State& s) { runSecond(s, true, true); }
void BM_Spu2_48Voices_NoReverb_OneSecond(benchmark::State& s) { runSecond(s, false, true); }
void BM_Spu2_48Voices_NoConsumer_OneSecond(benchmark::State& s) { runSecond(s, true, false); }

BENCHMARK(BM_Spu2_48Voices_Reverb_OneSecond)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spu2_48Voices_NoReverb_OneSecond)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spu2_48Voices_NoConsumer_OneSecond)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
