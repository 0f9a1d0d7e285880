// Real window events reach the input state through Flip's event pump.
#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/Input.h"
#include "platform/Window.h"

namespace {

void PushKey(SDL_Keycode key, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
  e.key.keysym.sym = key;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  SDL_PushEvent(&e);
}

}  // namespace

TEST(InputWindow, KeysMouseAndClosingArriveWithFlip) {
  ResetInput();
  ASSERT_TRUE(CreateGraphicsWindow(64, 48));
  Flip(0);
  const struct {
    SDL_Keycode sdl;
    int code;
  } keys[] = {{SDLK_ESCAPE, 27}, {SDLK_p, 80}, {SDLK_w, 87}, {SDLK_SPACE, 32},
              {SDLK_f, 70},      {SDLK_LSHIFT, 160}, {SDLK_RSHIFT, 161}, {SDLK_7, 55}};
  for (const auto& k : keys) {
    PushKey(k.sdl, true);
    Flip(0);
    EXPECT_EQ(KeyDown(k.code), 1) << k.code;
    PushKey(k.sdl, false);
    Flip(0);
    EXPECT_EQ(KeyDown(k.code), 0) << k.code;
    EXPECT_EQ(KeyHit(k.code), 1) << k.code;
  }
  MoveMouse(32, 24);
  EXPECT_EQ(MouseX(), 32);
  EXPECT_EQ(MouseY(), 24);
  HideMouse();
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  Flip(0);
  EXPECT_EQ(AppTerminate(), 1);
  ShowMouse();
  CloseGraphicsWindow();
  ResetInput();
}
