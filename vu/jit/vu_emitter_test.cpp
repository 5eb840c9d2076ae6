// The encoder against GNU as: every form over all 16 registers, the special
// bases (rsp, r12, rbp, r13) and the displacement boundaries; plus the byte
// examples the translator relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "vu/jit/vu_emitter.h"
#include "vu/jit/vu_jit.h"

namespace velquor::vu::jit {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs one encoder call on a shared static buffer and returns a copy of the bytes from the start
// up to the final position. The next call overwrites the buffer, so the copy is what lets results
// be kept side by side. What f emits has to fit in 64 bytes: the emitter advances position even
// when it no longer writes, and the copy trusts position.
Bytes emit(const std::function<void(VuCodeEmitter&)>& f) {
  static uint8_t buf[64];
  VuCodeEmitter e(buf, sizeof(buf));
  f(e);
  return Bytes(buf, buf + e.position);
}

// The four name tables are indexed by hardware register number, the same number the encoder takes,
// so kR64[5] is rbp as the constant rbp is 5. Reordering an entry would make the reference text
// name a different register than the bytes.
const char* kR64[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                        "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
const char* kR32[16] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                        "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
const char* kR16[16] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di",
                        "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
// Numbers 4 to 7 name spl, bpl, sil and dil, which exist only with a REX prefix. Without one the
// same codes mean ah, ch, dh and bh, so these entries check that setcc adds an otherwise empty
// prefix.
const char* kR8[16] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil",
                       "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
// The index is the condition nibble of the instruction: e stands at 4, and setcc on equal is 0F
// 94. Where a condition has several mnemonics one is enough, since they share an encoding.
const char* kCc[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a", "s", "ns", "p", "np", "l", "ge", "le", "g"};

std::string xmm(int n) { return "xmm" + std::to_string(n); }
// Writes the sign apart from the magnitude, so -128 on rbp becomes [rbp-128] and zero becomes
// [rbp+0]. The value is widened to 64 bits before negation because the smallest int32_t has no
// positive counterpart in 32 bits.
std::string mem(const char* size, int base, int32_t disp) {
  std::ostringstream s;
  s << size << " PTR [" << kR64[base] << (disp < 0 ? "-" : "+") << (disp < 0 ? -int64_t(disp) : disp) << "]";
  return s.str();
}

// Copies the four bytes because a displacement follows its opcode at an address with no int32_t
// alignment.
int32_t readRel(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

struct Case {
  std::string text;
  Bytes bytes;
};

// Pairs assembler text with the encoder's bytes, then has GNU as translate the whole text at once.
// One process for thousands of instructions keeps the sweep quick, at the price that a case is
// located in the result only by the summed lengths of those before it.
class AsSweep {
 public:
  // Calls f at once and stores just its bytes. That is why the tests can pass lambdas that capture
  // loop variables by reference: none of them outlives the iteration.
  void add(std::string text, const std::function<void(VuCodeEmitter&)>& f) {
    cases.push_back({std::move(text), emit(f)});
  }
  // Assembles all cases in one run and compares instruction by instruction.
  void check() {
    // A missing tool skips the test rather than failing it. The skip and the ASSERT macros return
    // from check alone, not from the test, so check has to stay the last statement of a test that
    // uses it.
    if (std::system("as --version >/dev/null 2>&1") != 0 ||
        std::system("objcopy --version >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "binutils not available";
    // A writable array, since mkdtemp replaces the six X characters in place.
    char dir[] = "/tmp/vu-emitter-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string base = dir;
    {
      std::ofstream s(base + "/t.s");
      s << ".intel_syntax noprefix\n.text\n";
      for (const Case& c : cases) s << c.text << "\n";
    }
    // objcopy runs only when as succeeded, and reduces the object to the raw .text contents.
    // Without headers or symbols the file is the instructions back to back in source order, which
    // the comparison loop depends on.
    std::string cmd = "as --64 -o " + base + "/t.o " + base + "/t.s 2>" + base + "/err && objcopy -O binary -j .text " +
                      base + "/t.o " + base + "/t.bin";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "as failed; see " << base << "/err";
    std::ifstream in(base + "/t.bin", std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    for (const Case& c : cases) {
      // The bound is tested before the slice is taken, so assembler output that is too short fails
      // with the case's text instead of reading past the end.
      ASSERT_LE(at + c.bytes.size(), all.size()) << c.text;
      Bytes want(all.begin() + at, all.begin() + at + c.bytes.size());
      // Stops at the first difference: if the two encodings differ in length, the offsets of later
      // cases no longer line up and their failures would mean nothing. The early return also
      // leaves the directory with source and output in place for inspection.
      ASSERT_EQ(c.bytes, want) << c.text;
      at += c.bytes.size();
    }
    // Catches bytes the assembler produced beyond the last case. As an EXPECT it lets the cleanup
    // below still run.
    EXPECT_EQ(at, all.size());
    std::system(("rm -rf " + base).c_str());
  }
  std::vector<Case> cases;
};

// rsp and r12 share the low bits 100, which in ModRM announce a SIB byte. rbp and r13 share 101,
// which with no displacement means something other than a base, so they need an explicit zero
// byte. rax and r11 are the ordinary case, without and with the REX extension bit.
const int kBases[] = {rsp, r12, rbp, r13, rax, r11};
// Chosen around the one-byte displacement range: 127, -127 and -128 fit in it, 128 is the first
// that needs four bytes, and 0 needs none except on rbp and r13.
const int32_t kDisps[] = {0, 127, -127, 128, -128, 0x12345, -0x1000};

TEST(VuEmitter, GeneralFormsMatchGnuAs) {
  AsSweep s;
  for (int r = 0; r < 16; ++r) {
    for (int b : kBases) {
      for (int32_t d : kDisps) {
        s.add(std::string("mov ") + kR32[r] + ", " + mem("DWORD", b, d), [&](auto& e) { e.load32(r, b, d); });
        s.add(std::string("mov ") + kR64[r] + ", " + mem("QWORD", b, d), [&](auto& e) { e.load64(r, b, d); });
        s.add(std::string("mov ") + mem("DWORD", b, d) + ", " + kR32[r], [&](auto& e) { e.store32(b, d, r); });
        s.add(std::string("mov ") + mem("QWORD", b, d) + ", " + kR64[r], [&](auto& e) { e.store64(b, d, r); });
        s.add(std::string("mov ") + mem("WORD", b, d) + ", " + kR16[r], [&](auto& e) { e.store16(b, d, r); });
        s.add(std::string("movsx ") + kR32[r] + ", " + mem("WORD", b, d), [&](auto& e) { e.loadSx16(r, b, d); });
        s.add(std::string("movzx ") + kR32[r] + ", " + mem("WORD", b, d), [&](auto& e) { e.loadZx16(r, b, d); });
        s.add(std::string("movzx ") + kR32[r] + ", " + mem("BYTE", b, d), [&](auto& e) { e.loadZx8(r, b, d); });
        // The sign is not split off here as mem does it: a negative value gives text such as
        // [rax+-128], which the assembler evaluates as an expression.
        s.add(std::string("lea ") + kR32[r] + ", [" + kR64[b] + "+" + std::to_string(d) + "]",
              [&](auto& e) { e.lea32(r, b, d); });
        s.add(std::string("lea ") + kR64[r] + ", [" + kR64[b] + "+" + std::to_string(d) + "]",
              [&](auto& e) { e.lea64(r, b, d); });
        s.add(std::string("cmp ") + kR64[r] + ", " + mem("QWORD", b, d), [&](auto& e) { e.cmpRegMem64(r, b, d); });
        s.add(std::string("cmp ") + kR32[r] + ", " + mem("DWORD", b, d), [&](auto& e) { e.cmpRegMem32(r, b, d); });
        s.add(std::string("and ") + kR32[r] + ", " + mem("DWORD", b, d), [&](auto& e) { e.andReg32Mem(r, b, d); });
      }
      // rsp cannot be an index, because index bits 100 without the REX extension mean no index.
      // r12 has the same low bits and is left out along with it.
      if (r != rsp && r != r12) {
        s.add(std::string("movsx eax, WORD PTR [") + kR64[b] + "+" + kR64[r] + "*1+6]",
              [&](auto& e) { e.loadSx16Indexed(rax, b, r, 6); });
        // The fourth argument is a shift count, not a factor: 2 corresponds to *4 in the text. The
        // same register serves as destination and index, so its high bit has to reach two
        // different REX bits.
        s.add(std::string("movzx ") + kR32[r] + ", WORD PTR [" + kR64[b] + "+" + kR64[r] + "*4+0]",
              [&](auto& e) { e.loadZx16Indexed(r, b, r, 2, 0); });
        s.add(std::string("mov DWORD PTR [") + kR64[b] + "+" + kR64[r] + "*1+8], " + kR32[r],
              [&](auto& e) { e.store32Indexed(b, r, 8, r); });
        s.add(std::string("jmp QWORD PTR [") + kR64[b] + "+" + kR64[r] + "*8]", [&](auto& e) { e.jumpIndexed(b, r); });
      }
    }
    for (int32_t d : kDisps) {
      // The immediate is too large for a signed byte, so the assembler has to take the four-byte
      // form too. With a small value it would pick the shorter one and the bytes would differ.
      s.add("cmp " + mem("DWORD", r, d) + ", 0x1234567", [&](auto& e) { e.cmpMemImm32(r, d, 0x1234567); });
      s.add("mov " + mem("DWORD", r, d) + ", 0x89abcdef", [&](auto& e) { e.storeImm32(r, d, 0x89abcdef); });
      s.add("mov " + mem("BYTE", r, d) + ", 0x5a", [&](auto& e) { e.storeImm8(r, d, 0x5a); });
      s.add("cmp " + mem("BYTE", r, d) + ", 0", [&](auto& e) { e.cmpMemImm8(r, d, 0); });
    }
    // GNU as has a shorter accumulator form for rax with a long immediate.
    for (int32_t imm : {0, 1, 127, -128, 128, -129, 0x7FFFFFFF}) {
      // The one-byte immediate form is the same for rax as for the others, so rax keeps 0, 1, 127
      // and -128 and skips 128, -129 and 0x7FFFFFFF.
      if (r == rax && (imm < -128 || imm > 127)) continue;
      s.add(std::string("add ") + kR64[r] + ", " + std::to_string(imm), [&](auto& e) { e.addImm64(r, imm); });
      s.add(std::string("add ") + kR32[r] + ", " + std::to_string(imm), [&](auto& e) { e.addImm32(r, imm); });
    }
    // The counter has two roles: the second register in the two-operand forms, and the condition
    // code for cmov and set.
    for (int o = 0; o < 16; ++o) {
      s.add(std::string("and ") + kR32[r] + ", " + kR32[o], [&](auto& e) { e.andReg32(r, o); });
      s.add(std::string("add ") + kR64[r] + ", " + kR64[o], [&](auto& e) { e.addReg64(r, o); });
      s.add(std::string("add ") + kR32[r] + ", " + kR32[o], [&](auto& e) { e.addReg32(r, o); });
      s.add(std::string("sub ") + kR32[r] + ", " + kR32[o], [&](auto& e) { e.subReg32(r, o); });
      s.add(std::string("or ") + kR32[r] + ", " + kR32[o], [&](auto& e) { e.orReg32(r, o); });
      s.add(std::string("xor ") + kR32[r] + ", " + kR32[o], [&](auto& e) { e.xorReg32(r, o); });
      s.add(std::string("cmp ") + kR32[r] + ", " + kR32[o], [&](auto& e) { e.cmpReg32(r, o); });
      s.add(std::string("cmp ") + kR64[r] + ", " + kR64[o], [&](auto& e) { e.cmpReg64(r, o); });
      s.add(std::string("test ") + kR32[r] + ", " + kR32[o], [&](auto& e) { e.testReg32(r, o); });
      s.add(std::string("mov ") + kR32[r] + ", " + kR32[o], [&](auto& e) { e.movReg32(r, o); });
      s.add(std::string("mov ") + kR64[r] + ", " + kR64[o], [&](auto& e) { e.movReg64(r, o); });
      s.add(std::string("movsx ") + kR32[r] + ", " + kR16[o], [&](auto& e) { e.sxReg16(r, o); });
      s.add(std::string("movzx ") + kR32[r] + ", " + kR16[o], [&](auto& e) { e.zxReg16(r, o); });
      // With o taken by the condition, the source register is derived from r and wraps around: r =
      // 14 gives 17 & 15 = 1, rcx.
      s.add(std::string("cmov") + kCc[o] + " " + kR64[r] + ", " + kR64[(r + 3) & 15],
            [&](auto& e) { e.cmovcc64(o, r, (r + 3) & 15); });
      s.add(std::string("set") + kCc[o] + " " + kR8[r], [&](auto& e) { e.setcc(o, r); });
    }
    s.add(std::string("shl ") + kR32[r] + ", 4", [&](auto& e) { e.shlImm32(r, 4); });
    s.add(std::string("shr ") + kR32[r] + ", 3", [&](auto& e) { e.shrImm32(r, 3); });
    s.add(std::string("mov ") + kR32[r] + ", 0x80000001", [&](auto& e) { e.movImm32(r, 0x80000001u); });
    s.add(std::string("movabs ") + kR64[r] + ", 0x123456789abcdef0", [&](auto& e) { e.movImm64(r, 0x123456789abcdef0ull); });
    s.add(std::string("push ") + kR64[r], [&](auto& e) { e.push(r); });
    s.add(std::string("pop ") + kR64[r], [&](auto& e) { e.pop(r); });
  }
  s.check();
}

// The instructions objdump reads from `bytes`, one text each, blanks folded.
std::vector<std::string> disassemble(const Bytes& bytes) {
  std::vector<std::string> texts;
  char path[] = "/tmp/vu-objdump-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return texts;
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  std::string cmd = std::string("objdump -D -b binary -m i386:x86-64 -M intel ") + path;
  FILE* p = written ? popen(cmd.c_str(), "r") : nullptr;
  char line[512];
  while (p && std::fgets(line, sizeof(line), p)) {
    std::string l = line;
    // An instruction line holds address and colon, a tab, the bytes, a tab, and the text. Titles
    // lack that shape. A long instruction continues its bytes on a further line with no second
    // tab, so it is dropped there and still counts once.
    size_t t1 = l.find('\t'), t2 = t1 == std::string::npos ? t1 : l.find('\t', t1 + 1);
    if (t2 == std::string::npos || l.find(':') > t1) continue;
    std::string text, word;
    // objdump pads the mnemonic to a column. Rebuilding the text word by word turns that padding
    // into one blank and also removes the newline.
    std::istringstream in(l.substr(t2 + 1));
    while (in >> word) text += (text.empty() ? "" : " ") + word;
    texts.push_back(text);
  }
  if (p) pclose(p);
  std::remove(path);
  return texts;
}

bool haveObjdump() { return std::system("objdump --version >/dev/null 2>&1") == 0; }

// Forms that always carry a 32-bit immediate, where GNU as would choose a
// short or accumulator encoding: the disassembler must read them back.
TEST(VuEmitter, Imm32OnlyFormsDisassemble) {
  if (!haveObjdump()) GTEST_SKIP() << "objdump not available";
  std::vector<Case> cases;
  auto add = [&](std::string text, const std::function<void(VuCodeEmitter&)>& f) { cases.push_back({text, emit(f)}); };
  for (int r = 0; r < 16; ++r) {
    add(std::string("and ") + kR32[r] + ",0x7", [&](auto& e) { e.andImm32(r, 7); });
    add(std::string("or ") + kR32[r] + ",0x7", [&](auto& e) { e.orImm32(r, 7); });
    add(std::string("cmp ") + kR32[r] + ",0x7", [&](auto& e) { e.cmpImm32(r, 7); });
    add(std::string("test ") + kR32[r] + ",0x100", [&](auto& e) { e.testImm32(r, 0x100); });
    add(std::string("add ") + kR64[r] + ",0x80", [&](auto& e) { e.addImm64(r, 128); });
    // The disassembler omits a displacement that is not encoded, so base rax with 0 reads [rax].
    // Bases whose low bits are 5, rbp and r13, must carry a zero byte and read +0x0.
    for (int32_t d : {0, -128, 4096})
      add("cmp DWORD PTR [" + std::string(kR64[r]) +
              (d ? (d < 0 ? "-0x80" : "+0x1000") : ((r & 7) == 5 ? "+0x0" : "")) + "],0x1",
          [&](auto& e) { e.cmpMemImm32(r, d, 1); });
  }
  Bytes all;
  for (const Case& c : cases) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
  const std::vector<std::string> texts = disassemble(all);
  // The cases were joined into one stream, so an instruction with a wrong length can shift the
  // decoding of its successors. Comparing the counts first also keeps the index into texts within
  // range.
  ASSERT_EQ(texts.size(), cases.size());
  for (size_t n = 0; n < cases.size(); ++n) EXPECT_EQ(texts[n], cases[n].text);
}

TEST(VuEmitter, VectorFormsMatchGnuAsVex3) {
  AsSweep s;
  // The assembler prefers the two-byte VEX prefix where it can express the instruction. This
  // pseudo-prefix forces the three-byte form beginning with C4, which is what the encoder is
  // expected to produce.
  const std::string v = "{vex3} ";
  for (int r = 0; r < 16; ++r) {
    // The offsets 5 and 11 make the three registers distinct for each r and mix low with high
    // ones: r = 0 gives 5 and 11, r = 12 gives 1 and 7. A swapped operand or a lost extension bit
    // therefore changes the bytes.
    const int a = (r + 5) & 15, b = (r + 11) & 15;
    for (int base : kBases) {
      for (int32_t d : kDisps) {
        std::string m = mem("XMMWORD", base, d), m4 = mem("DWORD", base, d);
        s.add(v + "vmovups " + xmm(r) + ", " + m, [&](auto& e) { e.vmovupsLoad(r, base, d); });
        s.add(v + "vmovups " + m + ", " + xmm(r), [&](auto& e) { e.vmovupsStore(base, d, r); });
        s.add(v + "vmovdqu " + xmm(r) + ", " + m, [&](auto& e) { e.vmovdquLoad(r, base, d); });
        s.add(v + "vmovdqu " + m + ", " + xmm(r), [&](auto& e) { e.vmovdquStore(base, d, r); });
        s.add(v + "vbroadcastss " + xmm(r) + ", " + m4, [&](auto& e) { e.vbroadcastssMem(r, base, d); });
        s.add(v + "vextractps " + m4 + ", " + xmm(r) + ", 2", [&](auto& e) { e.vextractpsMem(base, d, r, 2); });
        s.add(v + "vblendps " + xmm(r) + ", " + xmm(a) + ", " + m + ", 5",
              [&](auto& e) { e.vblendpsMem(r, a, base, d, 5); });
        // The generic forms take the raw opcode byte, and the method name selects prefix and
        // opcode map: 66 with map 0F here, no prefix for Ps, and map 0F38 for the third. The
        // opcode and the mnemonic beside it must be changed together.
        s.add(v + "vpand " + xmm(r) + ", " + xmm(a) + ", " + m, [&](auto& e) { e.vexOp66Mem(0xDB, r, a, base, d); });
        s.add(v + "vaddps " + xmm(r) + ", " + xmm(a) + ", " + m, [&](auto& e) { e.vexOpPsMem(0x58, r, a, base, d); });
        s.add(v + "vpminud " + xmm(r) + ", " + xmm(a) + ", " + m, [&](auto& e) { e.vexOp38Mem(0x3B, r, a, base, d); });
      }
      // Excludes r = 4 and r = 12 as index registers, as in the general sweep.
      if ((r & 7) != 4) {
        s.add(v + "vmovups " + xmm(a) + ", XMMWORD PTR [" + kR64[base] + "+" + kR64[r] + "*1]",
              [&](auto& e) { e.vmovupsLoadIndexed(a, base, r); });
        s.add(v + "vmovups XMMWORD PTR [" + kR64[base] + "+" + kR64[r] + "*1], " + xmm(a),
              [&](auto& e) { e.vmovupsStoreIndexed(base, r, a); });
      }
    }
    s.add(v + "vblendps " + xmm(r) + ", " + xmm(a) + ", " + xmm(b) + ", 10", [&](auto& e) { e.vblendps(r, a, b, 10); });
    s.add(v + "vmovd " + xmm(r) + ", " + kR32[a], [&](auto& e) { e.vmovdFromReg(r, a); });
    s.add(v + "vmovd " + kR32[a] + ", " + xmm(r), [&](auto& e) { e.vmovdToReg(a, r); });
    s.add(v + "vmovq " + xmm(r) + ", " + kR64[a], [&](auto& e) { e.vmovqFromReg(r, a); });
    s.add(v + "vmovmskps " + kR32[r] + ", " + xmm(a), [&](auto& e) { e.vmovmskps(r, a); });
    s.add(v + "vpmovmskb " + kR32[r] + ", " + xmm(a), [&](auto& e) { e.vpmovmskb(r, a); });
    s.add(v + "vpermilps " + xmm(r) + ", " + xmm(a) + ", 0xc9", [&](auto& e) { e.vpermilps(r, a, 0xC9); });
    s.add(v + "vpshufd " + xmm(r) + ", " + xmm(a) + ", 0x44", [&](auto& e) { e.vpshufd(r, a, 0x44); });
    s.add(v + "vptest " + xmm(r) + ", " + xmm(a), [&](auto& e) { e.vptest(r, a); });
    s.add(v + "vsqrtss " + xmm(r) + ", " + xmm(a) + ", " + xmm(b), [&](auto& e) { e.vsqrtss(r, a, b); });
    s.add(v + "vdivss " + xmm(r) + ", " + xmm(a) + ", " + xmm(b), [&](auto& e) { e.vdivss(r, a, b); });
    s.add(v + "vcvtdq2ps " + xmm(r) + ", " + xmm(a), [&](auto& e) { e.vcvtdq2ps(r, a); });
    s.add(v + "vcvttps2dq " + xmm(r) + ", " + xmm(a), [&](auto& e) { e.vcvttps2dq(r, a); });
    // vcmpltps is the assembler's name for vcmpps with predicate 1, hence the extra argument.
    s.add(v + "vcmpltps " + xmm(r) + ", " + xmm(a) + ", " + xmm(b), [&](auto& e) { e.vcmpps(r, a, b, 1); });
    s.add(v + "vfmadd231ps " + xmm(r) + ", " + xmm(a) + ", " + xmm(b), [&](auto& e) { e.vexOp38(0xB8, r, a, b); });
    s.add(v + "vfnmadd231ps " + xmm(r) + ", " + xmm(a) + ", " + xmm(b), [&](auto& e) { e.vexOp38(0xBC, r, a, b); });
    const std::pair<uint8_t, const char*> ops66[] = {{0x66, "vpcmpgtd"}, {0x76, "vpcmpeqd"}, {0xDB, "vpand"},
                                                     {0xDF, "vpandn"},   {0xEB, "vpor"},     {0xEF, "vpxor"}};
    // The init capture in the lambda gives it an ordinary variable in place of the structured
    // binding, which not every compiler lets a default capture take.
    for (const auto& [code, name] : ops66)
      s.add(v + name + " " + xmm(r) + ", " + xmm(a) + ", " + xmm(b), [&, op = code](auto& e) { e.vexOp66(op, r, a, b); });
    const std::pair<uint8_t, const char*> opsPs[] = {{0x54, "vandps"}, {0x57, "vxorps"}, {0x58, "vaddps"},
                                                     {0x59, "vmulps"}, {0x5C, "vsubps"}, {0x5D, "vminps"},
                                                     {0x5F, "vmaxps"}};
    for (const auto& [code, name] : opsPs)
      s.add(v + name + " " + xmm(r) + ", " + xmm(a) + ", " + xmm(b), [&, op = code](auto& e) { e.vexOpPs(op, r, a, b); });
  }
  s.check();
}

TEST(VuEmitter, ByteExamples) {
  // Worked by hand so that they hold without binutils. Loading eax from rsp+5 gives 44 (one-byte
  // displacement, register 0, SIB follows), 24 (no index, base rsp), 05. In the vaddps row, 68
  // holds source 2 inverted as 1101, and CB names registers 1 and 3. The vextractps row asks for
  // lane 7 and expects 3: only the low two bits count.
  struct Row {
    std::function<void(VuCodeEmitter&)> f;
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
  };
  for (auto& row : rows) EXPECT_EQ(emit(row.f), row.want);
}

TEST(VuEmitter, FarAndNearBranches) {
  static uint8_t buf[64];
  VuCodeEmitter e(buf, sizeof(buf));
  // The distance is measured from the end of the five-byte jump: 40 - 5 = 35.
  e.jumpTo(buf + 40);
  EXPECT_EQ(e.position, 5u);
  EXPECT_EQ(buf[0], 0xE9);
  EXPECT_EQ(readRel(buf + 1), 35);
  // Twelve GiB away, beyond the roughly 2 GiB either way that a signed 32-bit distance covers. The
  // address is only encoded, never jumped to.
  const uint64_t far = reinterpret_cast<uint64_t>(buf) + (uint64_t{3} << 32);
  e.position = 0;
  e.jumpTo(reinterpret_cast<void*>(far));
  // The far form loads the address into rax in ten bytes and jumps through it in two. It therefore
  // destroys rax, which the near form does not.
  ASSERT_EQ(e.position, 12u);
  EXPECT_EQ(buf[0], 0x48);
  EXPECT_EQ(buf[1], 0xB8);
  uint64_t got;
  std::memcpy(&got, buf + 2, 8);
  EXPECT_EQ(got, far);
  EXPECT_EQ(buf[10], 0xFF);
  EXPECT_EQ(buf[11], 0xE0);
  // Setting position back to 0 reuses the buffer for the next encoding.
  e.position = 0;
  e.callTo(reinterpret_cast<void*>(far));
  EXPECT_EQ(e.position, 12u);
  EXPECT_EQ(buf[11], 0xD0);
  e.position = 0;
  // The target is the instruction right after the call, so the distance is 0.
  e.callTo(buf + 5);
  EXPECT_EQ(e.position, 5u);
  EXPECT_EQ(buf[0], 0xE8);
  EXPECT_EQ(readRel(buf + 1), 0);
}

TEST(VuEmitter, WritesNothingPastCapacityButAdvances) {
  uint8_t buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  // Capacity 6, starting at position 4. A four-byte immediate would end at 8, so none of it is
  // written, not even the two bytes that would fit, yet position becomes 8. A position above
  // capacity is how an overflow shows.
  VuCodeEmitter e(buf, 6, 4);
  e.imm32(0xAABBCCDD);
  EXPECT_EQ(e.position, 8u);
  for (uint8_t b : buf) EXPECT_EQ(b, 1);
  // The last byte inside the capacity is still written. The load after it takes six bytes, opcode,
  // ModRM and a four-byte displacement, and moves position from 6 to 12 without touching the
  // buffer.
  e.position = 5;
  e.byte(0x90);
  e.load32(rax, rbp, 0x1000);
  EXPECT_EQ(buf[5], 0x90);
  EXPECT_EQ(buf[6], 1);
  EXPECT_EQ(e.position, 12u);
}

// The door between the host and translated code, as objdump reads it: the
// entry saves every register the Windows x64 convention keeps (and xmm6),
// maps the four arguments to rsi, rdi, r14 and rbp and jumps through the
// block table; the exit stores the cycle and restores in reverse order;
// the transfer's sync stubs keep rax and xmm0 and the stack aligned, and
// the leaving one exits with the pc in edx when the unit faulted.
TEST(VuEmitter, StubsDisassembleAsTheirContract) {
  if (!haveObjdump()) GTEST_SKIP() << "objdump not available";
  VectorUnit unit(1);
  VuJitCode code;
  ASSERT_TRUE(initializeCode(code, unit, 0));
  const UnitOffsets off(code, unit);
  // Formats an address the way objdump prints it with a positive displacement. A negative offset
  // would come out as a large unsigned number and a zero one would print +0x0, so the fields used
  // here need positive offsets, or rbp as base.
  auto at = [](const char* base, i32 disp) {
    char t[48];
    std::snprintf(t, sizeof(t), "[%s+0x%x]", base, static_cast<unsigned>(disp));
    return std::string(t);
  };
  // The entry stub leaves the code record's address in rbp, so its fields are expected at their
  // distance from the start of the record.
  auto codeField = [&](const void* field) {
    return at("rbp", static_cast<i32>(static_cast<const u8*>(field) - reinterpret_cast<const u8*>(&code)));
  };
  // The stub's call of its helper, near or through rax (region far away).
  const void* sync = reinterpret_cast<const void*>(&syncXgkick);
  // Asks the emitter's own reachability rule, because where the region is mapped relative to the
  // helper varies from run to run and decides which call form the stub contains.
  const bool near = VuCodeEmitter::reachable(code.xgkickSyncStub, sync);
  // objdump treats the raw bytes as loaded at address 0, so a near target prints relative to the
  // region's start. The far form carries the absolute address as an immediate.
  const uintptr_t target = reinterpret_cast<uintptr_t>(sync) - (near ? reinterpret_cast<uintptr_t>(code.region.data()) : 0);
  char callText[40];
  std::snprintf(callText, sizeof(callText), near ? "call 0x%llx" : "movabs rax,0x%llx",
                static_cast<unsigned long long>(target));
  std::vector<std::string> syncCall = {callText};
  if (!near) syncCall.push_back("call rax");
  // Listed in the order of the region. The entry's eight pushes and 0x58 bytes, with the return
  // address, add up to 160, a multiple of 16. A sync stub's 0x48 plus its return address give 80,
  // and its saves begin at 0x20, above the shadow space the callee may use. The leaving path adds
  // 0x50 instead of 0x48 to drop its return address too, then exits with code 3. The entry turns
  // pc into a pair index: 0x20 >> 3 is slot 4.
  std::vector<std::string> expected = {
      "mov QWORD PTR " + at("rsi", off.cycle) + ",r13", "mov QWORD PTR " + at("rsi", off.exitCycle) + ",r13",
      "vmovups xmm6,XMMWORD PTR [rsp+0x48]", "add rsp,0x58", "pop r15", "pop r14", "pop r13", "pop r12",
      "pop rsi", "pop rdi", "pop rbp", "pop rbx", "ret",
      // Missing block: code 1 through the exit.
      "mov eax,0x1", "jmp 0x0",
      // XGKICK sync, then the form that leaves on a fault.
      "add rsp,0xffffffffffffffb8", "vmovups XMMWORD PTR [rsp+0x20],xmm0", "mov QWORD PTR [rsp+0x30],rax",
      "mov rcx,rsi", "mov r8,r13", "CALL", "vmovups xmm0,XMMWORD PTR [rsp+0x20]", "mov rax,QWORD PTR [rsp+0x30]",
      "add rsp,0x48", "ret",
      "add rsp,0xffffffffffffffb8", "vmovups XMMWORD PTR [rsp+0x20],xmm0", "mov QWORD PTR [rsp+0x30],rax",
      "mov QWORD PTR [rsp+0x38],rdx", "mov rcx,rsi", "mov r8,r13", "CALL",
      "cmp BYTE PTR " + at("rsi", offsetIn(&unit, unit.faulted)) + ",0x0", "jne fault",
      "vmovups xmm0,XMMWORD PTR [rsp+0x20]", "mov rax,QWORD PTR [rsp+0x30]", "add rsp,0x48", "ret",
      "mov rdx,QWORD PTR [rsp+0x38]", "mov DWORD PTR " + at("rsi", off.pc) + ",edx", "add rsp,0x50",
      "mov eax,0x3", "jmp 0x0",
      // Entry.
      "push rbx", "push rbp", "push rdi", "push rsi", "push r12", "push r13", "push r14", "push r15",
      "add rsp,0xffffffffffffffa8", "vmovups XMMWORD PTR [rsp+0x48],xmm6", "mov rsi,rcx", "mov rdi,rdx",
      "mov r14,r8", "mov rbp,r9", "vmovups xmm6,XMMWORD PTR " + codeField(&code.constants[kExpMask]),
      "lea rbx," + at("rsi", off.vf), "mov r12d,DWORD PTR " + codeField(&code.dataMask),
      "mov r13,QWORD PTR " + at("rsi", off.cycle), "mov eax,DWORD PTR " + at("rsi", off.pc), "shr eax,0x3",
      "and eax,DWORD PTR " + codeField(&code.blockMask), "mov rcx,QWORD PTR " + codeField(&code.currentTable),
      "jmp QWORD PTR [rcx+rax*8]"};
  // Replaces each placeholder with the one or two lines of the actual call. Inserting can
  // invalidate iterators, so the search restarts from the beginning; it ends because the inserted
  // lines never equal the placeholder.
  for (auto callAt = expected.begin(); (callAt = std::find(expected.begin(), expected.end(), "CALL")) != expected.end();)
    expected.insert(expected.erase(callAt), syncCall.begin(), syncCall.end());
  const Bytes stubs(code.region.data(), code.region.data() + code.stubsEnd);
  std::vector<std::string> got = disassemble(stubs);
  // The printed target depends on whether the call before it took the near or the far form, so it
  // is replaced by a fixed word.
  for (std::string& line : got)
    if (line.rfind("jne 0x", 0) == 0) line = "jne fault";  // the only branch: to the leave just below
  EXPECT_EQ(got, expected);
  // Ties the two jumps to 0x0 in the list to the exit: they reach it only because it is the first
  // stub in the region.
  EXPECT_EQ(code.exitStub, code.region.data());
}

}  // namespace
}  // namespace velquor::vu::jit
