/*
 * Draws 2D rectangles with one shader program and no vertex buffers. Each public shape reduces to
 * drawQuad, which sets every uniform anew and draws a four-vertex strip whose corners the vertex
 * shader derives from gl_VertexID. init has to succeed before anything appears, and setViewport
 * supplies the pixel size used to map coordinates to clip space. glBuildProgram stands apart from
 * the class and can build other programs too.
 */
#include "platform/gl_draw.h"

#include <epoxy/gl.h>

#include <cstdio>
#include <string>

namespace platform {

// Vertex ids 0 to 3 give the corners (0,0), (1,0), (0,1) and (1,1), which scale both rectangles.
// In a 640x480 viewport pixel (0,0) maps to (-1,1) and (640,480) to (1,-1); the y term is
// subtracted because clip space points up.
const char* const kGlRectVertexShader = R"(#version 330 core
uniform vec4 u_dstRect;
uniform vec4 u_srcRect;
uniform vec2 u_viewport;
uniform vec4 u_vertexColor;
out vec2 fragTexCoord;
out vec4 fragColor;
void main() {
  vec2 c = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  vec2 p = u_dstRect.xy + c * u_dstRect.zw;
  fragTexCoord = u_srcRect.xy + c * u_srcRect.zw;
  fragColor = u_vertexColor;
  gl_Position = vec4(p.x / u_viewport.x * 2.0 - 1.0, 1.0 - p.y / u_viewport.y * 2.0, 0.0, 1.0);
}
)";

namespace {

// u_mode must match the numbers passed to drawQuad: 0 is plain colour, 1 multiplies texture and
// tint, and 2 lets the red channel scale only the alpha.
const char* const kFragment = R"(#version 330 core
in vec2 fragTexCoord;
in vec4 fragColor;
uniform sampler2D u_tex;
uniform int u_mode;
out vec4 finalColor;
void main() {
  if (u_mode == 0) finalColor = fragColor;
  else if (u_mode == 1) finalColor = texture(u_tex, fragTexCoord) * fragColor;
  else finalColor = vec4(fragColor.rgb, fragColor.a * texture(u_tex, fragTexCoord).r);
}
)";

GLuint compileStage(GLenum type, const char* source, const char* prefix, const char* tag) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The reported length includes the NUL and may be 0, so at least one byte is kept for the call
  // to write into.
  std::string log(static_cast<size_t>(length > 1 ? length : 1), '\0');
  glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
  std::fprintf(stderr, "%s GLSL compile error (%s): %s\n", prefix, tag, log.c_str());
  glDeleteShader(shader);
  return 0;
}

}  // namespace

unsigned int glBuildProgram(const char* vertexSource, const char* fragmentSource, const char* prefix,
                            const char* tag) {
  GLuint vs = compileStage(GL_VERTEX_SHADER, vertexSource, prefix, tag);
  if (!vs) return 0;
  GLuint fs = compileStage(GL_FRAGMENT_SHADER, fragmentSource, prefix, tag);
  if (!fs) {
    glDeleteShader(vs);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // The linked program no longer needs its stages. Detaching them lets the deletes below free them
  // at once instead of when the program dies.
  glDetachShader(program, vs);
  glDetachShader(program, fs);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok) return program;
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<size_t>(length > 1 ? length : 1), '\0');
  glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), nullptr, log.data());
  std::fprintf(stderr, "%s GLSL link error (%s): %s\n", prefix, tag, log.c_str());
  glDeleteProgram(program);
  return 0;
}

// Makes no GL call, since the context may already be gone; the owner frees the GL objects through
// release().
GlDraw2D::~GlDraw2D() = default;

bool GlDraw2D::init() {
  if (program_) return true;
  program_ = glBuildProgram(kGlRectVertexShader, kFragment, "[gl]", "draw2d");
  if (!program_) return false;
  // The core profile refuses to draw without a bound vertex array, even though this one has no
  // attributes.
  glGenVertexArrays(1, &vao_);
  locDst_ = glGetUniformLocation(program_, "u_dstRect");
  locSrc_ = glGetUniformLocation(program_, "u_srcRect");
  locViewport_ = glGetUniformLocation(program_, "u_viewport");
  locColor_ = glGetUniformLocation(program_, "u_vertexColor");
  locMode_ = glGetUniformLocation(program_, "u_mode");
  locTex_ = glGetUniformLocation(program_, "u_tex");
  return true;
}

void GlDraw2D::release() {
  if (program_) glDeleteProgram(program_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
  forget();
}

void GlDraw2D::forget() {
  // A zero program makes drawQuad return early and lets init build again, which also refreshes the
  // uniform locations left here.
  program_ = 0;
  vao_ = 0;
}

void GlDraw2D::setViewport(int width, int height) {
  // Clamped to 1 because the shader divides by these, and a window can report a size of 0.
  viewportW_ = static_cast<float>(width > 0 ? width : 1);
  viewportH_ = static_cast<float>(height > 0 ? height : 1);
}

void GlDraw2D::drawQuad(int mode, float dx, float dy, float dw, float dh, float u, float v, float uw, float vh,
                        GlColor c) {
  if (!program_) return;
  glUseProgram(program_);
  glBindVertexArray(vao_);
  glUniform4f(locDst_, dx, dy, dw, dh);
  glUniform4f(locSrc_, u, v, uw, vh);
  glUniform2f(locViewport_, viewportW_, viewportH_);
  glUniform4f(locColor_, c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
  glUniform1i(locMode_, mode);
  // Texture unit 0, the one where texturedRect and alphaRect bind their texture.
  glUniform1i(locTex_, 0);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void GlDraw2D::fillRect(float x, float y, float w, float h, GlColor c) { drawQuad(0, x, y, w, h, 0, 0, 1, 1, c); }

// The sides start below the top bar and end above the bottom one. With y 10, h 50 and t 2 the bars
// cover 10-12 and 58-60 and the sides 12-58, so a translucent colour is not blended twice at the
// corners.
void GlDraw2D::outlineRect(float x, float y, float w, float h, float t, GlColor c) {
  fillRect(x, y, w, t, c);
  fillRect(x, y + h - t, w, t, c);
  fillRect(x, y + t, t, h - 2 * t, c);
  fillRect(x + w - t, y + t, t, h - 2 * t, c);
}

void GlDraw2D::texturedRect(unsigned int texture, int texW, int texH, float sx, float sy, float sw, float sh,
                            float dx, float dy, float dw, float dh, GlColor tint) {
  if (!texture || texW <= 0 || texH <= 0) return;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Texels become 0..1 coordinates: sx 64 in a 256-wide texture gives 0.25. With sy equal to texH
  // and sh to -texH, v runs from 1 to 0 and the image is flipped.
  drawQuad(1, dx, dy, dw, dh, sx / texW, sy / texH, sw / texW, sh / texH, tint);
}

void GlDraw2D::alphaRect(unsigned int texture, float u0, float v0, float u1, float v1, float dx, float dy, float dw,
                         float dh, GlColor c) {
  if (!texture) return;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The caller gives two corners, while drawQuad wants an origin and an extent.
  drawQuad(2, dx, dy, dw, dh, u0, v0, u1 - u0, v1 - v0, c);
}

}  // namespace platform
