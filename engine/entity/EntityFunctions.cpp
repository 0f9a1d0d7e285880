/*
 * Gives callers plain functions over the entity methods, plus distance and box-drawing helpers.
 * Nearly every function passes its entity through NotNull under its own name and then forwards to
 * the method, so overrides in derived classes still apply. Getters with a glob switch read the
 * global matrix when it is set and the stored local transform otherwise. Functions that return raw
 * pointers hand over no ownership.
 */
#include "entity/EntityFunctions.h"

#include <GL/glew.h>

#include <cmath>

#include "core/Error.h"
#include "entity/EntityHooks.h"

// Each function names itself when handed Null, instead of crashing.

int FreeEntity(TEntity* entity) { return NotNull(entity, "FreeEntity")->Free(); }
Ref<TEntity> CopyEntity(TEntity* entity) { return NotNull(entity, "CopyEntity")->Copy(1); }
// Null is a valid argument here and gives 0. Any other pointer is read through, so it must still
// point to a living object, for instance one kept by a Ref.
int EntityExists(const TEntity* entity) { return entity ? entity->valid : 0; }
int PositionEntity(TEntity* entity, const TVec3& p, int glob) {
  return NotNull(entity, "PositionEntity")->SetPosition(p, glob);
}
TVec3 EntityPosition(const TEntity* entity, int glob) {
  const TEntity* e = NotNull(entity, "EntityPosition");
  return glob ? e->mat.Translation() : e->position;
}
int RotateEntity(TEntity* entity, const TVec3& r, int glob) {
  return NotNull(entity, "RotateEntity")->SetRotation(r, glob);
}
TVec3 EntityRotation(const TEntity* entity, int glob) {
  const TEntity* e = NotNull(entity, "EntityRotation");
  // The world angles are worked out from mat, so they may differ from the numbers given to
  // RotateEntity though they describe the same orientation; the local ones come back as given
  // until something else turns the entity.
  return glob ? e->mat.Rotation().ToEuler() : e->Rotation();
}
int ScaleEntity(TEntity* entity, const TVec3& s) { return NotNull(entity, "ScaleEntity")->SetScale(s); }
TVec3 EntityScale(const TEntity* entity) { return NotNull(entity, "EntityScale")->scale; }
TQuat EntityQuat(const TEntity* entity) { return NotNull(entity, "EntityQuat")->quaternion; }
int MoveEntity(TEntity* entity, const TVec3& m) { return NotNull(entity, "MoveEntity")->Move(m); }
int TranslateEntity(TEntity* entity, const TVec3& t, int glob) {
  return NotNull(entity, "TranslateEntity")->Translate(t, glob);
}
int TurnEntity(TEntity* entity, const TVec3& r, int glob) { return NotNull(entity, "TurnEntity")->Turn(r, glob); }
int AlignToVector(TEntity* entity, const TVec3& vec, int axis, float rate, float roll) {
  return NotNull(entity, "AlignToVector")->AlignToVector(vec, axis, rate, roll);
}
int PointEntity(TEntity* entity1, TEntity* entity2, int axis, float rate, float roll) {
  return NotNull(entity1, "PointEntity")->Point(NotNull(entity2, "PointEntity"), axis, rate, roll);
}
int SetEntityMatrix(TEntity* entity, const TMat4& mat) { return NotNull(entity, "SetEntityMatrix")->SetMatrix(mat); }
// Returns a copy: changing it leaves the entity alone until it is handed to SetEntityMatrix.
TMat4 GetEntityMatrix(const TEntity* entity) { return NotNull(entity, "GetEntityMatrix")->mat; }
// Only entity is checked, because a Null parent is the way to detach.
int EntityParent(TEntity* entity, TEntity* parent, int glob) {
  return NotNull(entity, "EntityParent")->SetParent(parent, glob);
}
TEntity* GetParent(const TEntity* entity) { return NotNull(entity, "GetParent")->parent.Get(); }
int CountChildren(const TEntity* entity) { return NotNull(entity, "CountChildren")->CountChildren(); }
TEntity* GetChild(const TEntity* entity, int index) { return NotNull(entity, "GetChild")->GetChild(index); }
TEntity* FindChild(TEntity* entity, const std::string& name) { return NotNull(entity, "FindChild")->FindChild(name); }
int SetEntityKey(TEntity* entity, const std::string& keyname, const std::string& keyvalue) {
  return NotNull(entity, "SetEntityKey")->SetKey(keyname, keyvalue);
}
std::string GetEntityKey(const TEntity* entity, const std::string& keyname, const std::string& defaultvalue) {
  return NotNull(entity, "GetEntityKey")->GetKey(keyname, defaultvalue);
}
int EntityType(TEntity* entity, int collisionType, int recursive) {
  return NotNull(entity, "EntityType")->SetCollisionType(collisionType, recursive);
}
// collisionType is stored as a float, so it is cut back to an integer here.
int GetEntityType(const TEntity* entity) { return int(NotNull(entity, "GetEntityType")->collisionType); }
// Passes 0 for recursive, so the children keep their colors.
int EntityColor(TEntity* entity, const TVec4& color) { return NotNull(entity, "EntityColor")->SetColor(color, 0); }
int PaintEntity(TEntity* entity, TMaterial* material, int recursive) {
  return NotNull(entity, "PaintEntity")->Paint(material, recursive);
}
TMaterial* GetEntityMaterial(const TEntity* entity) { return NotNull(entity, "GetEntityMaterial")->material.Get(); }
int EntityShadowMode(TEntity* entity, int mode, int recursive) {
  return NotNull(entity, "EntityShadowMode")->SetShadowMode(mode, recursive);
}
int EntityShadowRange(TEntity* entity, float range, int recursive) {
  return NotNull(entity, "EntityShadowRange")->SetShadowRange(range, recursive);
}
int EntityViewRange(TEntity* entity, float nearRange, float farRange, int recursive) {
  return NotNull(entity, "EntityViewRange")->SetViewDistance(nearRange, farRange, recursive);
}
int EntityOcclusionMode(TEntity* entity, int mode, int recursive) {
  return NotNull(entity, "EntityOcclusionMode")->SetOcclusionMode(mode, recursive);
}
int HideEntity(TEntity* entity) { return NotNull(entity, "HideEntity")->Hide(); }
int ShowEntity(TEntity* entity) { return NotNull(entity, "ShowEntity")->Show(); }
int EntityHidden(const TEntity* entity) { return NotNull(entity, "EntityHidden")->Hidden(); }
// The world box is derived from the local one, so a caller refreshing both does the local box
// (glob 0) first.
int UpdateEntityAABB(TEntity* entity, int glob) {
  TEntity* e = NotNull(entity, "UpdateEntityAABB");
  return glob ? e->UpdateAABB() : e->UpdateLocalAABB();
}
// The final 1 marks this entity as the top level: SetFrame poses the children with 0 there, so
// matrices and bone matrices are updated once, after the whole subtree is posed. With 5 keys the
// span is 4, so frame 5.5 wraps to 1.5, halfway between keys 1 and 2.
int Animate(TEntity* entity, float frame, float blend, int recursive) {
  return NotNull(entity, "Animate")->SetFrame(frame, blend, recursive, 1);
}
// Each id has one slot, so a new callback replaces the old one and Null clears it. An unknown id
// changes nothing and still returns 0.
int SetEntityCallback(TEntity* entity, int id, EntityCallback callback) {
  TEntity* e = NotNull(entity, "SetEntityCallback");
  if (id == ENTITYCALLBACK_UPDATEMATRIX) e->UpdateMatrixCallback = callback;
  if (id == ENTITYCALLBACK_FREE) e->FreeCallback = callback;
  return 0;
}
// Measures between world positions, taken from the translation of each mat. Without the square
// root it suits range tests against a squared range: offsets of 3, 4 and 0 give 25, to be compared
// with 36 for a range of 6.
float EntityDistanceSqrd(const TEntity* e1, const TEntity* e2) {
  const TMat4& a = NotNull(e1, "EntityDistanceSqrd")->mat;
  const TMat4& b = NotNull(e2, "EntityDistanceSqrd")->mat;
  const float dx = a.tx - b.tx, dy = a.ty - b.ty, dz = a.tz - b.tz;
  return dx * dx + dy * dy + dz * dz;
}
float EntityDistance(const TEntity* e1, const TEntity* e2) {
  // Both pointers are checked here first so that a Null is reported under this function's name,
  // not that of EntityDistanceSqrd.
  return std::sqrt(EntityDistanceSqrd(NotNull(e1, "EntityDistance"), NotNull(e2, "EntityDistance")));
}

