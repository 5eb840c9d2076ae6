// The SPU2 sound processor as the IOP side drives it: two cores of 24 voices,
// 2 MiB of sound RAM, per-core reverb, the AutoDMA inputs and the 48 kHz
// output ring that the audio thread pulls from.
//
// Thread contract: the game thread (IOP) calls the register, DMA, clock,
// reset and state operations; the audio thread calls pullFrames,
// queuedFrames and dropFrames. One mutex guards everything; the started and
// active flags are atomics so an idle clock advance never takes it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace audio {

constexpr uint32_t kSpu2RamHalfwords = 0x100000;
constexpr uint32_t kSpu2RamBytes = 0x200000;
constexpr uint32_t kSpu2AddressMask = 0xFFFFF;
constexpr uint32_t kSpu2RingFrames = 0x8000;
constexpr uint32_t kSpu2AutoDmaFrames = 0x10000;
constexpr uint32_t kSpu2CyclesPerFrame = 768;
constexpr uint32_t kSpu2VoicesPerCore = 24;
constexpr uint32_t kSpu2VoiceMask = 0xFFFFFF;
constexpr uint32_t kSpu2ReverbTailFrames = 144000;

struct Spu2Stats {
  uint32_t activeVoices = 0;
  uint64_t keyOnCount = 0;
  uint64_t dmaBytes = 0;
  uint64_t autoDmaBytes = 0;
  uint32_t peakLeft = 0;
  uint32_t peakRight = 0;
  uint8_t reverbFlags = 0;  // bits 0/1: reverb ran on core 0/1; bits 2/3: ATTR bit 7 seen
  uint32_t wetPeakLeft = 0;
  uint32_t wetPeakRight = 0;
};

struct Spu2StereoFrame {
  int16_t left = 0;
  int16_t right = 0;
};

enum Spu2EnvelopePhase : uint8_t { kPhaseOff = 0, kPhaseAttack, kPhaseDecay, kPhaseSustain, kPhaseRelease };

struct Spu2Voice {
  uint16_t volLeftReg = 0;
  float volLeftLevel = 0.0f;
  uint16_t volRightReg = 0;
  float volRightLevel = 0.0f;
  uint16_t pitch = 0;
  uint16_t adsr1 = 0;
  uint16_t adsr2 = 0;
  uint32_t startAddress = 0;
  uint32_t loopAddress = 0;
  uint32_t nextAddress = 0;
  bool loopSetByRegister = false;
  bool active = false;
  uint8_t phase = kPhaseOff;
  float envelope = 0.0f;
  uint32_t pitchFraction = 0;   // 12 bits
  uint32_t blockPosition = 28;  // 28: decode before the next sample
  int32_t s1 = 0;
  int32_t s2 = 0;
  uint8_t blockFlags = 0;
  // Index k + 3 holds sample k of the current block (k = -3 .. 27).
  std::array<int16_t, 31> window{};
};

struct Spu2Core {
  std::array<Spu2Voice, kSpu2VoicesPerCore> voices{};
  uint32_t pmon = 0, non = 0, vmixl = 0, vmixel = 0, vmixr = 0, vmixer = 0;
  uint16_t mmix = 0, attr = 0, stat = 0;
  uint32_t endx = 0;
  uint32_t tsa = 0;
  uint16_t admas = 0;
  uint16_t mvolLeftReg = 0;
  float mvolLeftLevel = 0.0f;
  uint16_t mvolRightReg = 0;
  float mvolRightLevel = 0.0f;
  int16_t evolL = 0, evolR = 0, avolL = 0, avolR = 0, bvolL = 0, bvolR = 0;
  uint16_t noiseLevel = 1;
  uint32_t noiseTimer = 0;
  // Reverb.
  uint32_t esa = 0;
  uint16_t eea = 15;
  bool reverbConfigured = false;
  std::array<uint32_t, 22> reverbAddr{};
  std::array<int16_t, 10> reverbCoef{};
  std::array<int16_t, 64> inHistL{}, inHistR{};
  std::array<int16_t, 32> outHistL{}, outHistR{};
  uint8_t inIndex = 0, outIndex = 0, reverbPhase = 0;
  uint32_t workOffset = 0;
  uint32_t tailCounter = 0;
  // AutoDMA input; storage is kSpu2AutoDmaFrames frames.
  std::vector<Spu2StereoFrame> autoDma;
  uint32_t adRead = 0, adWrite = 0, adFill = 0;
};

struct Spu2VoiceFrames;  // the mix's per-frame record of one voice
struct Spu2ReverbRun;    // a core's reverb through one mix

