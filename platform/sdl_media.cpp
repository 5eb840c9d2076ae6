/*
 * Implements the host window and audio interfaces on the loaded SDL table. openSdlWindow() creates
 * the window and its GL context and hands both to SdlWindow, where pollCloseRequested() turns SDL
 * events into key events, input state and the close flag. On the audio side SdlAudioDevice settles
 * on a driver in start() and then opens SdlAudioStream objects, which read its volume for each
 * block. The free functions check loadSdl() before anything else, because api() dereferences its
 * result unchecked.
 */
#include "platform/sdl_media.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform/sdl_api.h"

namespace platform {
namespace {

using sdl::api;
using sdl::loadSdl;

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
  // The context must be current here, as the GL functions are looked up through it;
  // SDL_GL_CreateContext() has just made it so. A lookup may yield null, which the drawing and
  // reading methods test for. Focus is seeded from the window flags because focus events report
  // only changes.
  SdlWindow(SDL_Window* window, SDL_GLContext context) : window_(window), context_(context) {
    clearColor_ = reinterpret_cast<GlClearColorFn>(api().SDL_GL_GetProcAddress("glClearColor"));
    clear_ = reinterpret_cast<GlClearFn>(api().SDL_GL_GetProcAddress("glClear"));
    pixelStore_ = reinterpret_cast<GlPixelStoreiFn>(api().SDL_GL_GetProcAddress("glPixelStorei"));
    readPixels_ = reinterpret_cast<GlReadPixelsFn>(api().SDL_GL_GetProcAddress("glReadPixels"));
    readBuffer_ = reinterpret_cast<GlReadBufferFn>(api().SDL_GL_GetProcAddress("glReadBuffer"));
    input_.focused = (api().SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
  }
  ~SdlWindow() override { close(); }

  bool isReady() const override { return window_ != nullptr; }
  void setTitle(const std::string& title) override {
    if (window_) api().SDL_SetWindowTitle(window_, title.c_str());
  }
  // Clears the per-poll fields (presses, motion, wheel) and then drains SDL's queue, so these
  // describe what arrived since the last call while held keys and buttons carry over. Once a close
  // has been requested, later calls keep returning true.
  bool pollCloseRequested() override {
    input_.scancodePressed.fill(0);
    input_.mousePressed.fill(0);
    input_.motionX = input_.motionY = input_.wheel = 0.0f;
    SDL_Event event;
    while (api().SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) closeRequested_ = true;
      if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) closeRequested_ = true;
      // At most 256 key events wait for takeKeyEvents(). Further ones are left out of this list,
      // but the tap and the input state still get them.
      if ((event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) && keyEvents_.size() < 256) {
        keyEvents_.push_back(HostKeyEvent{static_cast<int>(event.key.keysym.scancode), event.type == SDL_KEYDOWN,
                                          event.key.repeat != 0, static_cast<unsigned>(event.key.keysym.mod)});
      }
      // The tap receives the address of the local event, which the next loop pass overwrites, so
      // it must copy what it wants to keep.
      if (eventTap_) eventTap_(&event);
      keepInput(event);
    }
    return closeRequested_;
  }
  void setEventTap(std::function<void(const void*)> tap) override { eventTap_ = std::move(tap); }
  const HostInputState& inputState() const override { return input_; }
  void setRelativeMouseMode(bool on) override {
    if (window_) api().SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
  }
  // Tries to open the controllers once, on the first request; after a failure later calls return
  // null without trying again. The window keeps ownership of the object.
  HostControllers* controllers() override {
    if (!controllersTried_) {
      controllersTried_ = true;
      controllers_ = openSdlControllers();
    }
    return controllers_.get();
  }
  std::vector<HostKeyEvent> takeKeyEvents() override {
    std::vector<HostKeyEvent> out;
    // The swap hands over the collected events and leaves the member empty, which makes room for
    // the next 256.
    out.swap(keyEvents_);
    return out;
  }
  // From the focus events, so pushed events count as the system's.
  bool isFocused() const override { return window_ && input_.focused; }
  // Measured in drawable pixels, the unit glReadPixels works in, and 0 once the window is closed.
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
  // Returns the back buffer as RGBA with the top row first. GL delivers the bottom row first, so
  // rows are copied in reverse: with h = 3, output row 0 comes from source row 2. Call it before
  // present(), since a swap leaves the back buffer's content undefined. w and h are written even
  // when the result is false.
  bool readBackBuffer(std::vector<uint8_t>& rgba, int& w, int& h) override {
    w = width();
    h = height();
    if (!window_ || !readPixels_ || !pixelStore_ || w < 1 || h < 1) return false;
    const size_t row = static_cast<size_t>(w) * 4;
    std::vector<uint8_t> bottomUp(row * static_cast<size_t>(h));
    if (readBuffer_) readBuffer_(kGlBack);
    // Turns off row padding. With an alignment of 8, for example, a row of 3 pixels would take 16
    // bytes instead of the 12 counted in `row`, and the read could run past the buffer.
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
  // 0 means unknown: the window is closed, the query failed, or SDL has no rate for the mode.
  int monitorRefreshRate() const override {
    SDL_DisplayMode mode;
    if (!window_ || api().SDL_GetCurrentDisplayMode(api().SDL_GetWindowDisplayIndex(window_), &mode) != 0) return 0;
    return mode.refresh_rate;
  }
  // An empty rectangle is stored in `bounds` but still reported as false, so callers must go by
  // the result.
  bool displayBounds(Rect& bounds) const override {
    SDL_Rect r;
    if (!window_ || api().SDL_GetDisplayBounds(api().SDL_GetWindowDisplayIndex(window_), &r) != 0) return false;
    bounds = Rect{r.x, r.y, r.w, r.h};
    return r.w > 0 && r.h > 0;
  }
  Rect placement() const override {
    Rect r{0, 0, width(), height()};
    if (window_) api().SDL_GetWindowPosition(window_, &r.x, &r.y);
    return r;
  }
  void setSize(int w, int h) override {
    if (window_) api().SDL_SetWindowSize(window_, w, h);
  }
  void setPosition(int x, int y) override {
    if (window_) api().SDL_SetWindowPosition(window_, x, y);
  }
  // The desktop variant keeps the display's current mode and covers the screen with the window; 0
  // goes back to a normal window.
  void setBorderless(bool on) override {
    if (window_) api().SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
  bool isBorderless() const override {
    // SDL_WINDOW_FULLSCREEN_DESKTOP includes the bit of plain SDL_WINDOW_FULLSCREEN, so the whole
    // mask is compared; testing for non-zero would also accept exclusive fullscreen.
    return window_ && (api().SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
  }
  // Releases in reverse order of creation: controllers, GL context, window, then the video
  // subsystem. Nulling both handles lets the destructor call this again after an explicit close()
  // and turns the methods that test window_ into no-ops.
  void close() override {
    controllers_.reset();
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
  std::function<void(const void*)> eventTap_;
  HostInputState input_;
  std::unique_ptr<HostControllers> controllers_;
  bool controllersTried_ = false;

  // SDL numbers mouse buttons 1 left, 2 middle, 3 right, 4 X1, 5 X2.
  static int mouseIndex(Uint8 button) {
    // Gives left 0, right 1, middle 2, X1 3 and X2 4, so SDL's button 3 becomes index 1. Button 0
    // and numbers above 5 yield -1, which keepInput() skips.
    static constexpr int kOrder[] = {-1, 0, 2, 1, 3, 4};
    return button < 6 ? kOrder[button] : -1;
  }
  // Folds one event into input_. The Down fields last until the release, while the Pressed fields
  // stay set until the next poll, so a key pressed and released between two polls is still
  // noticed.
  void keepInput(const SDL_Event& e) {
    switch (e.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const unsigned code = static_cast<unsigned>(e.key.keysym.scancode);
        if (code >= input_.scancodeDown.size()) break;
        input_.scancodeDown[code] = e.type == SDL_KEYDOWN;
        // A held key sends repeated down events; only the first counts as a press.
        if (e.type == SDL_KEYDOWN && !e.key.repeat) input_.scancodePressed[code] = 1;
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        const int b = mouseIndex(e.button.button);
        if (b < 0) break;
        input_.mouseDown[b] = e.type == SDL_MOUSEBUTTONDOWN;
        if (e.type == SDL_MOUSEBUTTONDOWN) input_.mousePressed[b] = 1;
        break;
      }
      case SDL_MOUSEMOTION:
        // The position is overwritten, but the relative motion adds up: steps of 3 and -1 within
        // one poll leave motionX at 2.
        input_.mouseX = static_cast<float>(e.motion.x), input_.mouseY = static_cast<float>(e.motion.y);
        input_.motionX += static_cast<float>(e.motion.xrel), input_.motionY += static_cast<float>(e.motion.yrel);
        break;
      case SDL_MOUSEWHEEL:
        // A flipped direction means SDL reports reversed scrolling, so the sign is turned back: a
        // preciseY of 1 then adds -1.
        input_.wheel += e.wheel.preciseY * (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f);
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) input_.focused = true;
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          // Up events of a window without focus never arrive.
          input_.focused = false;
          input_.scancodeDown.fill(0);
          input_.mouseDown.fill(0);
        }
        break;
      default:
        break;
    }
  }
};

// Feeds one SDL device, which it owns, through SDL's audio queue. update() neither waits nor
// refuses a block, so the caller has to pace itself with hasProcessedBuffer() or the queue keeps
// growing. Once stop() has set device_ to 0 the methods no longer call SDL.
class SdlAudioStream final : public HostAudioStream {
 public:
  // Two bytes per 16-bit sample: 512 frames of 2 channels make a block of 2048 bytes.
  SdlAudioStream(SDL_AudioDeviceID device, uint32_t channels, uint32_t blockFrames, const std::atomic<float>* volume)
      : device_(device), channels_(channels), blockBytes_(blockFrames * channels * 2), volume_(volume) {}
  ~SdlAudioStream() override { stop(); }

