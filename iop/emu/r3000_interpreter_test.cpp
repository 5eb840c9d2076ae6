// R3000A semantics on short hand-assembled programs: load delay and its
// cancellation, delay slots, traps, division edge values and exception entry.
#include "iop/emu/r3000_interpreter.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "iop/emu/iop_memory.h"
#include "iop/emu/iop_test_support.h"

namespace halx::iop {
namespace {

using namespace test::enc;
using RegValues = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t kT0 = 8, kT1 = 9, kT2 = 10, kT9 = 25, kV0 = 2, kA0 = 4;
// Each program is loaded here, so the instruction with index k sits at 0x1000 + 4k; the expected
// links and Epc values are built on that.
constexpr uint32_t kCode = 0x1000;

// The table rows fill these fields by position, so a new field in the middle would shift the
// values after it.
struct Program {
  const char* name;
  std::vector<uint32_t> code;
  RegValues initial;
  RegValues data;  // {address, word} written before the run
  // Counts executed instructions, including delay slots and the one that traps, and not the length
  // of code: the taken BEQ row has four words and runs three.
  int steps;
  RegValues expected;     // general registers afterwards
  RegValues expectedCop0; // system-control registers afterwards
  uint32_t expectedPc = 0;  // 0: not checked
};

// cpu keeps a pointer to memory, which is why memory is declared first and why a Machine should
// not be copied.
struct Machine {
  IopMemory memory;
  R3000Interpreter cpu{memory};
  IopCpuContext ctx;

