/*
 * Checks what entity drawing and SetWorld leave in the fixed-function GL state by reading matrices
 * and light values back from the context, and how far a painted material spreads through a
 * hierarchy. A global test environment, registered during static initialisation, supplies the 64
 * by 64 window. Each test builds its own world and frees it at the end.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "core/MathTestUtil.h"
#include "platform/Window.h"
#include "support/EngineWindow.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"
#include "world/World.h"

namespace {
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new EngineWindowEnvironment(64, 64));

TMat4 ModelView() {
  TMat4 m;
  glGetFloatv(GL_MODELVIEW_MATRIX, m.Pointer());
  return m;
}
}  // namespace

// The translation by -5 keeps the outer matrix from being the identity, so a DrawBegin that loaded
// the entity matrix instead of multiplying it in would fail here.
TEST(EntityDraw, DrawBeginMultipliesTheEntityMatrixAndDrawEndPopsIt) {
  Ref<TWorld> world(new TWorld());
  TPivot* e = CreatePivot();
  e->SetPosition(Vec3(1, 2, 3));
  e->SetRotation(Vec3(10, 20, 30));
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(0, 0, -5);
  const TMat4 outer = ModelView();
  glMatrixMode(GL_PROJECTION);  // DrawBegin selects the modelview stack itself
  e->DrawBegin();
  EXPECT_TRUE(MatNear(ModelView(), outer.Times(e->mat), 1e-5f));
  e->DrawEnd();
  EXPECT_TRUE(MatNear(ModelView(), outer, 1e-6f));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  FreeWorld(world);
}

TEST(EntityDraw, SetWorldSetsTheAmbientOfLightZero) {
  Ref<TWorld> world(new TWorld());
  world->ambientlight = Vec3(0.2f, 0.3f, 0.4f);
  SetWorld(world);
  float ambient[4] = {};
  glGetLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  EXPECT_FLOAT_EQ(ambient[0], 0.2f);
  EXPECT_FLOAT_EQ(ambient[1], 0.3f);
  EXPECT_FLOAT_EQ(ambient[2], 0.4f);
  EXPECT_FLOAT_EQ(ambient[3], 1.0f);
  FreeWorld(world);
}

// With 1 as the last argument the material reaches the grandchild; with 0, the null material
// clears the child alone and the grandchild stays painted.
TEST(EntityDraw, PaintSharesTheMaterialDownTheSubtreeOnRequest) {
  Ref<TWorld> world(new TWorld());
  Ref<TMaterial> matl(new TMaterial());
  TPivot* root = CreatePivot();
  TPivot* child = CreatePivot(root);
  TPivot* grandchild = CreatePivot(child);
  PaintEntity(root, matl, 1);
  for (TEntity* e : {(TEntity*)root, (TEntity*)child, (TEntity*)grandchild}) EXPECT_EQ(GetEntityMaterial(e), matl.Get());
  PaintEntity(child, nullptr, 0);
  EXPECT_EQ(GetEntityMaterial(child), nullptr);
  EXPECT_EQ(GetEntityMaterial(grandchild), matl.Get());
  FreeWorld(world);
}
