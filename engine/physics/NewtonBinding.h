#pragma once
// The engine's binding of the physics library (libnewton.so, loaded by name
// from the program's folder). Every entry point is a pointer named after the
// library export it holds; until InitNewton binds it, and for an export the
// library lacks, it holds a stub that raises
// FatalError("Attempt to call uninitialized function pointer") when called.
#include <cstdint>
#include <string>

#define NEWTON_NO_PROTOTYPES
#include "physics-lib/Newton.h"

#include "core/Object.h"

// The library's handle types exist as names only; the engine passes raw
// handles (NewtonBody* and friends).
class TNewtonBody {};
class TNewtonJoint {};
class TNewtonCollision {};
class TNewtonWorld {};

// Record mirrors: engine objects whose record part has the library's layout
// (from the shared header, so offsets agree on every platform). Record() is
// the address handed to the library; a new mirror has every field 0.
class TNewtonCollisionInfoRecordTag : public Object, public NewtonCollisionInfoRecord {
public:
  TNewtonCollisionInfoRecordTag() : NewtonCollisionInfoRecord{} {}
  NewtonCollisionInfoRecord* Record() { return this; }
};
class TNewtonHeightFieldCollisionTag : public TNewtonCollisionInfoRecordTag {};
class TNewtonWorldConvexCastReturnInfoTag : public Object, public NewtonWorldConvexCastReturnInfo {
public:
  TNewtonWorldConvexCastReturnInfoTag() : NewtonWorldConvexCastReturnInfo{} {}
  NewtonWorldConvexCastReturnInfo* Record() { return this; }
};
class TNewtonHingeSliderUpdateDescTag : public Object, public NewtonHingeSliderUpdateDesc {
public:
  TNewtonHingeSliderUpdateDescTag() : NewtonHingeSliderUpdateDesc{} {}
  NewtonHingeSliderUpdateDesc* Record() { return this; }
};

// The entry points the engine calls.
#define NEWTON_BINDING_DECLARE(ret, name, params) extern ret(*name) params;
#define NEWTON_BINDING_SKIP(ret, name, params)
NEWTON_ENTRY_POINTS(NEWTON_BINDING_DECLARE, NEWTON_BINDING_SKIP)
#undef NEWTON_BINDING_DECLARE
#undef NEWTON_BINDING_SKIP
// The export NewtonBodyGetUserData, read two ways: as an engine object
// (bound to the export) and as a raw address (a function of the binding that
// calls the first slot, so the export is only ever called through its own
// type; it raises the stub's error while the first slot is unbound).
extern void* (*NewtonBodyGetUserData_)(const NewtonBody* body);
extern uint8_t* (*NewtonBodyGetUserDataAsBytePtr)(const NewtonBody* body);

