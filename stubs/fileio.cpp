/*
 * Serves guest file calls by taking arguments from guest registers, checking guest pointers,
 * calling the runtime's file table and returning a result or -1. Alongside this, a read that
 * starts with a VAG header opens a capture for its descriptor, later reads on that descriptor
 * append to it, and a successful close passes long enough captures to vagSampleSink. The captures
 * sit in one process-wide table behind a mutex, which is also the only state that the save and
 * load functions here carry.
 */
#include "stubs/fileio.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "stubs/guest_printf.h"
#include "stubs/libmc.h"
#include "stubs/sdk_runtime_state.h"

namespace ps2_stubs {
namespace {

// 16 MiB per capture, applied both while reading and when a saved block is loaded.
constexpr u32 kCaptureLimit = 0x1000000;
constexpr size_t kPathMax = 4096;

// guestAddress is the buffer of the read that began the capture; appending leaves it unchanged.
struct VagCapture {
  std::vector<u8> bytes;
  u32 guestAddress = 0;
};

// Keyed by guest descriptor. Hold the lock for every access to captures.
struct FioVagCapture {
  std::mutex lock;
  std::unordered_map<s32, VagCapture> captures;
};
FioVagCapture& vagCaptures() {
  static FioVagCapture table;
  return table;
}

// Accepts the magic in either byte order. The caller must ensure that four bytes are readable.
bool isVagHeader(const u8* p) { return std::memcmp(p, "VAGp", 4) == 0 || std::memcmp(p, "pGAV", 4) == 0; }

}  // namespace

void fioOpen(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 pathAddress = arg32(ctx, GPR_A0);
  if (!rdram || !guestPointer(rdram, pathAddress)) {
    std::fprintf(stderr, "fioOpen error: Invalid path address\n");
    return setReturn32(ctx, -1);
  }
  if (!runtime) return setReturn32(ctx, -1);
  const std::string path = readGuestCString(rdram, pathAddress, kPathMax);
  SdkRuntimeState& state = sdkState(runtime);
  setReturn32(ctx, state.files.open(path, arg32(ctx, GPR_A1), currentGuestPathRoots(), state.rom0, titleCardStore()));
}

void fioClose(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  const s32 fd = static_cast<s32>(arg32(ctx, GPR_A0));
  if (!runtime) return setReturn32(ctx, -1);
  SdkRuntimeState& state = sdkState(runtime);
  // The table closes first: an unknown descriptor returns here, before the capture lookup, so a
  // failed close neither registers nor drops a capture.
  if (state.files.close(fd) < 0) return setReturn32(ctx, -1);
  FioVagCapture& t = vagCaptures();
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.captures.find(fd);
    if (it != t.captures.end()) {
      const VagCapture& c = it->second;
      // Captures under 48 bytes are dropped without being registered. The sink runs with the
      // non-recursive lock held, so it must not call back into anything here that takes it, and
      // its pointer is valid only during the call.
      if (c.bytes.size() >= 48 && isVagHeader(c.bytes.data()) && state.vagSampleSink)
        state.vagSampleSink(c.bytes.data(), c.bytes.size(), c.guestAddress);
      // Erased whether registered or not, so a reused descriptor number starts without old bytes.
      t.captures.erase(it);
    }
  }
  setReturn32(ctx, 0);
}

void fioRead(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const s32 fd = static_cast<s32>(arg32(ctx, GPR_A0));
  const u32 address = arg32(ctx, GPR_A1), length = arg32(ctx, GPR_A2);
  u8* buffer = guestBytes(rdram, address, length);
  if (!buffer) {
    std::fprintf(stderr, "fioRead error: Invalid buffer address for fd %d\n", fd);
    return setReturn32(ctx, -1);
  }
  if (!runtime) {
    std::fprintf(stderr, "fioRead error: Invalid file descriptor %d\n", fd);
    return setReturn32(ctx, -1);
  }
  // Success without consulting the table, so even an unknown descriptor yields 0 once the buffer
  // and runtime checks pass.
  if (length == 0) return setReturn32(ctx, 0);
  const s64 n = sdkState(runtime).files.read(fd, buffer, length);
  if (n < 0) return setReturn32(ctx, -1);
  FioVagCapture& t = vagCaptures();
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.captures.find(fd);
    if (it != t.captures.end()) {
      // Widening to u64 keeps the sum from wrapping. A read that would pass the limit is not
      // appended, but the guest still gets its data and count.
      if (it->second.bytes.size() + static_cast<u64>(n) <= kCaptureLimit)
        it->second.bytes.insert(it->second.bytes.end(), buffer, buffer + n);
    } else if (n >= 4 && isVagHeader(buffer)) {
      // The magic is looked for at the start of the read's data, not at the start of the file, so
      // a sample inside a larger file is also captured.
      VagCapture& c = t.captures[fd];
      c.guestAddress = address;
      if (static_cast<u64>(n) <= kCaptureLimit) c.bytes.assign(buffer, buffer + n);
    }
  }
  setReturn32(ctx, static_cast<s32>(n));
}