// Everything a save state holds (and what loadState stages before commit).
struct Spu2Machine {
  std::vector<uint16_t> ram;            // kSpu2RamHalfwords
  std::array<uint16_t, 1024> regs{};    // register file, one per even offset
  std::array<Spu2Core, 2> cores;
  uint64_t cycleAccumulator = 0;
  bool started = false;
  Spu2StereoFrame lastPulled;
  uint64_t keyOnCount = 0, dmaBytes = 0, autoDmaBytes = 0;

  Spu2Machine();
  void resetToPowerOn();  // keeps allocated storage
};

class Spu2 {
 public:
  Spu2();
  ~Spu2();
  Spu2(const Spu2&) = delete;
  Spu2& operator=(const Spu2&) = delete;

  uint16_t readRegister(uint32_t address);
  void writeRegister(uint32_t address, uint16_t value);

  // Inline: the frame accumulator; out of line only when a frame is due
  // and the unit mixes or has not started. A started, silent unit drops its
  // frames, so its cycles only wait in idleCycles_ and reach the accumulator
  // when it next counts frames or anything reads the clock.
  // True while advanceCycles only adds (started and silent): cycles given
  // in one count or in pieces then leave the same state.
  bool onlyAddsCycles() const { return started_.load() && !active_.load(); }
  void advanceCycles(uint64_t cycles) {
    uint64_t idle;
    if (started_.load() && !active_.load() && !__builtin_add_overflow(idleCycles_, cycles, &idle)) {
      idleCycles_ = idle;
      return;
    }
    settleIdleCycles();
    if (cycles == 0) return;
    // The accumulator stays below one frame, so the sum overflows only for
    // counts near 2^64; those split first. One division either way.
    uint64_t frames = 0;
    if (__builtin_expect(cycles > ~0ull - kSpu2CyclesPerFrame, 0)) {
      frames = cycles / kSpu2CyclesPerFrame;
      cycles -= frames * kSpu2CyclesPerFrame;
    }
    const uint64_t total = m_.cycleAccumulator + cycles;
    const uint64_t due = total / kSpu2CyclesPerFrame;
    m_.cycleAccumulator = total - due * kSpu2CyclesPerFrame;
    frames += due;
    if (frames == 0 || (started_.load() && !active_.load())) return;
    mixDueFrames(frames);
  }
  // `frames` receives count interleaved stereo frames (left, right).
  uint64_t pullFrames(int16_t* frames, uint64_t count);
  uint64_t queuedFrames();
  uint64_t dropFrames(uint64_t count, uint64_t crossfade);
  bool dmaWrite(uint32_t core, uint8_t* ram, uint32_t ramSize, uint32_t address, uint32_t bytes,
                bool toSpu);
  void reset();

  void saveState(std::vector<uint8_t>& out);
  bool loadState(const uint8_t* data, size_t end, size_t& position);

  Spu2Stats stats();

 private:
  friend struct Spu2TestProbe;

  struct VoiceOutput {
    float raw = 0.0f;   // after the envelope
    int32_t sample = 0; // raw rounded and limited; set only when it modulates the next voice
  };
  struct DumpFile {
    std::FILE* file = nullptr;
    uint32_t dataBytes = 0;
    uint32_t bytesAtLastHeader = 0;
  };

