// Vehicles of the joint library with their tires, driven through the world
// update with the real physics and joint libraries.
#include <array>
#include <cmath>

#include "PhysicsTestSupport.h"
#include "core/MathTestUtil.h"
#include "physics/Shape.h"
#include "physics/Vehicle.h"
#include "physics/detail/Binding.h"
#include "support/FatalText.h"
#include "support/LogCapture.h"
#include "entity/EntitySpace.h"

namespace {

constexpr float kWheelRadius = 0.4f, kSuspension = 0.3f;

class VehicleTest : public PhysicsTest {
protected:
  void TearDown() override {
    vehicle = nullptr;
    PhysicsTest::TearDown();
  }
  // An 800 kg chassis 2 x 0.5 x 4 at p, of collision type 1, with a vehicle
  // and four tires hung 0.4 below its centre (front ones first), with the
  // given spring constant. A disc chassis is an upright cylinder of radius 1,
  // 0.5 high: a shape turned within its body (cylinders lie along X in the
  // physics library).
  void Car(const TVec3& p, float spring = 85, bool disc = false) {
    if (disc) {
      chassis = TBody::Create(CreateShapeCylinder(1, 0.5f));
      chassis->SetMass(800);
      chassis->SetPosition(p);
      chassis->SetCollisionType(1, 0);
    } else {
      chassis = Box(p, Vec3(2, 0.5f, 4), 800);
    }
    vehicle = CreateVehicle(chassis);
    ASSERT_NE(vehicle, nullptr);
    for (int i = 0; i < 4; ++i) {
      const TVec3 mount{i % 2 ? 1.0f : -1.0f, -0.4f, i < 2 ? 1.5f : -1.5f};
      TTire* tire = CreateTire(vehicle, mount, 0.3f, kWheelRadius, 20, kSuspension, spring, 3);
      ASSERT_NE(tire, nullptr);
      tires.push_back(tire);
    }
  }
  // How far below its mount the tire hangs now (in the chassis's space).
  float Hang(int i) const {
    TTire* t = tires[size_t(i)];
    return t->mount.y - TFormPoint(t->nextmat.Translation(), nullptr, chassis).y;
  }
  float MeanHang() const { return (Hang(0) + Hang(1) + Hang(2) + Hang(3)) / 4; }

  TBody* chassis = nullptr;
  Ref<TVehicle> vehicle;
  std::vector<TTire*> tires;
};

}  // namespace

TEST_F(VehicleTest, DrivesForwardOnPositiveTorqueSteersAndReportsSuspensionTravel) {
  for (float steer : {0.0f, 20.0f}) {
    SCOPED_TRACE(steer);
    world->Clear();
    tires.clear();
    // Wide enough that two seconds of driving (about 10 ahead) stay on it.
    Box(Vec3(0, -0.5f, 0), Vec3(60, 1, 60), 0);
    Car(Vec3(0, 2, 0));
    EXPECT_EQ(chassis->vehicle.Get(), vehicle.Get());
    EXPECT_EQ(vehicle->parent.Get(), chassis);
    EXPECT_EQ(vehicle->tires.Count(), 4u);
    EXPECT_EQ(tires[0]->collisionType, 1.0f);
    EXPECT_TRUE(VecNear(tires[0]->origin, Vec3(-1, 1.6f, 1.5f)));
    // In the air the tires hang at the full suspension length.
    UpdateWorld(1);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(Hang(i), kSuspension, 0.01f) << i;
    // On the ground the springs give.
    UpdateWorld(90);
    const float settled = chassis->nextmat.ty;
    for (int i = 0; i < 4; ++i) {
      EXPECT_LT(Hang(i), kSuspension - 0.01f) << i;
      EXPECT_GT(Hang(i), 0.0f) << i;
    }
    for (int i = 0; i < 2; ++i) SetTireAngle(tires[size_t(i)], steer);
    for (TTire* t : tires) t->AddTorque(Vec3(400, 0, 0));
    UpdateWorld(120);
    const TVec3 p = chassis->nextmat.Translation();
    EXPECT_GT(p.z, 2.0f);
    EXPECT_NEAR(p.y, settled, 0.05f);
    if (steer > 0) {
      // Turned the way a positive yaw turns an entity: its front towards -X.
      EXPECT_LT(p.x, -0.3f);
      EXPECT_LT(chassis->mat.K().x, -0.1f);
    } else {
      EXPECT_NEAR(p.x, 0, 0.05f);
    }
    // The tires travel with the chassis: drawn under their mounts.
    for (TTire* t : tires) {
      const TVec3 local = TFormPoint(t->mat.Translation(), nullptr, chassis);
      EXPECT_NEAR(local.x, t->mount.x, 0.02f);
      EXPECT_NEAR(local.z, t->mount.z, 0.02f);
      // Between hanging at full length and its mount (a tire the turn and
      // the drive unload hangs at full length).
      EXPECT_GT(local.y, t->mount.y - kSuspension - 0.01f);
      EXPECT_LT(local.y, t->mount.y);
    }
  }
}

