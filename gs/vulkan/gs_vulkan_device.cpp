// Creation helpers for buffers, images and memory types, and the teardown
// that destroys whatever bring-up created.
#include "gs/vulkan/gs_vulkan_impl.h"

// volk leaves its function pointers null until a Vulkan loader is found, so the pointer is tested
// first and a machine without one gets false instead of a call through null. A failed call may
// leave the handle undefined, so it is reset for destroyInstance.
bool VulkanDevice::createInstance(const VkInstanceCreateInfo& info) {
  if (vkCreateInstance && vkCreateInstance(&info, nullptr, &instance_) == VK_SUCCESS) return true;
  instance_ = VK_NULL_HANDLE;
  return false;
}

// Must run before any buffer or image is created: the memory types are queried once here, and
// findMemoryType reads that copy. The queue family is kept for fetchQueue.
void VulkanDevice::adopt(VkPhysicalDevice device, const DeviceCandidate& candidate) {
  physicalDevice_ = device;
  deviceProperties_ = candidate.properties;
  queueFamily_ = candidate.queueFamily;
  anisotropySupported_ = candidate.features.samplerAnisotropy;
  deviceName_ = deviceProperties_.deviceName;
  vkGetPhysicalDeviceMemoryProperties(device, &memoryProperties_);
}

bool VulkanDevice::createDevice(const VkDeviceCreateInfo& info) {
  if (vkCreateDevice(physicalDevice_, &info, nullptr, &device_) == VK_SUCCESS && device_) return true;
  device_ = VK_NULL_HANDLE;
  return false;
}

// vkGetDeviceQueue returns no result, so the handle is the only sign of failure. The device must
// have been created with a queue at index 0 of queueFamily_.
bool VulkanDevice::fetchQueue() {
  vkGetDeviceQueue(device_, queueFamily_, 0, &queue_);
  return queue_ != VK_NULL_HANDLE;
}

// The queue belongs to the device and has no destroy call of its own. With device_ null,
// destroyBuffer and destroyImage only clear their structs, so GPU objects have to be released
// before this.
void VulkanDevice::destroyDevice() {
  if (device_) vkDestroyDevice(device_, nullptr);
  device_ = VK_NULL_HANDLE;
  queue_ = VK_NULL_HANDLE;
}

void VulkanDevice::destroyInstance() {
  if (instance_) vkDestroyInstance(instance_, nullptr);
  instance_ = VK_NULL_HANDLE;
}

