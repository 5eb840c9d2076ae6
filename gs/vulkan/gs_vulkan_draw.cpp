// Draw translation and the draw flush: points, lines, triangles and sprites
// into 32- and 24-bit frames, nearest and bilinear textures, the depth test,
// fog, the alpha-fail modes and the blend equation.
// Whatever is not translated here is drawn by the embedded model after the
// GPU draws before it reached local memory.
#include "gs/vulkan/gs_vulkan_impl.h"
#include "gs/vulkan/gs_vulkan_pack_sampler.h"
#include "gs/vulkan/gs_vulkan_profile.h"
#include "gs/vulkan/gs_vulkan_vertices.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

using namespace gs_vulkan;

namespace {

bool colourFormatDrawn(u8 psm) { return psm == PSMCT32 || psm == PSMCT24 || frame16(psm); }

bool depthFormatDrawn(u8 zpsm) { return zpsm == PSMZ32 || zpsm == PSMZ24 || zpsm == PSMZ16; }

// GS ZTST (0 never, 1 always, 2 gequal, 3 greater) as a Vulkan compare op.
u8 depthCompare(u32 ztst) {
  static constexpr u8 ops[4] = {VK_COMPARE_OP_NEVER, VK_COMPARE_OP_ALWAYS, VK_COMPARE_OP_GREATER_OR_EQUAL,
                                VK_COMPARE_OP_GREATER};
  return ops[ztst & 3];
}

// Whole-texel addressing covers power-of-two textures whose region bounds
// stay inside them.
bool textureTranslatable(const GSDrawState& st) {
  const u32 w = st.textureWidth, h = st.textureHeight;
  if (w == 0 || h == 0 || (w & (w - 1)) || (h & (h - 1)) || w > 1024 || h > 1024) return false;
  const u64 clamp = st.context.clamp;
  const u32 wms = clamp & 3, wmt = (clamp >> 2) & 3;
  const u32 minu = (clamp >> 4) & 0x3FF, maxu = (clamp >> 14) & 0x3FF;
  const u32 minv = (clamp >> 24) & 0x3FF, maxv = (clamp >> 34) & 0x3FF;
  return (wms < 2 || (minu < w && maxu < w)) && (wmt < 2 || (minv < h && maxv < h));
}

// The largest source alpha the draw can produce, after the texture function
// whose largest texel alpha is `textureAlpha` (negative: untextured).
u32 sourceAlphaMax(const GSPrimitiveRecord& r, int textureAlpha) {
  u32 vertexAlpha = 0;
  for (u32 i = 0; i < r.vertexCount; ++i) vertexAlpha = std::max<u32>(vertexAlpha, r.vertices[i].a);
  const GSTex0Record& tex0 = r.state.context.tex0;
  if (textureAlpha < 0 || !tex0.tcc) return vertexAlpha;
  const u32 t = u32(textureAlpha);
  switch (tex0.tfx & 3) {
    case 0: return std::min<u32>(t * vertexAlpha >> 7, 255);
    case 2: return std::min<u32>(t + vertexAlpha, 255);
    default: return t;
  }
}

// The draw of the pixels that fail the alpha test, over the same vertices:
// AFAIL FB_ONLY writes the frame, ZB_ONLY depth, RGB_ONLY the colour bytes
// (and a 24-bit frame's unstored alpha). The depth test still applies.
// False when the mode writes nothing here.
bool failingPixels(const DrawBatch& passing, u32 afail, u8 psm, DrawBatch& out) {
  out = passing;
  out.constants.flags |= 1u << 11;  // discard the pixels that pass
  PipelineKeyState& key = out.key;
  if (afail == 2) {
    key.colourWriteMask = 0;
    if (!key.depthWrite) return false;
  } else {
    key.depthWrite = 0;
    if (afail == 3 && psm == PSMCT32) key.colourWriteMask &= 7;
  }
  key.depthTest = key.depthCompare != VK_COMPARE_OP_ALWAYS || key.depthWrite;
  if (!key.depthTest) out.depth = nullptr;
  return key.colourWriteMask != 0 || key.depthWrite;
}

// Two triangles that are the halves of the rectangle (0, 0)-(w, h) on either
// side of a diagonal: each holds three corners, and they miss opposite ones.
bool halvesOfRectangle(const HostVertex* v, float w, float h) {
  u32 missing[2];
  for (u32 k = 0; k < 2; ++k) {
    u32 seen = 0;
    for (u32 i = 0; i < 3; ++i) {
      const HostVertex& p = v[k * 3 + i];
      if ((p.x != 0 && p.x != w) || (p.y != 0 && p.y != h)) return false;
      seen |= 1u << ((p.x == w ? 1 : 0) | (p.y == h ? 2 : 0));
    }
    if (std::popcount(seen) != 3) return false;
    missing[k] = u32(std::countr_zero(~seen & 15u));
  }
  return (missing[0] ^ missing[1]) == 3;
}

// Columns and rows the primitive can touch inside the scissor: one past its
// furthest vertex (a point or line also covers the pixel it ends on); and
// a pixel before its nearest, which no rasterization rule passes.
struct Reach {
  u32 columns, rows;
  u32 firstColumn, firstRow;
};

Reach primitiveReach(const GSPrimitiveRecord& r, const GSDrawContext& c) {
  double minX = 1e9, minY = 1e9, maxX = 0, maxY = 0;
  for (u32 i = 0; i < r.vertexCount; ++i) {
    const double x = double(r.vertices[i].x) - c.ofx * 0.0625, y = double(r.vertices[i].y) - c.ofy * 0.0625;
    minX = std::min(minX, x), minY = std::min(minY, y), maxX = std::max(maxX, x), maxY = std::max(maxY, y);
  }
  const auto edge = [&](double v) { return r.state.prim.type <= 2 ? std::floor(v) + 1 : std::ceil(v); };
  const auto clip = [](double v, s32 scissorEnd) { return u32(std::clamp(v, 0.0, double(std::max(scissorEnd, -1) + 1))); };
  return {clip(edge(maxX), c.scax1), clip(edge(maxY), c.scay1), clip(std::floor(minX) - 1, c.scax1),
          clip(std::floor(minY) - 1, c.scay1)};
}

// Notes the pages the batch's draws may change: the reach inside the batch's
// scissor, in each buffer it writes.
void markDrawnPages(const DrawBatch& b, const DrawBatch* failing, const Reach& reach, const GSDrawContext& c,
                    u32 sx, u32 sy) {
  const u32 x0 = std::max(reach.firstColumn, u32(b.scissor.offset.x) / sx),
            y0 = std::max(reach.firstRow, u32(b.scissor.offset.y) / sy);
  const u32 x1 = std::min(reach.columns, u32(b.scissor.offset.x + b.scissor.extent.width) / sx),
            y1 = std::min(reach.rows, u32(b.scissor.offset.y + b.scissor.extent.height) / sy);
  RenderTarget& t = *b.target;
  markRectPages(t.drawnPages, t.page, t.bufferWidth, t.psm, x0, y0, x1, y1);
  t.units.take(x0, y0, x1, y1);
  if (b.depth && (b.key.depthWrite || (failing && failing->key.depthWrite)))
    markRectPages(b.depth->drawnPages, b.depth->page, b.depth->bufferWidth, c.zpsm, x0, y0, x1, y1);
}

bool sameBatchState(const DrawBatch& a, const DrawBatch& b) {
  return a.target == b.target && a.depth == b.depth && a.texture == b.texture && a.textureTarget == b.textureTarget &&
         a.sampler == b.sampler &&
         packPipelineKey(a.key) == packPipelineKey(b.key) &&
         std::memcmp(&a.constants, &b.constants, sizeof a.constants) == 0 &&
         std::memcmp(&a.scissor, &b.scissor, sizeof a.scissor) == 0 && a.guideClass == b.guideClass;
}

}  // namespace

