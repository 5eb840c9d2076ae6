#include "runtime/host/vblank_frames.h"

#include <utility>

#include "runtime/host/autotest.h"

VBlankFrames::VBlankFrames(PS2Runtime& runtime, uint64_t every, uint64_t last)
    : runtime_(runtime), every_(every), last_(last) {}

void VBlankFrames::onVBlank(uint64_t count) {
  // Nothing past the limit: the game thread runs on until the host loop stops it.
  if (every_ == 0 || count == 0 || (last_ && count > last_) || (count % every_ != 0 && count != last_)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_.size() >= kQueueLimit) {
      ++dropped_;
      return;
    }
  }
  Taken t;
  t.vblank = count;
  if (!captureDisplayedFrame(&runtime_, t.frame)) t.frame = CapturedDisplayFrame{};
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.push_back(std::move(t));
}

bool VBlankFrames::writeWaiting(const std::string& folder, AutotestProfileState& profile, AudioFrameSource* audio) {
  // Only what waits now: a game thread that takes pictures faster than they
  // are written must not keep this pass from ever ending.
  std::deque<Taken> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(waiting_);
  }
  bool written = false;
  for (Taken& t : batch) written |= writeAutotestFrame(&runtime_, t.vblank, folder, profile, audio, &t.frame);
  return written;
}

uint64_t VBlankFrames::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}
