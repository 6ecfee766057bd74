// SDL2, loaded when a controller is first there rather than linked: the library and
// the thirty-odd libraries it brings (sound, X11, Wayland) would otherwise cost every
// start of the panel time and memory, gamepad or none.
#pragma once

#include <QString>
#include <SDL.h>

#define ZELK_SDL_FUNCTIONS(X)                                                                                  \
  X(SDL_SetHint) X(SDL_InitSubSystem) X(SDL_QuitSubSystem) X(SDL_GetError) X(SDL_PumpEvents) X(SDL_PollEvent)  \
  X(SDL_NumJoysticks) X(SDL_IsGameController) X(SDL_GameControllerOpen) X(SDL_GameControllerGetJoystick)       \
  X(SDL_GameControllerName) X(SDL_GameControllerClose) X(SDL_GameControllerGetAxis)                            \
  X(SDL_GameControllerGetButton) X(SDL_JoystickOpen) X(SDL_JoystickClose) X(SDL_JoystickInstanceID)            \
  X(SDL_JoystickName) X(SDL_JoystickPath) X(SDL_JoystickNumAxes) X(SDL_JoystickGetAxis)                        \
  X(SDL_JoystickNumButtons) X(SDL_JoystickGetButton) X(SDL_JoystickNumHats) X(SDL_JoystickGetHat)

struct SdlLibrary {
#define ZELK_SDL_POINTER(name) decltype(&::name) name = nullptr;
  ZELK_SDL_FUNCTIONS(ZELK_SDL_POINTER)
#undef ZELK_SDL_POINTER

  // Loads the library once; null, with the reason, when it or a function is missing.
  static const SdlLibrary* Load(QString* error);
};
