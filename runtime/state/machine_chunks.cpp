/*
 * Turns each subsystem of the machine into a tagged chunk and loads such chunks back. saveChunk
 * and loadChunk map a tag to the subsystem that owns the state, and the tables below them fix the
 * order and the failure messages. Saving and loading use different orders: the scheduler is saved
 * among the other subsystems but loaded last, after the runtime tables and the extensions. A new
 * subsystem needs a case in both switches and a row in the save, load and required tables.
 */
#include "runtime/state/machine_chunks.h"

#include "gs/gs_front_end.h"
#include "kernel/ee_scheduler.h"
#include "runtime/host/autotest.h"
#include "runtime/boot/io_paths.h"
#include "runtime/gs_binding.h"
#include "runtime/ps2_runtime.h"
#include "runtime/state/record_chunks.h"
#include "runtime/state/owner_blocks.h"
#include "runtime/vu1_binding.h"

namespace machine_state {
namespace {

using savestate::chunkTag;
using savestate::SaveStateChunk;
using savestate::SaveStateFile;

// A unit's payload, then its VIF interpreter's pending command bytes.
void saveVectorUnit(const halx::vu::VectorUnit& unit, const halx::vu::VifInterpreterBase* vif,
                    std::vector<u8>& out) {
  // No length separates the two parts, so loadVectorUnit has to read them in this same order.
  unit.saveState(out);
  if (vif) vif->saveState(out);
}

bool loadVectorUnit(halx::vu::VectorUnit& unit, halx::vu::VifInterpreterBase* vif, const u8* data,
                    size_t size) {
  // One offset runs through both loads: the interpreter starts where the unit's payload ended, and
  // is not tried when the unit fails.
  size_t at = 0;
  return unit.loadState(data, size, at) && (!vif || vif->loadState(data, size, at));
}

// A subsystem that is not there writes nothing. The caller still stores the empty chunk, so the
// tag is present for hasRequiredChunks.
void saveChunk(PS2Runtime& rt, u32 tag, std::vector<u8>& out) {
  Vu1Binding* vu = &rt.vu1();
  switch (tag) {
    case chunkTag("GS00"):
      if (GSFrontEnd* gs = boundGsFrontEnd(rt)) gs->saveState(out);
      return;
    case chunkTag("MEM0"):
      out.reserve(kMemoryChunkReserve);
      // The qualified name picks the PS2Memory base's own saveState and not a member of the
      // runtime.
      rt.PS2Memory::saveState(out);
      return;
    case chunkTag("GIF0"): rt.gif().arbiter().saveState(out); return;
    case chunkTag("VU00"):
      if (vu) saveVectorUnit(vu->vu0.unit, vu->vif0.get(), out);
      return;
    case chunkTag("VU10"):
      if (vu) saveVectorUnit(vu->unit, vu->vif1.get(), out);
      return;
    case chunkTag("EESC"):
      if (EeScheduler* k = rt.kernel()) k->saveState(out);
      return;
    case chunkTag("IOP0"): saveIopChunk(rt, out); return;
    case chunkTag("VFS0"): saveFileTable(rt, out); return;
    case chunkTag("KERN"): saveKernelStubState(rt, out); return;
  }
}

// An empty chunk means the saving runtime had no such subsystem; it loads
// only into a runtime that has none either.
bool loadChunk(PS2Runtime& rt, u32 tag, const std::vector<u8>& data) {
  const u8* p = data.data();
  const size_t n = data.size();
  Vu1Binding* vu = &rt.vu1();
  // Two cursors because the loaders take references of different types, u64 and size_t. Each chunk
  // is a buffer of its own, so both start at 0.
  u64 at = 0;
  size_t pos = 0;
  switch (tag) {
    case chunkTag("MEM0"): return rt.PS2Memory::loadState(p, n, at);
    case chunkTag("GS00"): {
      GSFrontEnd* gs = boundGsFrontEnd(rt);
      return gs ? gs->loadState(p, n, at) : n == 0;
    }
    case chunkTag("GIF0"): return rt.gif().arbiter().loadState(p, n, at);
    case chunkTag("VU00"): return vu ? loadVectorUnit(vu->vu0.unit, vu->vif0.get(), p, n) : n == 0;
    case chunkTag("VU10"): return vu ? loadVectorUnit(vu->unit, vu->vif1.get(), p, n) : n == 0;
    case chunkTag("IOP0"): return loadIopChunk(rt, p, n, pos);
    case chunkTag("VFS0"): return loadFileTable(rt, p, n, pos);
    case chunkTag("KERN"): {
      const bool ok = loadKernelStubState(rt, p, n, pos);
      // The movie state is reset even when the load failed, since some modules may have been
      // replaced by then.
      resetMpegState(rt);
      return ok;
    }
    case chunkTag("EESC"): {
      EeScheduler* k = rt.kernel();
      return !k || k->loadState(p, n, at);
    }
  }
  // A tag without a case counts as a failed load.
  return false;
}

// RT00 and OVLY are not listed because they are encoded from tables and not through saveChunk;
// gatherMachineChunks adds them after these.
constexpr u32 kSavedInOrder[] = {chunkTag("GS00"), chunkTag("MEM0"), chunkTag("GIF0"),
                                 chunkTag("VU00"), chunkTag("VU10"), chunkTag("EESC"),
                                 chunkTag("IOP0"), chunkTag("VFS0"), chunkTag("KERN")};

struct LoadStep {
  u32 tag;
  const char* failure;
};
// Loaded from top to bottom. EESC is left out on purpose: loadMachineChunks loads it by itself
// once the tables and the extensions are in place.
constexpr LoadStep kSubsystemLoads[] = {
    {chunkTag("MEM0"), "failed to restore PS2Memory state"},
    {chunkTag("GS00"), "failed to restore GS state"},
    {chunkTag("GIF0"), "failed to restore GIF arbiter state"},
    {chunkTag("VU00"), "failed to restore VU0 state"},
    {chunkTag("VU10"), "failed to restore VU1 state"},
    {chunkTag("IOP0"), "failed to restore IOP/SPU2 state"},
    {chunkTag("VFS0"), "failed to restore VFS state"},
    {chunkTag("KERN"), "failed to restore kernel/stub state"},
};

// A chunk has to be present but may be empty; whether empty data is acceptable is decided when it
// is loaded.
constexpr u32 kRequired[] = {chunkTag("MEM0"), chunkTag("GS00"), chunkTag("GIF0"), chunkTag("VU00"),
                             chunkTag("VU10"), chunkTag("EESC"), chunkTag("IOP0"), chunkTag("VFS0"),
                             chunkTag("KERN"), chunkTag("RT00")};

bool failWith(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

void gatherMachineChunks(PS2Runtime& rt, const std::vector<SaveStateExtension>& extensions, SaveStateFile& file) {
  std::vector<u8> bytes;
  for (u32 tag : kSavedInOrder) {
    bytes.clear();
    saveChunk(rt, tag, bytes);
    file.setChunk(tag, kChunkVersion, std::move(bytes));
    // The buffer was moved from, so it is assigned afresh to give the next encoder a vector that
    // is known to be empty.
    bytes = {};
  }
  encodeRuntimeChunk(gatherRuntimeTables(rt), bytes);
  file.setChunk(chunkTag("RT00"), kChunkVersion, std::move(bytes));
  bytes = {};
  encodeExtensionChunk(extensions, bytes);
  // Written even when there are no extensions, so a file made here carries the tag either way.
  file.setChunk(chunkTag("OVLY"), kChunkVersion, std::move(bytes));
}

bool hasRequiredChunks(const SaveStateFile& file) {
  for (u32 tag : kRequired)
    if (!file.findChunk(tag)) return false;
  return true;
}

bool loadMachineChunks(PS2Runtime& rt, const SaveStateFile& file, const RuntimeTables& tables,
                       std::string* error) {
  // Each step changes the live machine at once. If VU00 fails, for instance, MEM0, GS00 and GIF0
  // already hold the file's state.
  for (const LoadStep& step : kSubsystemLoads) {
    const SaveStateChunk* chunk = file.findChunk(step.tag);
    if (!chunk || !loadChunk(rt, step.tag, chunk->data)) return failWith(error, step.failure);
  }
  // The tables arrive decoded, so a malformed RT00 is found by the caller before the first
  // subsystem is touched.
  applyRuntimeTables(rt, tables);
  if (const SaveStateChunk* chunk = file.findChunk(chunkTag("OVLY")); chunk && !chunk->data.empty()) {
    const std::vector<SaveStateExtension> extensions = listSaveStateExtensions();
    std::vector<ExtensionRecord> records;
    // Both calls get `error` directly, so the message comes from the step that failed and not from
    // a fixed text as with the subsystems.
    if (!parseExtensionChunk(chunk->data.data(), chunk->data.size(), records, error) ||
        !loadExtensionRecords(extensions, records, error))
      return false;
  }
  const SaveStateChunk* scheduler = file.findChunk(chunkTag("EESC"));
  if (!scheduler || !loadChunk(rt, chunkTag("EESC"), scheduler->data))
    return failWith(error, "failed to restore EeScheduler state");
  return true;
}

// The capture header and the restore check both take the id from here, so a change to how it is
// formed makes earlier files look like another game's.
std::string currentGameId(PS2Runtime& rt) {
  return !rt.loadedImages().empty() ? rt.loadedImages().front().name : elfFileName(ioPathSettings().elfPath);
}

}  // namespace machine_state
