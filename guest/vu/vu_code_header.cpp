// Build-time tool: assembles the guest programs' VU1 microprograms and
// writes them as a C header (the words that a VIF MPG uploads).
#include <cstdio>
#include <cstring>

#include "vu/vu_asm.h"
#include "vu/vu_transform_program.h"

namespace {

// Elementary functions on the inputs at quadwords 0..10; each result (P,
// read by MFP into x) goes to quadword 16 + n.
constexpr const char* kEfuProgram = R"(
      nop | lq.xyzw vf1, 0(vi0)
      nop | eatan vf1.x
      nop | waitp
      nop | mfp.x vf2
      nop | sq.x vf2, 16(vi0)
      nop | lq.xyzw vf1, 1(vi0)
      nop | eatan vf1.x
      nop | waitp
      nop | mfp.x vf2
      nop | sq.x vf2, 17(vi0)
      nop | lq.xyzw vf1, 2(vi0)
      nop | ercpr vf1.x
      nop | waitp
      nop | mfp.x vf2
      nop | sq.x vf2, 18(vi0)
      nop | lq.xyzw vf1, 3(vi0)
      nop | ercpr vf1.x
      nop | waitp
      nop | mfp.x vf2
      nop | sq.x vf2, 19(vi0)
      nop | lq.xyzw vf1, 4(vi0)
      nop | ersqrt vf1.x
      nop | waitp
      nop | mfp.x vf2
      nop | sq.x vf2, 20(vi0)
      nop | lq.xyzw vf1, 5(vi0)
      nop | ersqrt vf1.x
      nop | waitp
      nop | mfp.x vf2
      nop | sq.x vf2, 21(vi0)
      nop | lq.xyzw vf1, 6(vi0)
      nop | esqrt vf1.x
      nop | waitp
      nop | mfp.x vf2
      nop | sq.x vf2, 22(vi0)
      nop | lq.xyzw vf1, 7(vi0)
      nop | erleng vf1
      nop | waitp
      nop | mfp.x vf2
      nop | sq.x vf2, 23(vi0)
      nop | lq.xyzw vf1, 8(vi0)
      nop | ersadd vf1
      nop | waitp
      nop | mfp.x vf2
      nop | sq.x vf2, 24(vi0)
      nop | lq.xyzw vf1, 9(vi0)
      nop | eatanxy vf1
      nop | waitp
      nop | mfp.x vf2
      nop | sq.x vf2, 25(vi0)
      nop | lq.xyzw vf1, 10(vi0)
      nop | eatan vf1.x
      nop | waitp
      nop | mfp.x vf2
      nop | sq.x vf2, 26(vi0) [e]
      nop
)";

// Each row yields one macro and one array in the header, in table order.
struct Program {
  const char* name;    // C array name; NAME_PAIRS gives its instruction pairs
  // Receives the byte count divided by 8, so 48 assembled bytes give 6. The guest programs use it
  // both as the MPG count and, doubled, as the number of words to copy.
  const char* macro;
  const char* source;
};
// The guest sources refer to these array and macro names directly, so a rename here has to be made
// there too.
const Program kPrograms[] = {
    {"vu1_transform_code", "VU1_TRANSFORM_PAIRS", halx::vu::kTransformProgram},
    {"vu1_efu_code", "VU1_EFU_PAIRS", kEfuProgram},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vu_code_header OUTPUT.h\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "/* Generated at build time: the guest programs' VU1 microprograms. */\n");
  for (const Program& p : kPrograms) {
    const halx::vu::VuAsmResult code = halx::vu::assembleVu(p.source);
    // An instruction pair is 64 bits. A size that is not a multiple of 8 would end in half a pair,
    // which the division for the macro would silently drop. Earlier arrays may already be in the
    // file by now, so the exit status is what tells the build that the header is incomplete.
    if (!code.error.empty() || code.bytes.empty() || code.bytes.size() % 8 != 0) {
      std::fprintf(stderr, "vu_code_header: %s: %s\n", p.name, code.error.c_str());
      std::fclose(out);
      return 1;
    }
    std::fprintf(out, "#define %s %zu\n", p.macro, code.bytes.size() / 8);
    std::fprintf(out, "static const unsigned int %s[] __attribute__((aligned(16))) = {\n", p.name);
    for (size_t k = 0; k < code.bytes.size(); k += 4) {
      // Copying through memcpy avoids alignment and aliasing trouble; the word takes the byte
      // order of the build host.
      unsigned word;
      std::memcpy(&word, code.bytes.data() + k, 4);
      // Breaks the row after every fourth word, that is two pairs: k = 12 is word 3 and ends the
      // first row.
      std::fprintf(out, "    0x%08X,%s", word, (k / 4) % 4 == 3 ? "\n" : "");
    }
    std::fprintf(out, "\n};\n");
  }
  // Buffered text may reach the disk only at this close, so a late write error still fails the
  // build.
  return std::fclose(out) == 0 ? 0 : 1;
}
