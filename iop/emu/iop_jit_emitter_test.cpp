// The emitter's forms against GNU as on a sweep of registers and
// displacements (none, 8-bit, 32-bit; SIB for rsp/r12; rbp/r13 with 0).
#include "iop/emu/iop_jit_emitter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace halx::iop {
namespace {

// The three tables are indexed by X86Reg value, so their order must match the enum.
const char* const kNames32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                                "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
const char* const kNames64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"};
// Entries 4 to 7 are the low bytes reachable only with a REX prefix, which makes the assembler
// emit the prefix that the emitter has to force.
const char* const kNames8[] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil",
                               "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};

// Writes the sign separately from the magnitude, so -128 on rbx becomes [rbx-128] and 0 becomes
// [rbx+0], which the assembler shortens to the form without displacement where one exists.
std::string mem(const char* size, X86Reg base, int32_t disp) {
  return std::string(size) + " ptr [" + kNames64[base] + (disp < 0 ? "-" : "+") + std::to_string(std::abs(disp)) + "]";
}

// Collects the same instruction sequence twice, as assembler text and as emitted bytes. Both grow
// in one call, so a mismatch in the final comparison can't come from a differing order.
struct Sweep {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 20);
  // Holds a raw pointer into bytes, so bytes must be declared first and must not be resized
  // afterwards.
  IopJitEmitter e{bytes.data(), 0, bytes.size()};
  std::string text = ".intel_syntax noprefix\n";
  void add(const std::string& line, const std::function<void(IopJitEmitter&)>& emit) {
    text += line + "\n";
    emit(e);
  }
};

