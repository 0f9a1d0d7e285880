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

namespace {

// The unit cube stretched over box, grown by pad along each axis: between
// BeginQueryBoxes and EndQueryBoxes (mid), or bound and drawn on its own.
void DrawCubeOver(const TAABB& box, float pad, bool mid) {
  TSurface* cube = QuerySurface();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glTranslatef(box.cx, box.cy, box.cz);
  glScalef(box.w + pad, box.h + pad, box.d + pad);
  if (mid) cube->DrawMid();
  else cube->Draw();
  glPopMatrix();
}

}  // namespace

void DrawQueryBox(const TAABB& box) { DrawCubeOver(box, 2.0f, true); }

void BindQueryShader() { SetShader(QueryShader()); }

void BeginQueryBoxes() {
  BindQueryShader();
  QuerySurface()->DrawBegin();
}

void EndQueryBoxes() {
  QuerySurface()->DrawEnd();
  SetShader(nullptr);
}

void DrawSolidBox(const TAABB& box) { DrawCubeOver(box, 0.0f, false); }