// Returns the lowest index that typeBits admits and whose flags contain all those wanted, or ~0u
// when there is none. typeBits 0b1010, for example, admits types 1 and 3 only.
u32 VulkanDevice::findMemoryType(u32 typeBits, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) const {
  // The first pass asks for the preferred flags too, the second settles for the required ones.
  // With host-visible and coherent (6) required and cached (8) preferred, it looks for 14, then
  // for 6.
  for (VkMemoryPropertyFlags wanted : {required | preferred, required})
    for (u32 i = 0; i < memoryProperties_.memoryTypeCount; ++i)
      if ((typeBits & (1u << i)) && (memoryProperties_.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  return ~0u;
}

// The buffer stays mapped for its whole life, so `required` must include the host-visible flag.
// `out` is overwritten without being released: pass an empty or already destroyed one.
bool VulkanDevice::createBuffer(u64 size, VkBufferUsageFlags usage, VkMemoryPropertyFlags required, MappedBuffer& out,
                                VkMemoryPropertyFlags preferred) {
  out = MappedBuffer{};
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkCreateBuffer(device_, &info, nullptr, &out.buffer) != VK_SUCCESS) {
    out.buffer = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements needs{};
  vkGetBufferMemoryRequirements(device_, out.buffer, &needs);
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = needs.size;
  alloc.memoryTypeIndex = findMemoryType(needs.memoryTypeBits, required, preferred);
  void* mapped = nullptr;
  // Each step needs the one before it, and the short circuit stops at the first failure. Handles
  // not reached are still null, so destroyBuffer releases just what was made.
  if (alloc.memoryTypeIndex == ~0u || vkAllocateMemory(device_, &alloc, nullptr, &out.memory) != VK_SUCCESS ||
      vkBindBufferMemory(device_, out.buffer, out.memory, 0) != VK_SUCCESS ||
      vkMapMemory(device_, out.memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
    destroyBuffer(out);
    return false;
  }
  out.mapped = static_cast<u8*>(mapped);
  // The size asked for, not needs.size, which the driver may have rounded up.
  out.size = size;
  return true;
}

void VulkanDevice::destroyBuffer(MappedBuffer& buffer) {
  if (device_) {
    if (buffer.buffer) vkDestroyBuffer(device_, buffer.buffer, nullptr);
    if (buffer.memory) vkFreeMemory(device_, buffer.memory, nullptr);  // unmaps as well
  }
  buffer = MappedBuffer{};
}

// Whatever `out` held is destroyed first, so it must be default-initialised or a live image the
// GPU has finished with. On failure it is left empty.
bool VulkanDevice::createImage(u32 width, u32 height, VkFormat format, VkImageUsageFlags usage,
                               VkImageAspectFlags aspect, GpuImage& out, u32 samples, u32 mipLevels) {
  destroyImage(out);
  // Vulkan allows a multisampled image only one mip level, so samples win over mips: 4 samples
  // with 5 levels gives 4 and 1, 1 sample with 5 levels gives 1 and 5. Zero counts are raised to
  // 1.
  const u32 levels = samples == 1 ? std::max(mipLevels, 1u) : 1u;
  const u32 count = levels == 1 ? std::max(samples, 1u) : 1u;
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {width, height, 1};
  info.mipLevels = levels;
  info.arrayLayers = 1;
  // The flag bits equal the sample counts they name, so 4 converts directly; the count must be a
  // power of two.
  info.samples = VkSampleCountFlagBits(count);
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Blitting a mip chain reads from the image's own levels, which needs transfer-source usage even
  // if the caller did not ask for it.
  info.usage = usage | (levels > 1 ? VK_IMAGE_USAGE_TRANSFER_SRC_BIT : 0);
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  bool ok = vkCreateImage(device_, &info, nullptr, &out.image) == VK_SUCCESS;
  if (ok) {
    VkMemoryRequirements needs{};
    vkGetImageMemoryRequirements(device_, out.image, &needs);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = needs.size;
    alloc.memoryTypeIndex = findMemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
    ok = alloc.memoryTypeIndex != ~0u && vkAllocateMemory(device_, &alloc, nullptr, &out.memory) == VK_SUCCESS &&
         vkBindImageMemory(device_, out.image, out.memory, 0) == VK_SUCCESS;
  }
  if (ok) {
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = out.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    view.subresourceRange = {aspect, 0, levels, 0, 1};
    ok = vkCreateImageView(device_, &view, nullptr, &out.view) == VK_SUCCESS;
  }
  if (!ok) {
    destroyImage(out);
    return false;
  }
  // The levels and samples stored are the ones used, which can differ from those requested. The
  // layout matches initialLayout, so the first transition starts from the right state.
  out.width = width;
  out.height = height;
  out.mipLevels = levels;
  out.samples = count;
  out.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  return true;
}

void VulkanDevice::waitIdle() {
  if (!device_) return;
  ++idleWaits_;
  vkDeviceWaitIdle(device_);
}

// The view goes before its image and the image before the memory bound to it. Resetting the struct
// makes a second call do nothing.
void VulkanDevice::destroyImage(GpuImage& image) {
  if (device_) {
    if (image.view) vkDestroyImageView(device_, image.view, nullptr);
    if (image.image) vkDestroyImage(device_, image.image, nullptr);
    if (image.memory) vkFreeMemory(device_, image.memory, nullptr);
  }
  image = GpuImage{};
}

namespace {

// Takes the handle by reference so that the owner's own field is cleared, and skips null ones,
// which lets teardown run after a partial bring-up.
template <typename Handle, typename Destroy>
void destroyHandle(VkDevice device, Handle& handle, Destroy destroy) {
  if (handle) destroy(device, handle, nullptr);
  handle = VK_NULL_HANDLE;
}

}  // namespace

// Waits for the GPU before destroying anything, then releases the objects before the device and
// the device before the instance. Without a device only the handles are reset and the instance is
// destroyed.
void GSVulkanBackend::Impl::teardown() {
  initialized = false;
  if (gpu.device()) {
    gpu.waitIdle();
    pipelines.writePipelineCache();
    destroyOutputSlots();
    dropGpuTargets();
    for (auto& [key, pipeline] : pipelines.pipelineMap()) vkDestroyPipeline(gpu.device(), pipeline, nullptr);
    pipelines.pipelineMap().clear();
    pipelines.destroyCopyObjects();
    destroyGuideObjects(*this);
    for (u32 i = 0; i < FRAME_CONTEXTS; ++i) {
      // The wait comes before the fence is destroyed, and a successful one also releases the
      // images retired to that frame, which needs a live device.
      ring.waitFrameContext(i, true);
      destroyHandle(gpu.device(), ring.frames()[i].fence, vkDestroyFence);
      destroyHandle(gpu.device(), ring.frames()[i].descriptorPool, vkDestroyDescriptorPool);
    }
    destroyHandle(gpu.device(), ring.commandPool(), vkDestroyCommandPool);
    for (VkSampler& sampler : pipelines.samplers()) destroyHandle(gpu.device(), sampler, vkDestroySampler);
    destroyHandle(gpu.device(), pipelines.gsVertexShader(), vkDestroyShaderModule);
    destroyHandle(gpu.device(), pipelines.gsPixelShader(), vkDestroyShaderModule);
    destroyHandle(gpu.device(), pipelines.persistentDescriptorPool(), vkDestroyDescriptorPool);
    destroyHandle(gpu.device(), pipelines.gsPipelineLayout(), vkDestroyPipelineLayout);
    destroyHandle(gpu.device(), pipelines.gsSetLayout(), vkDestroyDescriptorSetLayout);
    // The list holds pointers because copies of the arrays would leave the owners' handles set.
    for (auto* passes :
         {&pipelines.renderPassLoad(), &pipelines.renderPassClear(), &pipelines.depthPassLoad(), &pipelines.depthPassClear()})
      for (VkRenderPass& pass : *passes) destroyHandle(gpu.device(), pass, vkDestroyRenderPass);
    gpu.destroyImage(pipelines.whiteTexture());
    for (MappedBuffer* buffer : {&ring.vertexBuffer(), &ring.stagingBuffer(), &targets.readbackBuffer()})
      gpu.destroyBuffer(*buffer);
    destroyHandle(gpu.device(), pipelines.pipelineCache(), vkDestroyPipelineCache);
  }
  gpu.destroyDevice();
  // Descriptor sets and command buffers are freed along with their pools, so here their handles
  // are only forgotten.
  pipelines.defaultDescriptorSet() = VK_NULL_HANDLE;
  for (FrameContext& context : ring.frames()) context = FrameContext{};
  gpu.destroyInstance();
}
