// A camera's debug views: wire drawings of what the engine otherwise keeps
// invisible (physics shapes, light reach, entity boxes, scene-graph cells,
// bones), drawn in immediate mode with the camera's view.
#include <GL/glew.h>

#include "core/Maths.h"
#include "physics/Body.h"
#include "physics/NewtonBinding.h"
#include "render/Camera.h"
#include "render/Light.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"
#include "entity/SceneGraph.h"
#include "entity/WorldBase.h"

// Each view walks one source, such as the physics bodies, the lights or the entities, and sends
// its lines to OpenGL at once, keeping no geometry between calls. The physics view goes through
// two nested callbacks, first per body, then per polygon. Positions are given in world space, so
// the camera's view must already be in the modelview matrix, as DrawBegin leaves it. The current
// GL colour is shared state that carries over from one drawing to the next.
Ref<TShader> Shader_Guides;

namespace {
// Binds the program of the wire views, loading it on first use.
void BindGuides() {
  if (!Shader_Guides) Shader_Guides = LoadShader("incbin::../guide.vert", "incbin::../guide.frag", "", 0);
  SetShader(Shader_Guides);
}

// A closed circle of 16 segments through the points that point(a) gives for
// the angles 0, 22.5, ... 360 degrees.
template <class Point>
void Circle(const Point& point) {
  glBegin(GL_LINE_LOOP);
  // n = 4 gives 90 degrees; n = 16 gives 360 and lands on the first point again, so the loop's own
  // closing edge has practically no length.
  for (int n = 0; n <= 16; ++n) {
    const TVec3 p = point(float(n) / 16.0f * 360.0f);
    glVertex3f(p.x, p.y, p.z);
  }
  glEnd();
}

void PointLightHelper(const TLight& light) {
  const float r = light.range;
  const TVec3 p = light.mat.Translation();
  // Only the light's position is applied, so its turn and scale don't distort the circles and
  // their radius stays the range in world units.
  glPushMatrix();
  glTranslatef(p.x, p.y, p.z);
  Circle([r](float a) { return TVec3{float(Cos(a)) * r, 0, float(Sin(a)) * r}; });
  Circle([r](float a) { return TVec3{float(Cos(a)) * r, float(Sin(a)) * r, 0}; });
  Circle([r](float a) { return TVec3{0, float(Sin(a)) * r, float(Cos(a)) * r}; });
  glPopMatrix();
  // The matrix is popped by now, so the three axis lines add the light's position themselves.
  glBegin(GL_LINES);
  glVertex3f(p.x - r, p.y, p.z);
  glVertex3f(p.x + r, p.y, p.z);
  glVertex3f(p.x, p.y - r, p.z);
  glVertex3f(p.x, p.y + r, p.z);
  glVertex3f(p.x, p.y, p.z - r);
  glVertex3f(p.x, p.y, p.z + r);
  glEnd();
}

void SpotLightHelper(const TLight& light) {
  // The rim's radius is the range times the tangent of the outer angle, measured from the axis:
  // with a tangent of 1 and a range of 10, it is 10.
  const float l = light.range, s = float(Tan(light.outerconeangle)) * light.range;
  auto rim = [l, s](float a) { return TVec3{float(Cos(a)) * s, float(Sin(a)) * s, l}; };
  glPushMatrix();
  // The whole matrix is needed here, since the cone opens along the light's own z axis.
  glMultMatrixf(light.mat.Pointer());
  Circle(rim);
  glBegin(GL_LINES);
  for (int n = 0; n <= 16; ++n) {
    const TVec3 p = rim(float(n) / 16.0f * 360.0f);
    glVertex3f(0, 0, 0);
    glVertex3f(p.x, p.y, p.z);
  }
  glVertex3f(0, 0, 0);
  glVertex3f(0, 0, l);
  glVertex3f(-s, 0, l);
  glVertex3f(s, 0, l);
  glVertex3f(0, -s, l);
  glVertex3f(0, s, l);
  glEnd();
  glPopMatrix();
}
}  // namespace

int TCamera::DrawPhysics() {
  BindGuides();
  if (TWorldBase* w = TWorldBase::Current())
    if (w->newtonWorld) NewtonWorldForEachBodyDo(w->newtonWorld, NewtonBodyIterator);
  // The body callback leaves green or red behind.
  glColor3f(1, 1, 1);
  return 0;
}

void TCamera::NewtonBodyIterator(const NewtonBody* body) {
  auto* entity = dynamic_cast<TEntity*>(NewtonBodyGetUserData(body));
  if (!entity || entity->AsTerrain() || entity->Hidden()) return;
  if (TBody* b = entity->AsBody()) {
    if (b->Active())
      glColor3f(0, 1, 0);
    else
      glColor3f(1, 0, 0);
  }
  float matrix[16];
  NewtonBodyGetMatrix(body, matrix);
  // Given the body's matrix, Newton hands over the polygons already in world space, so the
  // modelview matrix stays untouched.
  NewtonCollisionForEachPolygonDo(NewtonBodyGetCollision(body), matrix, NewtonCollisionIterator, nullptr);
}

void TCamera::NewtonCollisionIterator(void*, int vertexcount, const float* vertexarray, int) {
  if (vertexcount <= 0 || !vertexarray) return;
  glBegin(GL_LINE_LOOP);
  // Vertices are packed as three floats each: vertex 2 starts at float 6.
  for (int i = 0; i < vertexcount; ++i) glVertex3fv(vertexarray + size_t(i) * 3);
  glEnd();
}

int TCamera::DrawLightHelpers() {
  BindGuides();
  if (!world) return 0;
  for (TEntity* e : world->lights) {
    auto* light = dynamic_cast<TLight*>(e);
    if (!light || light->Hidden() || light->Culled(this)) continue;
    // A light of neither type, such as a directional one, draws nothing.
    if (dynamic_cast<TPointLight*>(light)) {
      glColor3f(1, 1, 0);
      PointLightHelper(*light);
      glColor3f(1, 1, 1);
    } else if (dynamic_cast<TSpotLight*>(light)) {
      glColor3f(1, 1, 0);
      SpotLightHelper(*light);
      glColor3f(1, 1, 1);
    }
  }
  return 0;
}

int TCamera::DrawAABBs() {
  BindGuides();
  glColor3f(0.5f, 0.5f, 1);
  if (world)
    for (TEntity* e : world->entities)
      if (e && !e->Hidden()) DrawAABB(e->aabb, 0);
  glColor3f(1, 1, 1);
  return 0;
}

int TCamera::DrawSceneGraph() {
  BindGuides();
  glColor3f(1, 0, 1);
  if (world && world->scenegraph) world->scenegraph->Draw(this);
  glColor3f(1, 1, 1);
  return 0;
}

int TCamera::DrawBones() {
  glColor3f(0, 0, 1);
  // The shader has to change before glBegin, as OpenGL rejects a program change between glBegin
  // and glEnd.
  SetShader(nullptr);
  glBegin(GL_LINES);
  if (world)
    for (TEntity* e : world->entities) {
      // A bone is drawn as the line from its parent to itself, so one without a parent has no
      // line.
      if (!dynamic_cast<TBone*>(e) || !e->parent) continue;
      const TVec3 a = e->parent->mat.Translation(), b = e->mat.Translation();
      glVertex3f(a.x, a.y, a.z);
      glVertex3f(b.x, b.y, b.z);
    }
  glEnd();
  return 0;
}
