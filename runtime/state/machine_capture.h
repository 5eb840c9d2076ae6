// The two halves of a save state below the file: building the in-memory
// file of the running machine, and putting a read file back into it.
// Game thread only, between guest slices.
#pragma once

#include <string>

#include "savestate/save_state_file.h"

class PS2Runtime;

namespace machine_state {

// RDRAM and GS local memory are allocated; else false with the message.
bool memoryReady(PS2Runtime& runtime, std::string* error);

// Refusal checks, queued GIF delivery, header, every chunk and the
// thumbnail. The caller parks the host threads.
bool buildCapture(PS2Runtime& runtime, savestate::SaveStateFile& file, std::string* error);

// Checks everything (game, ELF entry, chunks, RT00, OVLY), then parks the
// host threads and loads. A failure after loading began puts the machine
// back from an in-memory capture taken just before; the message stays the
// first failure's. When even that fails the run is stopped.
bool restoreFromFile(PS2Runtime& runtime, const savestate::SaveStateFile& file, std::string* error);

}  // namespace machine_state