TEST_F(VehicleTest, TiresTakeTheCallersSpringsWithDefaultsForZero) {
  struct Case {
    float spring;
    float compression;  // of the settled suspension, about g / (4 x spring)
  } cases[] = {{20, 0.12f}, {0, 0.029f}, {85, 0.029f}, {400, 0.006f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.spring);
    world->Clear();
    tires.clear();
    Floor();
    Car(Vec3(0, 1.1f, 0), k.spring);
    UpdateWorld(180);
    EXPECT_NEAR(kSuspension - MeanHang(), k.compression, 0.01f + k.compression * 0.2f);
  }
}

TEST_F(VehicleTest, MovingTheChassisPlacesTheTiresAtTheirMounts) {
  Car(Vec3(10, 0, 0));
  EXPECT_TRUE(VecNear(tires[0]->origin, Vec3(9, -0.4f, 1.5f)));
  UpdateWorld(1);  // also once the world has run
  chassis->SetPosition(Vec3(20, 0, 0));
  EXPECT_TRUE(VecNear(tires[0]->mat.Translation(), Vec3(19, -0.4f, 1.5f), 1e-4f));
  chassis->SetRotation(Vec3(0, 90, 0));
  for (TTire* t : tires) {
    EXPECT_TRUE(VecNear(t->mat.Translation(), TFormPoint(t->mount, chassis, nullptr), 1e-4f));
    EXPECT_TRUE(VecNear(t->mat.K(), chassis->mat.K(), 1e-5f));
  }
}

TEST_F(VehicleTest, FreeingTiresAndVehiclesLeavesEveryList) {
  Floor();
  Car(Vec3(0, 1.1f, 0));
  const size_t bodies = world->bodies.Count();
  // A tire alone: out of its vehicle and the world; the vehicle drives on.
  Ref<TTire> freed(tires[3]);
  freed->Free();
  EXPECT_EQ(vehicle->tires.Count(), 3u);
  EXPECT_EQ(world->bodies.Count(), bodies - 1);
  EXPECT_EQ(freed->newtonBody, nullptr);
  EXPECT_EQ(freed->vehicle, nullptr);
  tires.pop_back();
  UpdateWorld(30);
  // The vehicle: its joint goes first, then its tires.
  FreeJoint(vehicle);
  EXPECT_EQ(vehicle->NewtonJoint, nullptr);
  EXPECT_TRUE(vehicle->tires.IsEmpty());
  EXPECT_EQ(world->bodies.Count(), bodies - 4);
  EXPECT_EQ(chassis->vehicle, nullptr);
  EXPECT_TRUE(chassis->joints.IsEmpty());
  UpdateWorld(60);  // the bare chassis falls onto the floor
  EXPECT_NEAR(chassis->nextmat.ty, 0.25f, 0.05f);
  // Freeing a chassis frees its vehicle and tires.
  tires.clear();
  Car(Vec3(5, 1.1f, 0));
  UpdateWorld(10);
  chassis->Free();
  EXPECT_TRUE(vehicle->tires.IsEmpty());
  EXPECT_EQ(vehicle->NewtonJoint, nullptr);
  EXPECT_EQ(world->bodies.Count(), bodies - 4);
  UpdateWorld(10);
}

