// The pieces of a save state that other owners keep (movies, the sound
// player, the IOP side, the SDK libraries and SIF layers through the
// runtime's SDK port), one small function each so the save-state code
// reaches each owner in one place. Without an SDK port there is no movie,
// no open file and no SDK block.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/int_types.h"

class PS2Runtime;

namespace machine_state {

// Movie playback (never saved: capture and quick save refuse during one).
bool isMoviePlaybackActive(PS2Runtime& runtime);
void resetMpegState(PS2Runtime& runtime);
// The host sound player's voices.
void stopSoundPlayer(PS2Runtime& runtime);

// "IOP0": the IOP front object's state.
void saveIopChunk(PS2Runtime& runtime, std::vector<u8>& out);
bool loadIopChunk(PS2Runtime& runtime, const u8* data, size_t size, size_t& offset);

// "VFS0": the guest file table; a guest file open for writing.
void saveFileTable(PS2Runtime& runtime, std::vector<u8>& out);
bool loadFileTable(PS2Runtime& runtime, const u8* data, size_t size, size_t& offset);
bool isFileWriteOpen(PS2Runtime& runtime);

// The SDK modules' blocks inside "KRN1", in their fixed order.
void saveSdkModuleBlocks(PS2Runtime& runtime, std::vector<u8>& out);
bool loadSdkModuleBlocks(PS2Runtime& runtime, const u8* data, size_t size, size_t& offset);

}  // namespace machine_state
