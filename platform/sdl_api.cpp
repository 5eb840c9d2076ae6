/*
 * Resolves the table of SDL2 entry points inside a function-local static, so the library is looked
 * up once and a failure lasts as long as a success.
 */
#include "platform/sdl_api.h"

#include <dlfcn.h>

namespace platform::sdl {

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

}  // namespace platform::sdl
