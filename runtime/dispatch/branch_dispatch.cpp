// Branch dispatch, function lookup, overlay activation, static overrides and
// the missing-target report.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/env_flags.h"
#include "platform/runtime_log.h"
#include "runtime/dispatch/title_modules.h"
#include "runtime/ps2_runtime.h"

namespace {


// Turns a guest address into a host function and runs calls through it, reporting the outcome by
// where the callee leaves ctx->pc. Both lookup paths end in findFunction, but keep separate
// caches: lookupFunction and hasGuestFunction share a per-thread entry, while dispatchBranch goes
// through the runtime's direct-mapped cache. Entries carry the table generation, so code here that
// changes a slot or switches overlay must bump it before the next lookup. A target that cannot be
// resolved leaves pc at that target and is described once per runtime on stderr.
void appendHex(std::string& out, const char* label, u64 value) {
  char buf[48];
  std::snprintf(buf, sizeof(buf), "%s0x%llx", label, static_cast<unsigned long long>(value));
  out += buf;
}

// Four-word probe of RDRAM at a register value used as an offset.
struct Probe {
  bool readable = false;
  u32 words[4] = {0, 0, 0, 0};
};

// Each word is bounds-checked on its own, so a block that straddles the end of RAM is partly
// filled. Offset 0x1FFFFF8 loads words 0 and 1, leaves 2 and 3 zero and is marked unreadable;
// 0x1FFFFF0 is the last fully readable offset. The 64-bit sum keeps offsets near 0xFFFFFFFF from
// wrapping back into range.
Probe probeWords(const u8* rdram, u32 offset) {
  Probe probe;
  if (rdram == nullptr) return probe;
  for (u32 i = 0; i < 4; ++i) {
    const u64 at = static_cast<u64>(offset) + 4 * i;
    if (at <= 0x1FFFFFC) std::memcpy(&probe.words[i], rdram + at, 4);
  }
  probe.readable = static_cast<u64>(offset) + 12 <= 0x1FFFFFC;
  return probe;
}

// The words are printed even when the probe is unreadable, so a zero means something only beside
// the yes/no flag.
void appendProbe(std::string& out, const char* name, const char* shortName, const Probe& probe) {
  out += ' ';
  out += name;
  out += "Readable=";
  out += probe.readable ? "yes" : "no";
  static constexpr const char* kIndex[4] = {"0", "4", "8", "c"};
  for (u32 i = 0; i < 4; ++i) {
    const std::string label = std::string(" ") + shortName + "[" + kIndex[i] + "]=";
    appendHex(out, label.c_str(), probe.words[i]);
  }
}

}  // namespace

const char* guestBranchKindName(u32 kind) {
  switch (kind) {
    case BRANCH_J: return "DirectJump";
    case BRANCH_JAL: return "DirectCall";
    case BRANCH_JR: return "IndirectJump";
    case BRANCH_JALR: return "IndirectCall";
    case BRANCH_RETURN: return "Return";
    default: return "Unknown";
  }
}

// The active overlay wins when it and the main module both have a function at pc. Returns null on
// a miss and touches no cache, which leaves caching to the callers.
GuestFunction PS2Runtime::findFunction(u32 pc) const {
  if (GuestFunction fn = lookupOverlayFunction(overlay_.active, pc)) return fn;
  return lookupMainFunction(pc);
}

// Answers without adding to the call trace. A hit primes the entry that lookupFunction checks next
// on this thread; a miss is not remembered, so it is searched again each time.
bool PS2Runtime::hasGuestFunction(u32 pc) {
  GuestLookupCache& cache = threadLookupCache();
  const u32 generation = static_cast<u32>(tableGeneration());
  if (cache.runtime == this && cache.generation == generation && cache.pc == pc && cache.fn != nullptr) return true;
  GuestFunction fn = findFunction(pc);
  if (fn == nullptr) return false;
  cache = {this, generation, pc, fn};
  return true;
}

