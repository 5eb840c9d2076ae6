// The display part of the backend: the remembered display read, the output
// slots shared with the presenter and the objects that draw frame
// interpolation's guide.
#pragma once

#include "gs/vulkan/gs_vulkan_display.h"
#include "gs/vulkan/gs_vulkan_guide.h"
#include "gs/vulkan/gs_vulkan_slots.h"

class DisplayComposer {
 public:
  DisplayReadCache& displayRead() { return displayRead_; }
  const DisplayReadCache& displayRead() const { return displayRead_; }
  SharedOutputs& outputs() { return outputs_; }
  const SharedOutputs& outputs() const { return outputs_; }
  // Guide mode's objects (gs_vulkan_guide.cpp).
  GuideObjects& guideObjects() { return guideObjects_; }

 private:
  DisplayReadCache displayRead_;
  SharedOutputs outputs_;
  GuideObjects guideObjects_;
};
