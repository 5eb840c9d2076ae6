// Frame interpolation's guide: each frame buffer that shows a depth-tested
// scene keeps a guide image at GS resolution for the presenter's motion
// search: red and blue the scene's depth (taken from its depth buffer
// before anything rewrites it), green where overlays without depth were
// drawn over it. The composition copies the displayed rectangle of it into
// the output slot's guide. Nothing here runs outside guide mode, so colour
// and depth results are the same with it on or off.
#pragma once

#include "gs/gs_types.h"
#include "gs/vulkan/gs_vulkan_backend.h"
#include "gs/vulkan/gs_vulkan_draw_types.h"

#include <vector>

// The objects that draw into guide images; made on first need in guide
// mode, destroyed when it goes off.
struct GuideObjects {
  VkRenderPass pass = VK_NULL_HANDLE;  // one RGBA8 attachment, loaded and stored
  VkShaderModule depthShader = VK_NULL_HANDLE, depthShaderMs = VK_NULL_HANDLE, maskShader = VK_NULL_HANDLE;
  VkPipeline depthPipeline = VK_NULL_HANDLE, depthPipelineMs = VK_NULL_HANDLE, maskPipeline = VK_NULL_HANDLE;
};

// The overlay draws of one flush piece, by batch index, replayed into
// their targets' guides once the piece's draws are recorded.
using GuideRecords = std::vector<u32>;

// The draw's GuideClass bits; `target` is the frame it draws into.
u8 guideClassOf(const GSPrimitiveRecord& record, const DrawBatch& batch, const RenderTarget& target);

// Extra usage of depth images in guide mode, so the depth guide can sample them.
VkImageUsageFlags guideDepthUsage(const GSVulkanBackend::Impl& v);

// The depth guide of the frame whose scene last wrote the batch's depth
// buffer, when the batch is about to rewrite that depth for another
// purpose (a reset, or another frame's scene); null when none is due.
RenderTarget* guideCaptureDue(GSVulkanBackend::Impl& v, const DrawBatch& batch);
// Outside a render pass: the target's guide takes red and blue from the
// depth target; false when a resource is missing (nothing is recorded).
bool drawDepthGuide(GSVulkanBackend::Impl& v, RenderTarget& target, DepthTarget& depth);
// The same from the depth target its pending scene wrote, when that one
// still holds it.
void updateTargetGuide(GSVulkanBackend::Impl& v, RenderTarget& target);

// Outside a render pass: begins the guide pass over the target's guide
// image (made, and cleared when new); false when it cannot.
bool beginGuidePass(GSVulkanBackend::Impl& v, RenderTarget& target);

// After batch `index` is recorded: the guide state of its target follows
// the draw's class, and overlay draws join `records`.
void noteGuideDraw(GSVulkanBackend::Impl& v, GuideRecords& records, u32 index);
// Outside a render pass: draws the recorded overlays into their targets'
// guides (green), from the piece's vertices.
void replayGuideDraws(GSVulkanBackend::Impl& v, GuideRecords& records, VkDeviceSize vertexOffset, u32 baseVertex);

// Records the slot guide's content: the source target's guide from (x, y)
// over width x height GS pixels, copied or scaled (nearest) to the slot
// guide's size; (0, 0, 0, 1) when the source has none.
void recordSlotGuide(GSVulkanBackend::Impl& v, GpuImage& slot, RenderTarget* source, u32 x, u32 y, u32 width,
                     u32 height);

// The backend's side of a change of guide mode, after pending draws were
// flushed: on, depth targets that cannot be sampled are made again; off,
// every guide image and guide object goes.
void switchGuideMode(GSVulkanBackend::Impl& v, bool on);
void destroyGuideObjects(GSVulkanBackend::Impl& v);
