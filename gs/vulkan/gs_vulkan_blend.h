// The GS blend equation (Cv = (A - B) * C + D) mapped onto Vulkan: either
// fixed-function dual-source blending fed by the pixel shader's second
// output, or blending in the shader reading the destination (mode 7).
#pragma once

#include "gs/gs_types.h"

// Input of packPipelineKey; equal keys mean equal pipelines.
struct PipelineKeyState {
  u32 colourWriteMask = 0xF;  // R 1, G 2, B 4, A 8
  u8 blendEnable = 0;
  u8 sourceFactor = 1;       // VkBlendFactor
  u8 destinationFactor = 0;  // VkBlendFactor
  u8 blendOp = 0;            // VkBlendOp
  u8 depthTest = 0, depthWrite = 0;
  u8 depthCompare = 7;  // VkCompareOp
  u8 lines = 0;
  u8 sampleIndex = 0;  // 0 one sample, 1 2x, 2 4x
};

struct ShaderBlendState {
  u8 mode = 0;  // 0..6 factor modes of the pixel shader, 7 shader blending
  u8 needsDestination = 0;
  u32 effectiveMask = 0;
  u8 a = 0, b = 0, c = 0, d = 0;  // clamped to 0..2
  u8 fixedIsOne = 0;
  float fixedValue = 1.0f;
};

void deriveBlendState(u64 alpha, bool abe, bool pabe, u8 psm, u32 fbmsk, bool colourOff, bool alphaOff,
                      PipelineKeyState& key, ShaderBlendState& blend, bool sourceAlphaMayExceedOne);
u64 packPipelineKey(const PipelineKeyState& key);
// The GS alpha test that passes exactly where `atst` fails.
u32 invertAlphaTest(u32 atst);
