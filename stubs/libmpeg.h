// The title's MPEG library (libmpeg) on the host: movies are decoded with
// FFmpeg (mpeg/) instead of an emulated IPU. Each entry works on the movie
// module of its runtime; handles are the guest addresses of the title's
// sceMpeg structures. Every entry runs on the game thread.
#pragma once

#include <array>

#include "stubs/hle_support.h"

namespace mpeg {
class MpegModule;
}

namespace ps2_stubs {

#define VELQUOR_LIBMPEG_ENTRIES(X)                                                                              \
  X(sceMpegDemuxPssRing) X(sceMpegDemuxPss) X(sceMpegAddStrCallback) X(sceMpegInit) X(sceMpegCreate)            \
  X(sceMpegDelete) X(sceMpegAddBs) X(sceMpegGetPicture) X(sceMpegGetPictureRAW8) X(sceMpegGetPictureRAW8xy)     \
  X(sceMpegSetDecodeMode) X(sceMpegGetDecodeMode) X(sceMpegIsEnd) X(sceMpegIsRefBuffEmpty) X(sceMpegReset)      \
  X(sceMpegClearRefBuff) X(sceMpegAddCallback) X(sceMpegSetImageBuff) X(sceMpegDispWidth) X(sceMpegDispHeight) \
  X(flushMpegDecoder)

#define VELQUOR_LIBMPEG_DECLARE(name) void name(u8* rdram, R5900Context* ctx, PS2Runtime* runtime);
VELQUOR_LIBMPEG_ENTRIES(VELQUOR_LIBMPEG_DECLARE)
#undef VELQUOR_LIBMPEG_DECLARE

// Guest words of the title's MPEG library data, from the title profile; 0
// means the title has none and nothing is written there (a guest program's
// own data may lie at those addresses).
struct MpegTitleWords {
  u32 handleSlot = 0;      // receives the handle address at create
  u32 refBufferTable = 0;  // receives refBuffers at create; read by the reference-buffer clear
  std::array<u32, 9> refBuffers{};
  u32 resetWord = 0;           // cleared by reset
  u32 workDecodeTable = 0;     // stored at work +0x1C
  u32 workDecodeTableEnd = 0;  // stored at work +0x24
};
void setMpegTitleWords(PS2Runtime* runtime, const MpegTitleWords& words);

// Hooks of the CD-stream emulation; each takes the module mutex itself and
// wakes the guest threads it must after releasing it.
void mpegOnStreamStart(PS2Runtime* runtime);
void mpegOnStreamRead(PS2Runtime* runtime, u64 bytes, bool endReached);
void mpegOnStreamEnd(PS2Runtime* runtime);
// Movie file bytes for every active stream; the length taken, or 0.
u64 mpegFeedStreamData(const u8* bytes, u64 length, PS2Runtime* runtime);

// For save states: a movie is playing (capture refuses then), and the reset
// that forgets every handle, decoder, queue and callback.
bool isMoviePlaybackActive(PS2Runtime* runtime);
void resetMpegState(PS2Runtime* runtime);

// The runtime's movie module.
mpeg::MpegModule& movieModule(PS2Runtime* runtime);

}  // namespace ps2_stubs
