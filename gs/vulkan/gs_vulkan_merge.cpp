/*
 * Draws the two display circuits into one off-screen colour image with a single full-screen
 * triangle. The entry point resolves and transitions the source images, packs the circuits'
 * placement and mode bits into push constants, and records one render pass into the current
 * frame's command buffer. Image, depth, framebuffer, shader and pipeline live in the display's
 * shared outputs and are reused from call to call until a larger size is asked for or they are
 * destroyed.
 */
#include "gs/vulkan/gs_vulkan_merge.h"

#include <algorithm>

namespace {

using Impl = GSVulkanBackend::Impl;

const u32 kMergeWords[] = {
#include "display_merge_frag.inc"
};

// Push constant block of 56 bytes: four pairs of s32 take 32, the background 16, mode and alp 8.
// The fragment shader reads it by offset, so the member order must change together with the
// shader.
struct MergeConstants {
  s32 origin1[2], size1[2], origin2[2], size2[2];
  u32 background[4];
  u32 mode, alp;
};
// 64 bytes is the push constant range createLayoutsAndPools declares, so a bigger block could not
// be pushed through that layout.
static_assert(sizeof(MergeConstants) <= 64);

bool makePipeline(Impl& v) {
  SharedOutputs& o = v.display.outputs();
  if (o.mergePipeline) return true;
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = sizeof kMergeWords;
  info.pCode = kMergeWords;
  // The module is kept apart from the pipeline, so a retry after a failed pipeline creation does
  // not make it a second time.
  if (!o.mergeShader && vkCreateShaderModule(v.gpu.device(), &info, nullptr, &o.mergeShader) != VK_SUCCESS) return false;
  PipelineShape shape;
  // Index 0 is the one-sample pass, the same one makeImages builds the framebuffer for; the two
  // must stay compatible.
  shape.pass = v.pipelines.renderPassLoad()[0];
  shape.vertex = v.pipelines.fullscreenShader();
  shape.fragment = o.mergeShader;
  // With ALWAYS the result does not depend on what the depth image happens to hold.
  shape.depth.depthCompareOp = VK_COMPARE_OP_ALWAYS;
  VkPipelineColorBlendAttachmentState attachment{};
  attachment.colorWriteMask = 15;
  shape.attachment = &attachment;
  o.mergePipeline = v.pipelines.createPipeline(shape);
  return o.mergePipeline != VK_NULL_HANDLE;
}

bool makeImages(Impl& v, u32 width, u32 height) {
  SharedOutputs& o = v.display.outputs();
  // The images only grow: a smaller request draws into a corner of the larger ones. The
  // framebuffer is made last, so a null one also marks an earlier attempt that failed half way.
  if (o.mergeFramebuffer && o.mergeColour.width >= width && o.mergeColour.height >= height) return true;
  // Each side keeps its larger value, so sizes that alternate do not cause a rebuild every time:
  // holding 640x448 and asked for 512x512, it makes 640x512.
  width = std::max({width, o.mergeColour.width, 64u});
  height = std::max({height, o.mergeColour.height, 64u});
  destroyDisplayMerge(v);  // the pipeline goes too; it is made again below
  if (!v.gpu.createImage(width, height, VK_FORMAT_R8G8B8A8_UNORM,
                         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                         VK_IMAGE_ASPECT_COLOR_BIT, o.mergeColour) ||
      !v.gpu.createImage(width, height, VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                         VK_IMAGE_ASPECT_DEPTH_BIT, o.mergeDepth))
    return false;
  // Colour then depth, the attachment order set by makeRenderPass.
  const VkImageView views[] = {o.mergeColour.view, o.mergeDepth.view};
  VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  info.renderPass = v.pipelines.renderPassLoad()[0];
  info.attachmentCount = 2;
  info.pAttachments = views;
  info.width = width;
  info.height = height;
  info.layers = 1;
  return vkCreateFramebuffer(v.gpu.device(), &info, nullptr, &o.mergeFramebuffer) == VK_SUCCESS;
}

// Scales a circuit's rectangle to render pixels: dbx 10 and width 640 at sx 2 give origin 20 and
// size 1280.
void place(const GSDisplayCircuit& c, u32 sx, u32 sy, s32 origin[2], s32 size[2]) {
  origin[0] = s32(c.dbx * sx);
  origin[1] = s32(c.dby * sy);
  size[0] = s32(c.width * sx);
  size[1] = s32(c.height * sy);
}

}  // namespace

