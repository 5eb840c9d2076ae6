/*
 * Drives the binutils command-line tools through files in a scratch folder that lives for one
 * call. Assembling writes a source file, runs as and objcopy, and reads the raw section back.
 * Disassembling writes the bytes to a file and parses the listing into one record per instruction,
 * from which disassemble takes the texts and instructionSizes the byte counts.
 */
#include "platform/x64/x64_binutils_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform::x64::test {

namespace {

// A private folder under the system's temporary folder, removed on leaving.
struct ScratchDir {
  // Stays empty when mkdtemp fails; callers test for that before they build file names from it.
  std::filesystem::path path;
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "x64-binutils-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ObjdumpLine {
  size_t bytes;
  std::string text;
};

std::vector<ObjdumpLine> objdump(const std::vector<uint8_t>& bytes) {
  std::vector<ObjdumpLine> lines;
  ScratchDir dir;
  if (dir.path.empty()) return lines;
  const auto bin = dir.path / "code.bin";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before objdump opens it.
  std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  const std::string cmd = "objdump -D -b binary -m i386:x86-64 -M intel " + bin.string();
  FILE* p = popen(cmd.c_str(), "r");
  char line[512];
  while (p && std::fgets(line, sizeof(line), p)) {
    const std::string l = line;
    const size_t t1 = l.find('\t'), t2 = t1 == std::string::npos ? t1 : l.find('\t', t1 + 1);
    // Instruction lines look like "address:, tab, hex bytes, tab, text". Headers have no tab, or
    // no colon before the first one, and are passed over.
    if (t1 == std::string::npos || l.find(':') > t1) continue;
    // Counts the hex pairs between the two tabs. A ten-byte movabs is listed as seven bytes with
    // its text, then three bytes without any; the second line adds 3 to the first record, giving
    // 10.
    ObjdumpLine out{0, {}};
    std::istringstream hex(l.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1));
    std::string word;
    while (hex >> word) ++out.bytes;
    if (t2 != std::string::npos) {
      std::istringstream in(l.substr(t2 + 1));
      while (in >> word) out.text += (out.text.empty() ? "" : " ") + word;
    }
    // A long instruction continues on a line of bytes only.
    if (out.text.empty() && !lines.empty()) lines.back().bytes += out.bytes;
    else lines.push_back(out);
  }
  if (p) pclose(p);
  return lines;
}

}  // namespace

bool haveAssembler() {
  return std::system("as --version >/dev/null 2>&1") == 0 && std::system("objcopy --version >/dev/null 2>&1") == 0;
}

bool haveObjdump() { return std::system("objdump --version >/dev/null 2>&1") == 0; }

std::vector<uint8_t> assemble(const std::string& text, std::string* errors) {
  ScratchDir dir;
  if (dir.path.empty()) return {};
  const std::string d = dir.path.string();
  std::ofstream(dir.path / "a.s") << ".intel_syntax noprefix\n.text\n" << text << "\n";
  // The && keeps objcopy from running after as has failed, so a nonzero status covers both steps.
  const std::string cmd = "as --64 -o " + d + "/a.o " + d + "/a.s 2>" + d + "/err && objcopy -O binary -j .text " +
                          d + "/a.o " + d + "/a.bin";
  if (std::system(cmd.c_str()) != 0) {
    if (errors) *errors = readFile(dir.path / "err");
    return {};
  }
  const std::string bin = readFile(dir.path / "a.bin");
  return std::vector<uint8_t>(bin.begin(), bin.end());
}

std::vector<std::string> disassemble(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> texts;
  for (ObjdumpLine& l : objdump(bytes)) texts.push_back(std::move(l.text));
  return texts;
}

std::vector<size_t> instructionSizes(const std::vector<uint8_t>& bytes) {
  std::vector<size_t> sizes;
  for (const ObjdumpLine& l : objdump(bytes)) sizes.push_back(l.bytes);
  return sizes;
}

}  // namespace platform::x64::test
