/*
 * Finds out whether a save is possible at this moment and words the refusal. findSaveBlock stops
 * at the first check that applies and returns it as a value; the two text functions look that
 * value up in one table, which keeps both wordings of a kind side by side. Nothing is kept between
 * calls, so a reason holds only for the moment it was found.
 */
#include "runtime/state/save_state_refusals.h"

#include "kernel/ee_scheduler.h"
#include "runtime/ps2_runtime.h"
#include "runtime/state/owner_blocks.h"
#include "storage/mc/mc_store.h"

namespace machine_state {
namespace {

struct BlockTexts {
  SaveBlock kind;
  const char* capture;
  const char* quick;
};
// The extension texts get the name and a closing parenthesis.
constexpr BlockTexts kTexts[] = {
    {SaveBlock::Busy, "active interrupt/callback in progress", "busy (interrupt/callback)"},
    {SaveBlock::Movie, "disabled during FMV movie playback", "disabled during FMV"},
    {SaveBlock::Write, "Memory Card or file write in progress", "Memory Card write active"},
    {SaveBlock::Extension, "active hook transition (", "hook transition ("},
};

const BlockTexts* textsOf(SaveBlock kind) {
  for (const BlockTexts& t : kTexts)
    if (t.kind == kind) return &t;
  return nullptr;
}

std::string textOf(const SaveBlockReason& reason, bool quick) {
  const BlockTexts* t = textsOf(reason.kind);
  // None has no row in the table, so an unblocked reason yields an empty string.
  if (!t) return {};
  std::string text = quick ? t->quick : t->capture;
  if (reason.kind == SaveBlock::Extension) text += reason.extension + ")";
  return text;
}

}  // namespace

bool isWriteInProgress(PS2Runtime& rt) {
  return storage::memoryCardStore().isMemoryCardWriteInProgress() || isFileWriteOpen(rt);
}

SaveBlockReason findSaveBlock(PS2Runtime& rt, const std::vector<SaveStateExtension>& extensions) {
  // A runtime that has no kernel skips this check and goes on to the next.
  if (EeScheduler* k = rt.kernel(); k && !k->isQuiescent()) return {SaveBlock::Busy, {}};
  if (isMoviePlaybackActive(rt)) return {SaveBlock::Movie, {}};
  if (isWriteInProgress(rt)) return {SaveBlock::Write, {}};
  // An extension without an isDefault callback never blocks a save.
  for (const SaveStateExtension& e : extensions)
    if (e.isDefault && !e.isDefault()) return {SaveBlock::Extension, e.name};
  return {};
}

std::string captureRefusalText(const SaveBlockReason& reason) { return textOf(reason, false); }
std::string quickSaveBlockText(const SaveBlockReason& reason) { return textOf(reason, true); }

}  // namespace machine_state
