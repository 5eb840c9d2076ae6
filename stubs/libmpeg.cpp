// The libmpeg entries but get picture: handle lifecycle, callback
// registration, the data entries, the end test and the small getters.
#include "stubs/libmpeg.h"

#include <algorithm>

#include "kernel/ee_scheduler.h"
#include "stubs/mpeg_movie_state.h"
#include "runtime/ps2_runtime.h"

namespace ps2_stubs {
namespace {

using mpeg::MpegModule;
using mpeg::MpegStreamState;

// Equal to 0x118, the end of the last header word at work + 0x114; the data area starts right
// after it.
constexpr u32 kWorkHeader = 280;
constexpr u32 kDecodeBlockBytes = 1536;
// Must stay a power of two, because the ring entry uses kMaxRingSize - 1 as an address mask.
constexpr u32 kMaxRingSize = 0x2000000;
constexpr size_t kDemuxHoldPictures = 8;
constexpr u32 kZeroWorkWords[] = {0x0C, 0x14, 0x2C, 0x34, 0x3C, 0x48, 0x70, 0x90, 0xAC, 0xB4, 0xB8, 0xBC, 0xC0, 0xC4,
                                  0xC8, 0xCC, 0xD0, 0xD4, 0xD8, 0xDC, 0xE0, 0xE4, 0xE8, 0xF8, 0xFC, 0x100, 0x104};
static_assert(std::size(kZeroWorkWords) == 27);

u32 handleArg(const R5900Context* ctx) { return arg32(ctx, GPR_A0); }

// A fifth argument: t0, or the caller's stack word at sp + 16 when t0 is 0.
u32 fifthArg(u8* rdram, const R5900Context* ctx) {
  const u32 t0 = arg32(ctx, GPR_T0);
  return t0 ? t0 : loadGuestU32(rdram, arg32(ctx, GPR_SP) + 16);
}

// Runs body(module, stream) under the module mutex and returns its result.
template <typename Body>
auto withStream(PS2Runtime* runtime, u32 handle, Body body) {
  // The mutex is held for the whole body, so callers carry wake flags and events out in locals and
  // act on them after it is released.
  MpegModule& m = movieModule(runtime);
  std::lock_guard lock(m.mutex());
  return body(m, m.streamLocked(handle));
}

// workSize must be at least kWorkHeader, which sceMpegCreate checks, or the subtraction for +0x10C
// would wrap. A size of 0x1000 leaves 4096 - 280 = 3816 bytes there.
void writeCreateFields(u8* rdram, PS2Runtime* runtime, u32 handle, u32 work, u32 workSize) {
  const MpegTitleWords& words = movieState(runtime).words;
  u32 block = runtime->heap().guestMalloc(kDecodeBlockBytes, 8);
  if (!block) block = work + 512;
  storeGuestU32(rdram, handle + 64, work);
  storeGuestU32(rdram, work + 0x108, work + kWorkHeader);
  storeGuestU32(rdram, work + 0x10C, workSize - kWorkHeader);
  storeGuestU32(rdram, work + 0x110, work + kWorkHeader);
  storeGuestU32(rdram, work + 0x114, work + kWorkHeader);
  storeGuestU32(rdram, work + 0x44, block);
  for (u32 off : {0u, 4u, 8u}) storeGuestU32(rdram, handle + off, 0);
  for (u32 off : {16u, 24u, 40u, 48u}) storeGuestU64(rdram, handle + off, ~u64{0});
  for (u32 off : {32u, 56u}) storeGuestU64(rdram, handle + off, 0);
  for (u32 off : kZeroWorkWords) storeGuestU32(rdram, work + off, 0);
  storeGuestU64(rdram, work + 0x78, 0);
  storeGuestU64(rdram, work + 0x88, 0);
  storeGuestU64(rdram, work + 0xF0, ~u64{0});
  storeGuestU32(rdram, work + 0x1C, words.workDecodeTable);
  storeGuestU32(rdram, work + 0x24, words.workDecodeTableEnd);
  storeGuestU32(rdram, work + 0xB0, 1);
  for (u32 off : {0x9Cu, 0x80u, 0x94u, 0x98u}) storeGuestU32(rdram, work + off, ~0u);
  if (words.handleSlot) storeGuestU32(rdram, words.handleSlot, handle);
  if (words.refBufferTable) {
    for (u32 i = 0; i < words.refBuffers.size(); ++i) storeGuestU32(rdram, words.refBufferTable + 4 * i, words.refBuffers[i]);
  }
  storeGuestU32(rdram, work + 0x114, loadGuestU32(rdram, work + 0x110));
}

// One title buffer given to the demultiplexer: at most two guest pieces.
struct DemuxPiece {
  u32 address = 0;
  u32 length = 0;
};

// Carries the result out of the lock. With ran false the title's data was held back, and
// finishDemux then wakes nobody, runs no callback and answers 0, so the title can offer the same
// bytes again.
struct DemuxOutcome {
  u64 consumed = 0;
  bool ran = false;
  bool wakeHandle = false;
  std::vector<u32> finalised;
  mpeg::StreamEvents events;
};

DemuxOutcome demuxGuestPieces(PS2Runtime* runtime, u8* rdram, u32 handle, const DemuxPiece* pieces, size_t count) {
  DemuxOutcome out;
  withStream(runtime, handle, [&](MpegModule& m, MpegStreamState& s) {
    mpeg::MpegModuleState& st = m.stateLocked();
    // The title's buffers wait while enough pictures are queued; the host
    // feed keeps the queue filled meanwhile.
    if (!st.streamStopped && s.pictures.size() >= kDemuxHoldPictures) return;
    out.ran = true;
    const size_t queued = s.pictures.size();
    for (size_t i = 0; i < count; ++i) {
      const u64 taken = appendGuestRange(m, handle, rdram, pieces[i].address, pieces[i].length, out.events);
      out.consumed += taken;
      // After a short piece, going on would join bytes that do not follow one another in the
      // stream.
      if (taken < pieces[i].length) break;
    }
    st.bytesDemuxed += out.consumed;
    bool finalisedAny = false;
    // Streams end once the title has passed in as many bytes as the disc reads delivered. With
    // 0x100 bytes read to the end, a first call of 0x80 leaves them open and a second one finishes
    // them.
    if (st.streamEndSeen && st.bytesDemuxed >= st.bytesRead) finalisedAny = m.finaliseAllStreamsLocked(out.finalised);
    // The append may have replaced the state; look it up again.
    out.wakeHandle = m.streamLocked(handle).pictures.size() != queued || finalisedAny;
  });
  return out;
}

// Runs without the module mutex. The calling handle is woken once even when it has new pictures
// and is also in the finalised list. v0 is written last because the callbacks receive the same
// ctx.
void finishDemux(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, u32 handle, const DemuxOutcome& out) {
  if (out.ran) {
    const bool listed = std::find(out.finalised.begin(), out.finalised.end(), handle) != out.finalised.end();
    if (out.wakeHandle || listed) wakeMovieWaiters(runtime, handle, 0);
    for (u32 other : out.finalised) {
      if (other != handle) wakeMovieWaiters(runtime, other, 0);
    }
    runStreamCallbacks(rdram, ctx, runtime, out.events);
  }
  setReturn64(ctx, out.consumed);
}

void runOnePendingEvent(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, u32 handle) {
  MpegModule& m = movieModule(runtime);
  mpeg::StreamEvents events;
  {
    // The event is taken out under the mutex but its guest callback runs after release, since that
    // callback may call entries that lock the same mutex.
    std::lock_guard lock(m.mutex());
    takePendingEvents(m, handle, events, 1);
  }
  runStreamCallbacks(rdram, ctx, runtime, events);
}

void registerCallback(PS2Runtime* runtime, u32 handle, mpeg::MpegRegisteredCallback cb, R5900Context* ctx) {
  const s32 id = withStream(runtime, handle, [&](MpegModule& m, MpegStreamState&) {
    mpeg::MpegModuleState& st = m.stateLocked();
    // Both callback kinds draw from one id counter, so a stream callback uses up an id although
    // its caller is answered 0. After one of those on a fresh module, a plain callback gets 2.
    cb.id = st.nextCallbackId++;
    st.callbacks[handle].push_back(cb);
    return cb.id;
  });
  setReturn32(ctx, cb.isStream ? 0 : id);
}

}  // namespace

void sceMpegCreate(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 handle = handleArg(ctx), area = arg32(ctx, GPR_A1), size = arg32(ctx, GPR_A2);
  const u32 work = (area + 3) & ~3u;
  const u32 alignment = work - area;
  // Testing size against alignment first keeps the unsigned subtraction from wrapping. For an area
  // of 0x310001 the work address is 0x310004 and 3 bytes are lost, so size 282 leaves 279 and
  // fails while 283 leaves exactly 280. A failure returns before the stream or the guest fields
  // are touched.
  if (size < alignment || size - alignment < kWorkHeader) return setReturn32(ctx, 0);
  movieModule(runtime).createStream(handle);
  writeCreateFields(rdram, runtime, handle, work, size - alignment);
  setReturnU32(ctx, work + kWorkHeader);
}

void sceMpegDelete(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 handle = handleArg(ctx);
  movieModule(runtime).deleteStream(handle);
  // Waiters are woken after the stream is gone and receive the deleted result, so a thread blocked
  // on this handle does not sleep on.
  wakeMovieWaiters(runtime, handle, kMovieDeletedResult);
  setReturn32(ctx, 0);
}

void sceMpegInit(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  MpegModule& m = movieModule(runtime);
  {
    std::lock_guard lock(m.mutex());
    mpeg::MpegModuleState& st = m.stateLocked();
    // Starts from a fresh state and carries over the disc stream's progress; losing it would upset
    // the byte comparison that ends the streams. Registered callbacks and the next id fall back to
    // their defaults.
    mpeg::MpegModuleState kept;
    kept.generation = st.generation;
    kept.streamEndSeen = st.streamEndSeen;
    kept.streamStopped = st.streamStopped;
    kept.bytesRead = st.bytesRead;
    kept.bytesDemuxed = st.bytesDemuxed;
    st = std::move(kept);
  }
  setReturn32(ctx, 0);
}

void sceMpegReset(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 handle = handleArg(ctx);
  withStream(runtime, handle, [&](MpegModule& m, MpegStreamState& s) {
    const bool ended = s.ended;
    const u64 oldGeneration = s.generation;
    s = mpeg::restartedState(s, m.stateLocked().generation);
    // An ended stream stays ended, so further bytes of its generation are ignored.
    if (ended) {
      s.ended = s.sawInput = true;
      s.generation = oldGeneration;
    }
  });
  const u32 work = loadGuestU32(rdram, handle + 64);
  if (!work) return;
  for (u32 off : {0u, 4u, 8u}) {
    storeGuestU32(rdram, handle + off, 0);
    storeGuestU32(rdram, work + off, 0);
  }
  storeGuestU32(rdram, work + 0x80, ~0u);
  storeGuestU32(rdram, work + 0xAC, 0);
  if (const u32 word = movieState(runtime).words.resetWord) storeGuestU32(rdram, word, 0);
}

void sceMpegAddCallback(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  registerCallback(runtime, handleArg(ctx),
                   {s32(arg32(ctx, GPR_A1)), 0, arg32(ctx, GPR_A2), arg32(ctx, GPR_A3), 0, false}, ctx);
}

void sceMpegAddStrCallback(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  registerCallback(runtime, handleArg(ctx),
                   {s32(arg32(ctx, GPR_A1)), s32(arg32(ctx, GPR_A2)), arg32(ctx, GPR_A3), fifthArg(rdram, ctx), 0, true},
                   ctx);
}

void sceMpegAddBs(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 handle = handleArg(ctx);
  bool wake = false;
  const u32 fed = withStream(runtime, handle, [&](MpegModule& m, MpegStreamState& s) {
    const size_t queued = s.pictures.size();
    u8* host = nullptr;
    // n is the length cut at the end of the memory the range starts in, and that is what v0
    // reports: 0x1000 bytes at 0x1FFFFF0 give 0x10. Unlike the demultiplexer entries, this one
    // takes data however many pictures wait.
    const u32 n = guestRangeBytes(rdram, arg32(ctx, GPR_A1), arg32(ctx, GPR_A2), host);
    mpeg::feedVideoElementaryData(s, m.stateLocked().generation, host, n, -1, -1);
    wake = s.pictures.size() != queued || s.ended;
    return n;
  });
  if (wake) wakeMovieWaiters(runtime, handle, 0);
  setReturnU32(ctx, fed);
}

void sceMpegDemuxPss(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 handle = handleArg(ctx);
  const DemuxPiece piece{arg32(ctx, GPR_A1), arg32(ctx, GPR_A2)};
  finishDemux(rdram, ctx, runtime, handle, demuxGuestPieces(runtime, rdram, handle, &piece, 1));
}

void sceMpegDemuxPssRing(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 handle = handleArg(ctx), data = arg32(ctx, GPR_A1), available = arg32(ctx, GPR_A2);
  const u32 ringBase = arg32(ctx, GPR_A3), ringSize = fifthArg(rdram, ctx);
  runOnePendingEvent(rdram, ctx, runtime, handle);
  DemuxPiece pieces[2];
  size_t count = 0;
  // The mask drops the segment bits, so a data pointer through the uncached mirror still matches
  // its ring: 0x20330F00 against base 0x330000 gives 0xF00.
  const u32 offset = (data - ringBase) & (kMaxRingSize - 1);
  if (available == 0) {
    count = 0;
  } else if (ringBase && ringSize >= 1 && ringSize <= kMaxRingSize && offset < ringSize) {
    // Data at the ring's end wraps: with base 0x330000, size 0x1000, offset 0xF00 and 0x180
    // available, the pieces are 0x100 bytes at 0x330F00 and 0x80 at 0x330000.
    pieces[0] = {data, std::min(ringSize - offset, available)};
    pieces[1] = {ringBase, available - pieces[0].length};
    count = pieces[1].length ? 2 : 1;
  } else {
    pieces[0] = {data, available};
    count = 1;
  }
  finishDemux(rdram, ctx, runtime, handle, demuxGuestPieces(runtime, rdram, handle, pieces, count));
}

void flushMpegDecoder(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 handle = handleArg(ctx);
  const bool wake = withStream(runtime, handle, [](MpegModule&, MpegStreamState& s) {
    const size_t queued = s.pictures.size();
    // There may be no decoder yet. Flushing can add pictures the decoder still held to the queue,
    // and waiters are woken when it grew.
    if (s.decoder) s.decoder->flush(s.pictures);
    return s.pictures.size() != queued || s.ended;
  });
  if (wake) wakeMovieWaiters(runtime, handle, 0);
  setReturn32(ctx, 0);
}

void sceMpegIsEnd(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  EeScheduler* k = schedulerOf(runtime);
  const bool end = withStream(runtime, handleArg(ctx), [k](MpegModule& m, MpegStreamState& s) {
    const mpeg::MpegModuleState& st = m.stateLocked();
    // A disc stream that stopped in this stream's own generation needs just the ended flag;
    // otherwise input and a sequence end must have been seen too.
    const bool stoppedHere = st.streamStopped && s.generation == st.generation;
    // lastDue is a VBlank count with 32 fraction bits, or -1 when unset. A picture delivered at
    // count 0 for two fields gives 2 << 32, so the movie is not over before count 2. Without a
    // scheduler the time counts as up.
    const bool timeUp = s.lastDue == -1 || !k || (k->vblankCount() << 32) >= u64(s.lastDue);
    const bool over = stoppedHere ? s.ended : (s.ended && s.sawInput && s.sequenceEndSeen);
    return s.pictures.empty() && timeUp && over;
  });
  setReturn32(ctx, end ? 1 : 0);
}

void sceMpegIsRefBuffEmpty(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  const bool empty = withStream(runtime, handleArg(ctx), [](MpegModule&, MpegStreamState& s) { return s.pictures.empty(); });
  setReturn32(ctx, empty ? 1 : 0);
}

void sceMpegClearRefBuff(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  if (const u32 table = movieState(runtime).words.refBufferTable) {
    // These offsets are table slots 0, 3, 6, 1, 4 and 7; slots 2, 5 and 8 are left alone. Empty
    // slots are skipped, and the answer is 1 even when the title has no table.
    for (u32 off : {0x0u, 0xCu, 0x18u, 0x4u, 0x10u, 0x1Cu}) {
      if (const u32 buffer = loadGuestU32(rdram, table + off)) storeGuestU32(rdram, buffer + 40, 0);
    }
  }
  setReturn32(ctx, 1);
}

void sceMpegSetDecodeMode(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  withStream(runtime, handleArg(ctx), [ctx](MpegModule&, MpegStreamState& s) { s.decodeMode = s32(arg32(ctx, GPR_A1)); });
  setReturn32(ctx, 0);
}

void sceMpegGetDecodeMode(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  setReturn32(ctx, withStream(runtime, handleArg(ctx), [](MpegModule&, MpegStreamState& s) { return s.decodeMode; }));
}

void sceMpegSetImageBuff(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  withStream(runtime, handleArg(ctx), [ctx](MpegModule&, MpegStreamState& s) { s.imageBuffer = arg32(ctx, GPR_A1); });
  setReturn32(ctx, 0);
}

void sceMpegDispWidth(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  // A fresh stream answers 320 here before a picture has set its size.
  setReturn32(ctx, withStream(runtime, handleArg(ctx), [](MpegModule&, MpegStreamState& s) { return s.width; }));
}

void sceMpegDispHeight(u8*, R5900Context* ctx, PS2Runtime* runtime) {
  setReturn32(ctx, withStream(runtime, handleArg(ctx), [](MpegModule&, MpegStreamState& s) { return s.height; }));
}

void sceMpegGetPictureRAW8(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  reportUnimplementedStub("sceMpegGetPictureRAW8", rdram, ctx, runtime);
}

void sceMpegGetPictureRAW8xy(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  reportUnimplementedStub("sceMpegGetPictureRAW8xy", rdram, ctx, runtime);
}

}  // namespace ps2_stubs
