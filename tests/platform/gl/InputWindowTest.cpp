// Real window events reach the input state through Flip's event pump.
#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/Input.h"
#include "platform/Window.h"
// Last: it brings in Xlib, whose macros (InputFocus, None) clash with the
// names above.
#include <X11/Xlib.h>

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

// Mouse look reads the pointer where the last event pump left it, runs the
// frame and puts the pointer back. What the user moves in between must not
// be undone by putting it back: it is read in the next frame.
TEST(InputWindow, APointerMovementDuringAFrameIsReadInTheNext) {
  ResetInput();
  ASSERT_TRUE(CreateGraphicsWindow(64, 48));
  Flip(0);
  // Twice: where the first put finds the pointer depends on where it was.
  for (int i = 0; i < 2; ++i) {
    MoveMouse(32, 24);
    Flip(0);
  }
  ASSERT_EQ(SDL_GetMouseFocus(), SDL_GL_GetCurrentWindow()) << "the pointer is in the window";
  ASSERT_EQ(MouseX(), 32);
  ASSERT_EQ(MouseY(), 24);
  // The user's mouse is another client of the X server; its movement is
  // done before the frame puts the pointer back.
  Display* user = XOpenDisplay(nullptr);
  ASSERT_NE(user, nullptr);
  XWarpPointer(user, None, None, 0, 0, 0, 0, 5, 3);
  XSync(user, False);
  XCloseDisplay(user);
  MoveMouse(32, 24);
  Flip(0);
  EXPECT_EQ(MouseX(), 37);
  EXPECT_EQ(MouseY(), 27);
  // Put back once more, the pointer rests where it is put.
  MoveMouse(32, 24);
  Flip(0);
  EXPECT_EQ(MouseX(), 32);
  EXPECT_EQ(MouseY(), 24);
  CloseGraphicsWindow();
  ResetInput();
}
