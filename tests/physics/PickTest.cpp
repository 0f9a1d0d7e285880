// The physics ray pick from inside a body's convex shape: that body is not
// hit, the pick reports the next body the ray enters; a body's own ray test
// from inside it finds nothing. From outside both still hit the body.
#include <string>

#include "PhysicsTestSupport.h"
#include "physics/PhysicsPick.h"
#include "physics/Shape.h"

namespace {

class PickFromInsideTest : public PhysicsTest {
protected:
  void TearDown() override {
    PickResult = nullptr;  // the latest result holds its entity
    PhysicsTest::TearDown();
  }
};

struct PickShape {
  const char* name;
  TBody* (*make)();
  TVec3 scale;
};

TBody* Capsule() { return CreateBodyOfShape(CreateShapeCapsule(0.3f, 1.2f), nullptr); }
TBody* ChamferCylinder() { return CreateBodyOfShape(CreateShapeChamferCylinder(0.4f, 0.5f), nullptr); }

const PickShape kPickShapes[] = {
    {"ball", [] { return CreateBodySphere(0.5f); }, {1, 1, 1}},
    {"box", [] { return CreateBodyBox(1, 0.6f, 0.8f); }, {1, 1, 1}},
    {"cylinder", [] { return CreateBodyCylinder(0.4f, 1); }, {1, 1, 1}},
    {"chamfer cylinder", ChamferCylinder, {1, 1, 1}},
    {"capsule", Capsule, {1, 1, 1}},
    {"cone", [] { return CreateBodyCone(0.5f, 1); }, {1, 1, 1}},
    {"scaled ball", [] { return CreateBodySphere(0.5f); }, {1.5f, 1, 0.8f}},
    {"scaled box", [] { return CreateBodyBox(1, 0.6f, 0.8f); }, {2, 1, 0.5f}},
    {"scaled cylinder", [] { return CreateBodyCylinder(0.4f, 1); }, {1, 1.5f, 2}},
    {"scaled capsule", Capsule, {1, 2, 1}},
    {"scaled cone", [] { return CreateBodyCone(0.5f, 1); }, {2, 1, 0.7f}},
};

const TVec3 kPickDirections[] = {{0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {0.57735027f, 0.57735027f, -0.57735027f}};

TVec3 Along(const TVec3& p, const TVec3& d, float s) { return Vec3(p.x + d.x * s, p.y + d.y * s, p.z + d.z * s); }

}  // namespace

TEST_F(PickFromInsideTest, APickFromInsideABodyReportsTheNextBodyItEnters) {
  const TVec3 centre = Vec3(2, 1, -3);
  for (const PickShape& shape : kPickShapes) {
    for (const TVec3& d : kPickDirections) {
      SCOPED_TRACE(testing::Message() << shape.name << " along " << d.x << ", " << d.y << ", " << d.z);
      TBody* body = shape.make();
      body->SetScale(shape.scale);
      body->SetPosition(centre);
      body->SetCollisionType(1, 0);
      // The next body: a ball of radius 1 centred 5 along the ray, entered 4 along it.
      TBody* next = CreateBodySphere(1);
      next->SetPosition(Along(centre, d, 5));
      next->SetCollisionType(1, 0);

      // From outside, back through the centre: the body, facing the ray;
      // how far the body reaches behind the centre.
      float behind = 0;
      {
        TVec3 a = Along(centre, d, -3), b = Along(centre, d, 3);
        TPick* pick = NewtonLinePick2(a, b, 0, 1);
        ASSERT_NE(pick, nullptr);
        EXPECT_EQ(pick->entity.Get(), body);
        EXPECT_LT(pick->nx * d.x + pick->ny * d.y + pick->nz * d.z, 0);
        behind = (centre.x - pick->x) * d.x + (centre.y - pick->y) * d.y + (centre.z - pick->z) * d.z;
        EXPECT_GT(behind, 0.2f);
        TVec3 position, normal;
        EXPECT_EQ(body->RayCast(a, b, position, normal, 0, 1), 1);
      }
      // From the centre, and near the face behind it.
      for (float from : {0.0f, -0.97f * behind}) {
        SCOPED_TRACE(testing::Message() << "from " << from << " along the ray");
        TVec3 a = Along(centre, d, from), b = Along(centre, d, 10);
        TPick* pick = NewtonLinePick2(a, b, 0, 1);
        ASSERT_NE(pick, nullptr);
        EXPECT_EQ(pick->entity.Get(), next);
        const TVec3 enters = Along(centre, d, 4);
        EXPECT_NEAR(pick->x, enters.x, 1e-4f);
        EXPECT_NEAR(pick->y, enters.y, 1e-4f);
        EXPECT_NEAR(pick->z, enters.z, 1e-4f);
        EXPECT_NEAR(pick->nx * d.x + pick->ny * d.y + pick->nz * d.z, -1, 1e-4f);
        TVec3 position, normal;
        EXPECT_EQ(body->RayCast(a, b, position, normal, 0, 1), 0);
      }
      body->Free();
      next->Free();
    }
  }
}