  // Callers hold mutex_.
  uint16_t readRegisterLocked(uint32_t offset) const;
  void writeRegisterLocked(uint32_t offset, uint16_t value);
  void keyOn(uint32_t core, uint32_t mask);
  void keyOff(uint32_t core, uint32_t mask);
  void decodeBlock(Spu2Voice& voice);
  static constexpr uint32_t kMixChunk = 256;
  struct CoreChunk {
    float dryL[kMixChunk], dryR[kMixChunk], wetL[kMixChunk], wetR[kMixChunk];
    uint16_t noiseLevel[kMixChunk];  // the level each frame's voices see, and the state after it
    uint32_t noiseTimer[kMixChunk];
    uint32_t activeFrames;  // some voice is active after frame f exactly when f < activeFrames
  };
  // What a voice's step reads of its core; fixed for a chunk, since registers
  // change only between mixes.
  struct VoiceSetup {
    uint32_t bit = 0;
    bool noise = false;          // NON: the noise generator in place of the samples
    bool modulated = false;      // PMON: pitch follows voice - 1
    bool modulatesNext = false;  // voice + 1 is modulated and active
    bool render = false;
    uint32_t step = 0;           // the pitch step when not modulated
    bool sweepLeft = false, sweepRight = false;  // volume registers in sweep mode
    bool held = false;           // sustain at rate 31: the envelope does not move
  };
  static VoiceSetup voiceSetup(const Spu2Core& c, uint32_t voice, bool render);
  VoiceOutput stepVoice(uint32_t core, uint32_t voice, int32_t modulator, bool render);
  void advanceVoice(Spu2Core& c, Spu2Voice& voice, const VoiceSetup& s, int32_t modulator);
  uint32_t walkVoice(Spu2Core& c, Spu2Voice& voice, const VoiceSetup& s, const int32_t* modulator, uint32_t n,
                     bool samples, Spu2VoiceFrames& vf);
  uint32_t walkSteadyVoice(Spu2Core& c, Spu2Voice& voice, const VoiceSetup& s, uint32_t n, bool samples,
                           Spu2VoiceFrames& vf);
  template <bool kSamples>
  uint32_t walkSteadyRuns(Spu2Core& c, Spu2Voice& voice, const VoiceSetup& s, uint32_t n, Spu2VoiceFrames& vf);
  void endOfBlock(Spu2Core& c, Spu2Voice& voice, uint32_t bit);
  void mixVoices(uint32_t core, uint32_t& mask, uint32_t n, bool render, CoreChunk& chunk);
  static void stepEnvelope(Spu2Voice& voice);
  void stepNoise(uint32_t core);
  // One 48 kHz step of a core's reverb; the run form serves a whole mix.
  void processReverb(uint32_t core, int16_t inL, int16_t inR, int16_t& outL, int16_t& outR);
  void prepareReverb(uint32_t core, Spu2ReverbRun& run);
  void runReverb(uint32_t core, Spu2ReverbRun& run, int16_t inL, int16_t inR, int16_t& outL, int16_t& outR);
  bool mix(uint64_t count, int16_t* out);
  void mixDueFrames(uint64_t frames);
  // Moves idleCycles_ into the accumulator, dropping the whole frames.
  void settleIdleCycles() {
    if (idleCycles_ == 0) return;
    m_.cycleAccumulator = (m_.cycleAccumulator + idleCycles_ % kSpu2CyclesPerFrame) % kSpu2CyclesPerFrame;
    idleCycles_ = 0;
  }
  uint32_t activeMask(uint32_t core) const;

  void openDumpFiles();
  void finishDumpFiles();
  void flushDumpFrames();
  void writeDumpBlock(DumpFile& dump, const Spu2StereoFrame* frames, uint32_t count);
  static void refreshDumpHeader(DumpFile& dump);

  std::mutex mutex_;
  Spu2Machine m_;
  std::vector<Spu2StereoFrame> ring_;  // kSpu2RingFrames
  uint64_t ringRead_ = 0, ringWrite_ = 0, ringQueued_ = 0;
  std::atomic<bool> started_{false};
  std::atomic<bool> active_{false};
  std::atomic<bool> consumerPresent_{false};
  // Cycles of a started, silent unit not yet in m_.cycleAccumulator.
  uint64_t idleCycles_ = 0;
  uint32_t peakLeft_ = 0, peakRight_ = 0, wetPeakLeft_ = 0, wetPeakRight_ = 0;
  uint8_t reverbFlags_ = 0;

  bool dumpEnabled_ = false;
  std::string dumpBase_;
  DumpFile dry_, wet_;
  std::vector<Spu2StereoFrame> pendingDry_, pendingWet_;
};

// Volume sweep for a register with bit 15 set; a fixed register is a no-op.
void stepVolumeSweepSlow(uint16_t reg, float& level);
inline void stepVolumeSweep(uint16_t reg, float& level) {
  if (reg & 0x8000) stepVolumeSweepSlow(reg, level);
}

// Envelope rate helpers shared by the envelope and the sweeps.
float spu2Rate(uint32_t shift, uint32_t k);
float spu2MinStep(uint32_t shift);

// 256 entries of four weights for the four-tap interpolation.
const std::array<std::array<float, 4>, 256>& spu2GaussianTable();

// Rounds to nearest with halves away from zero and limits to s16; NaN gives 0.
inline int32_t spu2RoundToS16(float x) {
  if (!(x == x)) return 0;
  if (x >= 32767.0f) return 32767;
  if (x <= -32768.0f) return -32768;
  // Truncate, then step away from zero on a remainder of one half or more;
  // the remainder is exact in float for this range, so this equals lroundf.
  // The step is added as flags, not branched on: its sign is data.
  const int32_t i = static_cast<int32_t>(x);
  const float rest = x - static_cast<float>(i);
  return i + static_cast<int32_t>(rest >= 0.5f) - static_cast<int32_t>(rest <= -0.5f);
}

// Strips a final ".wav" (any of the three casings) from the dump setting.
std::string spu2DumpBaseFromSetting(const std::string& value);

}  // namespace audio
