// What every host body of an SDK function shares: argument and result
// registers, guest memory helpers that never leave their region, and the
// reporter for SDK functions without an implementation.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/memory/guest_call_args.h"
#include "runtime/memory/ps2_memory.h"
#include "runtime/memory/r5900_context.h"

class PS2Runtime;
class EeScheduler;

namespace ps2_stubs {

// Reads `length` bytes starting at a guest address, each byte translated on
// its own (so the copy wraps at the end of RDRAM). False at the first byte
// that does not map; the bytes before it are copied.
bool readGuestSpan(u8* rdram, u32 address, void* out, size_t length);
// The same for writing.
bool writeGuestSpan(u8* rdram, u32 address, const void* in, size_t length);

// A 32-bit little-endian word: direct guest memory, else the checked byte
// reads of the runtime's memory.
bool readGuestWord(u8* rdram, PS2Runtime* runtime, u32 address, u32& out);
// Host bytes into guest memory: direct, else all bytes again through the
// checked byte writes. Null bytes: true, nothing written.
bool writeGuestBytes(u8* rdram, PS2Runtime* runtime, u32 start, const void* bytes, size_t length);

// First eight calls of a name: two warning lines, then a runtime error.
// Ninth: the suppression line. From then on v0 = -1 silently.
void reportUnimplementedStub(const char* name, u8* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Little-endian fields of save-state blocks.
void appendU32(std::vector<u8>& out, u32 v);
void appendU64(std::vector<u8>& out, u64 v);
void appendBytes(std::vector<u8>& out, const void* data, size_t n);
// Reads fields inside [cursor, size); every read fails once past the end.
struct BlockReader {
  const u8* data;
  u64 size;
  u64 pos;
  bool u32v(u32& v);
  bool u64v(u64& v);
  bool bytes(std::string& out, u32 n);
  bool skip(u64 n);
};
// False when the cursor lies beyond size or data is missing for a non-zero size.
bool blockStartValid(const u8* data, u64 size, u64 cursor);

// The runtime's EE kernel, null when it has none.
EeScheduler* schedulerOf(PS2Runtime* runtime);

// VELQUOR_VERBOSE_LOGS set to a non-empty value not beginning with '0'; read once.
bool verboseLogsEnabled();

}  // namespace ps2_stubs
