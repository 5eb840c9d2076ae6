// The title's memory-card calls over the host store. Every entry does its
// whole operation at once, records its operation number and result for
// sceMcSync and returns that result; the guest binding answers v0 = 0 and
// leaves the title to collect the result through sceMcSync. Guest text is
// read before the card mutex is taken; output words and folder text are
// written after it is released.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "storage/mc/mc_store.h"

namespace storage {

// Guest memory as the card calls reach it. The caller picks the address rule.
class McGuestMemory {
 public:
  virtual ~McGuestMemory() = default;
  // Host bytes of [addr, addr + size), or null unless the range lies whole
  // in one guest memory.
  virtual uint8_t* span(uint32_t addr, uint32_t size) = 0;

  // At most 1024 bytes, up to the first NUL or unreadable byte; 0 gives "".
  std::string text(uint32_t addr);
  // Skipped when the word does not fit.
  void writeWord(uint32_t addr, int32_t value);
};

// The low words of a0, a1, a2, a3, t0, t1.
struct McArgs {
  uint32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0, t0 = 0, t1 = 0;
};

using McEntryFn = int32_t (*)(MemoryCardStore&, McGuestMemory&, const McArgs&);

int32_t sceMcInit(MemoryCardStore&, McGuestMemory&, const McArgs&);
int32_t mcResetState(MemoryCardStore&, McGuestMemory&, const McArgs&);
int32_t sceMcGetInfo(MemoryCardStore&, McGuestMemory&, const McArgs&);
int32_t sceMcOpen(MemoryCardStore&, McGuestMemory&, const McArgs&);
int32_t sceMcClose(MemoryCardStore&, McGuestMemory&, const McArgs&);
int32_t sceMcSeek(MemoryCardStore&, McGuestMemory&, const McArgs&);
int32_t sceMcRead(MemoryCardStore&, McGuestMemory&, const McArgs&);
int32_t sceMcWrite(MemoryCardStore&, McGuestMemory&, const McArgs&);
int32_t sceMcFlush(MemoryCardStore&, McGuestMemory&, const McArgs&);
int32_t sceMcMkdir(MemoryCardStore&, McGuestMemory&, const McArgs&);
int32_t sceMcChdir(MemoryCardStore&, McGuestMemory&, const McArgs&);
int32_t sceMcGetDir(MemoryCardStore&, McGuestMemory&, const McArgs&);
int32_t sceMcSetFileInfo(MemoryCardStore&, McGuestMemory&, const McArgs&);
int32_t sceMcDelete(MemoryCardStore&, McGuestMemory&, const McArgs&);
int32_t sceMcFormat(MemoryCardStore&, McGuestMemory&, const McArgs&);
int32_t sceMcUnformat(MemoryCardStore&, McGuestMemory&, const McArgs&);
int32_t sceMcGetEntSpace(MemoryCardStore&, McGuestMemory&, const McArgs&);
int32_t sceMcRename(MemoryCardStore&, McGuestMemory&, const McArgs&);
// Hands over the last record once: 1, or -1 when nothing is pending. Never waits.
int32_t sceMcSync(MemoryCardStore&, McGuestMemory&, const McArgs&);

struct McEntry {
  const char* name;
  McEntryFn run;
  int32_t iopOp;  // the IOP side's op number, -1 for none
};
// Every entry, for the guest bindings and the IOP side's dispatch.
std::span<const McEntry> mcEntries();

// The IOP side's card call: op 0..14 runs its entry with a0..t0 = args[0..4]
// and t1 = 0, and answers the recorded result; any other op runs nothing
// and answers -1. `pending` stays set.
int32_t runMemoryCardOp(MemoryCardStore& store, McGuestMemory& memory, int32_t op, const uint32_t (&args)[5]);

// Case-sensitive; "?" one character, "*" any run.
bool wildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace storage
