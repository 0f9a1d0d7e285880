// Entity transforms and orientation operations.
#include <cmath>
#include <typeinfo>
#include <vector>

#include "core/MathKernels.h"
#include "core/Maths.h"
#include "core/TForm.h"
#include "entity/Entity.h"
#include "entity/EntityHooks.h"
#include "entity/EntitySpace.h"
#include "entity/Pivot.h"
#include "entity/WorldBase.h"

namespace {
// Scratch matrices of the matrix update, shared by all entities: plain
// values, so that an update allocates nothing.
TMat4 gIdentityScratch;
TMat4 gTRSScratch;

// One level of the subtree walk of a matrix update: the entity whose children
// are being updated and how the walk finds the next of them.
//
// Whatever code of the application may run while a frame waits (callbacks,
// classes' additions) could free or re-parent the entities it names, so a
// frame holds what it will use again: the link of the next child, and its
// owner whenever the walk still calls on the owner (to place a child, or to
// run its follow-up at the end). A plain pivot whose follow-up already ran is
// not called on again, so its frame names it without holding it: a chain of
// them is walked without writing to a single reference count.
struct WalkFrame {
  TEntity* owner = nullptr;
  Ref<TEntity> hold;
  // The link of the next child, when the owner has several.
  Ref<TLink<TEntity>> next;
  // The owner's only child, named by the owner's list itself, so that its
  // link is never read. Taken by the very next step of the walk, before any
  // code of the application runs.
  TEntity* only = nullptr;
  // The owner's follow-up and FinishMatrixUpdate are still to run once its
  // children are done.
  bool finishOwner = false;
  // The owner is a plain pivot, which places no child itself.
  bool ownerIsPivot = false;

