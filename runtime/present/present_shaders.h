// GLSL 3.30 sources of the presenter: the full-screen triangle stage, the
// frame copy, the motion-estimation passes and the composite pass.
#pragma once

namespace ps2_present {

extern const char* const kFullscreenVertexShader;
extern const char* const kCopyFragShader;
extern const char* const kPyrDownFragShader;
extern const char* const kFlowCoarseToFineFragShader;
extern const char* const kFlowFilterFragShader;
extern const char* const kSceneCutFragShader;
// Drawn with platform::kGlRectVertexShader (fragTexCoord, fragColor).
extern const char* const kPresentFragShader;

}  // namespace ps2_present
