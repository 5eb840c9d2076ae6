// The encoder against GNU as: every form over all 16 registers, the special
// bases (rsp, r12, rbp, r13), the displacement and immediate boundaries, the
// indexed forms; the fixed-immediate forms read back by objdump; plus the
// byte examples the JITs rely on, far branches and the overflow contract.
#include "platform/x64/x64_emitter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/x64/x64_binutils_test_support.h"

namespace platform::x64 {
namespace {

using Bytes = std::vector<uint8_t>;
using Emit = std::function<void(CodeEmitter&)>;

// Runs f on a new emitter that starts at position 0 and returns the bytes it wrote. f has to stay
// within 64 bytes: position() goes on counting past the capacity, and the copy takes its length
// from it.
Bytes emit(const Emit& f) {
  uint8_t buf[64];
  CodeEmitter e(buf, sizeof(buf));
  f(e);
  return Bytes(buf, buf + e.position());
}

// The index in these tables is the hardware register number that the emitter takes, hence the
// order ax, cx, dx, bx: rcx is 1 and rbx is 3. Entries 8 to 15 need an extension bit in the
// prefix.
const char* kR64[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                        "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
const char* kR32[16] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                        "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
const char* kR16[16] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di",
                        "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
// Numbers 4 to 7 name spl, bpl, sil and dil, which exist only with a REX prefix; without one the
// same numbers mean ah, ch, dh and bh. Sweeping all 16 names therefore also checks that the
// emitter adds an otherwise empty REX.
const char* kR8[16] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil",
                       "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
// Indexed by condition code, the low four bits of the setcc and cmovcc opcodes. "e" is entry 4,
// which gives sete the opcode 0F 94.
const char* kCc[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a", "s", "ns", "p", "np", "l", "ge", "le", "g"};

std::string xmm(int n) { return "xmm" + std::to_string(n); }
// Prints the sign apart from the magnitude, so -128 becomes "-128" and 0 becomes "+0". Widening to
// 64 bits before the negation keeps the most negative int32_t from overflowing.
std::string mem(const char* size, int base, int32_t disp) {
  std::ostringstream s;
  s << size << " PTR [" << kR64[base] << (disp < 0 ? "-" : "+") << (disp < 0 ? -int64_t(disp) : disp) << "]";
  return s.str();
}
// scale is the shift count of the encoding, not the factor: 2 prints as "*4". The displacement
// always follows a plus sign.
std::string indexed(const char* size, int base, int index, int scale, int32_t disp) {
  return std::string(size) + " PTR [" + kR64[base] + "+" + kR64[index] + "*" + std::to_string(1 << scale) + "+" +
         std::to_string(disp) + "]";
}

// Reads a displacement field out of emitted code. The field can sit at an odd address such as buf
// + 1, so it is copied rather than read through a cast pointer.
int32_t readRel(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// One expected text with the bytes the emitter made for it. In an AsSweep the text may hold
// several lines; in the objdump test it must be exactly one instruction.
struct Case {
  std::string text;
  Bytes bytes;
};

// Assembles all cases in one run and compares instruction by instruction.
class AsSweep {
 public:
  // Calls the emitter at once and keeps only the result, so whatever f captures needs to live no
  // longer than this call.
  void add(std::string text, const Emit& f) { cases_.push_back({std::move(text), emit(f)}); }
  // Has to be called after the last add, since nothing is compared before it. The skip and the
  // ASSERTs return from this function only, not from the test that called it.
  void check() {
    if (!test::haveAssembler()) GTEST_SKIP() << "binutils not available";
    std::string text, errors;
    for (const Case& c : cases_) text += c.text + "\n";
    // An empty result counts as an assembler failure, and the collected error text is shown with
    // it.
    const Bytes all = test::assemble(text, &errors);
    ASSERT_FALSE(all.empty()) << "as failed: " << errors;
    size_t at = 0;
    // The emitter's own lengths decide where each case starts in the assembler's output. One wrong
    // length would shift everything after it, so the first mismatch ends the comparison instead of
    // producing a flood of follow-up errors.
    for (const Case& c : cases_) {
      // The range check must come first, because the next line builds iterators up to this end.
      ASSERT_LE(at + c.bytes.size(), all.size()) << c.text;
      ASSERT_EQ(c.bytes, Bytes(all.begin() + at, all.begin() + at + c.bytes.size())) << c.text;
      at += c.bytes.size();
    }
    // Catches output left over after the last case, which the loop alone would not notice.
    EXPECT_EQ(at, all.size());
  }

 private:
  std::vector<Case> cases_;
};

// The low three bits of a base select special encodings. rsp and r12 (100) need a SIB byte; rbp
// and r13 (101) cannot be encoded without a displacement, so a zero one must be written out. rax
// and r11 are ordinary bases, one without and one with the extension bit.
const int kBases[] = {rsp, r12, rbp, r13, rax, r11};
// 127 and -128 are the last values that fit a one-byte displacement, and 128 is the first that
// needs four bytes. 0 checks that the displacement is dropped where the base allows it.
const int32_t kDisps[] = {0, 127, -127, 128, -128, 0x12345, -0x1000};

// r is the value register, b the base and d the displacement. Loads take (r, b, d) but stores take
// (b, d, r); all three are plain integers, so the compiler will not notice a swap. Nothing here is
// executed, only the encoding is compared.
void addMemoryForms(AsSweep& s, int r, int b, int32_t d) {
  s.add(std::string("mov ") + kR32[r] + ", " + mem("DWORD", b, d), [=](auto& e) { e.load32(r, b, d); });
  s.add(std::string("mov ") + kR64[r] + ", " + mem("QWORD", b, d), [=](auto& e) { e.load64(r, b, d); });
  s.add(std::string("mov ") + mem("DWORD", b, d) + ", " + kR32[r], [=](auto& e) { e.store32(b, d, r); });
  s.add(std::string("mov ") + mem("QWORD", b, d) + ", " + kR64[r], [=](auto& e) { e.store64(b, d, r); });
  s.add(std::string("mov ") + mem("WORD", b, d) + ", " + kR16[r], [=](auto& e) { e.store16(b, d, r); });
  s.add(std::string("mov ") + mem("BYTE", b, d) + ", " + kR8[r], [=](auto& e) { e.store8(b, d, r); });
  s.add(std::string("movsx ") + kR32[r] + ", " + mem("WORD", b, d), [=](auto& e) { e.loadSx16(r, b, d); });
  s.add(std::string("movzx ") + kR32[r] + ", " + mem("WORD", b, d), [=](auto& e) { e.loadZx16(r, b, d); });
  s.add(std::string("movzx ") + kR32[r] + ", " + mem("BYTE", b, d), [=](auto& e) { e.loadZx8(r, b, d); });
  // The displacement is printed with its own sign after the plus, giving "+-127" for -127, which
  // the assembler reads as an expression.
  s.add(std::string("lea ") + kR32[r] + ", [" + kR64[b] + "+" + std::to_string(d) + "]",
        [=](auto& e) { e.lea32(r, b, d); });
  s.add(std::string("lea ") + kR64[r] + ", [" + kR64[b] + "+" + std::to_string(d) + "]",
        [=](auto& e) { e.lea64(r, b, d); });
  s.add(std::string("cmp ") + kR64[r] + ", " + mem("QWORD", b, d), [=](auto& e) { e.cmpRegMem64(r, b, d); });
  s.add(std::string("cmp ") + kR32[r] + ", " + mem("DWORD", b, d), [=](auto& e) { e.cmpRegMem32(r, b, d); });
  s.add(std::string("and ") + kR32[r] + ", " + mem("DWORD", b, d), [=](auto& e) { e.andReg32Mem(r, b, d); });
  // The register holds the bit number and goes last, as in the store forms, although bt writes
  // nothing to memory.
  s.add(std::string("bt ") + mem("DWORD", b, d) + ", " + kR32[r], [=](auto& e) { e.btMem32(b, d, r); });
}

// r is the index here; it is never rsp.
void addIndexedForms(AsSweep& s, int r, int b) {
  // Adding 7 keeps the value register different from the index and mixes their extension bits: r =
  // 1 gives v = 8, and r = 9 gives v = 0. A prefix that confused the two bits would show up in
  // such pairs.
  const int v = (r + 7) & 15;  // the value register
  // This form has a fixed scale of 1, so its last argument is the displacement 6, whereas
  // loadZx16Indexed in the next case takes a scale before the displacement.
  s.add(std::string("movsx eax, ") + indexed("WORD", b, r, 0, 6), [=](auto& e) { e.loadSx16Indexed(rax, b, r, 6); });
  // Scale argument 2 means a factor of 4. r is both destination and index here, so the same number
  // has to reach two different fields.
  s.add(std::string("movzx ") + kR32[r] + ", " + indexed("WORD", b, r, 2, 0),
        [=](auto& e) { e.loadZx16Indexed(r, b, r, 2, 0); });
  s.add(std::string("movsx ") + kR32[v] + ", " + indexed("BYTE", b, r, 0, 0),
        [=](auto& e) { e.loadSx8Indexed(v, b, r, 0); });
  s.add(std::string("movzx ") + kR32[v] + ", " + indexed("BYTE", b, r, 0, 0),
        [=](auto& e) { e.loadZx8Indexed(v, b, r, 0); });
  // With rbp or r13 as base, the zero displacement still takes a byte of its own in the indexed
  // forms too.
  s.add(std::string("mov ") + kR32[v] + ", " + indexed("DWORD", b, r, 0, 0),
        [=](auto& e) { e.load32Indexed(v, b, r, 0); });
  s.add(std::string("mov ") + indexed("DWORD", b, r, 0, 8) + ", " + kR32[r],
        [=](auto& e) { e.store32Indexed(b, r, 8, r); });
  s.add(std::string("mov ") + indexed("WORD", b, r, 0, 0) + ", " + kR16[v],
        [=](auto& e) { e.store16Indexed(b, r, 0, v); });
  s.add(std::string("mov ") + indexed("BYTE", b, r, 0, 0) + ", " + kR8[v],
        [=](auto& e) { e.store8Indexed(b, r, 0, v); });
  // The immediate is as wide as the operand: one, two and four bytes in these three cases. A word
  // store with a four-byte immediate would run into the next instruction.
  s.add("mov " + indexed("BYTE", b, r, 0, 0) + ", 0x1", [=](auto& e) { e.storeImm8Indexed(b, r, 0, 1); });
  s.add("mov " + indexed("WORD", b, r, 0, 0) + ", 0x101", [=](auto& e) { e.storeImm16Indexed(b, r, 0, 0x101); });
  s.add("mov " + indexed("DWORD", b, r, 0, 0) + ", 0x1010101",
        [=](auto& e) { e.storeImm32Indexed(b, r, 0, 0x01010101); });
  // jumpIndexed has no scale argument; the factor is fixed at 8, the size of one 64-bit address.
  s.add(std::string("jmp QWORD PTR [") + kR64[b] + "+" + kR64[r] + "*8]", [=](auto& e) { e.jumpIndexed(b, r); });
}

// Pairs r with all 16 second operands. x86 can encode most of these register pairs in two ways,
// with either operand in the reg field, and the comparison is by byte, so the emitter has to use
// the same direction as the assembler.
void addRegisterForms(AsSweep& s, int r) {
  for (int o = 0; o < 16; ++o) {
    s.add(std::string("and ") + kR32[r] + ", " + kR32[o], [=](auto& e) { e.andReg32(r, o); });
    s.add(std::string("add ") + kR64[r] + ", " + kR64[o], [=](auto& e) { e.addReg64(r, o); });
    s.add(std::string("add ") + kR32[r] + ", " + kR32[o], [=](auto& e) { e.addReg32(r, o); });
    s.add(std::string("sub ") + kR32[r] + ", " + kR32[o], [=](auto& e) { e.subReg32(r, o); });
    s.add(std::string("or ") + kR32[r] + ", " + kR32[o], [=](auto& e) { e.orReg32(r, o); });
    s.add(std::string("xor ") + kR32[r] + ", " + kR32[o], [=](auto& e) { e.xorReg32(r, o); });
    s.add(std::string("cmp ") + kR32[r] + ", " + kR32[o], [=](auto& e) { e.cmpReg32(r, o); });
    s.add(std::string("cmp ") + kR64[r] + ", " + kR64[o], [=](auto& e) { e.cmpReg64(r, o); });
    s.add(std::string("test ") + kR32[r] + ", " + kR32[o], [=](auto& e) { e.testReg32(r, o); });
    s.add(std::string("mov ") + kR32[r] + ", " + kR32[o], [=](auto& e) { e.movReg32(r, o); });
    s.add(std::string("mov ") + kR64[r] + ", " + kR64[o], [=](auto& e) { e.movReg64(r, o); });
    s.add(std::string("movsx ") + kR32[r] + ", " + kR16[o], [=](auto& e) { e.sxReg16(r, o); });
    s.add(std::string("movzx ") + kR32[r] + ", " + kR16[o], [=](auto& e) { e.zxReg16(r, o); });
    // A source of 4 to 7 needs the empty REX prefix here, even when neither register is an
    // extended one.
    s.add(std::string("movzx ") + kR32[r] + ", " + kR8[o], [=](auto& e) { e.zxReg8(r, o); });
    // From here o serves as the condition code instead of a register, so each r meets all 16
    // conditions. The cmov source is fixed at r + 3, wrapped at 16.
    s.add(std::string("cmov") + kCc[o] + " " + kR64[r] + ", " + kR64[(r + 3) & 15],
          [=](auto& e) { e.cmovcc64(o, r, (r + 3) & 15); });
    s.add(std::string("set") + kCc[o] + " " + kR8[r], [=](auto& e) { e.setcc(o, r); });
  }
}

void addOneOperandForms(AsSweep& s, int r) {
  const std::string n = kR32[r];
  s.add("shl " + n + ", 4", [=](auto& e) { e.shlImm32(r, 4); });
  s.add("shr " + n + ", 3", [=](auto& e) { e.shrImm32(r, 3); });
  // A count of 1 has a shorter opcode without an immediate byte, which the assembler picks and the
  // emitter must match. 31 is the largest count that a 32-bit shift does not mask.
  for (uint8_t c : {1, 3, 31}) {
    s.add("sar " + n + ", " + std::to_string(c), [=](auto& e) { e.shiftImm32(Shift::kSar, r, c); });
    s.add("shl " + n + ", " + std::to_string(c), [=](auto& e) { e.shiftImm32(Shift::kShl, r, c); });
    s.add("shr " + n + ", " + std::to_string(c), [=](auto& e) { e.shiftImm32(Shift::kShr, r, c); });
  }
  // The variable count is always taken from cl, so shiftCl32 takes only the register to shift.
  s.add("shr " + n + ", cl", [=](auto& e) { e.shiftCl32(Shift::kShr, r); });
  s.add("sar " + n + ", cl", [=](auto& e) { e.shiftCl32(Shift::kSar, r); });
  s.add("shl " + n + ", cl", [=](auto& e) { e.shiftCl32(Shift::kShl, r); });
  s.add("not " + n, [=](auto& e) { e.not32(r); });
  s.add("inc " + n, [=](auto& e) { e.inc32(r); });
  s.add("dec " + n, [=](auto& e) { e.dec32(r); });
  s.add("imul " + n, [=](auto& e) { e.imul32(r); });
  s.add("mul " + n, [=](auto& e) { e.mul32(r); });
  s.add("idiv " + n, [=](auto& e) { e.idiv32(r); });
  s.add("div " + n, [=](auto& e) { e.div32(r); });
  // For al the assembler uses the two-byte form A8 ib, so the emitter needs a special case for
  // register 0.
  s.add(std::string("test ") + kR8[r] + ", 0x81", [=](auto& e) { e.testImm8(r, 0x81); });
  // The top bit is set to check that the value stays a plain 32-bit immediate and is not treated
  // as a sign-extended one.
  s.add("mov " + n + ", 0x80000001", [=](auto& e) { e.movImm32(r, 0x80000001u); });
  s.add(std::string("movabs ") + kR64[r] + ", 0x123456789abcdef0", [=](auto& e) { e.movImm64(r, 0x123456789abcdef0ull); });
  s.add(std::string("push ") + kR64[r], [=](auto& e) { e.push(r); });
  s.add(std::string("pop ") + kR64[r], [=](auto& e) { e.pop(r); });
}

// r first acts as the base of a memory operand, which takes all 16 bases through the displacement
// boundaries, and then as the destination of the arithmetic forms.
void addImmediateForms(AsSweep& s, int r) {
  for (int32_t d : kDisps) {
    // The immediate is too large for one byte on purpose, so the assembler must choose the
    // four-byte form as well. The small immediate 1 is covered in the objdump test, where no such
    // agreement is needed.
    s.add("cmp " + mem("DWORD", r, d) + ", 0x1234567", [=](auto& e) { e.cmpMemImm32(r, d, 0x1234567); });
    s.add("mov " + mem("DWORD", r, d) + ", 0x89abcdef", [=](auto& e) { e.storeImm32(r, d, 0x89abcdef); });
    s.add("mov " + mem("WORD", r, d) + ", 0x1234", [=](auto& e) { e.storeImm16(r, d, 0x1234); });
    s.add("mov " + mem("BYTE", r, d) + ", 0x5a", [=](auto& e) { e.storeImm8(r, d, 0x5a); });
    s.add("cmp " + mem("BYTE", r, d) + ", 0", [=](auto& e) { e.cmpMemImm8(r, d, 0); });
    s.add("jmp " + mem("QWORD", r, d), [=](auto& e) { e.jumpMem64(r, d); });
  }
  // GNU as has a shorter accumulator form for rax with a long immediate.
  for (int32_t imm : {0, 1, 127, -128, 128, -129, 0x7FFFFFFF}) {
    // Only the long values 128, -129 and 0x7FFFFFFF are left out for rax. Those from -128 to 127
    // stay, since both sides use the one-byte immediate there. addImm64 with 128 on rax is read
    // back through objdump instead.
    if (r == rax && (imm < -128 || imm > 127)) continue;
    s.add(std::string("add ") + kR64[r] + ", " + std::to_string(imm), [=](auto& e) { e.addImm64(r, imm); });
    s.add(std::string("add ") + kR32[r] + ", " + std::to_string(imm), [=](auto& e) { e.addImm32(r, imm); });
  }
  // No exception for rax is needed with aluImm32, because it uses the accumulator form itself: and
  // eax, 0x1FFFFFFF starts with 25.
  const std::pair<Alu, const char*> ops[] = {{Alu::kAdd, "add"}, {Alu::kOr, "or"},   {Alu::kAnd, "and"},
                                             {Alu::kSub, "sub"}, {Alu::kXor, "xor"}, {Alu::kCmp, "cmp"}};
  // The immediates are unsigned, but the short form is sign-extended: 0xFFFFFF80 is -128 and fits
  // one byte, while 0x80 needs four. The structured binding is copied into o because C++17 does
  // not let a lambda capture it directly.
  for (const auto& [op, name] : ops)
    for (uint32_t imm : {0u, 5u, 0x7Fu, 0x80u, 0xFFFFFF80u, 0xFFFFFFFFu, 0x1FFFFFFFu})
      s.add(std::string(name) + " " + kR32[r] + ", " + std::to_string(imm), [=, o = op](auto& e) { e.aluImm32(o, r, imm); });
}

// The memory forms alone make 16 registers * 6 bases * 7 displacements * 15 forms = 10080 cases,
// all collected before the single assembler run.
TEST(X64Emitter, GeneralFormsMatchGnuAs) {
  AsSweep s;
  for (int r = 0; r < 16; ++r) {
    for (int b : kBases) {
      for (int32_t d : kDisps) addMemoryForms(s, r, b, d);
      // An index field of 100 without the extension bit means "no index", so rsp cannot be encoded
      // there. r12 has the bit set and remains in the sweep.
      if (r != rsp) addIndexedForms(s, r, b);
    }
    addRegisterForms(s, r);
    addOneOperandForms(s, r);
    addImmediateForms(s, r);
  }
  // Two instructions form one case: the newline separates them for the assembler, and their bytes
  // are compared as one block.
  s.add("cdq\nret", [](auto& e) { e.cdq(); e.ret(); });
  s.check();
}

// Forms that always carry a 32-bit immediate, where GNU as would choose a
// short or accumulator encoding: the disassembler must read them back.
TEST(X64Emitter, Imm32OnlyFormsDisassemble) {
  if (!test::haveObjdump()) GTEST_SKIP() << "objdump not available";
  std::vector<Case> cases;
  // Emits immediately, which is why the lambdas below may capture the loop variables by reference.
  auto add = [&](std::string text, const Emit& f) { cases.push_back({text, emit(f)}); };
  for (int r = 0; r < 16; ++r) {
    // The expected texts follow objdump's spelling: no space after the comma, and immediates in
    // hex.
    add(std::string("and ") + kR32[r] + ",0x7", [&](auto& e) { e.andImm32(r, 7); });
    add(std::string("or ") + kR32[r] + ",0x7", [&](auto& e) { e.orImm32(r, 7); });
    add(std::string("cmp ") + kR32[r] + ",0x7", [&](auto& e) { e.cmpImm32(r, 7); });
    add(std::string("test ") + kR32[r] + ",0x100", [&](auto& e) { e.testImm32(r, 0x100); });
    add(std::string("add ") + kR64[r] + ",0x80", [&](auto& e) { e.addImm64(r, 128); });
    // objdump prints "+0x0" when a zero displacement byte is really present, which happens only
    // for rbp and r13, the bases with low bits 101. The other bases show no displacement for 0.
    for (int32_t d : {0, -128, 4096})
      add("cmp DWORD PTR [" + std::string(kR64[r]) +
              (d ? (d < 0 ? "-0x80" : "+0x1000") : ((r & 7) == 5 ? "+0x0" : "")) + "],0x1",
          [&](auto& e) { e.cmpMemImm32(r, d, 1); });
  }
  Bytes all;
  for (const Case& c : cases) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
  const std::vector<std::string> texts = test::disassemble(all);
  // A wrongly encoded length can make the disassembler merge or split instructions, so the counts
  // are compared before the texts are indexed together.
  ASSERT_EQ(texts.size(), cases.size());
  for (size_t n = 0; n < cases.size(); ++n) EXPECT_EQ(texts[n], cases[n].text);
}

// The {vex3} prefix makes the assembler use the three-byte VEX form, the one the emitter writes in
// all cases. Without it the assembler would shorten many of these to the two-byte form and the
// bytes would differ.
TEST(X64Emitter, VectorFormsMatchGnuAsVex3) {
  AsSweep s;
  const std::string v = "{vex3} ";
  for (int r = 0; r < 16; ++r) {
    // The offsets keep r, a and b distinct and take each of them through all 16 registers. Their
    // high bits vary separately: r = 3 gives a = 8 and b = 14.
    const int a = (r + 5) & 15, b = (r + 11) & 15;
    for (int base : kBases) {
      for (int32_t d : kDisps) {
        // m4 is for the forms that touch a single 32-bit lane in memory; the assembler checks the
        // operand size, so they cannot share m.
        std::string m = mem("XMMWORD", base, d), m4 = mem("DWORD", base, d);
        s.add(v + "vmovups " + xmm(r) + ", " + m, [=](auto& e) { e.vmovupsLoad(r, base, d); });
        s.add(v + "vmovups " + m + ", " + xmm(r), [=](auto& e) { e.vmovupsStore(base, d, r); });
        s.add(v + "vmovdqu " + xmm(r) + ", " + m, [=](auto& e) { e.vmovdquLoad(r, base, d); });
        s.add(v + "vmovdqu " + m + ", " + xmm(r), [=](auto& e) { e.vmovdquStore(base, d, r); });
        s.add(v + "vbroadcastss " + xmm(r) + ", " + m4, [=](auto& e) { e.vbroadcastssMem(r, base, d); });
        s.add(v + "vextractps " + m4 + ", " + xmm(r) + ", 2", [=](auto& e) { e.vextractpsMem(base, d, r, 2); });
        s.add(v + "vblendps " + xmm(r) + ", " + xmm(a) + ", " + m + ", 5",
              [=](auto& e) { e.vblendpsMem(r, a, base, d, 5); });
        // The vexOp methods take the raw opcode, so the mnemonic in the text is what ties 0xDB to
        // vpand. The method chosen decides the prefix and opcode map.
        s.add(v + "vpand " + xmm(r) + ", " + xmm(a) + ", " + m, [=](auto& e) { e.vexOp66Mem(0xDB, r, a, base, d); });
        s.add(v + "vaddps " + xmm(r) + ", " + xmm(a) + ", " + m, [=](auto& e) { e.vexOpPsMem(0x58, r, a, base, d); });
        s.add(v + "vpminud " + xmm(r) + ", " + xmm(a) + ", " + m, [=](auto& e) { e.vexOp38Mem(0x3B, r, a, base, d); });
      }
      // Leaves out rsp, which cannot be an index, and with it r12, which has the same low three
      // bits.
      if ((r & 7) != 4) {
        s.add(v + "vmovups " + xmm(a) + ", XMMWORD PTR [" + kR64[base] + "+" + kR64[r] + "*1]",
              [=](auto& e) { e.vmovupsLoadIndexed(a, base, r); });
        s.add(v + "vmovups XMMWORD PTR [" + kR64[base] + "+" + kR64[r] + "*1], " + xmm(a),
              [=](auto& e) { e.vmovupsStoreIndexed(base, r, a); });
      }
    }
    s.add(v + "vblendps " + xmm(r) + ", " + xmm(a) + ", " + xmm(b) + ", 10", [=](auto& e) { e.vblendps(r, a, b, 10); });
    s.add(v + "vmovd " + xmm(r) + ", " + kR32[a], [=](auto& e) { e.vmovdFromReg(r, a); });
    // The general register is the destination here, yet the xmm register still occupies the reg
    // field, so the emitter has to swap the operands.
    s.add(v + "vmovd " + kR32[a] + ", " + xmm(r), [=](auto& e) { e.vmovdToReg(a, r); });
    s.add(v + "vmovq " + xmm(r) + ", " + kR64[a], [=](auto& e) { e.vmovqFromReg(r, a); });
    s.add(v + "vmovmskps " + kR32[r] + ", " + xmm(a), [=](auto& e) { e.vmovmskps(r, a); });
    s.add(v + "vpmovmskb " + kR32[r] + ", " + xmm(a), [=](auto& e) { e.vpmovmskb(r, a); });
    // Each pair of bits picks the source lane for one result lane, lowest first: 0xC9 selects
    // lanes 1, 2, 0, 3. An asymmetric pattern like this would expose a wrong bit order.
    s.add(v + "vpermilps " + xmm(r) + ", " + xmm(a) + ", 0xc9", [=](auto& e) { e.vpermilps(r, a, 0xC9); });
    s.add(v + "vpshufd " + xmm(r) + ", " + xmm(a) + ", 0x44", [=](auto& e) { e.vpshufd(r, a, 0x44); });
    s.add(v + "vptest " + xmm(r) + ", " + xmm(a), [=](auto& e) { e.vptest(r, a); });
    s.add(v + "vsqrtss " + xmm(r) + ", " + xmm(a) + ", " + xmm(b), [=](auto& e) { e.vsqrtss(r, a, b); });
    s.add(v + "vdivss " + xmm(r) + ", " + xmm(a) + ", " + xmm(b), [=](auto& e) { e.vdivss(r, a, b); });
    s.add(v + "vcvtdq2ps " + xmm(r) + ", " + xmm(a), [=](auto& e) { e.vcvtdq2ps(r, a); });
    s.add(v + "vcvttps2dq " + xmm(r) + ", " + xmm(a), [=](auto& e) { e.vcvttps2dq(r, a); });
    // Predicate 1 is "less than"; the assembler turns vcmpltps into vcmpps with that trailing
    // byte.
    s.add(v + "vcmpltps " + xmm(r) + ", " + xmm(a) + ", " + xmm(b), [=](auto& e) { e.vcmpps(r, a, b, 1); });
    // The 231 forms also read their destination: r = a * b + r, and with the product negated for
    // vfnmadd231ps.
    s.add(v + "vfmadd231ps " + xmm(r) + ", " + xmm(a) + ", " + xmm(b), [=](auto& e) { e.vexOp38(0xB8, r, a, b); });
    s.add(v + "vfnmadd231ps " + xmm(r) + ", " + xmm(a) + ", " + xmm(b), [=](auto& e) { e.vexOp38(0xBC, r, a, b); });
    const std::pair<uint8_t, const char*> ops66[] = {{0x66, "vpcmpgtd"}, {0x76, "vpcmpeqd"}, {0xDB, "vpand"},
                                                     {0xDF, "vpandn"},   {0xEB, "vpor"},     {0xEF, "vpxor"}};
    for (const auto& [code, name] : ops66)
      s.add(v + name + " " + xmm(r) + ", " + xmm(a) + ", " + xmm(b), [=, op = code](auto& e) { e.vexOp66(op, r, a, b); });
    const std::pair<uint8_t, const char*> opsPs[] = {{0x54, "vandps"}, {0x57, "vxorps"}, {0x58, "vaddps"},
                                                     {0x59, "vmulps"}, {0x5C, "vsubps"}, {0x5D, "vminps"},
                                                     {0x5F, "vmaxps"}};
    for (const auto& [code, name] : opsPs)
      s.add(v + name + " " + xmm(r) + ", " + xmm(a) + ", " + xmm(b), [=, op = code](auto& e) { e.vexOpPs(op, r, a, b); });
  }
  s.check();
}

// Needs no external tools, so these encodings are still checked where the sweeps are skipped.
TEST(X64Emitter, ByteExamples) {
  // Two rows worked out: load32(rcx, rdx, 3) has ModRM 4A, that is mod 01 for a one-byte
  // displacement, reg 001 and rm 010. In the vextractpsMem row, lane 7 ends as 03 because only the
  // low two bits are kept. The align row starts at position 1, so three filler bytes bring it to
  // 4.
  struct Row {
    Emit f;
    Bytes want;
  } rows[] = {
      {[](auto& e) { e.load32(rcx, rdx, 3); }, {0x8B, 0x4A, 0x03}},
      {[](auto& e) { e.load32(r9, r10, 11); }, {0x45, 0x8B, 0x4A, 0x0B}},
      {[](auto& e) { e.load32(rax, rsp, 5); }, {0x8B, 0x44, 0x24, 0x05}},
      {[](auto& e) { e.load32(rcx, rdx, 128); }, {0x8B, 0x8A, 0x80, 0, 0, 0}},
      {[](auto& e) { e.load32(rax, rbp, 0); }, {0x8B, 0x45, 0x00}},
      {[](auto& e) { e.load32(rax, r13, 0); }, {0x41, 0x8B, 0x45, 0x00}},
      {[](auto& e) { e.load32(rax, r12, 0); }, {0x41, 0x8B, 0x04, 0x24}},
      {[](auto& e) { e.vexOp66Mem(0xDB, 1, 2, rbp, 0x100); }, {0xC4, 0xE1, 0x69, 0xDB, 0x8D, 0x00, 0x01, 0, 0}},
      {[](auto& e) { e.vexOpPs(0x58, 1, 2, 3); }, {0xC4, 0xE1, 0x68, 0x58, 0xCB}},
      {[](auto& e) { e.addImm64(rsp, 127); }, {0x48, 0x83, 0xC4, 0x7F}},
      {[](auto& e) { e.addImm64(rsp, 128); }, {0x48, 0x81, 0xC4, 0x80, 0, 0, 0}},
      {[](auto& e) { e.addImm64(rsp, -128); }, {0x48, 0x83, 0xC4, 0x80}},
      {[](auto& e) { e.addImm64(rsp, -129); }, {0x48, 0x81, 0xC4, 0x7F, 0xFF, 0xFF, 0xFF}},
      {[](auto& e) { e.setcc(kE, rdi); }, {0x40, 0x0F, 0x94, 0xC7}},
      {[](auto& e) { e.setcc(kE, r9); }, {0x41, 0x0F, 0x94, 0xC1}},
      {[](auto& e) { e.setcc(kE, rax); }, {0x0F, 0x94, 0xC0}},
      {[](auto& e) { e.store16(r9, 10, r11); }, {0x66, 0x45, 0x89, 0x59, 0x0A}},
      {[](auto& e) { e.vextractpsMem(rax, 0, 1, 7); }, {0xC4, 0xE3, 0x79, 0x17, 0x08, 0x03}},
      // The IOP's [ram + index] forms with r12/r13 as base.
      {[](auto& e) { e.load32Indexed(rcx, r12, rax, 0); }, {0x41, 0x8B, 0x0C, 0x04}},
      {[](auto& e) { e.storeImm8Indexed(r13, rax, 0, 1); }, {0x41, 0xC6, 0x44, 0x05, 0x00, 0x01}},
      {[](auto& e) { e.store8(rbx, 0x48, rsi); }, {0x40, 0x88, 0x73, 0x48}},
      {[](auto& e) { e.testImm8(rax, 3); }, {0xA8, 0x03}},
      {[](auto& e) { e.aluImm32(Alu::kAnd, rax, 0x1FFFFFFF); }, {0x25, 0xFF, 0xFF, 0xFF, 0x1F}},
      {[](auto& e) { e.byte(0x90); e.align(4, 0xCC); }, {0x90, 0xCC, 0xCC, 0xCC}},
  };
  for (auto& row : rows) EXPECT_EQ(emit(row.f), row.want);
}

// The code is only inspected, never run, so the far target need not point to real memory.
TEST(X64Emitter, FarAndNearBranches) {
  alignas(16) static uint8_t buf[64];
  // 3 << 32 is 12 GiB, well outside the 2 GiB reach of a signed 32-bit displacement, wherever buf
  // is loaded.
  const uint64_t far = reinterpret_cast<uint64_t>(buf) + (uint64_t{3} << 32);
  uint64_t got;
  {
    CodeEmitter e(buf, sizeof(buf));
    e.jumpTo(buf + 40);
    EXPECT_EQ(e.position(), 5u);
    EXPECT_EQ(buf[0], 0xE9);
    // The displacement counts from the end of the five-byte jump: 40 - 5 = 35.
    EXPECT_EQ(readRel(buf + 1), 35);
  }
  {
    CodeEmitter e(buf, sizeof(buf));
    e.jumpTo(reinterpret_cast<void*>(far));
    // The far form is a ten-byte mov rax, imm64 followed by the two-byte jmp rax. It therefore
    // overwrites rax, which callers must allow for. ASSERT is used because the checks below read
    // all 12 bytes.
    ASSERT_EQ(e.position(), 12u);
    EXPECT_EQ(buf[0], 0x48);
    EXPECT_EQ(buf[1], 0xB8);
    std::memcpy(&got, buf + 2, 8);
    EXPECT_EQ(got, far);
    EXPECT_EQ(buf[10], 0xFF);
    EXPECT_EQ(buf[11], 0xE0);
  }
  {
    CodeEmitter e(buf, sizeof(buf));
    e.callTo(reinterpret_cast<void*>(far));
    EXPECT_EQ(e.position(), 12u);
    // Same sequence as the far jump, except that the last byte makes it call rax.
    EXPECT_EQ(buf[11], 0xD0);
  }
  {
    CodeEmitter e(buf, sizeof(buf));
    e.callTo(buf + 5);
    EXPECT_EQ(e.position(), 5u);
    EXPECT_EQ(buf[0], 0xE8);
    // The target is the instruction right after the call, so the displacement is 0.
    EXPECT_EQ(readRel(buf + 1), 0);
  }
  {
    // Positional jumps: bound forward, patched backward.
    CodeEmitter e(buf, sizeof(buf), 8);
    // Starting at position 8, the two opcode bytes put the returned field position at 10, and the
    // jump ends at 14. After one nop, bind sees position 15 and stores 15 - 14 = 1.
    const uint64_t forward = e.jccRel32(kNe);
    e.byte(0x90);
    e.bind(forward);
    // The jump starts at 15, its field is at 16 and it ends at 20, so going back to position 8
    // needs 8 - 20 = -12.
    e.patchRel32(e.jmpRel32(), 8);
    EXPECT_EQ(readRel(buf + forward), 1);
    EXPECT_EQ(readRel(buf + e.position() - 4), -int32_t(e.position() - 8));
  }
}

// The one overflow rule: nothing stored past the capacity, not even part of
// a field; the position keeps counting; overflowed() is sticky; patches past
// the end are dropped; alignment still terminates.
TEST(X64Emitter, OverflowStoresNothingPastCapacityAndKeepsMeasuring) {
  uint8_t buf[16];
  std::memset(buf, 1, sizeof(buf));
  // The stated capacity of 6 is smaller than the real array of 16, so a stray write lands in bytes
  // filled with 1, where the test can see it. The third argument is the starting position.
  CodeEmitter e(buf, 6, 4);
  EXPECT_FALSE(e.overflowed());
  e.imm32(0xAABBCCDD);  // 4..8 does not fit: nothing of it is stored
  EXPECT_EQ(e.position(), 8u);
  EXPECT_TRUE(e.overflowed());
  for (uint8_t b : buf) EXPECT_EQ(b, 1);
  e.load32(rax, rbp, 0x1000);
  // The load takes six bytes, opcode, ModRM and a four-byte displacement, so 8 becomes 14 although
  // none are stored.
  EXPECT_EQ(e.position(), 14u);
  EXPECT_TRUE(e.overflowed());
  e.patch32(4, 0x12345678);  // 4..8 lies past the capacity
  // Needs two more bytes to reach 16. If the position stopped at the capacity, padding would never
  // reach the boundary.
  e.align(16, 0xCC);
  EXPECT_EQ(e.position(), 16u);
  for (uint8_t b : buf) EXPECT_EQ(b, 1);

  CodeEmitter exact(buf, 6, 1);
  exact.storeImm8(rax, 0, 9);  // three bytes: 1..4
  exact.byte(0x90);
  exact.byte(0x90);
  EXPECT_EQ(exact.position(), 6u);
  EXPECT_FALSE(exact.overflowed());  // filling the buffer to its end is no overflow
  EXPECT_EQ(buf[5], 0x90);
  // The first byte beyond the capacity is still untouched, and must stay so after the ret below,
  // which would land there.
  EXPECT_EQ(buf[6], 1);
  exact.ret();
  EXPECT_TRUE(exact.overflowed());
  EXPECT_EQ(buf[6], 1);
}

}  // namespace
}  // namespace platform::x64
