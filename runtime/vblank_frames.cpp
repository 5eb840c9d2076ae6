/*
 * Passes displayed pictures from the game thread to the host thread through a mutex-guarded queue,
 * oldest first. Capturing and file writing both run outside the lock, so neither thread holds up
 * the other during slow work.
 */
#include "runtime/vblank_frames.h"

#include <utility>

#include "runtime/autotest.h"

VBlankFrames::VBlankFrames(PS2Runtime& runtime, uint64_t every, uint64_t last)
    : runtime_(runtime), every_(every), last_(last) {}

void VBlankFrames::onVBlank(uint64_t count) {
  // With every 60 and last 130, counts 60, 120 and 130 pass; count 0 never does.
  if (every_ == 0 || count == 0 || (count % every_ != 0 && count != last_)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_.size() >= kQueueLimit) {
      ++dropped_;
      return;
    }
  }
  Taken t;
  t.vblank = count;
  // A failed capture still queues an empty frame under its VBlank number.
  if (!captureDisplayedFrame(&runtime_, t.frame)) t.frame = CapturedDisplayFrame{};
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.push_back(std::move(t));
}

bool VBlankFrames::writeWaiting(const std::string& folder, AutotestProfileState& profile, AudioFrameSource* audio) {
  bool written = false;
  for (;;) {
    Taken t;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (waiting_.empty()) break;
      t = std::move(waiting_.front());
      waiting_.pop_front();
    }
    const bool ok = writeAutotestFrame(&runtime_, t.vblank, folder, profile, audio, &t.frame);
    if (ok) lastWritten_ = t.vblank;
    written |= ok;
  }
  return written;
}

uint64_t VBlankFrames::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}
