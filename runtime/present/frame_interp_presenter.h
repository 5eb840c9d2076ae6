// The OpenGL 3.3 presenter: keeps the previous guest frame, estimates dense
// motion between it and the current frame on the GPU (luminance pyramids,
// coarse-to-fine block search both ways, a consistency filter, scene-cut
// measure) and draws the frame through the composite shader. Main thread
// only, with the window's context current; every pass saves and restores
// the GL state it touches.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/present/present_math.h"

namespace platform {
class GlDraw2D;
}

namespace ps2_present {

// 0 Sharp, 1 Bilinear, 2 Nearest.
enum HostDisplayFilterMode : int { kFilterSharp = 0, kFilterBilinear = 1, kFilterNearest = 2 };

struct PresentParams {
  int filter = kFilterSharp;
  int sharpness = 28;  // 0..100
  bool dither = true;
  float gamma = 1.0f;  // 0.8..1.3
  int postFx = 0;      // 0 off, 1 subtle CRT, 2 Vibrant
  float alpha = 1.0f;  // previous (0) .. current (1)
  bool interpolate = false;
};

struct RenderTarget {
  unsigned int framebuffer = 0;
  unsigned int texture = 0;
  int width = 0;
  int height = 0;
};

// The composite uniforms as the pass sets them (kept for tests).
struct CompositeUniforms {
  float texSize[2] = {1, 1};
  float dstSize[2] = {1, 1};
  float casStrength = 0;
  float gamma = 1;
};
CompositeUniforms compositeUniforms(const RectF& source, const RectF& dest, const PresentParams& params);

class FrameInterpPresenter {
 public:
  static std::unique_ptr<FrameInterpPresenter> create();
  ~FrameInterpPresenter();
  FrameInterpPresenter(const FrameInterpPresenter&) = delete;
  FrameInterpPresenter& operator=(const FrameInterpPresenter&) = delete;

  // Builds the composite shader; true when it is ready. The owner pointer
  // is filled when empty.
  static bool initComposite(std::unique_ptr<FrameInterpPresenter>& presenter);
  // contextAlive false: forget every name without calling GL.
  void shutdown(bool contextAlive = true);
  // As shutdown but keeps the composite shader.
  void releaseGpuResources(bool contextAlive = true);

  bool interpolationAvailable() const { return glLoaded_ && !flowProgramsFailed_; }
  bool hasFlow() const { return flowValid_ && filteredFlow_.texture && sceneCut_.texture; }
  bool hasGuidedFlow() const { return hasFlow() && guideUsed_; }
  bool hasPreviousFrame(int width, int height) const;
  unsigned int previousTexture() const { return prevValid_ ? previous_.texture : 0; }
  bool compositeReady() const { return compositeReady_; }
  void invalidateFlow() { flowValid_ = guideUsed_ = false; }
  void resetHistory() { prevValid_ = flowValid_ = guideUsed_ = false; }

  bool copyToPrevious(unsigned int texture, int width, int height);
  bool computeFlow(unsigned int prev, unsigned int curr, int width, int height, unsigned int guidePrev = 0,
                   unsigned int guideCurr = 0);
  // Draws into the bound framebuffer; the viewport gives its size. True when
  // the composite shader drew the frame (false: drawn plainly, or nothing).
  bool draw(unsigned int current, int width, int height, unsigned int previous, const RectF& source,
            const RectF& dest, const PresentParams& params);

  // Read-only views for tests and diagnostics.
  const RenderTarget& filteredFlowTarget() const { return filteredFlow_; }
  const RenderTarget& sceneCutTarget() const { return sceneCut_; }
  const RenderTarget& forwardFlowTarget() const { return forward_; }
  int flowSourceWidth() const { return flowSrcW_; }
  int flowSourceHeight() const { return flowSrcH_; }

 private:
  FrameInterpPresenter() = default;
  bool loadGlFunctions();
  bool ensureVertexArray();
  bool ensureFlowPrograms();
  bool ensureFlowTargets(int width, int height);
  void deleteFlowTargets();
  void deletePrograms();
  void forgetGpuNames(bool keepComposite);
  bool createRenderTarget(RenderTarget& target, int width, int height, int internalFormat, int format, int type,
                          bool mipmapped, int maxLevel);
  void deleteRenderTarget(RenderTarget& target);
  void buildPyramid(unsigned int source, RenderTarget* levels);
  void estimateFlow(RenderTarget* src, RenderTarget* dst, RenderTarget& out, float maxMvX, float maxMvY);
  void drawFullscreenTriangle();
  void drawPlain(unsigned int texture, int width, int height, const RectF& source, const RectF& dest);

  bool glTried_ = false, glLoaded_ = false;
  unsigned int composite_ = 0;
  int uTexture0_ = -1, uTexPrev_ = -1, uMvTex_ = -1, uSceneCutTex_ = -1, uColDiffuse_ = -1, uTexSize_ = -1,
      uDstSize_ = -1, uInterpAlpha_ = -1, uFlowValid_ = -1, uHasGuide_ = -1, uFilterMode_ = -1, uCasStrength_ = -1,
      uPostFx_ = -1, uGamma_ = -1, uDither_ = -1;
  int uRectDst_ = -1, uRectSrc_ = -1, uRectViewport_ = -1, uRectColor_ = -1;
  bool compositeReady_ = false;
  unsigned int vao_ = 0;
  std::unique_ptr<platform::GlDraw2D> plain_;

  unsigned int copyProgram_ = 0;
  int copyTex_ = -1;
  unsigned int pyrDown_ = 0;
  int pyrTex_ = -1, pyrInvDstSize_ = -1, pyrIsColorInput_ = -1;
  unsigned int flowC2f_ = 0;
  int c2fSrcPyr_ = -1, c2fDstPyr_ = -1, c2fCoarseMv_ = -1, c2fInvLevelSize_ = -1, c2fMaxMvUv_ = -1,
      c2fHasCoarse_ = -1, c2fSearchPasses_ = -1, c2fDoSubpixel_ = -1;
  unsigned int flowFilter_ = 0;
  int ffMvFwd_ = -1, ffMvBwd_ = -1, ffPyrPrev_ = -1, ffPyrCurr_ = -1, ffGuidePrev_ = -1, ffGuideCurr_ = -1,
      ffFlowSize_ = -1, ffHasGuide_ = -1;
  unsigned int sceneCutProgram_ = 0;
  int scPyrPrev_ = -1, scPyrCurr_ = -1;

  RenderTarget previous_;
  bool prevValid_ = false;
  RenderTarget prevPyr_[4], currPyr_[4];
  RenderTarget coarse_[3];  // levels 3, 2, 1
  RenderTarget forward_, backward_, filteredFlow_, sceneCut_;
  bool flowProgramsFailed_ = false, flowTargetsReady_ = false, flowValid_ = false, guideUsed_ = false;
  int flowSrcW_ = 0, flowSrcH_ = 0, flowW_ = 0, flowH_ = 0;
};

}  // namespace ps2_present
