// The state branch dispatch owns inside the runtime: its target cache, its
// debug hook, the yield count that tells a returned callee from one waiting
// to resume, the missing-target report, and the overlay binding it searches
// first. Translated code reads the cache, the hook and the yield count
// inline (known_call.h), so they stay plain fields.
#pragma once

#include <array>
#include <atomic>

#include "runtime/memory/r5900_context.h"

struct GuestOverlayModule;

constexpr u32 DISPATCH_CACHE_ENTRIES = 2048;
constexpr u32 DISPATCH_CYCLES = 8;
constexpr u32 BACK_EDGE_CYCLES = 32;

struct DispatchCacheEntry {
  u32 generation = 0;
  u32 pc = 0xFFFFFFFF;
  GuestFunction fn = nullptr;
};

// One stage of a traced branch dispatch, in the order dispatchBranch
// reaches them.
enum class DispatchTraceStage : u8 { Entry, CheckpointReturn, AfterTarget, StopReturn, EntryPcFixup, Return };
struct DispatchTraceEvent {
  DispatchTraceStage stage;
  u32 target, branchPc, returnPc;
  u32 pc, ra, entry;
  bool flag;  // Entry: checkpoint; AfterTarget: stop requested; Return: result
};
// Debug hook of branch dispatch; null costs one test per dispatch.
using DispatchTraceHook = void (*)(const DispatchTraceEvent& event);

struct BranchDispatchState {
  // Direct-mapped by (pc >> 2) & (DISPATCH_CACHE_ENTRIES - 1), tagged with
  // the table generation: one generation bump invalidates every entry.
  std::array<DispatchCacheEntry, DISPATCH_CACHE_ENTRIES> cache{};
  // Set at construction when VELQUOR_VERBOSE_LOGS is on (the boot call
  // site of the title, title_modules.h).
  DispatchTraceHook trace = nullptr;
  u32 missingTargetPolicy = 1;
  // The first missing target of a run is reported, later ones are not.
  std::atomic<u8> missingTargetReported{0};
};

// Which overlay's table dispatch searches before the main one. Pointers
// into overlayRegistry(), a deque, so later registrations keep them valid.
struct OverlayBinding {
  const GuestOverlayModule* active = nullptr;
  // The RDRAM the header scan reads: the one syncCoreSubsystems last bound.
  u8* boundRdram = nullptr;
  // Set by activateOverlay: the active overlay's screens may be shown wide
  // (overlayAllowsWidescreen). Cleared by a restore.
  u8 widescreenAllowed = 0;
};
