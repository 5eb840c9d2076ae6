// The pieces of a save state that other owners keep (movies, the sound
// player, the IOP side, the SIF layers), one small function each so the
// save-state code reaches each owner in one place.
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

// KRN1 blocks of the SIF and libsd owners.
void saveSifRpcState(PS2Runtime& runtime, std::vector<u8>& out);
bool loadSifRpcState(PS2Runtime& runtime, const u8* data, size_t size, size_t& offset);
void saveSifCommandState(PS2Runtime& runtime, std::vector<u8>& out);
bool loadSifCommandState(PS2Runtime& runtime, const u8* data, size_t size, size_t& offset);
void saveLibsdState(PS2Runtime& runtime, std::vector<u8>& out);
bool loadLibsdState(PS2Runtime& runtime, const u8* data, size_t size, size_t& offset);

}  // namespace machine_state
