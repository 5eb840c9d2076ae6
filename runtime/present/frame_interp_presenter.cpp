/*
 * Draws a frame into the current viewport and, when asked, blends it with the previous frame along
 * estimated motion. computeFlow shrinks both frames into four-level pyramids, estimates motion
 * both ways from coarse to fine, then writes a filtered flow texture and a scene cut texture that
 * draw samples. copyToPrevious keeps a copy of a frame for draw to use when its caller passes
 * none. Until initComposite succeeds, draw falls back to a plain rectangle. Flow counts only while
 * flowValid_ is set and the frame size matches, so a failed step leads to the current frame alone.
 */
#include "runtime/present/frame_interp_presenter.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

#include "platform/gl_draw.h"
#include "runtime/present/gl_state.h"
#include "runtime/present/present_shaders.h"

namespace ps2_present {
namespace {

constexpr const char* kLogPrefix = "[frame-interp]";

// The size of one texel in 0..1 coordinates: 160 gives 0.00625. Sizes below 2 give 1, so zero is
// never a divisor.
float invSize(int n) { return 1.0f / static_cast<float>(n < 2 ? 1 : n); }

void bindUnit(int unit, GLuint texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, texture);
}

// A location of -1 means the linked program has no such active uniform, so there is nothing to
// set.
void setSampler(int location, int unit) {
  if (location >= 0) glUniform1i(location, unit);
}

}  // namespace

CompositeUniforms compositeUniforms(const RectF& source, const RectF& dest, const PresentParams& params) {
  CompositeUniforms u;
  // Works on magnitudes, so a rectangle flipped by a negative extent keeps its size: -448 gives
  // 448, while 0.25 and 0 give 1.
  auto atLeastOne = [](float v) {
    v = std::fabs(v);
    return v <= 1.0f ? 1.0f : v;
  };
  u.texSize[0] = atLeastOne(source.width);
  u.texSize[1] = atLeastOne(source.height);
  u.dstSize[0] = atLeastOne(dest.width);
  u.dstSize[1] = atLeastOne(dest.height);
  // Sharpness 0..100 maps to 0..0.5, so 40 gives 0.2. Nearest filtering turns sharpening off
  // whatever the setting.
  u.casStrength = params.filter == kFilterNearest ? 0.0f : std::clamp(params.sharpness, 0, 100) * 0.005f;
  // The finite test comes first because clamp would pass NaN through. NaN and infinity give 1.0;
  // 2.2 is cut to 1.3.
  u.gamma = std::isfinite(params.gamma) ? std::clamp(params.gamma, 0.8f, 1.3f) : 1.0f;
  return u;
}

std::unique_ptr<FrameInterpPresenter> FrameInterpPresenter::create() {
  return std::unique_ptr<FrameInterpPresenter>(new FrameInterpPresenter());
}

FrameInterpPresenter::~FrameInterpPresenter() = default;

bool FrameInterpPresenter::loadGlFunctions() {
  if (glTried_) return glLoaded_;
  // Set before the check so that a failure is remembered as well. The version is asked once per
  // presenter, so the first call needs a current context.
  glTried_ = true;
  // Entry points come through libepoxy; what matters is a 3.3 context.
  glLoaded_ = epoxy_gl_version() >= 33;
  return glLoaded_;
}

