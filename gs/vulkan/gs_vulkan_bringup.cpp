// GSVulkanBackend::Impl::initializeVulkan, in its fixed order of steps.
// Each step returns false for a fatal failure; degradations (fewer MSAA
// counts, no persistent pool, an empty pipeline cache) are not failures.
#include "gs/vulkan/gs_vulkan_objects.h"
#include "gs/vulkan/gs_vulkan_settings.h"
#include "gs/vulkan/gs_vulkan_shaders.h"
#include "platform/env_flags.h"

#include <cmath>
#include <cstring>

using Impl = GSVulkanBackend::Impl;

namespace {

// The type decides first: the bases lie at least 30 apart, so the 5 points for anisotropy only
// order devices of the same base score. The lowest possible score is 10, which beats pickDevice's
// initial best of 0.
u32 scoreDevice(const VkPhysicalDeviceProperties& properties, const VkPhysicalDeviceFeatures& features) {
  u32 score = 10;
  switch (properties.deviceType) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: score = 110; break;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: score = 70; break;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: score = 40; break;
    default: break;
  }
  return score + (features.samplerAnisotropy ? 5 : 0);
}

}  // namespace

// Returns an index into `candidates`, or its size when no device qualifies or the list is empty;
// callers must check before indexing. Scores of 75, 110 and 110 choose index 1.
size_t pickDevice(const std::vector<DeviceCandidate>& candidates) {
  size_t chosen = candidates.size();
  u32 best = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const DeviceCandidate& c = candidates[i];
    // Dual-source blending is a hard requirement because createDevice enables it unconditionally,
    // and a device without a usable queue family cannot run the backend.
    if (!c.features.dualSrcBlend || c.queueFamily == ~0u) continue;
    const u32 score = scoreDevice(c.properties, c.features);
    if (score <= best) continue;  // the first of equal scores wins
    best = score;
    chosen = i;
  }
  return chosen;
}

// A CPU implementation draws the title many times slower than the software
// rasterizer, so only a real GPU is worth choosing unasked.
bool automaticChoiceTakes(VkPhysicalDeviceType type) { return type != VK_PHYSICAL_DEVICE_TYPE_CPU; }

