// ee-translate: R5900 ELF -> translated C++ module.
//
//   ee-translate INPUT.elf --out DIR [--module NAME] [--namespace NS]
//                [--parts N] [--overlay NAME --load-base ADDR]
//                [--no-bindings | --bindings FILE] [--dense] [--list]
//
// Writes DIR/NAME_decls.h, DIR/NAME_part0..N-1.cpp and DIR/NAME_register.cpp
// (files whose text did not change are left alone, so rebuilds stay small).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/boot/file_crc32.h"
#include "tools/ee_translate/analysis.h"
#include "tools/ee_translate/elf_image.h"
#include "tools/ee_translate/module_writer.h"
#include "tools/ee_translate/r5900_decoder.h"
#include "tools/ee_translate/sdk_bindings.h"

namespace {

// Returns 2 so that a bad command line can be told apart from a failed translation, which exits
// with 1.
int usage() {
  std::fprintf(stderr,
               "usage: ee-translate INPUT.elf --out DIR [--module NAME] [--namespace NS] [--parts N]\n"
               "                    [--overlay NAME --load-base ADDR] [--no-bindings | --bindings FILE]\n"
               "                    [--dense] [--list]\n");
  return 2;
}

// Compares the old file byte for byte in binary mode, so newline conversion cannot make equal text
// look different. A file that cannot be opened counts as changed.
void writeIfChanged(const std::filesystem::path& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    if (ss.str() == text) return;
  }
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    // The inner scope destroys the stream, which flushes and closes it, before the rename puts the
    // new file over the old one.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, path);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ee_translate;
  std::string input, outDir;
  ModuleOptions mo;
  AnalysisOptions ao;
  bool bindings = true, list = false, nsGiven = false;
  std::string bindingFile;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    // Moves k past the value it returns, so the loop does not read that value again as an argument
    // of its own.
    auto next = [&]() -> std::string {
      if (k + 1 >= argc) throw std::runtime_error("missing value after " + a);
      return argv[++k];
    };
    // A missing value and a number std::stoul rejects both end in exit code 2. --load-base is
    // parsed with base 0, so 0x100000 and 1048576 mean the same, while --parts is decimal. Of
    // several plain arguments the last becomes the input.
    try {
      if (a == "--out") outDir = next();
      else if (a == "--module") mo.moduleName = next();
      else if (a == "--namespace") { mo.nameSpace = next(); nsGiven = true; }
      else if (a == "--parts") mo.parts = std::stoul(next());
      else if (a == "--overlay") { mo.overlay = true; mo.overlayName = next(); }
      else if (a == "--load-base") mo.loadBase = std::stoul(next(), nullptr, 0);
      else if (a == "--no-bindings") bindings = false;
      else if (a == "--bindings") bindingFile = next();
      else if (a == "--dense") ao.allDense = true;
      else if (a == "--list") list = true;
      else if (!a.empty() && a[0] == '-') return usage();
      else input = a;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ee-translate: %s\n", e.what());
      return usage();
    }
  }
  if (input.empty() || (outDir.empty() && !list)) return usage();
  // Settled after the loop so that --module and --namespace may come in either order: --module
  // demo alone gives translated_demo.
  if (!nsGiven) mo.nameSpace = "translated_" + mo.moduleName;
  try {
    std::ifstream in(input, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + input);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ElfImage elf = ElfImage::parse(bytes);
    // The checksum covers the whole file as read, ELF headers included.
    mo.sourceCrc = crc32Update(0, bytes.data(), bytes.size());
    mo.sourceName = std::filesystem::path(input).filename().string();
    // Tested before the flag, so a binding file wins even when --no-bindings is also given. Only
    // this route fills addressBindings.
    if (!bindingFile.empty()) {
      std::ifstream bf(bindingFile);
      if (!bf) throw std::runtime_error("cannot open " + bindingFile);
      std::stringstream text;
      text << bf.rdbuf();
      SdkBindingList l = parseBindingList(text.str());
      ao.bindings = l.bodies;
      ao.addressBindings = l.addresses;
      mo.includes = l.headers;
    } else if (bindings) {
      ao.bindings = guestProgramBindings().bodies;
      mo.includes = guestProgramBindings().headers;
    }
    ModuleAnalysis module = analyseModule(elf, ao);
    if (list) {
      for (const auto& f : module.functions) {
        // A function with both a binding and a shared body shows only the binding.
        const std::string target = !f.binding.empty() ? " -> " + f.binding : !f.shared.empty() ? " = " + f.shared : "";
        std::printf("%08x-%08x %s%s%s labels=%zu\n", f.start, f.end, f.name.c_str(), f.dense ? " dense" : "",
                    target.c_str(), f.labels.size());
      }
      // With --out given as well, the listing is printed and the module is still written.
      if (outDir.empty()) return 0;
    }
    std::filesystem::create_directories(outDir);
    // renderModule returns all its files before the first one is written, so a failure while
    // rendering leaves the old output files as they were.
    for (const auto& file : renderModule(elf, module, mo)) writeIfChanged(std::filesystem::path(outDir) / file.name, file.text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ee-translate: %s: %s\n", input.c_str(), e.what());
    return 1;
  }
  return 0;
}
