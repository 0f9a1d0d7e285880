// Entity transforms and orientation operations.
#include <cmath>
#include <vector>

#include "core/MathKernels.h"
#include "core/Maths.h"
#include "core/TForm.h"
#include "terrain/Terrain.h"
#include "world/Entity.h"
#include "world/EntitySpace.h"
#include "world/World.h"
#include "physics/Newton.h"

namespace {
// Scratch matrices of the matrix update, shared by all entities: plain
// values, so that an update allocates nothing.
TMat4 gIdentityScratch;
TMat4 gTRSScratch;

// One level of the subtree walk of a matrix update: the entity whose children
// are being updated and the link of the next child. Both are held, so a
// callback that frees or re-parents entities cannot pull them away.
struct WalkFrame {
  Ref<TEntity> owner;
  Ref<TLink<TEntity>> next;
};

// The walk's stack, shared by nested updates (a callback may start one): each
// uses the part above the size it found. Its storage is kept, so once it has
// grown to the deepest hierarchy seen, updates allocate nothing.
std::vector<WalkFrame>& WalkStack() {
  static std::vector<WalkFrame>* stack = [] {
    auto* s = new std::vector<WalkFrame>();
    s->reserve(256);
    return s;
  }();
  return *stack;
}

// Expresses the chosen axis as Z (and back: the swap is its own inverse up to
// the sign of the third axis, which flips twice): axis 1 swaps i and k and
// negates j; axis 2 swaps j and k and negates i. Handedness is kept.
void SwapAxes(TMat4& m, int axis) {
  if (axis == 1) {
    std::swap(m.ix, m.kx);
    std::swap(m.iy, m.ky);
    std::swap(m.iz, m.kz);
    m.jx = -m.jx;
    m.jy = -m.jy;
    m.jz = -m.jz;
  } else if (axis == 2) {
    std::swap(m.jx, m.kx);
    std::swap(m.jy, m.ky);
    std::swap(m.jz, m.kz);
    m.ix = -m.ix;
    m.iy = -m.iy;
    m.iz = -m.iz;
  }
}
}  // namespace

int TEntity::SetPosition(const TVec3& p, int glob) {
  if (glob && parent)
    position = TFormPoint(p, nullptr, parent);
  else
    position = p;
  UpdateMatrix(1);
  return 0;
}

int TEntity::SetQuat(const TQuat& q, int glob) {
  if (glob && parent)
    quaternion = TFormQuat(q, nullptr, parent);
  else
    quaternion = q;
  rotation = quaternion.ToEuler();
  UpdateMatrix(1);
  return 0;
}

int TEntity::SetRotation(const TVec3& r, int glob) {
  if (glob && parent) {
    quaternion = TFormQuat(r.ToQuat(), nullptr, parent);
    rotation = quaternion.ToEuler();
  } else {
    rotation = r;
    quaternion = rotation.ToQuat();
  }
  UpdateMatrix(1);
  return 0;
}

int TEntity::SetScale(const TVec3& s) {
  scale = s;
  UpdateMatrix(1);
  return 0;
}

int TEntity::Move(const TVec3& p) {
  const float m = p.Length();
  // The local direction in world space, normalised again: the entity's scale
  // tilts the direction like any direction (not like a surface normal) but
  // does not change the distance.
  const TVec3 d = TFormVector(p.Normalize(), this, nullptr).Normalize();
  mat.tx += d.x * m;
  mat.ty += d.y * m;
  mat.tz += d.z * m;
  position = TFormPoint(mat.Translation(), nullptr, parent);
  UpdateMatrix(1);
  return 0;
}

int TEntity::Turn(const TVec3& r, int glob) {
  const TQuat qr = r.ToQuat();
  if (!glob) {
    quaternion = quaternion.Times(qr).Normalize();
  } else {
    const TQuat worldq = qr.Inverse().Times(mat.Rotation()).Normalize();
    quaternion = parent ? TFormQuat(worldq, nullptr, parent) : worldq;
  }
  rotation = quaternion.ToEuler();
  UpdateMatrix(1);
  return 0;
}

int TEntity::Translate(const TVec3& p, int glob) {
  if (glob)
    position = TFormPoint(mat.Translation().Plus(p), nullptr, parent);
  else
    position = position.Plus(p);
  UpdateMatrix(1);
  return 0;
}

void TEntity::ComputeMatrix() {
  const TMat4* p;
  if (parent) {
    p = &parent->mat;
  } else {
    gIdentityScratch.LoadIdentity();
    p = &gIdentityScratch;
  }
  gTRSScratch.MakeTransRotScale(position, quaternion, scale);
  AffineMatrixMultiply(p->Pointer(), gTRSScratch.Pointer(), mat.Pointer());
}

int TEntity::UpdateMatrix(int recursive) {
  ComputeMatrix();
  if (recursive) UpdateChildren();
  DoUpdateMatrixStuff();
  return 0;
}

