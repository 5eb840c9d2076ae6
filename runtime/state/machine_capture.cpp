// Capture of the whole machine into one slot file, and its restore, on the
// game thread.
#include "runtime/state/machine_capture.h"

#include <chrono>
#include <cstdio>

#include "gs/gs_front_end.h"
#include "input/pad_ports.h"
#include "kernel/ee_scheduler.h"
#include "runtime/gs_binding.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host/host_session.h"
#include "runtime/state/record_chunks.h"
#include "runtime/state/machine_chunks.h"
#include "runtime/state/owner_blocks.h"
#include "runtime/state/save_state_refusals.h"
#include "savestate/thumbnail.h"

// --- capture ---------------------------------------------------------------

namespace machine_state {
namespace {

// The displayed picture at thumbnail size with opaque alpha; nothing when
// no frame was displayed yet.
void setThumbnail(PS2Runtime& rt, savestate::SaveStateFile& file) {
  // A capture does not depend on its picture: each early return here just leaves the thumbnail
  // chunk out, and the save goes on.
  GSFrontEnd* gs = boundGsFrontEnd(rt);
  if (!gs) return;
  gs->captureDisplayFrame();
  std::vector<u8> pixels;
  u32 width = 0, height = 0;
  // The size is computed in size_t so that large dimensions cannot wrap in 32 bits. A 640 x 448
  // picture needs 1,146,880 bytes, and a shorter buffer is not handed to the resampler.
  if (!gs->copyCapturedFrame(pixels, width, height) || width == 0 || height == 0 ||
      pixels.size() < size_t(width) * height * 4)
    return;
  savestate::ThumbnailImage image = savestate::resampleThumbnail(
      pixels.data(), int(width), int(height), int(savestate::kThumbnailWidth), int(savestate::kThumbnailHeight));
  // Pixels are four bytes with alpha last, so the loop touches bytes 3, 7, 11 and so on.
  for (size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  std::vector<u8> data = savestate::encodeThumbnail(image);
  if (!data.empty()) file.setChunk(savestate::kThumbnailTag, kChunkVersion, std::move(data));
}

// The game id and the ELF entry written here are what checkFile compares before a restore. The
// capture time is in whole seconds of the system clock.
void setHeader(PS2Runtime& rt, savestate::SaveStateFile& file) {
  file.setGameId(currentGameId(rt));
  file.header.elfEntry = rt.elfEntryPoint();
  file.setOverlayName(rt.activeOverlayName());
  file.header.captureTime = u64(std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
}

}  // namespace

bool memoryReady(PS2Runtime& rt, std::string* error) {
  if (rt.rdram() && rt.gsLocalMemory()) return true;
  if (error) *error = "runtime memory is not initialized";
  return false;
}

bool buildCapture(PS2Runtime& rt, savestate::SaveStateFile& file, std::string* error) {
  const std::vector<SaveStateExtension> extensions = listSaveStateExtensions();
  // The refusal check comes before the flush, so a refused capture leaves the queued transfers as
  // they were. The same extension list is then used for the chunks.
  if (const SaveBlockReason reason = findSaveBlock(rt, extensions); reason.kind != SaveBlock::None) {
    if (error) *error = captureRefusalText(reason);
    return false;
  }
  // Queued GIF transfers go to the arbiter before anything is read.
  rt.flushDmaQueues();
  setHeader(rt, file);
  gatherMachineChunks(rt, extensions, file);
  setThumbnail(rt, file);
  return true;
}

}  // namespace machine_state

bool PS2Runtime::captureSaveState(const std::string& path, std::string* error) {
  if (!machine_state::memoryReady(*this, error)) return false;
  // The capture goes on when a thread did not park: it only reads.
  parkHostThreads park(this);
  // The threads stay parked until this function returns, so the file write happens inside the
  // pause as well.
  savestate::SaveStateFile file;
  if (!machine_state::buildCapture(*this, file, error)) return false;
  if (!savestate::SaveStateFile::writeFile(path, file, error)) return false;
  // Counted only once the file is written; a refused or failed save leaves the counter alone.
  host_->loop.savesCompleted.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

// --- restore ---------------------------------------------------------------

namespace machine_state {
namespace {

using savestate::chunkTag;
using savestate::SaveStateFile;

bool failWith(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// Everything that can be known wrong before the machine changes.
bool checkFile(PS2Runtime& rt, const SaveStateFile& file, RuntimeTables& tables, std::string* error) {
  // An empty id or a zero entry point counts as unknown and skips its comparison. Only two known
  // values that differ refuse the file.
  const std::string saved = savestate::headerGameId(file.header);
  const std::string current = currentGameId(rt);
  if (!saved.empty() && !current.empty() && saved != current)
    return failWith(error, "save state belongs to a different game (" + saved + " != " + current + ")");
  if (rt.elfEntryPoint() != 0 && file.header.elfEntry != 0 && rt.elfEntryPoint() != file.header.elfEntry)
    return failWith(error, "save state ELF entry point mismatch");
  if (!hasRequiredChunks(file)) return failWith(error, "save state is missing required subsystem chunks");
  // Used without a null test because RT00 is among the chunks hasRequiredChunks has just
  // confirmed.
  const savestate::SaveStateChunk* runtimeChunk = file.findChunk(chunkTag("RT00"));
  if (!parseRuntimeChunk(runtimeChunk->data.data(), runtimeChunk->data.size(), tables, error)) return false;
  // These records are parsed only to find a malformed chunk early and are then dropped;
  // loadMachineChunks parses the chunk again when it applies it.
  std::vector<ExtensionRecord> records;
  const savestate::SaveStateChunk* extensions = file.findChunk(chunkTag("OVLY"));
  return !extensions || extensions->data.empty() ||
         parseExtensionChunk(extensions->data.data(), extensions->data.size(), records, error);
}

// Runs only after a complete load, not after a put-back. The cycle budget restarts at zero, and
// the last-guest registers are published again from the boot context so they stop describing the
// replaced machine. A restore also raises savesCompleted, so that counter covers both directions.
void finishRestore(PS2Runtime& rt) {
  rt.budget().cycleBudget = 0;
  rt.budget().chargedCycles = 0;
  rt.lastGuest().pc.store(rt.bootContext().pc, std::memory_order_release);
  rt.lastGuest().ra.store(rt.bootContext().gprLow32(GPR_RA), std::memory_order_release);
  rt.lastGuest().sp.store(rt.bootContext().gprLow32(GPR_SP), std::memory_order_release);
  rt.lastGuest().gp.store(rt.bootContext().gprLow32(GPR_GP), std::memory_order_release);
  rt.host().loop.stateRestored.store(1, std::memory_order_release);
  rt.host().loop.savesCompleted.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

bool restoreFromFile(PS2Runtime& rt, const SaveStateFile& file, std::string* error) {
  RuntimeTables tables;
  if (!checkFile(rt, file, tables, error)) return false;
  PS2Runtime::parkHostThreads park(&rt);
  // A capture may go on with a thread still running, but a restore writes to the machine, so it
  // gives up here while nothing has changed.
  if (park.timedOut()) return failWith(error, "host threads did not pause; nothing was restored");

  SaveStateFile putBack;
  gatherMachineChunks(rt, listSaveStateExtensions(), putBack);
  // Kept apart from the file because loadMachineChunks takes decoded tables and does not read RT00
  // itself.
  const RuntimeTables putBackTables = gatherRuntimeTables(rt);

  // Movie, sound player and rumble are stopped after the put-back capture is taken and before the
  // first chunk is loaded, so that capture describes the machine as it was before these calls.
  resetMpegState(rt);
  stopSoundPlayer(rt);
  pad::stopAllRumble();
  if (loadMachineChunks(rt, file, tables, error)) {
    finishRestore(rt);
    return true;
  }
  // The put-back reports into its own string so that `error` still holds the reason the restore
  // failed.
  std::string second;
  if (!loadMachineChunks(rt, putBack, putBackTables, &second)) {
    std::fprintf(stderr, "[savestate] the machine could not be put back after a failed restore (%s); stopping\n",
                 second.c_str());
    // The exit code is stored before the stop is requested, so it is already in place when the run
    // winds down.
    rt.host().loop.runExitCode.store(1, std::memory_order_release);
    rt.requestStop();
  }
  return false;
}

}  // namespace machine_state

bool PS2Runtime::restoreSaveState(const std::string& path, std::string* error) {
  if (!machine_state::memoryReady(*this, error)) return false;
  // The file is read while the host threads still run; they are parked only after its contents
  // have been checked.
  savestate::SaveStateFile file;
  if (!savestate::SaveStateFile::readFile(path, file, error)) return false;
  return machine_state::restoreFromFile(*this, file, error);
}
