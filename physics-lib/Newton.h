/* The C interface of the engine's physics library (libnewton.so) and of its
 * joint library (libJointLibrary.so). Both the library and the engine's
 * binding include this header, so the records that cross the boundary have
 * one layout, measured with offsetof/sizeof on both sides.
 *
 * Conventions: vectors are pointers to 3 floats in world space, matrices
 * pointers to 16 floats (basis vectors i, j, k and the translation t, each
 * with a w component, in the order OpenGL loads a matrix); angles are
 * radians. A body matrix may scale its axes, and mirror them (determinant
 * below 0): the library keeps the directions of i and j and holds the
 * mirror as a negative scale along k, so the matrices it reports for the
 * body (NewtonBodyGetMatrix, the transform callback) are proper rotations,
 * with i x j in place of a mirrored k. The library adds no gravity: bodies move only by what their force
 * callback adds. Every callback runs on the thread that called NewtonUpdate
 * (or the cast), thread index 0. The library ignores what the body and
 * contact callbacks return.
 *
 * The engine's binding defines NEWTON_NO_PROTOTYPES: it reaches the entry
 * points through pointers bound by name. */
#ifndef QUANTUM_PHYSICS_NEWTON_H
#define QUANTUM_PHYSICS_NEWTON_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(NEWTON_BUILDING_LIBRARY)
#define NEWTON_API __attribute__((visibility("default")))
#else
#define NEWTON_API
#endif

typedef struct NewtonWorld NewtonWorld;
typedef struct NewtonBody NewtonBody;
typedef struct NewtonJoint NewtonJoint;
typedef struct NewtonCollision NewtonCollision;
typedef struct NewtonMaterial NewtonMaterial;

/* Kinds reported in NewtonCollisionInfoRecord.m_collisionType. */
enum {
  SERIALIZE_ID_BOX = 0,
  SERIALIZE_ID_CONE = 1,
  SERIALIZE_ID_SPHERE = 2,
  SERIALIZE_ID_CAPSULE = 3,
  SERIALIZE_ID_CYLINDER = 4,
  SERIALIZE_ID_COMPOUND = 5,
  SERIALIZE_ID_CHAMFERCYLINDER = 8,
  SERIALIZE_ID_TREE = 9,
  SERIALIZE_ID_NULL = 10,
  SERIALIZE_ID_HEIGHTFIELD = 11
};

/* What NewtonCollisionGetInfo writes: the collision's offset matrix, kind and
 * reference count, then (for height fields) the grid and the library's own
 * elevation array, which the caller may write to change the heights. */
typedef struct NewtonCollisionInfoRecord {
  float ix, iy, iz, iw, jx, jy, jz, jw, kx, ky, kz, kw, tx, ty, tz, tw;
  int m_collisionType;
  int m_referenceCount;
  int m_width;
  int m_height;
  int m_gridsDiagonals;
  float m_horizonalScale;
  float m_verticalScale;
  unsigned short* m_elevation;
  char* m_attributes;
  float m_paramArray[14];
} NewtonCollisionInfoRecord;

/* One contact of NewtonWorldConvexCast; the caller's array has a stride of
 * sizeof(NewtonWorldConvexCastReturnInfo). */
typedef struct NewtonWorldConvexCastReturnInfo {
  float point0, point1, point2, point3;
  float normal0, normal1, normal2, normal3;
  float penetration;
  float m_intersectionParam;
  int m_contactID;
  const NewtonBody* m_hitBody;
} NewtonWorldConvexCastReturnInfo;

/* The argument of a hinge or slider motor callback. */
typedef struct NewtonHingeSliderUpdateDesc {
  float m_accel;
  float m_minFriction;
  float m_maxFriction;
  float m_timestep;
} NewtonHingeSliderUpdateDesc;

