#include "render/QueryDrawing.h"

#include <GL/glew.h>

#include "entity/EntityHooks.h"

Ref<TShader> Shader_Query;
Ref<TSurface> AABBSurface;

TShader* QueryShader() {
  if (!Shader_Query) NoQueryShader();
  return Shader_Query.Get();
}

TSurface* QuerySurface() {
  if (!AABBSurface) NoBoxSurface();
  return AABBSurface.Get();
}

void DrawQueryBox(const TAABB& box) {
  TSurface* cube = QuerySurface();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glTranslatef(box.cx, box.cy, box.cz);
  glScalef(box.w + 2.0f, box.h + 2.0f, box.d + 2.0f);
  cube->DrawMid();
  glPopMatrix();
}

void BindQueryShader() { SetShader(QueryShader()); }

void BeginQueryBoxes() {
  SetShader(QueryShader());
  QuerySurface()->DrawBegin();
}

void EndQueryBoxes() {
  QuerySurface()->DrawEnd();
  SetShader(nullptr);
}

void DrawSolidBox(const TAABB& box) {
  TSurface* cube = QuerySurface();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glTranslatef(box.cx, box.cy, box.cz);
  glScalef(box.w, box.h, box.d);
  cube->Draw();
  glPopMatrix();
}
