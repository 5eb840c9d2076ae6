// Binds the software GS to a runtime: the GS front end over the runtime's
// 4 MiB local memory and privileged registers, GIF packets into it, its
// displayed frame as the runtime's display source, the graphics library's
// port, and the software rasterizer as its renderer.
#pragma once

class PS2Runtime;

// Idempotent; rebinds to the runtime's current memories.
void bindSoftwareGs(PS2Runtime& runtime);

// Replaces the renderer by a Vulkan backend over the same local memory;
// false (software renderer kept) when no Vulkan device comes up.
bool bindVulkanGs(PS2Runtime& runtime);
