// The two record chunks of the save-state subsystem besides RT00:
// "OVLY", one record per registered save-state extension (name, the blob
// its save callback appended) in registry order; and "KERN", "KRN1",
// version 1, then one self-delimiting block per emulated SDK module in a
// fixed order (SIF RPC, fio, SIF commands, sceCd, memory card, libdma,
// libgraph, libc, libsd, pad).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/int_types.h"
#include "runtime/dispatch/save_state_extensions.h"

class PS2Runtime;

namespace machine_state {

inline constexpr u32 kExtensionChunkVersion = 1;
inline constexpr u32 kKernelStubVersion = 1;

struct ExtensionRecord {
  std::string name;
  std::vector<u8> blob;
};

void encodeExtensionChunk(const std::vector<SaveStateExtension>& extensions, std::vector<u8>& out);
// Whole-chunk check (version, counts, lengths) before any callback runs.
bool parseExtensionChunk(const u8* data, size_t size, std::vector<ExtensionRecord>& out, std::string* error);
// Hands each record to the first extension of that name with a load
// callback; records of unknown names are skipped.
bool loadExtensionRecords(const std::vector<SaveStateExtension>& extensions,
                          const std::vector<ExtensionRecord>& records, std::string* error);

void saveKernelStubState(PS2Runtime& runtime, std::vector<u8>& out);
// Runs the module loaders in order from the shared offset; false at the
// first that fails. The caller resets the movie state after it.
bool loadKernelStubState(PS2Runtime& runtime, const u8* data, size_t size, size_t& offset);

}  // namespace machine_state
