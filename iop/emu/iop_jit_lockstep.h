// Lockstep harness: two emulators from one start state, one interpreting only
// and one with the JIT, advanced slice by slice through the owner's run loop
// and compared after each slice (every context field, RAM, defined bytes,
// cycle and executed).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "iop/emu/iop_emulator.h"
#include "iop/emu/iop_emulator_impl.h"
#include "iop/emu/iop_test_support.h"

namespace halx::iop::test {

// An emulator whose JIT is on or off (through HALX_DISABLE_IOP_JIT at construction).
std::unique_ptr<IopEmulator> makeIop(FakeIopHost& host, bool jit);

// The first difference between two states, or "" when equal.
std::string compareIop(IopEmulator::Impl& a, const IopCpuContext& ca, IopEmulator::Impl& b, const IopCpuContext& cb);

struct Lockstep {
  FakeIopHost hostA, hostB;
  std::unique_ptr<IopEmulator> interp = makeIop(hostA, false);
  std::unique_ptr<IopEmulator> jit = makeIop(hostB, true);
  IopCpuContext ctxA, ctxB;

  // Same words into both memories (through the bus, so defined bytes match).
  void load(uint32_t address, const std::vector<uint32_t>& words);
  void start(const IopCpuContext& context) { ctxA = ctxB = context; }
  // Runs both for the budget; answers the first difference, or "".
  std::string slice(uint64_t budget);
};

// A seeded random program at `base` (KUSEG or KSEG0) with an exception
// handler at the vector; fills the start context.
struct GeneratedProgram {
  uint32_t base = 0;
  std::vector<uint32_t> code;
  IopCpuContext context;
};
GeneratedProgram generateProgram(uint64_t seed);
void loadProgram(Lockstep& pair, const GeneratedProgram& program);

}  // namespace halx::iop::test
