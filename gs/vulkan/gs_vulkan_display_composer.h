// The display part of the backend: the remembered display read, the output
// slots shared with the presenter and the objects that draw frame
// interpolation's guide.
#pragma once

#include "gs/vulkan/gs_vulkan_display.h"
#include "gs/vulkan/gs_vulkan_guide.h"
#include "gs/vulkan/gs_vulkan_slots.h"

struct DisplayComposer {
  DisplayReadCache displayRead;
  SharedOutputs outputs;
  GuideObjects guideObjects;  // guide mode (gs_vulkan_guide.cpp)
};
