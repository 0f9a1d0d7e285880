#include "support/SceneGraphTestSupport.h"
#include "WorldTestSupport.h"
#include "core/MathTestUtil.h"
#include "world/LinePick.h"
#include "entity/Pivot.h"

// The line is carried into a turned and stretched mesh's space for the test,
// and the hit point and normal back into world space.
TEST_F(WorldTest, APickOnATurnedStretchedMeshReportsWorldPointAndNormal) {
  struct Case {
    TVec3 scale, rotation;
    float hitZ;
  } cases[] = {
      {{1, 1, 4}, {0, 0, 0}, 8},    // stretched along the line
      {{4, 1, 1}, {0, 90, 0}, 8},   // stretched across, then turned onto the line
      {{4, 1, 1}, {0, 0, 0}, 9.5f}, // stretched across the line only
      {{1, 1, 1}, {0, 45, 0}, 10 - 0.70710678f},  // an edge faces the line
  };
  for (const Case& c : cases) {
    world->Clear();
    TMesh* mesh = MakeBoxMesh(Vec3(0, 0, 10), Vec3(0.5f, 0.5f, 0.5f));
    mesh->SetScale(c.scale);
    mesh->SetRotation(c.rotation);
    world->Render(RENDER_ALL);
    TVec3 a = Vec3(0, 0, 0), b = Vec3(0, 0, 20);
    TPick* pick = LinePick(a, b);
    ASSERT_NE(pick, nullptr) << c.scale.x << " " << c.rotation.y;
    EXPECT_NEAR(pick->z, c.hitZ, 1e-4f) << c.scale.x << " " << c.rotation.y;
    EXPECT_NEAR(b.z, c.hitZ, 1e-4f);
    const TVec3 n = Vec3(pick->nx, pick->ny, pick->nz);
    EXPECT_NEAR(n.Length(), 1, 1e-5f);
    EXPECT_LT(n.z, 0) << "the normal faces back along the line";
  }
  PickResult = nullptr;
}

namespace {
// A camera whose screen maps straight onto world x and y, z in front of it.
class FlatScreenCamera : public TCamera {
public:
  TVec3 ToWorld(const TVec3& p) override {
    asked = p;
    const TVec3 at = mat.Translation();
    return Vec3(at.x + p.x, at.y + p.y, at.z + p.z);
  }
  TVec3 asked;
};
}  // namespace

// The camera pick runs from the camera's world position to the world point
// of the screen point.
TEST_F(WorldTest, ACameraPickRunsFromTheCameraToItsScreenPoint) {
  TPivot* rig = CreatePivot();
  rig->SetPosition(Vec3(100, 0, 0));
  Ref<FlatScreenCamera> camera(new FlatScreenCamera());
  camera->projMode = 0;
  camera->SetParent(rig, 0);  // at the rig's origin: world x 100
  TMesh* mesh = MakeBoxMesh(Vec3(103, 0, 10), Vec3(0.5f, 0.5f, 0.5f));
  world->Render(RENDER_ALL);
  TPick* pick = CameraPick(camera, Vec3(6, 0, 20));
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->entity.Get(), mesh);
  EXPECT_TRUE(VecNear(camera->asked, Vec3(6, 0, 20)));
  EXPECT_NEAR(pick->z, 9.5f, 1e-4f);
  EXPECT_NEAR(pick->x, 102.85f, 1e-4f);
  EXPECT_EQ(CameraPick(camera, Vec3(-6, 0, 20)), nullptr);
  camera->Free();
  PickResult = nullptr;
}
