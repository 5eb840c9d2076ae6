// The R3000A rows and their decoder: every word decodes to the one row whose
// match and mask it meets (Reserved when none), as a search over the rows
// would find it, and the rows themselves are consistent.
#include "iop/emu/r3000_ops.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/mips_objdump.h"

namespace halx::iop {
namespace {

// The reference: a plain search over the rows.
R3000Op searchRows(uint32_t word) {
  for (size_t r = 0; r < kR3000OpCount; ++r)
    if ((word & kR3000Ops[r].mask) == kR3000Ops[r].match) return static_cast<R3000Op>(r);
  return R3000Op::Reserved;
}

TEST(R3000Ops, RowsAreDisjointAndNamedOnce) {
  std::set<std::string> names, mnemonics;
  for (size_t a = 0; a < kR3000OpCount; ++a) {
    const R3000OpInfo& x = kR3000Ops[a];
    EXPECT_TRUE(names.insert(x.name).second) << x.name;
    EXPECT_TRUE(mnemonics.insert(x.mnemonic).second) << x.mnemonic;
    if (x.kind == R3000Kind::Reserved) continue;
    EXPECT_EQ(x.match & ~x.mask, 0u) << x.name << ": match bits outside the mask";
    for (size_t b = a + 1; b < kR3000OpCount; ++b) {
      const R3000OpInfo& y = kR3000Ops[b];
      if (y.kind == R3000Kind::Reserved) continue;
      // Two rows overlap when some word meets both: they agree on the bits both mask.
      EXPECT_NE(x.match & y.mask & x.mask, y.match & x.mask & y.mask) << x.name << " and " << y.name;
    }
  }
}

TEST(R3000Ops, DecodeFindsTheRowASearchFinds) {
  // Each row's own pattern, with the bits it ignores all clear and all set.
  for (size_t r = 0; r < kR3000OpCount; ++r) {
    const R3000OpInfo& o = kR3000Ops[r];
    if (o.kind == R3000Kind::Reserved) continue;
    EXPECT_EQ(decodeR3000(o.match), static_cast<R3000Op>(r)) << o.name;
    EXPECT_EQ(decodeR3000(o.match | ~o.mask), static_cast<R3000Op>(r)) << o.name;
  }
  // Every primary opcode with every value of the fields the groups key on.
  for (uint32_t p = 0; p < 64; ++p)
    for (uint32_t field = 0; field < 64; ++field)
      for (uint32_t word : {p << 26 | field, p << 26 | field << 16, p << 26 | field << 21 | 0x10, p << 26 | field << 21})
        ASSERT_EQ(decodeR3000(word), searchRows(word)) << std::hex << word;
  std::mt19937 rng(47);
  for (int n = 0; n < 1 << 20; ++n) {
    const uint32_t word = rng();
    ASSERT_EQ(decodeR3000(word), searchRows(word)) << std::hex << word;
  }
}

TEST(R3000Ops, ReservedEncodings) {
  const struct {
    uint32_t word;
    const char* what;
  } cases[] = {
      {0x48000000, "coprocessor 2"},        {0x00000001, "SPECIAL funct 1"},
      {0x00000028, "SPECIAL funct 40"},     {0x04020000, "REGIMM rt 2 (a likely branch)"},
      {0x42000011, "COP0 rs 16, funct 17"}, {0x40400000, "COP0 rs 2 (CFC0)"},
      {0xBC000000, "opcode 47"},            {0xFC000000, "opcode 63"},
      {0x9C000000, "LWU"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeR3000(c.word), R3000Op::Reserved) << c.what;
  EXPECT_EQ(decodeR3000(0x42000010), R3000Op::Rfe);
  EXPECT_EQ(decodeR3000(0x421FFFD0), R3000Op::Rfe);  // the fields RFE ignores
  EXPECT_EQ(decodeR3000(0x04110000), R3000Op::Bgezal);
  EXPECT_EQ(decodeR3000(0x00000000), R3000Op::Sll);
}

// The operand fields a row's format shows; words for the cross-check vary
// only these, as binutils reads fields the processor ignores as other forms.
uint32_t operandBits(R3000Format f) {
  constexpr uint32_t rs = 31u << 21, rt = 31u << 16, rd = 31u << 11, sa = 31u << 6, imm = 0xFFFF;
  switch (f) {
    case R3000Format::RdRtSa: return rd | rt | sa;
    case R3000Format::RdRtRs: case R3000Format::RdRsRt: return rd | rt | rs;
    case R3000Format::Rs: return rs;
    case R3000Format::RdRs: return rd | rs;
    case R3000Format::Code: return 0xFFFFFu << 6;
    case R3000Format::Rd: return rd;
    case R3000Format::RsRt: return rs | rt;
    case R3000Format::RsOff: return rs | imm;
    case R3000Format::Target: return 0x03FFFFFF;
    case R3000Format::RsRtOff: case R3000Format::RtRsImm: case R3000Format::RtRsUimm: case R3000Format::RtMem:
      return rs | rt | imm;
    case R3000Format::RtUimm: return rt | imm;
    case R3000Format::RtCop0: return rt | rd;
    default: return 0;
  }
}

// The disassembly of every row, on words with varied operands, against
// binutils for the R3000.
TEST(R3000Ops, DisassemblyAgreesWithObjdump) {
  if (!platform::testing::haveMipsObjdump()) GTEST_SKIP() << "no MIPS objdump";
  std::mt19937 rng(3000);
  std::vector<uint32_t> words;
  for (const R3000OpInfo& o : kR3000Ops)
    for (int n = 0; o.kind != R3000Kind::Reserved && n < 16; ++n) words.push_back(o.match | (rng() & operandBits(o.format)));
  char path[] = "/tmp/r3000-ops-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const ssize_t bytes = static_cast<ssize_t>(words.size() * 4);
  ASSERT_EQ(write(fd, words.data(), static_cast<size_t>(bytes)), bytes);
  close(fd);
  size_t checked = 0;
  for (const platform::testing::MipsObjdumpLine& l :
       platform::testing::mipsObjdump("-D -z -b binary -m mips:3000 -EL -M no-aliases,gpr-names=numeric", path)) {
    const uint32_t pc = l.pc, word = l.word;
    const std::string& mn = l.mnemonic;
    const std::string& ops = l.operands;
    std::string mine = disassembleR3000(word, pc), theirs = ops.empty() ? mn : mn + "\t" + ops;
    const R3000Op op = decodeR3000(word);
    ++checked;
    if (op == R3000Op::Mfc0 || op == R3000Op::Mtc0) {  // binutils names the system-control register
      mine = mine.substr(0, mine.find(','));
      theirs = theirs.substr(0, theirs.find(','));
    }
    EXPECT_EQ(mine, theirs) << std::hex << word << " at " << pc;
  }
  std::remove(path);
  EXPECT_EQ(checked, words.size());
}

}  // namespace
}  // namespace halx::iop