bool GSVulkanBackend::Impl::batchPrimitive(const GSPrimitiveRecord& r) {
  const GSDrawState& st = r.state;
  const GSDrawContext& c = st.context;
  const u32 type = st.prim.type;
  const bool sprite = type == 6;
  static constexpr u8 kVertices[7] = {1, 2, 2, 3, 3, 3, 2};
  if (type > 6 || (type >= 3 && type <= 5 ? r.vertexCount != 3 : r.vertexCount < kVertices[type])) return false;
  const bool textured = st.prim.tme && type > 2;
  const u8 psm = c.frame.psm & 63;
  if (!colourFormatDrawn(psm) || c.frame.fbw == 0) return false;
  if (textured && !textureTranslatable(st)) return false;
  const u32 ate = c.test & 1, atst = (c.test >> 1) & 7, afail = (c.test >> 12) & 3;
  const u32 zte = (c.test >> 16) & 1, ztst = (c.test >> 17) & 3;
  if ((zte && ztst == 0) || (ate && atst == 0 && afail == 0)) return true;  // nothing is drawn
  // A failing pixel keeps frame and depth (AFAIL KEEP): the shader discards
  // it; the other fail modes draw the failing pixels again, see failingPixels.
  const bool alphaTested = ate && atst != 1;

  DrawBatch batch;
  // Vulkan writes depth only while its test is on: a write-only draw tests ALWAYS.
  batch.key.depthWrite = zte && !c.zmsk;
  batch.key.depthTest = (zte && ztst != 1) || batch.key.depthWrite;
  batch.key.depthCompare = depthCompare(zte ? ztst : 1);
  if ((batch.key.depthTest || batch.key.depthWrite) && !depthFormatDrawn(c.zpsm)) return false;

  RenderTarget* target = acquireRenderTarget(c.frame.fbp, c.frame.fbw, psm);
  if (!target) return false;
  if (batch.key.depthTest || batch.key.depthWrite) {
    batch.depth = acquireDepthTarget(c.zbp, c.frame.fbw, c.zpsm);
    if (!batch.depth) return false;
  }
  // Beyond the frame's columns the GS wraps into other pages; the model draws those.
  const Reach reach = primitiveReach(r, c);
  if (reach.columns > target->width || !growRenderTarget(*target, reach.rows) ||
      (batch.depth && !growDepthTarget(*batch.depth, reach.rows)))
    return false;
  const s32 x1 = std::min<s32>(c.scax1, s32(target->width) - 1), y1 = std::min<s32>(c.scay1, s32(target->height) - 1);
  if (x1 < c.scax0 || y1 < c.scay0) return true;
  const s32 sx = s32(scaleX()), sy = s32(scaleY());
  batch.scissor = {{c.scax0 * sx, c.scay0 * sy}, {u32(x1 - c.scax0 + 1) * sx, u32(y1 - c.scay0 + 1) * sy}};
  batch.key.sampleIndex = u8(sampleIndex());
  batch.target = target;
  coverRows(*target, u32(y1) + 1);
  if (batch.depth) coverRows(*batch.depth, u32(y1) + 1);
  landDrawsUnder(*target, batch.depth);

  // A target chosen as the texture stays as it is until the batch is pushed:
  // everything above that may evict, grow, read back or reload targets is done.
  if (textured && !(batch.textureTarget = textureSourceTarget(st))) {
    syncRect(textureAccess(c.tex0));  // the decoder reads local memory
    if (!(batch.texture = drawTexture(st))) return false;
  }
  const int textureAlpha = batch.texture ? batch.texture->alphaMax : textured ? 255 : -1;
  const bool packed = batch.texture && batch.texture->packImage;
  ShaderBlendState blend;
  deriveBlendState(c.alpha, st.prim.abe, st.pabe, psm, c.frame.fbmsk, false, false, batch.key, blend,
                   sourceAlphaMax(r, textureAlpha) > 0x80);
  // DATE reads the destination's alpha bit; a 24-bit frame has none and passes.
  const bool dateTested = ((c.test >> 14) & 1) && psm != PSMCT24;
  // A draw that samples its own frame reads it as the draws before left it.
  batch.needsDestination = blend.needsDestination || dateTested || batch.textureTarget == target;

  GSDrawConstants& k = batch.constants;
  k.positionScale[0] = 1.0f / float(target->width);
  k.positionScale[1] = 1.0f / float(target->height);
  k.fogColour[0] = float(st.fcr) / 255.0f;
  k.fogColour[1] = float(st.fcg) / 255.0f;
  k.fogColour[2] = float(st.fcb) / 255.0f;
  k.blendFix = blend.fixedIsOne ? 1.0f : float((c.alpha >> 32) & 0xFF) / 128.0f;
  const bool fst = textured && (st.prim.fst || sprite);  // sprites carry texels
  k.flags = (textured ? 1u : 0) | (fst ? 2u : 0) | (c.tex0.tcc ? 4u : 0) | u32(c.tex0.tfx & 3) << 3 |
            (st.prim.fge ? 1u << 5 : 0) | (alphaTested ? 1u << 6 : 0) | (sprite ? 1u << 27 : 0) | ((c.fba & 1) ? 1u << 7 : 0) | (psm == PSMCT24 ? 1u << 8 : 0) | (frame16(psm) ? 1u << 12 : 0) |
            (dateTested ? 1u << 16 | u32((c.test >> 15) & 1) << 17 : 0) |
            (st.pabe ? 1u << 9 : 0) | (textured && st.bilinear ? 1u << 10 : 0) | u32(blend.mode) << 13;
  k.testBlend = (alphaTested ? atst | u32((c.test >> 4) & 0xFF) << 8 : 1u) | u32(blend.a) << 16 | u32(blend.b) << 18 | u32(blend.d) << 20 | u32(blend.c) << 24;
  k.fbmsk = blend.effectiveMask;
  if (blend.mode == 7 && st.prim.abe) k.testBlend |= 1u << 22;
  k.destScale[0] = 1.0f / float(target->colour.width);
  k.destScale[1] = 1.0f / float(target->colour.height);
  if (textured) {
    k.texScale[0] = float(st.textureWidth);
    k.texScale[1] = float(st.textureHeight);
    k.wrap = u32(c.clamp & 15) | u32(st.textureWidth) << 4 | u32(st.textureHeight) << 16;
    k.regionU = u32((c.clamp >> 4) & 0x3FF) | u32((c.clamp >> 14) & 0x3FF) << 16;
    k.regionV = u32((c.clamp >> 24) & 0x3FF) | u32((c.clamp >> 34) & 0x3FF) << 16;
    if (batch.textureTarget) k.flags |= (scaleX() - 1) << 18 | (scaleY() - 1) << 22;  // device pixels per texel
    if (packed) {
      k.flags |= 1u << 26;
      batch.sampler = packSamplerIndex(st, {mipmapsEnabled && gpu.mipGenerationSupported(),
                                            gpu.anisotropySupported() ? anisotropy : 1u});
    }
  }

  const Translation t{c.ofx * 0.0625f,        c.ofy * 0.0625f,           depthFormat(c.zpsm),   textured,
                      textured && st.prim.fst, float(st.textureWidth), float(st.textureHeight)};
  batch.firstVertex = u32(vertices.size());
  if (type == 0) {
    appendPixelQuad(vertices, t.depth, windowPoint(r.vertices[0], c));
  } else if (type <= 2) {
    if (!appendLine(vertices, t.depth, r, c)) return false;
  } else if (sprite && !st.bilinear && !packed && !spriteStepsDyadic(t, r)) {  // filtered and pack sprites interpolate
    if (!appendSpriteTexelRuns(vertices, t, r, c)) return false;
  } else if (sprite) {
    appendSprite(vertices, t, r);
  } else {
    for (u32 i = 0; i < 3; ++i) vertices.push_back(hostVertex(t, r.vertices[i], r.vertices[st.prim.iip ? i : 2]));
  }
  batch.vertexCount = u32(vertices.size()) - batch.firstVertex;
  const bool plain = c.frame.fbmsk == 0 && psm != PSMCT24 && !st.prim.abe && !alphaTested && !dateTested &&
                     !(zte && ztst != 1);
  if (display.outputs().guideMode) batch.guideClass = guideClassOf(r, batch, *target);
  if (plain && type >= 3 && type <= 5) noteFullOverwrite(batch, c);
  DrawBatch failing;
  const bool drawsFailing = alphaTested && afail != 0 && failingPixels(batch, afail, psm, failing);
  if (!batch.needsDestination && !batches.empty() && sameBatchState(batches.back(), batch))
    batches.back().vertexCount += batch.vertexCount;
  else
    batches.push_back(batch);
  if (drawsFailing) batches.push_back(failing);
  // The pages of draws already in local memory are forgotten first.
  if (target->drawStamp <= target->syncStamp) std::fill(std::begin(target->drawnPages), std::end(target->drawnPages), 0);
  if (batch.depth && batch.depth->drawStamp <= batch.depth->syncStamp)
    std::fill(std::begin(batch.depth->drawnPages), std::end(batch.depth->drawnPages), 0);
  markDrawnPages(batch, drawsFailing ? &failing : nullptr, reach, c, scaleX(), scaleY());
  target->drawStamp = targets.nextWriteStamp();
  if (batch.key.depthWrite || (drawsFailing && failing.key.depthWrite)) batch.depth->drawStamp = targets.writeSequence();
  if (vertices.size() >= 0x40000 || batches.size() >= 0x2000) flushBatches();
  return true;
}

