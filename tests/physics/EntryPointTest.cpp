// Every physics entry point the engine calls, listed by name: each must be
// exported by the library we build and bound by the engine's binding to that
// very export. A call through an entry point that is missing from either ends
// the program with "Attempt to call uninitialized function pointer" the first
// time the engine reaches it (a vehicle, a shape file, a terrain), so the list
// is checked here, by name, not through the binding's own list.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/FileSystem.h"
#include "core/Library.h"
#include "physics/JointLibrary.h"
#include "physics/NewtonBinding.h"

namespace {

struct EntryPoint {
  const char* name;
  void* bound;  // what the binding's pointer holds
};

#define ENTRY(name) EntryPoint{#name, reinterpret_cast<void*>(name)}

// Read after the binding has loaded its library: the pointers change then.
std::vector<EntryPoint> CalledNewtonEntryPoints() {
  return {
      // Worlds, steps and the world lock.
      ENTRY(NewtonCreate), ENTRY(NewtonDestroy), ENTRY(NewtonUpdate), ENTRY(NewtonSetSolverModel),
      ENTRY(NewtonSetPlatformArchitecture), ENTRY(NewtonWorldCriticalSectionLock),
      ENTRY(NewtonWorldCriticalSectionUnlock), ENTRY(NewtonSetThreadsCount), ENTRY(NewtonGetThreadsCount),
      ENTRY(NewtonSetFrictionModel), ENTRY(NewtonSetWorldSize), ENTRY(NewtonWorldGetFirstBody),
      ENTRY(NewtonWorldGetNextBody),
      // Picks.
      ENTRY(NewtonWorldRayCast), ENTRY(NewtonWorldConvexCast),
      // Materials and contacts.
      ENTRY(NewtonMaterialGetDefaultGroupID), ENTRY(NewtonMaterialSetCollisionCallback),
      ENTRY(NewtonMaterialGetContactNormalSpeed), ENTRY(NewtonMaterialGetContactForce),
      ENTRY(NewtonMaterialGetContactPositionAndNormal), ENTRY(NewtonMaterialSetContactSoftness),
      ENTRY(NewtonMaterialSetContactElasticity), ENTRY(NewtonMaterialSetContactFrictionCoef),
      ENTRY(NewtonMaterialSetContactNormalDirection), ENTRY(NewtonContactJointGetFirstContact),
      ENTRY(NewtonContactJointGetNextContact), ENTRY(NewtonContactJointRemoveContact),
      ENTRY(NewtonContactGetMaterial),
      // Shapes, shape files, trees and height fields.
      ENTRY(NewtonCreateNull), ENTRY(NewtonCreateSphere), ENTRY(NewtonCreateBox), ENTRY(NewtonCreateCone),
      ENTRY(NewtonCreateCapsule), ENTRY(NewtonCreateCylinder), ENTRY(NewtonCreateChamferCylinder),
      ENTRY(NewtonConvexCollisionCalculateInertialMatrix), ENTRY(NewtonCollisionMakeUnique),
      ENTRY(NewtonReleaseCollision), ENTRY(NewtonCreateCompoundCollision),
      ENTRY(NewtonCreateCollisionFromSerialization), ENTRY(NewtonCollisionSerialize),
      ENTRY(NewtonCollisionGetInfo), ENTRY(NewtonCreateHeightFieldCollision), ENTRY(NewtonCreateTreeCollision),
      ENTRY(NewtonTreeCollisionBeginBuild), ENTRY(NewtonTreeCollisionAddFace), ENTRY(NewtonTreeCollisionEndBuild),
      ENTRY(NewtonTreeCollisionGetVertexListIndexListInAABB), ENTRY(NewtonCollisionSupportVertex),
      ENTRY(NewtonCollisionRayCast), ENTRY(NewtonCollisionForEachPolygonDo),
      // Bodies.
      ENTRY(NewtonCreateBody), ENTRY(NewtonDestroyBody), ENTRY(NewtonBodyAddForce), ENTRY(NewtonBodyAddTorque),
      ENTRY(NewtonBodySetMatrix), ENTRY(NewtonBodySetMassMatrix), ENTRY(NewtonBodySetMaterialGroupID),
      ENTRY(NewtonBodySetContinuousCollisionMode), ENTRY(NewtonBodySetOmega), ENTRY(NewtonBodySetVelocity),
      ENTRY(NewtonBodySetCentreOfMass), ENTRY(NewtonBodySetLinearDamping), ENTRY(NewtonBodySetAngularDamping),
      ENTRY(NewtonBodySetUserData), ENTRY(NewtonBodyGetSleepState), ENTRY(NewtonBodySetAutoSleep),
      ENTRY(NewtonBodyGetFreezeState), ENTRY(NewtonBodySetFreezeState), ENTRY(NewtonBodySetTransformCallback),
      ENTRY(NewtonBodySetForceAndTorqueCallback), ENTRY(NewtonBodyGetCollision),
      ENTRY(NewtonBodyGetContinuousCollisionMode), ENTRY(NewtonBodyGetMatrix), ENTRY(NewtonBodyGetOmega),
      ENTRY(NewtonBodyGetVelocity), ENTRY(NewtonBodyGetCentreOfMass), ENTRY(NewtonBodyGetAABB),
      // The user data, read as an engine object; its reading as an address
      // goes through this slot.
      EntryPoint{"NewtonBodyGetUserData", reinterpret_cast<void*>(NewtonBodyGetUserData_)},
      // Joints.
      ENTRY(NewtonJointGetBody0), ENTRY(NewtonJointGetBody1), ENTRY(NewtonJointSetStiffness),
      ENTRY(NewtonDestroyJoint), ENTRY(NewtonConstraintCreateBall), ENTRY(NewtonBallSetConeLimits),
      ENTRY(NewtonConstraintCreateHinge), ENTRY(NewtonConstraintCreateSlider),
      ENTRY(NewtonConstraintCreateCorkscrew), ENTRY(NewtonConstraintCreateUniversal),
      ENTRY(NewtonConstraintCreateUpVector),
  };
}

std::vector<EntryPoint> CalledJointLibraryEntryPoints() {
  return {
      ENTRY(CreateCustomMultiBodyVehicle),      ENTRY(CustomMultiBodyVehicleAddTire),
      ENTRY(CustomMultiBodyVehicleGetTireBody), ENTRY(CustomMultiBodyVehicleApplyTorque),
      ENTRY(CustomMultiBodyVehicleApplySteering),
  };
}

#undef ENTRY

// Each entry point is exported by the library file and bound to that export.
void ExpectExportedAndBound(const std::string& file, const std::vector<EntryPoint>& entries) {
  TLibrary lib;
  ASSERT_TRUE(lib.Load(file)) << lib.Error();
  for (const EntryPoint& e : entries) {
    void* exported = lib.Symbol(e.name);
    EXPECT_NE(exported, nullptr) << e.name << " is not exported by " << file;
    EXPECT_EQ(e.bound, exported) << e.name << " is not bound to the library's export";
  }
}

}  // namespace

