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

#include "storage/guest_call.h"
#include "storage/mc/mc_store.h"

namespace storage {

using McEntryFn = int32_t (*)(MemoryCardStore&, GuestMemoryView&, const GuestCall&);

int32_t sceMcInit(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
int32_t mcResetState(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
int32_t sceMcGetInfo(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
int32_t sceMcOpen(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
int32_t sceMcClose(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
int32_t sceMcSeek(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
int32_t sceMcRead(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
int32_t sceMcWrite(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
int32_t sceMcFlush(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
int32_t sceMcMkdir(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
int32_t sceMcChdir(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
int32_t sceMcGetDir(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
int32_t sceMcSetFileInfo(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
int32_t sceMcDelete(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
int32_t sceMcFormat(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
int32_t sceMcUnformat(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
int32_t sceMcGetEntSpace(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
int32_t sceMcRename(MemoryCardStore&, GuestMemoryView&, const GuestCall&);
// Hands over the last record once: 1, or -1 when nothing is pending. Never waits.
int32_t sceMcSync(MemoryCardStore&, GuestMemoryView&, const GuestCall&);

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
int32_t runMemoryCardOp(MemoryCardStore& store, GuestMemoryView& memory, int32_t op, const uint32_t (&args)[5]);

// Case-sensitive; "?" one character, "*" any run.
bool wildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace storage
