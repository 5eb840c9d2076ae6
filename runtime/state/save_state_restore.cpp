// Restore of the whole machine from a slot file, on the game thread.
#include <cstdio>

#include "input/pad_ports.h"
#include "runtime/ps2_runtime.h"
#include "runtime/state/extension_chunk.h"
#include "runtime/state/machine_capture.h"
#include "runtime/state/machine_chunks.h"
#include "runtime/state/pending_owners.h"

namespace machine_state {
namespace {

using savestate::chunkTag;
using savestate::SaveStateFile;

// Returns false in every case so that callers can return its result directly; a null error just
// drops the text.
bool failWith(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// Everything that can be known wrong before the machine changes.
bool checkFile(PS2Runtime& rt, const SaveStateFile& file, RuntimeTables& tables, std::string* error) {
  const std::string saved = savestate::headerGameId(file.header);
  const std::string current = currentGameId(rt);
  // Ids are compared only when both are known: an empty id on either side lets the file through.
  if (!saved.empty() && !current.empty() && saved != current)
    return failWith(error, "save state belongs to a different game (" + saved + " != " + current + ")");
  // Zero counts as unknown here too, so a saved entry of 0 passes against 0x100000, while 0x100000
  // against 0x100008 is refused.
  if (rt.elfEntryPoint != 0 && file.header.elfEntry != 0 && rt.elfEntryPoint != file.header.elfEntry)
    return failWith(error, "save state ELF entry point mismatch");
  // Must come before the RT00 lookup, whose result is dereferenced without a null test.
  if (!hasRequiredChunks(file)) return failWith(error, "save state is missing required subsystem chunks");
  const savestate::SaveStateChunk* runtimeChunk = file.findChunk(chunkTag("RT00"));
  if (!parseRuntimeChunk(runtimeChunk->data.data(), runtimeChunk->data.size(), tables, error)) return false;
  // The records are discarded on return; parsing here only makes a malformed chunk fail while the
  // machine is still untouched. A missing or empty OVLY chunk is accepted.
  std::vector<ExtensionRecord> records;
  const savestate::SaveStateChunk* extensions = file.findChunk(chunkTag("OVLY"));
  return !extensions || extensions->data.empty() ||
         parseExtensionChunk(extensions->data.data(), extensions->data.size(), records, error);
}

void finishRestore(PS2Runtime& rt) {
  rt.budget.cycleBudget = 0;
  rt.budget.chargedCycles = 0;
  // These copies come from bootContext, so they are taken only after the load has succeeded.
  rt.lastGuest.pc.store(rt.bootContext.pc, std::memory_order_release);
  rt.lastGuest.ra.store(rt.bootContext.gprLow32(GPR_RA), std::memory_order_release);
  rt.lastGuest.sp.store(rt.bootContext.gprLow32(GPR_SP), std::memory_order_release);
  rt.lastGuest.gp.store(rt.bootContext.gprLow32(GPR_GP), std::memory_order_release);
  rt.stateRestored.store(1, std::memory_order_release);
  rt.savesCompleted.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

bool restoreFromFile(PS2Runtime& rt, const SaveStateFile& file, std::string* error) {
  RuntimeTables tables;
  if (!checkFile(rt, file, tables, error)) return false;
  // Stays in scope until the function returns, so it covers the load and also the put-back after a
  // failure.
  PS2Runtime::parkHostThreads park(&rt);
  if (park.timedOut()) return failWith(error, "host threads did not pause; nothing was restored");

  // The copy for undoing a failed load has to be gathered before the resets below, which already
  // change the machine.
  SaveStateFile putBack;
  gatherMachineChunks(rt, listSaveStateExtensions(), putBack);
  const RuntimeTables putBackTables = gatherRuntimeTables(rt);

  resetMpegState(rt);
  stopSoundPlayer(rt);
  pad::stopAllRumble();
  if (loadMachineChunks(rt, file, tables, error)) {
    finishRestore(rt);
    return true;
  }
  // A separate string keeps the first load's message in error, which is what the caller needs even
  // if the put-back fails too.
  std::string second;
  if (!loadMachineChunks(rt, putBack, putBackTables, &second)) {
    std::fprintf(stderr, "[savestate] the machine could not be put back after a failed restore (%s); stopping\n",
                 second.c_str());
    // The exit code is stored before the stop is requested, so it is already 1 when the stop takes
    // effect.
    rt.runExitCode.store(1, std::memory_order_release);
    rt.requestStop();
  }
  return false;
}

}  // namespace machine_state

bool PS2Runtime::restoreSaveState(const std::string& path, std::string* error) {
  if (!machine_state::memoryReady(*this, error)) return false;
  savestate::SaveStateFile file;
  if (!savestate::SaveStateFile::readFile(path, file, error)) return false;
  return machine_state::restoreFromFile(*this, file, error);
}
