// IOP instructions per second on CPU-bound loops through the facade, with the
// JIT and interpreting only (pairs …Jit… / …Interp…), the share of
// instructions the JIT still hands to the interpreter, and the cost of
// compiling one 24-instruction block.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "iop/emu/iop_jit.h"
#include "iop/emu/iop_jit_lockstep.h"

namespace halx::iop {
namespace {

using namespace test;
using namespace test::enc;

// Programs are loaded and started here, and their closing jumps return here. Their data begins at
// 0x40000, well clear of the code.
constexpr uint32_t kEntry = 0x10000;
constexpr uint32_t kT0 = 8, kT1 = 9, kT2 = 10, kT3 = 11, kT4 = 12, kT5 = 13, kT6 = 14, kT7 = 15;
constexpr uint32_t kS0 = 16, kS1 = 17, kS2 = 18, kS3 = 19, kS4 = 20, kT8 = 24;

// The arguments of r are the function code, the destination, rs and rt, so these wrappers read in
// assembler order.
uint32_t sltu(uint32_t rd, uint32_t rs, uint32_t rt) { return r(43, rd, rs, rt); }
uint32_t slt(uint32_t rd, uint32_t rs, uint32_t rt) { return r(42, rd, rs, rt); }
uint32_t mult(uint32_t rs, uint32_t rt) { return r(24, 0, rs, rt); }
uint32_t mflo(uint32_t rd) { return r(18, rd, 0, 0); }
uint32_t mfhi(uint32_t rd) { return r(16, rd, 0, 0); }

// Sums 1 MiB of words, then starts over.
std::vector<uint32_t> checksum() {
  // kT0 walks from 0x40000 to 0x140000 in 262144 passes. The addiu fills the load delay slot, so
  // addu sees the loaded word. The branch at index 5 goes back to index 5 + 1 - 4 = 2, and the
  // shift in its delay slot runs on every pass.
  return {lui(kT0, 0x4), lui(kT1, 0x14), lw(kT2, kT0, 0), addiu(kT0, kT0, 4), addu(kT3, kT3, kT2),
          bne(kT0, kT1, -4), r(0, kT4, 0, kT3, 1), j(2, kEntry), nop()};
}

std::vector<uint32_t> memcpyLoop() {
  // Copies 256 KiB from 0x40000 to 0x80000, one word per pass. The source's end is also the
  // destination's start, so the two ranges touch but don't overlap.
  return {lui(kT0, 0x4), lui(kT1, 0x8), lui(kT5, 0x8), lw(kT2, kT0, 0), addiu(kT0, kT0, 4), sw(kT2, kT1, 0),
          addiu(kT1, kT1, 4), bne(kT0, kT5, -5), nop(), j(2, kEntry), nop()};
}

std::vector<uint32_t> memsetLoop() {
  // Four stores per pass cover 256 KiB in 16384 passes. kT6 is never set here, as the value stored
  // doesn't matter to the timing.
  return {lui(kT0, 0x4), lui(kT1, 0x8), sw(kT6, kT0, 0), sw(kT6, kT0, 4), sw(kT6, kT0, 8), sw(kT6, kT0, 12),
          addiu(kT0, kT0, 16), bne(kT0, kT1, -6), nop(), j(2, kEntry), nop()};
}

// Fills 256 words from an LCG, then sorts them by insertion.
std::vector<uint32_t> insertionSort() {
  // Branch offsets count from the delay slot: the one at index 16 goes to 17 + 9 = 26. Inserting
  // an instruction shifts the indices, so every branch across it needs a new offset. kT6 carries
  // the generator's state and is not reseeded on the jump back to the start, so the next round
  // sorts different words.
  return {
      lui(kS4, 0x4), addiu(kT1, kS4, 1024), addiu(kT0, kS4, 0), lui(kT7, 0x41C6), ori(kT7, kT7, 0x4E6D),
      mult(kT6, kT7), mflo(kT6), addiu(kT6, kT6, 12345), sw(kT6, kT0, 0), addiu(kT0, kT0, 4),  // 5..9
      bne(kT0, kT1, -6), nop(),                                                                // 10, 11
      addiu(kS0, kS4, 4),                                                                      // 12
      lw(kS2, kS0, 0), addiu(kS3, kS0, -4),                                                    // 13 iloop, 14
      sltu(kT7, kS3, kS4), bne(kT7, 0, 9), nop(),                                              // 15 jloop, 16, 17
      lw(kT8, kS3, 0), nop(), slt(kT7, kS2, kT8), beq(kT7, 0, 4), nop(),                      // 18..22
      sw(kT8, kS3, 4), beq(0, 0, -10), addiu(kS3, kS3, 0xFFFC),                                // 23..25
      sw(kS2, kS3, 4), addiu(kS0, kS0, 4), bne(kS0, kT1, -16), nop(),                          // 26 place..29
      j(2, kEntry), nop()};
}

std::vector<uint32_t> multDivLoop() {
  // Has no way out; only the budget ends it. A pass is ten instructions, so a budget of 2000000
  // allows about 200000 passes. The divisor starts at 5 and grows by 3 each time, so it can't wrap
  // round to zero within one call.
  return {addiu(kT1, 0, 77), addiu(kT3, 0, 5), mult(kT0, kT1), mflo(kT2), r(26, 0, kT2, kT3), mfhi(kT4), mflo(kT5),
          addu(kT0, kT0, kT4), addiu(kT1, kT1, 7), addiu(kT3, kT3, 3), beq(0, 0, -9), addu(kT0, kT0, kT5)};
}

void runLoop(benchmark::State& state, bool jit, std::vector<uint32_t> (*program)()) {
  FakeIopHost host;
  std::unique_ptr<IopEmulator> iop = makeIop(host, jit);
  IopEmulator::Impl& impl = iop->impl();
  const std::vector<uint32_t> code = program();
  for (size_t k = 0; k < code.size(); ++k) impl.memory.write32(kEntry + 4 * static_cast<uint32_t>(k), code[k]);
  constexpr uint32_t kBudget = 2000000;
  // The counter may already have moved while the emulator was set up, so only the difference is
  // reported.
  const uint64_t start = impl.executed;
  for (auto _ : state) impl.callWithBudget(kEntry, 0, 0, 0, 0, 0, kBudget);
  const double instructions = static_cast<double>(impl.executed - start);
  state.counters["ips"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
  if (jit) {
    const double compiled = static_cast<double>(impl.jit.compiledCycles());
    // The part of the executed instructions that compiled code did not complete: 1900000 of
    // 2000000 gives 0.05. The test for zero avoids a division by nothing when no instruction ran.
    state.counters["interpreted_share"] = instructions > 0 ? 1.0 - compiled / instructions : 0.0;
    state.counters["blocks"] = static_cast<double>(impl.jit.blocksCompiled());
  }
}

// Defines and registers both variants from one program, so each pair runs identical guest code.
// The last statement has no semicolon; the line that uses the macro supplies it.
#define HALX_LOOP_PAIR(Name, program)                                                      \
  void BM_IopJit_##Name(benchmark::State& state) { runLoop(state, true, program); }       \
  void BM_IopInterp_##Name(benchmark::State& state) { runLoop(state, false, program); }   \
  BENCHMARK(BM_IopJit_##Name)->Unit(benchmark::kMillisecond);                              \
  BENCHMARK(BM_IopInterp_##Name)->Unit(benchmark::kMillisecond)

HALX_LOOP_PAIR(Checksum1MiB, checksum);
HALX_LOOP_PAIR(Memcpy, memcpyLoop);
HALX_LOOP_PAIR(Memset, memsetLoop);
HALX_LOOP_PAIR(InsertionSort, insertionSort);
HALX_LOOP_PAIR(MultDiv, multDivLoop);

// Compiling one block of 24 mixed instructions; the buffer is flushed when full.
void BM_IopJit_CompileBlock(benchmark::State& state) {
  IopMemory memory;
  IopJit jit(memory);
  if (!jit.enabled()) return state.SkipWithError("no JIT");
  const uint32_t body[] = {lw(kT2, kT0, 0), addu(kT3, kT3, kT2), sw(kT3, kT1, 8), r(0, kT4, 0, kT3, 3),
                           mult(kT2, kT3), mflo(kT5), i(13, kT6, kT5, 0xFF), slt(kT7, kT6, kT4)};
  // Writes 64 blocks of 24 words from 0x1000 to 0x2800, each holding the eight-word body three
  // times. With no branch among them, a block ends only on reaching kMaxInstructions, so each
  // compile does the same amount of work. The addu right after the lw is in its load delay slot.
  for (uint32_t k = 0; k < 24 * 64; ++k) memory.write32(0x1000 + 4 * k, body[k % 8]);
  uint32_t block = 0;
  for (auto _ : state) {
    // The step of 96 bytes is 24 instructions. compileBlock never looks for an existing block, so
    // coming back to the same 64 addresses still compiles in full each time.
    benchmark::DoNotOptimize(jit.compileBlock(0x1000 + 96 * (block++ % 64)));
  }
  state.counters["blocks_per_s"] = benchmark::Counter(static_cast<double>(block), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IopJit_CompileBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halx::iop

// Supplies main, which runs the benchmarks that the BENCHMARK lines registered during static
// initialisation.
BENCHMARK_MAIN();
