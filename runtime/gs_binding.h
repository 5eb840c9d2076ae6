// Binds the software GS to a runtime: the GS front end over the runtime's
// 4 MiB local memory and privileged registers, the GIF paths into it, its
// displayed frame as the runtime's display source (the graphics library is
// told through the runtime's SDK port), and the software rasterizer as its
// renderer.
#pragma once

#include <memory>
#include <string>

class PS2Runtime;
class GSFrontEnd;

// The objects of one binding, owned by the runtime. The deleter comes with
// the binding, so the runtime's core links without the GS side.
struct SoftwareGsBinding;
struct SoftwareGsBindingDeleter {
  void (*destroy)(SoftwareGsBinding*) = nullptr;
  void operator()(SoftwareGsBinding* binding) const { destroy(binding); }
};
using SoftwareGsBindingPtr = std::unique_ptr<SoftwareGsBinding, SoftwareGsBindingDeleter>;

// Idempotent; rebinds to the runtime's current memories.
void bindSoftwareGs(PS2Runtime& runtime);
// The bound front end (save states, the debugger); null before bindSoftwareGs.
GSFrontEnd* boundGsFrontEnd(PS2Runtime& runtime);

// The software GS's pieces of the profile report (read and cleared): the GIF
// packet figures of the bound front end ("gif=", empty when nothing is bound),
// the rasterizer's and the backend's pieces of the "[prof]" line in its order,
// and the "[prof-gs]" line's text after the tag.
struct GsProfilePieces {
  std::string gif;
  std::string tri, spr, clr, up, copy, texDec;
  std::string gsLine;
};
GsProfilePieces takeGsProfilePieces(PS2Runtime& runtime);

// Replaces the renderer by a Vulkan backend over the same local memory;
// false (software renderer kept) when no Vulkan device comes up.
enum class GsVulkanBind;  // runtime/host_services.h
GsVulkanBind bindVulkanGs(PS2Runtime& runtime, bool automatic);
// Writes the bound Vulkan backend's pipeline cache file (when it changed);
// the host loop calls it at exit, before the backend is torn down.
void saveVulkanPipelineCache(PS2Runtime& runtime);
// True when the active-runtime record names this runtime with a Vulkan backend.
bool hasVulkanRenderer(PS2Runtime& runtime);
// The core's hooks into a GSVulkanBackend, for the record's `hooks`.
struct VulkanRendererHooks;
const VulkanRendererHooks& vulkanRendererHooks();
