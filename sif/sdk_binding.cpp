/*
 * Connects the SDK libraries, the SIF layers and the device hooks to a runtime, and saves and
 * loads the state they own. Starting afresh releases the old SDK state before it attaches modules,
 * layers and sinks, and the graphics port is bound by a separate call. Module state passes through
 * one table of saver and loader pairs, whose row order is the layout of the saved bytes. Each
 * loader starts at the offset the one before it left, so a row can't be moved without changing the
 * format.
 */
#include "sif/sdk_binding.h"

#include "audio/player/sound_driver_player.h"
#include "gs/gs_front_end.h"
#include "input/pad_ports.h"
#include "runtime/iop_ports.h"
#include "runtime/ps2_runtime.h"
#include "savestate/state_bytes.h"
#include "sif/libsd_remote.h"
#include "sif/sif_command.h"
#include "sif/sif_layers.h"
#include "sif/sif_rpc_state.h"
#include "storage/cd/cd_state.h"
#include "storage/mc/mc_store.h"
#include "stubs/fileio.h"
#include "stubs/libc.h"
#include "stubs/libcdvd.h"
#include "stubs/libdma.h"
#include "stubs/libgraph.h"
#include "stubs/libmc.h"
#include "stubs/libmpeg.h"
#include "stubs/module_loading.h"
#include "stubs/rom0.h"
#include "stubs/sdk_runtime_state.h"

