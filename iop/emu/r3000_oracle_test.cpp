// Straight-line ALU, shift and multiply code (no loads, branches or traps)
// checked against qemu-mipsel, a general MIPS CPU emulator, as an oracle:
// the same words run there inside a tiny Linux program that prints the
// registers. Skipped when the cross compiler or qemu-mipsel is missing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "iop/emu/iop_memory.h"
#include "iop/emu/iop_test_support.h"
#include "iop/emu/r3000_interpreter.h"

namespace halx::iop {
namespace {

using namespace test::enc;

// The generated code touches only these sixteen registers, $8 to $23, so the oracle's closing code
// can use $2, $4 to $6 and $25 without spoiling a value still to be stored.
constexpr uint32_t kFirst = 8, kCount = 16;  // t0..t7, s0..s7

std::vector<uint32_t> randomProgram(uint32_t seed) {
  std::mt19937 rng(seed);
  auto reg = [&] { return kFirst + rng() % kCount; };
  std::vector<uint32_t> code;
  // Both halves of every register are set first, so no general register's result depends on what
  // the two emulators leave in it at the start.
  for (uint32_t r = kFirst; r < kFirst + kCount; ++r) {
    code.push_back(lui(r, rng() & 0xFFFF));
    code.push_back(ori(r, r, rng() & 0xFFFF));
  }
  const uint32_t rtypes[] = {33, 35, 36, 37, 38, 39, 42, 43, 4, 6, 7};
  const uint32_t shifts[] = {0, 2, 3};
  const uint32_t immediates[] = {9, 10, 11, 12, 13, 14, 15};
  for (int k = 0; k < 48; ++k) {
    switch (rng() % 5) {
      case 0: case 1: code.push_back(r(rtypes[rng() % 11], reg(), reg(), reg())); break;
      case 2: code.push_back(r(shifts[rng() % 3], reg(), 0, reg(), rng() % 32)); break;
      case 3: code.push_back(i(immediates[rng() % 7], reg(), reg(), rng() & 0xFFFF)); break;
      // HI and LO are copied out right after each product, so later operations build on them and
      // an error in either half can spread into the compared registers.
      default:
        code.push_back(r(24 + rng() % 2, 0, reg(), reg()));  // mult, multu
        code.push_back(r(16, reg(), 0, 0));                  // mfhi
        code.push_back(r(18, reg(), 0, 0));                  // mflo
        break;
    }
  }
  return code;
}

// The registers and hi/lo after the program, as printed by the oracle.
std::vector<uint32_t> runOracle(const std::vector<uint32_t>& code, const std::filesystem::path& dir) {
  std::ofstream s(dir / "oracle.S");
  s << ".set noreorder\n.globl __start\n.text\n__start:\n";
  // Raw words keep the assembler from rewriting the instructions, so both sides run the same bits.
  for (uint32_t w : code) s << ".word 0x" << std::hex << w << "\n";
  // The hex flag sticks to the stream; without std::dec the offset 12 would be printed as c.
  s << std::dec << "la $25, out\n";
  for (uint32_t r = 0; r < kCount; ++r) s << "sw $" << kFirst + r << ", " << 4 * r << "($25)\n";
  // HI and LO follow the sixteen registers at 16 * 4 = 64 and 68, which makes 72 bytes. Under the
  // o32 Linux ABI the two system calls are write(1, out, 72) and exit(0).
  s << "mfhi $2\nsw $2, 64($25)\nmflo $2\nsw $2, 68($25)\n"
    << "li $2, 4004\nli $4, 1\nmove $5, $25\nli $6, 72\nsyscall\nli $2, 4001\nli $4, 0\nsyscall\n"
    << ".data\nout: .space 72\n";
  s.close();
  const std::string build = "mipsel-linux-gnu-gcc -march=r3000 -msoft-float -mno-abicalls -fno-pic -nostdlib -static -Wl,-e,__start -o " +
                            (dir / "oracle").string() + " " + (dir / "oracle.S").string() + " 2>/dev/null";
  const std::string run = "qemu-mipsel " + (dir / "oracle").string() + " > " + (dir / "out.bin").string();
  if (std::system(build.c_str()) != 0 || std::system(run.c_str()) != 0) return {};
  std::ifstream in(dir / "out.bin", std::ios::binary);
  std::vector<uint32_t> regs(18);
  // The bytes are taken as they come, which suits a little-endian host since mipsel stores the low
  // byte first. A short read gives the empty vector, the caller's sign of failure.
  in.read(reinterpret_cast<char*>(regs.data()), 72);
  return in.gcount() == 72 ? regs : std::vector<uint32_t>{};
}

std::vector<uint32_t> runInterpreter(const std::vector<uint32_t>& code) {
  IopMemory memory;
  R3000Interpreter cpu(memory);
  IopCpuContext ctx;
  for (size_t k = 0; k < code.size(); ++k) memory.write32(0x1000 + 4 * static_cast<uint32_t>(k), code[k]);
  ctx.pc = 0x1000;
  // Without branches, one step per word runs each instruction once. The result has the oracle's
  // order: sixteen registers, then HI, then LO.
  for (size_t k = 0; k < code.size(); ++k) cpu.step(ctx);
  std::vector<uint32_t> regs(ctx.gpr + kFirst, ctx.gpr + kFirst + kCount);
  regs.push_back(ctx.hi);
  regs.push_back(ctx.lo);
  return regs;
}

TEST(R3000Oracle, StraightLineCodeMatchesQemu) {
  if (std::system("command -v qemu-mipsel >/dev/null && command -v mipsel-linux-gnu-gcc >/dev/null") != 0) {
    GTEST_SKIP() << "qemu-mipsel or the cross compiler is missing";
  }
  char pattern[] = "/tmp/iop-oracle-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    const std::vector<uint32_t> code = randomProgram(seed);
    const std::vector<uint32_t> expected = runOracle(code, dir);
    ASSERT_FALSE(expected.empty()) << "the oracle did not run, seed " << seed;
    EXPECT_EQ(runInterpreter(code), expected) << "seed " << seed;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace halx::iop