void GSVulkanBackend::Impl::noteFullOverwrite(const DrawBatch& second, const GSDrawContext& c) {
  RenderTarget* target = second.target;
  if (batches.empty() || c.scax0 != 0 || c.scay0 != 0 || u32(c.scax1) + 1 < target->width) return;
  const DrawBatch& first = batches.back();
  if (first.target != target || first.vertexCount != 3 || first.firstVertex + 3 != second.firstVertex ||
      !sameBatchState(first, second))
    return;
  const u32 rows = std::min<u32>(c.scay1, target->height - 1) + 1;
  if (!halvesOfRectangle(&vertices[first.firstVertex], float(target->width), float(rows))) return;
  for (size_t i = 0; i + 1 < batches.size(); ++i)
    if (batches[i].target == target) return;  // drawn before in this batch list
  target->overwriteRows = rows;
  targets.countFullOverwrite();
}

namespace {

// Bound state while recording the batch list.
struct PassState {
  RenderTarget* target = nullptr;
  DepthTarget* depth = nullptr;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  bool open = false;
};

// One frame context's vertex region, in whole triangles.
constexpr u32 kPieceVertices = u32(VERTEX_BYTES_PER_FRAME / sizeof(HostVertex)) / 3 * 3;

// Batches longer than one piece become several, split between triangles.
void splitLongBatches(std::vector<DrawBatch>& batches) {
  if (std::none_of(batches.begin(), batches.end(), [](const DrawBatch& b) { return b.vertexCount > kPieceVertices; }))
    return;
  std::vector<DrawBatch> split;
  for (DrawBatch b : batches) {
    for (; b.vertexCount > kPieceVertices; b.firstVertex += kPieceVertices, b.vertexCount -= kPieceVertices) {
      split.push_back(b);
      split.back().vertexCount = kPieceVertices;
    }
    split.push_back(b);
  }
  batches = std::move(split);
}

// The batches from `first` whose vertices lie in one piece starting at the
// first one's: their end index and the piece's vertex range.
size_t pieceEnd(const std::vector<DrawBatch>& batches, size_t first, u32& base, u32& end) {
  base = end = batches[first].firstVertex;
  size_t i = first;
  for (; i < batches.size(); ++i) {
    const DrawBatch& b = batches[i];
    if (b.firstVertex < base || b.firstVertex + b.vertexCount - base > kPieceVertices) break;
    end = std::max(end, b.firstVertex + b.vertexCount);
  }
  return i;
}

}  // namespace

