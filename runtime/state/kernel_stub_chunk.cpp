/*
 * Writes and reads the kernel chunk by walking one table of save and load pairs behind a tag and a
 * version. Saving appends each block straight to the caller's buffer. Loading hands one running
 * offset from block to block, so a loader has to stop exactly where its own block ends. The state
 * itself stays with the modules.
 */
#include "runtime/state/kernel_stub_chunk.h"

#include "input/pad_ports.h"
#include "runtime/state/pending_owners.h"
#include "savestate/state_bytes.h"
#include "storage/cd/cd_state.h"
#include "storage/mc/mc_store.h"
#include "stubs/fileio.h"
#include "stubs/libc.h"
#include "stubs/libcdvd.h"
#include "stubs/libdma.h"
#include "stubs/libgraph.h"

namespace machine_state {
namespace {

// The two offset widths the owners use, behind one loader shape.
using Loader = bool (*)(const u8* data, size_t size, size_t& offset);

// Widens the offset for loaders that take a u64 reference and writes it back only on success.
template <bool (*Load)(const u8*, u64, u64&)>
bool wideLoader(const u8* data, size_t size, size_t& offset) {
  u64 at = offset;
  if (!Load(data, size, at)) return false;
  offset = size_t(at);
  return true;
}

bool loadCd(const u8* data, size_t size, size_t& offset) {
  return storage::cdLoadState(ps2_stubs::titleCdState(), data, size, offset);
}
bool loadMc(const u8* data, size_t size, size_t& offset) {
  return storage::memoryCardStore().mcLoadState(data, size, offset);
}

struct Block {
  void (*save)(std::vector<u8>& out);
  Loader load;
};

// The row order is the file layout: no tag or length is written between the blocks here, so a row
// moved, added or removed changes what the version number stands for.
const Block kBlocks[] = {
    {saveSifRpcState, loadSifRpcState},
    {ps2_stubs::saveFioState, wideLoader<ps2_stubs::loadFioState>},
    {saveSifCommandState, loadSifCommandState},
    {[](std::vector<u8>& out) { storage::cdSaveState(ps2_stubs::titleCdState(), out); }, loadCd},
    {[](std::vector<u8>& out) { storage::memoryCardStore().mcSaveState(out); }, loadMc},
    {ps2_stubs::saveDmaState, wideLoader<ps2_stubs::loadDmaState>},
    {ps2_stubs::saveLibgraphState, wideLoader<ps2_stubs::loadLibgraphState>},
    {ps2_stubs::saveLibcState, wideLoader<ps2_stubs::loadLibcState>},
    {saveLibsdState, loadLibsdState},
    {pad::savePadState, wideLoader<pad::loadPadState>},
};

}  // namespace

void saveKernelStubState(std::vector<u8>& out) {
  savestate::ByteWriter o(out);
  o.tag("KRN1");
  o.put<u32>(kKernelStubVersion);
  for (const Block& b : kBlocks) b.save(out);
}

bool loadKernelStubState(const u8* data, size_t size, size_t& offset) {
  savestate::ByteReader in(data, size, offset);
  in.tag("KRN1");
  if (in.get<u32>() != kKernelStubVersion || !in.ok()) return false;
  size_t at = in.position();
  for (const Block& b : kBlocks)
    if (!b.load(data, size, at)) return false;
  // The caller's offset moves only when every block has loaded. After a failure the modules before
  // the failing one already hold the new state.
  offset = at;
  return true;
}

}  // namespace machine_state
