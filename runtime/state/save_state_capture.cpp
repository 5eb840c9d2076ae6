// Capture of the whole machine into one slot file, on the game thread.
#include <chrono>

#include "gs/gs_front_end.h"
#include "kernel/ee_scheduler.h"
#include "runtime/gs_binding.h"
#include "runtime/ps2_runtime.h"
#include "runtime/state/machine_capture.h"
#include "runtime/state/machine_chunks.h"
#include "runtime/state/pending_owners.h"
#include "runtime/state/save_state_refusals.h"
#include "savestate/thumbnail.h"

namespace machine_state {
namespace {

// The displayed picture at thumbnail size with opaque alpha; nothing when
// no frame was displayed yet.
void setThumbnail(PS2Runtime& rt, savestate::SaveStateFile& file) {
  GSFrontEnd* gs = gsFrontEnd(rt);
  if (!gs) return;
  gs->captureDisplayFrame();
  std::vector<u8> pixels;
  u32 width = 0, height = 0;
  if (!gs->copyCapturedFrame(pixels, width, height) || width == 0 || height == 0 ||
      pixels.size() < size_t(width) * height * 4)
    return;
  savestate::ThumbnailImage image = savestate::resampleThumbnail(
      pixels.data(), int(width), int(height), int(savestate::kThumbnailWidth), int(savestate::kThumbnailHeight));
  for (size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  std::vector<u8> data = savestate::encodeThumbnail(image);
  if (!data.empty()) file.setChunk(savestate::kThumbnailTag, kChunkVersion, std::move(data));
}

void setHeader(PS2Runtime& rt, savestate::SaveStateFile& file) {
  file.setGameId(currentGameId(rt));
  file.header.elfEntry = rt.elfEntryPoint;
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
  savestate::SaveStateFile file;
  if (!machine_state::buildCapture(*this, file, error)) return false;
  if (!savestate::SaveStateFile::writeFile(path, file, error)) return false;
  savesCompleted.fetch_add(1, std::memory_order_acq_rel);
  return true;
}
