/*
 * Routes save-state work to the objects that keep movies, sound voices, the IOP side, guest files
 * and SDK module blocks. The SDK port and the sound player are looked up on each call and may be
 * null; the IOP core is used directly. Without an SDK port the queries answer false, the resets do
 * nothing and the savers append nothing, so the matching loaders accept just that nothing.
 */
#include "runtime/state/owner_blocks.h"

#include "audio/player/sound_driver_player.h"
#include "iop/iop_core.h"
#include "runtime/ps2_runtime.h"
#include "runtime/sdk_port.h"

namespace machine_state {

bool isMoviePlaybackActive(PS2Runtime& rt) {
  SdkPort* sdk = rt.sdk();
  return sdk && sdk->moviePlaying(rt);
}
void resetMpegState(PS2Runtime& rt) {
  if (SdkPort* sdk = rt.sdk()) sdk->resetMovies(rt);
}
void stopSoundPlayer(PS2Runtime& rt) {
  if (audio::SoundDriverPlayer* player = rt.soundPlayer()) player->stopAll();
}

void saveIopChunk(PS2Runtime& rt, std::vector<u8>& out) { rt.iopCore().saveState(out); }
bool loadIopChunk(PS2Runtime& rt, const u8* data, size_t size, size_t& offset) {
  return rt.iopCore().loadState(data, size, offset);
}

void saveFileTable(PS2Runtime& rt, std::vector<u8>& out) {
  if (SdkPort* sdk = rt.sdk()) sdk->saveFiles(rt, out);
}
bool loadFileTable(PS2Runtime& rt, const u8* data, size_t size, size_t& offset) {
  SdkPort* sdk = rt.sdk();
  // Without a port the saver wrote no bytes, so an empty chunk loads and one that holds any data
  // is refused.
  return sdk ? sdk->loadFiles(rt, data, size, offset) : size == 0;
}
bool isFileWriteOpen(PS2Runtime& rt) {
  SdkPort* sdk = rt.sdk();
  return sdk && sdk->fileWriteOpen(rt);
}

void saveSdkModuleBlocks(PS2Runtime& rt, std::vector<u8>& out) {
  if (SdkPort* sdk = rt.sdk()) sdk->saveModuleBlocks(rt, out);
}
bool loadSdkModuleBlocks(PS2Runtime& rt, const u8* data, size_t size, size_t& offset) {
  SdkPort* sdk = rt.sdk();
  // The caller has already read the tag and version. With no module blocks behind them, offset
  // must stand exactly at the end.
  return sdk ? sdk->loadModuleBlocks(rt, data, size, offset) : offset == size;
}

}  // namespace machine_state
