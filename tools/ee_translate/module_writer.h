// Writes one translated module: a declarations header, N part files of
// host functions (balanced by size so a large module compiles in parallel)
// and the registration file that fills the module's table before main.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ee_translate/analysis.h"
#include "tools/ee_translate/elf_image.h"

namespace ee_translate {

struct ModuleOptions {
  std::string moduleName = "guest";  // file prefix
  std::string nameSpace = "guest";   // C++ namespace of the host functions
  unsigned parts = 4;
  bool overlay = false;
  std::string overlayName;  // registered name ("demo.prg")
  uint32_t loadBase = 0;
  std::vector<std::string> includes;  // headers declaring bound host bodies
  // The translated file: a boot file is checked against it at load.
  std::string sourceName;
  uint32_t sourceCrc = 0;
};

struct ModuleFile {
  std::string name;
  std::string text;
};

std::vector<ModuleFile> renderModule(const ElfImage& elf, const ModuleAnalysis& module, const ModuleOptions& options);

}  // namespace ee_translate