// Never returns null: a miss yields missingFunctionFallback, so the result can be called directly.
// The pc enters the call trace first, even on a cache hit, so the error line below includes it.
GuestFunction PS2Runtime::lookupFunction(u32 pc) {
  pushCallTrace(pc);
  GuestLookupCache& cache = threadLookupCache();
  const u32 generation = static_cast<u32>(tableGeneration());
  if (cache.runtime == this && cache.generation == generation && cache.pc == pc && cache.fn != nullptr) return cache.fn;
  if (GuestFunction fn = findFunction(pc)) {
    cache = {this, generation, pc, fn};
    return fn;
  }
  // The overlay in memory may have changed without a cache-flush call.
  if (overlay_.boundRdram != nullptr && activateOverlayFromMemory(overlay_.boundRdram)) {
    // Returned without being cached, because switching overlays bumps the generation and the value
    // read above would then be stale.
    if (GuestFunction fn = lookupOverlayFunction(overlay_.active, pc)) return fn;
  }
  const GuestModuleTable& main = mainModuleTable();
  std::fprintf(stderr,
               "Error: No exact translated function for guest PC 0x%x tableBase=0x%x tableEnd=0x%x codeRegion=%s "
               "trace=%s\n",
               pc, main.textStart, main.textEnd, isInCodeRegion(pc) ? "yes" : "no", formatCallTrace().c_str());
  return &missingFunctionFallback;
}

GuestFunction PS2Runtime::resolveBranchTarget(u32 target) {
  // Slots are indexed by word address, so an unaligned target would share an index with its
  // aligned neighbour; it counts as missing instead.
  if ((target & 3) != 0) return nullptr;
  // Targets 0x2000 bytes apart collide: 0x200100 and 0x202100 both map to slot 64. The full pc is
  // compared for that reason, and the newer one simply evicts the older.
  DispatchCacheEntry& entry = dispatch_.cache[(target >> 2) & (DISPATCH_CACHE_ENTRIES - 1)];
  const u32 generation = static_cast<u32>(tableGeneration());
  if (entry.pc == target && entry.generation == generation) return entry.fn;
  GuestFunction fn = findFunction(target);
  if (fn != nullptr) entry = {generation, target, fn};
  return fn;
}

// Returns true only when a call came back to returnPc and the translated caller may carry on. On
// false the caller must return to its own host caller, leaving ctx->pc as the place to resume.
bool PS2Runtime::dispatchBranch(u8* rdram, R5900Context* ctx, u32 target, u32 branchPc, u32 returnPc, u32 kind,
                                const char* kindName) {
  ctx->pc = target;
  const DispatchTraceHook trace = dispatch_.trace;
  auto traced = [&](DispatchTraceStage stage, u32 entry, bool flag) {
    trace({stage, target, branchPc, returnPc, ctx->pc, ctx->gpr[GPR_RA].w[0], entry, flag});
  };

  bool checkpoint = false;
  // The comparison is strict, so the fast path never uses up the budget: 9 cycles become 1, while
  // exactly 8 goes to the scheduler.
  if (budget_.cycleBudget > DISPATCH_CYCLES && budget_.pollRequest == 0) {
    takeBudgetCycles(budget_, DISPATCH_CYCLES);
  } else {
    checkpoint = pollScheduler(DISPATCH_CYCLES);
  }
  if (trace) traced(DispatchTraceStage::Entry, 0, checkpoint);
  if (checkpoint) {
    // The scheduler resumes at target later.
    if (trace) traced(DispatchTraceStage::CheckpointReturn, 0, false);
    return false;
  }

  GuestFunction fn = resolveBranchTarget(target);
  // Jumps are resolved only so that a missing target gets reported. They never run the target
  // here; returning false unwinds the host stack and pc tells the outer loop where to go on.
  if (kind != BRANCH_JAL && kind != BRANCH_JALR) {
    if (fn == nullptr) reportMissingBranchTarget(this, rdram, ctx, target, branchPc, kind, kindName);
    ctx->pc = target;
    return false;
  }
  if (fn == nullptr) {
    reportMissingBranchTarget(this, rdram, ctx, target, branchPc, kind, kindName);
    ctx->pc = target;
    return false;
  }

  pushCallTrace(target);
  const u32 entry = ctx->pc;
  // Taken before the call so that a yield anywhere beneath it shows up as a changed count.
  const u32 yieldsBefore = budget_.guestYields;
  fn(rdram, ctx, this);
  if (trace) traced(DispatchTraceStage::AfterTarget, entry, isStopRequested());
  // Must come before the entry-pc fixup, which could otherwise turn a stopped call into a
  // successful return.
  if (isStopRequested() || ctx->pc == 0) {
    if (trace) traced(DispatchTraceStage::StopReturn, entry, false);
    return false;
  }
  if (ctx->pc == entry && budget_.guestYields == yieldsBefore) {
    // The callee left pc untouched: treat it as returned. When something
    // below it yielded, pc == entry is a recursive call waiting to resume.
    ctx->pc = returnPc;
    if (trace) traced(DispatchTraceStage::EntryPcFixup, entry, false);
  }
  const bool result = ctx->pc == returnPc;
  if (trace) traced(DispatchTraceStage::Return, entry, result);
  return result;
}