bool recordDisplayMerge(Impl& v, RenderTarget& first, RenderTarget* second, const GSDisplayCircuit& c1,
                        const GSDisplayCircuit& c2, const GSDisplayState& state, const SlotSize& size) {
  // makeImages has to come before makePipeline, because growing the images throws the pipeline
  // away.
  if (!v.ring.beginRecording() || !makeImages(v, size.width, size.height) || !makePipeline(v)) return false;
  // Resolves come before the transitions below, since a resolve leaves the one-sample image in a
  // transfer layout.
  v.resolveColour(first);
  if (second) v.resolveColour(*second);
  // Both bindings of the set need a valid view, so the first image stands in when there is no
  // second.
  const VkImageView secondView = second ? second->colour.view : first.colour.view;
  const VkDescriptorSet set = v.frameTextureSet(first.colour.view, secondView);
  if (!set) return false;
  v.ring.transitionImageLayout(first.colour, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  if (second)
    v.ring.transitionImageLayout(second->colour, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  SharedOutputs& o = v.display.outputs();
  v.ring.transitionImageLayout(o.mergeColour, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  v.ring.transitionImageLayout(o.mergeDepth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                               VK_IMAGE_ASPECT_DEPTH_BIT);

  MergeConstants k{};
  place(c1, v.scaleX(), v.scaleY(), k.origin1, k.size1);
  place(c2, v.scaleX(), v.scaleY(), k.origin2, k.size2);
  // Unpacks one byte per channel: 0x332211 gives 0x11, 0x22, 0x33. The fourth entry stays 0.
  for (u32 i = 0; i < 3; ++i) k.background[i] = u32(state.bgcolor >> (8 * i)) & 0xFF;
  const bool mmod = (state.pmode >> 5) & 1, slbg = (state.pmode >> 7) & 1;
  // Bits 0 to 4 in order: mmod, slbg, first circuit PSMCT24, first 16-bit, second 16-bit. A pmode
  // of 0xA0 with two 16-bit circuits gives 1 + 2 + 8 + 16 = 27.
  k.mode = (mmod ? 1u : 0u) | (slbg ? 2u : 0u) | (c1.psm == PSMCT24 ? 4u : 0u) | (frame16(c1.psm) ? 8u : 0u) |
           (frame16(c2.psm) ? 16u : 0u);
  k.alp = u32(state.pmode >> 8) & 0xFF;

  const VkCommandBuffer commands = v.ring.frame().commandBuffer;
  VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  begin.renderPass = v.pipelines.renderPassLoad()[0];
  begin.framebuffer = o.mergeFramebuffer;
  // Only the requested corner is drawn, as the image may be larger than this call needs.
  begin.renderArea = {{0, 0}, {size.width, size.height}};
  vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
  const VkViewport viewport{0, 0, float(size.width), float(size.height), 0.0f, 1.0f};
  const VkRect2D scissor{{0, 0}, {size.width, size.height}};
  vkCmdSetViewport(commands, 0, 1, &viewport);
  vkCmdSetScissor(commands, 0, 1, &scissor);
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, o.mergePipeline);
  vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, v.pipelines.gsPipelineLayout(), 0, 1, &set, 0,
                          nullptr);
  vkCmdPushConstants(commands, v.pipelines.gsPipelineLayout(), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                     0, sizeof k, &k);
  vkCmdDraw(commands, 3, 1, 0, 0);
  vkCmdEndRenderPass(commands);
  return true;
}

// Also called by makeImages before it grows the images. Handles are nulled so that the make
// functions see them as missing and build them again.
void destroyDisplayMerge(Impl& v) {
  SharedOutputs& o = v.display.outputs();
  if (v.gpu.device()) {
    if (o.mergeFramebuffer) vkDestroyFramebuffer(v.gpu.device(), o.mergeFramebuffer, nullptr);
    if (o.mergePipeline) vkDestroyPipeline(v.gpu.device(), o.mergePipeline, nullptr);
    if (o.mergeShader) vkDestroyShaderModule(v.gpu.device(), o.mergeShader, nullptr);
  }
  o.mergeFramebuffer = VK_NULL_HANDLE;
  o.mergePipeline = VK_NULL_HANDLE;
  o.mergeShader = VK_NULL_HANDLE;
  v.gpu.destroyImage(o.mergeColour);
  v.gpu.destroyImage(o.mergeDepth);
}
