// The title's stream callbacks: one queued guest call per (event, callback).
// A host-fed audio packet has no guest bytes, so for the length of its
// callback it is copied into the title's own audio ring at the ring's write
// position; the ring's bytes there go back when the callback returns. Only
// one such copied-in callback runs at a time.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "kernel/ee_scheduler.h"
#include "runtime/memory/guest_pointers.h"
#include "stubs/mpeg_movie_state.h"
#include "runtime/ps2_runtime.h"

namespace ps2_stubs {
namespace {

constexpr u32 kBlockBytes = 32;
constexpr u32 kMinRingPayload = 4;

// The title's audio ring at the callback's user data, usable only when the
// ring and its header (write position, used bytes, capacity) lie in one
// memory and the header validates.
u8* usableAudioRing(u8* rdram, u32 userData, u32& writePos) {
  u8* ring = userData ? guestPointerChecked(rdram, userData, kAudioRingSpan) : nullptr;
  if (!ring) return nullptr;
  u32 header[3];
  std::memcpy(header, ring + kAudioRingBytes, sizeof header);
  if (header[2] != kAudioRingBytes || header[0] >= kAudioRingBytes || header[1] > kAudioRingBytes) return nullptr;
  writePos = header[0];
  return ring;
}

// Copies into and out of the ring, wrapping at its end.
void writeRing(u8* ring, u32 pos, const u8* bytes, size_t n) {
  const size_t first = std::min<size_t>(n, kAudioRingBytes - pos);
  std::memcpy(ring + pos, bytes, first);
  std::memcpy(ring, bytes + first, n - first);
}
void readRing(const u8* ring, u32 pos, u8* bytes, size_t n) {
  const size_t first = std::min<size_t>(n, kAudioRingBytes - pos);
  std::memcpy(bytes, ring + pos, first);
  std::memcpy(bytes + first, ring, n - first);
}

void setInFlight(PS2Runtime* runtime, bool value) {
  mpeg::MpegModule& m = movieModule(runtime);
  std::lock_guard lock(m.mutex());
  m.stateLocked().callbackInFlight = value;
}

bool claimInFlight(PS2Runtime* runtime) {
  mpeg::MpegModule& m = movieModule(runtime);
  std::lock_guard lock(m.mutex());
  if (m.stateLocked().callbackInFlight) return false;
  m.stateLocked().callbackInFlight = true;
  return true;
}

struct CopiedIn {
  u32 userData = 0;
  u32 writePos = 0;
  std::vector<u8> saved;
};

// Puts the ring's own bytes back, unless its header no longer validates.
void restoreRing(u8* rdram, CopiedIn& c) {
  u32 writePos = 0;
  if (u8* ring = usableAudioRing(rdram, c.userData, writePos); ring && !c.saved.empty())
    writeRing(ring, c.writePos, c.saved.data(), c.saved.size());
}

void fillBlock(u8* block, u32 type, u32 data, u32 length, s64 pts, s64 dts) {
  const u32 head[4] = {type, 0, data, length};
  std::memcpy(block, head, 16);
  std::memcpy(block + 16, &pts, 8);
  std::memcpy(block + 24, &dts, 8);
}

void setArg(R5900Context& c, u32 gpr, u32 value) {
  c.gpr[gpr].sd[0] = s32(value);
  c.gpr[gpr].d[1] = 0;
}

}  // namespace

void takePendingEvents(mpeg::MpegModule& m, u32 handle, mpeg::StreamEvents& out, size_t maxCount) {
  mpeg::MpegModuleState& st = m.stateLocked();
  if (maxCount == 0 || st.callbackInFlight) return;
  const mpeg::DemuxContext ctx = m.contextLocked(handle);
  size_t taken = 0;
  for (auto it = st.pending.begin(); it != st.pending.end() && taken < maxCount;) {
    std::vector<mpeg::MpegRegisteredCallback> cbs =
        it->mpeg == handle ? mpeg::findStreamCallbacks(ctx, it->type) : std::vector<mpeg::MpegRegisteredCallback>{};
    if (cbs.empty()) {
      ++it;
      continue;
    }
    it->callbacks = std::move(cbs);
    out.push_back(std::move(*it));
    it = st.pending.erase(it);
    ++taken;
  }
}

void dispatchGuestStreamCallback(u8* rdram, R5900Context* ctx, PS2Runtime* runtime,
                                 const mpeg::MpegStreamCallbackEvent& event,
                                 const mpeg::MpegRegisteredCallback& callback) {
  EeScheduler* k = schedulerOf(runtime);
  if (!k || !callback.function || !runtime->hasGuestFunction(callback.function)) return;
  const bool hostFed = !event.payload.empty();
  u32 data = event.data, length = event.length;
  CopiedIn copied;
  u8* ring = nullptr;
  if (hostFed) {
    const size_t n = event.payload.size();
    if ((event.type != 1 && event.type != 2) || n < kMinRingPayload || n > kAudioRingBytes) return;
    ring = usableAudioRing(rdram, callback.userData, copied.writePos);
    if (!ring) return;
    copied.userData = callback.userData;
    data = callback.userData + copied.writePos;
    length = u32(n);
  }
  const u32 block = runtime->heap().guestMalloc(kBlockBytes, 16);
  u8* blockHost = block ? guestPointerChecked(rdram, block, kBlockBytes) : nullptr;
  if (!blockHost || (hostFed && !claimInFlight(runtime))) {
    if (block) runtime->heap().guestFree(block);
    return;
  }
  if (hostFed) {
    copied.saved.resize(length);
    readRing(ring, copied.writePos, copied.saved.data(), length);
    writeRing(ring, copied.writePos, event.payload.data(), length);
  }
  fillBlock(blockHost, event.type, data, length, event.pts, event.dts);
  k->enterKernel(ctx, rdram);
  GuestCallbackRecord record;
  record.kind = CALLBACK_RPC_COMPLETION;
  record.context = *ctx;
  record.context.pc = callback.function;
  setArg(record.context, GPR_A0, event.mpeg);
  setArg(record.context, GPR_A1, block);
  setArg(record.context, GPR_A2, callback.userData);
  setArg(record.context, GPR_A3, 0);
  setArg(record.context, GPR_SP, 0);
  setArg(record.context, GPR_RA, 0);
  // finishStreamCallback: free the block, give the ring its bytes back.
  record.onReturn = [rdram, runtime, block, hostFed, c = std::move(copied)](const R5900Context&, R5900Context&) mutable {
    runtime->heap().guestFree(block);
    if (!hostFed) return;
    restoreRing(rdram, c);
    setInFlight(runtime, false);
  };
  k->queueGuestCallback(std::move(record));
}

void runStreamCallbacks(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, const mpeg::StreamEvents& events) {
  for (const mpeg::MpegStreamCallbackEvent& e : events) {
    for (const mpeg::MpegRegisteredCallback& cb : e.callbacks) dispatchGuestStreamCallback(rdram, ctx, runtime, e, cb);
  }
}

}  // namespace ps2_stubs
