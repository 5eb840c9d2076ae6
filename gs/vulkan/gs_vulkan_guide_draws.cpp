// The draw flush's side of the guide: what each draw means to it, the
// guide state of the frames it draws into, the depth guide taken before a
// depth buffer is rewritten, and the overlays drawn again into the guides'
// mask.
#include "gs/vulkan/gs_vulkan_impl.h"

#include <algorithm>

namespace {

using Impl = GSVulkanBackend::Impl;

u64 frameKey(const RenderTarget& t) { return targetKey(t.page, t.bufferWidth, t.psm); }
u64 depthKey(const DepthTarget& d) { return targetKey(d.page, d.bufferWidth, d.psm); }

// A sprite over the whole frame: from the top-left corner across its
// width and over every row it has drawn, with a scissor that cuts none of it.
bool coversFrame(const GSPrimitiveRecord& r, const RenderTarget& t) {
  const GSDrawContext& c = r.state.context;
  if (r.state.prim.type != 6 || c.scax0 > 0 || c.scay0 > 0) return false;
  const float ox = c.ofx * 0.0625f, oy = c.ofy * 0.0625f;
  const GSVertex &a = r.vertices[0], &b = r.vertices[1];
  const float x0 = std::min(a.x, b.x) - ox, x1 = std::max(a.x, b.x) - ox;
  const float y0 = std::min(a.y, b.y) - oy, y1 = std::max(a.y, b.y) - oy;
  const s64 right = s64(c.scax1) + 1, bottom = s64(c.scay1) + 1;
  return x0 <= 0 && y0 <= 0 && x1 >= float(std::min<s64>(right, t.width)) &&
         y1 >= float(std::min<s64>(bottom, t.rows)) && right >= s64(t.width) && bottom >= s64(t.rows);
}

// Every pixel it reaches gets the draw's colour, whatever was there.
bool opaque(const DrawBatch& b) {
  return (b.key.colourWriteMask & 7) == 7 && !b.key.blendEnable && !b.needsDestination && !(b.constants.flags & (1u << 6));
}

// Scissor in GS pixels of the guide (the batch's is in device pixels).
VkRect2D guideScissor(const Impl& v, const DrawBatch& b, const GpuImage& guide) {
  const u32 sx = v.scaleX(), sy = v.scaleY();
  const u32 x = u32(b.scissor.offset.x) / sx, y = u32(b.scissor.offset.y) / sy;
  const u32 w = std::min(b.scissor.extent.width / sx, guide.width - std::min(x, guide.width));
  const u32 h = std::min(b.scissor.extent.height / sy, guide.height - std::min(y, guide.height));
  return {{s32(x), s32(y)}, {w, h}};
}

// The overlays of one target, from `records` in draw order.
void replayInto(Impl& v, RenderTarget& target, const GuideRecords& records, const std::vector<VkDescriptorSet>& sets,
                VkDeviceSize vertexOffset, u32 baseVertex) {
  if (!beginGuidePass(v, target)) return;
  const VkCommandBuffer commands = v.ring.frame().commandBuffer;
  const VkViewport viewport{0, 0, float(target.width), float(target.height), 0.0f, 1.0f};
  vkCmdSetViewport(commands, 0, 1, &viewport);
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, v.display.guideObjects().maskPipeline);
  vkCmdBindVertexBuffers(commands, 0, 1, &v.ring.vertexBuffer().buffer, &vertexOffset);
  for (size_t i = 0; i < records.size(); ++i) {
    const DrawBatch& b = v.batches[records[i]];
    if (b.target != &target || !sets[i]) continue;
    const VkRect2D scissor = guideScissor(v, b, target.guide.image);
    GSDrawConstants k = b.constants;
    // The mask leaves out pixels a blend would leave almost unseen.
    if (b.key.blendEnable) k.testBlend |= 1u << 22;
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, v.pipelines.gsPipelineLayout(), 0, 1, &sets[i], 0,
                            nullptr);
    vkCmdSetScissor(commands, 0, 1, &scissor);
    vkCmdPushConstants(commands, v.pipelines.gsPipelineLayout(),
                       VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof k, &k);
    vkCmdDraw(commands, b.vertexCount, 1, b.firstVertex - baseVertex, 0);
  }
  vkCmdEndRenderPass(commands);
  target.guide.drawn = true;
}

}  // namespace

u8 guideClassOf(const GSPrimitiveRecord& r, const DrawBatch& b, const RenderTarget& target) {
  const bool tested = b.key.depthTest && b.key.depthCompare != VK_COMPARE_OP_ALWAYS;
  const bool written = b.key.depthWrite;
  const bool whole = coversFrame(r, target);
  u8 bits = 0;
  if (whole && written && !tested) bits |= kGuideDepthReset;
  if (whole && !tested && opaque(b)) bits |= kGuideReplace;
  if (!(bits & kGuideDepthReset) && (tested || written)) bits |= kGuideScene;
  if (!tested && !written && !(bits & kGuideReplace)) bits |= kGuideOverlay;
  return bits;
}

RenderTarget* guideCaptureDue(Impl& v, const DrawBatch& b) {
  if (!v.display.outputs().guideMode || !b.depth || b.depth->guideLink == ~0ull) return nullptr;
  const bool reset = b.guideClass & kGuideDepthReset;
  const bool reused = b.key.depthWrite && b.depth->guideLink != frameKey(*b.target);
  if (!reset && !reused) return nullptr;
  const auto found = v.targets.colour().find(b.depth->guideLink);
  if (found == v.targets.colour().end()) return nullptr;
  const TargetGuide& guide = found->second->guide;
  return guide.pending && guide.depthKey == depthKey(*b.depth) ? found->second.get() : nullptr;
}

void noteGuideDraw(Impl& v, GuideRecords& records, u32 index) {
  if (!v.display.outputs().guideMode) return;
  DrawBatch& b = v.batches[index];
  RenderTarget* target = b.target;
  TargetGuide& guide = target->guide;
  if (b.guideClass & kGuideReplace) {
    guide.eligible = guide.pending = guide.drawn = false;
    guide.needsClear = true;
    std::erase_if(records, [&](u32 i) { return v.batches[i].target == target; });
  } else if (b.guideClass & kGuideScene) {
    guide.eligible = true;
    if (b.key.depthWrite && b.depth) {
      guide.pending = true;
      guide.depthKey = depthKey(*b.depth);
      b.depth->guideLink = frameKey(*target);
    }
  } else if ((b.guideClass & kGuideOverlay) && guide.eligible && !b.key.lines) {
    records.push_back(index);  // the mask pipeline draws triangles
  }
}

void replayGuideDraws(Impl& v, GuideRecords& records, VkDeviceSize vertexOffset, u32 baseVertex) {
  if (records.empty()) return;
  // Sets first: preparing a sampled target records transfers, which no pass may hold.
  std::vector<VkDescriptorSet> sets;
  for (u32 index : records) {
    DrawBatch& b = v.batches[index];
    const VkImageView texture = b.textureTarget ? v.prepareSampledTarget(b)
                                : b.texture     ? b.texture->image.view
                                                : v.pipelines.whiteTexture().view;
    sets.push_back(v.frameTextureSet(texture, v.pipelines.whiteTexture().view, b.sampler));
  }
  std::vector<RenderTarget*> done;
  for (u32 index : records) {
    RenderTarget* target = v.batches[index].target;
    if (std::find(done.begin(), done.end(), target) != done.end()) continue;
    done.push_back(target);
    replayInto(v, *target, records, sets, vertexOffset, baseVertex);
  }
  records.clear();
}
