/*
 * Gives entity operations a free-function form: most calls are forwarded to TEntity's methods,
 * while simple queries read its fields. Local getters return the stored position and rotation;
 * global ones read the world matrix, which the setters refresh as they run. Except in
 * EntityExists, the entity acted on is dereferenced without a null test.
 */
#include "world/EntityFunctions.h"

#include <cmath>

int FreeEntity(TEntity* entity) { return entity->Free(); }
Ref<TEntity> CopyEntity(TEntity* entity) { return entity->Copy(1); }
// Null gives 0, but any other pointer is read through, so the object must still be allocated when
// this is called.
int EntityExists(const TEntity* entity) { return entity ? entity->valid : 0; }
int PositionEntity(TEntity* entity, const TVec3& p, int glob) { return entity->SetPosition(p, glob); }
TVec3 EntityPosition(const TEntity* entity, int glob) {
  return glob ? entity->mat.Translation() : entity->position;
}
int RotateEntity(TEntity* entity, const TVec3& r, int glob) { return entity->SetRotation(r, glob); }
// Global angles are worked out from the matrix, so they may differ from the angles last set yet
// describe the same orientation.
TVec3 EntityRotation(const TEntity* entity, int glob) {
  return glob ? entity->mat.Rotation().ToEuler() : entity->rotation;
}
int ScaleEntity(TEntity* entity, const TVec3& s) { return entity->SetScale(s); }
TVec3 EntityScale(const TEntity* entity) { return entity->scale; }
TQuat EntityQuat(const TEntity* entity) { return entity->quaternion; }
// Moves along the entity's own axes, whereas TranslateEntity with glob 0 adds its vector to the
// position in the parent's space. Scale can tilt the direction but does not change the distance.
int MoveEntity(TEntity* entity, const TVec3& m) { return entity->Move(m); }
int TranslateEntity(TEntity* entity, const TVec3& t, int glob) { return entity->Translate(t, glob); }
int TurnEntity(TEntity* entity, const TVec3& r, int glob) { return entity->Turn(r, glob); }
// Axis 1 aims X, 2 aims Y and other values aim Z. A rate of 1 turns at once; other rates slerp
// from the present rotation.
int AlignToVector(TEntity* entity, const TVec3& vec, int axis, float rate, float roll) {
  return entity->AlignToVector(vec, axis, rate, roll);
}
int PointEntity(TEntity* entity1, TEntity* entity2, int axis, float rate, float roll) {
  return entity1->Point(entity2, axis, rate, roll);
}
int SetEntityMatrix(TEntity* entity, const TMat4& mat) { return entity->SetMatrix(mat); }
TMat4 GetEntityMatrix(const TEntity* entity) { return entity->mat; }
int EntityParent(TEntity* entity, TEntity* parent, int glob) { return entity->SetParent(parent, glob); }
TEntity* GetParent(const TEntity* entity) { return entity->parent.Get(); }
int CountChildren(const TEntity* entity) { return entity->CountChildren(); }
TEntity* GetChild(const TEntity* entity, int index) { return entity->GetChild(index); }
TEntity* FindChild(TEntity* entity, const std::string& name) { return entity->FindChild(name); }
int SetEntityKey(TEntity* entity, const std::string& keyname, const std::string& keyvalue) {
  return entity->SetKey(keyname, keyvalue);
}
std::string GetEntityKey(const TEntity* entity, const std::string& keyname, const std::string& defaultvalue) {
  return entity->GetKey(keyname, defaultvalue);
}
int EntityType(TEntity* entity, int collisionType, int recursive) {
  return entity->SetCollisionType(collisionType, recursive);
}
int GetEntityType(const TEntity* entity) { return int(entity->collisionType); }
int EntityColor(TEntity* entity, const TVec4& color) { return entity->SetColor(color, 0); }
int PaintEntity(TEntity* entity, TMaterial* material, int recursive) { return entity->Paint(material, recursive); }
TMaterial* GetEntityMaterial(const TEntity* entity) { return entity->material.Get(); }
int EntityShadowMode(TEntity* entity, int mode, int recursive) { return entity->SetShadowMode(mode, recursive); }
int EntityShadowRange(TEntity* entity, float range, int recursive) {
  return entity->SetShadowRange(range, recursive);
}
int EntityViewRange(TEntity* entity, float nearRange, float farRange, int recursive) {
  return entity->SetViewDistance(nearRange, farRange, recursive);
}
int EntityOcclusionMode(TEntity* entity, int mode, int recursive) {
  return entity->SetOcclusionMode(mode, recursive);
}
int HideEntity(TEntity* entity) { return entity->Hide(); }
int ShowEntity(TEntity* entity) { return entity->Show(); }
int EntityHidden(const TEntity* entity) { return entity->Hidden(); }
int UpdateEntityAABB(TEntity* entity, int glob) {
  return glob ? entity->UpdateAABB() : entity->UpdateLocalAABB();
}
Ref<TSource> EmitSound(TEntity* entity, TSound* sound, float range, float volume, int flags) {
  return entity->EmitSound(sound, range, volume, flags);
}
int Animate(TEntity* entity, float frame, float blend, int recursive) {
  return entity->SetFrame(frame, blend, recursive, 1);
}
// An unknown id is ignored and still returns 0. Setting a callback replaces the previous one for
// that id; the matrix callback runs after the body, box and scene node have been refreshed.
int SetEntityCallback(TEntity* entity, int id, EntityCallback callback) {
  if (id == ENTITYCALLBACK_UPDATEMATRIX) entity->UpdateMatrixCallback = callback;
  if (id == ENTITYCALLBACK_FREE) entity->FreeCallback = callback;
  return 0;
}
// Measured between world positions without the square root, so compare it with a squared range:
// (1, 2, 3) and (4, 6, 3) give 9 + 16 + 0 = 25, for which EntityDistance returns 5.
float EntityDistanceSqrd(const TEntity* e1, const TEntity* e2) {
  const float dx = e1->mat.tx - e2->mat.tx, dy = e1->mat.ty - e2->mat.ty, dz = e1->mat.tz - e2->mat.tz;
  return dx * dx + dy * dy + dz * dz;
}
float EntityDistance(const TEntity* e1, const TEntity* e2) { return std::sqrt(EntityDistanceSqrd(e1, e2)); }
