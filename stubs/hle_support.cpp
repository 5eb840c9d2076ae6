/*
 * Moves bytes between host buffers and guest memory, reports SDK functions that have no body, and
 * packs save-state fields. The word and byte accessors try the most direct route first: one
 * contiguous host span, then a copy that translates addresses as it goes, then the runtime's
 * checked accesses, whose exceptions become a false result. Save code appends fields to a vector,
 * and load code reads them back in the same order through BlockReader, which advances only on
 * success.
 */
#include "stubs/hle_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "kernel/ee_scheduler.h"
#include "platform/env_flags.h"
#include "platform/runtime_log.h"
#include "runtime/ps2_runtime.h"

namespace ps2_stubs {

namespace {

// Host bytes of [start, start + length) when guestPointer maps every byte
// of it one after the other; null otherwise. Outside the scratchpad only
// KUSEG with its uncached mirror and KSEG0/1 do (the rest folds to offset
// 0); guestBytes then refuses a span that wraps or leaves its memory.
u8* linearGuestSpan(u8* rdram, u32 start, size_t length) {
  // The end is computed in 64 bits, so 0xFFFFFFFE with length 4 ends at 0x100000001 and is refused
  // instead of wrapping. A zero length also yields null, which callers must not take for a
  // failure.
  if (length == 0 || length > PS2_RAM_SIZE || u64{start} + length - 1 > 0xFFFFFFFFu) return nullptr;
  const u32 segment = start >> 30;
  if (!PS2Memory::isScratchpadAddress(start) && segment != 0 && segment != 2) return nullptr;
  return guestBytes(rdram, start, static_cast<u32>(length));
}

}  // namespace

bool readGuestSpan(u8* rdram, u32 address, void* out, size_t length) {
  u8* dst = static_cast<u8*>(out);
  size_t done = 0;
  while (done < length) {
    const u32 at = address + static_cast<u32>(done);
    const u8* p = guestPointer(rdram, at);
    if (!p) return false;
    // A chunk stops where the current region stops. Four bytes at 0x01FFFFFE take two at the end
    // of RDRAM; the next round translates 0x02000000, which lands on offset 0.
    const size_t chunk = std::min<size_t>(length - done, guestBytesLeft(at));
    std::memcpy(dst + done, p, chunk);
    done += chunk;
  }
  return true;
}

bool writeGuestSpan(u8* rdram, u32 address, const void* in, size_t length) {
  const u8* src = static_cast<const u8*>(in);
  size_t done = 0;
  while (done < length) {
    const u32 at = address + static_cast<u32>(done);
    u8* p = guestPointer(rdram, at);
    if (!p) return false;
    const size_t chunk = std::min<size_t>(length - done, guestBytesLeft(at));
    std::memcpy(p, src + done, chunk);
    done += chunk;
  }
  return true;
}

bool readGuestWord(u8* rdram, PS2Runtime* runtime, u32 address, u32& out) {
  if (const u8* p = linearGuestSpan(rdram, address, 4)) {
    std::memcpy(&out, p, 4);
    return true;
  }
  // The bytes gather in b first, so out stays untouched unless all four could be read.
  u8 b[4];
  if (rdram && guestPointer(rdram, address) && readGuestSpan(rdram, address, b, 4)) {
    std::memcpy(&out, b, 4);
    return true;
  }
  if (!runtime) return false;
  try {
    for (u32 k = 0; k < 4; ++k) b[k] = runtime->read8Checked(address + k);
  } catch (const std::exception&) {
    return false;
  }
  std::memcpy(&out, b, 4);
  return true;
}

bool writeGuestBytes(u8* rdram, PS2Runtime* runtime, u32 start, const void* bytes, size_t length) {
  if (!bytes) return true;
  if (u8* p = linearGuestSpan(rdram, start, length)) {
    std::memcpy(p, bytes, length);
    return true;
  }
  const u8* src = static_cast<const u8*>(bytes);
  size_t k = 0;
  // Handles spans that wrap or fold. An unmapped byte ends the loop with k short of length, and
  // the checked path below then starts over from byte 0.
  for (; k < length; ++k) {
    const u64 at = u64{start} + k;
    if (at > 0xFFFFFFFFu) return false;
    u8* p = rdram ? guestPointer(rdram, static_cast<u32>(at)) : nullptr;
    if (!p) break;
    *p = src[k];
  }
  // A zero length succeeds here: linearGuestSpan refuses it, the loop runs zero times and k equals
  // length.
  if (k == length) return true;
  if (!runtime) return false;
  try {
    for (k = 0; k < length; ++k) {
      const u64 at = u64{start} + k;
      if (at > 0xFFFFFFFFu) return false;
      runtime->write8Checked(static_cast<u32>(at), src[k]);
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void reportUnimplementedStub(const char* name, u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  static std::mutex lock;
  static std::unordered_map<std::string, u32> counts;
  const std::string n = name ? name : "unknown";
  u32 count;
  {
    // The lock covers just the counter; logging and the throw work on the copied count after it is
    // released.
    std::lock_guard<std::mutex> g(lock);
    count = ++counts[n];
  }
  if (count <= 8) {
    RUNTIME_LOG("Warning: Unimplemented PS2 stub called. name=%s PC=0x%x, RA=0x%x, Stub# guess (from $v0)=0x%x\n",
                n.c_str(), ctx->pc, arg32(ctx, GPR_RA), arg32(ctx, GPR_V0));
    RUNTIME_LOG("  Args: $a0=0x%x, $a1=0x%x, $a2=0x%x, $a3=0x%x\n", arg32(ctx, GPR_A0), arg32(ctx, GPR_A1),
                arg32(ctx, GPR_A2), arg32(ctx, GPR_A3));
    throw std::runtime_error("Unimplemented PS2 stub called: " + n);
  }
  if (count == 9)
    RUNTIME_LOG("Warning: Further calls to PS2 stub '%s' are suppressed after 8 warnings\n", n.c_str());
  setReturn32(ctx, -1);
}

void appendU32(std::vector<u8>& out, u32 v) {
  // Shifting fixes the byte order whatever the host's is: 0x11223344 is stored as 44 33 22 11.
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<u8>(v >> (8 * k)));
}
void appendU64(std::vector<u8>& out, u64 v) {
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<u8>(v >> (8 * k)));
}
void appendBytes(std::vector<u8>& out, const void* data, size_t n) {
  const u8* p = static_cast<const u8*>(data);
  out.insert(out.end(), p, p + n);
}

bool BlockReader::u32v(u32& v) {
  // Testing pos > size first keeps the unsigned subtraction from wrapping. With size 10 and pos 8
  // only 2 bytes remain, so the read fails and pos stays 8.
  if (pos > size || size - pos < 4) return false;
  std::memcpy(&v, data + pos, 4);
  pos += 4;
  return true;
}
bool BlockReader::u64v(u64& v) {
  if (pos > size || size - pos < 8) return false;
  std::memcpy(&v, data + pos, 8);
  pos += 8;
  return true;
}
bool BlockReader::bytes(std::string& out, u32 n) {
  // The length is checked before the string is built, so a damaged length field cannot cause a
  // huge allocation or a read past the block.
  if (pos > size || size - pos < n) return false;
  out.assign(reinterpret_cast<const char*>(data + pos), n);
  pos += n;
  return true;
}
bool BlockReader::skip(u64 n) {
  if (pos > size || size - pos < n) return false;
  pos += n;
  return true;
}
bool blockStartValid(const u8* data, u64 size, u64 cursor) { return cursor <= size && (data || size == 0); }

EeScheduler* schedulerOf(PS2Runtime* runtime) {
  return runtime ? runtime->kernel() : nullptr;
}

// The platform:: qualifier is needed: without it the name would resolve to this function and
// recurse.
bool verboseLogsEnabled() { return platform::verboseLogsEnabled(); }

}  // namespace ps2_stubs
