/*
 * Compares an interpreting emulator with a compiling one and makes the random MIPS programs they
 * run. A seed becomes a code list and a start context; loading resets both emulators, writes the
 * same handler, data and code into both memories and copies the context to both sides. Each slice
 * then runs the two for an equal budget and returns the first difference. State carries over
 * between slices, so a program has to be loaded before its first slice and a mismatch belongs to
 * the slice that reports it.
 */
#include "iop/emu/iop_jit_lockstep.h"

#include <cstdlib>
#include <cstring>
#include <random>

namespace halx::iop::test {

using namespace enc;

// The switch is process-wide, so it is set just around the construction and removed before
// returning; otherwise the next emulator built would lose its JIT too.
std::unique_ptr<IopEmulator> makeIop(FakeIopHost& host, bool jit) {
  if (!jit) setenv("HALX_DISABLE_IOP_JIT", "", 1);
  auto iop = std::make_unique<IopEmulator>(host);
  unsetenv("HALX_DISABLE_IOP_JIT");
  return iop;
}

namespace {

// The macro ends in an open return expression, so text added after a use joins the message: gpr[5]
// holding 1 and 2 gives "gpr[k] 1 vs 2 r5".
#define HALX_FIELD(name) \
  if (a.name != b.name) return std::string(#name) + " " + std::to_string(a.name) + " vs " + std::to_string(b.name)

std::string compareContext(const IopCpuContext& a, const IopCpuContext& b) {
  for (int k = 0; k < 32; ++k) HALX_FIELD(gpr[k]) + " r" + std::to_string(k);
  for (int k = 0; k < 32; ++k) HALX_FIELD(cop0[k]) + " cop0 " + std::to_string(k);
  HALX_FIELD(hi);
  HALX_FIELD(lo);
  HALX_FIELD(pc);
  HALX_FIELD(loadDelayRegister);
  HALX_FIELD(loadDelayValue);
  HALX_FIELD(loadDelayPending);
  HALX_FIELD(branchPending);
  HALX_FIELD(branchTarget);
  HALX_FIELD(finished);
  HALX_FIELD(yieldRequested);
  HALX_FIELD(exceptionRaised);
  return "";
}

#undef HALX_FIELD

}  // namespace

std::string compareIop(IopEmulator::Impl& a, const IopCpuContext& ca, IopEmulator::Impl& b, const IopCpuContext& cb) {
  std::string d = compareContext(ca, cb);
  if (!d.empty()) return d;
  if (a.cycle != b.cycle) return "cycle " + std::to_string(a.cycle) + " vs " + std::to_string(b.cycle);
  if (a.executed != b.executed) return "executed";
  // Equal memories are the usual case and take two block compares; the byte scan below runs after
  // a mismatch, to find its lowest address.
  if (!std::memcmp(a.memory.ram(), b.memory.ram(), kIopRamBytes) &&
      !std::memcmp(a.memory.definedBytes(), b.memory.definedBytes(), kIopRamBytes)) {
    return "";
  }
  for (uint32_t k = 0; k < kIopRamBytes; ++k) {
    if (a.memory.ram()[k] != b.memory.ram()[k]) return "ram at " + std::to_string(k);
    if (a.memory.definedBytes()[k] != b.memory.definedBytes()[k]) return "defined at " + std::to_string(k);
  }
  return "";
}

void Lockstep::load(uint32_t address, const std::vector<uint32_t>& words) {
  for (size_t k = 0; k < words.size(); ++k) {
    interp->impl().memory.write32(address + 4 * static_cast<uint32_t>(k), words[k]);
    jit->impl().memory.write32(address + 4 * static_cast<uint32_t>(k), words[k]);
  }
}

std::string Lockstep::slice(uint64_t budget) {
  interp->impl().runContext(ctxA, budget);
  jit->impl().runContext(ctxB, budget);
  return compareIop(interp->impl(), ctxA, jit->impl(), ctxB);
}

namespace {

// Results go to r0..r18, so generated instructions leave the address bases in r20..r23 alone and
// the loop counter r19 changes just in emitLoop.
constexpr uint32_t kData = 20, kDataK0 = 21, kCodeBase = 22, kScratch = 23, kCount = 19;

struct Generator {
  std::mt19937_64 rng;
  std::vector<uint32_t> code;
  uint32_t base;

  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng() % n); }
  uint32_t reg() { return pick(19); }  // r0..r18: results only
  uint32_t offset() { return pick(8) == 0 ? pick(8) : pick(64) * 4; }  // mostly aligned
  // Repeated entries are weights: half the accesses use kData. kCodeBase points into the program,
  // so stores through it rewrite code that may already be compiled.
  uint32_t baseReg() {
    static constexpr uint32_t bases[] = {kData, kData, kData, kDataK0, kCodeBase, kScratch};
    return bases[pick(6)];
  }

