// Small assembler for VU microcode, used by tests and benchmarks.
//
// One pair per line: "upper | lower [e] [d] [t] [m]"; a missing half is NOP.
// Labels end with ':'; ';' starts a comment. Register operands are vfN/viN,
// single lanes vfN.x; the I bit is set by the lower "loi <value>".
#pragma once

#include <string>
#include <vector>

#include "vu/vu_types.h"

namespace halx::vu {

struct VuAsmResult {
  std::vector<u8> bytes;  // lower word then upper word per pair
  std::string error;      // empty on success
};

VuAsmResult assembleVu(const std::string& source);
// Single words (no labels); throws std::runtime_error on a bad line.
u32 assembleUpper(const std::string& text);
u32 assembleLower(const std::string& text, u32 pc = 0);

}  // namespace halx::vu