typedef void* (*NewtonAllocMemory)(int sizeInBytes);
typedef void (*NewtonFreeMemory)(void* ptr, int sizeInBytes);
typedef void (*NewtonSerialize)(void* serializeHandle, const void* buffer, int size);
typedef void (*NewtonDeserialize)(void* serializeHandle, void* buffer, int size);
typedef int (*NewtonApplyForceAndTorque)(const NewtonBody* body, float timestep, int threadIndex);
typedef int (*NewtonSetTransform)(const NewtonBody* body, const float* matrix, int threadIndex);
typedef int (*NewtonOnAABBOverlap)(const NewtonMaterial* material, const NewtonBody* body0,
                                   const NewtonBody* body1, int threadIndex);
typedef int (*NewtonContactsProcess)(const NewtonJoint* contact, float timestep, int threadIndex);
typedef unsigned (*NewtonWorldRayPrefilterCallback)(const NewtonBody* body, const NewtonCollision* collision,
                                                    void* userData);
typedef float (*NewtonWorldRayFilterCallback)(const NewtonBody* body, const float* hitNormal, int collisionID,
                                              void* userData, float intersectParam);
typedef void (*NewtonCollisionIterator)(void* userData, int vertexCount, const float* faceArray, int faceId);
typedef void (*NewtonBodyIterator)(const NewtonBody* body);

/* Platforms. A static body placed again with NewtonBodySetMatrix after it
 * has stood through a step moves through the next step (NewtonUpdate) from
 * where it stood to where it was put, at the speed of that move, so that it
 * carries and pushes what it touches, and what rests on it keeps its place
 * on it, going round with a turn; after the step it stands still there.
 * A caller moving a platform through several steps places it at the end of
 * each. A move whose body origin goes faster than NEWTON_PLATFORM_MAX_SPEED
 * metres a second, or that turns faster than NEWTON_PLATFORM_MAX_TURN_RATE
 * radians a second, over the step's time is a teleport: the body is only put
 * there, carrying nothing, and what rested on it wakes to stay or fall. The
 * turn is read from the two poses the shorter way round; when the way round
 * the other side is within that rate too and not twice as far, the poses
 * cannot tell which way the body turned (a turn over half a turn can show
 * so), and the move is a teleport as well. */
#define NEWTON_PLATFORM_MAX_SPEED 100.0f
#define NEWTON_PLATFORM_MAX_TURN_RATE 60.0f

/* Ray casts (NewtonWorldRayCast, NewtonCollisionRayCast): a ray hits a
 * convex shape (a primitive, or each convex part of a compound) only where
 * it enters it, at t in 0..1 with the surface's outward normal there. A ray
 * that starts inside a convex shape does not hit that shape: it reports the
 * next surface it enters (another shape or part), or nothing. Triangle trees
 * and height fields have no inside: a ray hits each triangle it crosses,
 * from either side. */

/* The entry points, as X-macro lists: the library declares them as
 * functions, the engine's binding as pointers of the same type. F takes the
 * result type, the name and the parameter list; USERDATA marks the one entry
 * point the engine binds twice. */
