#pragma once
// The physics calls made by the world and its entities, in one place so that
// the world stands on the physics binding through a narrow seam. While the
// binding is not loaded, worlds are made without a physics world and no
// entity can have a body; CreateWorld refuses to make a world then.
struct NewtonWorld;
struct NewtonBody;
struct NewtonMaterial;
struct NewtonJoint;

namespace worldphysics {
// Whether the physics library is loaded and bound.
bool Bound();
NewtonWorld* Create();
void Destroy(NewtonWorld* world);
void SetSolverModel(NewtonWorld* world, int model);
void SetFrictionModel(NewtonWorld* world, int model);
void SetPlatformArchitecture(NewtonWorld* world, int mode);
void SetThreadsCount(NewtonWorld* world, int threads);
void SetWorldSize(NewtonWorld* world, const float* minPoint, const float* maxPoint);
int DefaultGroupID(NewtonWorld* world);
// Routes every contact of the default group through the world's callbacks.
void SetDefaultCollisionCallbacks(NewtonWorld* world, int groupID);
void BodySetUserData(NewtonBody* body, void* data);
void DestroyBody(NewtonWorld* world, NewtonBody* body);
void BodySetMatrix(NewtonBody* body, const float* matrix);
void BodyGetMatrix(NewtonBody* body, float* matrix);
}  // namespace worldphysics
