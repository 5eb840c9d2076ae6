// Renders guest functions as host C++ by the translation scheme: one host
// function per guest function, an entry switch over its labels, one emitter
// per operation (a table indexed by Op; a missing row stops the generator).
#pragma once

#include <cstdint>
#include <string>

#include "tools/ee_translate/analysis.h"
#include "tools/ee_translate/elf_image.h"

namespace ee_translate {

struct EmitOptions {
  // Overlay code never calls another host function directly (the active
  // overlay decides what an address reaches).
  bool overlay = false;
};

// Host name of the function entered at pc.
std::string hostFunctionName(const GuestFunctionInfo& f);

// Body of one host function (the signature included).
std::string emitFunction(const ElfImage& elf, const ModuleAnalysis& module, const GuestFunctionInfo& f,
                         const EmitOptions& options);

// Throws std::logic_error when an Op has no emitter.
void checkEmitterTable();

}  // namespace ee_translate
