// Bodies whose entity mirrors them with a negative scale: the physics
// library turns only proper rotations, so the mirror lives in the shape,
// and the body keeps the heading it was given and is drawn as placed.
#include <cmath>

#include "PhysicsTestSupport.h"
#include "physics/NewtonBinding.h"
#include "physics/Shape.h"

namespace {

float FirstHit(const NewtonBody*, const float*, int, void* user, float t) {
  *static_cast<float*>(user) = std::min(*static_cast<float*>(user), t);
  return t;
}

// Whether a world ray through p along dir (both ways, 3 m) meets anything.
bool Meets(TWorld* world, const TVec3& p, const TVec3& dir) {
  const float a[3] = {p.x - dir.x * 3, p.y - dir.y * 3, p.z - dir.z * 3};
  const float b[3] = {p.x + dir.x * 3, p.y + dir.y * 3, p.z + dir.z * 3};
  float t = 2;
  NewtonWorldRayCast(world->newtonWorld, a, b, FirstHit, &t, nullptr);
  return t <= 1;
}

}  // namespace

TEST_F(PhysicsTest, AMirroredBodyKeepsItsHeadingAndItsMirror) {
  // A unit box with an upright cylinder beside it, off every axis of the
  // box: mirrored, the cylinder stands on the other side of that axis.
  const float pos[3] = {1.5f, 0.8f, 1.2f};
  Ref<TShape> parts[] = {CreateShapeBox(1, 1, 1), CreateShapeCylinder(0.3f, 1, pos)};
  TShape* list[] = {parts[0].Get(), parts[1].Get()};
  Ref<TShape> shape = CreateShapeCompound(list, 2);
  const TVec3 scales[] = {Vec3(-1, 1, 1), Vec3(1, -1, 1), Vec3(1, 1, -1), Vec3(-1, -1, -1), Vec3(-1, -1, 1),
                          Vec3(-2, 1, 0.5f)};
  const TVec3 turns[] = {Vec3(0, 30, 0), Vec3(0, 90, 0), Vec3(20, 45, 0), Vec3(-35, 120, 10)};
  for (float mass : {1.0f, 0.0f}) {
    for (const TVec3& s : scales) {
      for (const TVec3& r : turns) {
        SCOPED_TRACE(testing::Message() << "mass " << mass << " scale " << s.x << "," << s.y << "," << s.z << " turn "
                                        << r.x << "," << r.y << "," << r.z);
        world->Clear();
        TBody* body = CreateBodyOfShape(shape, nullptr);
        body->SetMass(mass);
        SetBodyGravityMode(body, 0);
        body->SetScale(s);
        body->SetRotation(r);
        body->SetPosition(Vec3(3, 5, -2));
        const TMat4 placed = body->mat;
        UpdateWorld(10);
        // Drawn as placed: heading, mirror and place.
        for (int k = 0; k < 16; ++k) EXPECT_NEAR(body->mat.Pointer()[k], placed.Pointer()[k], 2e-3f) << k;
        // The library's shape is where the drawn one is: a ray along the
        // cylinder's axis through its centre meets it, one through where an
        // unmirrored cylinder would stand meets nothing.
        const TVec3 axis = Vec3(placed.jx, placed.jy, placed.jz).Normalize();
        auto at = [&](float x, float y, float z) {
          return Vec3(placed.tx + placed.ix * x + placed.jx * y + placed.kx * z,
                      placed.ty + placed.iy * x + placed.jy * y + placed.ky * z,
                      placed.tz + placed.iz * x + placed.jz * y + placed.kz * z);
        };
        EXPECT_TRUE(Meets(world.Get(), at(pos[0], pos[1], pos[2]), axis));
        EXPECT_FALSE(Meets(world.Get(), at(-pos[0], pos[1], pos[2]), axis));
        EXPECT_FALSE(Meets(world.Get(), at(pos[0], pos[1], -pos[2]), axis));
      }
    }
  }
}

TEST_F(PhysicsTest, AMirroredBodyFallsAndLandsAsItsUnmirroredTwin) {
  // A 2 x 0.5 x 1 box dropped 0.5 m onto the floor turns a little as it
  // lands; mirrored, it lands the same, mirrored as placed.
  for (float yaw : {30.0f, 90.0f}) {
    TMat4 twin;
    for (const TVec3& s : {Vec3(1, 1, 1), Vec3(-1, 1, 1), Vec3(1, 1, -1), Vec3(-1, -1, -1)}) {
      SCOPED_TRACE(testing::Message() << "scale " << s.x << "," << s.y << "," << s.z << " yaw " << yaw);
      world->Clear();
      Floor();
      TBody* box = Box(Vec3(0.4f, 1, -0.3f), Vec3(2, 0.5f, 1), 1);
      box->SetScale(s);
      box->SetRotation(Vec3(0, yaw, 0));
      UpdateWorld(90);
      if (s.x > 0 && s.y > 0 && s.z > 0) {
        twin = box->mat;
        continue;
      }
      const float* m = box->mat.Pointer();
      const float* t = twin.Pointer();
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(m[k], t[k] * s.x, 2e-3f) << k;
        EXPECT_NEAR(m[4 + k], t[4 + k] * s.y, 2e-3f) << k;
        EXPECT_NEAR(m[8 + k], t[8 + k] * s.z, 2e-3f) << k;
        // Where it comes to rest differs by the order of its contacts.
        EXPECT_NEAR(m[12 + k], t[12 + k], 0.15f) << k;
      }
      EXPECT_NEAR(box->mat.ty, 0.25f, 0.02f);
    }
  }
}
