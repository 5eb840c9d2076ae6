// Moments a save cannot be taken: the first reason in check order, and its
// text for a capture and for a quick save.
#pragma once

#include <string>
#include <vector>

#include "runtime/dispatch/save_state_extensions.h"

class PS2Runtime;

namespace machine_state {

enum class SaveBlock { None, Busy, Movie, Write, Extension };

struct SaveBlockReason {
  SaveBlock kind = SaveBlock::None;
  std::string extension;  // the extension in transition
};

// Kernel not quiescent, movie playing, card or guest file write, then the
// first extension (registry order) whose isDefault says false.
SaveBlockReason findSaveBlock(PS2Runtime& runtime, const std::vector<SaveStateExtension>& extensions);
// True for a card write or a guest file open for writing.
bool isWriteInProgress(PS2Runtime& runtime);

// "active interrupt/callback in progress" and its kin.
std::string captureRefusalText(const SaveBlockReason& reason);
// "busy (interrupt/callback)" and its kin, shown after "Save blocked: ".
std::string quickSaveBlockText(const SaveBlockReason& reason);

}  // namespace machine_state
