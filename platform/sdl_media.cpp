#include "platform/sdl_media.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

// SDL2 is loaded on first use, so runs that never open a window or an
// audio device (headless runs) do not pay for loading its libraries.
#define VELQUOR_SDL_FUNCTIONS(X) \
  X(SDL_AudioInit) \
  X(SDL_AudioQuit) \
  X(SDL_ClearQueuedAudio) \
  X(SDL_CloseAudioDevice) \
  X(SDL_CreateWindow) \
  X(SDL_DestroyWindow) \
  X(SDL_GL_CreateContext) \
  X(SDL_GL_DeleteContext) \
  X(SDL_GL_GetDrawableSize) \
  X(SDL_GL_GetProcAddress) \
  X(SDL_GL_SetAttribute) \
  X(SDL_GL_SetSwapInterval) \
  X(SDL_GL_SwapWindow) \
  X(SDL_GetCurrentDisplayMode) \
  X(SDL_GetDisplayBounds) \
  X(SDL_GetError) \
  X(SDL_GetNumVideoDisplays) \
  X(SDL_GetQueuedAudioSize) \
  X(SDL_GetWindowDisplayIndex) \
  X(SDL_GetWindowFlags) \
  X(SDL_InitSubSystem) \
  X(SDL_OpenAudioDevice) \
  X(SDL_PauseAudioDevice) \
  X(SDL_PollEvent) \
  X(SDL_QueueAudio) \
  X(SDL_QuitSubSystem) \
  X(SDL_SetWindowPosition) \
  X(SDL_SetWindowSize) \
  X(SDL_SetWindowTitle)

struct SdlApi {
#define VELQUOR_SDL_FIELD(name) decltype(&::name) name = nullptr;
  VELQUOR_SDL_FUNCTIONS(VELQUOR_SDL_FIELD)
#undef VELQUOR_SDL_FIELD
  bool loaded = false;
};

