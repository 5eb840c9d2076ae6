// GNU objdump for little-endian MIPS as the tests' reference disassembler:
// the instruction lines of its output, split into their columns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::testing {

struct MipsObjdumpLine {
  uint32_t pc = 0, word = 0;
  std::string mnemonic, operands;  // operands without a trailing "<symbol>"
  std::string text;                // the whole line, for messages
};

bool haveMipsObjdump();
// Runs mipsel objdump with `options` (e.g. "-d -z -M no-aliases") on `file`.
std::vector<MipsObjdumpLine> mipsObjdump(const std::string& options, const std::string& file);

}  // namespace platform::testing
