// Bring-up steps that create the device's long-lived objects; each returns
// false for a fatal failure (the caller tears everything down).
#pragma once

#include "gs/vulkan/gs_vulkan_impl.h"

bool createFrameContexts(GSVulkanBackend::Impl& v);
// Drops an MSAA count whose passes cannot be made; one sample is required.
bool createRenderPasses(GSVulkanBackend::Impl& v);
bool createLayoutsAndPools(GSVulkanBackend::Impl& v);
bool createShaderModules(GSVulkanBackend::Impl& v);
bool createSamplers(GSVulkanBackend::Impl& v);
bool createMappedBuffers(GSVulkanBackend::Impl& v);
// Uploads one white texel and waits for the GPU.
bool createWhiteTexture(GSVulkanBackend::Impl& v);
// Writes both bindings of a GS set as combined image samplers.
void writeGsSet(VkDevice device, VkDescriptorSet set, const VkDescriptorImageInfo (&images)[2]);