#define NEWTON_ENTRY_POINTS(F, USERDATA) \
  F(NewtonWorld*, NewtonCreate, (NewtonAllocMemory malloc, NewtonFreeMemory mfree)) \
  F(void, NewtonDestroy, (const NewtonWorld* world)) \
  F(void, NewtonUpdate, (const NewtonWorld* world, float timestep)) \
  F(void, NewtonSetSolverModel, (const NewtonWorld* world, int model)) \
  F(void, NewtonSetPlatformArchitecture, (const NewtonWorld* world, int mode)) \
  F(void, NewtonWorldCriticalSectionLock, (const NewtonWorld* world)) \
  F(void, NewtonWorldCriticalSectionUnlock, (const NewtonWorld* world)) \
  F(void, NewtonSetThreadsCount, (const NewtonWorld* world, int threads)) \
  F(int, NewtonGetThreadsCount, (const NewtonWorld* world)) \
  F(void, NewtonSetFrictionModel, (const NewtonWorld* world, int model)) \
  F(void, NewtonSetWorldSize, (const NewtonWorld* world, const float* minPoint, const float* maxPoint)) \
  F(void, NewtonWorldRayCast, (const NewtonWorld* world, const float* p0, const float* p1, NewtonWorldRayFilterCallback filter, void* userData, NewtonWorldRayPrefilterCallback prefilter)) \
  F(int, NewtonWorldConvexCast, (const NewtonWorld* world, const float* matrix, const float* target, const NewtonCollision* shape, float* hitParam, void* userData, NewtonWorldRayPrefilterCallback prefilter, NewtonWorldConvexCastReturnInfo* info, int maxContactsCount)) \
  F(const NewtonBody*, NewtonWorldGetFirstBody, (const NewtonWorld* world)) \
  F(const NewtonBody*, NewtonWorldGetNextBody, (const NewtonWorld* world, const NewtonBody* curBody)) \
  F(int, NewtonMaterialGetDefaultGroupID, (const NewtonWorld* world)) \
  F(void, NewtonMaterialSetCollisionCallback, (const NewtonWorld* world, int id0, int id1, void* userData, NewtonOnAABBOverlap aabbOverlap, NewtonContactsProcess process)) \
  F(float, NewtonMaterialGetContactNormalSpeed, (const NewtonMaterial* material)) \
  F(void, NewtonMaterialGetContactForce, (const NewtonMaterial* material, float* force)) \
  F(void, NewtonMaterialGetContactPositionAndNormal, (const NewtonMaterial* material, float* position, float* normal)) \
  F(void, NewtonMaterialSetContactSoftness, (const NewtonMaterial* material, float softness)) \
  F(void, NewtonMaterialSetContactElasticity, (const NewtonMaterial* material, float restitution)) \
  F(void, NewtonMaterialSetContactFrictionCoef, (const NewtonMaterial* material, float staticFrictionCoef, float kineticFrictionCoef, int index)) \
  F(void, NewtonMaterialSetContactNormalDirection, (const NewtonMaterial* material, const float* directionVector)) \
  F(void*, NewtonContactJointGetFirstContact, (const NewtonJoint* contactJoint)) \
  F(void*, NewtonContactJointGetNextContact, (const NewtonJoint* contactJoint, void* contact)) \
  F(void, NewtonContactJointRemoveContact, (const NewtonJoint* contactJoint, void* contact)) \
  F(NewtonMaterial*, NewtonContactGetMaterial, (const void* contact)) \
  F(NewtonCollision*, NewtonCreateNull, (const NewtonWorld* world)) \
  F(NewtonCollision*, NewtonCreateSphere, (const NewtonWorld* world, float radiusX, float radiusY, float radiusZ, const float* offsetMatrix)) \
  F(NewtonCollision*, NewtonCreateBox, (const NewtonWorld* world, float dx, float dy, float dz, const float* offsetMatrix)) \
  F(NewtonCollision*, NewtonCreateCone, (const NewtonWorld* world, float radius, float height, const float* offsetMatrix)) \
  F(NewtonCollision*, NewtonCreateCapsule, (const NewtonWorld* world, float radius, float height, const float* offsetMatrix)) \
  F(NewtonCollision*, NewtonCreateCylinder, (const NewtonWorld* world, float radius, float height, const float* offsetMatrix)) \
  F(NewtonCollision*, NewtonCreateChamferCylinder, (const NewtonWorld* world, float radius, float height, const float* offsetMatrix)) \
  F(NewtonCollision*, NewtonCreateCompoundCollision, (const NewtonWorld* world, int count, NewtonCollision* const* collisionPrimitiveArray)) \
  F(NewtonCollision*, NewtonCreateHeightFieldCollision, (const NewtonWorld* world, int width, int height, int gridsDiagonals, const unsigned short* elevationMap, const char* attributeMap, float horizontalScale, float verticalScale)) \
  F(NewtonCollision*, NewtonCreateTreeCollision, (const NewtonWorld* world)) \
  F(void, NewtonTreeCollisionBeginBuild, (const NewtonCollision* treeCollision)) \
  F(void, NewtonTreeCollisionAddFace, (const NewtonCollision* treeCollision, int vertexCount, const float* vertexPtr, int strideInBytes, int faceAttribute)) \
  F(void, NewtonTreeCollisionEndBuild, (const NewtonCollision* treeCollision, int optimize)) \
  F(int, NewtonTreeCollisionGetVertexListIndexListInAABB, (const NewtonCollision* treeCollision, const float* p0, const float* p1, const float** vertexArray, int* vertexCount, int* vertexStrideInBytes, int* indexList, int maxIndexCount, int* faceAttribute)) \
  F(void, NewtonConvexCollisionCalculateInertialMatrix, (const NewtonCollision* convexCollision, float* inertia, float* origin)) \
  F(void, NewtonCollisionMakeUnique, (const NewtonWorld* world, const NewtonCollision* collision)) \
  F(void, NewtonReleaseCollision, (const NewtonWorld* world, const NewtonCollision* collision)) \
  F(NewtonCollision*, NewtonCreateCollisionFromSerialization, (const NewtonWorld* world, NewtonDeserialize deserializeFunction, void* serializeHandle)) \
  F(void, NewtonCollisionSerialize, (const NewtonCollision* collision, NewtonSerialize serializeFunction, void* serializeHandle)) \
  F(void, NewtonCollisionGetInfo, (const NewtonCollision* collision, NewtonCollisionInfoRecord* collisionInfo)) \
  F(void, NewtonCollisionSupportVertex, (const NewtonCollision* collision, const float* dir, float* vertex)) \
  F(float, NewtonCollisionRayCast, (const NewtonCollision* collision, const float* p0, const float* p1, float* normals, int* attribute)) \
  F(void, NewtonCollisionForEachPolygonDo, (const NewtonCollision* collision, const float* matrix, NewtonCollisionIterator callback, void* userData)) \
  F(NewtonBody*, NewtonCreateBody, (const NewtonWorld* world, const NewtonCollision* collision)) \
  F(void, NewtonDestroyBody, (const NewtonWorld* world, const NewtonBody* body)) \
  F(void, NewtonBodyAddForce, (const NewtonBody* body, const float* force)) \
  F(void, NewtonBodyAddTorque, (const NewtonBody* body, const float* torque)) \
  F(void, NewtonBodySetMatrix, (const NewtonBody* body, const float* matrix)) \
  F(void, NewtonBodyGetMatrix, (const NewtonBody* body, float* matrix)) \
  F(void, NewtonBodySetMassMatrix, (const NewtonBody* body, float mass, float Ixx, float Iyy, float Izz)) \
  F(void, NewtonBodySetMaterialGroupID, (const NewtonBody* body, int id)) \
  F(void, NewtonBodySetContinuousCollisionMode, (const NewtonBody* body, unsigned state)) \
  F(int, NewtonBodyGetContinuousCollisionMode, (const NewtonBody* body)) \
  F(void, NewtonBodySetOmega, (const NewtonBody* body, const float* omega)) \
  F(void, NewtonBodySetVelocity, (const NewtonBody* body, const float* velocity)) \
  F(void, NewtonBodyGetOmega, (const NewtonBody* body, float* omega)) \
  F(void, NewtonBodyGetVelocity, (const NewtonBody* body, float* velocity)) \
  F(void, NewtonBodySetCentreOfMass, (const NewtonBody* body, const float* com)) \
  F(void, NewtonBodyGetCentreOfMass, (const NewtonBody* body, float* com)) \
  F(void, NewtonBodySetLinearDamping, (const NewtonBody* body, float linearDamp)) \
  F(void, NewtonBodySetAngularDamping, (const NewtonBody* body, const float* angularDamp)) \
  F(void, NewtonBodySetUserData, (const NewtonBody* body, void* userData)) \
  USERDATA(void*, NewtonBodyGetUserData, (const NewtonBody* body)) \
  F(int, NewtonBodyGetSleepState, (const NewtonBody* body)) \
  F(void, NewtonBodySetAutoSleep, (const NewtonBody* body, int state)) \
  F(int, NewtonBodyGetFreezeState, (const NewtonBody* body)) \
  F(void, NewtonBodySetFreezeState, (const NewtonBody* body, int state)) \
  F(void, NewtonBodySetTransformCallback, (const NewtonBody* body, NewtonSetTransform callback)) \
  F(void, NewtonBodySetForceAndTorqueCallback, (const NewtonBody* body, NewtonApplyForceAndTorque callback)) \
  F(NewtonCollision*, NewtonBodyGetCollision, (const NewtonBody* body)) \
  F(void, NewtonBodyGetAABB, (const NewtonBody* body, float* p0, float* p1)) \
  F(NewtonBody*, NewtonJointGetBody0, (const NewtonJoint* joint)) \
  F(NewtonBody*, NewtonJointGetBody1, (const NewtonJoint* joint)) \
  F(void, NewtonJointSetStiffness, (const NewtonJoint* joint, float state)) \
  F(void, NewtonDestroyJoint, (const NewtonWorld* world, const NewtonJoint* joint)) \
  F(NewtonJoint*, NewtonConstraintCreateBall, (const NewtonWorld* world, const float* pivotPoint, const NewtonBody* childBody, const NewtonBody* parentBody)) \
  F(void, NewtonBallSetConeLimits, (const NewtonJoint* ball, const float* pin, float maxConeAngle, float maxTwistAngle)) \
  F(NewtonJoint*, NewtonConstraintCreateHinge, (const NewtonWorld* world, const float* pivotPoint, const float* pinDir, const NewtonBody* childBody, const NewtonBody* parentBody)) \
  F(NewtonJoint*, NewtonConstraintCreateSlider, (const NewtonWorld* world, const float* pivotPoint, const float* pinDir, const NewtonBody* childBody, const NewtonBody* parentBody)) \
  F(NewtonJoint*, NewtonConstraintCreateCorkscrew, (const NewtonWorld* world, const float* pivotPoint, const float* pinDir, const NewtonBody* childBody, const NewtonBody* parentBody)) \
  F(NewtonJoint*, NewtonConstraintCreateUniversal, (const NewtonWorld* world, const float* pivotPoint, const float* pinDir0, const float* pinDir1, const NewtonBody* childBody, const NewtonBody* parentBody)) \
  F(NewtonJoint*, NewtonConstraintCreateUpVector, (const NewtonWorld* world, const float* pinDir, const NewtonBody* body))