  // Starts on owner's children (it has at least one).
  void Start(TEntity* e, Ref<TEntity>&& held, bool finish, bool isPivot) {
    owner = e;
    finishOwner = finish;
    ownerIsPivot = isPivot;
    hold = (finish || !isPivot) ? std::move(held) : Ref<TEntity>();
    if (e->kids.Count() == 1) {
      only = e->kids.First();
      next = nullptr;
    } else {
      only = nullptr;
      next = e->kids.FirstLink();
    }
  }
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

// Gives the stack back to the size a walk found, also when a callback throws
// out of it, so that no later walk runs on frames left behind.
struct WalkScope {
  std::vector<WalkFrame>& stack;
  const size_t base;
  explicit WalkScope(std::vector<WalkFrame>& s) : stack(s), base(s.size()) {}
  ~WalkScope() { stack.erase(stack.begin() + std::ptrdiff_t(base), stack.end()); }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;
};

// A pivot adds nothing to the matrix update of the entity: its follow-up is
// the entity's own.
template <class M>
constexpr bool EntitysOwn(M TEntity::*) {
  return true;
}
template <class M, class C>
constexpr bool EntitysOwn(M C::*) {
  return false;
}
static_assert(EntitysOwn(&TPivot::DoUpdateMatrixStuff) && EntitysOwn(&TPivot::SetNewtonBodyMatrix) &&
                  EntitysOwn(&TPivot::UpdateAABB) && EntitysOwn(&TPivot::FinishMatrixUpdate) &&
                  EntitysOwn(&TPivot::PlaceChild),
              "the matrix walk's shortcut for pivots assumes they add nothing to a matrix update");

// Starts loading the lines of e that its matrix update reads and writes
// (the entity keeps them in its lines 0, 1, 2 and 4).
void Prefetch(const TEntity* e) {
  __builtin_prefetch(e);
  __builtin_prefetch(&e->kids);
  __builtin_prefetch(&e->mat);
  __builtin_prefetch(&e->aabb);
}

// Exactly a pivot (not a class derived from one, which may add to its update).
bool IsPivot(const TEntity* e) { return typeid(*e) == typeid(TPivot); }

// Whether a pivot's follow-up (its body matrix and world box) may run as soon
// as its matrix is known instead of after its subtree: no code of the
// application sees when, as long as it has no update callback, and it does
// not queue itself for the scene graph (the queue's order would change). Run
// at once, it finds the entity still in the cache: a deep hierarchy is not
// walked a second time after its entities have left it.
bool FollowUpAtOnce(const TEntity* e) { return !e->UpdateMatrixCallback && e->useSceneGraph != 1; }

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
  RotationFollowsQuat();
  UpdateMatrix(1);
  return 0;
}

int TEntity::SetRotation(const TVec3& r, int glob) {
  if (glob && parent) {
    quaternion = TFormQuat(r.ToQuat(), nullptr, parent);
    RotationFollowsQuat();
  } else {
    KeepRotation(r);
    quaternion = r.ToQuat();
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
  RotationFollowsQuat();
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
  FinishMatrixUpdate();
  return 0;
}

int TEntity::FinishMatrixUpdate() { return 0; }

int TEntity::PlaceChild(TEntity*) { return 0; }

// The subtree walk, with an explicit stack instead of recursion: each entity
// gets its matrix before its children, and its follow-up and
// FinishMatrixUpdate after them, exactly as UpdateMatrix(1) on each child
// would do it (a child that its parent places follows SetMatrix's order).
int TEntity::UpdateChildren() {
  if (kids.IsEmpty()) return 0;
  std::vector<WalkFrame>& stack = WalkStack();
  WalkScope scope(stack);
  // This entity's own follow-up is its caller's.
  stack.emplace_back().Start(this, Ref<TEntity>(this), false, IsPivot(this));
  while (stack.size() > scope.base) {
    // Re-read after every call out: a nested walk may have moved the stack.
    WalkFrame* frame = &stack.back();
    TEntity* c;
    if (frame->only) {
      c = frame->only;
      frame->only = nullptr;
    } else if (frame->next) {
      c = frame->next->Value();
      frame->next = frame->next->NextLink();
      if (!c) continue;
    } else {
      Ref<TEntity> done = std::move(frame->hold);
      const bool finish = frame->finishOwner;
      stack.pop_back();
      if (finish) {
        done->DoUpdateMatrixStuff();
        done->FinishMatrixUpdate();
      }
      continue;
    }
    // The next entity down starts loading now, so that its cache misses
    // overlap this entity's update.
    if (TEntity* ahead = c->kids.First()) Prefetch(ahead);
    const bool childIsPivot = IsPivot(c);
    bool finishChild = true;
    Ref<TEntity> child;
    if (frame->ownerIsPivot && childIsPivot && FollowUpAtOnce(c)) {
      // No code of the application runs until the child's frame is set up.
      // While the child is its parent's only one and the frame has nothing
      // else to do, the child would take the frame over only to hand its own
      // only child straight back: a chain of such pivots is walked here.
      const bool frameDone = !frame->next && !frame->finishOwner;
      for (;;) {
        c->ComputeMatrix();
        // TEntity::DoUpdateMatrixStuff without the two steps that do nothing here.
        c->TEntity::SetNewtonBodyMatrix();
        c->TEntity::UpdateAABB();
        if (!frameDone || c->kids.Count() != 1) break;
        TEntity* d = c->kids.First();
        if (!IsPivot(d) || !FollowUpAtOnce(d)) break;
        c = d;
        if (TEntity* ahead = c->kids.First()) Prefetch(ahead);
      }
      finishChild = false;
    } else {
      child = c;
      if (!frame->ownerIsPivot && frame->owner->PlaceChild(c)) {
        c->DoUpdateMatrixStuff();
        finishChild = false;
      } else {
        c->ComputeMatrix();
        if (childIsPivot && FollowUpAtOnce(c)) {
          c->TEntity::SetNewtonBodyMatrix();
          c->TEntity::UpdateAABB();
          finishChild = false;
        }
      }
    }
    if (c->kids.IsEmpty()) {
      if (finishChild) {
        c->DoUpdateMatrixStuff();
        c->FinishMatrixUpdate();
      }
      continue;
    }
    // A frame with no child left and nothing to finish is done: the child
    // takes it over, so that a chain does not pile up frames to unwind.
    frame = &stack.back();
    if (!frame->next && !frame->only && !frame->finishOwner)
      frame->Start(c, std::move(child), finishChild, childIsPivot);
    else
      stack.emplace_back().Start(c, std::move(child), finishChild, childIsPivot);
  }
  return 0;
}

int TEntity::DoUpdateMatrixStuff() {
  SetNewtonBodyMatrix();
  UpdateAABB();
  if (useSceneGraph == 1 && world && world->usescenegraph == 1 && !Hidden()) {
    // RefreshNode(0), leaving the queue the new box: the render then files
    // the entity without reading it. A mesh without surfaces is not filed,
    // so the render looks at it again.
    TMesh* mesh = AsMesh();
    if (mesh && !EntityHooks.meshHasSurfaces(mesh))
      world->nodeupdatelist.Add(this);
    else
      world->nodeupdatelist.AddMoved(this, mesh, aabb.x0, aabb.y0, aabb.z0, aabb.x1, aabb.y1, aabb.z1, sceneGraphID);
  }
  if (UpdateMatrixCallback) UpdateMatrixCallback(this);
  return 0;
}

int TEntity::SetNewtonBodyMatrix() {
  if (TWorldBase::physicsUpdating == 1) return 0;
  if (newtonBody) EntityHooks.setBodyMatrix(newtonBody, mat.Pointer());
  return 0;
}

int TEntity::GetNewtonBodyMatrix() {
  if (newtonBody) EntityHooks.getBodyMatrix(newtonBody, mat.Pointer());
  return 0;
}

int TEntity::UpdateLocalOrientation() {
  position = mat.Translation();
  if (parent) TFormPointm(position, nullptr, &parent->mat, &position);
  quaternion = TFormQuat(mat.Rotation(), nullptr, parent);
  RotationFollowsQuat();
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
  BoxChanged();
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
  RotationFollowsQuat();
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
  KeepRotation(entity->Rotation());
  quaternion = entity->quaternion;
  scale = entity->scale;
  mat = entity->mat;
  return 0;
}

int TEntity::AlignToTerrain(TTerrain* terrain) {
  const float h = EntityHooks.terrainHeight(terrain, mat.tx, mat.tz);
  return SetPosition(Vec3(mat.tx, h, mat.tz), 1);
}
