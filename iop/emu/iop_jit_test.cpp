// The JIT against the interpreter in lockstep on hand-written and seeded
// generated programs, and the runtime's table, budget and buffer rules.
#include "iop/emu/iop_jit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "iop/emu/iop_emulator_test_fixture.h"
#include "iop/emu/iop_jit_lockstep.h"
#include "iop/emu/iop_memory.h"
#include "iop/emu/r3000_interpreter.h"
#include "platform/x64/x64_binutils_test_support.h"

namespace halx::iop::test {
namespace {

using namespace enc;

constexpr uint32_t kT2 = 10, kT3 = 11;

// Budgets of 1 to 64 make slices stop at arbitrary instructions, also inside a block or between a
// branch and its delay slot; every eighth slice gets 4096 for a long uninterrupted run. Checking
// ctxA alone for the end is enough, since the compare has just shown both contexts equal. A failed
// assertion returns from this helper but not from its caller.
void runLockstep(Lockstep& pair, uint64_t seed, int slices) {
  std::mt19937 rng(static_cast<uint32_t>(seed));
  for (int k = 0; k < slices; ++k) {
    const uint64_t budget = k % 8 == 7 ? 4096 : 1 + rng() % 64;
    const std::string d = pair.slice(budget);
    ASSERT_EQ(d, "") << "seed " << seed << " slice " << k << " budget " << budget;
    if (pair.ctxA.finished) return;
  }
}

// Each program: the words at 0x10000, the start registers; an exception
// handler at the vector skips the faulting instruction.
struct HandProgram {
  const char* name;
  std::vector<uint32_t> code;
  // Register number and start value; registers not listed keep the context's defaults.
  std::vector<std::pair<uint32_t, uint32_t>> registers;
};

TEST(IopJitLockstep, HandWrittenProgramsMatchTheInterpreter) {
  const uint32_t a0 = kA0, t0 = kT0, t1 = kT1;
  // In the load delay program, the lw of t1 before the beq lands 0x11223344 after the branch, and
  // the lw in the delay slot is still pending at the branch target. The addu there must read
  // 0x11223344, not 0x55667788, so a pending load has to survive the block's end. In the branch
  // program, jalr at 0x10040 links 0x10048, which is also its target, so r24 is right again for
  // the next pass.
  const std::vector<HandProgram> programs = {
      {"alu and immediates",
       {addiu(t0, 0, 0x8000), lui(t1, 0x8000), r(42, kT2, t0, t1), r(43, kT3, t0, t1), i(10, 12, t1, 0xFFFF),
        i(11, 13, t0, 0xFFFF), r(39, 14, t0, t1), r(35, 15, t0, t1), r(3, 16, t1, t1, 31), r(7, 17, t0, t1),
        i(14, 18, t1, 0xF0F0), r(0, 0, t0, t0, 3), j(2, 0x10000), nop()},
       {}},
      {"mult signs and division edges",
       {r(24, 0, t0, t1), r(16, kT2, 0, 0), r(18, kT3, 0, 0), r(25, 0, t0, t1), r(16, 12, 0, 0), div(t0, 0),
        r(18, 13, 0, 0), div(t1, 14), r(16, 15, 0, 0), r(18, 16, 0, 0), divu(t0, 0), r(18, 17, 0, 0),
        div(a0, t1), r(17, 0, t0, 0), r(19, 0, t1, 0), j(2, 0x10000), nop()},
       {{t0, 0xFFFFFFFB}, {t1, 0x80000000}, {14, 0xFFFFFFFF}, {a0, 7}}},
      {"load delay and cancellation",
       {lw(t0, a0, 0), addu(t1, t0, 0), addiu(t0, 0, 5), lw(t0, a0, 4), lw(t0, a0, 8), addu(kT2, t0, 0), lw(t1, a0, 0),
        beq(0, 0, 2), lw(t1, a0, 4), nop(), addu(kT3, t1, 0), lw(t0, a0, 0), add(12, t0, t0), j(2, 0x10000), nop()},
       {{a0, 0x20000}}},
      {"branches with compilable and other delay slots",
       {beq(t0, t0, 2), addiu(kT2, kT2, 1), nop(), bne(t0, t0, 2), lw(kT3, a0, 0), addiu(12, 12, 1),
        i(1, 17, t1, 2), add(13, t0, t0), nop(), i(1, 16, t0, 2), mfc0(14, 12), nop(), i(6, 0, t1, 1), sw(t0, a0, 3),
        i(7, 0, t0, 1), lw(15, a0, 0), jalr(24, 24), nop(), j(3, 0x10000), mfc0(16, 12)},
       {{a0, 0x20000}, {t0, 5}, {t1, 0xFFFFFFFF}, {24, 0x10048}}},
      {"unaligned, scratchpad and register-store addresses",
       {lh(t0, a0, 1), lw(t0, a0, 2), sw(t1, a0, 2), i(41, t1, a0, 1), sw(t1, 20, 0), lw(kT2, 20, 0), i(40, t1, 20, 3),
        i(36, kT3, 20, 3), sw(t1, 21, 0), lw(12, 21, 0), lwl(13, a0, 3), lwr(13, a0, 0), j(2, 0x10000), nop()},
       {{a0, 0x20000}, {t1, 0x12345678}, {20, 0x1F800000}, {21, 0x1F801450}}},
      {"self-modifying code",
       {lui(t0, 0x2401), addiu(t1, 0, 0x10020), sw(t0, t1, 0), beq(0, 0, 2), sw(0, t1, 4), nop(), nop(), nop(),
        addiu(kT2, kT2, 1), addiu(kT3, kT3, 1), j(2, 0x10000), i(40, kT2, t1, 0)},
       {}},
  };
  for (const HandProgram& p : programs) {
    SCOPED_TRACE(p.name);
    Lockstep pair;
    // Resuming at EPC + 8 also suits a fault in a delay slot, where EPC names the branch: the
    // unaligned sw at 0x10034 reports 0x10030, so execution goes on at 0x10038, past both.
    pair.load(0x80, {mfc0(26, 14), nop(), addiu(26, 26, 8), jr(26), rfe()});
    pair.load(0x20000, {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00});
    pair.load(0x10000, p.code);
    IopCpuContext c;
    c.pc = 0x10000;
    for (auto [reg, value] : p.registers) c.gpr[reg] = value;
    pair.start(c);
    runLockstep(pair, 1, 64);
  }
}

TEST(IopJitLockstep, ImportStubsInsideRunsAreServedByTheOwner) {
  Lockstep pair;
  // The descriptor helper takes one memory, so it runs once for each emulator. The jal to 0x20014
  // enters the stub from ordinary code and comes back to 0x1000C, which checks the way out of a
  // run and into it again.
  for (IopEmulator* iop : {pair.interp.get(), pair.jit.get()}) {
    writeImportDescriptor(iop->impl().memory, 0x20000, "sysclib", 0x0101, {5});
  }
  pair.load(0x10000, {addiu(kA0, 0, 3), j(3, 0x20014), addiu(kT0, kT0, 1), addiu(kT1, kT1, 1), j(2, 0x10000), nop()});
  IopCpuContext c;
  c.pc = 0x10000;
  pair.start(c);
  runLockstep(pair, 2, 64);
}

TEST(IopJitLockstep, ThousandsOfGeneratedProgramsMatchTheInterpreter) {
  Lockstep pair;
  // Odd seeds run in KSEG0 and even ones in KUSEG, so both address forms are covered. With 24
  // slices, three of them long, a program gets a budget of at most 13632.
  for (uint64_t seed = 1; seed <= 3000; ++seed) {
    loadProgram(pair, generateProgram(seed));
    runLockstep(pair, seed, 24);
    // The assertion fails inside runLockstep, so this test has to look for it; stopping here keeps
    // the first failing seed as the last one reported.
    if (HasFatalFailure()) return;
  }
}

// Direct use of the JIT on one memory.
struct JitFixture {
  IopMemory memory;
  // Declared after memory because it is built from it; members are initialised in declaration
  // order.
  IopJit jit{memory};
  IopCpuContext ctx;
  void put(uint32_t address, const std::vector<uint32_t>& words) {
    for (size_t k = 0; k < words.size(); ++k) memory.write32(address + 4 * static_cast<uint32_t>(k), words[k]);
  }
  // Sets nothing but pc. Registers, a pending branch and other context fields stay from the
  // previous run, so a test clears those it depends on.
  IopJitExit run(uint32_t pc, uint32_t budget, uint32_t& used) {
    ctx.pc = pc;
    return jit.run(ctx, budget, used);
  }
};

TEST(IopJit, BlockLengthEndsAndBudget) {
  JitFixture f;
  ASSERT_TRUE(f.jit.enabled());
  // A block holds at most 24 instructions. Thirty equal ones therefore leave through the
  // dispatcher at 0x1060, where nothing has been compiled, with 24 cycles used.
  f.put(0x1000, std::vector<uint32_t>(30, addiu(kT0, kT0, 1)));
  uint32_t used = 0;
  EXPECT_EQ(f.run(0x1000, 100, used), IopJitExit::NoBlock);
  ASSERT_TRUE(f.jit.compileBlock(0x1000));
  EXPECT_EQ(f.run(0x1000, 100, used), IopJitExit::NoBlock);  // chained to the dispatcher at the 25th
  EXPECT_EQ(used, 24u);
  EXPECT_EQ(f.ctx.pc, 0x1000u + 96);

  std::vector<uint32_t> nine(9, addiu(kT1, kT1, 1));
  // add can raise an overflow exception and is left to the interpreter, so the block covers the
  // nine addiu before it and exits with pc on the add, at 0x2024.
  nine.push_back(add(kT2, kT1, kT1));
  f.put(0x2000, nine);
  ASSERT_TRUE(f.jit.compileBlock(0x2000));
  EXPECT_EQ(f.run(0x2000, 100, used), IopJitExit::Interpret);
  EXPECT_EQ(used, 9u);
  EXPECT_EQ(f.ctx.pc, 0x2000u + 36);

  // The budget is checked at each instruction, not just at block ends: 5 of 10 run, pc stops at
  // 0x3014 and the register has counted to exactly 5.
  f.put(0x3000, std::vector<uint32_t>(10, addiu(kT2, kT2, 1)));
  ASSERT_TRUE(f.jit.compileBlock(0x3000));
  f.ctx.gpr[kT2] = 0;
  EXPECT_EQ(f.run(0x3000, 5, used), IopJitExit::BudgetExhausted);
  EXPECT_EQ(used, 5u);
  EXPECT_EQ(f.ctx.pc, 0x3000u + 20);
  EXPECT_EQ(f.ctx.gpr[kT2], 5u);
}

TEST(IopJit, RunsThatNeverEnterCompiledCode) {
  JitFixture f;
  f.put(0x1000, {addiu(kT0, kT0, 1)});
  ASSERT_TRUE(f.jit.compileBlock(0x1000));
  // In order: no budget although a block exists, the first address past RAM, an unaligned pc, and
  // an address far outside RAM. used starts at 99 so that the 0 must come from run itself.
  for (auto [pc, budget] : {std::pair{0x1000u, 0u}, {0x80200000u, 10u}, {0x1002u, 10u}, {0x1FFFFF00u, 10u}}) {
    uint32_t used = 99;
    EXPECT_EQ(f.run(pc, budget, used), IopJitExit::Interpret) << std::hex << pc;
    EXPECT_EQ(used, 0u);
  }
  EXPECT_FALSE(f.jit.compileBlock(0x1002));
  EXPECT_FALSE(f.jit.compileBlock(0x80200000));
  f.put(0x4000, {0x03E00008, stubWord(5)});
  EXPECT_FALSE(f.jit.compileBlock(0x4000));  // an import stub is the owner's
}

TEST(IopJit, TableKeysGenerationsAndFlush) {
  JitFixture f;
  f.put(0x10000, {addiu(kT0, kT0, 1)});
  // The two addresses are 0x8000 apart and share one table slot, so compiling the second evicts
  // the first. The slot keeps the full pc, which is how a lookup of 0x10000 sees that the block is
  // not its own.
  f.put(0x18000, {addiu(kT1, kT1, 1)});
  ASSERT_TRUE(f.jit.compileBlock(0x10000));
  ASSERT_TRUE(f.jit.compileBlock(0x18000));
  EXPECT_EQ(f.jit.slot(0x10000).pc, 0x18000);
  uint32_t used = 0;
  EXPECT_EQ(f.run(0x10000, 1, used), IopJitExit::NoBlock);

  f.put(0x1000, {addiu(kT0, kT0, 1)});
  // Both addresses reach the same RAM word, but the key is the unmasked pc, so a block made for
  // KSEG0 is not entered from KUSEG.
  ASSERT_TRUE(f.jit.compileBlock(0x80001000));
  EXPECT_EQ(f.run(0x00001000, 1, used), IopJitExit::NoBlock);  // same code, other key
  EXPECT_EQ(f.run(0x80001000, 1, used), IopJitExit::BudgetExhausted);

  // The counter skips 0 when it wraps: the flush after 0xFFFFFFFF gives 1.
  f.jit.setGeneration(0xFFFFFFFF);
  f.jit.flushAll();
  EXPECT_EQ(f.jit.generation(), 1u);

  // The 0x3FF0 bytes left are less than the compiler wants free before it starts a block, so it
  // flushes first rather than run past the buffer's end.
  f.jit.setWriteOffset(IopJit::kBufferBytes - 0x3FF0);
  ASSERT_TRUE(f.jit.compileBlock(0x1000));
  EXPECT_LT(f.jit.writeOffset(), 0x1000u);  // flushed, then emitted from the start
  EXPECT_EQ(f.jit.slot(0x1000).pc, 0x1000);

  // The write bumps the memory's code generation. The slot still names 0x1000 but belongs to an
  // older generation, so it no longer counts as a block.
  f.memory.write32(0x1000, addiu(kT0, kT0, 2));  // a write into a compiled page
  EXPECT_EQ(f.run(0x1000, 1, used), IopJitExit::NoBlock);
}

TEST(IopJit, DelaySlotsTheInterpreterFinishes) {
  JitFixture f;
  f.put(0x1000, {addiu(kT0, kT0, 1)});
  ASSERT_TRUE(f.jit.compileBlock(0x1000));
  f.put(0x1100, {beq(0, 0, 4), sw(kT0, kA0, 0)});
  // The delay slot now stores into the page of the first block, which compiled code must not do by
  // itself. It stops after the branch with one cycle used, pc on the slot and the target 0x1104 +
  // 16 = 0x1114 pending, and the interpreter does the store.
  f.ctx.gpr[kA0] = 0x1000;
  ASSERT_TRUE(f.jit.compileBlock(0x1100));
  uint32_t used = 0;
  EXPECT_EQ(f.run(0x1100, 10, used), IopJitExit::Interpret);
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(f.ctx.pc, 0x1104u);
  EXPECT_EQ(f.ctx.branchPending, 1);
  EXPECT_EQ(f.ctx.branchTarget, 0x1114u);

  // mfc0 has no inline code, so this slot is handed over as well. The link register must already
  // hold 0x1208, because the jal itself is finished.
  f.put(0x1200, {j(3, 0x1000), mfc0(kT1, 12)});
  // The run above left its branch pending, and nothing here executed the slot to clear it.
  f.ctx.branchPending = 0;
  ASSERT_TRUE(f.jit.compileBlock(0x1200));
  EXPECT_EQ(f.run(0x1200, 10, used), IopJitExit::Interpret);
  EXPECT_EQ(f.ctx.gpr[kRa], 0x1208u);
  EXPECT_EQ(f.ctx.branchPending, 1);
  EXPECT_EQ(f.ctx.pc, 0x1204u);
}

// Stands in for the buffer allocation and fails, which must leave a JIT that is off but can still
// be called.
bool refuse(platform::ExecutableMemory&, size_t) { return false; }

TEST(IopJit, OffWithoutBufferOrWhenSwitchedOff) {
  IopMemory memory;
  IopJit failed(memory, refuse);
  // The variable is read at construction, so it covers this instance alone, and removing it
  // afterwards does not switch the JIT back on.
  setenv("HALX_DISABLE_IOP_JIT", "", 1);
  IopJit off(memory);
  unsetenv("HALX_DISABLE_IOP_JIT");
  memory.write32(0x1000, addiu(kT0, kT0, 1));
  for (IopJit* jit : {&failed, &off}) {
    EXPECT_FALSE(jit->enabled());
    IopCpuContext c;
    c.pc = 0x1000;
    uint32_t used = 7;
    EXPECT_EQ(jit->run(c, 10, used), IopJitExit::Interpret);
    EXPECT_EQ(used, 0u);
    EXPECT_FALSE(jit->compileBlock(0x1000));
  }
}

}  // namespace
}  // namespace halx::iop::test

