// Build-time tool: assembles the VU1 transform microprogram and writes it as
// a C header for guest programs (the words that a VIF MPG uploads).
#include <cstdio>
#include <cstring>

#include "vu/vu_asm.h"
#include "vu/vu_transform_program.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vu_code_header OUTPUT.h\n");
    return 2;
  }
  const halx::vu::VuAsmResult code = halx::vu::assembleVu(halx::vu::kTransformProgram);
  if (!code.error.empty() || code.bytes.empty() || code.bytes.size() % 8 != 0) {
    std::fprintf(stderr, "vu_code_header: %s\n", code.error.c_str());
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "/* Generated at build time: the VU1 transform microprogram. */\n");
  std::fprintf(out, "#define VU1_TRANSFORM_PAIRS %zu\n", code.bytes.size() / 8);
  std::fprintf(out, "static const unsigned int vu1_transform_code[] __attribute__((aligned(16))) = {\n");
  for (size_t k = 0; k < code.bytes.size(); k += 4) {
    unsigned word;
    std::memcpy(&word, code.bytes.data() + k, 4);
    std::fprintf(out, "    0x%08X,%s", word, (k / 4) % 4 == 3 ? "\n" : "");
  }
  std::fprintf(out, "\n};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
