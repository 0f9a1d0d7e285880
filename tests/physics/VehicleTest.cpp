// Vehicles of the joint library with their tires, driven through the world
// update with the real physics and joint libraries.
#include <cmath>

#include "PhysicsTestSupport.h"
#include "core/MathTestUtil.h"
#include "physics/Vehicle.h"
#include "physics/detail/Binding.h"
#include "support/FatalText.h"
#include "support/LogCapture.h"
#include "entity/EntitySpace.h"

namespace {

constexpr float kRadius = 0.4f, kSuspension = 0.3f;

class VehicleTest : public PhysicsTest {
protected:
  void TearDown() override {
    vehicle = nullptr;
    PhysicsTest::TearDown();
  }
  // An 800 kg chassis 2 x 0.5 x 4 at p, of collision type 1, with a vehicle
  // and four tires hung 0.4 below its centre (front ones first), with the
  // given spring constant.
  void Car(const TVec3& p, float spring = 85) {
    chassis = Box(p, Vec3(2, 0.5f, 4), 800);
    vehicle = CreateVehicle(chassis);
    ASSERT_NE(vehicle, nullptr);
    for (int i = 0; i < 4; ++i) {
      const TVec3 mount{i % 2 ? 1.0f : -1.0f, -0.4f, i < 2 ? 1.5f : -1.5f};
      TTire* tire = CreateTire(vehicle, mount, 0.3f, kRadius, 20, kSuspension, spring, 3);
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
    if (steer > 0)
      EXPECT_GT(p.x, 0.3f);
    else
      EXPECT_NEAR(p.x, 0, 0.05f);
    // The tires travel with the chassis: drawn under their mounts.
    for (TTire* t : tires) {
      const TVec3 local = TFormPoint(t->mat.Translation(), nullptr, chassis);
      EXPECT_NEAR(local.x, t->mount.x, 0.02f);
      EXPECT_NEAR(local.z, t->mount.z, 0.02f);
      EXPECT_NEAR(local.y, t->mount.y - kSuspension / 2, kSuspension / 2);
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

TEST_F(VehicleTest, AParkedVehicleStaysAtRest) {
  // No torque, no steering, on flat ground: once the springs have settled,
  // nothing moves it (nor reports a speed), soft springs or the usual ones.
  for (float spring : {85.0f, 20.0f}) {
    SCOPED_TRACE(spring);
    world->Clear();
    tires.clear();
    Floor();
    Car(Vec3(0, 1.1f, 0), spring);
    UpdateWorld(180);
    const TVec3 settled = chassis->nextmat.Translation();
    float fastest = 0;
    for (int i = 0; i < 600; ++i) {
      UpdateWorld(1);
      fastest = std::max(fastest, chassis->GetVelocity(1).Length());
    }
    EXPECT_LT(fastest, 0.01f);
    EXPECT_TRUE(VecNear(chassis->nextmat.Translation(), settled, 0.01f));
    for (int i = 0; i < 4; ++i) {
      EXPECT_GT(Hang(i), 0.0f) << i;  // still on its springs
      EXPECT_LT(Hang(i), kSuspension) << i;
    }
  }
}
