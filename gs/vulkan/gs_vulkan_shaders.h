// The embedded SPIR-V modules, in the order the shader-set hash reads them.
#pragma once

#include "gs/gs_types.h"

#include <span>

enum class ShaderModuleId : u32 { GsVertex, GsPixel, FullscreenVertex, MsaaDepthCopy, ColourCopy, DepthCopy, Count };

std::span<const u32> embeddedShader(ShaderModuleId id);
// Guards the pipeline-cache file: any change of a shader word changes it.
u32 shaderSetHash();
// The same hash over any list of modules (the known-answer tests use it).
u32 hashShaderWords(std::span<const std::span<const u32>> modules);