// The flush draws the batch list in pieces of at most one frame context's
// vertices; each piece after the first starts in a new submission.
void GSVulkanBackend::Impl::flushBatches() {
  if (batches.empty() || !gpuActive()) return;
  VulkanProfileScope profile(VulkanProfileCounter::Rec);
  const auto drop = [this] {
    textures.dropPendingUploads();
    batches.clear();
    vertices.clear();
    ++batchEpoch;
  };
  // Loads and uploads come first: they are transfers, which a render pass
  // cannot hold.
  for (const DrawBatch& b : batches)
    if (!loadTarget(*b.target) || (b.depth && !loadDepthTarget(*b.depth)) || !initMsaaColour(*b.target) ||
        (b.depth && !initMsaaDepth(*b.depth)))
      return drop();
  if (!textures.uploadPendingTextures()) return drop();
  splitLongBatches(batches);
  for (size_t first = 0; first < batches.size();) {
    u32 base = 0, end = 0;
    const size_t last = pieceEnd(batches, first, base, end);
    VkDeviceSize offset = 0;
    if (!uploadVertices(base, end - base, offset)) return drop();
    recordBatches(first, last, offset, base);
    ring.submitCommandBuffer(false);
    first = last;
  }
  ++gpuFlushes;
  drop();
}

bool GSVulkanBackend::Impl::uploadVertices(u32 first, u32 count, VkDeviceSize& offset) {
  const u64 bytes = u64(count) * sizeof(HostVertex);
  if (!ring.beginRecording()) return false;
  if (ring.frame().vertexUsed + bytes > VERTEX_BYTES_PER_FRAME) {
    ring.submitCommandBuffer(false);
    if (!ring.beginRecording()) return false;
  }
  FrameContext& context = ring.frame();
  offset = context.vertexBase + context.vertexUsed;
  std::memcpy(ring.vertexBuffer().mapped + offset, vertices.data() + first, bytes);
  context.vertexUsed += bytes;
  return true;
}