// Creates the presenter on first use and does nothing once the program is ready. On failure the
// presenter still exists with compositeReady_ false, which sends draw down its plain path.
bool FrameInterpPresenter::initComposite(std::unique_ptr<FrameInterpPresenter>& presenter) {
  if (!presenter) presenter = create();
  FrameInterpPresenter& p = *presenter;
  if (p.compositeReady_) return true;
  if (!p.loadGlFunctions()) return false;
  GLuint program = platform::glBuildProgram(platform::kGlRectVertexShader, kPresentFragShader, kLogPrefix, "present");
  if (!program) return false;
  // These two uniforms are required and the rest may be absent. The program is rejected before any
  // member is set, so composite_ never names a half-prepared program.
  const GLint texSize = glGetUniformLocation(program, "u_texSize");
  const GLint dstSize = glGetUniformLocation(program, "u_dstSize");
  if (texSize < 0 || dstSize < 0) {
    glDeleteProgram(program);
    return false;
  }
  p.composite_ = program;
  p.uTexture0_ = glGetUniformLocation(program, "texture0");
  p.uTexPrev_ = glGetUniformLocation(program, "u_texPrev");
  p.uMvTex_ = glGetUniformLocation(program, "u_mvTex");
  p.uSceneCutTex_ = glGetUniformLocation(program, "u_sceneCutTex");
  p.uColDiffuse_ = glGetUniformLocation(program, "colDiffuse");
  p.uTexSize_ = texSize;
  p.uDstSize_ = dstSize;
  p.uInterpAlpha_ = glGetUniformLocation(program, "u_interpAlpha");
  p.uFlowValid_ = glGetUniformLocation(program, "u_flowValid");
  p.uHasGuide_ = glGetUniformLocation(program, "u_hasGuide");
  p.uFilterMode_ = glGetUniformLocation(program, "u_filterMode");
  p.uCasStrength_ = glGetUniformLocation(program, "u_casStrength");
  p.uPostFx_ = glGetUniformLocation(program, "u_postFx");
  p.uGamma_ = glGetUniformLocation(program, "u_gamma");
  p.uDither_ = glGetUniformLocation(program, "u_dither");
  p.uRectDst_ = glGetUniformLocation(program, "u_dstRect");
  p.uRectSrc_ = glGetUniformLocation(program, "u_srcRect");
  p.uRectViewport_ = glGetUniformLocation(program, "u_viewport");
  p.uRectColor_ = glGetUniformLocation(program, "u_vertexColor");
  p.compositeReady_ = true;
  return true;
}

// Drops the names without any GL call, so it also works after the context is gone. Where the
// context is alive, the objects must be deleted first or they leak. The vertex array is forgotten
// even when the composite stays; draw makes a new one through ensureVertexArray.
void FrameInterpPresenter::forgetGpuNames(bool keepComposite) {
  previous_ = {};
  for (RenderTarget* t : {&prevPyr_[0], &prevPyr_[1], &prevPyr_[2], &prevPyr_[3], &currPyr_[0], &currPyr_[1],
                          &currPyr_[2], &currPyr_[3], &coarse_[0], &coarse_[1], &coarse_[2], &forward_, &backward_,
                          &filteredFlow_, &sceneCut_})
    *t = {};
  copyProgram_ = pyrDown_ = flowC2f_ = flowFilter_ = sceneCutProgram_ = 0;
  vao_ = 0;
  flowTargetsReady_ = flowValid_ = guideUsed_ = prevValid_ = false;
  if (!keepComposite) {
    composite_ = 0;
    compositeReady_ = false;
    if (plain_) plain_->forget();
  }
}

// Without a live context nothing is deleted: the names died with it, and in a newer context the
// same numbers could belong to other objects.
void FrameInterpPresenter::shutdown(bool contextAlive) {
  if (contextAlive && glLoaded_) {
    GlStateGuard guard;
    deleteFlowTargets();
    deleteRenderTarget(previous_);
    deletePrograms();
  }
  if (contextAlive && composite_) glDeleteProgram(composite_);
  if (contextAlive && plain_) plain_->release();
  forgetGpuNames(false);
}

// Frees what interpolation uses but keeps the composite program, so draw goes on showing single
// frames. The next copyToPrevious and computeFlow rebuild what they need.
void FrameInterpPresenter::releaseGpuResources(bool contextAlive) {
  if (contextAlive && glLoaded_) {
    GlStateGuard guard;
    deleteFlowTargets();
    deleteRenderTarget(previous_);
    deletePrograms();
  }
  forgetGpuNames(true);
}

