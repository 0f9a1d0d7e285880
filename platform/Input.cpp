#include "platform/Input.h"

#include <SDL.h>

#include <array>

#include "platform/Window.h"

namespace {

constexpr int kKeys = 256;
constexpr int kButtons = 4;

struct InputState {
  std::array<bool, kKeys> down{};
  std::array<int, kKeys> hits{};
  std::array<bool, kButtons> buttonDown{};
  std::array<int, kButtons> buttonHits{};
  int mouseX = 0, mouseY = 0;
  bool focused = true;
  bool terminate = false;
};

InputState& State() {
  static InputState state;
  return state;
}

// Moves the pointer by (dx, dy) from wherever it is in the X server now;
// false where the window is not an X window.
bool MovePointerBy(SDL_Window* window, int dx, int dy);

bool ValidKey(int key) { return key >= 0 && key < kKeys; }
bool ValidButton(int button) { return button >= 1 && button < kButtons; }

// The virtual-key code of an SDL key, 0 for keys the programs do not name.
int VirtualKey(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return 'A' + int(k - SDLK_a);
  if (k >= SDLK_0 && k <= SDLK_9) return '0' + int(k - SDLK_0);
  if (k >= SDLK_F1 && k <= SDLK_F12) return 112 + int(k - SDLK_F1);
  switch (k) {
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return 9;
    case SDLK_RETURN: return 13;
    case SDLK_ESCAPE: return 27;
    case SDLK_SPACE: return 32;
    case SDLK_PAGEUP: return 33;
    case SDLK_PAGEDOWN: return 34;
    case SDLK_END: return 35;
    case SDLK_HOME: return 36;
    case SDLK_LEFT: return 37;
    case SDLK_UP: return 38;
    case SDLK_RIGHT: return 39;
    case SDLK_DOWN: return 40;
    case SDLK_INSERT: return 45;
    case SDLK_DELETE: return 46;
    case SDLK_LSHIFT: return 160;
    case SDLK_RSHIFT: return 161;
    case SDLK_LCTRL: return 162;
    case SDLK_RCTRL: return 163;
    case SDLK_LALT: return 164;
    case SDLK_RALT: return 165;
    default: return 0;
  }
}

// Shift, Control and Alt of either side also hold their generic code.
int GenericKey(int key) {
  switch (key) {
    case 160:
    case 161: return 16;
    case 162:
    case 163: return 17;
    case 164:
    case 165: return 18;
    default: return 0;
  }
}

int SdlButton(Uint8 b) {
  switch (b) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 3;
    default: return 0;
  }
}

void SetKey(int key, bool down) {
  if (!ValidKey(key) || key == 0) return;
  InputState& s = State();
  if (down && !s.down[size_t(key)]) ++s.hits[size_t(key)];
  s.down[size_t(key)] = down;
}

}  // namespace

void InputKey(int key, bool down) {
  SetKey(key, down);
  if (int generic = GenericKey(key)) {
    // The generic key stays down while either side is held.
    const int other = key % 2 == 0 ? key + 1 : key - 1;
    SetKey(generic, down || (ValidKey(other) && State().down[size_t(other)]));
  }
}

void InputMouseMove(int x, int y) {
  State().mouseX = x;
  State().mouseY = y;
}

void InputMouseButton(int button, bool down) {
  if (!ValidButton(button)) return;
  InputState& s = State();
  if (down && !s.buttonDown[size_t(button)]) ++s.buttonHits[size_t(button)];
  s.buttonDown[size_t(button)] = down;
}

void InputFocus(bool focused) {
  State().focused = focused;
  // Keys released while the window was in the background never report
  // their release: nothing stays held across a focus change.
  if (!focused) {
    State().down.fill(false);
    State().buttonDown.fill(false);
  }
}

void InputTerminate() { State().terminate = true; }

void ResetInput() { State() = InputState{}; }

void PollSystem() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT: InputTerminate(); break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        // Auto-repeat is not a new press.
        if (e.key.repeat) break;
        InputKey(VirtualKey(e.key.keysym.sym), e.type == SDL_KEYDOWN);
        break;
      case SDL_MOUSEMOTION: InputMouseMove(e.motion.x, e.motion.y); break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        InputMouseButton(SdlButton(e.button.button), e.type == SDL_MOUSEBUTTONDOWN);
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) InputTerminate();
        else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) UpdateGraphicsSize();
        else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) InputFocus(true);
        else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) InputFocus(false);
        break;
      default: break;
    }
  }
}

int KeyDown(int key) { return ValidKey(key) && State().down[size_t(key)] ? 1 : 0; }

int KeyHit(int key) {
  if (!ValidKey(key)) return 0;
  const int n = State().hits[size_t(key)];
  State().hits[size_t(key)] = 0;
  return n;
}

void FlushKeys() {
  State().down.fill(false);
  State().hits.fill(0);
}

int MouseX() { return State().mouseX; }
int MouseY() { return State().mouseY; }

int MouseDown(int button) { return ValidButton(button) && State().buttonDown[size_t(button)] ? 1 : 0; }

int MouseHit(int button) {
  if (!ValidButton(button)) return 0;
  const int n = State().buttonHits[size_t(button)];
  State().buttonHits[size_t(button)] = 0;
  return n;
}

void MoveMouse(int x, int y) {
  if (SDL_Window* w = SDL_GL_GetCurrentWindow()) {
    // A frame reads the pointer where the last event pump left it and then
    // puts it back (mouse look). A movement that reaches the X server in
    // between, while the frame runs its world, would be undone by putting
    // the pointer at (x, y): on a slow frame that is most of what the user
    // did. Moved by the difference from where the program saw it, in one
    // request, the pointer keeps that movement for the next read. That
    // needs the pointer in the window, where the events said where it was;
    // elsewhere it is put at (x, y).
    const InputState& s = State();
    if (SDL_GetMouseFocus() != w || !MovePointerBy(w, x - s.mouseX, y - s.mouseY)) SDL_WarpMouseInWindow(w, x, y);
  }
  // The warp's own motion event may come late or not at all (a window
  // without focus): the position is known now.
  InputMouseMove(x, y);
}

void HideMouse() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(SDL_DISABLE);
}

void ShowMouse() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(SDL_ENABLE);
}

int AppSuspended() { return State().focused ? 0 : 1; }
int AppTerminate() { return State().terminate ? 1 : 0; }

// Last: it brings in Xlib, whose macros (InputFocus, None) clash with the
// names above.
#include <SDL_syswm.h>

namespace {

bool MovePointerBy(SDL_Window* window, int dx, int dy) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  // Relative to the pointer's position, not to a window; on SDL's own
  // connection, so that the next pump reads the warp's motion after any
  // movement before it.
  XWarpPointer(display, None, None, 0, 0, 0, 0, dx, dy);
  XSync(display, False);
  return true;
#else
  (void)window;
  (void)dx;
  (void)dy;
  return false;
#endif
}

}  // namespace
