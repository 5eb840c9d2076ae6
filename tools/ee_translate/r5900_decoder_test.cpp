/*
 * Checks the decoder in two ways. Hand-picked words pin down the chosen Op, the printed text,
 * branch targets and the exact wording for unhandled words. Then each instruction line that
 * objdump lists for the built guest ELFs is decoded, disassembled and compared as text, after a
 * few binutils spellings are rewritten to the decoder's own. That second test is skipped when no
 * ELF has been built.
 */
#include "tools/ee_translate/r5900_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/mips_objdump.h"
#include "tools/ee_translate/elf_image.h"
#include "testing/built_files.h"

namespace ee_translate {
namespace {

struct DecodeCase {
  uint32_t raw;
  Op op;
  const char* text;
};

TEST(R5900Decoder, RowsAndOperands) {
  const DecodeCase cases[] = {
      {0x00000000, Op::SLL, "sll\t$0,$0,0x0"},
      {0x00851818, Op::MULT, "mult\t$3,$4,$5"},
      {0x00850018, Op::MULT, "mult\t$4,$5"},
      {0x0085001a, Op::DIV, "div\t$0,$4,$5"},
      {0x00a001f4, Op::TEQ, "teq\t$5,$0,0x7"},
      {0x000700cd, Op::BREAK, "break\t0x7,0x3"},
      {0x0000048c, Op::SYSCALL, "syscall\t0x12"},
      {0x0080f809, Op::JALR, "jalr\t$4"},
      {0x0488fffb, Op::TGEI, "tgei\t$4,-5"},
      {0x04980003, Op::MTSAB, "mtsab\t$4,3"},
      {0x3083ffff, Op::ANDI, "andi\t$3,$4,0xffff"},
      {0x7c83fff0, Op::SQ, "sq\t$3,-16($4)"},
      {0xd8810010, Op::LQC2, "lqc2\t$vf1,16($4)"},
      {0x42000018, Op::ERET, "eret"},
      {0x70851821, Op::MADDU1, "maddu1\t$3,$4,$5"},
      {0x7085001a, Op::DIV1, "div1\t$0,$4,$5"},
      // Counter moves on register 25 and the CPCOND0 branches
      {0x4082c801, Op::MTPC, "mtpc\t$2,0"},
      {0x4003c803, Op::MFPC, "mfpc\t$3,1"},
      {0x4084c800, Op::MTPS, "mtps\t$4,0"},
      {0x4005c800, Op::MFPS, "mfps\t$5,0"},
      {0x41000003, Op::BC0F, "bc0f\t100010"},
      {0x4101ffff, Op::BC0T, "bc0t\t100000"},
      {0x40056000, Op::MFC0, "mfc0\t$5,$12"},
  };
  for (const auto& c : cases) {
    // The fixed address matters for rows that print a target: 0x41000003 branches to 0x100004 + 3
    // * 4 = 0x100010, and an offset of -1 leads back to 0x100000.
    Insn i = decode(c.raw, 0x100000);
    EXPECT_EQ(i.op, c.op) << std::hex << c.raw;
    EXPECT_EQ(disassemble(i), c.text) << std::hex << c.raw;
  }
}

TEST(R5900Decoder, BranchAndJumpTargets) {
  EXPECT_EQ(decode(0x1085ffdd, 0x88).target(), 0x0u);           // beq back
  EXPECT_EQ(decode(0x08040002, 0x100000).target(), 0x100008u);  // j
  // The three words are a BEQL, a JAL and a SYSCALL; the last changes control flow but has no
  // delay slot.
  EXPECT_TRUE(decode(0x5085ffd6, 0).isLikely());
  EXPECT_TRUE(decode(0x0c040002, 0).hasDelaySlot());
  EXPECT_FALSE(decode(0x0000000c, 0).hasDelaySlot());
}

TEST(R5900Decoder, UnhandledWordsNameTheirClass) {
  const struct {
    uint32_t raw, pc;
    const char* msg;
  } cases[] = {
      {0x4C4C554E, 0x1FE1C8, "Unhandled opcode: 0x13 at 0x1FE1C8 raw=0x4C4C554E"},
      {0x00000001, 0x1FE2F4, "Unhandled SPECIAL instruction: 0x1 at 0x1FE2F4 raw=0x00000001"},
      {0x01C0A51C, 0x1EF81C, "Unhandled SPECIAL instruction: 0x1C at 0x1EF81C raw=0x01C0A51C"},
      {0x42800000, 0x1F0B08, "Unhandled COP0 instruction format: 0x14 at 0x1F0B08 raw=0x42800000"},
      {0x43000000, 0x100, "Unhandled COP0 instruction format: 0x18 at 0x100 raw=0x43000000"},
      {0x420F005A, 0x1F0508, "Unhandled COP0 CO-OP: 0x1A at 0x1F0508 raw=0x420F005A"},
      // Counters other than 0 and 1, stray bits, and the likely CPCOND0 forms
      {0x4082C805, 0x100, "Unhandled COP0 instruction format: 0x4 at 0x100 raw=0x4082C805"},
      {0x4003C841, 0x100, "Unhandled COP0 instruction format: 0x0 at 0x100 raw=0x4003C841"},
      {0x41020000, 0x100, "Unhandled COP0 instruction format: 0x8 at 0x100 raw=0x41020000"},
      {0x48007800, 0x1EF748, "Unhandled COP2 format: 0x0 at 0x1EF748 raw=0x48007800"},
  };
  for (const auto& c : cases) {
    Insn i = decode(c.raw, c.pc);
    // Callers recognise a word without a rendering by its flow, so a Bad* row needs
    // Flow::Unhandled as well as the right message.
    EXPECT_EQ(i.flow(), Flow::Unhandled) << c.msg;
    EXPECT_EQ(unhandledMessage(i), c.msg);
  }
}

// Cross-check against binutils on every instruction word of the guest ELFs
// the build produced (test programs and fixtures).
std::vector<std::filesystem::path> guestElfs() {
  std::vector<std::filesystem::path> out;
  // With an error_code the iterator does not throw on a missing directory but starts at its end,
  // so the list comes back empty and the test can skip.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(velquor_testing::buildDir()) / "bin", ec))
    if (e.path().extension() == ".elf") out.push_back(e.path());
  return out;
}

// Collects the mnemonics of the op table by setting only op on a default Insn, which is enough for
// mnemonic(). Rows with an empty mnemonic are left out.
std::set<std::string> ourMnemonics() {
  std::set<std::string> s;
  for (size_t k = 0; k < static_cast<size_t>(Op::Count); ++k) {
    Insn i;
    i.op = static_cast<Op>(k);
    if (*i.mnemonic()) s.insert(i.mnemonic());
  }
  return s;
}

TEST(R5900Decoder, AgreesWithObjdumpOnGuestElfs) {
  auto elfs = guestElfs();
  if (elfs.empty()) GTEST_SKIP() << velquor_testing::missingBuiltFile("bin/*.elf");
  const std::set<std::string> ours = ourMnemonics();
  size_t checked = 0;
  for (const auto& elf : elfs) {
    // -z makes objdump print runs of zero words it would otherwise skip, so those are compared
    // too.
    for (const platform::testing::MipsObjdumpLine& l :
         platform::testing::mipsObjdump("-d -z -M no-aliases,gpr-names=numeric", elf.string())) {
      const uint32_t pc = l.pc, raw = l.word;
      const std::string& s = l.text;
      std::string mn = l.mnemonic, ops = l.operands;
      Insn i = decode(raw, pc);
      ++checked;
      if (i.flow() == Flow::Unhandled) {
        // A refused word passes only if binutils calls it something absent from our table; a
        // mnemonic we do have would mean the decoder missed one of its encodings.
        EXPECT_EQ(ours.count(mn), 0u) << elf.filename() << " " << s;
        continue;
      }
      std::string mine = disassemble(i);
      // binutils keeps the negate aliases even with no-aliases.
      if ((mn == "negu" || mn == "dnegu" || mn == "neg" || mn == "dneg") && ops.find(',') != std::string::npos) {
        // Restores the operand the alias hides: "negu $3,$5" becomes "subu $3,$0,$5". A leading d
        // selects the doubleword form, a trailing u the unsigned one.
        ops.insert(ops.find(',') + 1, "$0,");
        mn = mn[0] == 'd' ? (mn.back() == 'u' ? "dsubu" : "dsub") : (mn.back() == 'u' ? "subu" : "sub");
      }
      if (mn == "dli" && ops.find(',') != std::string::npos) {  // ori rt,$0,imm
        // Likewise "dli $3,0xffff" turns into "ori $3,$0,0xffff".
        ops.insert(ops.find(',') + 1, "$0,");
        mn = "ori";
      }
      std::string theirs = ops.empty() ? mn : mn + "\t" + ops;
      if (i.op == Op::MFC0 || i.op == Op::MTC0) {  // binutils names the COP0 register
        // Compares only up to the first comma, that is the mnemonic and the general register,
        // since the COP0 operand is a name on one side and a number on the other.
        EXPECT_EQ(mine.substr(0, mine.find(",")), theirs.substr(0, theirs.find(",")))
            << elf.filename() << " " << s;
        continue;
      }
      EXPECT_EQ(mine, theirs) << elf.filename() << " at " << std::hex << pc;
    }
  }
  // Without a minimum, an objdump run that yielded no lines would pass with nothing compared.
  EXPECT_GT(checked, 100u);
}

}  // namespace
}  // namespace ee_translate
