// The two-circuit merge drawn on the GPU at render scale into the merge
// image, which the zero-copy output then copies into its slot.
#pragma once

#include "gs/vulkan/gs_vulkan_impl.h"

// Records the merge of `first` over `second` (null with SLBG) into
// outputs.mergeColour's top-left `size`; false when it cannot be drawn.
bool recordDisplayMerge(GSVulkanBackend::Impl& v, RenderTarget& first, RenderTarget* second,
                        const GSDisplayCircuit& c1, const GSDisplayCircuit& c2, const GSDisplayState& state,
                        const SlotSize& size);
void destroyDisplayMerge(GSVulkanBackend::Impl& v);
