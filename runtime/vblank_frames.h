// Dumps named by VBlank: the displayed picture is taken on the game thread as
// each chosen VBlank begins, so frame_N.png shows what VBlank N showed however
// late the host loop wakes; the host loop writes the files.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "runtime/host_ports.h"

class PS2Runtime;
class AudioFrameSource;
struct AutotestProfileState;

class VBlankFrames {
 public:
  // Every `every`-th VBlank from `every` on, and `last` (the run's limit,
  // off the schedule; 0 for none); `every` 0 takes nothing.
  VBlankFrames(PS2Runtime& runtime, uint64_t every, uint64_t last);
  // Game thread, as VBlank `count` begins. While `kQueueLimit` pictures wait
  // the new one is dropped (counted): a host that cannot keep up loses dumps,
  // not memory.
  void onVBlank(uint64_t count);
  // Host thread: writes every waiting picture through writeAutotestFrame;
  // true when at least one PNG was written.
  bool writeWaiting(const std::string& folder, AutotestProfileState& profile, AudioFrameSource* audio);
  uint64_t dropped() const;
  // The latest VBlank whose picture writeWaiting wrote (0: none yet).
  uint64_t lastWritten() const { return lastWritten_; }

  static constexpr size_t kQueueLimit = 16;

 private:
  struct Taken {
    uint64_t vblank = 0;
    CapturedDisplayFrame frame;
  };
  PS2Runtime& runtime_;
  const uint64_t every_;
  const uint64_t last_;
  mutable std::mutex mutex_;
  std::deque<Taken> waiting_;
  uint64_t dropped_ = 0;
  uint64_t lastWritten_ = 0;  // host thread only
};
