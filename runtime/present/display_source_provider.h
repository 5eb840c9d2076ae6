// Adapts the runtime's DisplayFrameSource (a copy of the displayed frame)
// to the presenter's DisplayFrameProvider.
#pragma once

#include "runtime/host_ports.h"
#include "runtime/present/frame_upload.h"

namespace ps2_present {

class DisplaySourceFrameProvider final : public DisplayFrameProvider {
 public:
  explicit DisplaySourceFrameProvider(DisplayFrameSource* source) : source_(source) {}
  void captureDisplayFrame() override { have_ = source_ && source_->captureDisplayFrame(frame_); }
  bool readCapturedFrame(const std::function<void(const FrameView&)>& consumer) override {
    // A buffer shorter than its stated size is no frame (never read past it).
    if (!have_ || !frame_.present() ||
        frame_.pixels.size() < static_cast<size_t>(frame_.width) * frame_.height * 4)
      return false;
    consumer(FrameView{frame_.pixels.data(), frame_.width, frame_.height, 0});
    return true;
  }

 private:
  DisplayFrameSource* source_;
  CapturedDisplayFrame frame_;
  bool have_ = false;
};

}  // namespace ps2_present