// Runs the text through as, then has objcopy strip the object file down to the raw .text bytes. An
// empty result signals that one of the commands failed.
std::vector<uint8_t> assemble(const std::string& text) {
  // The process id keeps test processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("iop_jit_as_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the source is on disk before as
  // reads it.
  std::ofstream(dir / "a.s") << text;
  const std::string d = dir.string();
  const std::string cmd = "as --64 -o " + d + "/a.o " + d + "/a.s && objcopy -O binary -j .text " + d + "/a.o " + d + "/a.bin";
  std::vector<uint8_t> out;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(dir / "a.bin", std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::remove_all(dir);
  return out;
}

TEST(IopJitEmitter, FormsEqualGnuAs) {
  if (std::system("as --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no GNU as";
  Sweep s;
  // Both sides of the disp8 range are here: 127 and -128 still fit a byte, 128 is the first to
  // need four.
  const int32_t disps[] = {0, 8, 127, -128, 128, 0x118, -0x10000};
  // 16 bases, 7 displacements and 30 forms make 3360 instructions, and every base reaches the
  // special cases for low bits 4 and 5.
  for (int b = 0; b < 16; ++b) {
    const X86Reg base = static_cast<X86Reg>(b);
    for (int32_t d : disps) {
      // Register 6 needs the forced REX in byte stores, while 9 and 15 need the REX bit for the
      // reg field.
      for (int r : {0, 3, 6, 9, 15}) {
        const X86Reg reg = static_cast<X86Reg>(r);
        s.add(std::string("mov ") + kNames32[r] + ", " + mem("dword", base, d), [=](auto& e) { e.mov32Load(reg, base, d); });
        s.add(std::string("mov ") + mem("dword", base, d) + ", " + kNames32[r], [=](auto& e) { e.mov32Store(base, d, reg); });
        s.add(std::string("mov ") + kNames64[r] + ", " + mem("qword", base, d), [=](auto& e) { e.mov64Load(reg, base, d); });
        s.add(std::string("mov ") + mem("byte", base, d) + ", " + kNames8[r], [=](auto& e) { e.mov8Store(base, d, reg); });
        s.add(std::string("cmp ") + kNames32[r] + ", " + mem("dword", base, d),
              [=](auto& e) { e.alu32Load(kCmp, reg, base, d); });
      }
      s.add("mov " + mem("dword", base, d) + ", 0x12345678", [=](auto& e) { e.store32Imm(base, d, 0x12345678); });
      s.add("mov " + mem("word", base, d) + ", 0x1234", [=](auto& e) { e.store16Imm(base, d, 0x1234); });
      s.add("mov " + mem("byte", base, d) + ", 0x7f", [=](auto& e) { e.store8Imm(base, d, 0x7F); });
      s.add("cmp " + mem("byte", base, d) + ", 0", [=](auto& e) { e.cmp8Imm(base, d, 0); });
      s.add("jmp " + mem("qword", base, d), [=](auto& e) { e.jmpIndirect(base, d); });
    }
  }
  for (int r = 0; r < 16; ++r) {
    const X86Reg reg = static_cast<X86Reg>(r);
    const std::string n = kNames32[r];
    // 0x7F is the last value with a one-byte immediate and 0x80 the first without; 0xFFFFFFFF is
    // short again because it equals -1.
    for (uint32_t imm : {0u, 5u, 0x7Fu, 0x80u, 0xFFFFFFFFu, 0x1FFFFFFFu}) {
      s.add("add " + n + ", " + std::to_string(imm), [=](auto& e) { e.alu32Imm(kAdd, reg, imm); });
      s.add("and " + n + ", " + std::to_string(imm), [=](auto& e) { e.alu32Imm(kAnd, reg, imm); });
      s.add("cmp " + n + ", " + std::to_string(imm), [=](auto& e) { e.alu32Imm(kCmp, reg, imm); });
      // The assembler keeps the operand size it is given, so the text must name the byte register
      // exactly where testImm chooses the byte form.
      s.add("test " + std::string(imm <= 0xFF && r < 4 ? kNames8[r] : kNames32[r]) + ", " + std::to_string(imm),
            [=](auto& e) { e.testImm(reg, imm); });
    }
    s.add("mov " + n + ", 0x89abcdef", [=](auto& e) { e.movImm32(reg, 0x89ABCDEF); });
    // A register-to-register operation has two valid encodings; {load} asks for the one with the
    // destination in the reg field, as rr writes it.
    s.add("{load} xor " + n + ", " + n, [=](auto& e) { e.zero(reg); });
    for (int q : {0, 2, 8, 14}) {
      s.add("{load} sub " + n + ", " + kNames32[q], [=](auto& e) { e.alu32(kSub, reg, static_cast<X86Reg>(q)); });
      s.add("{load} mov " + n + ", " + kNames32[q], [=](auto& e) { e.mov32(reg, static_cast<X86Reg>(q)); });
      s.add(std::string("{load} mov ") + kNames64[r] + ", " + kNames64[q], [=](auto& e) { e.mov64(reg, static_cast<X86Reg>(q)); });
      s.add(std::string("{load} add ") + kNames64[r] + ", " + kNames64[q],
            [=](auto& e) { e.alu64(kAdd, reg, static_cast<X86Reg>(q)); });
    }
    // A count of 1 has its own opcode without an immediate byte; 3 and 31 take the general form.
    for (uint8_t c : {1, 3, 31}) {
      s.add("sar " + n + ", " + std::to_string(c), [=](auto& e) { e.shiftImm(kSar, reg, c); });
      s.add("shl " + n + ", " + std::to_string(c), [=](auto& e) { e.shiftImm(kShl, reg, c); });
    }
    s.add("shr " + n + ", cl", [=](auto& e) { e.shiftCl(kShr, reg); });
    s.add("not " + n, [=](auto& e) { e.not32(reg); });
    s.add("inc " + n, [=](auto& e) { e.inc32(reg); });
    s.add("dec " + n, [=](auto& e) { e.dec32(reg); });
    s.add("imul " + n, [=](auto& e) { e.imul32(reg); });
    s.add("mul " + n, [=](auto& e) { e.mul32(reg); });
    s.add("idiv " + n, [=](auto& e) { e.idiv32(reg); });
    s.add("div " + n, [=](auto& e) { e.div32(reg); });
    s.add(std::string("push ") + kNames64[r], [=](auto& e) { e.push(reg); });
    s.add(std::string("pop ") + kNames64[r], [=](auto& e) { e.pop(reg); });
    if (r < 4) {
      // One emitter call stands for two instructions, so the text carries two lines.
      s.add(std::string("setl ") + kNames8[r] + "\nmovzx " + n + ", " + kNames8[r], [=](auto& e) { e.setccZx(kLess, reg); });
    }
  }
  // R12 shares its low bits with rsp, and R13 and RBP need the zero disp8; RBX and R14 are the
  // plain cases without and with REX.
  for (X86Reg base : {R12, R13, RBX, RBP, R14}) {
    for (X86Reg index : {RAX, RCX, R9}) {
      const std::string at = std::string("[") + kNames64[base] + "+" + kNames64[index] + "]";
      s.add("movsx ecx, byte ptr " + at, [=](auto& e) { e.loadIndexed(RCX, base, index, 1, true); });
      s.add("movzx ecx, word ptr " + at, [=](auto& e) { e.loadIndexed(RCX, base, index, 2, false); });
      s.add("mov r10d, dword ptr " + at, [=](auto& e) { e.loadIndexed(R10, base, index, 4, false); });
      s.add("mov byte ptr " + at + ", cl", [=](auto& e) { e.storeIndexed(base, index, RCX, 1); });
      s.add("mov word ptr " + at + ", dx", [=](auto& e) { e.storeIndexed(base, index, RDX, 2); });
      s.add("mov dword ptr " + at + ", r11d", [=](auto& e) { e.storeIndexed(base, index, R11, 4); });
      // The emitter gets the full four-byte pattern but writes just the low two bytes, which is
      // why the text says 0x101.
      s.add("mov word ptr " + at + ", 0x101", [=](auto& e) { e.storeIndexedImm(base, index, 2, 0x01010101); });
      s.add("mov dword ptr " + at + ", 0x1010101", [=](auto& e) { e.storeIndexedImm(base, index, 4, 0x01010101); });
    }
    s.add(std::string("bt dword ptr [") + kNames64[base] + "], ecx", [=](auto& e) { e.btLoad(base, RCX); });
  }
  s.add("cdq\nret", [](auto& e) { e.cdq(); e.ret(); });
  // Checked before comparing, since a full buffer would have dropped bytes.
  ASSERT_FALSE(s.e.failed());
  const std::vector<uint8_t> expected = assemble(s.text);
  ASSERT_FALSE(expected.empty()) << "as failed";
  const std::vector<uint8_t> got(s.bytes.begin(), s.bytes.begin() + static_cast<long>(s.e.offset()));
  // Equal sizes are required first, so the loop below can't index past the end of expected.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], expected[k]) << "at byte " << k;
}

TEST(IopJitEmitter, StopsAtItsLimit) {
  std::vector<uint8_t> bytes(16, 0xAA);
  // The limit is half the buffer, which leaves filler bytes behind it to reveal a write that goes
  // too far.
  IopJitEmitter e(bytes.data(), 0, 8);
  e.store32Imm(RBX, 0x200, 1);  // 10 bytes
  EXPECT_TRUE(e.failed());
  // The first eight bytes are written and the last two of the immediate dropped, so the offset
  // rests on the limit.
  EXPECT_EQ(e.offset(), 8u);
  EXPECT_EQ(bytes[8], 0xAA);
}

}  // namespace
}  // namespace halx::iop