void GSVulkanBackend::Impl::recordBatches(size_t first, size_t last, VkDeviceSize vertexOffset, u32 baseVertex) {
  const VkCommandBuffer commands = ring.frame().commandBuffer;
  PassState pass;
  GuideRecords guideRecords;
  for (size_t i = first; i < last; ++i) {
    DrawBatch& b = batches[i];
    // The depth a frame's guide needs is taken before the draw rewrites it.
    if (RenderTarget* scene = guideCaptureDue(*this, b)) {
      if (pass.open) vkCmdEndRenderPass(commands);
      pass = PassState{};
      drawDepthGuide(*this, *scene, *b.depth);
    }
    if (b.texture) textures.noteRecorded(*b.texture);
    VkDescriptorSet set = b.texture ? b.texture->set : pipelines.defaultDescriptorSet();
    const bool sampledReady = !b.textureTarget || (b.textureTarget != b.target && !b.textureTarget->msaaNewer &&
                                                   b.textureTarget->colour.layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    if (b.needsDestination || !sampledReady) {
      // Copies and layout changes are transfers: the pass closes and reopens around them.
      if (pass.open) vkCmdEndRenderPass(commands);
      pass = PassState{};
      if (b.needsDestination && !snapshotTargetColour(*b.target)) continue;
    }
    if (b.needsDestination || b.textureTarget || b.sampler) {
      const VkImageView texture = b.textureTarget ? prepareSampledTarget(b)
                                  : b.texture     ? b.texture->image.view
                                                  : pipelines.whiteTexture().view;
      set = frameTextureSet(texture, b.needsDestination ? b.target->feedback.view : pipelines.whiteTexture().view,
                            b.sampler);
      if (!set) continue;
    }
    if (pass.open && (pass.target != b.target || pass.depth != b.depth)) {
      vkCmdEndRenderPass(commands);
      pass = PassState{};
    }
    if (!pass.open) {
      GpuImage& depthImage = b.depth ? b.depth->depth : b.target->scratchDepth;
      GpuImage& colourImage = drawnColour(*b.target);
      ring.transitionImageLayout(colourImage, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
      ring.transitionImageLayout(depthImage, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                                 VK_IMAGE_ASPECT_DEPTH_BIT);
      const VkFramebuffer framebuffer = targetFramebuffer(*b.target, b.depth);
      if (!framebuffer) continue;
      VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      begin.renderPass = pipelines.renderPassLoad()[sampleIndex()];
      begin.framebuffer = framebuffer;
      begin.renderArea = {{0, 0}, {colourImage.width, colourImage.height}};
      vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
      const VkViewport viewport{0, 0, float(colourImage.width), float(colourImage.height), 0.0f, 1.0f};
      vkCmdSetViewport(commands, 0, 1, &viewport);
      vkCmdBindVertexBuffers(commands, 0, 1, &ring.vertexBuffer().buffer, &vertexOffset);
      pass = PassState{b.target, b.depth, VK_NULL_HANDLE, VK_NULL_HANDLE, true};
    }
    if (set != pass.set) {
      vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines.gsPipelineLayout(), 0, 1, &set, 0,
                              nullptr);
      pass.set = set;
    }
    const VkPipeline pipeline = pipelines.graphicsPipeline(b.key);
    if (!pipeline) continue;
    if (pipeline != pass.pipeline) {
      vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      pass.pipeline = pipeline;
    }
    vkCmdSetScissor(commands, 0, 1, &b.scissor);
    vkCmdPushConstants(commands, pipelines.gsPipelineLayout(), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                       0, sizeof(GSDrawConstants), &b.constants);
    vkCmdDraw(commands, b.vertexCount, 1, b.firstVertex - baseVertex, 0);
    b.target->msaaNewer = b.target->msaa.image != VK_NULL_HANDLE;
    ++gpuDraws;
    noteGuideDraw(*this, guideRecords, u32(i));
  }
  if (pass.open) vkCmdEndRenderPass(commands);
  replayGuideDraws(*this, guideRecords, vertexOffset, baseVertex);
}

bool GSVulkanBackend::Impl::fillOnGpu(const GSDrawContext& c, u32 rgba) {
  const u8 psm = c.frame.psm & 63;
  // 16-bit fills keep the model's own rounding of alpha and mask.
  if (!gpuActive() || c.frame.fbw == 0 || (psm != PSMCT32 && psm != PSMCT24)) return false;
  const u32 x1 = std::max(c.scax0, c.scax1), y1 = std::max(c.scay0, c.scay1);
  if (x1 >= targetWidth(c.frame.fbw)) return false;  // beyond the GPU copy
  GSPrimitiveRecord record;
  record.vertexCount = 2;
  record.vertices[0].x = std::fma(float(c.ofx), 0.0625f, float(c.scax0));
  record.vertices[0].y = std::fma(float(c.ofy), 0.0625f, float(c.scay0));
  record.vertices[1].x = std::fma(float(c.ofx), 0.0625f, float(x1 + 1));
  record.vertices[1].y = std::fma(float(c.ofy), 0.0625f, float(y1 + 1));
  GSVertex& colour = record.vertices[1];
  colour.r = u8(rgba), colour.g = u8(rgba >> 8), colour.b = u8(rgba >> 16), colour.a = u8(rgba >> 24);
  record.state.context = c;
  record.state.context.zmsk = 1;
  record.state.context.test = 0x30000;  // depth test ALWAYS, no alpha test
  record.state.prim.type = 6;
  record.state.prim.fst = 1;
  return batchPrimitive(record);
}
