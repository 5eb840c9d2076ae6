/*
 * Runs the disassembler through a shell pipe and turns each output line shaped as address,
 * eight-digit word, mnemonic and operands into one record. Headers, labels and blank lines fail
 * the pattern and are skipped. An empty result can mean that the pipe did not open or that no line
 * matched.
 */
#include "platform/testing/mips_objdump.h"

#include <cstdio>
#include <cstdlib>
#include <regex>

namespace platform::testing {

bool haveMipsObjdump() { return std::system("mipsel-linux-gnu-objdump --version >/dev/null 2>&1") == 0; }

std::vector<MipsObjdumpLine> mipsObjdump(const std::string& options, const std::string& file) {
  std::vector<MipsObjdumpLine> lines;
  const std::string cmd = "mipsel-linux-gnu-objdump " + options + " '" + file + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  const std::regex line(R"(^\s*([0-9a-f]+):\s+([0-9a-f]{8})\s+([^\t]+)\t?(.*)$)");
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) {
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    std::smatch m;
    if (!std::regex_match(s, m, line)) continue;
    MipsObjdumpLine l;
    l.pc = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
    l.word = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16));
    l.mnemonic = m[3];
    l.operands = m[4];
    while (!l.mnemonic.empty() && l.mnemonic.back() == ' ') l.mnemonic.pop_back();
    // Drops the symbol note, so "0x80010010 <main+0x10>" becomes "0x80010010"; the text field
    // still keeps it.
    if (const size_t lt = l.operands.find(" <"); lt != std::string::npos) l.operands.erase(lt);
    l.text = s;
    lines.push_back(std::move(l));
  }
  pclose(p);
  return lines;
}

}  // namespace platform::testing