namespace halx::iop::test {
namespace {

// IRX modules through the whole facade: the same log and byte-identical saved
// states with the JIT on and off.
TEST(IopJitLockstep, ModulesSaveIdenticalStatesEitherWay) {
  Asm loop;
  // bne at word 5 with offset -5 returns to word 1, so the six-instruction loop runs 2000 times,
  // long enough for its code to become compiled. The sum depends on every pass and is returned
  // from the delay slot of jr.
  for (uint32_t w : {addiu(kT0, 0, 2000), addu(kT1, kT1, kT0), r(0, kT2, 0, kT1, 3), r(38, kT1, kT1, kT2),
                     addiu(kT0, kT0, 0xFFFF), bne(kT0, 0, -5), nop(), jr(kRa), addu(kV0, kT1, 0)}) {
    loop.emit(w);
  }
  Lockstep pair;
  std::vector<std::vector<uint8_t>> states;
  for (auto [iop, host] : {std::pair{pair.interp.get(), &pair.hostA}, {pair.jit.get(), &pair.hostB}}) {
    host->writeFile("loop.irx", loop.image());
    host->writeFile("print.irx", printing("checksum done\n"));
    iop->loadModuleFromPath("host0:loop.irx", nullptr, 0);
    iop->loadModuleFromPath("host0:print.irx", nullptr, 0);
    for (int k = 0; k < 5; ++k) iop->advance(8 * 3000);
    states.emplace_back();
    iop->saveState(states.back());
  }
  // Without this check the test would also pass if both sides had merely interpreted.
  EXPECT_GT(pair.jit->impl().jit.compiledCycles(), 0u);
  EXPECT_EQ(pair.hostA.takeLog(), pair.hostB.takeLog());
  EXPECT_EQ(states[0], states[1]);
}

}  // namespace
}  // namespace halx::iop::test

