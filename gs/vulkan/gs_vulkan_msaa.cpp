// Keeping a target's multisampled images and their one-sample copies in
// step: resolves before anything reads the one-sample image, and
// full-screen copies that fill the multisampled image after a load. The
// one-sample images are what loads write and readbacks read, so local
// memory only ever meets them.
#include "gs/vulkan/gs_vulkan_impl.h"

namespace {

// What a copy pipeline writes, and from which kind of image.
enum class CopyKind : u32 {
  ColourFromSingle,  // colour pass of the sample count; samples a one-sample colour image
  DepthFromSingle,   // depth pass of the sample count; samples a one-sample depth image
  DepthResolve,      // one-sample depth pass; fetches sample 0 of a multisampled depth image
};

// The sample index selects both the pass and the pipeline's sample count, so the two agree.
// DepthResolve is asked for with index 0, because it writes a one-sample image.
VkPipeline makeCopyPipeline(GSVulkanBackend::Impl& v, CopyKind kind, u32 sampleIndex) {
  const bool colour = kind == CopyKind::ColourFromSingle;
  PipelineShape shape;
  shape.pass = colour ? v.pipelines.renderPassLoad()[sampleIndex] : v.pipelines.depthPassLoad()[sampleIndex];
  shape.vertex = v.pipelines.fullscreenShader();
  shape.fragment = colour                           ? v.pipelines.colourCopyShader()
                   : kind == CopyKind::DepthResolve ? v.pipelines.msaaDepthCopyShader()
                                                    : v.pipelines.depthCopyShader();
  // Index 0, 1, 2 means 1, 2, 4 samples.
  shape.samples = 1u << sampleIndex;
  // Vulkan writes depth only while the depth test is enabled, so a depth copy turns on both, and
  // ALWAYS then makes the write unconditional.
  shape.depth.depthTestEnable = shape.depth.depthWriteEnable = colour ? VK_FALSE : VK_TRUE;
  shape.depth.depthCompareOp = VK_COMPARE_OP_ALWAYS;
  VkPipelineColorBlendAttachmentState attachment{};
  attachment.colorWriteMask = 15;
  // The depth passes have no colour attachment, so no blend state is given for them.
  if (colour) shape.attachment = &attachment;
  return v.pipelines.createPipeline(shape);
}

// Returns the cached pipeline or makes it on first use. A failure is not cached, so the next call
// tries again.
VkPipeline copyPipeline(GSVulkanBackend::Impl& v, CopyKind kind, u32 sampleIndex) {
  // The sample index takes the low two bits and the kind the bits above: DepthFromSingle at four
  // samples is 1 << 2 | 2 = 6. An index above 3 would run into another kind's keys.
  const u32 key = u32(kind) << 2 | sampleIndex;
  if (const auto found = v.pipelines.copyPipelines().find(key); found != v.pipelines.copyPipelines().end())
    return found->second;
  const VkPipeline pipeline = makeCopyPipeline(v, kind, sampleIndex);
  if (pipeline) v.pipelines.copyPipelines().emplace(key, pipeline);
  return pipeline;
}

// A framebuffer of the depth-only pass of the image's sample count.
VkFramebuffer depthFramebuffer(GSVulkanBackend::Impl& v, GpuImage& image) {
  // The view handle is the key, so an entry is good only as long as that view exists.
  if (const auto found = v.targets.depthFramebuffers().find(image.view); found != v.targets.depthFramebuffers().end())
    return found->second;
  // Turns the sample count back into a pass index: 1 gives 0, 2 gives 1, 4 or more gives 2.
  const u32 index = image.samples >= 4 ? 2 : image.samples >= 2 ? 1 : 0;
  VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  info.renderPass = v.pipelines.depthPassLoad()[index];
  info.attachmentCount = 1;
  info.pAttachments = &image.view;
  info.width = image.width;
  info.height = image.height;
  info.layers = 1;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  if (!info.renderPass || vkCreateFramebuffer(v.gpu.device(), &info, nullptr, &framebuffer) != VK_SUCCESS)
    return VK_NULL_HANDLE;
  v.targets.depthFramebuffers().emplace(image.view, framebuffer);
  return framebuffer;
}

// One full-screen triangle with `source` bound, in a pass over `framebuffer`.
bool drawFullscreen(GSVulkanBackend::Impl& v, VkRenderPass pass, VkFramebuffer framebuffer, VkPipeline pipeline,
                    VkImageView source, u32 width, u32 height) {
  // The copy has one source, and the white texture fills the second binding of the set.
  const VkDescriptorSet set = v.frameTextureSet(source, v.pipelines.whiteTexture().view);
  // Everything is checked before the pass begins, so a false return never leaves a render pass
  // open in the command buffer. Callers can pass in null handles from failed creation and rely on
  // this test.
  if (!pass || !framebuffer || !pipeline || !set) return false;
  const VkCommandBuffer commands = v.ring.frame().commandBuffer;
  VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  begin.renderPass = pass;
  begin.framebuffer = framebuffer;
  begin.renderArea = {{0, 0}, {width, height}};
  vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
  const VkViewport viewport{0, 0, float(width), float(height), 0.0f, 1.0f};
  const VkRect2D scissor{{0, 0}, {width, height}};
  vkCmdSetViewport(commands, 0, 1, &viewport);
  vkCmdSetScissor(commands, 0, 1, &scissor);
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, v.pipelines.gsPipelineLayout(), 0, 1, &set, 0,
                          nullptr);
  // No vertex buffer is bound; the vertex shader has to produce the three corners by itself.
  vkCmdDraw(commands, 3, 1, 0, 0);
  vkCmdEndRenderPass(commands);
  return true;
}

}  // namespace

