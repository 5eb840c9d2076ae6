/*
 * Accumulates time and call counts per counter in one process-wide table and turns them into a
 * report line. A scope object picks its entry and start time on construction and adds to the entry
 * on destruction. The report empties the table, so each line covers the time since the previous
 * one.
 */
#include "gs/vulkan/gs_vulkan_profile.h"

#include "platform/env_flags.h"

#include <array>
#include <cstdio>

namespace {

// Global: see the header.
std::array<VulkanProfilePair, u32(VulkanProfileCounter::Count)>& counters() {
  static std::array<VulkanProfilePair, u32(VulkanProfileCounter::Count)> all;
  return all;
}

// Indexed by the counter's value, so the order must follow the enum.
constexpr const char* kLabels[u32(VulkanProfileCounter::Count)] = {
    " submit=", " beginTx=", " upImg=", " flushSync=", " rec=", " rb=", " texUp=", " texCreate=", " wait=", " snap="};

}  // namespace

VulkanProfilePair& vulkanProfileCounter(VulkanProfileCounter which) { return counters()[u32(which)]; }

VulkanProfileScope::VulkanProfileScope(VulkanProfileCounter which) {
  // With profiling off, `pair_` stays null and the destructor adds nothing.
  if (!platform::profileEnabled()) return;
  pair_ = &vulkanProfileCounter(which);
  start_ = std::chrono::steady_clock::now();
}

VulkanProfileScope::~VulkanProfileScope() {
  if (!pair_) return;
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  pair_->micros.fetch_add(u64(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
  pair_->calls.fetch_add(1);
}

std::string takeVulkanProfileLine() {
  std::array<u64, u32(VulkanProfileCounter::Count)> micros{}, calls{};
  for (u32 i = 0; i < micros.size(); ++i) {
    // Exchange reads and clears in one step, so time added by another thread is not lost between
    // the two.
    micros[i] = counters()[i].micros.exchange(0);
    calls[i] = counters()[i].calls.exchange(0);
  }
  // The counters are already cleared here, even though no line is returned.
  if (calls[u32(VulkanProfileCounter::Submit)] == 0 && calls[u32(VulkanProfileCounter::UpImg)] == 0) return {};
  std::string line = "[prof-vk]";
  char piece[64];
  for (u32 i = 0; i < micros.size(); ++i) {
    // Microseconds become milliseconds: 1500 over 3 calls prints as 1.5ms(3), and as 1.5ms for
    // this counter.
    if (i == u32(VulkanProfileCounter::TexUp))
      std::snprintf(piece, sizeof piece, "%s%gms", kLabels[i], double(micros[i]) * 0.001);
    else
      std::snprintf(piece, sizeof piece, "%s%gms(%llu)", kLabels[i], double(micros[i]) * 0.001,
                    static_cast<unsigned long long>(calls[i]));
    line += piece;
  }
  return line;
}
