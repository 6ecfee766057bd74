/*
 * Opens SDL2 at run time and fills a table of function pointers from the macro list. The first
 * call settles the outcome: later ones return the same table, or null with the same reason,
 * without trying again.
 */
#include "SdlLibrary.h"

#include <dlfcn.h>

const SdlLibrary* SdlLibrary::Load(QString* error) {
  static QString problem;
  static const SdlLibrary* const loaded = []() -> const SdlLibrary* {
    // RTLD_NOW resolves the library's functions here, so an unresolved one fails the load, not a
    // later call.
    void* handle = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      problem = QString::fromLocal8Bit(::dlerror());
      return nullptr;
    }
    static SdlLibrary sdl;
#define ZELK_SDL_LOOKUP(name)                                                   \
  sdl.name = reinterpret_cast<decltype(sdl.name)>(::dlsym(handle, #name));       \
  if (!sdl.name) {                                                               \
    problem = QStringLiteral("libSDL2 has no %1 (SDL 2.26 or later is needed)").arg(QLatin1String(#name)); \
    return nullptr;                                                              \
  }
    ZELK_SDL_FUNCTIONS(ZELK_SDL_LOOKUP)
#undef ZELK_SDL_LOOKUP
    return &sdl;
  }();
  if (!loaded && error) *error = problem;
  return loaded;
}
