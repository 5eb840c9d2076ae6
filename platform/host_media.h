// What the runtime needs of a window library and an audio device. The SDL2
// layer implements these (platform/sdl_media.h); tests use doubles.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A key going down or up, as the window library reports it.
struct HostKeyEvent {
  int scancode = 0;
  bool down = false;
  bool repeat = false;
  unsigned modifiers = 0;
};

// Input kept from the window's events (so pushed events count). Held states
// last until their up event; edges, motion and the wheel are one pass's.
struct HostInputState {
  bool focused = false;
  std::array<uint8_t, 512> scancodeDown{};
  std::array<uint8_t, 512> scancodePressed{};
  // 0 left, 1 right, 2 middle, 3 X1, 4 X2.
  std::array<uint8_t, 8> mouseDown{};
  std::array<uint8_t, 8> mousePressed{};
  float mouseX = 0.0f, mouseY = 0.0f;
  float motionX = 0.0f, motionY = 0.0f;
  float wheel = 0.0f;
};

// Game controller buttons, in the window library's order.
enum HostPadButton : int {
  kPadA, kPadB, kPadX, kPadY, kPadBack, kPadGuide, kPadStart, kPadLeftStick, kPadRightStick,
  kPadLeftShoulder, kPadRightShoulder, kPadDpadUp, kPadDpadDown, kPadDpadLeft, kPadDpadRight, kPadButtonCount
};

struct HostControllerState {
  int id = -1;  // stable while the controller stays attached
  std::string name;
  bool xboxType = false;
  bool wired = false;
  uint32_t buttons = 0;           // bit per HostPadButton
  float axes[6] = {};             // left X, Y, right X, Y (-1..1, Y down), triggers (0..1)
};

// Game controllers, in the order they were attached.
class HostControllers {
 public:
  virtual ~HostControllers() = default;
  // Opens newly attached controllers, drops detached ones, reads them all.
  virtual std::vector<HostControllerState> poll() = 0;
  // Speeds 0..65535, large motor on the low-frequency side.
  virtual bool rumble(int id, uint16_t lowFrequency, uint16_t highFrequency) = 0;
};

class HostWindow {
 public:
  virtual ~HostWindow() = default;
  virtual bool isReady() const = 0;
  virtual void setTitle(const std::string& title) = 0;
  // Pumps the event queue; true once the user asked to close the window.
  virtual bool pollCloseRequested() = 0;
  // Called with every event the polls take (the window library's own event
  // record), before the window keeps its input; null removes it.
  virtual void setEventTap(std::function<void(const void* event)> tap) {}
  // Key events gathered by the last polls, oldest first; the list is emptied.
  virtual std::vector<HostKeyEvent> takeKeyEvents() { return {}; }
  virtual const HostInputState& inputState() const {
    static const HostInputState none;
    return none;
  }
  // Relative mouse mode: hidden cursor, motion without bounds.
  virtual void setRelativeMouseMode(bool on) {}
  // The game controllers, opened on first use; null when there are none to have.
  virtual HostControllers* controllers() { return nullptr; }
  virtual bool isFocused() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Clears the back buffer to black.
  virtual void beginFrame() = 0;
  // Copies the back buffer as tightly packed RGBA8 rows, top row first.
  virtual bool readBackBuffer(std::vector<uint8_t>& rgba, int& width, int& height) = 0;
  // Shows the back buffer.
  virtual void present() = 0;
  virtual void setSwapInterval(bool on) = 0;
  virtual int monitorRefreshRate() const = 0;  // 0 when unknown
  virtual void close() = 0;

  // Placement. Windows that cannot be moved keep the defaults.
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  // The display the window is on; false when none is known.
  virtual bool displayBounds(Rect& bounds) const { return false; }
  virtual Rect placement() const { return Rect{0, 0, width(), height()}; }
  virtual void setSize(int width, int height) {}
  virtual void setPosition(int x, int y) {}
  // Borderless fullscreen at the display's desktop size.
  virtual void setBorderless(bool on) {}
  virtual bool isBorderless() const { return false; }
};

// A playing stream of interleaved 16-bit frames, fed in fixed blocks.
class HostAudioStream {
 public:
  virtual ~HostAudioStream() = default;
  // True when the device has consumed a block and can take another.
  virtual bool hasProcessedBuffer() = 0;
  virtual void update(const int16_t* frames, uint32_t frameCount) = 0;
  virtual void play() = 0;
  virtual void stop() = 0;
};

class HostAudioDevice {
 public:
  virtual ~HostAudioDevice() = default;
  virtual bool isReady() const = 0;
  // Null when no stream could be created.
  virtual std::unique_ptr<HostAudioStream> openStream(uint32_t sampleRate, uint32_t channels,
                                                      uint32_t blockFrames) = 0;
  // 0..1; applied to every stream of the device.
  virtual void setMasterVolume(float volume) = 0;
  virtual void close() = 0;
};

}  // namespace platform
