// VU1 speed on a transform program, translated against interpreted, and
// UNPACK throughput.
#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

#include "vu/jit/vu_jit.h"
#include "vu/vector_unit.h"
#include "vu/vif/vif_unpack.h"
#include "vu/vu_asm.h"
#include "vu/vu_transform_program.h"

namespace halx::vu {
namespace {

enum class Variant { Fast, Exact, Flags, Kicks, Divide, Efu };

// The transform program as fast mode runs it; with a status reader (FSAND
// with an empty mask: exact mode, yet no upper flag is live); and culling
// as titles do it, a CLIP judgement per vertex read by FCAND and a MAC
// reader after the loop (exact mode, the multiply-add flags live); and
// double-buffered, the batch transformed twice, the first packet sent by an
// XGKICK while the second pass runs (fast mode, count up to 64); and with a
// perspective divide per vertex (DIV, WAITQ, MULq; fast mode); and with an
// EFU sum per vertex read back by MFP after WAITP (fast mode).
std::string transformSource(Variant v) {
  std::string src = kTransformProgram;
  auto insertBefore = [&](const char* line, const char* text) { src.replace(src.find(line), 0, text); };
  if (v == Variant::Exact) insertBefore("      nop | xgkick", "      nop | fsand vi1, 0\n");
  if (v == Variant::Flags) {
    insertBefore("      nop | sqi.xyzw vf7", "      clipw.xyz vf6, vf6\n");
    insertBefore("      nop | ibgtz", "      nop | fcand 0x3f\n");
    insertBefore("      nop | xgkick", "      nop | fmand vi1, vi5\n");
  }
  if (v == Variant::Divide)
    insertBefore("      ftoi4.xyzw vf7, vf6", "      nop | div vf0.w, vf6.w\n      nop | waitq\n      mulq.xyz vf6, vf6\n");
  if (v == Variant::Efu)
    insertBefore("      ftoi4.xyzw vf7, vf6", "      nop | esum vf6\n      nop | waitp\n      nop | mfp.w vf9\n");
  if (v == Variant::Kicks) {
    const std::string loop = src.substr(src.find("loop:"), src.find("      nop | xgkick") - src.find("loop:"));
    std::string second = loop;
    for (size_t at; (at = second.find("loop")) != std::string::npos;) second.replace(at, 4, "next");
    insertBefore("      nop | xgkick",
                 ("      nop | xgkick vi6\n      nop | ilw.x vi3, 0(vi2)\n      nop | iaddiu vi4, vi2, 2\n"
                  "      nop | iaddiu vi5, vi0, 896\n      nop | sqi.xyzw vf10, (vi5++)\n"
                  "      nop | iaddiu vi6, vi0, 896\n" + second).c_str());
  }
  return src;
}

enum class Executor { Translated, Interpreted, Stepped };

// The program and its data: the matrix, then at kTop the count, the GIF
// tag and the vertices. Returns the assembler's error.
constexpr u32 kTop = 0x40;
std::string loadTransform(std::vector<u8>& micro, std::vector<u8>& data, Variant variant, u32 count) {
  VuAsmResult prog = assembleVu(transformSource(variant));
  std::copy(prog.bytes.begin(), prog.bytes.end(), micro.begin());
  const float m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1};
  std::memcpy(data.data(), m, sizeof(m));
  writeLe32(data.data() + kTop * 16, count);
  u64 tag = count | (1ull << 15) | (1ull << 60);
  std::memcpy(data.data() + (kTop + 1) * 16, &tag, 8);
  for (u32 n = 0; n < count; ++n) {
    float v[4] = {float(n), float(n) * 0.5f, 3.0f, 1.0f};
    std::memcpy(data.data() + (kTop + 2 + n) * 16, v, 16);
  }
  return prog.error;
}

void transformCycles(benchmark::State& state, Executor executor, Variant variant) {
  const u32 count = static_cast<u32>(state.range(0));
  std::vector<u8> micro(16384), data(16384);
  std::atomic<u64> generation{1};
  VuHost host;
  host.microMemory = micro.data();
  host.microGeneration = &generation;
  u64 packets = 0;
  host.submitPath1 = [&](const u8*, u32) { ++packets; };
  const std::string error = loadTransform(micro, data, variant, count);
  if (!error.empty()) state.SkipWithError(error.c_str());
  VectorUnit vu(1);
  vu.jit().forceInterpreter = executor != Executor::Translated;
  vu.jit().forceStepping = executor == Executor::Stepped;
  u64 cycles = 0;
  for (auto _ : state) {
    u64 before = vu.cycle;
    vu.startMicroprogram(micro.data(), 16384, data.data(), 16384, &host, 0, kTop, 0, 65536);
    cycles += vu.cycle - before;
  }
  state.counters["vu_cycles_per_s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
  state.counters["vertices_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate);
  if (const jit::VuJitCode* c = vu.jit().code(); c && c->blocksCompiled) {
    state.counters["compile_us_per_block"] = c->compileNanos / 1e3 / c->blocksCompiled;
    state.counters["code_bytes_per_pair"] = static_cast<double>(c->used - c->stubsEnd) / c->pairsCompiled;
  }
  if (packets != state.iterations() * (variant == Variant::Kicks ? 2 : 1)) state.SkipWithError("missing packets");
  const bool exact = variant == Variant::Exact || variant == Variant::Flags;
  if (vu.exactFlags != exact) state.SkipWithError("unexpected flag mode");
}
// Per shape: translated code, the interpreter loops, the stepping executor.
#define VU_TRANSFORM_SHAPE(Name, V)                                                                   \
  void BM_Vu1Transform##Name##Jit(benchmark::State& s) { transformCycles(s, Executor::Translated, V); } \
  void BM_Vu1Transform##Name##Interp(benchmark::State& s) { transformCycles(s, Executor::Interpreted, V); } \
  void BM_Vu1Transform##Name##Step(benchmark::State& s) { transformCycles(s, Executor::Stepped, V); }
VU_TRANSFORM_SHAPE(, Variant::Fast)
VU_TRANSFORM_SHAPE(Exact, Variant::Exact)
VU_TRANSFORM_SHAPE(Flags, Variant::Flags)
VU_TRANSFORM_SHAPE(Kicks, Variant::Kicks)
VU_TRANSFORM_SHAPE(Divide, Variant::Divide)
VU_TRANSFORM_SHAPE(Efu, Variant::Efu)
#undef VU_TRANSFORM_SHAPE
BENCHMARK(BM_Vu1TransformJit)->Arg(64)->Arg(300);
BENCHMARK(BM_Vu1TransformInterp)->Arg(64)->Arg(300);
BENCHMARK(BM_Vu1TransformStep)->Arg(64)->Arg(300);
BENCHMARK(BM_Vu1TransformExactJit)->Arg(64)->Arg(300);
BENCHMARK(BM_Vu1TransformExactInterp)->Arg(64)->Arg(300);
BENCHMARK(BM_Vu1TransformExactStep)->Arg(64)->Arg(300);
BENCHMARK(BM_Vu1TransformFlagsJit)->Arg(64)->Arg(300);
BENCHMARK(BM_Vu1TransformFlagsInterp)->Arg(64)->Arg(300);
BENCHMARK(BM_Vu1TransformFlagsStep)->Arg(64)->Arg(300);
BENCHMARK(BM_Vu1TransformKicksJit)->Arg(64);
BENCHMARK(BM_Vu1TransformKicksInterp)->Arg(64);
BENCHMARK(BM_Vu1TransformKicksStep)->Arg(64);
BENCHMARK(BM_Vu1TransformDivideJit)->Arg(64)->Arg(300);
BENCHMARK(BM_Vu1TransformDivideInterp)->Arg(64)->Arg(300);
BENCHMARK(BM_Vu1TransformDivideStep)->Arg(64)->Arg(300);
BENCHMARK(BM_Vu1TransformEfuJit)->Arg(300);
BENCHMARK(BM_Vu1TransformEfuInterp)->Arg(300);
BENCHMARK(BM_Vu1TransformEfuStep)->Arg(300);

// The interpreter loops against the stepping executor on one shape, both
// timed in the same run, alternating: the counter is their time ratio.
// Fast, Kicks, Divide and Efu run interpretFast; Exact and Flags (flags
// read) interpretExact.
void loopsAgainstStepping(benchmark::State& state, Variant variant) {
  const u32 count = static_cast<u32>(state.range(0));
  struct Rig {
    std::vector<u8> micro = std::vector<u8>(16384), data = std::vector<u8>(16384);
    std::atomic<u64> generation{1};
    VuHost host;
    VectorUnit vu{1};
  };
  auto setUp = [&](Rig& r, bool stepping) {
    r.host.microMemory = r.micro.data();
    r.host.microGeneration = &r.generation;
    r.host.submitPath1 = [](const u8*, u32) {};
    const std::string error = loadTransform(r.micro, r.data, variant, count);
    if (!error.empty()) state.SkipWithError(error.c_str());
    r.vu.jit().forceInterpreter = true;
    r.vu.jit().forceStepping = stepping;
  };
  Rig loops, step;
  setUp(loops, false);
  setUp(step, true);
  // Thread CPU time: a loaded machine preempts the two sides unevenly.
  auto now = [] {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
  };
  auto timed = [&](Rig& r) {
    const double t0 = now();
    for (int n = 0; n < 8; ++n)
      r.vu.startMicroprogram(r.micro.data(), 16384, r.data.data(), 16384, &r.host, 0, kTop, 0, 65536);
    return now() - t0;
  };
  double loopTime = 0, stepTime = 0;
  for (auto _ : state) {
    loopTime += timed(loops);
    stepTime += timed(step);
  }
  if (loops.vu.cycle != step.vu.cycle || loops.data != step.data) state.SkipWithError("executors differ");
  state.counters["step_over_loop"] = loopTime > 0 ? stepTime / loopTime : 0;
}
#define VU_LOOP_SHAPE(Name, V, count)                                                              \
  void BM_Vu1Loop##Name##VsStep(benchmark::State& s) { loopsAgainstStepping(s, V); } \
  BENCHMARK(BM_Vu1Loop##Name##VsStep)->Arg(count);
VU_LOOP_SHAPE(Fast, Variant::Fast, 300)
VU_LOOP_SHAPE(Exact, Variant::Exact, 300)
VU_LOOP_SHAPE(Flags, Variant::Flags, 300)
VU_LOOP_SHAPE(Kicks, Variant::Kicks, 64)
VU_LOOP_SHAPE(Divide, Variant::Divide, 300)
VU_LOOP_SHAPE(Efu, Variant::Efu, 300)
#undef VU_LOOP_SHAPE

void unpackBench(benchmark::State& state, u32 vl, u32 mode) {
  u32 regs[kVifRegCount] = {};
  regs[kVifCycle] = 0x0101;
  regs[kVifMode] = mode;
  regs[kVifR0] = 1;
  std::vector<u8> vuData(16384);
  const u32 code = ((0x6Cu | vl) << 24) | (0u << 16) | 0x100;  // 256 quadwords at 0x100
  std::vector<u8> payload(vifUnpackPayloadBytes(code, regs[kVifCycle]));
  for (size_t n = 0; n < payload.size(); ++n) payload[n] = static_cast<u8>(n * 7);
  for (auto _ : state) {
    vifUnpack(code, payload.data(), regs, vuData.data());
    benchmark::DoNotOptimize(vuData.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * payload.size());
}
void BM_UnpackV4_32(benchmark::State& state) { unpackBench(state, 0, 0); }
void BM_UnpackV4_16(benchmark::State& state) { unpackBench(state, 1, 0); }
void BM_UnpackV4_16Offset(benchmark::State& state) { unpackBench(state, 1, 1); }
BENCHMARK(BM_UnpackV4_32);
BENCHMARK(BM_UnpackV4_16);
BENCHMARK(BM_UnpackV4_16Offset);

}  // namespace
}  // namespace halx::vu

BENCHMARK_MAIN();
