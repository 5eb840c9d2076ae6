// Process-wide guest function tables: one dense table per code module (the
// main executable and each overlay), one slot per guest instruction word,
// filled by each module's generated registrar before main. Also the three
// static override lists, the table generation counter and the per-thread
// lookup record (call trace and one-entry lookup cache).
//
// Registration contract for a module (generated code):
//   static GuestFunction table[SLOTS] = { ... };   // or filled by setSlot
//   main executable: registerMainModule({textStart, textEnd, SLOTS, table});
//   overlay:         registerOverlayModule({"name.prg", loadBase, textStart,
//                                           textEnd, SLOTS, table});
// with SLOTS = (textEnd - textStart) / 4, the slot of pc at
// (pc - textStart) / 4, a function stored at its entry and at every resume
// point. Both calls run during static initialisation and take no lock.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <deque>
#include <vector>

#include "runtime/memory/r5900_context.h"

// Bounds and storage of the main executable's table.
struct GuestModuleTable {
  u32 textStart = 0;
  u32 textEnd = 0;    // exclusive
  u32 slotCount = 0;  // (textEnd - textStart) / 4
  GuestFunction* table = nullptr;
  // The file the module was translated from (CRC-32 of the whole file).
  u32 sourceCrc = 0;
  const char* sourceName = nullptr;
};

struct GuestOverlayModule {
  std::string name;   // kept normalised (lower case, cut at the first NUL)
  u32 loadBase = 0;   // guest address of the image header
  u32 textStart = 0;
  u32 textEnd = 0;    // exclusive
  u32 slotCount = 0;
  GuestFunction* table = nullptr;
};

struct FunctionOverride {
  u32 pc = 0;
  GuestFunction replacement = nullptr;
};

struct RangeOverride {
  u32 lo = 0;
  u32 hi = 0;  // exclusive
  GuestFunction translated = nullptr;
  GuestFunction replacement = nullptr;
};

struct OverlayHook {
  std::string moduleName;  // normalised
  GuestFunction translated = nullptr;
  GuestFunction replacement = nullptr;
};

// Slot index of pc in a table with these bounds; false when pc is not
// 4-aligned, outside [textStart, textEnd) or past slotCount.
inline bool guestSlotIndex(u32 textStart, u32 textEnd, u32 slotCount, u32 pc, u32& index) {
  if ((pc & 3) != 0 || slotCount == 0 || pc < textStart || pc >= textEnd) return false;
  index = (pc - textStart) >> 2;
  return index < slotCount;
}

// --- modules --------------------------------------------------------------
// Replaces the main module record (a guest program of ours registers its own
// bounds the same way as the title). Bumps the generation.
void registerMainModule(const GuestModuleTable& module);
const GuestModuleTable& mainModuleTable();
// Slot pointer of pc in the main table, null when pc has no slot.
GuestFunction* mainTableSlot(u32 pc);
GuestFunction lookupMainFunction(u32 pc);

// Adds an overlay, or updates the entry with the same normalised name and
// load base. Does not touch the generation (runs before any lookup).
// A deque, so the runtime's active-overlay pointer survives later
// registrations.
void registerOverlayModule(const GuestOverlayModule& module);
std::deque<GuestOverlayModule>& overlayRegistry();
// Slot of pc in the overlay, with a matching overlay hook applied.
GuestFunction lookupOverlayFunction(const GuestOverlayModule* overlay, u32 pc);

// --- static overrides -------------------------------------------------------
void registerFunctionOverride(u32 pc, GuestFunction replacement);
void registerRangeOverride(u32 lo, u32 hi, GuestFunction translated, GuestFunction replacement);
void registerOverlayHook(std::string_view moduleName, GuestFunction translated, GuestFunction replacement);
std::vector<FunctionOverride>& functionOverrideList();
std::vector<RangeOverride>& rangeOverrideList();
std::vector<OverlayHook>& overlayHookList();

// Lower-cased copy (A..Z only), cut at the first NUL inside the view.
std::string normalizeModuleName(std::string_view name);

// --- generation -------------------------------------------------------------
// Starts at 1 and only grows; every change that may alter a lookup result
// increments it. Caches compare its low 32 bits.
// Inline: translated code compares it on every known call.
namespace guest_table_detail {
extern constinit std::atomic<u64> generation;
}
inline u64 tableGeneration() { return guest_table_detail::generation.load(std::memory_order_acquire); }
void bumpTableGeneration();

// --- per-thread lookup record ----------------------------------------------
constexpr u32 CALL_TRACE_DEPTH = 64;
struct GuestLookupCache {
  const void* runtime = nullptr;
  u32 generation = 0;
  u32 pc = 0;
  GuestFunction fn = nullptr;
};
namespace guest_table_detail {
struct ThreadLookupRecord {
  u32 trace[CALL_TRACE_DEPTH];
  u64 traceCount;
  GuestLookupCache cache;
};
// Constant-initialised, so reaching it needs no guard call.
extern constinit thread_local ThreadLookupRecord lookupRecord;
}  // namespace guest_table_detail
// Inline: every call of translated code pushes one.
[[gnu::always_inline]] inline void pushCallTrace(u32 pc) {
  guest_table_detail::ThreadLookupRecord& r = guest_table_detail::lookupRecord;
  r.trace[r.traceCount % CALL_TRACE_DEPTH] = pc;
  ++r.traceCount;
}
// "(empty)", or the last pcs oldest first: "0x1000 -> 0x1008".
std::string formatCallTrace();
// Forgets this thread's trace (tests and a fresh game thread).
void clearCallTrace();

GuestLookupCache& threadLookupCache();
