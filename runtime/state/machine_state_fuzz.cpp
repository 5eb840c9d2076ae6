// Fuzz target for the runtime's own chunk parsers: RT00, OVLY and the KRN1
// block sequence. The first byte picks the parser. What RT00 accepts must
// encode to bytes that parse and encode to themselves again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/ps2_runtime.h"
#include "runtime/state/record_chunks.h"
#include "runtime/state/runtime_chunk.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void runtimeChunk(const uint8_t* data, size_t size) {
  machine_state::RuntimeTables tables;
  if (!machine_state::parseRuntimeChunk(data, size, tables, nullptr)) return;
  std::vector<u8> once, twice;
  machine_state::encodeRuntimeChunk(tables, once);
  machine_state::RuntimeTables back;
  check(machine_state::parseRuntimeChunk(once.data(), once.size(), back, nullptr));
  machine_state::encodeRuntimeChunk(back, twice);
  check(once == twice);
}

void extensionChunk(const uint8_t* data, size_t size) {
  std::vector<machine_state::ExtensionRecord> records;
  if (!machine_state::parseExtensionChunk(data, size, records, nullptr)) return;
  size_t total = 8;
  for (const machine_state::ExtensionRecord& r : records) total += 8 + r.name.size() + r.blob.size();
  check(total <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 3;
  ++data, --size;
  if (mode == 0) runtimeChunk(data, size);
  if (mode == 1) extensionChunk(data, size);
  if (mode == 2) {
    static PS2Runtime* runtime = new PS2Runtime();  // one for the whole run: the blocks load into it
    size_t offset = 0;
    if (machine_state::loadKernelStubState(*runtime, data, size, offset)) check(offset <= size);
  }
  return 0;
}
