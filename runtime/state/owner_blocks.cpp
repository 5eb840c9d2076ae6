#include "runtime/state/owner_blocks.h"

#include "audio/player/sound_driver_player.h"
#include "iop/iop_core.h"
#include "runtime/ps2_runtime.h"
#include "sif/libsd_remote.h"
#include "sif/sif_command.h"
#include "sif/sif_layers.h"
#include "stubs/libmpeg.h"

namespace machine_state {

bool isMoviePlaybackActive(PS2Runtime& rt) { return ps2_stubs::isMoviePlaybackActive(&rt); }
void resetMpegState(PS2Runtime& rt) { ps2_stubs::resetMpegState(&rt); }
void stopSoundPlayer(PS2Runtime& rt) {
  if (audio::SoundDriverPlayer* player = rt.soundPlayer()) player->stopAll();
}

void saveIopChunk(PS2Runtime& rt, std::vector<u8>& out) { rt.iopCore->saveState(out); }
bool loadIopChunk(PS2Runtime& rt, const u8* data, size_t size, size_t& offset) {
  return rt.iopCore->loadState(data, size, offset);
}

void saveSifRpcState(PS2Runtime& rt, std::vector<u8>& out) { ps2_syscalls::saveSifRpcState(rt, out); }
bool loadSifRpcState(PS2Runtime& rt, const u8* data, size_t size, size_t& offset) {
  return ps2_syscalls::loadSifRpcState(rt, data, size, offset);
}
void saveSifCommandState(PS2Runtime& rt, std::vector<u8>& out) {
  ps2_stubs::saveSifCommandState(ps2_stubs::sifLayers(rt).command, out);
}
bool loadSifCommandState(PS2Runtime& rt, const u8* data, size_t size, size_t& offset) {
  return ps2_stubs::loadSifCommandState(ps2_stubs::sifLayers(rt).command, data, size, offset);
}
void saveLibsdState(PS2Runtime& rt, std::vector<u8>& out) {
  ps2_stubs::saveLibsdState(ps2_stubs::sifLayers(rt).libsd, out);
}
bool loadLibsdState(PS2Runtime& rt, const u8* data, size_t size, size_t& offset) {
  return ps2_stubs::loadLibsdState(ps2_stubs::sifLayers(rt).libsd, data, size, offset);
}

}  // namespace machine_state
