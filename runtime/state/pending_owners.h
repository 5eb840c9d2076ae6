// The pieces of a save state whose owners have not landed yet, one small
// function each so each binds to its owner's call in one place. Until then
// a block is a u32 version that loads back only as exactly that, and the
// host outputs it quiets are absent.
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

// "IOP0": while the EE kernel clocks the stand-alone SPU2, its block.
void saveIopChunk(PS2Runtime& runtime, std::vector<u8>& out);
bool loadIopChunk(PS2Runtime& runtime, const u8* data, size_t size, size_t& offset);

// KRN1 blocks of the SIF and libsd owners.
void saveSifRpcState(std::vector<u8>& out);
bool loadSifRpcState(const u8* data, size_t size, size_t& offset);
void saveSifCommandState(std::vector<u8>& out);
bool loadSifCommandState(const u8* data, size_t size, size_t& offset);
void saveLibsdState(std::vector<u8>& out);
bool loadLibsdState(const u8* data, size_t size, size_t& offset);

}  // namespace machine_state
