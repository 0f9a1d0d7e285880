#pragma once
#include "core/AABB.h"
#include "core/Vec.h"
#include "physics/PhysicsPick.h"

class TEntity;
class TCamera;

// The line picks across the shown meshes and the terrains of the current
// world. The pick result, the state of the running pick and the physics
// picks come with physics/PhysicsPick.h.

// The hit nearest to a along a..b among the shown meshes (through the scene
// graph, which first files the entities moved since the last render, or all
// meshes without it) and the terrains of the current world; Null when
// nothing is hit. A mesh whose box is not finite is never hit. b is overwritten
// with the hit point. collisionType 0 tests everything; otherwise only
// surfaces whose collision type responds to it.
TPick* LinePick(TVec3& a, TVec3& b, float radius = 0, int collisionType = 0, PickFilterFunc filter = nullptr);
// LinePick from the entity's world position along its world Z axis for range units.
TPick* EntityPick(TEntity* entity, float range, float radius = 0, int collisionType = 0,
                  PickFilterFunc filter = nullptr);
// LinePick from the camera's position to the world point of screen point p.
TPick* CameraPick(TCamera* camera, const TVec3& p, float radius = 0, int collisionType = 0,
                  PickFilterFunc filter = nullptr);
// 1 when nothing lies between a and b (b then holds the blocking point
// otherwise); stops at the first hit. Leaves PickAbort 0 and PickClosestPoint 1.
int PointVisible(TVec3& a, TVec3& b, float radius = 0, int collisionType = 0, PickFilterFunc filter = nullptr);
// PointVisible between the two entities' world positions.
int EntityVisible(TEntity* a, TEntity* b, float radius = 0, int collisionType = 0,
                  PickFilterFunc filter = nullptr);
// The per-object test of LinePick (also its scene-graph callback); 0 stops the pick.
int PickCallback(Object* node, Object* extra);
