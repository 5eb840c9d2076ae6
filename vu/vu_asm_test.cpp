// The test assembler's upper encodings against the system MIPS assembler's
// VU0 macro forms, which share bits 0-24 with the microcode words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vu/vu_asm.h"

namespace halx::vu {
namespace {

// One instruction in both syntaxes: the text given to assembleUpper and the macro form given to
// the system assembler.
struct Pair {
  const char* ours;
  const char* macro;
};

// The position in this table links the two sides: word n of the assembled macros is compared with
// entry n. A macro that expanded to more than one instruction would shift the entries after it.
const Pair kPairs[] = {
    {"add.xyz vf1, vf2, vf3", "vadd.xyz $vf1,$vf2,$vf3"},
    {"maddw.xyzw vf4, vf5, vf6", "vmaddw.xyzw $vf4,$vf5,$vf6w"},
    {"subx.x vf7, vf8, vf9", "vsubx.x $vf7,$vf8,$vf9x"},
    {"mulq.xy vf1, vf2", "vmulq.xy $vf1,$vf2,$Q"},
    {"addi.w vf3, vf4", "vaddi.w $vf3,$vf4,$I"},
    {"maxi.xyzw vf5, vf6", "vmaxi.xyzw $vf5,$vf6,$I"},
    {"minii.x vf1, vf2", "vminii.x $vf1,$vf2,$I"},
    {"mini.yz vf1, vf2, vf3", "vmini.yz $vf1,$vf2,$vf3"},
    {"msub.xyzw vf10, vf11, vf12", "vmsub.xyzw $vf10,$vf11,$vf12"},
    {"maddq.x vf1, vf2", "vmaddq.x $vf1,$vf2,$Q"},
    {"msubi.z vf1, vf2", "vmsubi.z $vf1,$vf2,$I"},
    {"mulax.xyzw acc, vf1, vf5", "vmulax.xyzw $ACC,$vf1,$vf5x"},
    {"madday.xyzw acc, vf2, vf5", "vmadday.xyzw $ACC,$vf2,$vf5y"},
    // binutils 2.40 swaps the sources of vadda (and only vadda); the sum is the same.
    {"adda.xyz acc, vf1, vf2", "vadda.xyz $ACC,$vf2,$vf1"},
    {"suba.xyz acc, vf1, vf2", "vsuba.xyz $ACC,$vf1,$vf2"},
    {"madda.xyz acc, vf1, vf2", "vmadda.xyz $ACC,$vf1,$vf2"},
    {"mulaq.x acc, vf3", "vmulaq.x $ACC,$vf3,$Q"},
    {"msubai.y acc, vf3", "vmsubai.y $ACC,$vf3,$I"},
    {"opmula.xyz acc, vf1, vf2", "vopmula.xyz $ACC,$vf1,$vf2"},
    {"opmsub.xyz vf3, vf1, vf2", "vopmsub.xyz $vf3,$vf1,$vf2"},
    {"itof4.xyzw vf1, vf2", "vitof4.xyzw $vf1,$vf2"},
    {"ftoi12.xy vf3, vf4", "vftoi12.xy $vf3,$vf4"},
    {"abs.xyzw vf5, vf6", "vabs.xyzw $vf5,$vf6"},
    {"clipw.xyz vf1, vf2", "vclipw.xyz $vf1,$vf2w"},
    {"nop", "vnop"},
    {"maxz.xyzw vf1, vf2, vf3", "vmaxz.xyzw $vf1,$vf2,$vf3z"},
    {"msubaw.xyz acc, vf4, vf5", "vmsubaw.xyz $ACC,$vf4,$vf5w"},
    {"mul.xyzw vf1, vf2, vf3", "vmul.xyzw $vf1,$vf2,$vf3"},
};

// Writes the macro forms to a source file in dir, assembles it and reads the instruction words
// back. An empty result means that a tool failed or is absent. The caller owns dir and removes it.
std::vector<u32> assembleMacro(const std::string& dir) {
  {
    // The inner block closes the stream, so the text is on disk before the assembler is started.
    std::ofstream s(dir + "/m.s");
    for (const Pair& p : kPairs) s << p.macro << "\n";
  }
  // objcopy reduces the object file to the bare bytes of .text, which lets them be read as words
  // without parsing ELF.
  std::string cmd = "mipsel-linux-gnu-as -march=r5900 -o " + dir + "/m.o " + dir +
                    "/m.s 2>/dev/null && mipsel-linux-gnu-objcopy -O binary -j .text " + dir + "/m.o " + dir +
                    "/m.bin 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(dir + "/m.bin", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<u32> words(bytes.size() / 4);
  // The target is little-endian, so a plain copy gives the right values on a little-endian host.
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

TEST(VuAsm, UpperEncodingsMatchTheMacroAssembler) {
  // mkdtemp replaces the X's in place, so this must be a writable array, and dir points into it.
  char tmpl[] = "/tmp/vu_asm_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  ASSERT_NE(dir, nullptr);
  std::vector<u32> macro = assembleMacro(dir);
  // The directory is removed before the skip and the checks below, so none of those exits leaves
  // it behind.
  std::system((std::string("rm -rf ") + dir).c_str());
  if (macro.empty()) GTEST_SKIP() << "mipsel-linux-gnu-as not available";
  ASSERT_GE(macro.size(), std::size(kPairs));  // the section may be padded
  // The mask drops bits 25-31, which include the control bits of a microcode word.
  for (size_t n = 0; n < std::size(kPairs); ++n)
    EXPECT_EQ(assembleUpper(kPairs[n].ours) & 0x01FFFFFF, macro[n] & 0x01FFFFFF) << kPairs[n].ours;
}

// Two pairs cover a label, a flag and a literal. The branch sits at address 0 and targets 0, so
// its offset is (0 - 0 - 8) / 8 = -1, or 0x7FF in 11 bits.
TEST(VuAsm, ProgramsCarryControlBitsLabelsAndIWords) {
  VuAsmResult r = assembleVu(
      "top: add.x vf1, vf2, vf3 | b top [e]\n"
      "muli.x vf1, vf1 | loi 1.5\n");
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.bytes.size(), 16u);
  EXPECT_EQ(readLe32(r.bytes.data()), (0x20u << 25) | 0x7FF);  // branch back by one pair
  EXPECT_EQ(readLe32(r.bytes.data() + 4) >> 30, 1u);
  EXPECT_EQ(readLe32(r.bytes.data() + 8), 0x3FC00000u);
  EXPECT_EQ(readLe32(r.bytes.data() + 12) >> 31, 1u);
  // An unknown mnemonic must come back as an error string and not as an exception.
  EXPECT_FALSE(assembleVu("frob vf1\n").error.empty());
}

}  // namespace
}  // namespace halx::vu
