/*
 * Captures OpenGL state in constructors and puts it back in destructors, so presenter passes can
 * draw between other users of the same context. GlStateGuard covers context state, while
 * TextureSamplingGuard covers parameters stored in one texture object. The context must be current
 * at both ends of a guard's life. The sampling guard leaves unit 0 and its binding changed while
 * it lives, so it belongs inside a GlStateGuard when those must return to their earlier values.
 */
#include "runtime/present/gl_state.h"

namespace ps2_present {

GlStateGuard::GlStateGuard() {
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo_);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo_);
  glGetIntegerv(GL_VIEWPORT, viewport_);
  glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao_);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit_);
  glGetBooleanv(GL_COLOR_WRITEMASK, colorMask_);
  blend_ = glIsEnabled(GL_BLEND);
  depth_ = glIsEnabled(GL_DEPTH_TEST);
  scissor_ = glIsEnabled(GL_SCISSOR_TEST);
  cull_ = glIsEnabled(GL_CULL_FACE);
  // Reading a unit's binding means making that unit active, so the caller's active unit has to be
  // saved before this loop.
  for (int i = 0; i < 6; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures_[i]);
  }
  glActiveTexture(GL_TEXTURE0);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

GlStateGuard::~GlStateGuard() {
  for (int i = 0; i < 6; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    const GLuint name = static_cast<GLuint>(textures_[i]);
    // Binding a deleted name is an error in a core context, so such a unit gets 0.
    glBindTexture(GL_TEXTURE_2D, name && glIsTexture(name) ? name : 0);
  }
  glActiveTexture(static_cast<GLenum>(activeUnit_));
  const GLuint vao = static_cast<GLuint>(vao_);
  glBindVertexArray(vao && glIsVertexArray(vao) ? vao : 0);
  GLuint program = static_cast<GLuint>(program_);
  if (program) {
    // A program deleted while in use stays a valid name that is merely flagged. Making it current
    // again would keep a dying object, so it is replaced by 0. glIsProgram comes first because
    // querying an unknown name raises an error.
    GLint deleting = GL_FALSE;
    if (!glIsProgram(program)) program = 0;
    else glGetProgramiv(program, GL_DELETE_STATUS, &deleting);
    if (deleting) program = 0;
  }
  glUseProgram(program);
  const GLuint draw = static_cast<GLuint>(drawFbo_), read = static_cast<GLuint>(readFbo_);
  // Draw and read targets are bound separately, since they may have differed on entry.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw && glIsFramebuffer(draw) ? draw : 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, read && glIsFramebuffer(read) ? read : 0);
  glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
  glColorMask(colorMask_[0], colorMask_[1], colorMask_[2], colorMask_[3]);
  auto setEnabled = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
  setEnabled(GL_BLEND, blend_);
  setEnabled(GL_DEPTH_TEST, depth_);
  setEnabled(GL_SCISSOR_TEST, scissor_);
  setEnabled(GL_CULL_FACE, cull_);
}

TextureSamplingGuard::TextureSamplingGuard(GLuint texture, GLint filter) : texture_(texture) {
  if (!texture_) return;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS_);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Parameters belong to the texture, so it must be bound again to restore them. The unit and
// binding found here are put back afterwards, leaving later code's bindings undisturbed.
TextureSamplingGuard::~TextureSamplingGuard() {
  if (!texture_ || !glIsTexture(texture_)) return;
  GLint active = GL_TEXTURE0, bound = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapS_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapT_);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  glActiveTexture(static_cast<GLenum>(active));
}

bool drainGlErrors() {
  bool any = false;
  // The limit ends the loop when glGetError keeps reporting an error, as can happen without a
  // current context.
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) any = true;
  return any;
}

}  // namespace ps2_present