namespace halx::iop::test {
namespace {

// A dumped block (its code and its exit stubs) decodes as whole x86-64
// instructions: no "(bad)" and the decoded bytes add up to the dump.
TEST(IopJit, DumpedBlockDecodesWithObjdump) {
  if (!platform::x64::test::haveObjdump()) GTEST_SKIP() << "objdump not available";
  JitFixture f;
  ASSERT_TRUE(f.jit.enabled());
  f.put(0x4000, {lui(kT0, 0x1), ori(kT0, kT0, 0x2345), lw(kT1, kT0, 0x10), addu(kT2, kT1, kT0),
                 sw(kT2, kT0, 0x20), addiu(kT3, kT3, -1), bne(kT3, 0, -6), addiu(kT1, kT1, 4), jr(kRa), nop()});
  // The write offsets before and after enclose exactly this block's bytes; that holds because the
  // buffer is new and compiling does not flush it.
  const size_t before = f.jit.writeOffset();
  ASSERT_TRUE(f.jit.compileBlock(0x4000));
  const size_t size = f.jit.writeOffset() - before;
  ASSERT_GT(size, 0u);

  const std::vector<uint8_t> bytes(f.jit.code() + before, f.jit.code() + before + size);
  size_t decoded = 0, bad = 0;
  for (size_t n : platform::x64::test::instructionSizes(bytes)) decoded += n;
  for (const std::string& text : platform::x64::test::disassemble(bytes)) bad += text.find("(bad)") != std::string::npos;
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(decoded, size);
}

}  // namespace
}  // namespace halx::iop::test