TEST(PhysicsEntryPoints, EveryCalledEntryPointIsExportedAndBound) {
  ASSERT_NE(InitNewton(), 0);
  const std::vector<EntryPoint> newton = CalledNewtonEntryPoints();
  EXPECT_EQ(newton.size(), 90u);
  ExpectExportedAndBound(AppDir() + "/libnewton.so", newton);

  ASSERT_NE(InitJointLibrary(), 0);
  ExpectExportedAndBound(AppDir() + "/libJointLibrary.so", CalledJointLibraryEntryPoints());
}

// The entry points nothing calls have slots of one plain type, not their
// exports' signatures: a function is called only through its own type, so
// neither library may export them, and their slots only ever hold the stub.
TEST(PhysicsEntryPoints, UncalledEntryPointsAreNotExported) {
#define NAME(name) #name,
  const std::vector<std::pair<std::string, std::vector<const char*>>> libraries = {
      {AppDir() + "/libnewton.so", {NEWTON_UNCALLED_ENTRY_POINTS(NAME)}},
      {AppDir() + "/libJointLibrary.so", {JOINT_LIBRARY_UNCALLED_ENTRY_POINTS(NAME)}},
  };
#undef NAME
  for (const auto& [file, names] : libraries) {
    TLibrary lib;
    ASSERT_TRUE(lib.Load(file)) << lib.Error();
    EXPECT_FALSE(names.empty()) << file;
    for (const char* name : names) EXPECT_EQ(lib.Symbol(name), nullptr) << name << " is exported by " << file;
  }
}