  // One block still queued means the device has taken the one before it.
  bool hasProcessedBuffer() override { return device_ && api().SDL_GetQueuedAudioSize(device_) <= blockBytes_; }
  void update(const int16_t* frames, uint32_t frameCount) override {
    if (!device_) return;
    // Read once, so one gain covers the whole block. Relaxed order is enough because no other data
    // depends on this value.
    const float volume = volume_->load(std::memory_order_relaxed);
    // frameCount counts frames, so it is multiplied by the channels to get samples. The copy is
    // needed because the gain is applied in place and the input is const.
    scratch_.assign(frames, frames + static_cast<size_t>(frameCount) * channels_);
    if (volume < 1.0f) {
      // The cast drops the fraction: -1001 at volume 0.5 becomes -500.
      for (int16_t& s : scratch_) s = static_cast<int16_t>(static_cast<float>(s) * volume);
    }
    api().SDL_QueueAudio(device_, scratch_.data(), static_cast<uint32_t>(scratch_.size() * sizeof(int16_t)));
  }
  // SDL opens a device paused, so blocks queued earlier start to sound only with this call.
  void play() override {
    if (device_) api().SDL_PauseAudioDevice(device_, 0);
  }
  // Final for this stream: the device is closed, so a later play() does nothing.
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
  // Points at volume_ in the SdlAudioDevice that opened the stream, so that object must outlive
  // it.
  const std::atomic<float>* volume_;
  std::vector<int16_t> scratch_;
};

// Stands for the audio subsystem, not for one open device: openStream() opens a separate SDL
// device per stream. The streams share volume_, so a new master volume takes effect with the next
// block each of them queues.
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
    // The null name picks the default output. The last 0 allows no format changes, so SDL converts
    // where the hardware differs and samples can be queued in the wanted format.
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
    // The dummy driver was started with SDL_AudioInit(), outside SDL's subsystem counting, so it
    // needs SDL_AudioQuit() as its counterpart.
    if (dummyDriver_) api().SDL_AudioQuit();
    else api().SDL_QuitSubSystem(SDL_INIT_AUDIO);
    ready_ = false;
  }
  bool start() {
    if (api().SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      if (probeDevice()) return ready_ = true;
      // Undoes the start above, so that the dummy driver begins from a stopped subsystem.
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

// A display found keeps the video subsystem up for the window that follows:
// shut down and started again at once, SDL's X11 start-up fails now and then
// under load and SDL falls back to its offscreen driver, whose window nobody
// sees (at the default size, whatever was asked).
bool probeDisplay() {
  if (!loadSdl()) return false;
  if (api().SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  const bool any = api().SDL_GetNumVideoDisplays() > 0;
  if (!any) api().SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return any;
}

// A failure at any step undoes the earlier ones in reverse before null is returned. On success
// SdlWindow takes over both handles and releases them in close().
std::unique_ptr<HostWindow> openSdlWindow(const WindowRequest& request) {
  if (!loadSdl()) return nullptr;
  if (api().SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  // SDL applies these attributes to windows and contexts created afterwards, so they have to come
  // before SDL_CreateWindow().
  api().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  api().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  api().SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  api().SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE;
  if (request.borderlessFullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  // Made no larger than the display it opens on (centred windows open on the
  // first): a resize after creation lands asynchronously, so early frames
  // would still have the requested size.
  int width = request.width, height = request.height;
  SDL_Rect first;
  if (!request.borderlessFullscreen && api().SDL_GetDisplayBounds(0, &first) == 0 && first.w > 0 && first.h > 0) {
    width = std::min(width, first.w);
    height = std::min(height, first.h);
  }
  SDL_Window* w = api().SDL_CreateWindow(request.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   width, height, flags);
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
    // The window may have opened on another display than the first, so size and place are settled
    // again for its actual one. A 960x720 window on a 1280x720 display at the origin goes to x =
    // 160 and y = 28, as the centred y of 0 is raised to 28.
    if (api().SDL_GetDisplayBounds(api().SDL_GetWindowDisplayIndex(w), &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
      const int fw = std::min(width, bounds.w);
      const int fh = std::min(height, bounds.h);
      if (fw != width || fh != height) api().SDL_SetWindowSize(w, fw, fh);
      api().SDL_SetWindowPosition(w, bounds.x + std::max((bounds.w - fw) / 2, 0), bounds.y + std::max((bounds.h - fh) / 2, 28));
    }
  }
  return std::make_unique<SdlWindow>(w, ctx);
}

std::unique_ptr<HostAudioDevice> openSdlAudioDevice() {
  if (!loadSdl()) return nullptr;
  auto device = std::make_unique<SdlAudioDevice>();
  // On failure ready_ is still false, so the destructor's close() leaves SDL alone.
  if (!device->start()) return nullptr;
  return device;
}

}  // namespace platform
