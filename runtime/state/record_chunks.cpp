/*
 * Turns the registered extensions and the kernel stub state into chunks and back. Extension
 * loading has two steps: the whole chunk is parsed into records first, and callbacks run on those
 * records afterwards, so a malformed chunk is refused before it can change any extension. The
 * kernel stub block is a tag and a version in front of the SDK modules' own blocks.
 */
#include "runtime/state/record_chunks.h"

#include "runtime/state/owner_blocks.h"
#include "savestate/state_bytes.h"

namespace machine_state {
namespace {

// Limits on what a file may ask for. Counts and lengths are held to them, a blob to 0x1000000
// bytes, which is 16 MiB.
constexpr u32 kMaxExtensions = 256;
constexpr u32 kMaxNameLength = 256;
constexpr u32 kMaxBlobLength = 0x1000000;

}  // namespace

void encodeExtensionChunk(const std::vector<SaveStateExtension>& extensions, std::vector<u8>& out) {
  savestate::ByteWriter o(out);
  o.put<u32>(kExtensionChunkVersion);
  o.put<u32>(u32(extensions.size()));
  std::vector<u8> blob;
  for (const SaveStateExtension& e : extensions) {
    // One buffer serves all the extensions, so it is emptied before each. An extension without a
    // save callback still gets a record, with an empty blob.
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
  // Allocates at most 256 records, as count was checked above.
  std::vector<ExtensionRecord> records(count);
  for (ExtensionRecord& r : records) {
    if (!in.text(r.name, kMaxNameLength) || !in.blob(r.blob, kMaxBlobLength)) {
      if (error) *error = "corrupt OVLY extension entry";
      return false;
    }
  }
  // Handed over once every entry has been read, so a failed parse leaves the caller's records as
  // they were.
  out = std::move(records);
  return true;
}

// A failure stops at that record, and the extensions loaded before it keep their new state.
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
      // Without this, a second extension registered under the same name would be given the blob
      // too.
      break;
    }
  }
  return true;
}

void saveKernelStubState(PS2Runtime& rt, std::vector<u8>& out) {
  savestate::ByteWriter o(out);
  o.tag("KRN1");
  o.put<u32>(kKernelStubVersion);
  saveSdkModuleBlocks(rt, out);
}

bool loadKernelStubState(PS2Runtime& rt, const u8* data, size_t size, size_t& offset) {
  savestate::ByteReader in(data, size, offset);
  in.tag("KRN1");
  if (in.get<u32>() != kKernelStubVersion || !in.ok()) return false;
  // Module loaders advance this copy, and the caller's offset moves once they all succeed. On
  // failure it still points at the tag, though earlier modules may already have loaded.
  size_t at = in.position();
  if (!loadSdkModuleBlocks(rt, data, size, at)) return false;
  offset = at;
  return true;
}

}  // namespace machine_state
