// Pins the software Vulkan driver for a test process (each test runs in its
// own process) and swaps single entry points to inject failures.
#pragma once

#include "gs/vulkan/gs_vulkan_impl.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>

namespace gs_vulkan_test {

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// Descriptors the process has open (exported images hold some).
inline size_t openDescriptors() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

inline void pinSoftwareDriver() { setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1); }
inline void pinNoDriver() { setenv("VK_ICD_FILENAMES", "/nonexistent/no_icd.json", 1); }

// Replaces a volk entry point for a scope.
template <typename Function>
class EntryPointSwap {
 public:
  EntryPointSwap(Function& slot, Function replacement) : slot_(slot), saved_(slot) { slot_ = replacement; }
  ~EntryPointSwap() { slot_ = saved_; }

 private:
  Function& slot_;
  Function saved_;
};

}  // namespace gs_vulkan_test
