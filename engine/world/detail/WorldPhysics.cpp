#include "world/detail/WorldPhysics.h"

#include "core/Error.h"

// The physics binding (InitNewton and the library's entry points) is not part
// of the build yet: the world reports it unbound, and a call that needs an
// entry point fails the way a call through an unbound entry point does.
namespace worldphysics {
namespace {
[[noreturn]] void Unbound() { throw FatalError("Attempt to call uninitialized function pointer"); }
}  // namespace

bool Bound() { return false; }
NewtonWorld* Create() { Unbound(); }
void Destroy(NewtonWorld*) { Unbound(); }
void SetSolverModel(NewtonWorld*, int) { Unbound(); }
void SetFrictionModel(NewtonWorld*, int) { Unbound(); }
void SetPlatformArchitecture(NewtonWorld*, int) { Unbound(); }
void SetThreadsCount(NewtonWorld*, int) { Unbound(); }
void SetWorldSize(NewtonWorld*, const float*, const float*) { Unbound(); }
int DefaultGroupID(NewtonWorld*) { Unbound(); }
void SetDefaultCollisionCallbacks(NewtonWorld*, int) { Unbound(); }
void BodySetUserData(NewtonBody*, void*) { Unbound(); }
void DestroyBody(NewtonWorld*, NewtonBody*) { Unbound(); }
void BodySetMatrix(NewtonBody*, const float*) { Unbound(); }
void BodyGetMatrix(NewtonBody*, float*) { Unbound(); }
}  // namespace worldphysics
