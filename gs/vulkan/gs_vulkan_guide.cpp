// Guide images and the objects that draw into them: the guide render
// pass, the depth-guide pipelines (one-sample and multisampled depth) and
// the overlay-mask pipeline; the depth guide pass; the slot guide copy; and
// the backend's side of switching guide mode.
#include "gs/vulkan/gs_vulkan_impl.h"

#include <algorithm>

namespace {

using Impl = GSVulkanBackend::Impl;

// SPIR-V words are kept as u32 arrays, which gives vkCreateShaderModule the four-byte alignment it
// requires.
const u32 kDepthGuideWords[] = {
#include "depth_guide_frag.inc"
};
const u32 kDepthGuideMsWords[] = {
#include "depth_guide_ms_frag.inc"
};
const u32 kGuideMaskWords[] = {
#include "guide_mask_frag.inc"
};

// The depth guide's push constants: guide pixel to depth texel.
struct DepthGuideConstants {
  // drawDepthGuide leaves `origin` and `destination` at zero, so the guide's top-left pixel
  // matches the depth image's top-left texel.
  float origin[2] = {0, 0};
  float scale[2] = {1, 1};
  s32 last[2] = {0, 0};
  s32 destination[2] = {0, 0};
};
// The struct is pushed as raw bytes from offset 0, so padding or a new field would shift what the
// shader reads.
static_assert(sizeof(DepthGuideConstants) == 32);

// Zero red and blue mean no depth, zero green means no overlay; alpha stays 1 throughout.
constexpr VkClearColorValue kNothingKnown{{0.0f, 0.0f, 0.0f, 1.0f}};

// Taking the array by reference keeps its length, so `sizeof words` is the byte count Vulkan
// wants. A module that already exists is kept, which lets a later retry go on from a partial
// failure without losing a handle.
template <size_t N>
bool makeModule(VkDevice device, const u32 (&words)[N], VkShaderModule& module) {
  if (module) return true;
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = sizeof words;
  info.pCode = words;
  return vkCreateShaderModule(device, &info, nullptr, &module) == VK_SUCCESS;
}

VkRenderPass makeGuidePass(VkDevice device) {
  constexpr VkImageLayout layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  VkAttachmentDescription a{};
  a.format = VK_FORMAT_R8G8B8A8_UNORM;
  a.samples = VK_SAMPLE_COUNT_1_BIT;
  // Depth and overlays arrive in separate passes over the same image, so each pass must load what
  // the earlier ones left.
  a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // Equal layouts mean the pass does no transition itself: the image must already be a colour
  // attachment when the pass begins.
  a.initialLayout = a.finalLayout = layout;
  const VkAttachmentReference reference{0, layout};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &reference;
  VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  info.attachmentCount = 1;
  info.pAttachments = &a;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  VkRenderPass pass = VK_NULL_HANDLE;
  return vkCreateRenderPass(device, &info, nullptr, &pass) == VK_SUCCESS ? pass : VK_NULL_HANDLE;
}

// `mask` picks the guide channels the pipeline writes.
VkPipeline makeGuidePipeline(Impl& v, VkShaderModule vertex, VkShaderModule fragment, bool hostVertices,
                             VkColorComponentFlags mask) {
  PipelineShape shape;
  // The pass must exist before any guide pipeline is made; ensureGuideObjects creates it first.
  shape.pass = v.display.guideObjects().pass;
  shape.vertex = vertex;
  shape.fragment = fragment;
  if (hostVertices) shape.input = hostVertexInput();
  VkPipelineColorBlendAttachmentState attachment{};
  // Channels outside the mask keep their values, so the depth and overlay pipelines can run in
  // either order without erasing each other's work.
  attachment.colorWriteMask = mask;
  shape.attachment = &attachment;
  return v.pipelines.createPipeline(shape);
}

// True once the pass and the mask pipeline exist (and the depth pipeline
// where depth can be sampled); a missing piece is tried again next time.
bool ensureGuideObjects(Impl& v) {
  if (!v.display.outputs().guideMode || !v.gpuActive()) return false;
  GuideObjects& g = v.display.guideObjects();
  if (g.pass && g.maskPipeline && (!v.gpu.depthSamplingSupported() || g.depthPipeline)) return true;
  if (!g.pass && !(g.pass = makeGuidePass(v.gpu.device()))) return false;
  // Green is left out: overlays are often replayed before the depth guide is drawn, and their
  // marks must survive it.
  constexpr VkColorComponentFlags depthChannels =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  if (v.gpu.depthSamplingSupported()) {
    if (!g.depthPipeline && makeModule(v.gpu.device(), kDepthGuideWords, g.depthShader))
      g.depthPipeline = makeGuidePipeline(v, v.pipelines.fullscreenShader(), g.depthShader, false, depthChannels);
    if (v.maxMsaaSamples > 1 && !g.depthPipelineMs && makeModule(v.gpu.device(), kDepthGuideMsWords, g.depthShaderMs))
      g.depthPipelineMs = makeGuidePipeline(v, v.pipelines.fullscreenShader(), g.depthShaderMs, false, depthChannels);
  }
  if (!makeModule(v.gpu.device(), kGuideMaskWords, g.maskShader)) return false;
  if (!g.maskPipeline)
    g.maskPipeline = makeGuidePipeline(v, v.pipelines.gsVertexShader(), g.maskShader, true, VK_COLOR_COMPONENT_G_BIT);
  // Only the mask pipeline decides success here. A missing depth pipeline does not stop overlays,
  // and drawDepthGuide checks for its own.
  return g.maskPipeline != VK_NULL_HANDLE;
}

// Guide framebuffers share the map of the colour and depth ones; the null second view stands for
// no depth attachment.
std::pair<VkImageView, VkImageView> guideFramebufferKey(const GpuImage& image) { return {image.view, VK_NULL_HANDLE}; }

// The target's guide image at GS resolution (at least 64 x 64) with its
// framebuffer; a new one holds nothing.
bool ensureTargetGuide(Impl& v, RenderTarget& t) {
  if (!ensureGuideObjects(v)) return false;
  // A 640 x 32 target, for example, gets a 640 x 64 guide.
  const u32 width = std::max(t.width, 64u), height = std::max(t.height, 64u);
  GpuImage& image = t.guide.image;
  // The framebuffer is checked along with the size, because beginGuidePass looks it up with at()
  // and relies on it being there.
  if (image.image && image.width == width && image.height == height &&
      v.targets.framebuffers().count(guideFramebufferKey(image)))
    return true;
  v.targets.retireImage(image);
  // The new image has undefined content and the pass loads it, so it must be cleared first. Until
  // something is drawn, recordSlotGuide must not copy from it either.
  t.guide.needsClear = true;
  t.guide.drawn = false;
  // Transfer destination serves the clear, transfer source the copy into the slot, and colour
  // attachment the guide pass.
  constexpr VkImageUsageFlags usage =
      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (!v.gpu.createImage(width, height, VK_FORMAT_R8G8B8A8_UNORM, usage, VK_IMAGE_ASPECT_COLOR_BIT, image))
    return false;
  VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  info.renderPass = v.display.guideObjects().pass;
  info.attachmentCount = 1;
  info.pAttachments = &image.view;
  info.width = width;
  info.height = height;
  info.layers = 1;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  if (vkCreateFramebuffer(v.gpu.device(), &info, nullptr, &framebuffer) != VK_SUCCESS) {
    // No recorded command names this image yet, so it can be destroyed at once instead of retired.
    v.gpu.destroyImage(image);
    return false;
  }
  v.targets.framebuffers().emplace(guideFramebufferKey(image), framebuffer);
  return true;
}

// Must be called outside a render pass, where Vulkan forbids this clear. The image is left in the
// transfer layout, so the caller moves it on to the one it needs.
void clearToNothingKnown(Impl& v, GpuImage& image) {
  v.ring.transitionImageLayout(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(v.ring.frame().commandBuffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &kNothingKnown,
                       1, &all);
}

}  // namespace

VkImageUsageFlags guideDepthUsage(const Impl& v) {
  return v.display.outputs().guideMode && v.gpu.depthSamplingSupported() ? VK_IMAGE_USAGE_SAMPLED_BIT : 0;
}

// On true the render pass is open and the caller has to end it; on false nothing was begun.
bool beginGuidePass(Impl& v, RenderTarget& t) {
  if (!ensureTargetGuide(v, t)) return false;
  GpuImage& image = t.guide.image;
  // Besides new images, this serves frames whose picture was replaced: noteGuideDraw only sets the
  // flag, and the clear waits until something is drawn into the guide again.
  if (t.guide.needsClear) clearToNothingKnown(v, image);
  t.guide.needsClear = false;
  v.ring.transitionImageLayout(image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  begin.renderPass = v.display.guideObjects().pass;
  begin.framebuffer = v.targets.framebuffers().at(guideFramebufferKey(image));
  begin.renderArea = {{0, 0}, {image.width, image.height}};
  vkCmdBeginRenderPass(v.ring.frame().commandBuffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
  return true;
}

bool drawDepthGuide(Impl& v, RenderTarget& t, DepthTarget& d) {
  // ensureTargetGuide has to run before the pipeline is chosen below, since it creates the
  // pipelines on first need.
  if (!v.display.outputs().guideMode || !t.guide.pending || !v.gpu.depthSamplingSupported() || !d.depth.image ||
      !v.ring.beginRecording() || !ensureTargetGuide(v, t))
    return false;
  // A multisampled depth image needs a different sampler type in the shader, hence the second
  // pipeline.
  const VkPipeline pipeline =
      d.depth.samples > 1 ? v.display.guideObjects().depthPipelineMs : v.display.guideObjects().depthPipeline;
  const VkDescriptorSet set =
      pipeline ? v.frameTextureSet(d.depth.view, v.pipelines.whiteTexture().view) : VK_NULL_HANDLE;
  if (!set) return false;
  // The layout change has to be recorded before the pass begins.
  v.ring.transitionImageLayout(d.depth, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
  if (!beginGuidePass(v, t)) return false;
  const VkCommandBuffer commands = v.ring.frame().commandBuffer;
  const GpuImage& image = t.guide.image;
  const VkViewport viewport{0, 0, float(image.width), float(image.height), 0.0f, 1.0f};
  const VkRect2D scissor{{0, 0}, {image.width, image.height}};
  vkCmdSetViewport(commands, 0, 1, &viewport);
  vkCmdSetScissor(commands, 0, 1, &scissor);
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, v.pipelines.gsPipelineLayout(), 0, 1, &set, 0,
                          nullptr);
  DepthGuideConstants k;
  // With both scales at 2, guide pixel (10, 5) maps to depth texel (20, 10).
  k.scale[0] = float(v.scaleX());
  k.scale[1] = float(v.scaleY());
  // The last valid texel, 1279 for a width of 1280. The guide can reach past the depth image, for
  // one because of its 64-pixel minimum.
  k.last[0] = s32(d.depth.width) - 1;
  k.last[1] = s32(d.depth.height) - 1;
  vkCmdPushConstants(commands, v.pipelines.gsPipelineLayout(), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                     0, sizeof k, &k);
  // Three vertices with no vertex buffer bound: the fullscreen vertex shader makes the triangle by
  // itself.
  vkCmdDraw(commands, 3, 1, 0, 0);
  vkCmdEndRenderPass(commands);
  // Cleared only once the draw is recorded, so an early return above leaves the depth due for
  // another try.
  t.guide.pending = false;
  t.guide.drawn = true;
  return true;
}

void updateTargetGuide(Impl& v, RenderTarget& t) {
  if (!v.display.outputs().guideMode || !t.guide.pending) return;
  // The depth target is looked up by key because it may have been dropped since the scene was
  // drawn.
  const auto found = v.targets.depth().find(t.guide.depthKey);
  // The link names the frame whose scene last wrote this depth. If another frame has taken it
  // over, the content is no longer this target's scene.
  if (found != v.targets.depth().end() && found->second->guideLink == targetKey(t.page, t.bufferWidth, t.psm))
    drawDepthGuide(v, t, *found->second);
}

void recordSlotGuide(Impl& v, GpuImage& slot, RenderTarget* source, u32 x, u32 y, u32 width, u32 height) {
  const VkCommandBuffer commands = v.ring.frame().commandBuffer;
  // A guide that exists but was never drawn, or was reset by a new picture, counts as none.
  GpuImage* guide = source && source->guide.drawn && source->guide.image.image ? &source->guide.image : nullptr;
  if (!guide || width == 0 || height == 0) {
    clearToNothingKnown(v, slot);
  } else {
    // Clamping keeps the rectangle inside the guide and at least one pixel in size: with a guide
    // 640 wide, x = 700 gives left = 639 and w = 1.
    const u32 left = std::min(x, guide->width - 1), top = std::min(y, guide->height - 1);
    const u32 w = std::min(width, guide->width - left), h = std::min(height, guide->height - top);
    v.ring.prepareColourTransfer(*guide, slot);
    // An image copy cannot scale, so it serves only when the clamped rectangle matches the slot
    // exactly.
    if (w == slot.width && h == slot.height) {
      VkImageCopy copy{};
      copy.srcSubresource = copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      copy.srcOffset = {s32(left), s32(top), 0};
      copy.extent = {w, h, 1};
      vkCmdCopyImage(commands, guide->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, slot.image,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    } else {
      VkImageBlit blit{};
      blit.srcSubresource = blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      blit.srcOffsets[0] = {s32(left), s32(top), 0};
      // Blit offsets are corners, not sizes, so the end is left + w and the depth range runs from
      // 0 to 1.
      blit.srcOffsets[1] = {s32(left + w), s32(top + h), 1};
      blit.dstOffsets[1] = {s32(slot.width), s32(slot.height), 1};
      // Nearest filtering keeps depth and mask values as drawn; blending neighbours would invent
      // depths at object edges.
      vkCmdBlitImage(commands, guide->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, slot.image,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
    }
  }
  // The presenter samples it without a layout hand-over.
  v.ring.transitionImageLayout(slot, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_ASPECT_COLOR_BIT);
}

void switchGuideMode(Impl& v, bool on) {
  if (!v.gpuActive()) return;
  // Done for both directions, so no guide state from before the switch carries over.
  for (auto& [key, target] : v.targets.colour()) {
    v.targets.retireImage(target->guide.image);
    target->guide = TargetGuide{};
  }
  if (on) {
    // One-sample depth images made outside guide mode cannot be sampled:
    // their draws land in local memory and the targets are made again.
    if (guideDepthUsage(v) && v.msaaSamples == 1 && !v.targets.depth().empty()) {
      // The depth images are about to go, and their draws may exist nowhere else, so this has to
      // come first.
      v.syncToLocalMemory();
      for (auto& [key, depth] : v.targets.depth()) {
        v.targets.retireImage(depth->depth);
        v.targets.retireImage(depth->single);
      }
      v.targets.depth().clear();
    }
    // Guide objects are not made here; ensureGuideObjects builds them at the first draw that needs
    // them.
    return;
  }
  // This value means no frame: guideCaptureDue returns early on it, so old links cannot lead to a
  // capture after guide mode returns.
  for (auto& [key, depth] : v.targets.depth()) depth->guideLink = ~0ull;
  // Commands recorded so far may still use the guide pass and pipelines, so they are submitted
  // before those are destroyed.
  v.ring.submitCommandBuffer(true);
  destroyGuideObjects(v);
}

void destroyGuideObjects(Impl& v) {
  GuideObjects& g = v.display.guideObjects();
  if (v.gpu.device()) {
    // Handles may be null when creation stopped halfway or depth cannot be sampled.
    for (VkPipeline pipeline : {g.depthPipeline, g.depthPipelineMs, g.maskPipeline})
      if (pipeline) vkDestroyPipeline(v.gpu.device(), pipeline, nullptr);
    for (VkShaderModule module : {g.depthShader, g.depthShaderMs, g.maskShader})
      if (module) vkDestroyShaderModule(v.gpu.device(), module, nullptr);
    if (g.pass) vkDestroyRenderPass(v.gpu.device(), g.pass, nullptr);
  }
  // Null handles make a second call harmless and let ensureGuideObjects start afresh.
  g = GuideObjects{};
}
