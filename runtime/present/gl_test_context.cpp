/*
 * Provides one process-wide OpenGL context for tests, starting a private X server first if no
 * display is set. acquireGlContext creates the window and context on the first call and makes them
 * current again on later ones; releaseGlContext drops both, so the next acquire builds new ones.
 * The server outlives a release and is stopped at process exit. OffscreenTarget needs that context
 * to be current both when it is made and when it is destroyed.
 */
#include "runtime/present/gl_test_context.h"

#include <SDL.h>
#include <epoxy/gl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/env_flags.h"

// The GL stack (Mesa, its dlopen'ed driver, D-Bus) keeps allocations to
// process exit, partly in modules unloaded by then; the leak checker cannot
// tell those from ours, so GL test programs run without it.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace ps2_present::testing {
namespace {

pid_t xvfbPid = 0;
SDL_Window* window = nullptr;
SDL_GLContext context = nullptr;

void stopXvfb() {
  if (xvfbPid > 0) {
    kill(xvfbPid, SIGTERM);
    // Reaps the child so that no zombie remains.
    waitpid(xvfbPid, nullptr, 0);
    xvfbPid = 0;
  }
}

// Xvfb picks a free display and reports it on a pipe (-displayfd).
bool startXvfb(std::string& reason) {
  int fds[2];
  if (pipe(fds) != 0) return reason = "pipe failed", false;
  const pid_t pid = fork();
  if (pid < 0) return reason = "fork failed", false;
  if (pid == 0) {
    close(fds[0]);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, STDERR_FILENO);
    // The pipe's write end stays open across exec, so its number can be passed as text.
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    // Reached when exec fails. _exit skips the exit handlers and buffered output inherited from
    // the parent, and closing the pipe tells the parent that nothing started.
    _exit(127);
  }
  // The parent must drop its write end, or the read below would not see end of file when the child
  // dies.
  close(fds[1]);
  char buffer[32] = {};
  size_t used = 0;
  // A pipe may deliver the text in pieces, so reading goes on until a newline. The last byte stays
  // zero, which keeps the buffer terminated.
  while (used < sizeof buffer - 1) {
    const ssize_t n = read(fds[0], buffer + used, sizeof buffer - 1 - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (std::memchr(buffer, '\n', used)) break;
  }
  close(fds[0]);
  if (used == 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return reason = "Xvfb did not start", false;
  }
  xvfbPid = pid;
  std::atexit(stopXvfb);
  // A reply of "99" and a newline becomes ":99".
  std::string display(1, ':');
  display.append(buffer, std::strcspn(buffer, "\n"));
  setenv("DISPLAY", display.c_str(), 1);
  return true;
}

}  // namespace

bool acquireGlContext(std::string& reason) {
  if (context) return SDL_GL_MakeCurrent(window, context) == 0;
  // Has to be set before the driver is loaded, which happens during context creation.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  if (platform::envText("DISPLAY").empty() && !startXvfb(reason)) return false;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return reason = SDL_GetError(), false;
  // SDL applies these attributes while creating the window, so they come before it.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  window = SDL_CreateWindow("present-test", 0, 0, 640, 448, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!window) return reason = SDL_GetError(), false;
  context = SDL_GL_CreateContext(window);
  if (!context) {
    reason = SDL_GetError();
    SDL_DestroyWindow(window);
    window = nullptr;
    return false;
  }
  // epoxy encodes a version as 10 * major + minor, so 3.3 is 33.
  if (epoxy_gl_version() < 33) return reason = "OpenGL below 3.3", false;
  return true;
}

void swapGlWindow() {
  if (window) SDL_GL_SwapWindow(window);
}

void releaseGlContext() {
  if (context) SDL_GL_DeleteContext(context);
  if (window) SDL_DestroyWindow(window);
  context = nullptr;
  window = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

OffscreenTarget::OffscreenTarget(int width, int height) {
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
}

OffscreenTarget::~OffscreenTarget() {
  // Unbinds first, so drawing returns to the default framebuffer.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &tex);
}

}  // namespace ps2_present::testing
