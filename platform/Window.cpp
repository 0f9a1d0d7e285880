#include "platform/Window.h"

#include <GL/glew.h>
#include <SDL.h>

#include <cstdlib>

#include "core/AppLog.h"
#include "core/Notify.h"
#include "platform/Input.h"
// Last: it brings in Xlib, whose macros (InputFocus, None) clash with the
// names above.
#include <GL/glxew.h>

namespace {

struct WindowState {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  bool sdlVideo = false;
  // The drawable's size as the X server has it; 0 when not measured.
  int drawableWidth = 0, drawableHeight = 0;
};

WindowState& State() {
  static WindowState state;
  return state;
}

std::string& Title() {
  static std::string title;
  return title;
}

std::string& LastSerious() {
  static std::string text;
  return text;
}

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// The size of the current context's drawable as the X server has it. SDL
// takes a full-screen window to have the screen's size as soon as it asks
// for it, but without a window manager nobody resizes the window, which
// keeps the size it was made with. False when the context is not GLX's.
bool MeasureDrawable(int& width, int& height) {
  if (!glXGetCurrentDisplay || !glXQueryDrawable) return false;
  Display* display = glXGetCurrentDisplay();
  const GLXDrawable drawable = glXGetCurrentDrawable();
  if (!display || !drawable) return false;
  unsigned int w = 0, h = 0;
  glXQueryDrawable(display, drawable, GLX_WIDTH, &w);
  glXQueryDrawable(display, drawable, GLX_HEIGHT, &h);
  if (w == 0 || h == 0) return false;
  width = int(w);
  height = int(h);
  return true;
}

// The reason reaches the log; the caller reports the failure itself.
void Fail(const char* what) {
  AppLog(std::string(what) + ": " + SDL_GetError(), APPLOG_WARNING);
}

}  // namespace

bool CreateGraphicsWindow(int width, int height, int depth, int hertz, int flags) {
  CloseGraphicsWindow();
  if (width <= 0 || height <= 0) return false;
  WindowState& s = State();
  if (!s.sdlVideo) {
    // The GL loader is built for GLX. Left to choose, SDL falls back to an
    // off-screen EGL driver when no X server answers: that "window" is seen
    // by nobody and the loader cannot start on it. A user's explicit choice
    // of driver still stands.
    if (!EnvSet("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      Fail("SDL video start-up failed");
      return false;
    }
    s.sdlVideo = true;
  }
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);

  Uint32 wflags = SDL_WINDOW_OPENGL;
  wflags |= (flags & GRAPHICS_HIDDEN) ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
  if (depth > 0) wflags |= SDL_WINDOW_FULLSCREEN;
  s.window = SDL_CreateWindow(Title().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              width, height, wflags);
  if (!s.window) {
    Fail("Window creation failed");
    return false;
  }
  if (depth > 0) {
    SDL_DisplayMode mode{};
    mode.w = width;
    mode.h = height;
    mode.refresh_rate = hertz;
    mode.format = depth >= 32 ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_RGB565;
    SDL_DisplayMode closest{};
    if (SDL_GetClosestDisplayMode(0, &mode, &closest)) SDL_SetWindowDisplayMode(s.window, &closest);
  }
  s.context = SDL_GL_CreateContext(s.window);
  if (!s.context) {
    Fail("OpenGL context creation failed");
    CloseGraphicsWindow();
    return false;
  }
  SDL_GL_MakeCurrent(s.window, s.context);
  glewExperimental = GL_TRUE;
  GLenum err = glewInit();
  if (err != GLEW_OK) {
    // This GLEW has no text of its own for a context without a GLX display.
    const std::string reason = err == GLEW_ERROR_NO_GLX_DISPLAY
                                   ? std::string("the context has no GLX display")
                                   : reinterpret_cast<const char*>(glewGetErrorString(err));
    AppLog("GLEW start-up failed: " + reason, APPLOG_WARNING);
    CloseGraphicsWindow();
    return false;
  }
  // The loader may leave an error behind on some drivers; start clean.
  while (glGetError() != GL_NO_ERROR) {
  }
  UpdateGraphicsSize();
  return true;
}

void CloseGraphicsWindow() {
  WindowState& s = State();
  if (s.context) {
    SDL_GL_MakeCurrent(s.window, nullptr);
    SDL_GL_DeleteContext(s.context);
    s.context = nullptr;
  }
  if (s.window) {
    SDL_DestroyWindow(s.window);
    s.window = nullptr;
  }
  s.drawableWidth = s.drawableHeight = 0;
}

void UpdateGraphicsSize() {
  WindowState& s = State();
  s.drawableWidth = s.drawableHeight = 0;
  if (!s.window || !s.context || SDL_GL_GetCurrentContext() != s.context) return;
  int w = 0, h = 0;
  if (MeasureDrawable(w, h)) {
    s.drawableWidth = w;
    s.drawableHeight = h;
  }
}

bool GraphicsWindowOpen() { return State().context != nullptr; }

int GraphicsWidth() {
  const WindowState& s = State();
  if (s.window && s.drawableWidth > 0) return s.drawableWidth;
  int w = 0, h = 0;
  if (s.window) SDL_GL_GetDrawableSize(s.window, &w, &h);
  return w;
}

int GraphicsHeight() {
  const WindowState& s = State();
  if (s.window && s.drawableHeight > 0) return s.drawableHeight;
  int w = 0, h = 0;
  if (s.window) SDL_GL_GetDrawableSize(s.window, &w, &h);
  return h;
}

void Flip(int sync) {
  WindowState& s = State();
  if (!s.window || !s.context) return;
  if (sync >= 0) SDL_GL_SetSwapInterval(sync ? 1 : 0);
  SDL_GL_SwapWindow(s.window);
  PollSystem();
}

const std::string& AppTitle() { return Title(); }

void SetAppTitle(const std::string& title) {
  Title() = title;
  if (State().window) SDL_SetWindowTitle(State().window, title.c_str());
}

bool DisplayIsInteractive() {
  if (EnvSet("CI") || EnvSet("ENGINE_HEADLESS")) return false;
  return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY");
}

void InstallNotifyHandler() {
  SetNotifyHandler([](const std::string& text, bool serious) {
    if (serious) LastSerious() = text;
    if (DisplayIsInteractive()) {
      Uint32 kind = serious ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
      if (SDL_ShowSimpleMessageBox(kind, Title().c_str(), text.c_str(), State().window) == 0)
        return;
    }
    // Nobody can answer a box: never block, leave the text where it is seen.
    NotifyToStandardError(text, serious);
  });
}

const std::string& LastSeriousNotice() { return LastSerious(); }

bool GLContextCurrent() { return SDL_GL_GetCurrentContext() != nullptr; }