  uint32_t alu() {
    static constexpr uint32_t functs[] = {0, 2, 3, 4, 6, 7, 16, 17, 18, 19, 24, 25, 26, 27,
                                          33, 35, 36, 37, 38, 39, 42, 43, 32, 34};
    const uint32_t f = functs[pick(sizeof functs / 4)];
    return r(f, reg(), reg(), reg(), pick(32));
  }
  uint32_t immediate() {
    static constexpr uint32_t ops[] = {8, 9, 9, 10, 11, 12, 13, 14, 15};
    return i(ops[pick(9)], reg(), reg(), static_cast<uint32_t>(rng()));
  }
  uint32_t memoryOp() {
    static constexpr uint32_t ops[] = {32, 33, 35, 36, 37, 40, 41, 43, 35, 43, 34, 38, 42, 46};
    return i(ops[pick(sizeof ops / 4)], reg(), baseReg(), offset());
  }
  uint32_t rare() {
    static constexpr uint32_t words[] = {mfc0(1, 12), mtc0(0, 9), 0x0000000C /* syscall */, 0x48000000 /* cop2 */};
    return words[pick(4)];
  }
  uint32_t plain() {
    const uint32_t k = pick(20);
    if (k < 8) return alu();
    if (k < 13) return immediate();
    if (k < 19) return memoryOp();
    return rare();
  }
  uint32_t branch(uint32_t skip) {
    const uint32_t kind = pick(9);
    if (kind < 2) return i(4 + kind, reg(), reg(), skip);
    if (kind < 4) return i(6 + kind - 2, 0, reg(), skip);
    if (kind < 8) {
      static constexpr uint32_t rts[] = {0, 1, 16, 17};
      return i(1, rts[kind - 4], reg(), skip);
    }
    // A jump needs an absolute target, built to match the relative branches, where skip counts
    // words after the delay slot: at 0x10028 with skip 3 it is 0x10038.
    const uint32_t at = base + 4 * static_cast<uint32_t>(code.size());
    return j(2 + pick(2), at + 4 + 4 * skip);
  }
  void emitLoop() {
    code.push_back(addiu(kCount, 0, 1 + pick(6)));
    const size_t top = code.size();
    for (uint32_t n = 1 + pick(5); n; --n) code.push_back(plain());
    code.push_back(addiu(kCount, kCount, 0xFFFF));
    // The offset counts back from the delay slot. With top = 5 and two body words, the branch is
    // word 8 and the offset -4, which leads to word 5.
    code.push_back(bne(kCount, 0, -static_cast<int32_t>(code.size() - top) - 1));
    code.push_back(plain());
  }
  void emitJalrSameRegister() {
    // jalr must read its target before writing the link to the same register. With lui at word 10,
    // the link is word 14 and the target word 15, so the wrong order would run one extra
    // instruction.
    const uint32_t target = base + 4 * static_cast<uint32_t>(code.size() + 5);
    code.push_back(lui(24, target >> 16));
    code.push_back(ori(24, 24, target & 0xFFFF));
    code.push_back(jalr(24, 24));
    code.push_back(plain());
    code.push_back(plain());
  }
};

// Skips the faulting instruction and the next; clears the status stack again.
const std::vector<uint32_t> kHandler = {mfc0(26, 14), nop(), addiu(26, 26, 8), jr(26), rfe()};

}  // namespace

GeneratedProgram generateProgram(uint64_t seed) {
  Generator g{std::mt19937_64(seed), {}, (seed & 1) ? 0x80010000u : 0x00010000u};
  const uint32_t length = 24 + g.pick(80);
  while (g.code.size() < length) {
    const uint32_t k = g.pick(16);
    if (k == 0) g.emitLoop();
    else if (k == 1) g.emitJalrSameRegister();
    else if (k < 4) g.code.push_back(g.branch(g.pick(6))), g.code.push_back(g.plain());
    else g.code.push_back(g.plain());
  }
  g.code.push_back(j(2, g.base));  // run again from the top
  g.code.push_back(g.plain());
  // A last branch at word n with skip 5 lands on n + 6, inside the nops at n + 4 to n + 11.
  for (int k = 0; k < 8; ++k) g.code.push_back(nop());  // forward branches land here
  GeneratedProgram p{g.base, std::move(g.code), {}};
  // One register in four starts at 0xFFFFFFFF, 0 or 1, to reach sign, carry and zero-divisor edges
  // that random words seldom hit.
  for (uint32_t k = 1; k < 19; ++k) p.context.gpr[k] = g.pick(4) ? static_cast<uint32_t>(g.rng()) : g.pick(3) - 1;
  p.context.gpr[kData] = 0x20000;
  p.context.gpr[kDataK0] = 0x80020400;
  p.context.gpr[kCodeBase] = g.base + 0x40;
  p.context.gpr[kScratch] = 0x1F800000;
  p.context.pc = g.base;
  return p;
}

void loadProgram(Lockstep& pair, const GeneratedProgram& program) {
  // The pair is reused from program to program, so both are reset before any word is written.
  pair.interp->impl().reset();
  pair.jit->impl().reset();
  pair.load(0x80, kHandler);
  std::vector<uint32_t> data(0x800);
  std::mt19937 rng(static_cast<uint32_t>(program.code.size()));
  for (uint32_t& w : data) w = rng();
  pair.load(0x20000, data);
  pair.load(program.base, program.code);
  pair.start(program.context);
}

}  // namespace halx::iop::test
