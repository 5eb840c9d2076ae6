// The machine's chunks in catalogue order and their loaders: one table
// that the capture, the restore and the restore's in-memory put-back all
// go through.
#pragma once

#include <string>
#include <vector>

#include "runtime/dispatch/save_state_extensions.h"
#include "runtime/state/runtime_chunk.h"
#include "savestate/save_state_file.h"

class PS2Runtime;

namespace machine_state {

inline constexpr u32 kChunkVersion = 1;
inline constexpr size_t kMemoryChunkReserve = 0x2480000;

// GS00, MEM0, GIF0, VU00, VU10, EESC, IOP0, VFS0, KERN, RT00, OVLY.
// Game thread, host threads parked, queued GIF transfers delivered.
void gatherMachineChunks(PS2Runtime& runtime, const std::vector<SaveStateExtension>& extensions,
                         savestate::SaveStateFile& file);

// Every chunk a restore needs is present ("OVLY" and "THMB" are optional).
bool hasRequiredChunks(const savestate::SaveStateFile& file);

// Loads the subsystems (MEM0 .. KERN), applies `tables`, restores the
// extensions from OVLY and loads EESC last; stops at the first failure
// with its message. The machine is then mixed: the caller puts it back.
bool loadMachineChunks(PS2Runtime& runtime, const savestate::SaveStateFile& file, const RuntimeTables& tables,
                       std::string* error);

// Game id of the running title: the first loaded module's name, else the
// boot file's name.
std::string currentGameId(PS2Runtime& runtime);

}  // namespace machine_state