const SdlApi* loadSdl() {
  static const SdlApi table = [] {
    SdlApi t;
    void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return t;
    bool all = true;
#define VELQUOR_SDL_LOAD(name) \
  t.name = reinterpret_cast<decltype(t.name)>(dlsym(lib, #name)); \
  all = all && t.name != nullptr;
    VELQUOR_SDL_FUNCTIONS(VELQUOR_SDL_LOAD)
#undef VELQUOR_SDL_LOAD
    t.loaded = all;
    return t;
  }();
  return table.loaded ? &table : nullptr;
}

// Only called once loadSdl() succeeded.
const SdlApi& api() { return *loadSdl(); }


using GlClearColorFn = void (*)(float, float, float, float);
using GlClearFn = void (*)(unsigned int);
using GlPixelStoreiFn = void (*)(unsigned int, int);
using GlReadPixelsFn = void (*)(int, int, int, int, unsigned int, unsigned int, void*);
using GlReadBufferFn = void (*)(unsigned int);
constexpr unsigned int kGlColorBufferBit = 0x4000;
constexpr unsigned int kGlPackAlignment = 0x0D05;
constexpr unsigned int kGlRgba = 0x1908;
constexpr unsigned int kGlUnsignedByte = 0x1401;
constexpr unsigned int kGlBack = 0x0405;

class SdlWindow final : public HostWindow {
 public:
  SdlWindow(SDL_Window* window, SDL_GLContext context) : window_(window), context_(context) {
    clearColor_ = reinterpret_cast<GlClearColorFn>(api().SDL_GL_GetProcAddress("glClearColor"));
    clear_ = reinterpret_cast<GlClearFn>(api().SDL_GL_GetProcAddress("glClear"));
    pixelStore_ = reinterpret_cast<GlPixelStoreiFn>(api().SDL_GL_GetProcAddress("glPixelStorei"));
    readPixels_ = reinterpret_cast<GlReadPixelsFn>(api().SDL_GL_GetProcAddress("glReadPixels"));
    readBuffer_ = reinterpret_cast<GlReadBufferFn>(api().SDL_GL_GetProcAddress("glReadBuffer"));
  }
  ~SdlWindow() override { close(); }

  bool isReady() const override { return window_ != nullptr; }
  void setTitle(const std::string& title) override {
    if (window_) api().SDL_SetWindowTitle(window_, title.c_str());
  }
  bool pollCloseRequested() override {
    SDL_Event event;
    while (api().SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) closeRequested_ = true;
      if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) closeRequested_ = true;
      if ((event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) && keyEvents_.size() < 256) {
        keyEvents_.push_back(HostKeyEvent{static_cast<int>(event.key.keysym.scancode), event.type == SDL_KEYDOWN,
                                          event.key.repeat != 0, static_cast<unsigned>(event.key.keysym.mod)});
      }
    }
    return closeRequested_;
  }
  std::vector<HostKeyEvent> takeKeyEvents() override {
    std::vector<HostKeyEvent> out;
    out.swap(keyEvents_);
    return out;
  }
  bool isFocused() const override {
    return window_ && (api().SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
  }
  int width() const override {
    int w = 0, h = 0;
    if (window_) api().SDL_GL_GetDrawableSize(window_, &w, &h);
    return w;
  }
  int height() const override {
    int w = 0, h = 0;
    if (window_) api().SDL_GL_GetDrawableSize(window_, &w, &h);
    return h;
  }
  void beginFrame() override {
    if (!window_ || !clearColor_ || !clear_) return;
    clearColor_(0.0f, 0.0f, 0.0f, 1.0f);
    clear_(kGlColorBufferBit);
  }
  bool readBackBuffer(std::vector<uint8_t>& rgba, int& w, int& h) override {
    w = width();
    h = height();
    if (!window_ || !readPixels_ || !pixelStore_ || w < 1 || h < 1) return false;
    const size_t row = static_cast<size_t>(w) * 4;
    std::vector<uint8_t> bottomUp(row * static_cast<size_t>(h));
    if (readBuffer_) readBuffer_(kGlBack);
    pixelStore_(kGlPackAlignment, 1);
    readPixels_(0, 0, w, h, kGlRgba, kGlUnsignedByte, bottomUp.data());
    rgba.resize(bottomUp.size());
    for (int y = 0; y < h; ++y)
      std::copy_n(&bottomUp[row * static_cast<size_t>(h - 1 - y)], row, &rgba[row * static_cast<size_t>(y)]);
    return true;
  }
  void present() override {
    if (window_) api().SDL_GL_SwapWindow(window_);
  }
  void setSwapInterval(bool on) override {
    if (window_) api().SDL_GL_SetSwapInterval(on ? 1 : 0);
  }
  int monitorRefreshRate() const override {
    SDL_DisplayMode mode;
    if (!window_ || api().SDL_GetCurrentDisplayMode(api().SDL_GetWindowDisplayIndex(window_), &mode) != 0) return 0;
    return mode.refresh_rate;
  }
  void close() override {
    if (context_) api().SDL_GL_DeleteContext(context_);
    if (window_) api().SDL_DestroyWindow(window_);
    if (window_ || context_) api().SDL_QuitSubSystem(SDL_INIT_VIDEO);
    context_ = nullptr;
    window_ = nullptr;
  }

 private:
  SDL_Window* window_;
  SDL_GLContext context_;
  GlClearColorFn clearColor_ = nullptr;
  GlClearFn clear_ = nullptr;
  GlPixelStoreiFn pixelStore_ = nullptr;
  GlReadPixelsFn readPixels_ = nullptr;
  GlReadBufferFn readBuffer_ = nullptr;
  bool closeRequested_ = false;
  std::vector<HostKeyEvent> keyEvents_;
};

class SdlAudioStream final : public HostAudioStream {
 public:
  SdlAudioStream(SDL_AudioDeviceID device, uint32_t channels, uint32_t blockFrames, const std::atomic<float>* volume)
      : device_(device), channels_(channels), blockBytes_(blockFrames * channels * 2), volume_(volume) {}
  ~SdlAudioStream() override { stop(); }

  // One block still queued means the device has taken the one before it.
  bool hasProcessedBuffer() override { return device_ && api().SDL_GetQueuedAudioSize(device_) <= blockBytes_; }
  void update(const int16_t* frames, uint32_t frameCount) override {
    if (!device_) return;
    const float volume = volume_->load(std::memory_order_relaxed);
    scratch_.assign(frames, frames + static_cast<size_t>(frameCount) * channels_);
    if (volume < 1.0f) {
      for (int16_t& s : scratch_) s = static_cast<int16_t>(static_cast<float>(s) * volume);
    }
    api().SDL_QueueAudio(device_, scratch_.data(), static_cast<uint32_t>(scratch_.size() * sizeof(int16_t)));
  }
  void play() override {
    if (device_) api().SDL_PauseAudioDevice(device_, 0);
  }
  void stop() override {
    if (!device_) return;
    api().SDL_PauseAudioDevice(device_, 1);
    api().SDL_ClearQueuedAudio(device_);
    api().SDL_CloseAudioDevice(device_);
    device_ = 0;
  }

 private:
  SDL_AudioDeviceID device_;
  uint32_t channels_;
  uint32_t blockBytes_;
  const std::atomic<float>* volume_;
  std::vector<int16_t> scratch_;
};

class SdlAudioDevice final : public HostAudioDevice {
 public:
  ~SdlAudioDevice() override { close(); }
  bool isReady() const override { return ready_; }
  std::unique_ptr<HostAudioStream> openStream(uint32_t sampleRate, uint32_t channels, uint32_t blockFrames) override {
    if (!ready_) return nullptr;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(sampleRate);
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = static_cast<Uint16>(blockFrames);
    SDL_AudioSpec have{};
    SDL_AudioDeviceID id = api().SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
      std::fprintf(stderr, "[sdl] audio open failed: %s\n", api().SDL_GetError());
      return nullptr;
    }
    return std::make_unique<SdlAudioStream>(id, channels, blockFrames, &volume_);
  }
  void setMasterVolume(float volume) override { volume_.store(std::clamp(volume, 0.0f, 1.0f)); }
  void close() override {
    if (!ready_) return;
    if (dummyDriver_) api().SDL_AudioQuit();
    else api().SDL_QuitSubSystem(SDL_INIT_AUDIO);
    ready_ = false;
  }
  bool start() {
    if (api().SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      if (probeDevice()) return ready_ = true;
      api().SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    // No usable device: the dummy driver keeps the audio path running silently.
    if (api().SDL_AudioInit("dummy") != 0) return false;
    dummyDriver_ = true;
    return ready_ = true;
  }

 private:
  // Opens and closes a device once so a driver without devices counts as failed.
  static bool probeDevice() {
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    SDL_AudioDeviceID id = api().SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (id == 0) return false;
    api().SDL_CloseAudioDevice(id);
    return true;
  }

  bool ready_ = false;
  bool dummyDriver_ = false;
  std::atomic<float> volume_{1.0f};
};

}  // namespace