namespace {

// Leaves the global and instance-level entry points loaded for chooseGpu. Any failure here makes
// initializeVulkan return without calling teardown.
bool createInstance(Impl& v) {
  if (volkInitialize() != VK_SUCCESS) return false;
  u32 api = VK_API_VERSION_1_0;
  u32 reported = 0;
  // Version 1.1 is requested only for sharing with OpenGL, and only when the loader reports it. A
  // 1.0 loader has no vkEnumerateInstanceVersion, so the pointer is tested before the call, and a
  // 1.0 implementation may refuse an instance that asks for more.
  if (!platform::envFlag("VELQUOR_VK_NO_GL_INTEROP") && vkEnumerateInstanceVersion &&
      vkEnumerateInstanceVersion(&reported) == VK_SUCCESS && reported >= VK_API_VERSION_1_1)
    api = VK_API_VERSION_1_1;
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Halvren";
  app.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
  app.pEngineName = "HalvrenGS";
  app.engineVersion = VK_MAKE_VERSION(1, 0, 0);
  app.apiVersion = api;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  if (!v.gpu.createInstance(info)) return false;
  // Device-level functions stay unloaded until volkLoadDevice in createDevice, so nothing before
  // that step may call one.
  volkLoadInstanceOnly(v.gpu.instance());
  return true;
}

// The first family with graphics and transfer, or ~0u.
u32 graphicsFamily(VkPhysicalDevice device) {
  u32 count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
  // Both bits must be in the same family, since createDevice makes a single queue from it for
  // draws and copies alike.
  const VkQueueFlags wanted = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_TRANSFER_BIT;
  for (u32 i = 0; i < count; ++i)
    if ((families[i].queueFlags & wanted) == wanted) return i;
  return ~0u;
}

// Gathers the facts pickDevice needs for each device, then adopts the winner. `devices` and
// `candidates` share their indices, so the returned index serves both.
bool chooseGpu(Impl& v) {
  // volk leaves a pointer null when the loader does not provide the function, so these are tested
  // before the first call.
  if (!vkEnumeratePhysicalDevices || !vkGetPhysicalDeviceProperties || !vkGetPhysicalDeviceFeatures ||
      !vkGetPhysicalDeviceQueueFamilyProperties || !vkGetPhysicalDeviceMemoryProperties ||
      !vkGetPhysicalDeviceFormatProperties || !vkCreateDevice || !vkGetDeviceProcAddr)
    return false;
  u32 count = 0;
  if (vkEnumeratePhysicalDevices(v.gpu.instance(), &count, nullptr) != VK_SUCCESS || count == 0) return false;
  std::vector<VkPhysicalDevice> devices(count);
  // Errors are negative, whereas VK_INCOMPLETE is positive and passes: a device that appears
  // between the two calls does not fail the start.
  if (vkEnumeratePhysicalDevices(v.gpu.instance(), &count, devices.data()) < VK_SUCCESS) return false;
  std::vector<DeviceCandidate> candidates(devices.size());
  for (size_t i = 0; i < devices.size(); ++i) {
    vkGetPhysicalDeviceFeatures(devices[i], &candidates[i].features);
    vkGetPhysicalDeviceProperties(devices[i], &candidates[i].properties);
    candidates[i].queueFamily = graphicsFamily(devices[i]);
  }
  const size_t best = pickDevice(candidates);
  if (best >= candidates.size()) return false;
  v.gpu.adopt(devices[best], candidates[best]);
  return true;
}

// Rounds the limit down to 16, 8, 4 or 2, so 12.0 gives 8. Limits below 2, infinities and NaN give
// 1, which means no anisotropic filtering.
u32 anisotropyFromLimit(float limit) {
  if (!std::isfinite(limit)) return 1;
  for (u32 level : {16u, 8u, 4u, 2u})
    if (limit >= float(level)) return level;
  return 1;
}

// Looks at optimal tiling alone, and the format must have each wanted bit; one missing bit gives
// false.
bool hasFeatures(VkPhysicalDevice device, VkFormat format, VkFormatFeatureFlags wanted) {
  VkFormatProperties properties{};
  vkGetPhysicalDeviceFormatProperties(device, format, &properties);
  return (properties.optimalTilingFeatures & wanted) == wanted;
}

// The supported counts depend on the usage as well as the format, so callers pass the full usage
// of the image they mean to create. On failure `samples` is left as it was.
bool imageFormatSamples(VkPhysicalDevice device, VkFormat format, VkImageUsageFlags usage, u32& samples) {
  VkImageFormatProperties properties{};
  if (vkGetPhysicalDeviceImageFormatProperties(device, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, 0,
                                               &properties) != VK_SUCCESS)
    return false;
  samples = properties.sampleCounts;
  return true;
}

// Needs the adopted GPU and runs before createDevice, which may still reduce the sample counts
// found here.
void probeCapabilities(Impl& v) {
  const VkPhysicalDeviceLimits& limits = v.gpu.deviceProperties().limits;
  v.maxAnisotropy = v.gpu.anisotropySupported() ? anisotropyFromLimit(limits.maxSamplerAnisotropy) : 1;
  if (!v.gpu.anisotropySupported()) v.maxAnisotropy = 1;
  // A request above what the device offers is lowered to the maximum, so a request of 16 on a
  // device limited to 8 gives 8.
  v.anisotropy = std::min(v.maxAnisotropy, v.anisotropyRequest);
  const VkPhysicalDevice gpu = v.gpu.physicalDevice();
  FormatSupport formats;
  formats.depthBlit =
      hasFeatures(gpu, VK_FORMAT_D32_SFLOAT, VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT);
  formats.mipGeneration = hasFeatures(gpu, VK_FORMAT_R8G8B8A8_UNORM,
                                      VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT |
                                          VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT);
  formats.depthSampling = hasFeatures(gpu, VK_FORMAT_D32_SFLOAT, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT);
  // Stored before the early return below, so that blit and mipmap support are kept even when
  // multisampling is ruled out.
  v.gpu.setFormatSupport(formats);
  // A bit mask in VkSampleCountFlagBits form, where 1 means one sample. The early return leaves it
  // at that.
  v.sampleCountFlags = 1;
  if (!formats.depthSampling || !vkGetPhysicalDeviceImageFormatProperties) return;
  u32 colourSamples = 0, depthSamples = 0;
  const bool colourOk = imageFormatSamples(
      gpu, VK_FORMAT_R8G8B8A8_UNORM,
      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
      colourSamples);
  const bool depthOk = imageFormatSamples(
      gpu, VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
      depthSamples);
  // A format may be sampleable and still not support sampling together with depth attachment use,
  // so the answer is narrowed and the support stored again.
  formats.depthSampling = depthOk && (depthSamples & VK_SAMPLE_COUNT_1_BIT);
  v.gpu.setFormatSupport(formats);
  // A count survives only if both image formats and both framebuffer limits allow it. The 6 keeps
  // 2x and 4x, and the final 1 keeps single sampling: four masks of 0xF give 7, and one of them at
  // 5 gives 5.
  if (colourOk && depthOk)
    v.sampleCountFlags = (depthSamples & limits.framebufferDepthSampleCounts & limits.framebufferColorSampleCounts &
                          colourSamples & 6u) |
                         1u;
}

// Must be repeated whenever sampleCountFlags changes, or the maximum and the effective count go
// stale.
void deriveSampleCounts(Impl& v) {
  v.maxMsaaSamples = maxSamplesFromFlags(v.sampleCountFlags);
  v.msaaSamples = effectiveMsaaSamples(v.msaaRequest, v.sampleCountFlags);
}

bool offersExtension(const std::vector<VkExtensionProperties>& list, const char* name) {
  for (const auto& e : list)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

// External memory for sharing with the presenter; the semaphore extension
// rides along only when offered.
std::vector<const char*> interopExtensions(const Impl& v) {
  std::vector<const char*> chosen;
  // An empty list disables sharing without failing the start; createDevice then makes a plain
  // device.
  if (platform::envFlag("VELQUOR_VK_NO_GL_INTEROP") || v.gpu.deviceProperties().apiVersion < VK_API_VERSION_1_1 ||
      !vkEnumerateDeviceExtensionProperties)
    return chosen;
  u32 count = 0;
  vkEnumerateDeviceExtensionProperties(v.gpu.physicalDevice(), nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> offered(count);
  vkEnumerateDeviceExtensionProperties(v.gpu.physicalDevice(), nullptr, &count, offered.data());
  // Memory sharing is the precondition for the rest: without it the semaphore extension is not
  // requested even if offered, so a non-empty list implies external memory.
  if (!offersExtension(offered, VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME)) return chosen;
  chosen.push_back(VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME);
  if (offersExtension(offered, VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME))
    chosen.push_back(VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME);
  return chosen;
}

bool listed(const std::vector<const char*>& names, const char* name) {
  for (const char* n : names)
    if (std::strcmp(n, name) == 0) return true;
  return false;
}

// Semaphores of the opaque descriptor type can be exported from this device.
bool exportsSemaphores(VkPhysicalDevice device) {
  // The query came with Vulkan 1.1 and may be null, which counts as no export.
  if (!vkGetPhysicalDeviceExternalSemaphoreProperties) return false;
  VkPhysicalDeviceExternalSemaphoreInfo info{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_SEMAPHORE_INFO};
  info.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
  VkExternalSemaphoreProperties properties{VK_STRUCTURE_TYPE_EXTERNAL_SEMAPHORE_PROPERTIES};
  vkGetPhysicalDeviceExternalSemaphoreProperties(device, &info, &properties);
  return (properties.externalSemaphoreFeatures & VK_EXTERNAL_SEMAPHORE_FEATURE_EXPORTABLE_BIT) != 0;
}

// Creates the device with one queue, loads its functions and settles interop support and sample
// counts. It relies on chooseGpu for the queue family and on probeCapabilities for the initial
// sample counts.
bool createDevice(Impl& v) {
  const std::vector<const char*> extensions = interopExtensions(v);
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queueInfo.queueFamilyIndex = v.gpu.queueFamily();
  queueInfo.queueCount = 1;
  queueInfo.pQueuePriorities = &priority;
  VkPhysicalDeviceFeatures features{};
  // pickDevice has already rejected devices without this feature; asking for an unsupported one
  // would make device creation fail.
  features.dualSrcBlend = VK_TRUE;
  features.samplerAnisotropy = v.gpu.anisotropySupported() ? VK_TRUE : VK_FALSE;
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queueInfo;
  info.enabledExtensionCount = u32(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  info.pEnabledFeatures = &features;
  if (!v.gpu.createDevice(info)) return false;
  // Has to come before the pointer tests below, which would otherwise find the device functions
  // null.
  volkLoadDevice(v.gpu.device());
  const bool gl = !extensions.empty() && vkGetMemoryFdKHR;
  // Semaphores need the enabled extension, its loaded entry point and a driver that can export the
  // handle type; if one is missing, memory may still be shared.
  v.gpu.setInteropSupport(gl, listed(extensions, VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME) &&
                                  vkGetSemaphoreFdKHR && exportsSemaphores(v.gpu.physicalDevice()));
  // Checked once here so that a missing function ends the start instead of being called through a
  // null pointer later.
  const void* required[] = {
      (void*)vkGetDeviceQueue, (void*)vkDeviceWaitIdle, (void*)vkCreateCommandPool, (void*)vkAllocateCommandBuffers,
      (void*)vkResetCommandBuffer, (void*)vkBeginCommandBuffer, (void*)vkEndCommandBuffer, (void*)vkQueueSubmit,
      (void*)vkCreateFence, (void*)vkWaitForFences, (void*)vkResetFences, (void*)vkCreateRenderPass,
      (void*)vkCreateDescriptorSetLayout, (void*)vkCreatePipelineLayout, (void*)vkCreateDescriptorPool,
      (void*)vkAllocateDescriptorSets, (void*)vkUpdateDescriptorSets, (void*)vkCreateShaderModule,
      (void*)vkCreateGraphicsPipelines, (void*)vkCreateSampler, (void*)vkCreateFramebuffer, (void*)vkCreateBuffer,
      (void*)vkCreateImage, (void*)vkCreateImageView, (void*)vkAllocateMemory, (void*)vkMapMemory,
      (void*)vkCmdBeginRenderPass, (void*)vkCmdDraw, (void*)vkCmdPipelineBarrier, (void*)vkCmdCopyBufferToImage,
      (void*)vkCmdCopyImageToBuffer, (void*)vkCmdBlitImage, (void*)vkCmdClearColorImage};
  for (const void* function : required)
    if (!function) return false;
  if (!v.gpu.fetchQueue()) return false;
  // Multisampling alone depends on these two, so their absence lowers the count to one sample
  // instead of failing. It must precede deriveSampleCounts, which reads the flags.
  if (!vkCmdResolveImage || !vkCmdClearAttachments) v.sampleCountFlags = 1;
  deriveSampleCounts(v);
  return true;
}

}  // namespace

// From chooseGpu on, a failed step clears `ok`, the later blocks are skipped and teardown releases
// what was made. Within a block, && stops at the first failure, so the order of the calls is also
// their order of dependence.
void GSVulkanBackend::Impl::initializeVulkan() {
  if (!createInstance(*this)) return;  // nothing to tear down
  bool ok = chooseGpu(*this);
  if (ok) {
    probeCapabilities(*this);
    // Computed after the device is chosen because its largest 2D image dimension is an input.
    horizontalRenderScale =
        computeHorizontalScale(renderScale, displayAspect, gpu.deviceProperties().limits.maxImageDimension2D);
    ok = createDevice(*this);
  }
  if (ok) {
    // The result is not tested, since pipelines can be built without a stored cache.
    pipelines.loadPipelineCache();
    ok = createFrameContexts(*this) && createRenderPasses(*this);
  }
  if (ok) {
    // Derived again so that the counts match sampleCountFlags as it stands after the render passes
    // were created, before the remaining objects are built.
    deriveSampleCounts(*this);
    ok = createLayoutsAndPools(*this) && createShaderModules(*this) && createSamplers(*this) &&
         createMappedBuffers(*this) && createWhiteTexture(*this);
  }
  if (!ok) {
    teardown();
    return;
  }
  // Reached only when each step succeeded, so the layouts, samplers, buffers and white texture
  // exist by now.
  pipelines.writeDefaultDescriptorSet();
  initialized = true;
}
