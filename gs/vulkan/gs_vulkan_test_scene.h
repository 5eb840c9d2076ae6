// A test scene drawn by a Vulkan backend on the software driver, with the
// backend at hand for its cache's counters.
#pragma once

#include "gs/cpu/gs_raster_test_scene.h"
#include "gs/vulkan/gs_vulkan_test_support.h"

#include <memory>

namespace gs_vulkan_test {

struct VulkanScene {
  VulkanScene() {
    pinSoftwareDriver();
    auto backend = std::make_unique<GSVulkanBackend>(1, 1);
    vulkan = backend.get();
    scene = std::make_unique<gs_cpu_test::Scene>(std::move(backend));
  }
  GSVulkanBackend::Impl& impl() { return vulkan->impl(); }

  GSVulkanBackend* vulkan = nullptr;
  std::unique_ptr<gs_cpu_test::Scene> scene;
};

}  // namespace gs_vulkan_test