TEST_F(VehicleTest, RefusesWhatItCannotBuild) {
  Car(Vec3(0, 1, 0));
  LogCapture log;
  const size_t bodies = world->bodies.Count();
  EXPECT_EQ(CreateTire(vehicle, Vec3(0, -0.4f, 0), 0.3f, 0, 20), nullptr);
  EXPECT_EQ(CreateTire(vehicle, Vec3(0, -0.4f, 0), 0.3f, -1, 20), nullptr);
  EXPECT_EQ(log.Count("Warning: Failed to add tire: the joint library refused it (radius 0.000000)."), 1);
  EXPECT_EQ(vehicle->tires.Count(), 4u);
  EXPECT_EQ(world->bodies.Count(), bodies);
  UpdateWorld(1);
  EXPECT_EQ(FatalText([] { CreateVehicle(nullptr); }), "Attempt to access field or method of Null object in CreateVehicle");
  EXPECT_EQ(FatalText([] { SetTireAngle(nullptr, 1); }), "Attempt to access field or method of Null object in SetTireAngle");
  Ref<TBody> gone(Box(Vec3(5, 1, 0), Vec3(1), 10));
  gone->Free();
  EXPECT_EQ(CreateVehicle(gone), nullptr);
  EXPECT_EQ(log.Count("Warning: Failed to create vehicle: the body has no physics body."), 1);
}

TEST_F(VehicleTest, WithoutTheJointLibraryEveryCallTriesAgain) {
  // No vehicle exists yet, so the library may go.
  TBody* body = Box(Vec3(0, 1, 0), Vec3(1), 10);
  physics_detail::ResetJointLibraryBinding();
  physics_detail::SetJointLibraryPath("/nonexistent/libJointLibrary.so");
  LogCapture log;
  EXPECT_EQ(CreateVehicle(body), nullptr);
  EXPECT_EQ(CreateVehicle(body), nullptr);
  EXPECT_EQ(log.Count("Warning: Failed to initialize joint library."), 2);
  EXPECT_EQ(body->vehicle, nullptr);
  EXPECT_TRUE(body->joints.IsEmpty());
  physics_detail::SetJointLibraryPath("");
  EXPECT_NE(CreateVehicle(body), nullptr);
}

TEST_F(VehicleTest, AParkedVehicleComesToRestWithinTwoSecondsAndStays) {
  // No torque, no steering, on flat ground: two seconds after it was put
  // down, nothing moves it (nor reports a speed) for ten seconds, its tires
  // stay on the ground and on their springs: stiff, usual and soft springs.
  for (float spring : {400.0f, 85.0f, 20.0f}) {
    SCOPED_TRACE(spring);
    world->Clear();
    tires.clear();
    Floor();
    Car(Vec3(0, 1.1f, 0), spring);
    UpdateWorld(120);
    const TVec3 settled = chassis->nextmat.Translation();
    float fastest = 0, turning = 0;
    float lowest[4], highest[4];
    for (int i = 0; i < 4; ++i) lowest[i] = highest[i] = Hang(i);
    for (int step = 0; step < 600; ++step) {
      UpdateWorld(1);
      fastest = std::max(fastest, chassis->GetVelocity(1).Length());
      turning = std::max(turning, chassis->GetOmega(1).Length());
      for (int i = 0; i < 4; ++i) {
        lowest[i] = std::min(lowest[i], Hang(i));
        highest[i] = std::max(highest[i], Hang(i));
      }
    }
    EXPECT_LT(fastest, 0.01f);
    EXPECT_LT(turning, 0.5f);  // degrees a second
    EXPECT_TRUE(VecNear(chassis->nextmat.Translation(), settled, 0.01f));
    for (int i = 0; i < 4; ++i) {
      EXPECT_GT(lowest[i], 0.0f) << i;  // still on its springs
      EXPECT_LT(highest[i], kSuspension) << i;
      EXPECT_LT(highest[i] - lowest[i], 0.005f) << i;
    }
  }
}

