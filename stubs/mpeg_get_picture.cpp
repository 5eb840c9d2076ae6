// sceMpegGetPicture: one decoded picture per call, paced to the VBlank count
// by its time stamp, synced to the movie audio and written to the title's
// image buffer as 16×16 macroblock strips. A call that finds no picture yet,
// or one not yet due, blocks its thread and runs again when woken.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "audio/player/sound_driver_player.h"
#include "kernel/ee_scheduler.h"
#include "mpeg/picture_delivery.h"
#include "stubs/libcdvd.h"
#include "stubs/mpeg_movie_state.h"
#include "runtime/ps2_runtime.h"

namespace ps2_stubs {
namespace {

using mpeg::MpegModule;
using mpeg::MpegStreamState;

constexpr size_t kRefillBelowPictures = 112;
constexpr u64 kRefillBytes = 0x100000;
constexpr u32 kOpaqueBlack = 0x80000000;

struct PictureStep {
  enum Kind { Deliver, WaitForPicture, WaitForVBlank } kind = Deliver;
  u64 waitCount = 0;
  bool have = false;
  mpeg::DecodedPicture picture;
  s32 width = 0;
  s32 height = 0;
  u32 frameIndex = 0;
};

// A verbose line of one family, at most `limit` per process.
bool verboseLine(std::atomic<int>& count, int limit) {
  return verboseLogsEnabled() && count.fetch_add(1, std::memory_order_relaxed) < limit;
}

void logStep(u32 handle, const PictureStep& step, u64 now, size_t dropped) {
  static std::atomic<int> frames{0}, waits{0}, drops{0};
  if (step.kind == PictureStep::WaitForVBlank && verboseLine(waits, 64)) {
    std::fprintf(stderr, "[velquor:mpeg-getpic-wait-vsync] mpeg=0x%x now=%llu until=%llu\n", handle,
                 (unsigned long long)(now >> 32), (unsigned long long)step.waitCount);
  }
  if (dropped && verboseLine(drops, 64))
    std::fprintf(stderr, "[velquor:boot175-av-sync] stage=drop mpeg=0x%x dropped=%zu\n", handle, dropped);
  if (step.have && verboseLine(frames, 256)) {
    std::fprintf(stderr, "[velquor:mpeg-frame] mpeg=0x%x index=%u size=%dx%d pts=%lld vblank=%llu\n", handle,
                 step.frameIndex, step.width, step.height, (long long)step.picture.pts,
                 (unsigned long long)(now >> 32));
  }
}

bool wantsRefill(MpegModule& m, u32 handle) {
  std::lock_guard lock(m.mutex());
  const mpeg::MpegModuleState& st = m.stateLocked();
  const auto it = st.streams.find(handle);
  return it != st.streams.end() && it->second.generation == st.generation && !st.streamStopped &&
         it->second.sawInput && it->second.pictures.size() <= kRefillBelowPictures;
}

// Steps 4 to 8 of a call: what it delivers or waits for. Mutex held.
PictureStep choosePicture(MpegModule& m, MpegStreamState& s, u64 now, double clock, size_t& dropped) {
  PictureStep step;
  if (s.pictures.empty()) {
    if (!m.stateLocked().streamStopped && !s.ended) {
      step.kind = PictureStep::WaitForPicture;
      return step;
    }
    step.width = s.width;
    step.height = s.height;
    step.frameIndex = s.served;
    return step;
  }
  mpeg::PacedPicture paced = mpeg::paceFrontPicture(s, now);
  if (paced.wait) {
    step.kind = PictureStep::WaitForVBlank;
    step.waitCount = paced.waitCount;
    return step;
  }
  dropped = mpeg::dropLatePictures(s, clock, paced);
  step.picture = mpeg::takeFrontPicture(s, clock, paced, step.frameIndex);
  step.have = true;
  step.width = s.width;
  step.height = s.height;
  return step;
}

// Row by row into the strip layout; a row reaching the end of its memory is
// cut there.
void writeStripRows(u8* rdram, u32 image, u32 strips, u32 rows, const mpeg::DecodedPicture* picture) {
  u8 row[mpeg::kStripRowBytes];
  if (!picture) {
    for (u32 i = 0; i < 16; ++i) std::memcpy(row + 4 * i, &kOpaqueBlack, 4);
  }
  for (u32 strip = 0; strip < strips; ++strip) {
    for (u32 r = 0; r < rows; ++r) {
      if (picture) mpeg::encodeStripRow(*picture, strip, r, row);
      u8* host = nullptr;
      const u32 at = image + (strip * rows + r) * u32(mpeg::kStripRowBytes);
      if (const u32 n = guestRangeBytes(rdram, at, u32(mpeg::kStripRowBytes), host)) std::memcpy(host, row, n);
    }
  }
}

void deliver(u8* rdram, R5900Context* ctx, const PictureStep& step) {
  const u32 handle = arg32(ctx, GPR_A0), image = arg32(ctx, GPR_A1);
  storeGuestU32(rdram, handle + 0, u32(step.width));
  storeGuestU32(rdram, handle + 4, u32(step.height));
  storeGuestU32(rdram, handle + 8, step.frameIndex);
  if (const u32 work = loadGuestU32(rdram, handle + 64)) {
    storeGuestU32(rdram, work + 0xB0, 1);
    storeGuestU32(rdram, work + 0xD8, (image & 0x0FFFFFFF) | 0x20000000);
    storeGuestU32(rdram, work + 0xE4, arg32(ctx, GPR_A2));
    storeGuestU64(rdram, work + 0xDC, 0);
  }
  if (step.have && image && step.width > 0 && step.height > 0) {
    writeStripRows(rdram, image, u32(step.width + 15) / 16, u32(step.height + 15) / 16 * 16, &step.picture);
  } else if (!step.have && step.frameIndex == 0 && image) {
    const u32 strips = step.width > 0 ? u32(step.width + 15) / 16 : 20;
    const u32 rows = step.height > 0 ? u32(step.height + 15) / 16 * 16 : 240;
    writeStripRows(rdram, image, strips, rows, nullptr);
  }
  setReturn32(ctx, 0);
}

// The call again once the wait ends, unless the wait ended with an error
// (the handle was deleted), which the title then sees in v0.
EeContinuation resumeGetPicture(u8* rdram, PS2Runtime* runtime) {
  return [rdram, runtime](R5900Context& resumed) {
    if (s32(resumed.gpr[GPR_V0].w[0]) < 0) return;
    sceMpegGetPicture(rdram, &resumed, runtime);
  };
}

}  // namespace

void sceMpegGetPicture(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const u32 handle = arg32(ctx, GPR_A0);
  MpegModule& m = movieModule(runtime);
  EeScheduler* k = schedulerOf(runtime);
  double clock = -1.0;
  if (audio::SoundDriverPlayer* player = runtime->soundPlayer()) {
    player->pumpMovieAudio();
    clock = player->movieAudioClock();
  }
  if (wantsRefill(m, handle)) refillMovieStream(runtime, kRefillBytes);
  mpeg::StreamEvents events;
  {
    std::lock_guard lock(m.mutex());
    takePendingEvents(m, handle, events, 1);
  }
  runStreamCallbacks(rdram, ctx, runtime, events);
  PictureStep step;
  const u64 now = k ? k->vblankCount() << 32 : 0;
  size_t dropped = 0;
  {
    std::lock_guard lock(m.mutex());
    step = choosePicture(m, m.streamLocked(handle), now, clock, dropped);
  }
  logStep(handle, step, now, dropped);
  if (step.kind != PictureStep::Deliver) {
    // Without a kernel nothing can wait: the call returns with nothing new.
    if (!k) return setReturn32(ctx, 0);
    k->enterKernel(ctx, rdram);
    if (step.kind == PictureStep::WaitForPicture)
      k->waitWithContinuation(WAIT_EVENT_KEY_MOVIE, kMovieWaitKey, handle, resumeGetPicture(rdram, runtime));
    k->waitForEvent(step.waitCount - 1, 0, resumeGetPicture(rdram, runtime));
  }
  deliver(rdram, ctx, step);
}

}  // namespace ps2_stubs
