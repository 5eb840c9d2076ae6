/*
 * Imports the two shared images and their semaphores into OpenGL and passes each slot back and
 * forth with the exporting backend. probeGlInterop has to run first, since importSharedFrameToGl
 * refuses to work until the probe has marked the state available. After an import, each slot is
 * drawn between waitGlInteropSemaphore and signalGlInteropSemaphore. All GL names live in
 * GlInteropState, and releaseGlInterop is the one place that deletes the textures, memory objects
 * and semaphores, including those of a half-finished import. Once failed is set, nothing here
 * clears it, so later probes and imports return false.
 */
#include "runtime/present/gl_interop.h"

#include <epoxy/gl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/env_flags.h"
#include "runtime/present/frame_interp_presenter.h"
#include "runtime/present/gl_state.h"

namespace ps2_present {
namespace {

// Half a second, in nanoseconds: the longest a single fence wait may block.
constexpr GLuint64 kFenceTimeoutNs = 500000000;

// Core profiles offer extensions only one by one through glGetStringi. The whole name is compared,
// so GL_EXT_memory_object_fd does not pass for GL_EXT_memory_object.
bool hasExtension(const char* name) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const auto* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (e && std::strcmp(e, name) == 0) return true;
  }
  return false;
}

bool interopDisabledByEnv() { return platform::envFlag("VELQUOR_VK_NO_GL_INTEROP"); }

void waitAndDeleteFence(GlInteropSlot& s) {
  if (!s.fence) return;
  GLsync sync = static_cast<GLsync>(s.fence);
  // The flush bit makes sure the fence itself is submitted; without it the wait could sit on a
  // command still queued on this side until the timeout.
  glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, kFenceTimeoutNs);
  glDeleteSync(sync);
  s.fence = nullptr;
}

// GL owns a descriptor after a successful import; hand it a duplicate so
// the caller's stays valid either way.
bool importMemory(GLuint& memory, uint64_t size, int fd, bool dedicated) {
  if (fd < 0 || size == 0) return false;
  const int copy = dup(fd);
  if (copy < 0) return false;
  glCreateMemoryObjectsEXT(1, &memory);
  // The dedicated flag has to be set before the import, because a memory object's parameters are
  // fixed once it has memory.
  if (dedicated) {
    const GLint one = 1;
    glMemoryObjectParameterivEXT(memory, GL_DEDICATED_MEMORY_OBJECT_EXT, &one);
  }
  glImportMemoryFdEXT(memory, size, GL_HANDLE_TYPE_OPAQUE_FD_EXT, copy);
  // The verdict rests on glGetError, so the caller drains older errors first. On failure the new
  // name stays in the caller's slot, where releaseGlInterop finds and deletes it.
  if (glGetError() != GL_NO_ERROR || !glIsMemoryObjectEXT(memory)) {
    close(copy);
    return false;
  }
  return true;
}

bool importSemaphore(GLuint& semaphore, int fd) {
  if (fd < 0) return false;
  const int copy = dup(fd);
  if (copy < 0) return false;
  glGenSemaphoresEXT(1, &semaphore);
  glImportSemaphoreFdEXT(semaphore, GL_HANDLE_TYPE_OPAQUE_FD_EXT, copy);
  if (glGetError() != GL_NO_ERROR) {
    close(copy);
    return false;
  }
  return true;
}

// Builds a one-level RGBA8 texture over imported memory, starting at offset 0. It checks no errors
// itself; importSharedFrameToGl reads glGetError after the slot is done.
GLuint textureFromMemory(GLuint memory, uint32_t width, uint32_t height, GLint filter) {
  GLuint texture = 0;
  GLint bound = 0;
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Tiling must be chosen before the storage call, which fixes the texture's layout in memory.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_TILING_EXT, GL_OPTIMAL_TILING_EXT);
  glTexStorageMem2DEXT(GL_TEXTURE_2D, 1, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), memory,
                       0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  return texture;
}

// Fills out with the textures that change hands together, colour first, and returns 1 or 2. The
// array needs room for two entries.
int textureList(const GlInteropState& state, uint32_t slot, GLuint* out) {
  const GlInteropSlot& s = state.slot[slot];
  out[0] = s.colorTexture;
  if (state.guidePresent && s.guideTexture) {
    out[1] = s.guideTexture;
    return 2;
  }
  return 1;
}

bool allZero(const uint8_t (&uuid)[16]) {
  for (uint8_t b : uuid)
    if (b) return false;
  return true;
}