TEST_F(VehicleTest, AParkedVehicleHoldsAcrossASlope) {
  // The slope falls towards -X, across the car: the tires' side grip
  // (friction 2) holds it, however long it stands.
  for (float slope : {5.0f, 10.0f, 20.0f}) {
    SCOPED_TRACE(slope);
    world->Clear();
    tires.clear();
    const float a = Radians(slope);
    const TVec3 normal{-std::sin(a), std::cos(a), 0};
    TBody* ground = Box(normal.Scale(-0.5f), Vec3(20, 1, 20), 0);
    ground->SetRotation(Vec3(0, 0, slope));
    // Standing on the slope, on its tires.
    Car(normal.Scale(1.1f));
    chassis->SetRotation(Vec3(0, 0, slope));
    UpdateWorld(120);
    const TVec3 settled = chassis->nextmat.Translation();
    float fastest = 0;
    for (int step = 0; step < 300; ++step) {
      UpdateWorld(1);
      fastest = std::max(fastest, chassis->GetVelocity(1).Length());
    }
    EXPECT_LT(fastest, 0.01f);
    EXPECT_TRUE(VecNear(chassis->nextmat.Translation(), settled, 0.01f));
  }
}

TEST_F(VehicleTest, APushFromRestGainsWhatTheTorqueGives) {
  // Torque 100 on each tire of radius 0.4 pushes with 1,000 along the
  // ground. The vehicle weighs 880 with its tires, whose mass the library
  // does not simulate: from rest the chassis gains 1000 / 800 a second
  // squared, at least 80% of 1000 / 880. On usual and stiff springs.
  const float least = 0.8f * 1000 / 880, most = 1000.0f / 800;
  for (float spring : {85.0f, 400.0f}) {
    SCOPED_TRACE(spring);
    world->Clear();
    tires.clear();
    Box(Vec3(0, -0.5f, 60), Vec3(20, 1, 200), 0);
    Car(Vec3(0, 1.1f, 0), spring);
    UpdateWorld(120);
    const float start = chassis->nextmat.tz;
    for (TTire* t : tires) t->AddTorque(Vec3(100, 0, 0));
    UpdateWorld(60);
    const TVec3 v = chassis->GetVelocity(1);
    EXPECT_GT(v.z, least);
    EXPECT_LT(v.z, most * 1.02f);
    EXPECT_NEAR(v.x, 0, 0.01f);
    UpdateWorld(540);
    const float ran = chassis->nextmat.tz - start;  // in ten seconds
    EXPECT_GT(ran, least * 100 / 2);
    EXPECT_LT(ran, most * 1.02f * 100 / 2);
    EXPECT_NEAR(chassis->nextmat.tx, 0, 0.05f);
  }
}