// Entry points bound by name that nothing in the engine calls; our library
// does not export them, so they keep the stub.
using NewtonUncalledEntry = void (*)();
#define NEWTON_UNCALLED_ENTRY_POINTS(X) \
  X(NewtonDestroyAllBodies) \
  X(NewtonGetMemoryUsed) \
  X(NewtonInvalidateCache) \
  X(NewtonCollisionUpdate) \
  X(NewtonGetPlatformArchitecture) \
  X(NewtonSetMultiThreadSolverOnSingleIsland) \
  X(NewtonSetPerformanceClock) \
  X(NewtonReadPerformanceTicks) \
  X(NewtonSetMinimumFrameRate) \
  X(NewtonSetBodyLeaveWorldEvent) \
  X(NewtonSetIslandUpdateEvent) \
  X(NewtonWorldForEachJointDo) \
  X(NewtonWorldForEachBodyInAABBDo) \
  X(NewtonWorldSetUserData) \
  X(NewtonWorldGetUserData) \
  X(NewtonWorldGetVersion) \
  X(NewtonGetBodyCount) \
  X(NewtonIslandGetBody) \
  X(NewtonIslandGetBodyAABB) \
  X(NewtonMaterialCreateGroupID) \
  X(NewtonMaterialDestroyAllGroupID) \
  X(NewtonMaterialGetUserData) \
  X(NewtonMaterialSetSurfaceThickness) \
  X(NewtonMaterialSetContinuousCollisionMode) \
  X(NewtonMaterialSetDefaultSoftness) \
  X(NewtonMaterialSetDefaultElasticity) \
  X(NewtonMaterialSetDefaultCollidable) \
  X(NewtonMaterialSetDefaultFriction) \
  X(NewtonWorldGetFirstMaterial) \
  X(NewtonWorldGetNextMaterial) \
  X(NewtonMaterialGetMaterialPairUserData) \
  X(NewtonMaterialGetContactFaceAttribute) \
  X(NewtonMaterialGetBodyCollisionID) \
  X(NewtonMaterialGetContactTangentDirections) \
  X(NewtonMaterialGetContactTangentSpeed) \
  X(NewtonMaterialSetContactFrictionState) \
  X(NewtonMaterialSetContactNormalAcceleration) \
  X(NewtonMaterialSetContactTangentAcceleration) \
  X(NewtonMaterialContactRotateTangentDirections) \
  X(NewtonCreateConvexHull) \
  X(NewtonCreateConvexHullFromMesh) \
  X(NewtonCreateConvexHullModifier) \
  X(NewtonConvexHullModifierGetMatrix) \
  X(NewtonConvexHullModifierSetMatrix) \
  X(NewtonCollisionIsTriggerVolume) \
  X(NewtonCollisionSetAsTriggerVolume) \
  X(NewtonConvexCollisionSetUserID) \
  X(NewtonConvexCollisionGetUserID) \
  X(NewtonConvexCollisionCalculateVolume) \
  X(NewtonAddCollisionReference) \
  X(NewtonCreateCompoundCollisionFromMesh) \
  X(NewtonCreateUserMeshCollision) \
  X(NewtonCreateSceneCollision) \
  X(NewtonSceneCollisionCreateProxy) \
  X(NewtonSceneCollisionDestroyProxy) \
  X(NewtonSceneProxySetMatrix) \
  X(NewtonSceneProxyGetMatrix) \
  X(NewtonTreeCollisionSetUserRayCastCallback) \
  X(NewtonTreeCollisionGetFaceAtribute) \
  X(NewtonTreeCollisionSetFaceAtribute) \
  X(NewtonStaticCollisionSetDebugCallback) \
  X(NewtonCollisionPointDistance) \
  X(NewtonCollisionClosestPoint) \
  X(NewtonCollisionCollide) \
  X(NewtonCollisionCollideContinue) \
  X(NewtonCollisionCalculateAABB) \
  X(NewtonGetEulerAngle) \
  X(NewtonSetEulerAngle) \
  X(NewtonCalculateSpringDamperAcceleration) \
  X(NewtonBodyCalculateInverseDynamicsForce) \
  X(NewtonBodySetMatrixRecursive) \
  X(NewtonBodySetJointRecursiveCollision) \
  X(NewtonBodySetForce) \
  X(NewtonBodySetTorque) \
  X(NewtonBodySetCollision) \
  X(NewtonBodyGetAutoSleep) \
  X(NewtonBodySetDestructorCallback) \
  X(NewtonBodyGetForceAndTorqueCallback) \
  X(NewtonBodyGetWorld) \
  X(NewtonBodyGetMaterialGroupID) \
  X(NewtonBodyGetJointRecursiveCollision) \
  X(NewtonBodyGetRotation) \
  X(NewtonBodyGetMassMatrix) \
  X(NewtonBodyGetInvMass) \
  X(NewtonBodyGetForce) \
  X(NewtonBodyGetTorque) \
  X(NewtonBodyGetForceAcc) \
  X(NewtonBodyGetTorqueAcc) \
  X(NewtonBodyGetLinearDamping) \
  X(NewtonBodyGetAngularDamping) \
  X(NewtonBodyGetFirstJoint) \
  X(NewtonBodyGetNextJoint) \
  X(NewtonBodyGetFirstContactJoint) \
  X(NewtonBodyGetNextContactJoint) \
  X(NewtonContactJointGetContactCount) \
  X(NewtonBodyAddBuoyancyForce) \
  X(NewtonBodyAddImpulse) \
  X(NewtonJointGetUserData) \
  X(NewtonJointSetUserData) \
  X(NewtonJointGetInfo) \
  X(NewtonJointGetCollisionState) \
  X(NewtonJointSetCollisionState) \
  X(NewtonJointGetStiffness) \
  X(NewtonJointSetDestructor) \
  X(NewtonBallSetUserCallback) \
  X(NewtonBallGetJointAngle) \
  X(NewtonBallGetJointOmega) \
  X(NewtonBallGetJointForce) \
  X(NewtonHingeSetUserCallback) \
  X(NewtonHingeGetJointAngle) \
  X(NewtonHingeGetJointOmega) \
  X(NewtonHingeGetJointForce) \
  X(NewtonHingeCalculateStopAlpha) \
  X(NewtonSliderSetUserCallback) \
  X(NewtonSliderGetJointPosit) \
  X(NewtonSliderGetJointVeloc) \
  X(NewtonSliderGetJointForce) \
  X(NewtonSliderCalculateStopAccel) \
  X(NewtonCorkscrewSetUserCallback) \
  X(NewtonCorkscrewGetJointPosit) \
  X(NewtonCorkscrewGetJointAngle) \
  X(NewtonCorkscrewGetJointVeloc) \
  X(NewtonCorkscrewGetJointOmega) \
  X(NewtonCorkscrewGetJointForce) \
  X(NewtonCorkscrewCalculateStopAlpha) \
  X(NewtonCorkscrewCalculateStopAccel) \
  X(NewtonUniversalSetUserCallback) \
  X(NewtonUniversalGetJointAngle0) \
  X(NewtonUniversalGetJointAngle1) \
  X(NewtonUniversalGetJointOmega0) \
  X(NewtonUniversalGetJointOmega1) \
  X(NewtonUniversalGetJointForce) \
  X(NewtonUniversalCalculateStopAlpha0) \
  X(NewtonUniversalCalculateStopAlpha1) \
  X(NewtonUpVectorGetPin) \
  X(NewtonUpVectorSetPin) \
  X(NewtonConstraintCreateUserJoint) \
  X(NewtonUserJointSetFeedbackCollectorCallback) \
  X(NewtonUserJointAddLinearRow) \
  X(NewtonUserJointAddAngularRow) \
  X(NewtonUserJointAddGeneralRow) \
  X(NewtonUserJointSetRowMinimumFriction) \
  X(NewtonUserJointSetRowMaximumFriction) \
  X(NewtonUserJointSetRowAcceleration) \
  X(NewtonUserJointSetRowSpringDamperAcceleration) \
  X(NewtonUserJointSetRowStiffness) \
  X(NewtonUserJointGetRowForce) \
  X(NewtonMeshCreate) \
  X(NewtonMeshCreateFromCollision) \
  X(NewtonMeshDestroy) \
  X(NewtonMeshCalculateVertexNormals) \
  X(NewtonMeshApplySphericalMapping) \
  X(NewtonMeshApplyBoxMapping) \
  X(NewtonMeshApplyCylindricalMapping) \
  X(NewtonMeshPlaneClip) \
  X(NewtonMeshBeginFace) \
  X(NewtonMeshAddFace) \
  X(NewtonMeshEndFace) \
  X(NewtonMeshGetVertexCount) \
  X(NewtonMeshGetVertexStreams) \
  X(NewtonMeshGetIndirectVertexStreams) \
  X(NewtonMeshFirstMaterial) \
  X(NewtonMeshNextMaterial) \
  X(NewtonMeshMaterialGetMaterial) \
  X(NewtonMeshMaterialGetIndexCount) \
  X(NewtonMeshMaterialGetIndexStream) \
  X(NewtonMeshMaterialGetIndexStreamShort)
