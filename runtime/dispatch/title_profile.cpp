/*
 * Holds the installed title profile and turns it into registered hooks, and keeps the per-thread
 * state those hooks share. Installing stores the profile first, then runs its callbacks, then
 * registers function, range and overlay hooks and the save-state extension. Hooks later read the
 * profile through activeTitleProfile. The save and load functions at the end carry the depth and
 * anchor values across a save state.
 */
#include "runtime/dispatch/title_profile.h"

#include <cstdio>

#include "config/window_sizes.h"
#include "platform/crash_report.h"
#include "runtime/dispatch/guest_function_table.h"
#include "runtime/dispatch/save_state_extensions.h"
#include "runtime/dispatch/title_hook_support.h"
#include "runtime/ps2_runtime.h"

namespace {

// Function-local: profiles install from static initialisers of other units.
TitleProfile& profileStorage() {
  static TitleProfile profile;
  return profile;
}

void registerFunctionHooks(const TitleProfile& p) {
  const std::pair<u32, GuestFunction> hooks[] = {
      {p.stickHookPc, hookStickToAngle},     {p.iopHeapFreePc1, hookIopHeapFree},
      {p.iopHeapFreePc2, hookIopHeapFree},   {p.doubleAddPc, hookDoubleAdd},
      {p.doubleSubPc, hookDoubleSub},        {p.doubleToU64Pc, hookDoubleToU64},
      {p.floatToU64Pc, hookFloatToU64},
  };
  // The hooks in the table replace their routines and need just an address; this one also needs
  // the translated routine.
  if (p.projectionHookPc != 0 && p.projectionFunction) registerFunctionOverride(p.projectionHookPc, hookProjectionAspect);
  for (const auto& [pc, hook] : hooks) {
    if (pc != 0) registerFunctionOverride(pc, hook);
  }
}

// These routines can be suspended and resumed part way, so a whole pc range is covered and the
// hook tells an entry by comparing pc with the low bound. Empty or reversed ranges are skipped.
void registerRangeHooks(const TitleProfile& p) {
  struct Range {
    u32 lo, hi;
    GuestFunction translated, hook;
  };
  const Range ranges[] = {
      {p.argScaleLo, p.argScaleHi, p.argScaleFunction, hookArgScale},
      {p.fieldScaleLo, p.fieldScaleHi, p.fieldScaleFunction, hookFieldScale},
      {p.anchorScaleLo, p.anchorScaleHi, p.anchorScaleFunction, hookAnchorScale},
  };
  for (const Range& r : ranges) {
    if (r.lo != 0 && r.lo < r.hi && r.translated) registerRangeOverride(r.lo, r.hi, r.translated, r.hook);
  }
}

// Overlay hooks are keyed by module and translated routine; the addresses here merely switch them
// on. The depth hook has no address, so its routine alone decides.
void registerOverlayHooks(const TitleProfile& p) {
  if (!p.overlayModule) return;
  const auto add = [&](bool wanted, GuestFunction translated, GuestFunction hook) {
    if (wanted && translated) registerOverlayHook(p.overlayModule, translated, hook);
  };
  add(p.widthAnchorLo != 0 && p.widthAnchorLo < p.widthAnchorHi, p.widthAnchorFunction, hookWidthAnchor);
  add(p.leftAnchorLo != 0 && p.leftAnchorLo < p.leftAnchorHi, p.leftAnchorFunction, hookLeftAnchor);
  add(true, p.depthFunction, hookDepthCounter);
  add(p.screenXHookPc != 0, p.screenXFunction, hookScreenX);
}

template <typename T>
void appendLe(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <typename T>
T readLe(const uint8_t* at) {
  // Copied rather than cast, because the left anchor sits at offset 13, which is not aligned for a
  // float.
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

}  // namespace

TitleHookState& titleHookState() {
  // A save or load made on another thread would reach that thread's own copy, not the one the
  // guest's hooks use.
  thread_local TitleHookState state;
  return state;
}

const TitleProfile& activeTitleProfile() { return profileStorage(); }
void setActiveTitleProfile(const TitleProfile& profile) { profileStorage() = profile; }

const char* installedTitleVolumeName() {
  const char* name = profileStorage().volumeName;
  return name && *name ? name : nullptr;
}

void installTitleProfile(const TitleProfile& profile) {
  // Must come first: the volume name below is read from the stored profile.
  setActiveTitleProfile(profile);
  // Unbuffered, so text printed just before a crash is not lost in a buffer.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  if (const char* name = installedTitleVolumeName()) platform::installCrashFilter(name);
  for (void (*callback)() : profile.initCallbacks) {
    if (callback) callback();
  }
  registerFunctionHooks(profile);
  registerRangeHooks(profile);
  registerOverlayHooks(profile);
  registerSaveStateExtension({kOverlayLinkerExtension, overlayLinkerIsDefault, overlayLinkerSave, overlayLinkerLoad});
}

float guestScreenWidth(const u8* rdram) {
  const u32 address = activeTitleProfile().screenWidthAddress;
  const auto width = title_hooks::readFinite(rdram, address);
  // A width of 0 or NaN gives 512, so callers can halve it and test screen edges without checking.
  return width && *width >= 64.0f && *width <= 4096.0f ? *width : 512.0f;
}

namespace title_hooks {

float wideFactor(const PS2Runtime* runtime) { return runtime ? app::hudAspectFactor(runtime->displayAspect()) : 1.0f; }
bool hudKeptAt43(const PS2Runtime* runtime) { return runtime && runtime->hudAspectCorrect(); }

}  // namespace title_hooks

bool overlayLinkerIsDefault() {
  const TitleHookState& state = titleHookState();
  for (u32 i = 0; i < kHookSlots; ++i) {
    if (state.fieldSlots[i].active || state.argSlots[i].active) return false;
  }
  return true;
}

void overlayLinkerSave(std::vector<uint8_t>& out) {
  const TitleHookState& state = titleHookState();
  // Layout: version at 0, depth at 4, width anchor at 8, its flag at 12, left anchor at 13, its
  // flag at 17; 18 bytes in all. overlayLinkerLoad reads by these offsets, so change both together
  // under a new version.
  appendLe<u32>(out, 2);
  appendLe<s32>(out, state.depth);
  appendLe<float>(out, state.widthAnchor);
  appendLe<u8>(out, state.widthAnchorValid ? 1 : 0);
  appendLe<float>(out, state.leftAnchor);
  appendLe<u8>(out, state.leftAnchorValid ? 1 : 0);
}

// Everything is checked before anything is stored: a refused blob leaves
// the hook state and the offset as they were.
bool overlayLinkerLoad(const uint8_t* data, size_t length, size_t& offset) {
  // Also keeps the subtraction below from wrapping around.
  if (!data || length <= offset) return false;
  const size_t available = length - offset;
  const uint8_t* at = data + offset;
  if (available < 4) return false;
  const u32 version = readLe<u32>(at);
  // An unknown version gives 0 and is refused, as is a version 2 blob of 17 bytes.
  const size_t used = version == 1 ? kOverlayLinkerBlobV1 : version == 2 ? kOverlayLinkerBlobV2 : 0;
  if (used == 0 || available < used) return false;
  const u8 widthValid = at[12];
  const u8 leftValid = version == 2 ? at[17] : 0;
  if (widthValid > 1 || leftValid > 1) return false;

  TitleHookState& state = titleHookState();
  state.depth = readLe<s32>(at + 4);
  state.widthAnchor = readLe<float>(at + 8);
  state.widthAnchorValid = widthValid;
  // Version 1 ends after the width flag, so the left anchor gets a fixed value and stays marked
  // invalid.
  state.leftAnchor = version == 2 ? readLe<float>(at + 13) : 256.0f;
  state.leftAnchorValid = leftValid;
  // Open slots name objects and stack frames from before the load; closing one later would write
  // old values into the loaded memory.
  for (u32 i = 0; i < kHookSlots; ++i) {
    state.fieldSlots[i] = {};
    state.argSlots[i] = {};
  }
  // Moves past this blob alone, leaving the offset at whatever follows it.
  offset += used;
  return true;
}
