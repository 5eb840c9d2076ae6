// Cost of one second of SPU2 output (48000 frames) on one core: 48 looping
// voices with reverb on both cores, rendered into the ring as when the audio
// thread is present; plus the same voices with no consumer (state only).
#include <benchmark/benchmark.h>

#include "audio/spu2/spu2_test_support.h"

namespace {

using namespace audio;
using namespace audio::test;

void setUp48Voices(Spu2& spu, bool reverb) {
  EncodedAdpcm e = encodeAdpcm(sine(28 * 64, 12000, 97.0));
  setBlockFlags(e.blocks, 0, 4);
  setBlockFlags(e.blocks, e.steps.size() - 1, 3);
  loadSoundRam(spu, 0x1000, e.blocks);
  for (uint32_t core = 0; core < 2; ++core) {
    for (uint32_t v = 0; v < 24; ++v) {
      setStart(spu, core, v, 0x1000);
      spu.writeRegister(voiceReg(core, v, kPitch), static_cast<uint16_t>(0x0600 + 0x123 * v));
      spu.writeRegister(voiceReg(core, v, kAdsr1), 0x0F0F);
      spu.writeRegister(voiceReg(core, v, kAdsr2), 0x1F00);
      spu.writeRegister(voiceReg(core, v, kVolL), 0x0400);
      // A few voices fade in by sweep, as a title's music does; the rest are fixed.
      spu.writeRegister(voiceReg(core, v, kVolR), v % 12 == 0 ? 0x8000 | (20 << 2) : 0x0300);
    }
    spu.writeRegister(coreReg(core, kPmon), 0x0004);
    spu.writeRegister(coreReg(core, kNon), 0x0100);
    spu.writeRegister(coreReg(core, kVmixel), 0xFFFF);
    spu.writeRegister(coreReg(core, kVmixer), 0xFFFF);
    spu.writeRegister(coreReg(core, kVmixel + 2), 0xFF);
    spu.writeRegister(coreReg(core, kVmixer + 2), 0xFF);
    if (reverb) {
      spu.writeRegister(coreReg(core, kEsaHi), static_cast<uint16_t>(0xA + 2 * core));
      spu.writeRegister(coreReg(core, kEea), static_cast<uint16_t>(0xB + 2 * core));
      for (uint32_t i = 0; i < 22; ++i)
        spu.writeRegister(coreReg(core, 0x2E6 + 4 * i), static_cast<uint16_t>(0x0400 + 0x0531 * i));
      for (uint32_t j = 0; j < 10; ++j)
        spu.writeRegister(0x774 + core * 0x28 + 2 * j, static_cast<uint16_t>(0x2000 + 0x0700 * j));
      spu.writeRegister(coreReg(core, kAttr), 0x0080);
      spu.writeRegister(masterReg(core, kEvolL), 0x3000);
      spu.writeRegister(masterReg(core, kEvolR), 0x3000);
    }
    spu.writeRegister(coreReg(core, kKon), 0xFFFF);
    spu.writeRegister(coreReg(core, kKon + 2), 0xFF);
  }
}

// One iteration = one second of audio, so the reported time in ms / 10 is the
// percent of one core that the SPU2 takes.
void runSecond(benchmark::State& state, bool reverb, bool consumer) {
  Spu2 spu;
  setUp48Voices(spu, reverb);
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
}

void BM_Spu2_48Voices_Reverb_OneSecond(benchmark::State& s) { runSecond(s, true, true); }
void BM_Spu2_48Voices_NoReverb_OneSecond(benchmark::State& s) { runSecond(s, false, true); }
void BM_Spu2_48Voices_NoConsumer_OneSecond(benchmark::State& s) { runSecond(s, true, false); }

BENCHMARK(BM_Spu2_48Voices_Reverb_OneSecond)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spu2_48Voices_NoReverb_OneSecond)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spu2_48Voices_NoConsumer_OneSecond)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