#define NEWTON_BINDING_DECLARE_UNCALLED(name) extern NewtonUncalledEntry name;
NEWTON_UNCALLED_ENTRY_POINTS(NEWTON_BINDING_DECLARE_UNCALLED)
#undef NEWTON_BINDING_DECLARE_UNCALLED

// Loads the library from the program's folder and binds every entry point,
// once; returns the module handle, or 0 when it cannot be loaded (a failure
// is remembered and never retried).
intptr_t InitNewton();
// Why the library could not be loaded, in the system loader's words (which
// name the file); empty unless InitNewton has failed.
const std::string& NewtonLoadError();
// Unloads the library and puts every entry point back to the stub.
void EndNewton();
// The engine object stored as the body's user data; Null when it has none.
Object* NewtonBodyGetUserData(const NewtonBody* body);
// Calls callback for every body of the world, fetching the next body after
// the callback has returned for the current one.
void NewtonWorldForEachBodyDo(const NewtonWorld* world, void (*callback)(const NewtonBody* body));

// The entity layer's body entries (EntityHooks), filled in by the engine's
// start-up. Each calls the library's entry point as bound at the time of the
// call, so an unbound library fails as a direct call would.
// Clears body's user data (its entity lets go of it), then destroys it.
void DestroyEntityBody(NewtonWorld* world, NewtonBody* body);
// The body's matrix, 16 floats in TMat4 order.
void SetEntityBodyMatrix(NewtonBody* body, const float* m);
void GetEntityBodyMatrix(NewtonBody* body, float* m);
