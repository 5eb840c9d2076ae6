/*
 * Copies the displayed guest frame from CPU memory into one RGBA8 texture. UploadFrame has the
 * provider capture at most once per VBlank count, packs padded rows into the cache's staging
 * buffer, hashes the pixels, and then overwrites a texture of the same size or builds a new one.
 * The cache and lastHash carry state from call to call, so a caller has to pass the same pair with
 * the same texture. Texture writes run inside UnpackScope, which leaves the caller's unpack state
 * and binding as they were.
 */
#include "runtime/present/frame_upload.h"

#include <epoxy/gl.h>

#include <cstring>

#include "runtime/present/frame_interp_presenter.h"
#include "runtime/present/present_math.h"

namespace ps2_present {
namespace {

constexpr uint32_t kFallbackWidth = 640;
constexpr uint32_t kFallbackHeight = 448;

// Uploads with tight unpacking and puts the old binding and alignment back.
class UnpackScope {
 public:
  // Binding goes through unit 0, so the caller's active unit is read first and the binding saved
  // is that of unit 0. A bound unpack buffer would make GL read the pixel pointer as an offset
  // into that buffer, hence the unbind. RGBA8 rows are multiples of 4 bytes, so alignment 4 adds
  // no padding.
  explicit UnpackScope(GLuint texture) {
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active_);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength_);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &buffer_);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, texture);
  }
  ~UnpackScope() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength_);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(buffer_));
    // This must come before the active unit is switched back, because the saved binding belongs to
    // unit 0.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound_));
    glActiveTexture(static_cast<GLenum>(active_));
  }

 private:
  GLint active_ = GL_TEXTURE0, bound_ = 0, alignment_ = 4, rowLength_ = 0, buffer_ = 0;
};

void createTexture(UploadTexture& texture, int width, int height, const void* pixels, int filter) {
  GLuint id = 0;
  glGenTextures(1, &id);
  {
    UnpackScope scope(id);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // Only level 0 is ever filled, so the level range ends there.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  }
  texture = {id, width, height};
  applyTextureSampling(texture, filter);
}

}  // namespace

void unloadTexture(UploadTexture& texture) {
  if (texture.id) glDeleteTextures(1, &texture.id);
  texture = {};
}

void applyTextureSampling(const UploadTexture& texture, int filter) {
  if (!texture.id) return;
  UnpackScope scope(texture.id);
  const GLint f = filter == kFilterNearest ? GL_NEAREST : GL_LINEAR;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void createSolidTexture(UploadTexture& texture, int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                        int filter) {
  unloadTexture(texture);
  if (width <= 0 || height <= 0) return;
  // Widening before the multiplication keeps the byte count out of int arithmetic.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
    pixels[i + 3] = a;
  }
  createTexture(texture, width, height, pixels.data(), filter);
}

void UploadFrame(UploadTexture& texture, FrameUploadCache& cache, uint64_t vblankCount,
                 DisplayFrameProvider& provider, uint32_t& width, uint32_t& height, int filter,
                 FrameInterpPresenter* presenter, bool keepPrevious, uint64_t& lastHash, bool& changed) {
  changed = false;
  // A second call in the same VBlank reuses the known size and reports no change. If no size is
  // known yet, it falls through and reads the existing capture again without a new one.
  if (cache.captured && cache.vblankOfCapture == vblankCount) {
    if (cache.sizeValid) {
      width = cache.width ? cache.width : kFallbackWidth;
      height = cache.height ? cache.height : kFallbackHeight;
      return;
    }
  } else {
    provider.captureDisplayFrame();
    cache.vblankOfCapture = vblankCount;
    cache.captured = true;
  }

  bool completed = false, delivered = false;
  provider.readCapturedFrame([&](const FrameView& frame) {
    delivered = true;
    const uint32_t w = frame.width, h = frame.height;
    // Returning here leaves only the lambda, with delivered set and completed still false; the
    // code after the read tells the cases apart by these two flags.
    if (!frame.pixels || w == 0 || h == 0 || w > 8192 || h > 4096) return;
    const uint32_t row = w * 4;
    const uint8_t* pixels = frame.pixels;
    if (frame.strideBytes != 0 && frame.strideBytes != row) {
      if (frame.strideBytes < row) return;  // rows would overlap: not a frame
      cache.staging.resize(static_cast<size_t>(row) * h);
      for (uint32_t y = 0; y < h; ++y)
        std::memcpy(cache.staging.data() + static_cast<size_t>(y) * row,
                    frame.pixels + static_cast<size_t>(y) * frame.strideBytes, row);
      pixels = cache.staging.data();
    }
    const uint64_t hash = frameChangeHash(pixels, w, h);
    const bool isNew = !(cache.sizeValid && w == cache.width && h == cache.height && hash == lastHash);
    cache.width = w;
    cache.height = h;
    if (texture.id && texture.width == static_cast<int>(w) && texture.height == static_cast<int>(h)) {
      // The copy has to precede the upload below, which overwrites the old picture in place. A
      // repeated frame is not copied, so the previous frame stays a different one.
      if (isNew && keepPrevious && presenter) presenter->copyToPrevious(texture.id, texture.width, texture.height);
      UnpackScope scope(texture.id);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA,
                      GL_UNSIGNED_BYTE, pixels);
    } else {
      // The kept frame and its motion belong to the old size and cannot be paired with the new
      // texture.
      if (presenter) presenter->resetHistory();
      unloadTexture(texture);
      createTexture(texture, static_cast<int>(w), static_cast<int>(h), pixels, filter);
    }
    lastHash = hash;
    changed = isNew;
    width = w;
    height = h;
    cache.sizeValid = true;
    completed = true;
  });
  if (completed) return;
  // A frame that is not a usable picture leaves the shown texture alone.
  if (delivered && texture.id) {
    width = static_cast<uint32_t>(texture.width);
    height = static_cast<uint32_t>(texture.height);
    return;
  }

  // Nothing was delivered, or there is no texture to keep: show opaque magenta. The size test
  // avoids rebuilding the texture on each call.
  if (!(texture.id && texture.width == static_cast<int>(kFallbackWidth) &&
        texture.height == static_cast<int>(kFallbackHeight)))
    createSolidTexture(texture, kFallbackWidth, kFallbackHeight, 255, 0, 255, 255, filter);
  width = kFallbackWidth;
  height = kFallbackHeight;
  cache.width = kFallbackWidth;
  cache.height = kFallbackHeight;
  cache.sizeValid = true;
}

}  // namespace ps2_present
