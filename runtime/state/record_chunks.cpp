#include "runtime/state/record_chunks.h"

#include "input/pad_ports.h"
#include "runtime/state/owner_blocks.h"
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

constexpr u32 kMaxExtensions = 256;
constexpr u32 kMaxNameLength = 256;
constexpr u32 kMaxBlobLength = 0x1000000;

// The owners' loaders behind one shape: the runtime, then the bytes.
using Loader = bool (*)(PS2Runtime& rt, const u8* data, size_t size, size_t& offset);
using Saver = void (*)(PS2Runtime& rt, std::vector<u8>& out);

template <bool (*Load)(const u8*, u64, u64&)>
bool wideLoader(PS2Runtime&, const u8* data, size_t size, size_t& offset) {
  u64 at = offset;
  if (!Load(data, size, at)) return false;
  offset = size_t(at);
  return true;
}
template <void (*Save)(std::vector<u8>&)>
void processSaver(PS2Runtime&, std::vector<u8>& out) {
  Save(out);
}

void saveCd(PS2Runtime&, std::vector<u8>& out) { storage::cdSaveState(ps2_stubs::titleCdState(), out); }
bool loadCd(PS2Runtime&, const u8* data, size_t size, size_t& offset) {
  return storage::cdLoadState(ps2_stubs::titleCdState(), data, size, offset);
}
void saveMc(PS2Runtime&, std::vector<u8>& out) { storage::memoryCardStore().mcSaveState(out); }
bool loadMc(PS2Runtime&, const u8* data, size_t size, size_t& offset) {
  return storage::memoryCardStore().mcLoadState(data, size, offset);
}

struct Block {
  Saver save;
  Loader load;
};

const Block kBlocks[] = {
    {saveSifRpcState, loadSifRpcState},
    {processSaver<ps2_stubs::saveFioState>, wideLoader<ps2_stubs::loadFioState>},
    {saveSifCommandState, loadSifCommandState},
    {saveCd, loadCd},
    {saveMc, loadMc},
    {processSaver<ps2_stubs::saveDmaState>, wideLoader<ps2_stubs::loadDmaState>},
    {processSaver<ps2_stubs::saveLibgraphState>, wideLoader<ps2_stubs::loadLibgraphState>},
    {processSaver<ps2_stubs::saveLibcState>, wideLoader<ps2_stubs::loadLibcState>},
    {saveLibsdState, loadLibsdState},
    {processSaver<pad::savePadState>, wideLoader<pad::loadPadState>},
};

}  // namespace

void encodeExtensionChunk(const std::vector<SaveStateExtension>& extensions, std::vector<u8>& out) {
  savestate::ByteWriter o(out);
  o.put<u32>(kExtensionChunkVersion);
  o.put<u32>(u32(extensions.size()));
  std::vector<u8> blob;
  for (const SaveStateExtension& e : extensions) {
    blob.clear();
    if (e.save) e.save(blob);
    o.text(e.name);
    o.blob(blob);
  }
}

bool parseExtensionChunk(const u8* data, size_t size, std::vector<ExtensionRecord>& out, std::string* error) {
  savestate::ByteReader in(data, size, 0);
  const u32 version = in.get<u32>();
  const u32 count = in.get<u32>();
  if (!in.ok() || version != kExtensionChunkVersion || count > kMaxExtensions) {
    if (error) *error = "corrupt OVLY extension chunk";
    return false;
  }
  std::vector<ExtensionRecord> records(count);
  for (ExtensionRecord& r : records) {
    if (!in.text(r.name, kMaxNameLength) || !in.blob(r.blob, kMaxBlobLength)) {
      if (error) *error = "corrupt OVLY extension entry";
      return false;
    }
  }
  out = std::move(records);
  return true;
}

bool loadExtensionRecords(const std::vector<SaveStateExtension>& extensions,
                          const std::vector<ExtensionRecord>& records, std::string* error) {
  for (const ExtensionRecord& r : records) {
    for (const SaveStateExtension& e : extensions) {
      if (e.name != r.name || !e.load) continue;
      size_t offset = 0;
      if (!e.load(r.blob.data(), r.blob.size(), offset)) {
        if (error) *error = "failed to restore extension state (" + r.name + ")";
        return false;
      }
      break;
    }
  }
  return true;
}

void saveKernelStubState(PS2Runtime& rt, std::vector<u8>& out) {
  savestate::ByteWriter o(out);
  o.tag("KRN1");
  o.put<u32>(kKernelStubVersion);
  for (const Block& b : kBlocks) b.save(rt, out);
}

bool loadKernelStubState(PS2Runtime& rt, const u8* data, size_t size, size_t& offset) {
  savestate::ByteReader in(data, size, offset);
  in.tag("KRN1");
  if (in.get<u32>() != kKernelStubVersion || !in.ok()) return false;
  size_t at = in.position();
  for (const Block& b : kBlocks)
    if (!b.load(rt, data, size, at)) return false;
  offset = at;
  return true;
}

}  // namespace machine_state