// The record's device and driver are OpenGL's (an unknown identity passes).
bool sameDevice(const GlInteropState& state, const SharedFrameInfo& info) {
  // Both identities must be zero to skip the check; if only one is, the comparisons below still
  // run. The driver has to match exactly, while the device may match any of the UUIDs OpenGL
  // reported.
  if (allZero(info.deviceUuid) && allZero(info.driverUuid)) return true;
  if (std::memcmp(info.driverUuid, state.driverUuid, 16) != 0) return false;
  for (int i = 0; i < state.deviceUuidCount; ++i)
    if (std::memcmp(info.deviceUuid, state.deviceUuids[i], 16) == 0) return true;
  return false;
}

}  // namespace

bool probeGlInterop(GlInteropState& state) {
  // Later calls answer from the stored result, which also turns false once an import has failed.
  if (state.probed) return state.available && !state.failed;
  state.probed = true;
  // epoxy reports the version as major * 10 + minor, so 33 means OpenGL 3.3.
  if (interopDisabledByEnv() || epoxy_gl_version() < 33) return false;
  state.available = hasExtension("GL_EXT_memory_object") && hasExtension("GL_EXT_memory_object_fd");
  // Semaphores are optional: without them available stays true and the handover falls back to
  // fences.
  state.semaphoreExtension =
      state.available && hasExtension("GL_EXT_semaphore") && hasExtension("GL_EXT_semaphore_fd");
  if (state.available) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_DEVICE_UUIDS_EXT, &count);
    // Clamped to the four entries deviceUuids can hold: a count of 6 becomes 4, a negative one 0.
    state.deviceUuidCount = count < 0 ? 0 : count > 4 ? 4 : count;
    for (int i = 0; i < state.deviceUuidCount; ++i)
      glGetUnsignedBytei_vEXT(GL_DEVICE_UUID_EXT, static_cast<GLuint>(i), state.deviceUuids[i]);
    glGetUnsignedBytevEXT(GL_DRIVER_UUID_EXT, state.driverUuid);
    drainGlErrors();
  }
  return state.available;
}

bool isGlInteropActive(const GlInteropState& state) { return state.available && !state.failed; }

bool hasGlInteropImports(const GlInteropState& state) {
  if (!isGlInteropActive(state)) return false;
  for (const GlInteropSlot& s : state.slot) {
    if (!s.colorTexture) return false;
    if (state.semaphores && (!s.waitSemaphore || !s.releaseSemaphore)) return false;
  }
  return true;
}

bool importSharedFrameToGl(GlInteropState& state, const SharedFrameInfo& info, int filter) {
  if (!isGlInteropActive(state) || !info.frameReady || info.width == 0 || info.height == 0) return false;
  // Semaphores are used only if the extension exists and all four descriptors are valid; one
  // missing descriptor switches both slots to fences.
  bool withSemaphores = state.semaphoreExtension;
  for (int i = 0; i < 2; ++i) {
    if (info.colorMemoryFd[i] < 0 || info.colorMemorySize[i] == 0) return false;
    withSemaphores = withSemaphores && info.waitSemaphoreFd[i] >= 0 && info.releaseSemaphoreFd[i] >= 0;
  }
  if (!sameDevice(state, info)) {
    state.failed = true;  // memory of another device: the copy path for the rest of the run
    return false;
  }
  // The guide image is optional, but it counts only when both slots have one. Otherwise the colour
  // images are imported alone.
  const bool guide = info.guidePresent && info.guideWidth && info.guideHeight && info.guideMemoryFd[0] >= 0 &&
                     info.guideMemoryFd[1] >= 0 && info.guideMemorySize[0] && info.guideMemorySize[1];
  // The old names must go before the loop writes new ones into the slots. This also clears
  // guidePresent, which is set again only after both slots succeed.
  releaseGlInterop(state);
  state.semaphores = withSemaphores;
  // The import helpers take any pending GL error as their own failure, so stale ones are removed
  // here.
  drainGlErrors();
  const GLint colorFilter = filter == kFilterNearest ? GL_NEAREST : GL_LINEAR;
  bool ok = true;
  for (int i = 0; i < 2 && ok; ++i) {
    GlInteropSlot& s = state.slot[i];
    ok = importMemory(s.colorMemory, info.colorMemorySize[i], info.colorMemoryFd[i], info.dedicated);
    if (ok) s.colorTexture = textureFromMemory(s.colorMemory, info.width, info.height, colorFilter);
    if (ok && guide) {
      ok = importMemory(s.guideMemory, info.guideMemorySize[i], info.guideMemoryFd[i], info.dedicated);
      if (ok) s.guideTexture = textureFromMemory(s.guideMemory, info.guideWidth, info.guideHeight, GL_NEAREST);
    }
    if (ok && state.semaphores)
      ok = importSemaphore(s.waitSemaphore, info.waitSemaphoreFd[i]) &&
           importSemaphore(s.releaseSemaphore, info.releaseSemaphoreFd[i]);
    ok = ok && glGetError() == GL_NO_ERROR && s.colorTexture && (!guide || s.guideTexture) &&
         (!state.semaphores || (s.waitSemaphore && s.releaseSemaphore));
  }
  // Slots finished before the failure are dropped too, so no partial import remains. The release
  // leaves failed set.
  if (!ok) {
    state.failed = true;
    releaseGlInterop(state);
    return false;
  }
  // For example, generation 0 with generation2 7 gives the tag 7, while a non-zero generation
  // always wins.
  state.importTag = info.generation ? info.generation : info.generation2;
  state.width = info.width;
  state.height = info.height;
  if (guide) {
    state.guideWidth = info.guideWidth;
    state.guideHeight = info.guideHeight;
    state.guidePresent = true;
  }
  return true;
}

