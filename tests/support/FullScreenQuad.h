#pragma once
#include <GL/glew.h>

// A quad over the whole viewport under identity matrices, texture
// coordinates 0 to 1 across it, drawn in immediate mode.
inline void DrawFullScreenQuad() {
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(-1, -1);
  glTexCoord2f(1, 0);
  glVertex2f(1, -1);
  glTexCoord2f(1, 1);
  glVertex2f(1, 1);
  glTexCoord2f(0, 1);
  glVertex2f(-1, 1);
  glEnd();
}
