// Draw translation and the draw flush for the scale-1, one-sample road:
// untextured triangles and sprites into 32- and 24-bit frames, with the
// depth test, fog and the hardware-blendable rows of the blend equation.
// Whatever is not translated here is drawn by the embedded model after the
// GPU draws before it reached local memory.
#include "gs/vulkan/gs_vulkan_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct DepthFormat {
  u64 mask;
  double range;
};

DepthFormat depthFormat(u8 zpsm) {
  const double units = depthUnits(zpsm);
  return {u64(units), units};
}

bool depthFormatDrawn(u8 zpsm) { return zpsm == PSMZ32 || zpsm == PSMZ24 || zpsm == PSMZ16; }

// GS ZTST (0 never, 1 always, 2 gequal, 3 greater) as a Vulkan compare op.
u8 depthCompare(u32 ztst) {
  static constexpr u8 ops[4] = {VK_COMPARE_OP_NEVER, VK_COMPARE_OP_ALWAYS, VK_COMPARE_OP_GREATER_OR_EQUAL,
                                VK_COMPARE_OP_GREATER};
  return ops[ztst & 3];
}

struct Translation {
  float offsetX, offsetY;
  DepthFormat depth;
};

HostVertex hostVertex(const Translation& t, const GSVertex& position, const GSVertex& colour) {
  HostVertex v{};
  v.x = position.x - t.offsetX;
  v.y = position.y - t.offsetY;
  const u64 z = u64(std::max(position.z, 0.0)) & t.depth.mask;
  v.depth = float(std::clamp(double(z) / t.depth.range, 0.0, 1.0));
  v.colour = u32(colour.r) | u32(colour.g) << 8 | u32(colour.b) << 16 | u32(colour.a) << 24;
  v.q = 1.0f;
  v.fog = float(position.fog) / 255.0f;
  return v;
}

// A sprite whose span is below one pixel still covers the pixel whose
// centre its snapped span holds.
void snapSpan(float& low, float& high) {
  if (high - low >= 1.0f) return;
  const float c = std::ceil(low - 0.5f);
  if (c >= std::ceil(high - 0.5f) - 1.0f) {
    low = c;
    high = c + 1.0f;
  }
}

void appendSprite(std::vector<HostVertex>& out, const Translation& t, const GSPrimitiveRecord& r) {
  HostVertex corner = hostVertex(t, r.vertices[1], r.vertices[1]);
  float x0 = r.vertices[0].x - t.offsetX, x1 = r.vertices[1].x - t.offsetX;
  float y0 = r.vertices[0].y - t.offsetY, y1 = r.vertices[1].y - t.offsetY;
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  snapSpan(x0, x1);
  snapSpan(y0, y1);
  const float xs[6] = {x0, x1, x1, x0, x1, x0}, ys[6] = {y0, y0, y1, y0, y1, y1};
  for (u32 i = 0; i < 6; ++i) {
    corner.x = xs[i];
    corner.y = ys[i];
    out.push_back(corner);
  }
}

bool sameBatchState(const DrawBatch& a, const DrawBatch& b) {
  return a.target == b.target && a.depth == b.depth && packPipelineKey(a.key) == packPipelineKey(b.key) &&
         std::memcmp(&a.constants, &b.constants, sizeof a.constants) == 0 &&
         std::memcmp(&a.scissor, &b.scissor, sizeof a.scissor) == 0;
}

}  // namespace