/* The joint library's vehicle entry points (libJointLibrary.so). */
#define JOINT_LIBRARY_ENTRY_POINTS(F) \
  F(NewtonJoint*, CreateCustomMultiBodyVehicle, (const float* frontDir, const float* upDir, const NewtonBody* carBody)) \
  F(int, CustomMultiBodyVehicleAddTire, (NewtonJoint* car, void* userData, const float* position, float mass, float radius, float width, float suspensionLength, float springConst, float springDamper)) \
  F(NewtonBody*, CustomMultiBodyVehicleGetTireBody, (NewtonJoint* car, int tireIndex)) \
  F(void, CustomMultiBodyVehicleApplyTorque, (NewtonJoint* car, int tireIndex, float torque)) \
  F(void, CustomMultiBodyVehicleApplySteering, (NewtonJoint* car, int tireIndex, float angle))

#if !defined(NEWTON_NO_PROTOTYPES)
#define NEWTON_PROTOTYPE(ret, name, params) NEWTON_API ret name params;
NEWTON_ENTRY_POINTS(NEWTON_PROTOTYPE, NEWTON_PROTOTYPE)
JOINT_LIBRARY_ENTRY_POINTS(NEWTON_PROTOTYPE)
#undef NEWTON_PROTOTYPE
#endif

#ifdef __cplusplus
}
#endif

#endif