  // Registers that a program does not list start at 0, the context's default.
  void load(const Program& p) {
    for (size_t k = 0; k < p.code.size(); ++k) memory.write32(kCode + 4 * k, p.code[k]);
    for (auto [address, word] : p.data) memory.write32(address, word);
    for (auto [reg, value] : p.initial) ctx.gpr[reg] = value;
    ctx.pc = kCode;
  }
  // The step result is ignored; the count alone ends a run.
  void run(int steps) {
    for (int k = 0; k < steps; ++k) cpu.step(ctx);
  }
};

void check(const Program& p, const Machine& m) {
  for (auto [reg, value] : p.expected) EXPECT_EQ(m.ctx.gpr[reg], value) << p.name << " r" << reg;
  for (auto [reg, value] : p.expectedCop0) EXPECT_EQ(m.ctx.cop0[reg], value) << p.name << " cop0 " << reg;
  if (p.expectedPc) {
    EXPECT_EQ(m.ctx.pc, p.expectedPc) << p.name;
  }
}

TEST(R3000Interpreter, ProgramsEndWithExpectedRegisters) {
  // A trailing nop gives a pending load the extra step it needs to reach its register. In the BEQ
  // row the branch at 0x1000 with offset 2 goes to 0x100C, so the add of 100 at 0x1008 is skipped
  // and v0 ends at 1. In the J row the link is 0x1004 + 8, or kCode + 12, as the JAL sits in the
  // slot. The division rows read hi and lo back with function codes 16 and 18.
  const Program programs[] = {
      {"load delay: the next instruction sees the old value",
       {lw(kT0, kA0, 0), addu(kT1, kT0, 0), addu(kT2, kT0, 0)},
       {{kA0, 0x2000}, {kT0, 7}}, {{0x2000, 42}}, 3, {{kT1, 7}, {kT2, 42}}, {}},
      {"a write in the delay slot wins over the load",
       {lw(kT0, kA0, 0), addiu(kT0, 0, 5), nop()}, {{kA0, 0x2000}}, {{0x2000, 42}}, 3, {{kT0, 5}}, {}},
      {"two loads into one register",
       {lw(kT0, kA0, 0), lw(kT0, kA0, 4), addu(kT1, kT0, 0), nop()},
       {{kA0, 0x2000}}, {{0x2000, 1}, {0x2004, 2}}, 4, {{kT1, 1}, {kT0, 2}}, {}},
      {"LWL 3 then LWR 0 at an address 2 mod 4 reads the unaligned word",
       {lwl(kT0, kA0, 3), lwr(kT0, kA0, 0), nop()},
       {{kA0, 0x3002}}, {{0x3000, 0x44332211}, {0x3004, 0x88776655}}, 3, {{kT0, 0x66554433}}, {}},
      {"a taken BEQ runs its delay slot once",
       {beq(0, 0, 2), addiu(kV0, kV0, 1), addiu(kV0, kV0, 100), addiu(kT0, 0, 9)},
       {}, {}, 3, {{kV0, 1}, {kT0, 9}}, {}},
      {"a JAL in a J delay slot links but the J target wins",
       {j(2, 0x1100), j(3, 0x1200), nop()}, {}, {}, 2, {{31, kCode + 12}}, {}, 0x1100},
      {"JALR zero, t9 links into ra",
       {jalr(0, kT9), nop()}, {{kT9, 0x1400}}, {}, 2, {{31, kCode + 8}}, {}, 0x1400},
      {"ADD overflow with rd 0 traps with code 12",
       {add(0, kT0, kT1)}, {{kT0, 0x7FFFFFFF}, {kT1, 1}}, {}, 1, {}, {{kCop0Cause, 12 << 2}, {kCop0Epc, kCode}},
       0x80000080},
      {"ADDU never traps", {addu(kT2, kT0, kT1)}, {{kT0, 0x7FFFFFFF}, {kT1, 1}}, {}, 1, {{kT2, 0x80000000}}, {}},
      {"DIV -5 / 0", {div(kT0, 0), r(16, kT1, 0, 0), r(18, kT2, 0, 0)},
       {{kT0, static_cast<uint32_t>(-5)}}, {}, 3, {{kT1, static_cast<uint32_t>(-5)}, {kT2, 1}}, {}},
      {"DIVU by 0", {divu(kT0, 0), r(18, kT2, 0, 0)}, {{kT0, 5}}, {}, 2, {{kT2, 0xFFFFFFFF}}, {}},
      {"DIV INT_MIN / -1", {div(kT0, kT1), r(18, kT2, 0, 0), r(16, kT9, 0, 0)},
       {{kT0, 0x80000000}, {kT1, 0xFFFFFFFF}, {kT9, 3}}, {}, 3, {{kT2, 0x80000000}, {kT9, 0}}, {}},
      {"an odd LH in a delay slot reports the branch with BD",
       {beq(0, 0, 4), lh(kT0, kA0, 1)}, {{kA0, 0x2000}}, {}, 2, {},
       {{kCop0Cause, 0x80000000u | (4 << 2)}, {kCop0Epc, kCode}, {kCop0BadVAddr, 0x2001}}, 0x80000080},
      {"RFE pops the mode stack", {mtc0(kT0, kCop0Status), rfe()}, {{kT0, 0x34}}, {}, 2, {},
       {{kCop0Status, 0x3D}}},
      {"opcode 18 is a reserved instruction", {0x48000000}, {}, {}, 1, {}, {{kCop0Cause, 10 << 2}}, 0x80000080},
      {"a pending load dies with an exception",
       {lw(kT0, kA0, 0), 0x0000000D}, {{kA0, 0x2000}, {kT0, 1}}, {{0x2000, 42}}, 2, {{kT0, 1}},
       {{kCop0Cause, 9 << 2}, {kCop0Epc, kCode + 4}}},
      {"MFC0 is a delayed load", {mfc0(kT0, kCop0Status), addu(kT1, kT0, 0), addu(kT2, kT0, 0)},
       {{kT0, 3}}, {}, 3, {{kT1, 3}, {kT2, 0}}, {}},
      {"BEV moves the vector", {mtc0(kT0, kCop0Status), 0x0000000C}, {{kT0, 1u << 22}}, {}, 2, {}, {},
       0xBFC00180},
  };
  for (const Program& p : programs) {
    // A new machine for each row keeps memory, Cause and pending loads from leaking into the next
    // program.
    Machine m;
    m.load(p);
    m.run(p.steps);
    check(p, m);
  }
}

// The first store targets a device register and is seen through interruptMask(), which shows that
// addresses outside RAM reach the bus. The second is two bytes further on, so it traps, and the
// mask must still read 0x12.
TEST(R3000Interpreter, StoresGoThroughTheBus) {
  Machine m;
  // The steps field is 0 because load() does not use it; the run length is given to run() below.
  m.load({"stores", {sw(kT0, kA0, 0), sw(kT0, kA0, 2)}, {{kA0, 0x1F801074}, {kT0, 0x12}}, {}, 0, {}, {}});
  m.run(2);
  EXPECT_EQ(m.memory.interruptMask(), 0x12u);
  EXPECT_EQ(m.ctx.cop0[kCop0Cause], 5u << 2);  // misaligned SW
  EXPECT_EQ(m.ctx.cop0[kCop0BadVAddr], 0x1F801076u);
}

}  // namespace
}  // namespace halx::iop