// The size must match exactly; a copy of another size is not scaled to fit.
bool FrameInterpPresenter::hasPreviousFrame(int width, int height) const {
  return prevValid_ && previous_.texture && previous_.width == width && previous_.height == height;
}

// Leaves an empty record, so calling it again, or on a target that was never created, does
// nothing.
void FrameInterpPresenter::deleteRenderTarget(RenderTarget& target) {
  if (target.framebuffer) glDeleteFramebuffers(1, &target.framebuffer);
  if (target.texture) glDeleteTextures(1, &target.texture);
  target = {};
}

// previous_ is left alone: it follows the frame size, not the flow size, and stays usable when the
// flow targets are rebuilt.
void FrameInterpPresenter::deleteFlowTargets() {
  for (int k = 0; k < 4; ++k) {
    deleteRenderTarget(prevPyr_[k]);
    deleteRenderTarget(currPyr_[k]);
  }
  for (RenderTarget& t : coarse_) deleteRenderTarget(t);
  deleteRenderTarget(forward_);
  deleteRenderTarget(backward_);
  deleteRenderTarget(filteredFlow_);
  deleteRenderTarget(sceneCut_);
  flowTargetsReady_ = false;
  flowValid_ = guideUsed_ = false;
}

// Also removes the copy program and the vertex array that draw shares, so every user must go
// through its own check or ensureVertexArray before drawing again.
void FrameInterpPresenter::deletePrograms() {
  for (unsigned int* p : {&copyProgram_, &pyrDown_, &flowC2f_, &flowFilter_, &sceneCutProgram_}) {
    if (*p) glDeleteProgram(*p);
    *p = 0;
  }
  if (vao_) glDeleteVertexArrays(1, &vao_);
  vao_ = 0;
}

// Replaces whatever the target held. On return, texture unit 0 is active with no 2D texture bound
// and framebuffer 0 is bound, so callers must bind their own output afterwards.
bool FrameInterpPresenter::createRenderTarget(RenderTarget& target, int width, int height, int internalFormat,
                                              int format, int type, bool mipmapped, int maxLevel) {
  deleteRenderTarget(target);
  if (width <= 0 || height <= 0) return false;
  glActiveTexture(GL_TEXTURE0);
  glGenTextures(1, &target.texture);
  glBindTexture(GL_TEXTURE_2D, target.texture);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, static_cast<GLenum>(format),
               static_cast<GLenum>(type), nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmapped ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The mipmap call allocates the smaller levels now; with a mipmapped minifying filter the
  // texture is incomplete until they exist.
  if (mipmapped) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, maxLevel);
    glGenerateMipmap(GL_TEXTURE_2D);
  }
  glGenFramebuffers(1, &target.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
  // A driver may refuse to render to a format, which shows only here. The size is stored after
  // this check, so a failed target stays empty.
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (!complete) {
    deleteRenderTarget(target);
    return false;
  }
  target.width = width;
  target.height = height;
  return true;
}

// A core profile context refuses to draw with no vertex array bound, even when the shader reads no
// attributes.
bool FrameInterpPresenter::ensureVertexArray() {
  if (!vao_) glGenVertexArrays(1, &vao_);
  return vao_ != 0;
}