bool probeDisplay() {
  if (!loadSdl()) return false;
  if (api().SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  const bool any = api().SDL_GetNumVideoDisplays() > 0;
  api().SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return any;
}

std::unique_ptr<HostWindow> openSdlWindow(const WindowRequest& request) {
  if (!loadSdl()) return nullptr;
  if (api().SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  api().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  api().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  api().SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  api().SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE;
  if (request.borderlessFullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_Window* w = api().SDL_CreateWindow(request.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   request.width, request.height, flags);
  if (!w) {
    api().SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_GLContext ctx = api().SDL_GL_CreateContext(w);
  if (!ctx) {
    api().SDL_DestroyWindow(w);
    api().SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  api().SDL_GL_SetSwapInterval(request.vsync ? 1 : 0);
  if (!request.borderlessFullscreen) {
    SDL_Rect bounds;
    if (api().SDL_GetDisplayBounds(api().SDL_GetWindowDisplayIndex(w), &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
      const int fw = std::min(request.width, bounds.w);
      const int fh = std::min(request.height, bounds.h);
      if (fw != request.width || fh != request.height) api().SDL_SetWindowSize(w, fw, fh);
      api().SDL_SetWindowPosition(w, bounds.x + std::max((bounds.w - fw) / 2, 0), bounds.y + std::max((bounds.h - fh) / 2, 28));
    }
  }
  return std::make_unique<SdlWindow>(w, ctx);
}

std::unique_ptr<HostAudioDevice> openSdlAudioDevice() {
  if (!loadSdl()) return nullptr;
  auto device = std::make_unique<SdlAudioDevice>();
  if (!device->start()) return nullptr;
  return device;
}

}  // namespace platform