// An unknown name returns false and keeps the current binding. Naming the overlay already active
// succeeds without a bump, so the caches stay warm.
bool PS2Runtime::activateOverlay(std::string_view name) {
  const std::string wanted = normalizeModuleName(name);
  GuestOverlayModule* found = nullptr;
  for (GuestOverlayModule& entry : overlayRegistry()) {
    if (entry.name == wanted) {
      found = &entry;
      break;
    }
  }
  if (found == nullptr) return false;
  if (found == overlay_.active) return true;
  overlay_.active = found;
  overlay_.widescreenAllowed = overlayAllowsWidescreen(found->name) ? 1 : 0;
  // The same pc may now belong to another function, and cached entries from before the switch
  // would still match without this.
  bumpTableGeneration();
  if (platform::envFlag("VELQUOR_PROFILE") || platform::envFlag("VELQUOR_VERBOSE_LOGS")) {
    RUNTIME_LOG("[overlay] Activated '%s' load=0x%x table=[0x%x, 0x%x) slots=%u\n", found->name.c_str(),
                found->loadBase, found->textStart, found->textEnd, found->slotCount);
  }
  return true;
}

std::string PS2Runtime::activeOverlayName() const { return overlay_.active ? overlay_.active->name : std::string(); }

// Looks for a module header at each registered load address and activates the first one whose name
// is registered. A header with an unknown name does not end the scan.
bool PS2Runtime::activateOverlayFromMemory(u8* rdram) {
  if (rdram == nullptr || overlayRegistry().empty()) return false;
  constexpr u32 kRememberedBases = 8;
  u32 examined[kRememberedBases];
  u32 examinedCount = 0;
  for (const GuestOverlayModule& entry : overlayRegistry()) {
    const u32 base = entry.loadBase;
    // The header check needs 64 bytes: the tag at offset 0 and a 32-byte name field at offset 32.
    if (base == 0 || static_cast<u64>(base) + 64 > PS2_RAM_SIZE) continue;
    bool seen = false;
    // Overlays can share a load address, so a base is checked once. Past eight distinct bases they
    // are no longer remembered, which costs only repeated checks.
    for (u32 i = 0; i < examinedCount; ++i) seen = seen || examined[i] == base;
    if (seen) continue;
    if (examinedCount < kRememberedBases) examined[examinedCount++] = base;
    if (std::memcmp(rdram + base, "MWo3", 4) != 0) continue;
    const char* field = reinterpret_cast<const char*>(rdram + base + 32);
    // The length is capped at the field size because a name filling all 32 bytes has no
    // terminator.
    if (activateOverlay(std::string_view(field, strnlen(field, 32)))) return true;
  }
  return false;
}