// Mode 0 draws the 12 edges as two loops of four, at y0 and y1, joined by four vertical lines;
// mode 1 draws a solid box, and other modes draw nothing. The calls need a current GL context and
// use whatever matrices and color are set.
int DrawAABB(const TAABB& b, int mode) {
  if (mode == 0) {
    glBegin(GL_LINE_LOOP);
    glVertex3f(b.x0, b.y0, b.z0);
    glVertex3f(b.x1, b.y0, b.z0);
    glVertex3f(b.x1, b.y0, b.z1);
    glVertex3f(b.x0, b.y0, b.z1);
    glEnd();
    glBegin(GL_LINE_LOOP);
    glVertex3f(b.x0, b.y1, b.z0);
    glVertex3f(b.x1, b.y1, b.z0);
    glVertex3f(b.x1, b.y1, b.z1);
    glVertex3f(b.x0, b.y1, b.z1);
    glEnd();
    glBegin(GL_LINES);
    glVertex3f(b.x0, b.y0, b.z0);
    glVertex3f(b.x0, b.y1, b.z0);
    glVertex3f(b.x1, b.y0, b.z0);
    glVertex3f(b.x1, b.y1, b.z0);
    glVertex3f(b.x0, b.y0, b.z1);
    glVertex3f(b.x0, b.y1, b.z1);
    glVertex3f(b.x1, b.y0, b.z1);
    glVertex3f(b.x1, b.y1, b.z1);
    glEnd();
  } else if (mode == 1) {
    // The solid box is the renderer's cube, scaled.
    EntityHooks.drawSolidBox(b);
  }
  return 0;
}