// Brings the one-sample colour image up to date when the multisampled one has newer content. If
// recording cannot begin, msaaNewer stays set and a later call does the work.
void GSVulkanBackend::Impl::resolveColour(RenderTarget& target) {
  if (!target.msaaNewer || !target.msaa.image || !ring.beginRecording()) return;
  // The resolve command names the transfer source and destination layouts, so both images must be
  // in them by the time it is recorded.
  ring.prepareColourTransfer(target.msaa, target.colour);
  VkImageResolve region{};
  region.srcSubresource = region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.extent = {target.colour.width, target.colour.height, 1};
  vkCmdResolveImage(ring.frame().commandBuffer, target.msaa.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                    target.colour.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  target.msaaNewer = false;
}

// Fills the multisampled colour image from the one-sample image, the opposite direction to
// resolveColour. True also covers the case with nothing to do; on false the flags are untouched,
// so the copy is still pending.
bool GSVulkanBackend::Impl::initMsaaColour(RenderTarget& target) {
  if (!target.msaaNeedsInit || !target.msaa.image) return true;
  if (!ring.beginRecording()) return false;
  const VkFramebuffer framebuffer = targetFramebuffer(target, nullptr);
  ring.transitionImageLayout(target.colour, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  ring.transitionImageLayout(target.msaa, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  // A colour pass has a depth attachment even for a plain copy, so the scratch depth must be in
  // the layout the pass expects.
  ring.transitionImageLayout(target.scratchDepth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                             VK_IMAGE_ASPECT_DEPTH_BIT);
  const u32 index = sampleIndex();
  if (!drawFullscreen(*this, pipelines.renderPassLoad()[index], framebuffer,
                      copyPipeline(*this, CopyKind::ColourFromSingle, index), target.colour.view, target.msaa.width,
                      target.msaa.height))
    return false;
  // Both images now hold the same picture, so a resolve would be wasted and msaaNewer is cleared
  // as well.
  target.msaaNeedsInit = target.msaaNewer = false;
  return true;
}

// Here `depth` is the multisampled image and `single` its one-sample copy. Without `single` there
// is no second image to keep in step, and the call succeeds at once.
bool GSVulkanBackend::Impl::initMsaaDepth(DepthTarget& target) {
  if (!target.msaaNeedsInit || !target.single.image) return true;
  if (!ring.beginRecording()) return false;
  ring.transitionImageLayout(target.single, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
  ring.transitionImageLayout(target.depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
  const u32 index = sampleIndex();
  // The framebuffer takes its pass from the image's own sample count, while the pass and pipeline
  // come from sampleIndex(). The target must therefore have been made with the current sample
  // count.
  if (!drawFullscreen(*this, pipelines.depthPassLoad()[index], depthFramebuffer(*this, target.depth),
                      copyPipeline(*this, CopyKind::DepthFromSingle, index), target.single.view, target.depth.width,
                      target.depth.height))
    return false;
  target.msaaNeedsInit = false;
  return true;
}

// vkCmdResolveImage handles colour only, so depth is resolved by drawing. No flag tells whether
// `depth` is newer: each call on a target with `single` records the draw again, and callers decide
// when it is needed.
bool GSVulkanBackend::Impl::resolveDepth(DepthTarget& target) {
  if (!target.single.image) return true;
  if (!ring.beginRecording()) return false;
  // The layouts are the reverse of initMsaaDepth's: the multisampled image is read and the
  // one-sample image is written.
  ring.transitionImageLayout(target.depth, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
  ring.transitionImageLayout(target.single, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                             VK_IMAGE_ASPECT_DEPTH_BIT);
  return drawFullscreen(*this, pipelines.depthPassLoad()[0], depthFramebuffer(*this, target.single),
                        copyPipeline(*this, CopyKind::DepthResolve, 0), target.depth.view, target.single.width,
                        target.single.height);
}

// Besides the copy pipelines this releases the full-screen vertex shader, which the display merge
// also builds its pipeline from, so no such pipeline can be made after it.
void PipelineSet::destroyCopyObjects() {
  if (!gpu_.device()) return;
  for (auto& [key, pipeline] : copyPipelines_) vkDestroyPipeline(gpu_.device(), pipeline, nullptr);
  copyPipelines_.clear();
  // The loop goes over addresses so that the members themselves are nulled, which makes a second
  // call harmless.
  for (VkShaderModule* module : {&fullscreenShader_, &colourCopyShader_, &depthCopyShader_, &msaaDepthCopyShader_}) {
    if (*module) vkDestroyShaderModule(gpu_.device(), *module, nullptr);
    *module = VK_NULL_HANDLE;
  }
}