// UpdateMatrix(1) on every child, walked with an explicit stack instead of
// recursion so that hierarchies of any depth update: each entity gets its
// matrix before its children, and its follow-up after them.
int TEntity::UpdateChildren() {
  TLink<TEntity>* first = kids.FirstLink();
  if (!first) return 0;
  std::vector<WalkFrame>& stack = WalkStack();
  const size_t base = stack.size();
  stack.push_back(WalkFrame{Ref<TEntity>(this), Ref<TLink<TEntity>>(first)});
  while (stack.size() > base) {
    WalkFrame& frame = stack.back();
    if (!frame.next) {
      Ref<TEntity> done = std::move(frame.owner);
      stack.pop_back();
      // The walk's own root runs its follow-up in its UpdateMatrix.
      if (stack.size() > base) done->DoUpdateMatrixStuff();
      continue;
    }
    Ref<TEntity> child(frame.next->Value());
    frame.next = frame.next->NextLink();
    if (!child) continue;
    if (child->overridesMatrixUpdate) {
      child->UpdateMatrix(1);
      continue;
    }
    child->ComputeMatrix();
    if (TLink<TEntity>* grandchild = child->kids.FirstLink()) {
      stack.push_back(WalkFrame{std::move(child), Ref<TLink<TEntity>>(grandchild)});
      continue;
    }
    child->DoUpdateMatrixStuff();
  }
  return 0;
}

int TEntity::DoUpdateMatrixStuff() {
  SetNewtonBodyMatrix();
  UpdateAABB();
  if (useSceneGraph == 1 && world && world->usescenegraph == 1 && !Hidden()) RefreshNode(0);
  if (UpdateMatrixCallback) UpdateMatrixCallback(this);
  return 0;
}

int TEntity::SetNewtonBodyMatrix() {
  if (TWorld::physicsUpdating == 1) return 0;
  if (newtonBody) NewtonBodySetMatrix(newtonBody, mat.Pointer());
  return 0;
}

int TEntity::GetNewtonBodyMatrix() {
  if (newtonBody) NewtonBodyGetMatrix(newtonBody, mat.Pointer());
  return 0;
}

int TEntity::UpdateLocalOrientation() {
  position = mat.Translation();
  if (parent) TFormPointm(position, nullptr, &parent->mat, &position);
  quaternion = TFormQuat(mat.Rotation(), nullptr, parent);
  quaternion.ToEuler(&rotation);
  return 0;
}

int TEntity::SetMatrix(const TMat4& m) {
  mat = m;
  UpdateLocalOrientation();
  DoUpdateMatrixStuff();
  UpdateChildren();
  return 0;
}

int TEntity::UpdateAABB() {
  if (localAABB) {
    localAABB->TForm(&mat, nullptr, &aabb);
  } else {
    aabb.x0 = aabb.x1 = aabb.cx = mat.tx;
    aabb.y0 = aabb.y1 = aabb.cy = mat.ty;
    aabb.z0 = aabb.z1 = aabb.cz = mat.tz;
    aabb.w = aabb.h = aabb.d = aabb.radius = 0;
  }
  return 0;
}

int TEntity::UpdateLocalAABB() { return 0; }

int TEntity::RayCast(const TVec3&, const TVec3&, TVec3&, TVec3&, float, int) { return 0; }

// --- Orientation operations ----------------------------------------------------

int TEntity::AlignToVector(const TVec3& dir, int axis, float rate, float roll) {
  const float dist = std::sqrt(dir.x * dir.x + dir.z * dir.z);
  const float pitch = float(ATan2(-dir.y, dist));
  const float yaw = float(ATan2(-dir.x, dir.z));
  mat = mat.Normalize();
  if (rate == 1) {
    SetRotation(Vec3(pitch, yaw, roll), 1);
  } else {
    SwapAxes(mat, axis);
    const TQuat q = mat.Rotation().Slerp(Vec3(pitch, yaw, roll).ToQuat(), rate);
    SetRotation(q.ToEuler(), 1);
  }
  if (axis != 1 && axis != 2) return 0;
  SwapAxes(mat, axis);
  quaternion = TFormQuat(mat.Rotation(), nullptr, parent);
  rotation = quaternion.ToEuler();
  // The swap carried the scale of Z onto the aimed axis; rebuild mat from the
  // local state so that each axis keeps its own scale (as the next update
  // would), then let the body, box, node, callback and children follow the
  // new matrix, as setting a matrix does.
  ComputeMatrix();
  DoUpdateMatrixStuff();
  UpdateChildren();
  return 0;
}

int TEntity::Point(TEntity* entity, int axis, float rate, float roll) {
  return AlignToVector(entity->mat.Translation().Minus(mat.Translation()), axis, rate, roll);
}

int TEntity::CopyOrientation(const TEntity* entity) {
  position = entity->position;
  rotation = entity->rotation;
  quaternion = entity->quaternion;
  scale = entity->scale;
  mat = entity->mat;
  return 0;
}

int TEntity::AlignToTerrain(TTerrain* terrain) {
  const float h = terrain->CalcHeight(mat.tx, mat.tz);
  return SetPosition(Vec3(mat.tx, h, mat.tz), 1);
}
