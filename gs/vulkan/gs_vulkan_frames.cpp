// Frame contexts: begin, submit, wait and recycle, image-layout barriers
// and texture upload. No wait here can block forever: a failed submit
// leaves its context not pending, so nobody waits on a fence that will
// never signal.
#include "gs/vulkan/gs_vulkan_impl.h"
#include "gs/vulkan/gs_vulkan_profile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The accesses and pipeline stages that go with one image layout, usable as either side of a
// barrier.
struct LayoutAccess {
  VkAccessFlags access;
  VkPipelineStageFlags stage;
};

LayoutAccess layoutAccess(VkImageLayout layout) {
  switch (layout) {
    // Leaving this layout discards the old contents, so there is no earlier write to make visible
    // and nothing to wait for.
    case VK_IMAGE_LAYOUT_UNDEFINED: return {0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL: return {VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL: return {VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
    // Only fragment shader reads are covered; sampling in another stage would need that stage
    // added here.
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
      return {VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      return {VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
              VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
      return {VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
              VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT};
    // Layouts not listed get the widest barrier: slower, but it orders all memory access.
    default:
      return {VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT};
  }
}

}  // namespace

// Logs each failure, but latches a lost device only once, so the second message appears a single
// time. From then on beginRecording refuses to start a command buffer.
void VulkanDevice::reportFailure(const char* function, VkResult result) {
  std::fprintf(stderr, "[vk-err] %s failed: %d\n", function, int(result));
  if (result == VK_ERROR_DEVICE_LOST && !deviceLost_) {
    deviceLost_ = true;
    std::fprintf(stderr, "[vk-err] device lost; drawing continues in software\n");
  }
}

// Does nothing if the current context is already recording, so callers can ask before each piece
// of work.
bool FrameRing::beginRecording() {
  FrameContext& context = frame();
  if (context.recording) return true;
  if (gpu_.deviceLost()) return false;
  // A command buffer must not be reset while the GPU may be executing it, so the fence comes
  // first. Passing false keeps objects retired into an idle context, since other contexts in
  // flight may still use them; a context that was pending releases its own once its fence signals.
  waitFrameContext(currentFrame_, false);
  vkResetCommandBuffer(context.commandBuffer, 0);
  VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  const VkResult result = vkBeginCommandBuffer(context.commandBuffer, &info);
  if (result != VK_SUCCESS) {
    gpu_.reportFailure("vkBeginCommandBuffer", result);
    return false;
  }
  context.recording = true;
  // Incremented before use, so the first recording has serial 1 and 0 means never recorded.
  context.serial = ++recordingSerial_;
  return true;
}

// Ends and submits the current recording, then moves to the next context. With nothing recording
// it submits nothing and still returns true, but waitAll is honoured either way.
bool FrameRing::submitCommandBuffer(bool waitAll, const char* submitName, const SubmitSemaphores* semaphores) {
  FrameContext& context = frame();
  bool submitted = true;
  if (context.recording) {
    VulkanProfileScope profile(VulkanProfileCounter::Submit);
    context.recording = false;
    VkResult result = vkEndCommandBuffer(context.commandBuffer);
    submitted = false;
    if (result != VK_SUCCESS) {
      gpu_.reportFailure("vkEndCommandBuffer", result);
    } else {
      VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
      submit.commandBufferCount = 1;
      submit.pCommandBuffers = &context.commandBuffer;
      // Vulkan reads one stage mask per wait semaphore, so the list is as long as the waits, and
      // it is declared out here to outlive the vkQueueSubmit call that points into it.
      const std::vector<VkPipelineStageFlags> stages(semaphores ? semaphores->waits.size() : 0,
                                                     VK_PIPELINE_STAGE_TRANSFER_BIT);
      if (semaphores) {
        submit.waitSemaphoreCount = u32(semaphores->waits.size());
        submit.pWaitSemaphores = semaphores->waits.data();
        submit.pWaitDstStageMask = stages.data();
        submit.signalSemaphoreCount = u32(semaphores->signals.size());
        submit.pSignalSemaphores = semaphores->signals.data();
      }
      result = vkQueueSubmit(gpu_.queue(), 1, &submit, context.fence);
      submitted = result == VK_SUCCESS;
      if (submitted)
        context.pending = true;
      else
        gpu_.reportFailure(submitName, result);
    }
    ++submitCount_;
    // The ring moves on after a failure too; that context is left with pending false, so its next
    // use skips the fence.
    currentFrame_ = (currentFrame_ + 1) % FRAME_CONTEXTS;
  }
  if (!waitAll) return submitted;
  // Every fence first: an idle context may hold objects retired while it
  // was idle that the contexts in flight still use.
  for (const bool inFlight : {true, false})
    for (u32 k = 0; k < FRAME_CONTEXTS; ++k) {
      // Starts at the context due next, which is the oldest. After context 1 is submitted
      // currentFrame_ is 2, so the order is 2, 0, 1.
      const u32 index = (currentFrame_ + k) % FRAME_CONTEXTS;
      if (!frames_[index].recording && frames_[index].pending == inFlight) waitFrameContext(index, true);
    }
  return submitted;
}

// Makes a context reusable. For a pending one the fence result replaces the caller's `release`;
// for an idle one the caller decides, and must pass true only when no other context can still use
// the retired objects.
void FrameRing::waitFrameContext(u32 index, bool release) {
  FrameContext& context = frames_[index];
  if (context.pending) {
    VulkanProfileScope profile(VulkanProfileCounter::Wait);
    const VkResult result = vkWaitForFences(gpu_.device(), 1, &context.fence, VK_TRUE, UINT64_MAX);
    // vkQueueSubmit needs an unsignalled fence, so it is reset here for the context's next
    // submission.
    vkResetFences(gpu_.device(), 1, &context.fence);
    context.pending = false;
    // Objects the GPU may still read are kept until a later release.
    release = result == VK_SUCCESS;
    if (!release) gpu_.reportFailure("vkWaitForFences", result);
  }
  // Resetting the pool frees all its sets at once, so the map of cached handles has to be emptied
  // with it. The counts show whether any set was handed out, which spares unused pools the reset.
  if (context.descriptorPool && (context.drawSets || context.imageSets)) {
    vkResetDescriptorPool(gpu_.device(), context.descriptorPool, 0);
    context.drawSets = context.imageSets = 0;
    context.textureSets.clear();
  }
  if (release) {
    // Framebuffers refer to image views, so they go before the images. Recycled textures are
    // handed to the pool for reuse instead of being destroyed.
    for (VkFramebuffer framebuffer : context.retiredFramebuffers)
      vkDestroyFramebuffer(gpu_.device(), framebuffer, nullptr);
    for (GpuImage& image : context.retiredImages) gpu_.destroyImage(image);
    for (MappedBuffer& buffer : context.retiredBuffers) gpu_.destroyBuffer(buffer);
    for (PooledTexture& texture : context.recycledTextures) texturePool_.give(texture);
    context.recycledTextures.clear();
    context.retiredFramebuffers.clear();
    context.retiredImages.clear();
    context.retiredBuffers.clear();
  }
  // Only the fill marks go back to zero; the bases stay, as each context keeps its own window of
  // the shared buffers.
  context.vertexUsed = context.uploadUsed = 0;
}

// The lists are cleared as well, or a later waitFrameContext would give destroyed images to the
// pool.
void FrameRing::destroyRecycledTextures() {
  for (FrameContext& context : frames_) {
    for (PooledTexture& texture : context.recycledTextures) gpu_.destroyImage(texture.image);
    context.recycledTextures.clear();
  }
}

// Records into the current command buffer, so recording must have begun. The layout is tracked at
// recording time, not when the GPU gets there, so transitions must be recorded in the order they
// will run. An image already in the layout gets no barrier, and so no ordering between two uses in
// it.
void FrameRing::transitionImageLayout(GpuImage& image, VkImageLayout newLayout, VkImageAspectFlags aspect) {
  if (image.layout == newLayout) return;
  const LayoutAccess from = layoutAccess(image.layout), to = layoutAccess(newLayout);
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = from.access;
  barrier.dstAccessMask = to.access;
  barrier.oldLayout = image.layout;
  barrier.newLayout = newLayout;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image.image;
  // Covers every level, because a GpuImage tracks one layout for the whole chain; a level count of
  // 0 is treated as 1.
  barrier.subresourceRange = {aspect, 0, std::max(image.mipLevels, 1u), 0, 1};
  vkCmdPipelineBarrier(frame().commandBuffer, from.stage, to.stage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
  image.layout = newLayout;
}

namespace {

// Moves a single level and leaves GpuImage::layout alone. The source stage is fixed to transfer,
// so it suits only levels last touched by a copy or blit.
void levelBarrier(VkCommandBuffer commands, VkImage image, u32 level, VkImageLayout from, VkImageLayout to,
                  VkAccessFlags fromAccess, VkAccessFlags toAccess, VkPipelineStageFlags toStage) {
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = fromAccess;
  barrier.dstAccessMask = toAccess;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, level, 1, 0, 1};
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, toStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Level i is blitted from level i - 1 at half size (at least 1); every
// level ends in `finalLayout`.
void blitMipChain(VkCommandBuffer commands, GpuImage& image, VkImageLayout finalLayout) {
  // Expects every level in TRANSFER_DST with level 0 already filled. While the loop runs the
  // levels differ in layout, so image.layout is set only at the end.
  const LayoutAccess to = layoutAccess(finalLayout);
  s32 width = s32(image.width), height = s32(image.height);
  for (u32 level = 1; level < image.mipLevels; ++level) {
    // The level just written becomes the next blit's source, and the barrier makes that write
    // visible to the read.
    levelBarrier(commands, image.image, level - 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                 VK_PIPELINE_STAGE_TRANSFER_BIT);
    // A side that reaches 1 stays there: 8 x 2 goes to 4 x 1, 2 x 1 and 1 x 1.
    const s32 nextWidth = std::max(width / 2, 1), nextHeight = std::max(height / 2, 1);
    VkImageBlit blit{};
    blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level - 1, 0, 1};
    blit.srcOffsets[1] = {width, height, 1};
    blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
    blit.dstOffsets[1] = {nextWidth, nextHeight, 1};
    vkCmdBlitImage(commands, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image.image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
    levelBarrier(commands, image.image, level - 1, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, finalLayout,
                 VK_ACCESS_TRANSFER_READ_BIT, to.access, to.stage);
    width = nextWidth;
    height = nextHeight;
  }
  // The last level is never a blit source, so it goes straight from destination to its final
  // layout.
  levelBarrier(commands, image.image, image.mipLevels - 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, finalLayout,
               VK_ACCESS_TRANSFER_WRITE_BIT, to.access, to.stage);
  image.layout = finalLayout;
}

}  // namespace

// May submit the current context and move to the next, so fetch frame() and its command buffer
// only after this returns. The bytes are copied before returning, and the caller's data is then
// free to change.
bool FrameRing::stageUpload(const void* data, u64 bytes, VkBuffer& buffer, u64& offset) {
  if (bytes == 0 || !data || !beginRecording()) return false;
  // More than a whole window could never fit, even in an empty context, so it gets a buffer of its
  // own.
  if (bytes > stagingBytesPerFrame_) {
    MappedBuffer dedicated;
    if (!gpu_.createBuffer(bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                          VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, dedicated))
      return false;
    std::memcpy(dedicated.mapped, data, bytes);
    frame().retiredBuffers.push_back(dedicated);  // destroyed after this context's fence
    buffer = dedicated.buffer;
    offset = 0;
    return true;
  }
  if (frame().uploadUsed + bytes > stagingBytesPerFrame_) {
    submitCommandBuffer(false);  // the window is full: continue in the next context
    // Beginning the next context waits for its fence and empties its window, so the bytes now fit.
    if (!beginRecording()) return false;
  }
  FrameContext& context = frame();
  offset = context.uploadBase + context.uploadUsed;
  std::memcpy(stagingBuffer_.mapped + offset, data, bytes);
  // Rounded up to 16 so the next offset within the window stays aligned: 100 bytes from 0 leave
  // uploadUsed at 112.
  context.uploadUsed = (context.uploadUsed + bytes + 15) & ~u64(15);
  buffer = stagingBuffer_.buffer;
  return true;
}

bool FrameRing::uploadTexture(GpuImage& image, const u32* pixels, u32 width, u32 height, VkImageLayout finalLayout,
                              u32 firstRow) {
  VulkanProfileScope profile(VulkanProfileCounter::UpImg);
  VkBuffer source = VK_NULL_HANDLE;
  u64 offset = 0;
  if (!stageUpload(pixels, u64(width) * height * 4, source, offset)) return false;
  // Taken after staging, which may have switched contexts; an earlier handle could belong to a
  // command buffer already submitted.
  const VkCommandBuffer commands = frame().commandBuffer;
  transitionImageLayout(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
  VkBufferImageCopy copy{};
  copy.bufferOffset = offset;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageOffset = {0, s32(firstRow), 0};
  copy.imageExtent = {width, height, 1};
  vkCmdCopyBufferToImage(commands, source, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  // Rows uploaded from further down leave the smaller levels as they were; only an upload from row
  // 0 rebuilds them.
  if (image.mipLevels > 1 && firstRow == 0)
    blitMipChain(commands, image, finalLayout);
  else
    transitionImageLayout(image, finalLayout, VK_IMAGE_ASPECT_COLOR_BIT);
  return true;
}