namespace ps2_stubs {
namespace {

// The owners' loaders behind one shape: the runtime, then the bytes.
using Loader = bool (*)(PS2Runtime& rt, const u8* data, size_t size, size_t& offset);
using Saver = void (*)(PS2Runtime& rt, std::vector<u8>& out);

// Adapts loaders that count in u64, whose reference parameter can't be relied on to bind to a
// size_t. The offset is copied back only on success, so a refused block leaves the caller's offset
// where it was.
template <bool (*Load)(const u8*, u64, u64&)>
bool wideLoader(PS2Runtime&, const u8* data, size_t size, size_t& offset) {
  u64 at = offset;
  if (!Load(data, size, at)) return false;
  offset = size_t(at);
  return true;
}
// These savers take no runtime, so the one passed in is dropped. Each instance is an ordinary
// function that fits the Saver pointer.
template <void (*Save)(std::vector<u8>&)>
void processSaver(PS2Runtime&, std::vector<u8>& out) {
  Save(out);
}

// The CD state is reached through titleCdState() and the card store through memoryCardStore(), so
// neither pair looks at the runtime it is given.
void saveCd(PS2Runtime&, std::vector<u8>& out) { storage::cdSaveState(titleCdState(), out); }
bool loadCd(PS2Runtime&, const u8* data, size_t size, size_t& offset) {
  return storage::cdLoadState(titleCdState(), data, size, offset);
}
void saveMc(PS2Runtime&, std::vector<u8>& out) { storage::memoryCardStore().mcSaveState(out); }
bool loadMc(PS2Runtime&, const u8* data, size_t size, size_t& offset) {
  return storage::memoryCardStore().mcLoadState(data, size, offset);
}
void saveCommands(PS2Runtime& rt, std::vector<u8>& out) { saveSifCommandState(sifLayers(rt).command, out); }
bool loadCommands(PS2Runtime& rt, const u8* data, size_t size, size_t& offset) {
  return loadSifCommandState(sifLayers(rt).command, data, size, offset);
}
void saveLibsd(PS2Runtime& rt, std::vector<u8>& out) { saveLibsdState(sifLayers(rt).libsd, out); }
bool loadLibsd(PS2Runtime& rt, const u8* data, size_t size, size_t& offset) {
  return loadLibsdState(sifLayers(rt).libsd, data, size, offset);
}

// Holding both directions in one row keeps the save order and the load order from drifting apart.
struct Block {
  Saver save;
  Loader load;
};

// SIF RPC, fio, SIF commands, sceCd, memory card, libdma, libgraph, libc,
// libsd, pad: the order of the saved blocks.
const Block kBlocks[] = {
    {ps2_syscalls::saveSifRpcState, ps2_syscalls::loadSifRpcState},
    {processSaver<saveFioState>, wideLoader<loadFioState>},
    {saveCommands, loadCommands},
    {saveCd, loadCd},
    {saveMc, loadMc},
    {processSaver<saveDmaState>, wideLoader<loadDmaState>},
    {processSaver<saveLibgraphState>, wideLoader<loadLibgraphState>},
    {processSaver<saveLibcState>, wideLoader<loadLibcState>},
    {saveLibsd, loadLibsd},
    {processSaver<pad::savePadState>, wideLoader<pad::loadPadState>},
};

using FrontEndPort = FrontEndGsPort<PS2Runtime, GSFrontEnd>;

}  // namespace

// The release has to come before the attachments, which would otherwise be made to state about to
// be dropped.
void SdkBinding::startAfresh(PS2Runtime& rt) {
  rt.kernelBinding().cdStreamResume = &resumeCdStreamRead;
  releaseSdkState(&rt);
  attachIopModules(&rt, &rt.iopModules());
  attachSifLayers(rt);
  rt.iopHostAdapter().attachMemoryCards(&memoryCardOp);
  // The sink holds the runtime by reference, so the runtime must outlive it. The player is looked
  // up for each sample, and a sample that arrives while there is none is dropped.
  sdkState(&rt).vagSampleSink = [&rt](const u8* bytes, size_t length, u32 guestAddress) {
    if (audio::SoundDriverPlayer* player = rt.soundPlayer()) player->registerVagSample(bytes, u32(length), guestAddress);
  };
}

// The SDK state owns the port and libgraph is handed the bare pointer, so the port has to be
// stored first and kept for as long as libgraph uses it.
void SdkBinding::gsBound(PS2Runtime& rt, GSFrontEnd& frontEnd) {
  SdkRuntimeState& s = sdkState(&rt);
  s.frontEndGs = std::make_shared<FrontEndPort>(rt, frontEnd);
  attachLibgraphGs(&rt, s.frontEndGs.get());
}

bool SdkBinding::findRomProfile(PS2Runtime& rt, const RomProfileRequest& request, std::string& error) {
  // The qualification matters: the bare name would find this member and not the namespace's
  // function.
  return ps2_stubs::findRomProfile(sdkState(&rt).rom0, {request.moduleName, request.entry, request.crc}, &error);
}

void SdkBinding::elfLoaded(PS2Runtime& rt, const std::string& bootPath, u32 entry, u32 crc, bool crcValid) {
  notifyElfLoadedHooks(&rt, bootPath, entry, crc, crcValid);
}

bool SdkBinding::moviePlaying(PS2Runtime& rt) { return isMoviePlaybackActive(&rt); }
void SdkBinding::resetMovies(PS2Runtime& rt) { resetMpegState(&rt); }
bool SdkBinding::fileWriteOpen(PS2Runtime& rt) { return sdkState(&rt).files.hasOpenWriter(); }

void SdkBinding::saveFiles(PS2Runtime& rt, std::vector<u8>& out) { sdkState(&rt).files.saveState(out); }
// The path roots, rom0 and card store are those in force at load time. As in wideLoader, the
// offset moves only on success.
bool SdkBinding::loadFiles(PS2Runtime& rt, const u8* data, size_t size, size_t& offset) {
  u64 at = offset;
  SdkRuntimeState& s = sdkState(&rt);
  if (!s.files.loadState(data, size, at, currentGuestPathRoots(), s.rom0, titleCardStore())) return false;
  offset = size_t(at);
  return true;
}

void SdkBinding::saveModuleBlocks(PS2Runtime& rt, std::vector<u8>& out) {
  for (const Block& b : kBlocks) b.save(rt, out);
}

// Stops at the first refusal. Blocks before it stay loaded: if the fourth row refuses, the first
// three have already replaced their state.
bool SdkBinding::loadModuleBlocks(PS2Runtime& rt, const u8* data, size_t size, size_t& offset) {
  for (const Block& b : kBlocks)
    if (!b.load(rt, data, size, offset)) return false;
  return true;
}

}  // namespace ps2_stubs
