// The title's own code modules: bounds of the main executable and of the
// four overlays it loads, and which overlays keep the display at 4:3. The
// generated registrars of the title carry the same bounds; this table is
// the title profile's record of them (guest programs of ours register
// their own modules and never consult it).
#pragma once

#include <string_view>

#include "runtime/memory/r5900_context.h"

struct TitleModuleBounds {
  const char* name;  // empty for the main executable
  u32 loadBase;
  u32 textStart;
  u32 textEnd;  // exclusive
  constexpr u32 slotCount() const { return (textEnd - textStart) / 4; }
};

constexpr TitleModuleBounds kTitleMainModule{"", 0, 0x100008, 0x367CE4};
constexpr u32 kTitleOverlayLoadBase = 0x3F3C00;
constexpr u32 kTitleOverlayTextStart = 0x3F3C80;
constexpr TitleModuleBounds kTitleOverlays[] = {
    {"demo.prg", kTitleOverlayLoadBase, kTitleOverlayTextStart, 0x3FEA34},
    {"toppage.prg", kTitleOverlayLoadBase, kTitleOverlayTextStart, 0x3F7F84},
    {"desktop.prg", kTitleOverlayLoadBase, kTitleOverlayTextStart, 0x437A34},
    {"gcmn.prg", kTitleOverlayLoadBase, kTitleOverlayTextStart, 0x68CDCC},
};
static_assert(kTitleMainModule.slotCount() == 630583);

// False for the overlays whose screens are laid out for 4:3 (and for no
// overlay name at all); true for any other active overlay.
bool overlayAllowsWidescreen(std::string_view normalisedName);

// The title's profile entry for a name, or null.
const TitleModuleBounds* findTitleOverlay(std::string_view normalisedName);

struct DispatchTraceEvent;
// Prints the dispatch stages of the title's boot call site (0x10B200 calling
// 0x10E620) as "[velquor:boot105-dispatch]" lines; other dispatches pass.
void traceTitleBootCallSite(const DispatchTraceEvent& event);
