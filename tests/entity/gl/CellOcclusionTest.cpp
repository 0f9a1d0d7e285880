// Cells hidden behind geometry, as the GPU counts their query boxes: the
// visible traversal keeps them listed but hands out none of their nodes,
// and they come back once their queries see them again.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/SceneGraphTestSupport.h"
#include "gfx/Buffer.h"
#include "gfx/Query.h"
#include "gfx/Shader.h"
#include "physics/NewtonBinding.h"
#include "support/EngineWindow.h"
#include "support/QueryWait.h"
#include "startup/Engine.h"
#include "world/Renderer.h"

// The engine window every test of this program draws into.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new EngineWindowEnvironment(64, 64));

namespace {
std::vector<Object*>& Handed() {
  static std::vector<Object*> handed;
  return handed;
}
int Hand(Object* o, Object*, int) {
  Handed().push_back(o);
  return 0;
}

// A 90-degree view down -Z from the origin, depth testing on.
void View() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-0.1, 0.1, -0.1, 0.1, 0.1, 200);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LEQUAL);
}

// A wall across the whole view at depth z.
void Wall(float z) {
  glDisable(GL_CULL_FACE);
  glBegin(GL_QUADS);
  glVertex3f(-500, -500, z);
  glVertex3f(500, -500, z);
  glVertex3f(500, 500, z);
  glVertex3f(-500, 500, z);
  glEnd();
}
}  // namespace

TEST(CellOcclusion, AnOccludedCellStaysListedButHandsOutNothingUntilSeenAgain) {
  InitEngine();
  ASSERT_NE(InitNewton(), 0);
  Ref<TWorld> world(CreateWorld());
  ASSERT_TRUE(world);
  TSceneGraph* g = world->scenegraph.Get();
  Ref<BoxViewCamera> camera(new BoxViewCamera());  // its view box holds everything
  camera->projMode = 0;
  TMesh* nearMesh = MakeBoxMesh(Vec3(10, 0, -40), Vec3(1, 1, 1));
  TMesh* farMesh = MakeBoxMesh(Vec3(-30, 0, -120), Vec3(1, 1, 1));
  world->Render(RENDER_ALL);
  ASSERT_NE(nearMesh->node->cells()[0], farMesh->node->cells()[0]);
  TSceneCell* farCell = farMesh->node->cells()[0];

  Ref<TBuffer> target(CreateBuffer(64, 64, BUFFER_COLOR | BUFFER_DEPTH));
  SetBuffer(target);
  ClearBuffer();
  View();
  Handed().clear();
  g->ForEachVisibleNodeDo(camera, Hand, nullptr);
  EXPECT_EQ(Handed().size(), 2u) << "no answers yet: every cell counts as visible";
  Wall(-80);  // between the two meshes
  g->PerformQueries(camera);
  EXPECT_LT(WaitForQueryAnswer(farCell->GetQuery(camera, 0)), 4);
  EXPECT_GE(WaitForQueryAnswer(nearMesh->node->cells()[0]->GetQuery(camera, 0)), 4);

  Handed().clear();
  g->ForEachVisibleNodeDo(camera, Hand, nullptr);
  EXPECT_EQ(Handed(), std::vector<Object*>{nearMesh});
  EXPECT_EQ(g->visiblelist.size(), 2u);
  EXPECT_EQ(std::count(g->visiblelist.begin(), g->visiblelist.end(), farCell), 1)
      << "an occluded cell is still queried";

  // The wall is gone: the next query of the listed cell sees it again.
  TQuery* dark = farCell->GetQuery(camera, 0);
  ClearBuffer();
  View();
  g->PerformQueries(camera);
  EXPECT_EQ(farCell->GetQuery(camera, 1), dark);
  EXPECT_GE(WaitForQueryAnswer(farCell->GetQuery(camera, 0)), 4);
  Handed().clear();
  g->ForEachVisibleNodeDo(camera, Hand, nullptr);
  EXPECT_EQ(Handed().size(), 2u);

  glDisable(GL_DEPTH_TEST);
  SetShader(nullptr);
  SetBuffer(BackBuffer());
  camera->Free();
  FreeWorld(world);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
