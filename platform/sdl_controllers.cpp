// SDL game controllers, opened as they attach and read once per poll.
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/sdl_api.h"
#include "platform/sdl_media.h"

namespace platform {
namespace {

using sdl::api;

// read() uses one index both as SDL's button number and as the bit in `buttons`, so the kPad
// values have to match SDL's numbering.
static_assert(kPadA == SDL_CONTROLLER_BUTTON_A && kPadGuide == SDL_CONTROLLER_BUTTON_GUIDE &&
              kPadRightShoulder == SDL_CONTROLLER_BUTTON_RIGHTSHOULDER &&
              kPadDpadRight == SDL_CONTROLLER_BUTTON_DPAD_RIGHT);

// SDL caps one rumble command at this many milliseconds.
constexpr Uint32 kRumbleMs = 0xFFFF;

// SDL axes run from -32768 to 32767. Dividing by 32767 puts the lowest value slightly under -1,
// which the clamp cuts off.
float axis(SDL_GameController* c, SDL_GameControllerAxis a) {
  return std::clamp(static_cast<float>(api().SDL_GameControllerGetAxis(c, a)) / 32767.0f, -1.0f, 1.0f);
}

bool isXbox(SDL_GameControllerType type) {
  return type == SDL_CONTROLLER_TYPE_XBOX360 || type == SDL_CONTROLLER_TYPE_XBOXONE;
}

// Keeps the open controllers in a list keyed by SDL's instance id. The mutex covers that list and
// the handles in it, because rumble() may run on another thread while poll() closes controllers.
class SdlControllers final : public HostControllers {
 public:
  ~SdlControllers() override {
    for (const Open& o : open_) api().SDL_GameControllerClose(o.controller);
    api().SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }

  bool start() {
    // The HID pad manager reads Sony pads itself.
    api().SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS4, "0");
    // Both hints go in before the subsystem starts, so that its first device scan already follows
    // them.
    api().SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS5, "0");
    return api().SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  }

  std::vector<HostControllerState> poll() override {
    std::lock_guard<std::mutex> lock(mutex_);
    api().SDL_GameControllerUpdate();
    // Detached controllers are closed and dropped before the scan for new ones.
    std::erase_if(open_, [](const Open& o) {
      if (api().SDL_GameControllerGetAttached(o.controller)) return false;
      api().SDL_GameControllerClose(o.controller);
      return true;
    });
    const int count = api().SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
      if (!api().SDL_IsGameController(i)) continue;
      // The index i shifts as devices come and go, while the instance id stays with a device for
      // as long as it is attached, so the id tells which ones are already open.
      const int id = api().SDL_JoystickGetDeviceInstanceID(i);
      if (find(id)) continue;
      if (SDL_GameController* c = api().SDL_GameControllerOpen(i)) open_.push_back({id, c});
    }
    std::vector<HostControllerState> out;
    for (const Open& o : open_) out.push_back(read(o));
    return out;
  }

  // Called from the game thread too.
  bool rumble(int id, uint16_t low, uint16_t high) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const Open* o = find(id);
    return o && api().SDL_GameControllerRumble(o->controller, low, high, kRumbleMs) == 0;
  }

 private:
  struct Open {
    int id;
    SDL_GameController* controller;
  };

  // The caller must hold mutex_ for as long as it uses the result, since poll() can move or erase
  // the entries.
  const Open* find(int id) const {
    for (const Open& o : open_)
      if (o.id == id) return &o;
    return nullptr;
  }

  static HostControllerState read(const Open& o) {
    SDL_GameController* c = o.controller;
    HostControllerState s;
    s.id = o.id;
    const char* name = api().SDL_GameControllerName(c);
    s.name = name ? name : "";
    s.xboxType = isXbox(api().SDL_GameControllerGetType(c));
    s.wired = api().SDL_JoystickCurrentPowerLevel(api().SDL_GameControllerGetJoystick(c)) == SDL_JOYSTICK_POWER_WIRED;
    for (int b = 0; b < kPadButtonCount; ++b)
      if (api().SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(b))) s.buttons |= 1u << b;
    for (int a = 0; a < 6; ++a) s.axes[a] = axis(c, static_cast<SDL_GameControllerAxis>(a));
    // Axes 4 and 5 are SDL's left and right triggers, which rest at 0, so negative readings are
    // raised to 0.
    s.axes[4] = std::max(s.axes[4], 0.0f);
    s.axes[5] = std::max(s.axes[5], 0.0f);
    return s;
  }

  std::mutex mutex_;
  std::vector<Open> open_;
};

}  // namespace

std::unique_ptr<HostControllers> openSdlControllers() {
  if (!sdl::loadSdl()) return nullptr;
  auto controllers = std::make_unique<SdlControllers>();
  if (!controllers->start()) return nullptr;
  return controllers;
}

}  // namespace platform
