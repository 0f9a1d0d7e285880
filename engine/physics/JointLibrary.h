#pragma once
// The engine's binding of the joint library (libJointLibrary.so, loaded by
// name from the program's folder when the first vehicle is made). Entry
// points work like those of the physics library: a pointer per export, the
// stub until bound or when the library lacks the export.
#include <cstdint>

#define NEWTON_NO_PROTOTYPES
#include "physics-lib/Newton.h"
#include "physics/NewtonBinding.h"

#define JOINT_LIBRARY_DECLARE(ret, name, params) extern ret(*name) params;
JOINT_LIBRARY_ENTRY_POINTS(JOINT_LIBRARY_DECLARE)
#undef JOINT_LIBRARY_DECLARE

// Bound by name but never called by the engine; our joint library does not
// export them.
#define JOINT_LIBRARY_UNCALLED_ENTRY_POINTS(X)                                                           \
  X(CreateCustomJoint6DOF) X(CustomJoint6DOF_SetLinearLimits) X(CustomJoint6DOF_SetAngularLimits)       \
  X(CustomJoint6DOF_GetLinearLimits) X(CustomJoint6DOF_GetAngularLimits)                                \
  X(CustomJoint6DOF_SetReverserUniversal) X(DestroyJoint) X(CreateCustomPlayerController)               \
  X(CustomPlayerControllerSetPushActorCallback) X(CustomPlayerControllerSetVelocity)                    \
  X(CustomPlayerControllerSetMaxSlope) X(CustomPlayerControllerGetMaxSlope)                             \
  X(CustomPlayerControllerGetVerticalSensorShape) X(CustomPlayerControllerGetHorizontalSensorShape)     \
  X(CustomPlayerControllerGetDynamicsSensorShape) X(CustomMultiBodyVehicleAddSlipDifferencial)          \
  X(CustomMultiBodyVehicleGetTireSteerAngle) X(CustomMultiBodyVehicleApplyBrake)                        \
  X(CustomMultiBodyVehicleApplyTireRollingDrag)
#define JOINT_LIBRARY_DECLARE_UNCALLED(name) extern NewtonUncalledEntry name;
JOINT_LIBRARY_UNCALLED_ENTRY_POINTS(JOINT_LIBRARY_DECLARE_UNCALLED)
#undef JOINT_LIBRARY_DECLARE_UNCALLED

// Loads and binds the joint library on first use; returns its handle, or 0
// when it cannot be loaded (a later call tries again).
intptr_t InitJointLibrary();
// Unloads the joint library and puts its entry points back to the stub.
void EndJointLibrary();
