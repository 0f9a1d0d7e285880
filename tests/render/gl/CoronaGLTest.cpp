// Coronas drawn on Mesa: they fade in once their occlusion query answers and
// out behind a wall, whatever the occlusion-culling switch (which they leave
// as they found it); they draw a square of their radius facing the camera
// without turning themselves or their children; their size, roll and fade
// follow the distance.
#include "render/Corona.h"

#include "render/gl/EffectScene.h"
#include "support/FatalText.h"
#include "support/QueryWait.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"
#include "world/Renderer.h"

namespace {
class CoronaGL : public EffectScene {
protected:
  void SetUp() override {
    EffectScene::SetUp();
    mode = OcclusionCullingMode;
  }
  void TearDown() override {
    OcclusionCullingMode = mode;
    EffectScene::TearDown();
  }

  // A white corona of half side `radius` at (0, 0, z).
  TCorona* WhiteCorona(float z, float radius) {
    TCorona* c = CreateCorona();
    c->SetPosition(Vec3(0, 0, z));
    c->SetRadius(radius, -1);
    c->Paint(ColourMaterial(255, 255, 255), 0);
    return c;
  }

  // Waits for the answer of the corona's newest query for the camera.
  void WaitForItsQuery(TCorona* c) {
    if (TQuery* q = c->GetQuery(camera, 0)) WaitForQueryAnswer(q);
  }

  int mode = 0;
};
}  // namespace

TEST_F(CoronaGL, FadesInOnceItsQueryAnswersAndOutBehindAWall) {
  for (int culling : {1, 0}) {
    SCOPED_TRACE(::testing::Message() << "occlusion culling " << culling);
    OcclusionCullingMode = culling;
    TCorona* c = WhiteCorona(10, 1);
    // A point of the square beside the small wall that can hide the centre.
    const TVec3 side = camera->FromWorld(Vec3(0.5f, 0, 10));
    auto frame = [&](bool wall) {
      BeginFrame();
      if (wall) DrawWall(0, 0, 5, 0.2f);
      c->Draw(camera);
      EXPECT_EQ(OcclusionCullingMode, culling) << "the switch reads as before";
      EndFrame();
      WaitForItsQuery(c);
      return c->cameramap.at(camera)->a;
    };
    // Nothing at first: no query has answered yet. Then 0.15 more per update.
    const float in[] = {0, 0.15f, 0.3f, 0.45f, 0.6f, 0.75f, 0.9f, 1, 1};
    for (float expected : in) {
      const float a = frame(false);
      EXPECT_NEAR(a, expected, 1e-5f);
      if (a == 0)
        EXPECT_EQ(Pixel(side.x, side.y), kBackground);
      else
        EXPECT_NEAR(PixelAlpha(side.x, side.y), a * 255, 1.5f) << "drawn with its fade as alpha";
    }
    // The first frame behind the wall still reads the last answer from the open.
    const float out[] = {1, 0.85f, 0.7f, 0.55f, 0.4f, 0.25f, 0.1f, 0, 0};
    for (float expected : out) EXPECT_NEAR(frame(true), expected, 1e-5f);
    EXPECT_EQ(Pixel(side.x, side.y), kBackground) << "faded out: not drawn at all";
    FreeEntity(c);
  }
}

TEST_F(CoronaGL, DrawsASquareFacingTheCameraAndLeavesItselfAndItsChildrenAsTheyWere) {
  // At distance 25 the roll is a quarter turn: the square stands upright.
  TCorona* c = WhiteCorona(25, 2.5f);
  c->SetRotation(Vec3(10, 20, 30));
  TPivot* child = CreatePivot(c);
  child->SetPosition(Vec3(0, 5, 0));
  const TMat4 mat = c->mat, childMat = child->mat;
  const TVec3 rotation = c->Rotation();
  for (int i = 0; i < 9; ++i) {
    BeginFrame();
    c->Draw(camera);
    if (i == 8) {
      EXPECT_EQ(ActiveShader(), Shader_Corona.Get()) << "the corona program stays bound";
    }
    EndFrame();
    WaitForItsQuery(c);
  }
  EXPECT_TRUE(CoversSquareAt(Vec3(0, 0, 25), 2.5f, 0xFFFFFF));
  EXPECT_EQ(c->mat, mat);
  EXPECT_EQ(c->Rotation(), rotation);
  EXPECT_EQ(child->mat, childMat);
  EXPECT_EQ(c->CountChildren(), 1);
  EXPECT_EQ(child->parent.Get(), c);
}

TEST_F(CoronaGL, SizeRollAndFadeFollowTheDistance) {
  struct Case {
    float distance, viewDistance1, viewDistance2;
    float radius, angle, alpha;
  } cases[] = {
      {50, 75, 100, 2, 180, 1},
      {87.5f, 75, 100, 2.75f, 315, 0.5f},
      {150, 75, 0, 3, 540, 1},  // no view distance: the far radius, no fade
      // Equal view distances: full up to that distance (not 0 / 0), none beyond.
      {60, 60, 60, 3, 216, 1},
      {66, 60, 60, 3.2f, 237.6f, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.distance);
    TCorona* c = CreateCorona();
    SetCoronaRadius(c, 1, 3);
    c->viewDistance1 = k.viewDistance1;
    c->viewDistance2 = k.viewDistance2;
    c->SetPosition(Vec3(0, 0, k.distance));
    float alpha = 0;
    for (int i = 0; i < 9; ++i) {
      BeginFrame();
      alpha = c->Update(camera);
      EndFrame();
      WaitForItsQuery(c);
    }
    EXPECT_NEAR(c->radius, k.radius, 1e-4f);
    EXPECT_NEAR(c->angle, k.angle, 1e-3f);
    EXPECT_NEAR(alpha, k.alpha, 1e-5f);
    FreeEntity(c);
  }
}

TEST_F(CoronaGL, AMissingProgramEndsTheProgramAtTheFirstDrawnFrame) {
  Ref<TShader> loaded = Shader_Corona;
  Shader_Corona = nullptr;
  ClearAbstractPaths();  // no corona files to be found
  TCorona* c = WhiteCorona(10, 1);
  BeginFrame();
  EXPECT_EQ(c->Draw(camera), 0) << "nothing to draw yet: nothing loaded";
  c->cameramap.at(camera)->a = 1;
  EXPECT_EQ(FatalText([&] { c->Draw(camera); }), "Failed to load shader.");
  EndFrame();
  EXPECT_FALSE(Shader_Corona);
  Shader_Corona = loaded;
}
