/*
 * Exercises the Vulkan backend on a software driver, with no driver at all, and with single Vulkan
 * calls made to fail. A test pins its driver before constructing a GSVulkanBackend, because
 * bring-up happens in the constructor, and then reaches through impl() to the device, frame ring
 * and pipelines. Faults and call counts come from EntryPointSwap, which replaces one of volk's
 * global function pointers for the length of a block. Captured stderr checks what is logged, or
 * that nothing is. The device choice table needs no driver, as it ranks hand-made candidates.
 */
#include "gs/vulkan/gs_vulkan_test_support.h"

#include "gs/cpu/gs_raster_test_scene.h"

#include <cstring>
#include <string>
#include <vector>

// The Vulkan loader and Mesa's drivers keep allocations to process exit,
// partly in modules unloaded by then; the leak checker cannot tell those
// from ours, so the Vulkan test program runs without it.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

using namespace gs_vulkan_test;

namespace {

// A fixed seed gives the same bytes in every run. The u32 arithmetic wraps on purpose, and bits 16
// to 23 are taken because the low bits of such a generator repeat quickly; the first byte is 0xE4.
std::vector<u8> seededMemory() {
  std::vector<u8> memory(GS_LOCAL_MEMORY_BYTES);
  u32 seed = 777;
  for (u8& byte : memory) byte = u8((seed = seed * 1103515245u + 12345u) >> 16);
  return memory;
}

// The capture surrounds only the constructor, so a single line logged during bring-up fails the
// test.
TEST(VulkanBringUp, SoftwareDriverComesUpWithItsCapabilities) {
  pinSoftwareDriver();
  testing::internal::CaptureStderr();
  GSVulkanBackend backend(1, 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(backend.isInitialized());
  // rfind with position 0 can match only at the start, which makes this a prefix test: the driver
  // adds further details after its name.
  EXPECT_EQ(std::string(backend.deviceName()).rfind("llvmpipe", 0), 0u) << backend.deviceName();
  EXPECT_EQ(backend.msaaSamples(), 4u);
  EXPECT_EQ(backend.maxMsaaSamples(), 4u);
  EXPECT_EQ(backend.anisotropy(), 16u);
  GSVulkanBackend::Impl& v = backend.impl();
  EXPECT_TRUE(v.gpu.glInteropAvailable());
  // This layout is reached only through an upload or transition, so it shows that bring-up
  // recorded work for the texture. The loop below then checks that no frame was left recording or
  // pending.
  EXPECT_EQ(v.pipelines.whiteTexture().layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  EXPECT_NE(v.pipelines.defaultDescriptorSet(), VK_NULL_HANDLE);
  for (const FrameContext& context : v.ring.frames()) EXPECT_FALSE(context.pending || context.recording);
}

// The driver offers 1 and 4 samples. A request for 2 goes down to 1, not up to 4, while the
// reported maximum stays 4.
TEST(VulkanBringUp, TwoSampleRequestFallsToOneWhereOnlyFourExist) {
  pinSoftwareDriver();
  GSVulkanBackend backend(1, 2);
  ASSERT_TRUE(backend.isInitialized());
  EXPECT_EQ(backend.msaaSamples(), 1u);
  EXPECT_EQ(backend.maxMsaaSamples(), 4u);
}

// Drawing, pixel access and copying must all work on the attached memory when no device came up.
TEST(VulkanBringUp, WithoutADriverTheBackendIsSilentAndDrawsInSoftware) {
  pinNoDriver();
  testing::internal::CaptureStderr();
  GSVulkanBackend backend(1, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(backend.isInitialized());
  EXPECT_STREQ(backend.deviceName(), "Unavailable");

  std::vector<u8> memory = seededMemory();
  backend.attachLocalMemory(memory.data(), GS_LOCAL_MEMORY_BYTES);
  GSDrawState state = gs_cpu_test::Scene::baseState();
  state.prim.type = 6;
  // A sprite from (0, 0) to (16, 8) in the second vertex's colour. The pixel read at (3, 5) lies
  // inside it, and red is the lowest byte, so 11 22 33 44 reads as 0x44332211.
  const GSPrimitiveRecord sprite = gs_cpu_test::Scene::record(
      state, {gs_cpu_test::vtx(0, 0), gs_cpu_test::vtx(16, 8, 0x11, 0x22, 0x33, 0x44)});
  backend.drawPrimitive(sprite);
  EXPECT_EQ(backend.readPixel(PSMCT32, 0, 4, 3, 5), 0x44332211u);
  backend.writePixel(PSMCT32, 0, 1, 20, 20, 0xCAFEF00Du);
  std::vector<u8> copy;
  backend.copyLocalMemory(copy);
  EXPECT_EQ(backend.readPixel(PSMCT32, 0, 1, 20, 20), 0xCAFEF00Du);
  // Both the sprite and the written pixel have to be in the caller's own buffer for this to match,
  // so it also shows that the backend does not draw into a private copy.
  EXPECT_EQ(copy, memory);
}

TEST(VulkanBringUp, RefusedAttachKeepsThePreviousMemory) {
  pinNoDriver();
  GSVulkanBackend backend(1, 1);
  std::vector<u8> memory = seededMemory();
  backend.attachLocalMemory(memory.data(), GS_LOCAL_MEMORY_BYTES);
  // Read before the refused attach, so that the last check can show that reads still come from the
  // first buffer.
  const u32 before = backend.readPixel(PSMCT32, 0, 1, 1, 1);
  // 0x3FFFFF is 4,194,303 bytes, one short of 4 MiB: the largest size that must be refused.
  std::vector<u8> small(0x3FFFFF);
  // A plain try block lets the message be checked as well as the type. FAIL leaves the test at
  // once if nothing is thrown.
  try {
    backend.attachLocalMemory(small.data(), u32(small.size()));
    FAIL() << "a buffer below 4 MiB was accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "GS CPU backend requires at least 4 MiB of VRAM");
  }
  EXPECT_EQ(backend.impl().attachedMemory, memory.data());
  EXPECT_EQ(backend.impl().attachedSize, GS_LOCAL_MEMORY_BYTES);
  EXPECT_EQ(backend.readPixel(PSMCT32, 0, 1, 1, 1), before);
}

// The result is -2, the number looked for in the log; failingBegin below gives -1. The signatures
// must match the entry points they replace.
VkResult VKAPI_PTR failingSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VkResult VKAPI_PTR failingBegin(VkCommandBuffer, const VkCommandBufferBeginInfo*) {
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}

// A frame whose submit failed has a fence that nothing will signal, so waiting on it would block
// for good. The test covers that case, then a failed begin, then normal frames.
TEST(VulkanFrames, FailedSubmitAndBeginDoNotHangTheNextFrame) {
  pinSoftwareDriver();
  GSVulkanBackend backend(1, 1);
  ASSERT_TRUE(backend.isInitialized());
  GSVulkanBackend::Impl& v = backend.impl();
  testing::internal::CaptureStderr();
  {
    EntryPointSwap<PFN_vkQueueSubmit> swap(vkQueueSubmit, failingSubmit);
    ASSERT_TRUE(v.ring.beginRecording());
    // Remembered before the submit, which may move the ring on to another frame.
    const u32 failed = v.ring.currentFrame();
    v.ring.submitCommandBuffer(true);  // must return: nothing waits on its fence
    EXPECT_FALSE(v.ring.frames()[failed].pending);
  }
  {
    EntryPointSwap<PFN_vkBeginCommandBuffer> swap(vkBeginCommandBuffer, failingBegin);
    EXPECT_FALSE(v.ring.beginRecording());
    const u32 pixel = 0xFFFFFFFFu;
    // The upload has to report the failed begin too, and the frame must not be marked as
    // recording, or later commands would go into a command buffer that was never begun.
    EXPECT_FALSE(
        v.ring.uploadTexture(v.pipelines.whiteTexture(), &pixel, 1, 1, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
    EXPECT_FALSE(v.ring.frame().recording);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[vk-err] vkQueueSubmit failed: -2"), std::string::npos) << log;
  EXPECT_NE(log.find("[vk-err] vkBeginCommandBuffer failed: -1"), std::string::npos) << log;
  // The real entry points are back. Each round waits for its submit, so a fence left in a bad
  // state by the failures would show up here as a hang.
  for (u32 round = 0; round < 4; ++round) {
    ASSERT_TRUE(v.ring.beginRecording());
    v.ring.submitCommandBuffer(true);
  }
  for (const FrameContext& context : v.ring.frames()) EXPECT_FALSE(context.pending);
}

// These live outside the test because a plain function pointer cannot carry state. The count is
// not reset, so a second test using it would have to clear it first.
u32 blitCount = 0;
PFN_vkCmdBlitImage realBlit = nullptr;
void VKAPI_PTR countingBlit(VkCommandBuffer commands, VkImage source, VkImageLayout sourceLayout, VkImage target,
                            VkImageLayout targetLayout, uint32_t count, const VkImageBlit* regions, VkFilter filter) {
  ++blitCount;
  // The blit is passed on, so the mip levels are really filled while being counted.
  realBlit(commands, source, sourceLayout, target, targetLayout, count, regions, filter);
}

// A 5 by 5 upload takes 100 bytes, and offsets advance in steps of 16: the first ends at 112, the
// second at 212, rounded up to 224.
TEST(VulkanFrames, UploadsPackTheWindowAndBlitMipChains) {
  pinSoftwareDriver();
  GSVulkanBackend backend(1, 1);
  ASSERT_TRUE(backend.isInitialized());
  GSVulkanBackend::Impl& v = backend.impl();
  GpuImage small, chain;
  const VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  ASSERT_TRUE(v.gpu.createImage(5, 5, VK_FORMAT_R8G8B8A8_UNORM, usage, VK_IMAGE_ASPECT_COLOR_BIT, small));
  // Five levels are the full chain for 16 by 16: 16, 8, 4, 2 and 1. Each level after the first
  // takes one blit, hence the 4 expected below. The usage omits transfer source, which createImage
  // adds for a chain.
  ASSERT_TRUE(v.gpu.createImage(16, 16, VK_FORMAT_R8G8B8A8_UNORM, usage, VK_IMAGE_ASPECT_COLOR_BIT, chain, 1, 5));
  std::vector<u32> texels(256, 0x80FF8040u);
  ASSERT_TRUE(v.ring.beginRecording());
  EXPECT_EQ(v.ring.frame().uploadUsed, 0u);
  ASSERT_TRUE(v.ring.uploadTexture(small, texels.data(), 5, 5, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
  EXPECT_EQ(v.ring.frame().uploadUsed, 112u);  // the second 100-byte upload lands at 112
  ASSERT_TRUE(v.ring.uploadTexture(small, texels.data(), 5, 5, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
  EXPECT_EQ(v.ring.frame().uploadUsed, 224u);
  // Must be saved before the swap; taken afterwards, it would point at countingBlit, which would
  // then call itself without end.
  realBlit = vkCmdBlitImage;
  {
    EntryPointSwap<PFN_vkCmdBlitImage> swap(vkCmdBlitImage, countingBlit);
    ASSERT_TRUE(v.ring.uploadTexture(chain, texels.data(), 16, 16, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
  }
  EXPECT_EQ(blitCount, 4u);
  EXPECT_EQ(chain.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  // Waits for the GPU, because the recorded commands use both images destroyed next.
  v.ring.submitCommandBuffer(true);
  v.gpu.destroyImage(small);
  v.gpu.destroyImage(chain);
}

}  // namespace

namespace {

// The defaults describe a usable device. Turning off dual-source blending or passing ~0u as the
// family makes one that must not be picked.
DeviceCandidate candidate(VkPhysicalDeviceType type, bool dualSource = true, u32 family = 0) {
  DeviceCandidate c;
  c.properties.deviceType = type;
  c.features.dualSrcBlend = dualSource;
  c.queueFamily = family;
  return c;
}

// Each row gives the devices in order and the index expected. A better type wins even when listed
// later, and the first of two equals is kept.
TEST(VulkanDeviceChoice, AGpuIsPickedOverACpuDeviceAndTheAutomaticChoiceKeepsOnlyIt) {
  struct Case {
    const char* name;
    std::vector<DeviceCandidate> devices;
    size_t picked;  // devices.size() for none
  };
  const Case cases[] = {
      {"cpu then integrated", {candidate(VK_PHYSICAL_DEVICE_TYPE_CPU), candidate(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU)}, 1},
      {"integrated then discrete", {candidate(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU), candidate(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU)}, 1},
      {"discrete without dual-source blending", {candidate(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, false), candidate(VK_PHYSICAL_DEVICE_TYPE_CPU)}, 1},
      {"discrete without a graphics queue", {candidate(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, true, ~0u), candidate(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU)}, 1},
      {"two equal GPUs", {candidate(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU), candidate(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU)}, 0},
      {"only a cpu device", {candidate(VK_PHYSICAL_DEVICE_TYPE_CPU)}, 0},
      {"nothing usable", {candidate(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, false)}, 1},
  };
  for (const Case& c : cases) {
    const size_t picked = pickDevice(c.devices);
    EXPECT_EQ(picked, c.picked) << c.name;
    // An index equal to the list's size means that no device was usable, as in the last row, so
    // there is no type to test.
    if (picked >= c.devices.size()) continue;
    const bool cpu = c.devices[picked].properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    EXPECT_EQ(automaticChoiceTakes(c.devices[picked].properties.deviceType), !cpu) << c.name;
  }
}

// Both backends answer no, for different reasons: the first is up on a CPU device, the second has
// no device.
TEST(VulkanDeviceChoice, TheSoftwareDriverIsUpButNotForTheAutomaticChoice) {
  pinSoftwareDriver();
  GSVulkanBackend backend(1, 1);
  ASSERT_TRUE(backend.isInitialized());
  EXPECT_FALSE(backend.suitsAutomaticChoice());
  pinNoDriver();
  GSVulkanBackend none(1, 1);
  EXPECT_FALSE(none.suitsAutomaticChoice());
}

}  // namespace

namespace {

VkResult failingPipelines(VkDevice, VkPipelineCache, u32, const VkGraphicsPipelineCreateInfo*,
                          const VkAllocationCallbacks*, VkPipeline*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

VkResult failingWait(VkDevice, u32, const VkFence*, VkBool32, u64) { return VK_ERROR_OUT_OF_DEVICE_MEMORY; }

// The first half makes pipeline creation fail and compares the whole log, so an extra line fails
// too. The second removes a render pass and expects a pipeline all the same.
TEST(VulkanFailures, AFailedPipelineIsSaidWithItsKeyAndAMissingPassFallsBackToOneSample) {
  pinSoftwareDriver();
  GSVulkanBackend backend(1, 1);
  ASSERT_TRUE(backend.isInitialized());
  PipelineSet& p = backend.impl().pipelines;
  PipelineKeyState key;
  key.depthCompare = 3;
  {
    EntryPointSwap<PFN_vkCreateGraphicsPipelines> swap(vkCreateGraphicsPipelines, failingPipelines);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(p.graphicsPipeline(key), VK_NULL_HANDLE);
    char expected[96];
    std::snprintf(expected, sizeof expected, "[vk-err] vkCreateGraphicsPipelines failed: -2 key=0x%llx\n",
                  static_cast<unsigned long long>(packPipelineKey(key)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
  }
  // The index is the power of two of the sample count, so 2 selects the four-sample pass.
  key.sampleIndex = 2;
  const VkRenderPass fourSamples = p.renderPassLoad()[2];
  p.renderPassLoad()[2] = VK_NULL_HANDLE;
  EXPECT_NE(p.graphicsPipeline(key), VK_NULL_HANDLE) << "drawn through the single-sample pass";
  // Put back because teardown destroys the passes through this array; a null left here would leak
  // the pass.
  p.renderPassLoad()[2] = fourSamples;
}

// Images retired to a frame may be freed only once its fence is known to have signalled, so a
// failed wait must keep them.
TEST(VulkanFailures, RetiredObjectsOutliveAFailedFenceWait) {
  pinSoftwareDriver();
  GSVulkanBackend backend(1, 1);
  ASSERT_TRUE(backend.isInitialized());
  GSVulkanBackend::Impl& v = backend.impl();
  ASSERT_TRUE(v.ring.beginRecording());
  const u32 index = v.ring.currentFrame();
  GpuImage image;
  ASSERT_TRUE(v.gpu.createImage(4, 4, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT, image));
  // The frame owns the image from here on, so the test does not destroy it itself.
  v.ring.frame().retiredImages.push_back(image);
  // Submitted without waiting, which leaves the frame pending and gives the next wait a fence to
  // fail on.
  ASSERT_TRUE(v.ring.submitCommandBuffer(false));
  ASSERT_TRUE(v.ring.frames()[index].pending);
  {
    EntryPointSwap<PFN_vkWaitForFences> swap(vkWaitForFences, failingWait);
    ::testing::internal::CaptureStderr();
    v.ring.waitFrameContext(index, true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[vk-err] vkWaitForFences failed: -2\n");
  }
  ASSERT_EQ(v.ring.frames()[index].retiredImages.size(), 1u) << "the GPU may still read it";
  // Lets the GPU really finish, so that the second wait, through the real entry point, succeeds
  // and releases the image.
  vkQueueWaitIdle(v.gpu.queue());
  v.ring.waitFrameContext(index, true);
  EXPECT_TRUE(v.ring.frames()[index].retiredImages.empty());
}

}  // namespace