TEST_F(VehicleTest, TiresAreDrawnAsPlacedSteeredAsYawedAndRollAsTheyDrive) {
  // On a box chassis and on a disc, whose shape the physics library turns
  // within the body: the tires hang below their mounts along the chassis's
  // up and stand as the chassis does.
  for (bool disc : {false, true}) {
    SCOPED_TRACE(disc ? "disc" : "box");
    world->Clear();
    tires.clear();
    Box(Vec3(0, -0.5f, 0), Vec3(60, 1, 60), 0);
    Car(Vec3(0, 1.1f, 0), 85, disc);
    // The axes of the tire as drawn, in the chassis's space as drawn.
    auto axes = [&](TTire* t) {
      const TMat4& c = chassis->mat;
      auto local = [&](const TVec3& v) { return TVec3{v.Dot(c.I()), v.Dot(c.J()), v.Dot(c.K())}; };
      return std::array<TVec3, 3>{local(t->mat.I()), local(t->mat.J()), local(t->mat.K())};
    };
    for (int frames : {0, 1, 60}) {
      SCOPED_TRACE(frames);
      UpdateWorld(frames);
      for (TTire* t : tires) {
        const auto a = axes(t);
        EXPECT_TRUE(VecNear(a[0], Vec3(1, 0, 0), 1e-3f));
        EXPECT_TRUE(VecNear(a[2], Vec3(0, 0, 1), 1e-3f));
        const TVec3 at = TFormPoint(t->nextmat.Translation(), nullptr, chassis);
        EXPECT_NEAR(at.x, t->mount.x, 1e-3f);
        EXPECT_NEAR(at.z, t->mount.z, 1e-3f);
      }
    }
    for (int i = 0; i < 4; ++i) {
      EXPECT_GT(Hang(i), 0.0f) << i;  // on its spring
      EXPECT_LT(Hang(i), kSuspension) << i;
    }
    EXPECT_NEAR(chassis->nextmat.jy, 1, 1e-3f);  // standing level
    // Steered 20: turned as an entity turned by yaw 20.
    SetTireAngle(tires[0], 20);
    UpdateWorld(2);  // (drawn a step behind the library)
    const float s = std::sin(Radians(20.0f)), c = std::cos(Radians(20.0f));
    EXPECT_TRUE(VecNear(axes(tires[0])[2], Vec3(-s, 0, c), 1e-3f));
    EXPECT_TRUE(VecNear(axes(tires[0])[0], Vec3(c, 0, s), 1e-3f));
    EXPECT_TRUE(VecNear(axes(tires[1])[2], Vec3(0, 0, 1), 1e-3f));
    SetTireAngle(tires[0], 0);
    // Driving forward about a radian of a turn, a tire's top rolls forward by
    // the distance over the radius.
    const float start = chassis->mat.tz;
    for (TTire* t : tires) t->AddTorque(Vec3(100, 0, 0));
    for (int frame = 0; frame < 120 && chassis->nextmat.tz - start < 0.4f; ++frame) UpdateWorld(1);
    ASSERT_GE(chassis->nextmat.tz - start, 0.4f);
    for (TTire* t : tires) t->AddTorque(Vec3(0, 0, 0));
    const float turned = (chassis->mat.tz - start) / kWheelRadius;
    for (TTire* t : tires) {
      const auto a = axes(t);
      EXPECT_TRUE(VecNear(a[1], Vec3(0, std::cos(turned), std::sin(turned)), 0.05f));
    }
  }
}