void fioWrite(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 length = arg32(ctx, GPR_A2);
  u8* buffer = guestBytes(rdram, arg32(ctx, GPR_A1), length);
  if (!buffer || !runtime) return setReturn32(ctx, -1);
  if (length == 0) return setReturn32(ctx, 0);
  const s64 r = sdkState(runtime).files.write(static_cast<s32>(arg32(ctx, GPR_A0)), buffer, length);
  setReturn32(ctx, r < 0 ? -1 : static_cast<s32>(r));
}

void fioLseek(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  const s32 fd = static_cast<s32>(arg32(ctx, GPR_A0));
  const u32 whence = arg32(ctx, GPR_A2);
  if (!runtime) {
    std::fprintf(stderr, "fioLseek error: Invalid file descriptor %d\n", fd);
    return setReturn32(ctx, -1);
  }
  // The unsigned comparison also rejects negative values: -1 arrives as 0xFFFFFFFF.
  if (whence > 2) {
    std::fprintf(stderr, "fioLseek error: Invalid whence value %d for fd %d\n", static_cast<s32>(whence), fd);
    return setReturn32(ctx, -1);
  }
  // The offset is signed, so backward steps work. The last argument caps the position at what a
  // signed 32-bit result can return; a larger position comes back in p and is reported below as a
  // failure.
  const s64 p = sdkState(runtime).files.seek(fd, static_cast<s32>(arg32(ctx, GPR_A1)), static_cast<int>(whence), 0x7FFFFFFF);
  if (p < 0) return setReturn32(ctx, -1);
  if (p > 0x7FFFFFFF) {
    std::fprintf(stderr, "fioLseek warning: New position exceeds 32-bit for fd %d\n", fd);
    return setReturn32(ctx, -1);
  }
  setReturn32(ctx, static_cast<s32>(p));
}

void sceOpen(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) { fioOpen(rdram, ctx, runtime); }
void sceClose(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) { fioClose(rdram, ctx, runtime); }
void sceLseek(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) { fioLseek(rdram, ctx, runtime); }
void sceRead(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) { fioRead(rdram, ctx, runtime); }
void sceWrite(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) { fioWrite(rdram, ctx, runtime); }

void sceIoctl(u8* rdram, R5900Context* ctx, PS2Runtime*) {
  const u32 request = arg32(ctx, GPR_A1), at = arg32(ctx, GPR_A2);
  // Request 1 clears the guest word at A2. Other requests, or a zero address, report success
  // without touching memory.
  if (request == 1 && at != 0) {
    if (!rdram || !guestPointer(rdram, at)) return setReturn32(ctx, -1);
    const u32 zero = 0;
    writeGuestSpan(rdram, at, &zero, 4);
  }
  setReturn32(ctx, 0);
}

// Writes version 1 and the count, then descriptor, address, length and bytes for each capture. One
// lock spans it all so that the count matches the entries that follow.
void saveFioState(std::vector<u8>& out) {
  appendU32(out, 1);
  FioVagCapture& t = vagCaptures();
  std::lock_guard<std::mutex> g(t.lock);
  appendU32(out, static_cast<u32>(t.captures.size()));
  for (const auto& [fd, c] : t.captures) {
    appendU32(out, static_cast<u32>(fd));
    appendU32(out, c.guestAddress);
    appendU32(out, static_cast<u32>(c.bytes.size()));
    appendBytes(out, c.bytes.data(), c.bytes.size());
  }
}

// Parses into a local map first, so a rejected block leaves both the live captures and the
// caller's cursor as they were. Success replaces the table instead of merging into it.
bool loadFioState(const u8* data, u64 size, u64& cursor) {
  if (!blockStartValid(data, size, cursor)) return false;
  BlockReader r{data, size, cursor};
  u32 version, count;
  if (!r.u32v(version) || version != 1 || !r.u32v(count) || count > 256) return false;
  std::unordered_map<s32, VagCapture> loaded;
  for (u32 k = 0; k < count; ++k) {
    u32 fd, address, length;
    std::string bytes;
    if (!r.u32v(fd) || !r.u32v(address) || !r.u32v(length) || length > kCaptureLimit || !r.bytes(bytes, length))
      return false;
    // If a descriptor occurs twice in the block, the later entry wins.
    VagCapture& c = loaded[static_cast<s32>(fd)];
    c.guestAddress = address;
    c.bytes.assign(bytes.begin(), bytes.end());
  }
  FioVagCapture& t = vagCaptures();
  {
    std::lock_guard<std::mutex> g(t.lock);
    t.captures = std::move(loaded);
  }
  cursor = r.pos;
  return true;
}

size_t fioCaptureCount() {
  std::lock_guard<std::mutex> g(vagCaptures().lock);
  return vagCaptures().captures.size();
}

void clearFioCaptures() {
  std::lock_guard<std::mutex> g(vagCaptures().lock);
  vagCaptures().captures.clear();
}

}  // namespace ps2_stubs
