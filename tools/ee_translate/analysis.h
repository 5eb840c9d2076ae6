// Function discovery over a guest ELF: boundaries (symbols, the entry point,
// call targets, code pointers in data), labels (resume points and targets
// other functions reach), jump tables and the every-instruction form.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/ee_translate/elf_image.h"
#include "tools/ee_translate/r5900_decoder.h"

namespace ee_translate {

struct GuestFunctionInfo {
  uint32_t start = 0;
  uint32_t end = 0;  // exclusive
  std::string name;
  bool dense = false;               // every word is a label
  std::set<uint32_t> labels;        // entry points other than start
  std::set<uint32_t> localTargets;  // internal branch targets (need a host label)
  // JR (not ra) pc -> the function's own addresses its jump table may hold.
  std::map<uint32_t, std::vector<uint32_t>> jumpTables;
  // LW pc -> the read-only tables it may index: the LW loads the target of
  // the JR right after it (empty delay slot). A table is a run of words at
  // base, each an address in this function.
  struct TableLoad {
    uint32_t base = 0;
    std::vector<uint32_t> words;
  };
  std::map<uint32_t, std::vector<TableLoad>> tableLoads;
  std::string binding;  // host body when the function is bound by name
  // A shared tiny function stands in: "guestEmptyFunction" (JR ra with an
  // empty slot) or "guestReturnZeroFunction" (JR ra with v0 = 0 in it).
  std::string shared;
};

struct ModuleAnalysis {
  uint32_t textStart = 0;
  uint32_t textEnd = 0;
  std::vector<GuestFunctionInfo> functions;  // ascending, covering [textStart, textEnd)
  std::map<uint32_t, size_t> entryIndex;      // entry pc -> function

  const GuestFunctionInfo* containing(uint32_t pc) const;
  bool isEntry(uint32_t pc) const { return entryIndex.count(pc) != 0; }
};

struct AnalysisOptions {
  // SDK name -> host body; bound functions are not translated.
  std::map<std::string, std::string> bindings;
  // Guest address -> host body (the title's list carries addresses).
  std::map<uint32_t, std::string> addressBindings;
  bool allDense = false;
};

ModuleAnalysis analyseModule(const ElfImage& elf, const AnalysisOptions& options);

}  // namespace ee_translate