bool GSVulkanBackend::Impl::batchPrimitive(const GSPrimitiveRecord& r) {
  const GSDrawState& st = r.state;
  const GSDrawContext& c = st.context;
  const bool sprite = st.prim.type == 6;
  if (!(sprite ? r.vertexCount >= 2 : st.prim.type >= 3 && st.prim.type <= 5 && r.vertexCount == 3)) return false;
  const u8 psm = c.frame.psm & 63;
  if (st.prim.tme || (psm != PSMCT32 && psm != PSMCT24) || c.frame.fbw == 0 || c.frame.fbw > 16) return false;
  const u32 ate = c.test & 1, atst = (c.test >> 1) & 7, afail = (c.test >> 12) & 3;
  const u32 zte = (c.test >> 16) & 1, ztst = (c.test >> 17) & 3;
  if ((zte && ztst == 0) || (ate && atst == 0 && afail == 0)) return true;  // nothing is drawn
  if (ate && atst != 1) return false;

  DrawBatch batch;
  // Vulkan writes depth only while its test is on: a write-only draw tests ALWAYS.
  batch.key.depthWrite = zte && !c.zmsk;
  batch.key.depthTest = (zte && ztst != 1) || batch.key.depthWrite;
  batch.key.depthCompare = depthCompare(zte ? ztst : 1);
  if ((batch.key.depthTest || batch.key.depthWrite) && !depthFormatDrawn(c.zpsm)) return false;
  u8 alphaMax = 0;
  for (u32 i = 0; i < r.vertexCount; ++i) alphaMax = std::max(alphaMax, r.vertices[i].a);
  ShaderBlendState blend;
  deriveBlendState(c.alpha, st.prim.abe, st.pabe, psm, c.frame.fbmsk, false, false, batch.key, blend, alphaMax > 0x80);
  if (blend.needsDestination) return false;

  RenderTarget* target = acquireRenderTarget(c.frame.fbp, c.frame.fbw, psm);
  if (!target) return false;
  if (batch.key.depthTest || batch.key.depthWrite) {
    batch.depth = acquireDepthTarget(c.zbp, c.frame.fbw, c.zpsm);
    if (!batch.depth) return false;
  }
  const s32 x1 = std::min<s32>(c.scax1, s32(target->width) - 1), y1 = std::min<s32>(c.scay1, s32(target->height) - 1);
  if (x1 < c.scax0 || y1 < c.scay0) return true;
  batch.scissor = {{c.scax0, c.scay0}, {u32(x1 - c.scax0 + 1), u32(y1 - c.scay0 + 1)}};
  batch.target = target;

  GSDrawConstants& k = batch.constants;
  k.positionScale[0] = 1.0f / float(target->width);
  k.positionScale[1] = 1.0f / float(target->height);
  k.fogColour[0] = float(st.fcr) / 255.0f;
  k.fogColour[1] = float(st.fcg) / 255.0f;
  k.fogColour[2] = float(st.fcb) / 255.0f;
  k.blendFix = blend.fixedIsOne ? 1.0f : float((c.alpha >> 32) & 0xFF) / 128.0f;
  k.flags = (st.prim.fge ? 1u << 5 : 0) | ((c.fba & 1) ? 1u << 7 : 0) | (psm == PSMCT24 ? 1u << 8 : 0) |
            (st.pabe ? 1u << 9 : 0) | u32(blend.mode) << 13;
  k.testBlend = 1u | u32(blend.a) << 16 | u32(blend.b) << 18 | u32(blend.d) << 20 | u32(blend.c) << 24;
  k.fbmsk = blend.effectiveMask;

  const Translation t{c.ofx * 0.0625f, c.ofy * 0.0625f, depthFormat(c.zpsm)};
  batch.firstVertex = u32(vertices.size());
  if (sprite) {
    appendSprite(vertices, t, r);
  } else {
    for (u32 i = 0; i < 3; ++i) vertices.push_back(hostVertex(t, r.vertices[i], r.vertices[st.prim.iip ? i : 2]));
  }
  batch.vertexCount = u32(vertices.size()) - batch.firstVertex;
  if (!batches.empty() && sameBatchState(batches.back(), batch))
    batches.back().vertexCount += batch.vertexCount;
  else
    batches.push_back(batch);
  target->drawStamp = ++writeSequence;
  if (batch.key.depthWrite) batch.depth->drawStamp = writeSequence;
  if (vertices.size() >= 0x40000 || batches.size() >= 0x2000) flushBatches();
  return true;
}

namespace {

// Bound state while recording the batch list.
struct PassState {
  RenderTarget* target = nullptr;
  DepthTarget* depth = nullptr;
  VkPipeline pipeline = VK_NULL_HANDLE;
  bool open = false;
};

}  // namespace

void GSVulkanBackend::Impl::flushBatches() {
  if (batches.empty() || !gpuActive()) return;
  const auto drop = [this] {
    batches.clear();
    vertices.clear();
  };
  // Loads come first: they are transfers, which a render pass cannot hold.
  for (const DrawBatch& b : batches)
    if (!loadTarget(*b.target) || (b.depth && !loadDepthTarget(*b.depth))) return drop();
  const u64 bytes = u64(vertices.size()) * sizeof(HostVertex);
  if (!beginRecording()) return drop();
  if (frame().vertexUsed + bytes > VERTEX_BYTES_PER_FRAME) {
    submitCommandBuffer(false);
    if (!beginRecording()) return drop();
  }
  FrameContext& context = frame();
  const VkDeviceSize vertexOffset = context.vertexBase + context.vertexUsed;
  std::memcpy(vertexBuffer.mapped + vertexOffset, vertices.data(), bytes);
  context.vertexUsed += bytes;
  const VkCommandBuffer commands = context.commandBuffer;

  PassState pass;
  for (const DrawBatch& b : batches) {
    if (pass.open && (pass.target != b.target || pass.depth != b.depth)) {
      vkCmdEndRenderPass(commands);
      pass = PassState{};
    }
    if (!pass.open) {
      GpuImage& depthImage = b.depth ? b.depth->depth : b.target->scratchDepth;
      transitionImageLayout(b.target->colour, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
      transitionImageLayout(depthImage, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
      const VkFramebuffer framebuffer = targetFramebuffer(*b.target, b.depth);
      if (!framebuffer) continue;
      VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      begin.renderPass = renderPassLoad[0];
      begin.framebuffer = framebuffer;
      begin.renderArea = {{0, 0}, {b.target->width, b.target->height}};
      vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
      const VkViewport viewport{0, 0, float(b.target->width), float(b.target->height), 0.0f, 1.0f};
      vkCmdSetViewport(commands, 0, 1, &viewport);
      vkCmdBindVertexBuffers(commands, 0, 1, &vertexBuffer.buffer, &vertexOffset);
      vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, gsPipelineLayout, 0, 1,
                              &defaultDescriptorSet, 0, nullptr);
      pass = PassState{b.target, b.depth, VK_NULL_HANDLE, true};
    }
    const VkPipeline pipeline = graphicsPipeline(b.key);
    if (!pipeline) continue;
    if (pipeline != pass.pipeline) {
      vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      pass.pipeline = pipeline;
    }
    vkCmdSetScissor(commands, 0, 1, &b.scissor);
    vkCmdPushConstants(commands, gsPipelineLayout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                       sizeof(GSDrawConstants), &b.constants);
    vkCmdDraw(commands, b.vertexCount, 1, b.firstVertex, 0);
    ++gpuDraws;
  }
  if (pass.open) vkCmdEndRenderPass(commands);
  ++gpuFlushes;
  drop();
  submitCommandBuffer(false);
}
