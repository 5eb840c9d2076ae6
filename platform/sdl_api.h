// The SDL2 entry points the platform layer uses, loaded on first use so
// runs that never open a window, an audio device or a controller (headless
// runs) do not pay for loading its libraries. Internal to platform/.
#pragma once

#include <SDL.h>

namespace platform::sdl {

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
  X(SDL_GameControllerClose) \
  X(SDL_GameControllerGetAttached) \
  X(SDL_GameControllerGetAxis) \
  X(SDL_GameControllerGetButton) \
  X(SDL_GameControllerGetJoystick) \
  X(SDL_GameControllerGetType) \
  X(SDL_GameControllerName) \
  X(SDL_GameControllerOpen) \
  X(SDL_GameControllerRumble) \
  X(SDL_GameControllerUpdate) \
  X(SDL_GetClipboardText) \
  X(SDL_GetCurrentDisplayMode) \
  X(SDL_GetDisplayBounds) \
  X(SDL_GetError) \
  X(SDL_GetNumVideoDisplays) \
  X(SDL_GetQueuedAudioSize) \
  X(SDL_GetWindowDisplayIndex) \
  X(SDL_GetWindowFlags) \
  X(SDL_GetWindowPosition) \
  X(SDL_InitSubSystem) \
  X(SDL_IsGameController) \
  X(SDL_JoystickCurrentPowerLevel) \
  X(SDL_JoystickGetDeviceInstanceID) \
  X(SDL_JoystickInstanceID) \
  X(SDL_NumJoysticks) \
  X(SDL_OpenAudioDevice) \
  X(SDL_PauseAudioDevice) \
  X(SDL_PollEvent) \
  X(SDL_QueueAudio) \
  X(SDL_QuitSubSystem) \
  X(SDL_SetClipboardText) \
  X(SDL_SetHint) \
  X(SDL_SetRelativeMouseMode) \
  X(SDL_SetWindowFullscreen) \
  X(SDL_SetWindowPosition) \
  X(SDL_SetWindowSize) \
  X(SDL_SetWindowTitle) \
  X(SDL_free)

struct SdlApi {
#define VELQUOR_SDL_FIELD(name) decltype(&::name) name = nullptr;
  VELQUOR_SDL_FUNCTIONS(VELQUOR_SDL_FIELD)
#undef VELQUOR_SDL_FIELD
  bool loaded = false;
};

// Null when the library or any entry point is missing.
const SdlApi* loadSdl();
// Only called once loadSdl() succeeded.
inline const SdlApi& api() { return *loadSdl(); }

}  // namespace platform::sdl
