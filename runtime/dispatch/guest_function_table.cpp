/*
 * Keeps the process-wide tables that turn a guest pc into a translated function, plus the override
 * lists and the per-thread call trace. Modules register their bounds and slot table, and a lookup
 * converts the pc into a slot index and reads that table. Overlay lookups then pass the function
 * through the hook list. Replacing the main module or registering a hook bumps the generation, so
 * that results cached earlier stop matching.
 */
#include "runtime/dispatch/guest_function_table.h"

#include <cstdio>

namespace {

// A function-local static is built on first use, so registrars running during static
// initialisation can call in whatever the order of the source files.
GuestModuleTable& mainModuleStorage() {
  static GuestModuleTable module;
  return module;
}

}  // namespace

// Starting at 1 keeps a default cache entry, whose generation is 0, from looking current. Constant
// initialisation means that bumps made by early registrars are not overwritten later.
constinit std::atomic<u64> guest_table_detail::generation{1};
constinit thread_local guest_table_detail::ThreadLookupRecord guest_table_detail::lookupRecord{};

void registerMainModule(const GuestModuleTable& module) {
  // Only the table pointer is copied, so the slot array must outlive its registration. The bump
  // follows the assignment, so that anything cached under the new generation comes from the new
  // record.
  mainModuleStorage() = module;
  bumpTableGeneration();
}

const GuestModuleTable& mainModuleTable() { return mainModuleStorage(); }

// A non-null result means that pc has a slot, which may itself hold null. Writing through the
// pointer does not change the generation, so the writer has to bump it.
GuestFunction* mainTableSlot(u32 pc) {
  const GuestModuleTable& m = mainModuleStorage();
  u32 index = 0;
  if (m.table == nullptr || !guestSlotIndex(m.textStart, m.textEnd, m.slotCount, pc, index)) return nullptr;
  return &m.table[index];
}

GuestFunction lookupMainFunction(u32 pc) {
  GuestFunction* slot = mainTableSlot(pc);
  return slot ? *slot : nullptr;
}

std::deque<GuestOverlayModule>& overlayRegistry() {
  static std::deque<GuestOverlayModule> registry;
  return registry;
}

void registerOverlayModule(const GuestOverlayModule& module) {
  const std::string name = normalizeModuleName(module.name);
  for (GuestOverlayModule& entry : overlayRegistry()) {
    if (entry.name == name && entry.loadBase == module.loadBase) {
      // Updating in place keeps the entry's address for those who hold a pointer to it. The
      // assignment also brings in the raw name, so the normalised one must be put back or later
      // comparisons would miss.
      entry = module;
      entry.name = name;
      return;
    }
  }
  GuestOverlayModule copy = module;
  copy.name = name;
  overlayRegistry().push_back(std::move(copy));
}

GuestFunction lookupOverlayFunction(const GuestOverlayModule* overlay, u32 pc) {
  if (overlay == nullptr || overlay->table == nullptr) return nullptr;
  u32 index = 0;
  if (!guestSlotIndex(overlay->textStart, overlay->textEnd, overlay->slotCount, pc, index)) return nullptr;
  GuestFunction fn = overlay->table[index];
  if (fn == nullptr) return nullptr;
  // Hooks match the function, not the pc, so one hook covers each slot that holds it, resume
  // points included.
  for (const OverlayHook& hook : overlayHookList()) {
    if (hook.translated == fn && hook.moduleName == overlay->name) return hook.replacement;
  }
  return fn;
}

std::vector<FunctionOverride>& functionOverrideList() {
  static std::vector<FunctionOverride> list;
  return list;
}

std::vector<RangeOverride>& rangeOverrideList() {
  static std::vector<RangeOverride> list;
  return list;
}

std::vector<OverlayHook>& overlayHookList() {
  static std::vector<OverlayHook> list;
  return list;
}

void registerFunctionOverride(u32 pc, GuestFunction replacement) {
  for (FunctionOverride& entry : functionOverrideList()) {
    if (entry.pc == pc) {
      entry.replacement = replacement;
      return;
    }
  }
  functionOverrideList().push_back({pc, replacement});
}

void registerRangeOverride(u32 lo, u32 hi, GuestFunction translated, GuestFunction replacement) {
  // hi is exclusive, so lo equal to hi is an empty range and is ignored. Only an exact match of
  // bounds and function is updated; ranges that merely overlap are stored side by side.
  if (translated == nullptr || replacement == nullptr || lo >= hi) return;
  for (RangeOverride& entry : rangeOverrideList()) {
    if (entry.translated == translated && entry.lo == lo && entry.hi == hi) {
      entry.replacement = replacement;
      return;
    }
  }
  rangeOverrideList().push_back({lo, hi, translated, replacement});
}

void registerOverlayHook(std::string_view moduleName, GuestFunction translated, GuestFunction replacement) {
  if (translated == nullptr || replacement == nullptr) return;
  const std::string name = normalizeModuleName(moduleName);
  bool updated = false;
  for (OverlayHook& entry : overlayHookList()) {
    if (entry.moduleName == name && entry.translated == translated) {
      entry.replacement = replacement;
      updated = true;
      break;
    }
  }
  if (!updated) overlayHookList().push_back({name, translated, replacement});
  // Needed for an updated hook as well, since the old replacement may already be cached.
  bumpTableGeneration();
}

std::string normalizeModuleName(std::string_view name) {
  const size_t nul = name.find('\0');
  if (nul != std::string_view::npos) name = name.substr(0, nul);
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void bumpTableGeneration() { guest_table_detail::generation.fetch_add(1, std::memory_order_acq_rel); }

std::string formatCallTrace() {
  const u64 count = guest_table_detail::lookupRecord.traceCount;
  if (count == 0) return "(empty)";
  const u64 shown = count < CALL_TRACE_DEPTH ? count : CALL_TRACE_DEPTH;
  std::string out;
  char buf[16];
  // The trace is a ring indexed by the running count. With 70 calls and a depth of 64, i runs from
  // 6 to 69, reading slots 6 to 63 and then 0 to 5, oldest first.
  for (u64 i = count - shown; i < count; ++i) {
    if (!out.empty()) out += " -> ";
    std::snprintf(buf, sizeof(buf), "0x%x", guest_table_detail::lookupRecord.trace[i % CALL_TRACE_DEPTH]);
    out += buf;
  }
  return out;
}

// Resetting the count is enough, because entries at or beyond it are not printed.
void clearCallTrace() { guest_table_detail::lookupRecord.traceCount = 0; }

GuestLookupCache& threadLookupCache() { return guest_table_detail::lookupRecord.cache; }
