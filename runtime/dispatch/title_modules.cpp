/*
 * Looks up the title's overlays by name and prints trace lines for one boot call. Names are
 * compared exactly, case included, so callers must normalise them first.
 */
#include "runtime/dispatch/title_modules.h"

#include <cstdio>

#include "runtime/dispatch/dispatch_state.h"

bool overlayAllowsWidescreen(std::string_view name) {
  return !(name.empty() || name == "demo.prg" || name == "toppage.prg" || name == "desktop.prg");
}

// The table has a separate copy in each source file that includes the header, so compare results
// by name, not by address.
const TitleModuleBounds* findTitleOverlay(std::string_view name) {
  for (const TitleModuleBounds& module : kTitleOverlays) {
    if (name == module.name) return &module;
  }
  return nullptr;
}

void traceTitleBootCallSite(const DispatchTraceEvent& e) {
  // The return address is the branch plus 8, past the delay slot. All three must match.
  if (e.target != 0x10E620 || e.branchPc != 0x10B200 || e.returnPc != 0x10B208) return;
  const char* tag = "[velquor:boot105-dispatch]";
  // The flag's meaning depends on the stage: checkpoint, stop or result.
  switch (e.stage) {
    case DispatchTraceStage::Entry:
      std::fprintf(stderr, "%s stage=entry checkpoint=%d pc=0x%x ra=0x%x target=0x%x fallthrough=0x%x\n", tag,
                   e.flag ? 1 : 0, e.pc, e.ra, e.target, e.returnPc);
      return;
    case DispatchTraceStage::CheckpointReturn:
      std::fprintf(stderr, "%s stage=checkpoint-return-false\n", tag);
      return;
    case DispatchTraceStage::AfterTarget:
      std::fprintf(stderr, "%s stage=after-target pc=0x%x ra=0x%x entry=0x%x fallthrough=0x%x stop=%d\n", tag, e.pc,
                   e.ra, e.entry, e.returnPc, e.flag ? 1 : 0);
      return;
    case DispatchTraceStage::StopReturn:
      std::fprintf(stderr, "%s stage=stop-return-false\n", tag);
      return;
    case DispatchTraceStage::EntryPcFixup:
      std::fprintf(stderr, "%s stage=entrypc-fixup pc=0x%x\n", tag, e.pc);
      return;
    case DispatchTraceStage::Return:
      std::fprintf(stderr, "%s stage=return result=%d pc=0x%x expected=0x%x\n", tag, e.flag ? 1 : 0, e.pc,
                   e.returnPc);
      return;
  }
  // Reached just for a value outside the listed stages, since each case returns.
  std::fprintf(stderr, "%s stage=unknown(%u)\n", tag, static_cast<unsigned>(e.stage));
}
