#pragma once
#include <string>

#include "entity/Entity.h"

// The entity operations as free functions. Each forwards to the entity's
// method (so derived classes' overrides apply) and returns its result; a
// Null entity is not allowed except for EntityExists.

int FreeEntity(TEntity* entity);
// A copy of the entity with copies of all its children.
Ref<TEntity> CopyEntity(TEntity* entity);
// 0 for Null or a freed entity, else 1.
int EntityExists(const TEntity* entity);
int PositionEntity(TEntity* entity, const TVec3& p, int glob = 0);
// The world position (glob) or a copy of the local position.
TVec3 EntityPosition(const TEntity* entity, int glob = 0);
int RotateEntity(TEntity* entity, const TVec3& r, int glob = 0);
// The Euler angles of the global rotation (glob) or a copy of the local ones.
TVec3 EntityRotation(const TEntity* entity, int glob = 0);
int ScaleEntity(TEntity* entity, const TVec3& s);
TVec3 EntityScale(const TEntity* entity);
TQuat EntityQuat(const TEntity* entity);
int MoveEntity(TEntity* entity, const TVec3& m);
int TranslateEntity(TEntity* entity, const TVec3& t, int glob = 0);
int TurnEntity(TEntity* entity, const TVec3& r, int glob = 0);
int AlignToVector(TEntity* entity, const TVec3& vec, int axis = 3, float rate = 1, float roll = 0);
int PointEntity(TEntity* entity1, TEntity* entity2, int axis = 3, float rate = 1, float roll = 0);
int SetEntityMatrix(TEntity* entity, const TMat4& mat);
TMat4 GetEntityMatrix(const TEntity* entity);
int EntityParent(TEntity* entity, TEntity* parent, int glob = 0);
TEntity* GetParent(const TEntity* entity);
int CountChildren(const TEntity* entity);
// The child at the 1-based index.
TEntity* GetChild(const TEntity* entity, int index);
TEntity* FindChild(TEntity* entity, const std::string& name);
int SetEntityKey(TEntity* entity, const std::string& keyname, const std::string& keyvalue);
std::string GetEntityKey(const TEntity* entity, const std::string& keyname, const std::string& defaultvalue = "");
int EntityType(TEntity* entity, int collisionType, int recursive = 0);
// The collision type truncated toward zero.
int GetEntityType(const TEntity* entity);
// The colour of the entity alone.
int EntityColor(TEntity* entity, const TVec4& color);
int PaintEntity(TEntity* entity, TMaterial* material, int recursive = 0);
TMaterial* GetEntityMaterial(const TEntity* entity);
int EntityShadowMode(TEntity* entity, int mode, int recursive = 0);
int EntityShadowRange(TEntity* entity, float range, int recursive = 0);
int EntityViewRange(TEntity* entity, float nearRange, float farRange, int recursive = 0);
int EntityOcclusionMode(TEntity* entity, int mode, int recursive = 0);
int HideEntity(TEntity* entity);
int ShowEntity(TEntity* entity);
int EntityHidden(const TEntity* entity);
// The world box (glob) or the local box recomputed.
int UpdateEntityAABB(TEntity* entity, int glob);
// Poses the hierarchy below entity at frame and updates its matrices.
int Animate(TEntity* entity, float frame, float blend = 1, int recursive = 1);
// ENTITYCALLBACK_FREE or ENTITYCALLBACK_UPDATEMATRIX; a null callback unsets
// the slot; other ids do nothing. Returns 0.
int SetEntityCallback(TEntity* entity, int id, EntityCallback callback);
// Exact distance between the entities' world positions.
float EntityDistance(const TEntity* e1, const TEntity* e2);
float EntityDistanceSqrd(const TEntity* e1, const TEntity* e2);
// Culled for camera; when not, whether its occlusion queries hide it.
int EntityCulled(TEntity* entity, TCamera* camera);
// Debug drawing of a box in the current modelview space: mode 0 a wire box,
// 1 a solid box (the cube surface scaled); other modes draw nothing.
int DrawAABB(const TAABB& aabb, int mode);