// No vertex data is supplied, so the vertex shader has to place the three corners from the vertex
// index. The caller sets program, framebuffer, viewport and textures first.
void FrameInterpPresenter::drawFullscreenTriangle() {
  glBindVertexArray(vao_);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

bool FrameInterpPresenter::copyToPrevious(unsigned int texture, int width, int height) {
  if (!texture || width <= 0 || height <= 0 || !loadGlFunctions()) return false;
  GlStateGuard guard;
  if (!ensureVertexArray()) return false;
  if (!copyProgram_) {
    copyProgram_ = platform::glBuildProgram(kFullscreenVertexShader, kCopyFragShader, kLogPrefix, "copy");
    if (!copyProgram_) return false;
    copyTex_ = glGetUniformLocation(copyProgram_, "u_tex");
  }
  // Storage is reused while the size stays the same. prevValid_ falls before the new allocation,
  // so a failure there cannot leave the old frame marked as usable.
  if (!previous_.texture || previous_.width != width || previous_.height != height) {
    prevValid_ = false;
    if (!createRenderTarget(previous_, width, height, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false, 0)) return false;
  }
  TextureSamplingGuard sampling(texture, GL_LINEAR);
  glBindFramebuffer(GL_FRAMEBUFFER, previous_.framebuffer);
  glViewport(0, 0, width, height);
  glUseProgram(copyProgram_);
  setSampler(copyTex_, 0);
  bindUnit(0, texture);
  drawFullscreenTriangle();
  prevValid_ = true;
  return true;
}

bool FrameInterpPresenter::ensureFlowPrograms() {
  // One failed build is final for this presenter, which avoids recompiling a broken shader on
  // every frame; computeFlow then keeps returning false.
  if (flowProgramsFailed_) return false;
  if (!loadGlFunctions() || !ensureVertexArray()) return false;
  // The four programs exist together or not at all, because deletePrograms clears the whole set.
  // The assignments below therefore overwrite no live program.
  if (pyrDown_ && flowC2f_ && flowFilter_ && sceneCutProgram_) return true;
  pyrDown_ = platform::glBuildProgram(kFullscreenVertexShader, kPyrDownFragShader, kLogPrefix, "pyrDown");
  flowC2f_ = platform::glBuildProgram(kFullscreenVertexShader, kFlowCoarseToFineFragShader, kLogPrefix,
                                      "flowCoarseToFine");
  flowFilter_ = platform::glBuildProgram(kFullscreenVertexShader, kFlowFilterFragShader, kLogPrefix, "flowFilter");
  sceneCutProgram_ = platform::glBuildProgram(kFullscreenVertexShader, kSceneCutFragShader, kLogPrefix, "sceneCut");
  // Cleaning up takes the copy program and vertex array along; copyToPrevious makes them again
  // when next called.
  if (!pyrDown_ || !flowC2f_ || !flowFilter_ || !sceneCutProgram_) {
    deletePrograms();
    flowProgramsFailed_ = true;
    return false;
  }
  pyrTex_ = glGetUniformLocation(pyrDown_, "u_tex");
  pyrInvDstSize_ = glGetUniformLocation(pyrDown_, "u_invDstSize");
  pyrIsColorInput_ = glGetUniformLocation(pyrDown_, "u_isColorInput");
  c2fSrcPyr_ = glGetUniformLocation(flowC2f_, "u_srcPyr");
  c2fDstPyr_ = glGetUniformLocation(flowC2f_, "u_dstPyr");
  c2fCoarseMv_ = glGetUniformLocation(flowC2f_, "u_coarseMv");
  c2fInvLevelSize_ = glGetUniformLocation(flowC2f_, "u_invLevelSize");
  c2fMaxMvUv_ = glGetUniformLocation(flowC2f_, "u_maxMvUv");
  c2fHasCoarse_ = glGetUniformLocation(flowC2f_, "u_hasCoarse");
  c2fSearchPasses_ = glGetUniformLocation(flowC2f_, "u_searchPasses");
  c2fDoSubpixel_ = glGetUniformLocation(flowC2f_, "u_doSubpixel");
  ffMvFwd_ = glGetUniformLocation(flowFilter_, "u_mvFwd");
  ffMvBwd_ = glGetUniformLocation(flowFilter_, "u_mvBwd");
  ffPyrPrev_ = glGetUniformLocation(flowFilter_, "u_pyrPrev");
  ffPyrCurr_ = glGetUniformLocation(flowFilter_, "u_pyrCurr");
  ffGuidePrev_ = glGetUniformLocation(flowFilter_, "u_guidePrev");
  ffGuideCurr_ = glGetUniformLocation(flowFilter_, "u_guideCurr");
  ffFlowSize_ = glGetUniformLocation(flowFilter_, "u_flowSize");
  ffHasGuide_ = glGetUniformLocation(flowFilter_, "u_hasGuide");
  scPyrPrev_ = glGetUniformLocation(sceneCutProgram_, "u_pyrPrev");
  scPyrCurr_ = glGetUniformLocation(sceneCutProgram_, "u_pyrCurr");
  return true;
}

bool FrameInterpPresenter::ensureFlowTargets(int width, int height) {
  const std::array<LevelSize, 4> levels = flowLevelSizes(width, height);
  // Two source sizes can share the same level sizes. The targets are then kept and only the source
  // size is updated, which draw compares with its frame.
  if (flowTargetsReady_ && flowW_ == levels[0].width && flowH_ == levels[0].height) {
    flowSrcW_ = width;
    flowSrcH_ = height;
    return true;
  }
  deleteFlowTargets();
  bool ok = true;
  for (int k = 0; k < 4 && ok; ++k)
    ok = createRenderTarget(prevPyr_[k], levels[k].width, levels[k].height, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT,
                            false, 0) &&
         createRenderTarget(currPyr_[k], levels[k].width, levels[k].height, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT,
                            false, 0);
  // coarse_ runs opposite to the pyramid: entry 0 has the size of level 3, entry 1 of level 2 and
  // entry 2 of level 1. estimateFlow relies on this pairing.
  for (int i = 0; i < 3 && ok; ++i) {
    const LevelSize& s = levels[3 - i];
    ok = createRenderTarget(coarse_[i], s.width, s.height, GL_RG16F, GL_RG, GL_HALF_FLOAT, false, 0);
  }
  ok = ok && createRenderTarget(forward_, levels[0].width, levels[0].height, GL_RG16F, GL_RG, GL_HALF_FLOAT, false, 0);
  ok = ok && createRenderTarget(backward_, levels[0].width, levels[0].height, GL_RG16F, GL_RG, GL_HALF_FLOAT, false, 0);
  ok = ok && createRenderTarget(filteredFlow_, levels[0].width, levels[0].height, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT,
                                false, 0);
  // Sixteen texels a side halve to 8, 4, 2 and 1, so level 4 is a single texel summarising the
  // whole target.
  ok = ok && createRenderTarget(sceneCut_, 16, 16, GL_R16F, GL_RED, GL_HALF_FLOAT, true, 4);
  // All targets or none: a partial set is deleted so that flowTargetsReady_ can stand for every
  // one of them.
  if (!ok) {
    deleteFlowTargets();
    return false;
  }
  flowSrcW_ = width;
  flowSrcH_ = height;
  flowW_ = levels[0].width;
  flowH_ = levels[0].height;
  flowTargetsReady_ = true;
  return true;
}

// Level 0 is drawn from the full frame and each later level from the one before it, so the loop
// must run upward. The flag tells the shader whether its input is the frame or an already reduced
// level.
void FrameInterpPresenter::buildPyramid(unsigned int source, RenderTarget* levels) {
  glUseProgram(pyrDown_);
  setSampler(pyrTex_, 0);
  for (int k = 0; k < 4; ++k) {
    RenderTarget& dst = levels[k];
    glBindFramebuffer(GL_FRAMEBUFFER, dst.framebuffer);
    glViewport(0, 0, dst.width, dst.height);
    glUniform2f(pyrInvDstSize_, invSize(dst.width), invSize(dst.height));
    glUniform1i(pyrIsColorInput_, k == 0 ? 1 : 0);
    bindUnit(0, k == 0 ? source : levels[k - 1].texture);
    drawFullscreenTriangle();
  }
}

// Estimates motion from src to dst, each level starting from the coarser result. The coarse_
// targets are scratch shared by both directions, so only `out` survives the next call.
void FrameInterpPresenter::estimateFlow(RenderTarget* src, RenderTarget* dst, RenderTarget& out, float maxMvX,
                                        float maxMvY) {
  struct Step {
    int level;
    RenderTarget* output;
    RenderTarget* coarse;
    int passes;
    bool subpixel;
  };
  // Level 3 has no starting guess and gets four search passes. Its result seeds level 2, that
  // seeds level 1, and level 0 needs one pass plus the subpixel step.
  const Step steps[4] = {
      {3, &coarse_[0], nullptr, 4, false},
      {2, &coarse_[1], &coarse_[0], 2, false},
      {1, &coarse_[2], &coarse_[1], 2, false},
      {0, &out, &coarse_[2], 1, true},
  };
  glUseProgram(flowC2f_);
  setSampler(c2fSrcPyr_, 0);
  setSampler(c2fDstPyr_, 1);
  setSampler(c2fCoarseMv_, 2);
  glUniform2f(c2fMaxMvUv_, maxMvX, maxMvY);
  for (const Step& s : steps) {
    glBindFramebuffer(GL_FRAMEBUFFER, s.output->framebuffer);
    glViewport(0, 0, s.output->width, s.output->height);
    bindUnit(0, src[s.level].texture);
    bindUnit(1, dst[s.level].texture);
    // The coarsest step unbinds unit 2, so no texture from an earlier estimate stays there, and
    // the flag below says there is no guess.
    bindUnit(2, s.coarse ? s.coarse->texture : 0);
    glUniform2f(c2fInvLevelSize_, invSize(s.output->width), invSize(s.output->height));
    glUniform1i(c2fHasCoarse_, s.coarse ? 1 : 0);
    glUniform1i(c2fSearchPasses_, s.passes);
    glUniform1i(c2fDoSubpixel_, s.subpixel ? 1 : 0);
    drawFullscreenTriangle();
  }
}

bool FrameInterpPresenter::computeFlow(unsigned int prev, unsigned int curr, int width, int height,
                                       unsigned int guidePrev, unsigned int guideCurr) {
  if (!prev || !curr || width <= 0 || height <= 0 || !loadGlFunctions()) return false;
  GlStateGuard guard;
  // Clears errors left by earlier GL work, so that the check at the end reflects only this call.
  drainGlErrors();
  if (!ensureFlowPrograms() || !ensureFlowTargets(width, height)) {
    flowValid_ = guideUsed_ = false;
    return false;
  }
  // A single guide is of no use; both frames need one, otherwise the flow is computed without
  // guides.
  const bool hasGuide = guidePrev && guideCurr;
  {
    TextureSamplingGuard prevSampling(prev, GL_LINEAR);
    TextureSamplingGuard currSampling(curr != prev ? curr : 0, GL_LINEAR);
    // Each texture gets at most one sampling guard. A guide that is also one of the frames keeps
    // the frame's linear filter instead of being switched to nearest, and a repeated guide is not
    // guarded twice.
    const bool skipGp = !hasGuide || guidePrev == prev || guidePrev == curr;
    const bool skipGc = !hasGuide || guideCurr == prev || guideCurr == curr || guideCurr == guidePrev;
    TextureSamplingGuard gpSampling(skipGp ? 0 : guidePrev, GL_NEAREST);
    TextureSamplingGuard gcSampling(skipGc ? 0 : guideCurr, GL_NEAREST);

    buildPyramid(prev, prevPyr_);
    buildPyramid(curr, currPyr_);

    // The motion limit is 64 flow texels as a fraction of the size, held within 0.08..0.1. A flow
    // width of 320 gives 0.2, cut to 0.1; 700 gives about 0.091; 1280 gives 0.05, raised to 0.08.
    const float maxX = std::min(std::max(64.0f / std::max(flowW_, 1), 0.08f), 0.1f);
    const float maxY = std::min(std::max(64.0f / std::max(flowH_, 1), 0.08f), 0.1f);
    estimateFlow(prevPyr_, currPyr_, forward_, maxX, maxY);
    // The same estimate with the frames swapped, so that the filter pass below has both directions
    // to work from.
    estimateFlow(currPyr_, prevPyr_, backward_, maxX, maxY);

    glUseProgram(flowFilter_);
    glBindFramebuffer(GL_FRAMEBUFFER, filteredFlow_.framebuffer);
    glViewport(0, 0, filteredFlow_.width, filteredFlow_.height);
    setSampler(ffMvFwd_, 0);
    setSampler(ffMvBwd_, 1);
    setSampler(ffPyrPrev_, 2);
    setSampler(ffPyrCurr_, 3);
    bindUnit(0, forward_.texture);
    bindUnit(1, backward_.texture);
    bindUnit(2, prevPyr_[0].texture);
    bindUnit(3, currPyr_[0].texture);
    // Without guides the finest pyramid levels fill units 4 and 5, so the samplers still have a
    // texture bound, and the flag below tells the shader which case it has.
    if (ffGuidePrev_ >= 0 && ffGuideCurr_ >= 0) {
      setSampler(ffGuidePrev_, 4);
      setSampler(ffGuideCurr_, 5);
      bindUnit(4, hasGuide ? guidePrev : prevPyr_[0].texture);
      bindUnit(5, hasGuide ? guideCurr : currPyr_[0].texture);
    }
    glUniform2f(ffFlowSize_, static_cast<float>(flowW_), static_cast<float>(flowH_));
    if (ffHasGuide_ >= 0) glUniform1i(ffHasGuide_, hasGuide ? 1 : 0);
    drawFullscreenTriangle();

    glUseProgram(sceneCutProgram_);
    glBindFramebuffer(GL_FRAMEBUFFER, sceneCut_.framebuffer);
    glViewport(0, 0, 16, 16);
    setSampler(scPyrPrev_, 0);
    setSampler(scPyrCurr_, 1);
    bindUnit(0, prevPyr_[2].texture);
    bindUnit(1, currPyr_[2].texture);
    drawFullscreenTriangle();
    // The scene cut target is detached before its smaller levels are made from the level just
    // drawn. bindUnit leaves unit 0 active, which is the unit glGenerateMipmap acts on.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    bindUnit(0, sceneCut_.texture);
    glGenerateMipmap(GL_TEXTURE_2D);
    // Counts down so that unit 0 is the active one at the end.
    for (int unit = 5; unit >= 0; --unit) bindUnit(unit, 0);
  }
  // Any GL error voids the whole result, even if the textures were drawn, so draw never samples
  // doubtful flow.
  if (drainGlErrors()) {
    flowValid_ = guideUsed_ = false;
    return false;
  }
  flowValid_ = true;
  guideUsed_ = hasGuide;
  return true;
}

// The fallback while the composite program is not ready. It ignores filter, gamma, sharpening and
// interpolation, and draws nothing if its own helper cannot start.
void FrameInterpPresenter::drawPlain(unsigned int texture, int width, int height, const RectF& source,
                                     const RectF& dest) {
  if (!plain_) plain_ = std::make_unique<platform::GlDraw2D>();
  if (!plain_->init()) return;
  GLint viewport[4] = {0, 0, 1, 1};
  glGetIntegerv(GL_VIEWPORT, viewport);
  plain_->setViewport(viewport[2], viewport[3]);
  plain_->texturedRect(texture, width, height, source.x, source.y, source.width, source.height, dest.x, dest.y,
                       dest.width, dest.height, platform::GlColor{});
}

// Returns true only when the composite program drew. False can also mean that the plain fallback
// put the frame on screen, so a caller must not take it as an empty window.
bool FrameInterpPresenter::draw(unsigned int current, int width, int height, unsigned int previous,
                                const RectF& source, const RectF& dest, const PresentParams& params) {
  if (!current || width <= 0 || height <= 0) return false;
  if (!compositeReady_) {
    drawPlain(current, width, height, source, dest);
    return false;
  }
  // The caller's texture wins; the stored copy is used only when none is passed and its size fits.
  if (!previous && hasPreviousFrame(width, height)) previous = previous_.texture;
  const float a = std::isfinite(params.alpha) ? std::clamp(params.alpha, 0.0f, 1.0f) : 1.0f;
  // All conditions must hold, including flow made for this very frame size. Otherwise alpha is
  // sent as 1 and the flow flag as 0. An alpha that is not finite has already become 1, which also
  // ends up here.
  const bool interpolating = params.interpolate && a > 0.001f && a < 0.999f && previous && hasFlow() &&
                             width == flowSrcW_ && height == flowSrcH_;
  GLint unit0 = 0;
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit0);
  // Blending along motion reads between texels, so both frames are switched to linear for this
  // draw even though the player chose nearest.
  const bool relinear = interpolating && params.filter == kFilterNearest && glLoaded_;
  std::unique_ptr<TextureSamplingGuard> currSampling, prevSampling;
  if (relinear) {
    currSampling = std::make_unique<TextureSamplingGuard>(current, GL_LINEAR);
    if (previous != current) prevSampling = std::make_unique<TextureSamplingGuard>(previous, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(unit0));
  }

  const CompositeUniforms u = compositeUniforms(source, dest, params);
  GLint viewport[4] = {0, 0, 1, 1};
  glGetIntegerv(GL_VIEWPORT, viewport);
  GLint program = 0, vertexArray = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
  if (!ensureVertexArray()) return false;
  glUseProgram(composite_);
  glUniform2f(uTexSize_, u.texSize[0], u.texSize[1]);
  glUniform2f(uDstSize_, u.dstSize[0], u.dstSize[1]);
  glUniform1f(uInterpAlpha_, interpolating ? a : 1.0f);
  glUniform1i(uFlowValid_, interpolating ? 1 : 0);
  if (uHasGuide_ >= 0) glUniform1i(uHasGuide_, interpolating && guideUsed_ ? 1 : 0);
  glUniform1i(uFilterMode_, params.filter);
  glUniform1f(uCasStrength_, u.casStrength);
  glUniform1i(uPostFx_, params.postFx);
  glUniform1f(uGamma_, u.gamma);
  glUniform1i(uDither_, params.dither ? 1 : 0);
  glUniform4f(uColDiffuse_, 1, 1, 1, 1);
  setSampler(uTexture0_, 0);
  if (interpolating) {
    setSampler(uTexPrev_, 1);
    setSampler(uMvTex_, 2);
    setSampler(uSceneCutTex_, 3);
    bindUnit(1, previous);
    bindUnit(2, filteredFlow_.texture);
    bindUnit(3, sceneCut_.texture);
  } else {
    // The unused samplers point at unit 0, which holds the current frame, so none of them refers
    // to a unit with a foreign or missing texture.
    setSampler(uTexPrev_, 0);
    setSampler(uMvTex_, 0);
    setSampler(uSceneCutTex_, 0);
  }
  bindUnit(0, current);
  glUniform4f(uRectDst_, dest.x, dest.y, dest.width, dest.height);
  // Turns the source from pixels into 0..1 coordinates: x 160 of 640 gives 0.25. Signs are kept,
  // so a negative height still flips the image although u_texSize received its magnitude.
  glUniform4f(uRectSrc_, source.x / width, source.y / height, source.width / width, source.height / height);
  glUniform2f(uRectViewport_, static_cast<float>(std::max(viewport[2], 1)), static_cast<float>(std::max(viewport[3], 1)));
  glUniform4f(uRectColor_, 1, 1, 1, 1);
  glBindVertexArray(vao_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(static_cast<GLuint>(vertexArray));
  glUseProgram(static_cast<GLuint>(program));

  // The guards end here rather than at the end of the scope, so that restoring unit 0 below is the
  // last texture change.
  currSampling.reset();
  prevSampling.reset();
  if (interpolating) {
    for (int unit = 3; unit >= 1; --unit) bindUnit(unit, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  const GLuint keep = static_cast<GLuint>(unit0);
  // The texture bound on entry may have been deleted since, and binding a dead name is an error in
  // a core profile, so 0 is bound instead.
  glBindTexture(GL_TEXTURE_2D, keep && glIsTexture(keep) ? keep : 0);
  return true;
}

}  // namespace ps2_present
