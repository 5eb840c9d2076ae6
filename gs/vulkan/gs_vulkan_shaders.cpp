/*
 * Compiles the SPIR-V words into the program and serves them by id. One table backs both the
 * lookup and the set hash, so the hash covers exactly the modules that can be requested.
 */
#include "gs/vulkan/gs_vulkan_shaders.h"

#include <array>
#include <bit>

namespace {

const u32 gsVertexWords[] = {
#include "gs_vert.inc"
};
const u32 gsPixelWords[] = {
#include "gs_frag.inc"
};
const u32 fullscreenVertexWords[] = {
#include "fullscreen_vert.inc"
};
const u32 msaaDepthCopyWords[] = {
#include "msaa_depth_copy_frag.inc"
};

const u32 colourCopyWords[] = {
#include "colour_copy_frag.inc"
};
const u32 depthCopyWords[] = {
#include "depth_copy_frag.inc"
};

// The order must match ShaderModuleId, since the id is used as an unchecked index.
const std::array<std::span<const u32>, u32(ShaderModuleId::Count)> modules = {
    std::span<const u32>(gsVertexWords), std::span<const u32>(gsPixelWords),
    std::span<const u32>(fullscreenVertexWords), std::span<const u32>(msaaDepthCopyWords),
    std::span<const u32>(colourCopyWords), std::span<const u32>(depthCopyWords)};

}  // namespace

std::span<const u32> embeddedShader(ShaderModuleId id) { return modules[u32(id)]; }

u32 hashShaderWords(std::span<const std::span<const u32>> list) {
  u32 h = 0x243F6A88u;
  for (const auto& words : list) {
    // Mixing in the length first makes the hash depend on where one module ends and the next
    // begins.
    h ^= u32(words.size()) * 0x9E3779B1u;
    for (u32 w : words) h = std::rotl(h ^ w, 13) * 5u + 0xE6546B64u;
  }
  return h;
}

u32 shaderSetHash() {
  // Computed once, on first use.
  static const u32 hash = hashShaderWords(modules);
  return hash;
}