void reportMissingBranchTarget(PS2Runtime* runtime, u8* rdram, R5900Context* ctx, u32 target, u32 source, u32 kind,
                               const char* name) {
  // The exchange lets just one thread per runtime see the old zero and print. With a null runtime
  // nothing is printed, but pc is still set at the end.
  const bool alreadyReported = runtime != nullptr && runtime->dispatch().missingTargetReported.exchange(1) != 0;
  if (runtime != nullptr && !alreadyReported) {
    std::string line = "[guest-branch:missing-target] kind=";
    line += guestBranchKindName(kind);
    line += " op=";
    line += name ? name : "<unknown>";
    appendHex(line, " source=", source);
    appendHex(line, " target=", target);
    appendHex(line, " pc=", ctx->pc);
    static constexpr struct {
      const char* label;
      u32 reg;
    } kRegs[] = {{" ra=", GPR_RA}, {" sp=", GPR_SP}, {" gp=", GPR_GP}, {" a0=", GPR_A0}, {" a1=", GPR_A1},
                 {" a2=", GPR_A2}, {" a3=", GPR_A3}, {" s0=", GPR_S0}, {" s1=", GPR_S1}, {" v0=", GPR_V0},
                 {" v1=", GPR_V1}};
    for (const auto& r : kRegs) appendHex(line, r.label, readGpr32(ctx, r.reg));

    const Probe a0 = probeWords(rdram, readGpr32(ctx, GPR_A0));
    const Probe s0 = probeWords(rdram, readGpr32(ctx, GPR_S0));
    Probe record, vtable;
    // Follows one pointer from each register block: the word at s0+4 and the word at a0+0. A null
    // pointer or unreadable block leaves the default probe, printed as unreadable zeros.
    if (s0.readable && s0.words[1] != 0) record = probeWords(rdram, s0.words[1]);
    if (a0.readable && a0.words[0] != 0) vtable = probeWords(rdram, a0.words[0]);
    appendProbe(line, "a0", "a0", a0);
    appendProbe(line, "s0", "s0", s0);
    appendProbe(line, "record", "record", record);
    appendProbe(line, "vtable", "vtbl", vtable);
    line += " codeRegion=";
    line += runtime->isInCodeRegion(target) ? "yes" : "no";
    line += " policy=" + std::to_string(runtime->dispatch().missingTargetPolicy);
    line += " trace=" + formatCallTrace();
    line += '\n';
    // The reported flag is per runtime, so two runtimes can get here together; the shared lock
    // keeps their lines apart.
    static std::mutex reportMutex;
    std::lock_guard<std::mutex> lock(reportMutex);
    std::fputs(line.c_str(), stderr);
  }
  ctx->pc = target;
}

// Takes the target from ctx->pc, so pc ends up unchanged. The branch address is not known here,
// hence source 0.
void missingFunctionFallback(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  reportMissingBranchTarget(runtime, rdram, ctx, ctx->pc, 0, BRANCH_JR, "dispatch");
}

// Changes the main table only; an active overlay with a function at the same pc still takes
// precedence. Outside the table it returns false and the generation stays put.
bool replaceDenseTableEntry(PS2Runtime*, u32 pc, GuestFunction fn) {
  GuestFunction* slot = mainTableSlot(pc);
  if (slot == nullptr) {
    const GuestModuleTable& main = mainModuleTable();
    std::fprintf(stderr, "[function-table] cannot replace guest PC 0x%x: outside generated dense table [0x%x, 0x%x)\n",
                 pc, main.textStart, main.textEnd);
    return false;
  }
  *slot = fn;
  bumpTableGeneration();
  return true;
}

// Single-entry overrides go first. A slot they changed normally no longer equals range.translated,
// so the range pass leaves it alone.
void applyGuestOverrides(PS2Runtime* runtime) {
  for (const FunctionOverride& entry : functionOverrideList()) replaceDenseTableEntry(runtime, entry.pc, entry.replacement);
  const GuestModuleTable& main = mainModuleTable();
  for (const RangeOverride& range : rangeOverrideList()) {
    if (range.translated == nullptr || range.replacement == nullptr || range.lo >= range.hi) continue;
    const u32 lo = range.lo > main.textStart ? range.lo : main.textStart;
    const u32 hi = range.hi < main.textEnd ? range.hi : main.textEnd;
    bool changed = false;
    // A 64-bit counter cannot wrap when hi lies near the top of the 32-bit address space.
    for (u64 pc = lo; pc < hi; pc += 4) {
      GuestFunction* slot = mainTableSlot(static_cast<u32>(pc));
      if (slot != nullptr && *slot == range.translated) {
        *slot = range.replacement;
        changed = true;
      }
    }
    // One bump covers the whole range, and a range that matched nothing leaves the caches valid.
    if (changed) bumpTableGeneration();
  }
}
