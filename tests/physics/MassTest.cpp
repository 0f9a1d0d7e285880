// How a body's mass and inertia shape its answer to forces and torques.
#include "PhysicsTestSupport.h"
#include "core/MathTestUtil.h"

namespace {
class MassTest : public PhysicsTest {
protected:
  // Spins body with torque (degrees) for 30 steps of its own, gravity off;
  // returns its angular velocity in degrees per second.
  TVec3 SpinUp(TBody* body, const TVec3& torque) {
    SetBodyGravityMode(body, 0);
    for (int i = 0; i < 30; ++i) {
      body->AddTorque(torque, 1);
      world->Update(1);
    }
    return body->GetOmega(1);
  }
};
}  // namespace

TEST_F(MassTest, AScaledBodyTurnsLikeABodyBuiltAtThatSize) {
  // Each scaled body is set beside one built at its scaled size with the same
  // mass; under the same torque both turn alike. (The inertia of the unscaled
  // shape made the unit box scaled x4 turn 16 times faster.)
  enum Order { kMassFirst, kScaleFirst, kScaledAfterAStep };
  struct Case {
    const char* name;
    TVec3 scale, torque;
    Order order;
  } cases[] = {
      {"box x4, mass then scale", Vec3(4, 4, 4), Vec3(0, 90, 0), kMassFirst},
      {"box x4, scale then mass", Vec3(4, 4, 4), Vec3(0, 90, 0), kScaleFirst},
      {"box x4, scaled after moving", Vec3(4, 4, 4), Vec3(0, 90, 0), kScaledAfterAStep},
      {"box stretched along y, turned about x", Vec3(1, 4, 1), Vec3(90, 0, 0), kMassFirst},
      {"box stretched along y, turned about y", Vec3(1, 4, 1), Vec3(0, 90, 0), kScaleFirst},
      {"box flattened, turned about z", Vec3(3, 0.5f, 2), Vec3(0, 0, 90), kMassFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBody* built = CreateBodyBox(c.scale.x, c.scale.y, c.scale.z);
    built->SetMass(2);
    TBody* scaled = CreateBodyBox(1, 1, 1);
    scaled->SetPosition(Vec3(20, 0, 0));
    if (c.order == kMassFirst) scaled->SetMass(2);
    if (c.order == kScaledAfterAStep) {
      scaled->SetMass(2);
      SetBodyGravityMode(scaled, 0);
      world->Update(1);
    }
    scaled->SetScale(c.scale);
    if (c.order == kScaleFirst) scaled->SetMass(2);
    const TVec3 want = SpinUp(built, c.torque), got = SpinUp(scaled, c.torque);
    ASSERT_GT(want.Length(), 1.0f);
    EXPECT_TRUE(VecNear(got, want, want.Length() * 0.02f)) << got.x << " " << got.y << " " << got.z << " against "
                                                            << want.x << " " << want.y << " " << want.z;
    built->Free();
    scaled->Free();
  }
}

TEST_F(MassTest, NothingAddedToABodyWithoutMassLaunchesItOnceItHasMass) {
  // Two seconds of pushes on a body without mass; then it is given mass.
  // (They used to wait and all act at once: 100 N for 120 frames, then mass
  // 1, gave 199.8 m/s upwards.)
  struct Case {
    const char* name;
    void (*push)(TBody*);
    bool massFirst;  // had mass while the first push came, then lost it
  } cases[] = {
      {"force", [](TBody* b) { b->AddForce(Vec3(0, 100, 0), 1); }, false},
      {"set force", [](TBody* b) { b->SetForce(Vec3(0, 100, 0), 1); }, false},
      {"torque", [](TBody* b) { b->AddTorque(Vec3(0, 0, 9000), 1); }, false},
      {"set torque", [](TBody* b) { b->SetTorque(Vec3(0, 0, 9000), 1); }, false},
      {"force at a point", [](TBody* b) { b->AddForceAtPosition(Vec3(0, 100, 0), Vec3(1, 0, 0)); }, false},
      {"force, mass taken away after it", [](TBody* b) { b->AddForce(Vec3(0, 100, 0), 1); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBody* body = CreateBodyBox(1, 1, 1);
    SetBodyGravityMode(body, 0);
    if (c.massFirst) {
      body->SetMass(1);
      c.push(body);
      body->SetMass(0);
    }
    for (int i = 0; i < 120; ++i) {
      c.push(body);
      world->Update(1);
    }
    EXPECT_TRUE(VecNear(body->mat.Translation(), Vec3(0, 0, 0)));
    body->SetMass(1);
    world->Update(1);
    EXPECT_LT(body->GetVelocity(1).Length(), 0.01f);
    EXPECT_LT(body->GetOmega(1).Length(), 0.1f);
    // With mass, a push moves it (100 N on 1 kg for 1/60 s: 1.67 m/s).
    c.push(body);
    world->Update(1);
    EXPECT_GT(body->GetVelocity(1).Length() + Radians(body->GetOmega(1).Length()), 1.0f);
    body->Free();
  }
}
