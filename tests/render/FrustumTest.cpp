// A camera's view frustum and culling tests, its viewport and zoom, the
// conversions between world points and screen pixels, and its clip planes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "core/MathTestUtil.h"
#include "render/Camera.h"
#include "support/Boxes.h"
#include "support/LogCapture.h"
#include "entity/EntitySpace.h"
#include "entity/Pivot.h"
#include "world/WorldTestSupport.h"

namespace {
const float kHalf = std::sqrt(0.5f);

::testing::AssertionResult PlaneNear(const TPlane& a, const TPlane& b, float tol = 1e-5f) {
  if (std::fabs(a.nx - b.nx) <= tol && std::fabs(a.ny - b.ny) <= tol && std::fabs(a.nz - b.nz) <= tol &&
      std::fabs(a.d - b.d) <= tol * std::max(1.0f, std::fabs(b.d)))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.ToString() << " vs " << b.ToString();
}

TVec3 Corner(const float (&points)[8][3], int i) { return Vec3(points[i][0], points[i][1], points[i][2]); }

// A camera with a fixed viewport of width x height, its frustum built.
TCamera* ViewCamera(int width, int height) {
  TCamera* camera = CreateCamera();
  camera->SetViewport(0, 0, width, height);
  camera->UpdateViewport();
  camera->UpdateFrustum();
  return camera;
}

// Counts the sphere tests a culling test makes.
class CountingCamera : public TCamera {
public:
  int CullsPoint(const TVec3& p, float radius) override {
    ++pointTests;
    return TCamera::CullsPoint(p, radius);
  }
  int pointTests = 0;
};
}  // namespace