TEST_F(VehicleTest, TiresTurnedWhereTheyArePlacedStaySoAndRollAboutTheirAxles) {
  // Wheels are often hung turned: the left ones round about their vertical so
  // their rims face out, one rolled on its axle. Each is drawn as it was put,
  // at every step, and turns from there about its axle as it rolls. A chassis
  // turned 90 degrees, so that no axis of the tire lines up with the world's.
  Box(Vec3(0, -0.5f, 0), Vec3(60, 1, 60), 0);
  Car(Vec3(0, 1.1f, 0));
  chassis->SetRotation(Vec3(0, 90, 0));
  const float c30 = std::cos(Radians(30.0f)), s30 = std::sin(Radians(30.0f));
  // The tires' axes in the chassis's space: left ones (front and rear) turned
  // round, the right front one as the chassis, the right rear one rolled 30
  // degrees on its axle.
  using Axes = std::array<TVec3, 3>;
  const Axes round{Vec3(-1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, -1)};
  const Axes placed[4] = {round,
                          {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)},
                          round,
                          {Vec3(1, 0, 0), Vec3(0, c30, s30), Vec3(0, -s30, c30)}};
  for (int i = 0; i < 4; ++i) {
    TTire* t = tires[size_t(i)];
    TMat4 m = t->mat;
    const TVec3 ax = TFormVector(placed[i][0], chassis, nullptr), ay = TFormVector(placed[i][1], chassis, nullptr),
                az = TFormVector(placed[i][2], chassis, nullptr);
    m.ix = ax.x, m.iy = ax.y, m.iz = ax.z;
    m.jx = ay.x, m.jy = ay.y, m.jz = ay.z;
    m.kx = az.x, m.ky = az.y, m.kz = az.z;
    t->SetMatrix(m);
  }
  // The axes of the tire as drawn, in the chassis's space as drawn.
  auto axes = [&](TTire* t) {
    auto local = [&](const TVec3& v) { return TFormVector(v, nullptr, chassis); };
    return Axes{local(t->mat.I()), local(t->mat.J()), local(t->mat.K())};
  };
  for (int frames : {0, 1, 1, 10, 60}) {
    SCOPED_TRACE(frames);
    UpdateWorld(frames);
    for (int i = 0; i < 4; ++i) {
      const Axes a = axes(tires[size_t(i)]);
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(VecNear(a[k], placed[i][k], 1e-3f)) << i << " axis " << k;
    }
  }
  // Driving forward, each tire turns by the distance over its radius about
  // the chassis's X (its axle), whichever way it was put.
  const TVec3 start = chassis->mat.Translation();
  for (TTire* t : tires) t->AddTorque(Vec3(100, 0, 0));
  for (int frame = 0; frame < 120 && chassis->nextmat.Translation().DistanceTo(start) < 0.4f; ++frame)
    UpdateWorld(1);
  for (TTire* t : tires) t->AddTorque(Vec3(0, 0, 0));
  const float turned = chassis->mat.Translation().DistanceTo(start) / kWheelRadius;
  ASSERT_GT(turned, 0.9f);
  const float c = std::cos(turned), s = std::sin(turned);
  for (int i = 0; i < 4; ++i) {
    const Axes a = axes(tires[size_t(i)]);
    for (int k = 0; k < 3; ++k) {
      const TVec3& p = placed[i][k];
      EXPECT_TRUE(VecNear(a[k], Vec3(p.x, p.y * c - p.z * s, p.y * s + p.z * c), 0.05f)) << i << " axis " << k;
    }
  }
  // Placing the chassis places its tires turned as it is, and they stay so
  // (spinning on about their axles).
  chassis->SetPosition(Vec3(5, 1.1f, 0));
  for (int frames : {0, 2}) {
    SCOPED_TRACE(frames);
    UpdateWorld(frames);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(VecNear(axes(tires[size_t(i)])[0], Vec3(1, 0, 0), 1e-3f)) << i;
  }
}

TEST_F(VehicleTest, TiresMirroredWhereTheyArePlacedAreDrawnSoFromTheFirstStep) {
  // Left tires mirrored by their scale (-1, 1, 1) so their rims face out, on
  // a chassis at yaw 90: a mirror has no rotation to read back from the
  // matrix, yet each tire is drawn as placed at every step (the library turns
  // the wheel, the tire's scale mirrors it).
  Box(Vec3(0, -0.5f, 0), Vec3(60, 1, 60), 0);
  Car(Vec3(0, 1.1f, 0));
  chassis->SetRotation(Vec3(0, 90, 0));
  for (TTire* t : tires)
    if (t->mount.x < 0) t->SetScale(Vec3(-1, 1, 1));
  for (int frames : {0, 1, 1, 10}) {
    SCOPED_TRACE(frames);
    UpdateWorld(frames);
    for (TTire* t : tires) {
      const float x = t->mount.x < 0 ? -1.0f : 1.0f;
      EXPECT_TRUE(VecNear(TFormVector(t->mat.I(), nullptr, chassis), Vec3(x, 0, 0), 1e-3f)) << t->mount.x;
      EXPECT_TRUE(VecNear(TFormVector(t->mat.J(), nullptr, chassis), Vec3(0, 1, 0), 1e-3f)) << t->mount.x;
      EXPECT_TRUE(VecNear(TFormVector(t->mat.K(), nullptr, chassis), Vec3(0, 0, 1), 1e-3f)) << t->mount.x;
    }
  }
}