void releaseGlInterop(GlInteropState& state) {
  // Names exist only while a context did; without any there is nothing to
  // ask of GL (which may have no current context by now).
  bool any = false;
  for (const GlInteropSlot& s : state.slot)
    any = any || s.fence || s.colorTexture || s.colorMemory || s.guideTexture || s.guideMemory || s.waitSemaphore ||
          s.releaseSemaphore;
  if (any) {
    // Pending work is waited for before anything is deleted, and textures go before the memory
    // objects that back them.
    for (GlInteropSlot& s : state.slot) waitAndDeleteFence(s);
    glFinish();
    for (GlInteropSlot& s : state.slot) {
      if (s.colorTexture) glDeleteTextures(1, &s.colorTexture);
      if (s.guideTexture) glDeleteTextures(1, &s.guideTexture);
      if (s.colorMemory) glDeleteMemoryObjectsEXT(1, &s.colorMemory);
      if (s.guideMemory) glDeleteMemoryObjectsEXT(1, &s.guideMemory);
      if (s.waitSemaphore) glDeleteSemaphoresEXT(1, &s.waitSemaphore);
      if (s.releaseSemaphore) glDeleteSemaphoresEXT(1, &s.releaseSemaphore);
    }
  }
  // The slots and per-import fields return to their defaults, while the probe results and failed
  // are kept, so a new import needs no new probe.
  for (GlInteropSlot& s : state.slot) s = {};
  state.importTag = 0;
  state.width = state.height = 0;
  state.guideWidth = state.guideHeight = 0;
  state.shownSlot = state.previousSlot = 0;
  state.previousAvailable = false;
  state.guidePresent = false;
  state.imported = false;
  state.lastComposedVblank = ~0ull;
}

void waitGlInteropFence(GlInteropState& state, uint32_t slot) {
  if (slot > 1) return;
  waitAndDeleteFence(state.slot[slot]);
}

void placeGlInteropFence(GlInteropState& state, uint32_t slot) {
  if (slot > 1) return;
  GlInteropSlot& s = state.slot[slot];
  // A fence nobody waited for is replaced, so each slot holds at most one.
  if (s.fence) glDeleteSync(static_cast<GLsync>(s.fence));
  s.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

void waitGlInteropSemaphore(GlInteropState& state, uint32_t slot) {
  if (slot > 1 || !hasGlInteropImports(state) || !state.semaphores) return;
  GLuint textures[2];
  const int n = textureList(state, slot, textures);
  const GLenum layouts[2] = {GL_LAYOUT_SHADER_READ_ONLY_EXT, GL_LAYOUT_SHADER_READ_ONLY_EXT};
  // The wait is queued on the GPU and does not block the CPU. The layouts tell GL how the
  // signalling side left each image.
  glWaitSemaphoreEXT(state.slot[slot].waitSemaphore, 0, nullptr, static_cast<GLuint>(n), textures, layouts);
}

void signalGlInteropSemaphore(GlInteropState& state, uint32_t slot) {
  if (slot > 1 || !hasGlInteropImports(state)) return;
  if (!state.semaphores) {
    // No semaphore to hand over: the backend may write the slot only once
    // OpenGL has finished reading it.
    placeGlInteropFence(state, slot);
    waitGlInteropFence(state, slot);
    return;
  }
  GLuint textures[2];
  const int n = textureList(state, slot, textures);
  const GLenum layouts[2] = {GL_LAYOUT_SHADER_READ_ONLY_EXT, GL_LAYOUT_SHADER_READ_ONLY_EXT};
  glSignalSemaphoreEXT(state.slot[slot].releaseSemaphore, 0, nullptr, static_cast<GLuint>(n), textures, layouts);
  // The signal has to reach the GPU without waiting for later GL calls, because the backend waits
  // on it before writing the slot again.
  glFlush();
}

}  // namespace ps2_present