TEST_F(WorldTest, PerspectiveFrustumCornersAndPlanes) {
  struct Case {
    int width, height;
    TVec3 corners[8];
    TPlane planes[6];  // near, far, top, bottom, right, left
  } cases[] = {
      {600, 600,
       {{-0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f}, {0.1f, -0.1f, 0.1f}, {-0.1f, -0.1f, 0.1f},
        {-1000, 1000, 1000}, {1000, 1000, 1000}, {1000, -1000, 1000}, {-1000, -1000, 1000}},
       {{0, 0, 1, -0.1f}, {0, 0, -1, 1000}, {0, -kHalf, kHalf, 0}, {0, kHalf, kHalf, 0},
        {-kHalf, 0, kHalf, 0}, {kHalf, 0, kHalf, 0}}},
      {800, 600,
       {{-0.1f, 0.075f, 0.1f}, {0.1f, 0.075f, 0.1f}, {0.1f, -0.075f, 0.1f}, {-0.1f, -0.075f, 0.1f},
        {-1000, 750, 1000}, {1000, 750, 1000}, {1000, -750, 1000}, {-1000, -750, 1000}},
       {{0, 0, 1, -0.1f}, {0, 0, -1, 1000}, {0, -0.8f, 0.6f, 0}, {0, 0.8f, 0.6f, 0},
        {-kHalf, 0, kHalf, 0}, {kHalf, 0, kHalf, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    TCamera* camera = ViewCamera(c.width, c.height);
    for (int i = 0; i < 8; ++i) {
      EXPECT_TRUE(VecNear(Corner(camera->frustumpoints, i), c.corners[i], 1e-4f)) << "corner " << i;
      EXPECT_TRUE(VecNear(Corner(camera->localfrustumpoints, i), c.corners[i], 1e-4f)) << "corner " << i;
    }
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(PlaneNear(camera->plane[i], c.planes[i])) << "plane " << i;
    // The camera's box encloses the corners.
    EXPECT_EQ(camera->aabb, TAABB::FromCloud(8, &camera->frustumpoints[0][0]));
  }
}

TEST_F(WorldTest, TheFrustumFollowsTheCamerasGlobalMatrix) {
  TCamera* camera = CreateCamera();
  camera->SetViewport(0, 0, 800, 600);
  camera->UpdateViewport();
  camera->SetPosition(Vec3(5, 2, -3));
  camera->SetRotation(Vec3(10, 90, 20));
  camera->UpdateFrustum();
  const TVec3 ahead = camera->mat.TimesPoint(Vec3(0, 0, 10));
  const TVec3 behind = camera->mat.TimesPoint(Vec3(0, 0, -10));
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(VecNear(Corner(camera->frustumpoints, i),
                        camera->mat.TimesPoint(Corner(camera->localfrustumpoints, i)), 1e-3f));
  EXPECT_EQ(camera->CullsPoint(ahead, 0), 0);
  EXPECT_EQ(camera->CullsPoint(behind, 0), 1);
  // Side planes meet at the camera position.
  for (int i = 2; i < 6; ++i) EXPECT_NEAR(camera->plane[i].DistanceToPoint(Vec3(5, 2, -3)), 0, 1e-4f);
}

TEST_F(WorldTest, EdgesJoinTheirCornersAndShareTheCameraPlanes) {
  TCamera* camera = ViewCamera(800, 600);
  const int table[12][4] = {{1, 5, 4, 2}, {4, 0, 5, 2}, {7, 3, 3, 5}, {2, 6, 4, 3}, {4, 5, 2, 1}, {6, 7, 3, 1},
                            {5, 6, 4, 1}, {4, 7, 5, 1}, {0, 1, 2, 0}, {2, 3, 3, 0}, {2, 1, 4, 0}, {0, 3, 5, 0}};
  for (int i = 0; i < 12; ++i) {
    const TEdge& e = camera->edge[i];
    EXPECT_EQ(e.point[0], Corner(camera->frustumpoints, table[i][0])) << "edge " << i;
    EXPECT_EQ(e.point[1], Corner(camera->frustumpoints, table[i][1])) << "edge " << i;
    EXPECT_EQ(e.plane[0], &camera->plane[table[i][2]]) << "edge " << i;
    EXPECT_EQ(e.plane[1], &camera->plane[table[i][3]]) << "edge " << i;
    // Both end points lie in both planes of the edge.
    for (const TVec3& p : e.point)
      for (const TPlane* plane : e.plane) EXPECT_NEAR(plane->DistanceToPoint(p), 0, 0.05f) << "edge " << i;
  }
}

TEST_F(WorldTest, OrthographicFrustumSpansTheViewportOverZoom) {
  TCamera* camera = CreateCamera();
  camera->SetViewport(0, 0, 800, 600);
  camera->UpdateViewport();
  camera->SetZoom(2);
  camera->projMode = 2;
  camera->UpdateFrustum();
  const TVec3 expected[8] = {{-200, 150, 0.1f}, {200, 150, 0.1f},  {200, -150, 0.1f},  {-200, -150, 0.1f},
                             {-200, 150, 1000}, {200, 150, 1000}, {200, -150, 1000}, {-200, -150, 1000}};
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(VecNear(Corner(camera->frustumpoints, i), expected[i], 1e-3f)) << i;
  const TPlane planes[6] = {{0, 0, 1, -0.1f}, {0, 0, -1, 1000}, {0, -1, 0, 150},
                            {0, 1, 0, 150},   {-1, 0, 0, 200},  {1, 0, 0, 200}};
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(PlaneNear(camera->plane[i], planes[i])) << "plane " << i;
  // Camera-space corners and edges belong to perspective frusta only.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Corner(camera->localfrustumpoints, i), Vec3(0)) << i;
  for (const TEdge& e : camera->edge) EXPECT_FALSE(e.plane[0]);
  EXPECT_EQ(camera->CullsPoint(Vec3(199, -149, 500), 0), 0);
  EXPECT_EQ(camera->CullsPoint(Vec3(201, 0, 500), 0), 1);
}

TEST_F(WorldTest, AMirroredCameraTurnsItsPlanesBackInwards) {
  struct Case {
    int projMode;
    TVec3 scale, inside, outside;
  } cases[] = {
      {1, Vec3(1, 1, -1), Vec3(0, 0, -10), Vec3(0, 0, 10)},
      {1, Vec3(1, -1, 1), Vec3(0, 7, 10), Vec3(0, 8, 10)},
      {2, Vec3(-1, 1, 1), Vec3(100, 0, 10), Vec3(0, 0, -10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale.ToString());
    TCamera* camera = CreateCamera();
    camera->SetViewport(0, 0, 800, 600);
    camera->UpdateViewport();
    camera->projMode = c.projMode;
    camera->SetScale(c.scale);
    camera->flippedaxes = 1;  // as the pass counts it
    camera->UpdateFrustum();
    EXPECT_EQ(camera->CullsPoint(c.inside, 0), 0);
    EXPECT_EQ(camera->CullsPoint(c.outside, 0), 1);
    EXPECT_EQ(camera->CountAABBPointsInFrustum(Box(-1, -1, 9, 1, 1, 11).TForm(&camera->mat, nullptr)), 8);
  }
}

TEST_F(WorldTest, CullsPointKeepsSpheresThatReachTheInside) {
  TCamera* camera = ViewCamera(600, 600);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    TVec3 p;
    float radius;
    int culled;
  } cases[] = {
      {{0, 0, -0.4f}, 0, 1},     // 0.5 behind the near plane
      {{0, 0, -0.4f}, 0.5f, 0},  // exactly touching counts as inside
      {{0, 0, -0.4f}, 0.6f, 0},
      {{0, 0, 10}, 0, 0},
      {{0, 0, 1001}, 0, 1},
      {{-20, 0, 10}, 0, 1},
      {{-20, 0, 10}, 7.1f, 0},  // 10 * sqrt(0.5) = 7.07 from the left plane
      {{nan, 0, 10}, 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(camera->CullsPoint(c.p, c.radius), c.culled) << c.p.ToString() << " r " << c.radius;
}

TEST_F(WorldTest, ClipPlanesCullLikeFrustumPlanes) {
  TCamera* camera = ViewCamera(600, 600);
  EXPECT_EQ(camera->CullsPoint(Vec3(0, 1, 10), 0), 0);
  camera->SetClipPlane(0, Plane(0, 1, 0, -2));  // keeps y >= 2
  EXPECT_EQ(camera->CullsPoint(Vec3(0, 1, 10), 0), 1);
  EXPECT_EQ(camera->CullsPoint(Vec3(0, 3, 10), 0), 0);
  EXPECT_EQ(camera->CullsAABB(Box(-1, -1, 9, 1, 1.5f, 11)), 1);
  EXPECT_EQ(camera->CullsAABB(Box(-1, -1, 9, 1, 2.5f, 11)), 0);
  // Empty slots are skipped wherever the set ones stand.
  camera->SetClipPlane(0, std::nullopt);
  camera->SetClipPlane(11, Plane(0, 1, 0, -2));
  EXPECT_EQ(camera->CullsPoint(Vec3(0, 1, 10), 0), 1);
}

TEST_F(WorldTest, AClipPlaneIndexOutsideTheSlotsIsRefused) {
  TCamera* camera = CreateCamera();
  LogCapture log;
  for (int n : {-1, 12, 1000000}) camera->SetClipPlane(n, Plane(0, 1, 0, 0));
  EXPECT_EQ(log.Count("Warning: Clip plane index -1 is outside 0 to 11; the plane is ignored."), 1);
  EXPECT_EQ(log.Count("Warning: Clip plane index 12 is outside 0 to 11; the plane is ignored."), 1);
  for (const auto& slot : camera->clipPlane) EXPECT_FALSE(slot);
  SetCameraClipPlane(camera, 11, Plane(0, 1, 0, 0));
  EXPECT_TRUE(camera->clipPlane[11]);
}

TEST_F(WorldTest, CullsAABBTestsTheCameraBoxThenThePlanes) {
  Ref<CountingCamera> camera(new CountingCamera());
  camera->SetViewport(0, 0, 600, 600);
  camera->UpdateViewport();
  camera->UpdateFrustum();
  struct Case {
    const char* what;
    TAABB box;
    int culled;
  } cases[] = {
      {"inside", Box(-1, -1, 9, 1, 1, 11), 0},
      {"straddling the left plane, centre outside", Box(-11.5f, -1, 9, -9.5f, 1, 11), 0},
      {"wholly beyond the far plane", Box(-1, -1, 1001, 1, 1, 1003), 1},
      {"wholly left of the left plane", Box(-30, -1, 9, -20, 1, 11), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(camera->CullsAABB(c.box), c.culled) << c.what;
  // Outside the camera's box: culled before any plane is asked.
  camera->pointTests = 0;
  EXPECT_EQ(camera->CullsAABB(Box(-1, -1, -60, 1, 1, -50)), 1);
  EXPECT_EQ(camera->pointTests, 0);

  // Within the camera's box and beyond the far plane of a turned camera.
  camera->SetRotation(Vec3(0, 45, 0));
  camera->UpdateFrustum();
  const TVec3 beyond = camera->mat.TimesPoint(Vec3(0, 0, 1100));
  const TAABB far = Box(beyond.x - 1, beyond.y - 1, beyond.z - 1, beyond.x + 1, beyond.y + 1, beyond.z + 1);
  ASSERT_EQ(camera->aabb.IntersectsAABB(far, 0), 1);
  EXPECT_EQ(camera->CullsAABB(far), 1);

  // The test is conservative: a box beyond the corner where two side planes
  // meet (the camera rolled 45 degrees puts that corner on the x axis) has a
  // corner in front of each plane and is kept though it misses the frustum.
  camera->SetRotation(Vec3(0, 0, 45));
  camera->UpdateFrustum();
  const TAABB corner = Box(14.6f, -1, 9.9f, 15.6f, 1, 10.1f);
  EXPECT_EQ(camera->CountAABBPointsInFrustum(corner), 0);
  EXPECT_EQ(camera->CullsAABB(corner), 0);
  camera->Free();
}

TEST_F(WorldTest, CountAABBPointsInFrustumCountsTheCornersInside) {
  TCamera* camera = ViewCamera(600, 600);
  EXPECT_EQ(camera->CountAABBPointsInFrustum(Box(-1, -1, 9, 1, 1, 11)), 8);
  EXPECT_EQ(camera->CountAABBPointsInFrustum(Box(-1, -1, -20, 1, 1, -10)), 0);
  EXPECT_EQ(camera->CountAABBPointsInFrustum(Box(-0.01f, -0.01f, 0.05f, 0.01f, 0.01f, 0.15f)), 4);
}

TEST_F(WorldTest, ANewCameraCullsNothingAndAnUndrawnOneKeepsItsFrustum) {
  TCamera* camera = CreateCamera();
  EXPECT_EQ(camera->CullsPoint(Vec3(0, 0, -1e6f), 0), 0);
  camera->SetViewport(0, 0, 600, 600);
  camera->UpdateViewport();
  camera->UpdateFrustum();
  TPlane before[6];
  std::copy(std::begin(camera->plane), std::end(camera->plane), before);
  camera->projMode = 0;
  camera->SetPosition(Vec3(100, 0, 0));
  camera->UpdateFrustum();
  EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(camera->plane)));
}

namespace {
// Whether the box meets the camera's frustum, exactly: the two convex
// bodies meet unless some axis separates them (the box's three axes, the
// frustum's face normals, and the cross products of their edge
// directions). The box is first shrunk by `margin` on every side, so that
// a box only touching the frustum within rounding counts as not meeting it.
bool BoxMeetsFrustum(const TCamera& camera, const TAABB& box, float margin) {
  TVec3 f[8];
  for (int i = 0; i < 8; ++i) f[i] = Corner(camera.frustumpoints, i);
  const TVec3 lo{box.x0 + margin, box.y0 + margin, box.z0 + margin}, hi{box.x1 - margin, box.y1 - margin, box.z1 - margin};
  if (lo.x > hi.x || lo.y > hi.y || lo.z > hi.z) return false;
  TVec3 b[8];
  for (int i = 0; i < 8; ++i) b[i] = Vec3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
  const TVec3 boxAxes[3] = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
  const TVec3 edges[6] = {f[1].Minus(f[0]), f[3].Minus(f[0]), f[4].Minus(f[0]),
                          f[5].Minus(f[1]), f[6].Minus(f[2]), f[7].Minus(f[3])};
  std::vector<TVec3> axes(std::begin(boxAxes), std::end(boxAxes));
  for (const TPlane& p : camera.plane) axes.push_back(Vec3(p.nx, p.ny, p.nz));
  for (const TVec3& a : boxAxes)
    for (const TVec3& e : edges) axes.push_back(a.Cross(e));
  for (const TVec3& axis : axes) {
    if (axis.Length() < 1e-6f) continue;
    auto span = [&](const TVec3* points) {
      double mn = 1e300, mx = -1e300;
      for (int i = 0; i < 8; ++i) {
        const double d = double(points[i].x) * axis.x + double(points[i].y) * axis.y + double(points[i].z) * axis.z;
        mn = std::min(mn, d);
        mx = std::max(mx, d);
      }
      return std::pair{mn, mx};
    };
    const auto [fmin, fmax] = span(f);
    const auto [bmin, bmax] = span(b);
    if (bmax < fmin || fmax < bmin) return false;
  }
  return true;
}
}  // namespace

// Mended: the view-distance test culled at the far range plus the box's
// radius from the camera, while the frustum's far corners lie farther out,
// so entities near those corners were dropped; and the box radius, a fast
// approximation a few percent short at times, let the sphere test drop
// boxes whose corner reached into the view.
TEST_F(WorldTest, NothingThatMeetsTheFrustumIsCulled) {
  std::mt19937 random(20240531);
  auto uniform = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(random); };
  TPivot* entity = CreatePivot();
  int meeting = 0, dropped = 0;
  for (int view = 0; view < 24; ++view) {
    TCamera* camera = CreateCamera();
    camera->SetViewport(0, 0, view % 2 ? 800 : 600, 600);
    camera->UpdateViewport();
    camera->projMode = view % 6 == 5 ? 2 : 1;
    CameraZoom(camera, view % 6 == 5 ? 20 : uniform(0.5f, 2));
    CameraRange(camera, uniform(0.1f, 2), uniform(20, 200));
    camera->SetPosition(Vec3(uniform(-100, 100), uniform(-100, 100), uniform(-100, 100)));
    camera->SetRotation(Vec3(uniform(-90, 90), uniform(-180, 180), uniform(-180, 180)));
    camera->UpdateFrustum();
    for (int n = 0; n < 2000; ++n) {
      // Around a far corner most of the time, where the view reaches
      // farthest; anywhere in the view's box otherwise.
      TVec3 centre;
      if (n % 4 != 3) {
        const TVec3 corner = Corner(camera->frustumpoints, 4 + int(random() % 4));
        const float reach = camera->farRange * 0.2f;
        centre = corner.Plus(Vec3(uniform(-reach, reach), uniform(-reach, reach), uniform(-reach, reach)));
      } else {
        const TAABB& v = camera->aabb;
        centre = Vec3(uniform(v.x0, v.x1), uniform(v.y0, v.y1), uniform(v.z0, v.z1));
      }
      const float size = camera->farRange * uniform(0.001f, 0.1f);
      const TVec3 half = Vec3(uniform(0.1f, 1), uniform(0.1f, 1), uniform(0.1f, 1)).Scale(size);
      const TAABB box = Box(centre.x - half.x, centre.y - half.y, centre.z - half.z, centre.x + half.x,
                            centre.y + half.y, centre.z + half.z);
      if (!BoxMeetsFrustum(*camera, box, size * 1e-3f)) continue;
      ++meeting;
      entity->SetPosition(centre);
      for (int cullaabb : {0, 1}) {
        entity->aabb = box;
        entity->cullaabb = cullaabb;
        ++CurrentCullTicks;
        if (entity->Culled(camera) && ++dropped <= 3)
          ADD_FAILURE() << "view " << view << ", box " << n << (cullaabb ? " (box test)" : "") << ":\n"
                        << box.ToString();
      }
    }
    camera->Free();
  }
  EXPECT_EQ(dropped, 0) << "culled of " << 2 * meeting << " tests of boxes that meet the view";
  EXPECT_GT(meeting, 5000) << "enough of the boxes meet the views";

  // A flat square box whose diagonal runs along the left plane's normal,
  // its corner 1% of its half diagonal inside the view: a size whose stored
  // radius falls short of the half diagonal.
  float half = 1;
  while (Box(0, 0, 0, 2 * half, 0, 2 * half).radius > 0.985f * half * std::sqrt(2.0f) && half < 2) half += 0.001f;
  ASSERT_LT(half, 2) << "no box size whose stored radius is short";
  TCamera* camera = ViewCamera(600, 600);
  const float r = half * std::sqrt(2.0f);
  const TVec3 centre = Vec3(-10, 0, 10).Plus(Vec3(kHalf, 0, kHalf).Scale(-0.99f * r));
  entity->SetPosition(centre);
  entity->aabb = Box(centre.x - half, centre.y, centre.z - half, centre.x + half, centre.y, centre.z + half);
  entity->cullaabb = 0;
  ASSERT_TRUE(BoxMeetsFrustum(*camera, entity->aabb, 0));
  ++CurrentCullTicks;
  EXPECT_EQ(entity->Culled(camera), 0);
}

// --- Viewport, zoom and screen transforms ----------------------------------------

TEST_F(WorldTest, ZoomSetsTheTangentOfHalfTheOpening) {
  TCamera* camera = CreateCamera();
  for (auto [zoom, theta] : {std::pair{2.0f, 0.5f}, {1.0f, 1.0f}, {0.5f, 2.0f}}) {
    camera->SetZoom(zoom);
    EXPECT_FLOAT_EQ(camera->theta, theta) << zoom;
    EXPECT_EQ(camera->zoom, zoom);
  }
}

TEST_F(WorldTest, AFixedViewportStaysAndGivesTheAspect) {
  TCamera* camera = CreateCamera();
  camera->SetViewport(10, 20, 300, 200);
  camera->UpdateViewport();
  EXPECT_EQ(std::vector<int>(camera->viewport, camera->viewport + 4), (std::vector<int>{10, 20, 300, 200}));
  EXPECT_FLOAT_EQ(camera->aspect, 1.5f);
  // A height of 0 keeps the last aspect rather than making it not a number.
  camera->SetViewport(0, 0, 300, 0);
  camera->UpdateViewport();
  EXPECT_FLOAT_EQ(camera->aspect, 1.5f);
}

TEST_F(WorldTest, WorldPointsAndScreenPixelsConvertBothWays) {
  TCamera* camera = CreateCamera();
  struct Case {
    int projMode;
    float zoom;
    int viewport[4];
    TVec3 world, screen;
  } cases[] = {
      {1, 1, {0, 0, 800, 600}, {0, 0, 10}, {400, 300, 10}},
      {1, 1, {0, 0, 800, 600}, {10, 0, 10}, {800, 300, 10}},
      {1, 1, {0, 0, 800, 600}, {0, 7.5f, 10}, {400, 0, 10}},
      {1, 1, {0, 0, 800, 600}, {-10, 7.5f, 10}, {0, 0, 10}},
      {1, 1, {100, 50, 800, 600}, {0, 0, 10}, {500, 350, 10}},
      {1, 1, {100, 50, 800, 600}, {-10, 7.5f, 10}, {100, 50, 10}},
      {1, 2, {100, 50, 800, 600}, {5, 0, 10}, {900, 350, 10}},
      {2, 2, {0, 0, 800, 600}, {100, 50, 5}, {600, 200, 5}},
      {2, 2, {100, 50, 800, 600}, {100, 50, 5}, {700, 250, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.world.ToString() + " mode " + std::to_string(c.projMode) + " viewport at " +
                 std::to_string(c.viewport[0]));
    camera->projMode = c.projMode;
    camera->SetZoom(c.zoom);
    camera->SetViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
    camera->UpdateViewport();
    EXPECT_TRUE(VecNear(camera->FromWorld(c.world), c.screen, 1e-3f));
    EXPECT_TRUE(VecNear(camera->ToWorld(c.screen), c.world, 1e-4f));
    EXPECT_TRUE(VecNear(CameraUnproject(camera, c.world), c.screen, 1e-3f)) << "world to screen";
    EXPECT_TRUE(VecNear(CameraProject(camera, c.screen), c.world, 1e-4f)) << "screen to world";
  }
}

TEST_F(WorldTest, ScreenTransformsFollowAMovedTurnedOrMirroredCamera) {
  TCamera* camera = CreateCamera();
  camera->SetViewport(100, 50, 800, 600);
  camera->UpdateViewport();
  camera->SetPosition(Vec3(3, -2, 7));
  camera->SetRotation(Vec3(20, -70, 15));
  for (int mode : {1, 2}) {
    camera->projMode = mode;
    for (const TVec3& p : {Vec3(0, 0, 0), Vec3(-40, 12, 9), Vec3(5, 5, 50)}) {
      const TVec3 screen = camera->FromWorld(p);
      EXPECT_NEAR(screen.z, TFormPoint(p, nullptr, camera).z, 1e-4f) << "the depth along the view axis";
      EXPECT_TRUE(VecNear(camera->ToWorld(screen), p, 2e-3f)) << "mode " << mode;
    }
  }
  // Scaled by (1, -1, 1) the camera sees the world upside down.
  TCamera* mirrored = CreateCamera();
  mirrored->SetViewport(0, 0, 800, 600);
  mirrored->UpdateViewport();
  mirrored->SetScale(Vec3(1, -1, 1));
  EXPECT_TRUE(VecNear(mirrored->FromWorld(Vec3(0, 7.5f, 10)), Vec3(400, 600, 10), 1e-3f));
  EXPECT_TRUE(VecNear(mirrored->ToWorld(Vec3(400, 0, 10)), Vec3(0, -7.5f, 10), 1e-4f));
  EXPECT_TRUE(VecNear(mirrored->FromWorld(Vec3(5, 0, 10)), Vec3(600, 300, 10), 1e-3f)) << "x is not mirrored";
}
