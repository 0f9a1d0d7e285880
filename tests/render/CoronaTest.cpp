// Coronas without drawing: their defaults, radii and box, copies, the
// per-camera fade beyond the view distance (where no query is issued), hiding
// and the cameras they forget.
#include <gtest/gtest.h>

#include <vector>

#include "core/AppTiming.h"
#include "render/Camera.h"
#include "render/Corona.h"
#include "support/FatalText.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"
#include "world/Renderer.h"
#include "world/WorldTestSupport.h"

namespace {
// The half size of the corona's box on each axis, and whether it is centred on p.
bool BoxAround(const TCorona* c, const TVec3& p, float half) {
  // Exact comparison works because the tests use positions and radii that floats hold exactly. The
  // box's radius is its half size, not its half diagonal: a half of 0.5 means w = 1 and radius =
  // 0.5.
  const TAABB& b = c->aabb;
  return b.x0 == p.x - half && b.x1 == p.x + half && b.y0 == p.y - half && b.y1 == p.y + half &&
         b.z0 == p.z - half && b.z1 == p.z + half && b.cx == p.x && b.cy == p.y && b.cz == p.z &&
         b.w == 2 * half && b.h == 2 * half && b.d == 2 * half && b.radius == half;
}

class CoronaTest : public WorldTest {
protected:
  void SetUp() override {
    // The base class goes first, as it provides the world. The speed of 1 matters to the fade
    // test, which expects a fixed step per update.
    WorldTest::SetUp();
    ResetAppTiming();  // AppSpeed 1
  }
};
}  // namespace

TEST_F(CoronaTest, ANewCoronaHasItsDefaultsAndABoxOfItsRadius) {
  TPivot* parent = CreatePivot();
  parent->SetPosition(Vec3(4, 5, 6));
  TCorona* first = CreateCorona();
  TCorona* c = CreateCorona(parent);
  EXPECT_EQ(c->parent.Get(), parent);
  // New coronas go to the front of the list, whereas new cameras go to the back of theirs.
  EXPECT_EQ(world->coronas.First(), c);
  EXPECT_EQ(world->coronas.Last(), first);
  EXPECT_EQ(c->radius1, 0.5f);
  EXPECT_EQ(c->radius2, 0.5f);
  EXPECT_EQ(c->viewDistance1, 75);
  EXPECT_EQ(c->viewDistance2, 100);
  EXPECT_EQ(c->occlusionfade, 1);
  EXPECT_EQ(c->useSceneGraph, 1);
  EXPECT_TRUE(first->nodeupdatelink) << "queued for the scene graph";
  EXPECT_TRUE(BoxAround(first, Vec3(0), 0.5f));
  EXPECT_TRUE(BoxAround(c, Vec3(4, 5, 6), 0.5f));
}

TEST_F(CoronaTest, RadiiSetTheBoxAtOnceOrAtTheNextTransformUpdate) {
  TCorona* c = CreateCorona();
  // A negative second radius takes the value of the first, so both become 2.
  c->SetRadius(2, -1);
  EXPECT_EQ(c->radius1, 2);
  EXPECT_EQ(c->radius2, 2);
  EXPECT_TRUE(BoxAround(c, Vec3(0), 2));
  SetCoronaRadius(c, 1, 3);
  EXPECT_EQ(c->radius1, 1);
  EXPECT_EQ(c->radius2, 3);
  EXPECT_TRUE(BoxAround(c, Vec3(0), 2)) << "not yet";
  // SetCoronaRadius stores the radii only. Moving the corona rebuilds the box, now with a half
  // size of 3, the larger of 1 and 3.
  c->SetPosition(Vec3(1, 0, 0));
  EXPECT_TRUE(BoxAround(c, Vec3(1, 0, 0), 3));
  EXPECT_EQ(FatalText([] { SetCoronaRadius(nullptr, 1, 1); }),
            "Attempt to access field or method of Null object in SetCoronaRadius");
}

TEST_F(CoronaTest, BeyondItsViewDistanceACoronaFadesOutWithoutQuerying) {
  TCamera* camera = CreateCamera();
  TCorona* c = CreateCorona();
  // At 150 from the camera, the corona lies beyond viewDistance2, which is 100 by default.
  c->SetPosition(Vec3(0, 0, 150));
  const int mode = OcclusionCullingMode;
  // The first update creates the camera's entry in cameramap, which must exist before its fade
  // value can be set to 1 below.
  EXPECT_EQ(c->Update(camera), 0);
  ASSERT_EQ(c->cameramap.count(camera), 1u);
  c->cameramap[camera]->a = 1;
  // Each update takes off 0.15: 1 becomes 0.85, then 0.7, and so on down to 0.1. The last step
  // would give -0.05 and is held at 0.
  const std::vector<float> fades = {0.85f, 0.7f, 0.55f, 0.4f, 0.25f, 0.1f, 0};
  for (float a : fades) {
    EXPECT_EQ(c->Update(camera), 0);
    EXPECT_NEAR(c->cameramap[camera]->a, a, 1e-5f);
    EXPECT_EQ(c->visible, 0);
  }
  EXPECT_FALSE(c->GetQuery(camera, 0)) << "no query beyond the fade";
  EXPECT_EQ(OcclusionCullingMode, mode);
}

TEST_F(CoronaTest, HidingRestartsTheFadeOfEveryCameraAndAFreedCameraIsForgotten) {
  TCamera* one = CreateCamera();
  TCamera* two = CreateCamera();
  TCorona* c = CreateCorona();
  c->SetPosition(Vec3(0, 0, 500));
  c->Update(one);
  c->Update(two);
  // Both values are set non-zero and different, so that a Hide which reset only one camera's fade
  // would be noticed.
  c->cameramap[one]->a = 0.6f;
  c->cameramap[two]->a = 1;
  c->Hide();
  EXPECT_EQ(c->cameramap[one]->a, 0);
  EXPECT_EQ(c->cameramap[two]->a, 0);
  c->Show();
  c->Update(one);
  c->Update(two);
  // Only the freed camera's key may go; the entry of the other one has to survive.
  FreeEntity(two);
  EXPECT_EQ(c->cameramap.count(two), 0u);
  EXPECT_EQ(c->cameramap.count(one), 1u);
}

TEST_F(CoronaTest, CoronasKeepOutOfOcclusionCullingAndCopyTheirRadii) {
  TCamera* camera = CreateCamera();
  TCorona* c = CreateCorona();
  c->EnableQueries();
  EXPECT_FALSE(c->querylink);
  EXPECT_TRUE(world->queriedentities.IsEmpty());
  EXPECT_EQ(c->OcclusionCulled(camera), 0);
  // The point is the corona's own centre, so a 0 here cannot come from the point lying too far
  // away.
  EXPECT_EQ(c->QueryVolumeContainsPoint(c->mat.Translation(), 100), 0);

  SetCoronaRadius(c, 1, 3);
  c->color = Vec4(1, 0.5f, 0, 1);
  // This reference keeps the copy in memory after FreeEntity, so its coronalink can still be read
  // at the end.
  Ref<TEntity> copy = c->Copy(0);
  TCorona* d = dynamic_cast<TCorona*>(copy.Get());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->radius1, 1);
  EXPECT_EQ(d->radius2, 3);
  EXPECT_EQ(d->color, Vec4(1, 0.5f, 0, 1));
  EXPECT_EQ(world->coronas.First(), d);
  FreeEntity(d);
  EXPECT_EQ(world->coronas.Count(), 1u);
  EXPECT_FALSE(d->coronalink);
}
