#include "entity/Entity.h"

#include <GL/glew.h>

#include <cmath>
#include <vector>

#include "core/AppLog.h"
#include "core/BlockPool.h"
#include "core/Error.h"
#include "core/MathKernels.h"
#include "entity/EntityHooks.h"
#include "entity/EntitySpace.h"
#include "entity/WorldBase.h"

bool IsSelfOrAncestor(const TEntity* ancestor, const TEntity* entity) {
  for (const TEntity* e = entity; e; e = e->parent.Get())
    if (e == ancestor) return true;
  return false;
}

void* TEntity::operator new(std::size_t size, std::align_val_t align) {
#if defined(__SANITIZE_ADDRESS__)
  return ::operator new(size, align);
#else
  if (size_t(align) > TBlockPool::kAlign) return ::operator new(size, align);
  return EntityPool().Allocate(size);
#endif
}

// Unsized: the new-expression of a constructor that throws calls no sized
// class deallocation function, and the pool knows its blocks' sizes.
void TEntity::operator delete(void* p, std::align_val_t align) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  ::operator delete(p, align);
#else
  if (size_t(align) > TBlockPool::kAlign)
    ::operator delete(p, align);
  else
    EntityPool().Free(p);
#endif
}

TEntity::TEntity() {
  TWorldBase* w = TWorldBase::Current();
  if (!w) throw FatalError("An entity needs a current world");
  world = w;
  link = w->entities.AddFirst(this);
}

// The lists hold the entity, so it is destroyed while still in its world's
// entity list only when a derived class's constructor threw after this one.
TEntity::~TEntity() {
  if (link && !link->Removed()) AbandonConstruction();
}

void TEntity::AbandonConstruction() {
  // The failed construction frees the memory itself: one extra hold keeps
  // the lists' releases below from deleting the object a second time.
  Retain();
  Ref<TWorldBase> w = world;
  // Only the entity part is left, so this is the entity's own Free: parent,
  // children, sources, queries and node go as they would.
  TEntity::Free();
  // The derived constructors may have joined more of the world's lists.
  if (w) w->Unlist(this);
}

// --- Lifecycle -------------------------------------------------------------

namespace {
// A walk down a subtree without a call per level, for the operations that
// reach every descendant through virtual calls (Free, HideUpdate,
// ShowUpdate, FindChild). The walk makes each child's call itself; the
// entity's part of that call sees that the walk made it (Claim) and hands the
// child's children back (Defer) instead of calling them, and the walk calls
// them next, depth first in list order. What the entity's call does after its
// children (the finish) runs once they are done, so everything happens in the
// order of calls nested per level, as long as a class adds to these calls
// before the entity's part and to their end through the finish hooks only.
//
// Each operation has its own walk, so that a call of another kind made
// meanwhile (a hide callback that frees) is not taken for one of the walk's.
// A call of the same kind made meanwhile, by a callback or by a class for
// entities it holds, is not claimed: it walks its own subtree on its own,
// and the walk resumes after it, also when it throws.
template <class Kind>
class SubtreeWalk {
public:
  // Whether the walk under way is calling e now; true once per such call.
  static bool Claim(const TEntity* e) {
    if (child_ != e) return false;
    child_ = nullptr;
    return true;
  }
  // Leaves e's children to the walk that claimed e; finish(e) runs after them.
  static void Defer(TEntity* e) { current_->push_back({Ref<TEntity>(e), e->kids.begin()}); }
  // Calls call(child) for every child of root and, through Defer, every
  // descendant, then finish(e) for each entity deferred after its children
  // and for root last. call returns true to end the walk at once (the
  // finishes still due are then skipped).
  template <class Call, class Finish>
  static void Run(TEntity* root, Call&& call, Finish&& finish) {
    std::vector<Frame> stack;
    const Scope outer;
    current_ = &stack;
    child_ = nullptr;
    stack.push_back({Ref<TEntity>(root), root->kids.begin()});
    while (!stack.empty()) {
      // Re-read after every call: the child may have deferred to the stack.
      Frame& frame = stack.back();
      if (frame.visited) ++frame.at;
      frame.visited = true;
      if (frame.at == TList<TEntity>::iterator()) {
        Ref<TEntity> done = std::move(frame.entity);
        stack.pop_back();
        finish(done.Get());
        continue;
      }
      if (TEntity* c = *frame.at) {
        child_ = c;
        const bool stop = call(c);
        // A class whose call never reached the entity's part leaves no mark
        // for another entity's call to take.
        child_ = nullptr;
        if (stop) return;
      }
    }
  }

private:
  // An entity whose children are being walked.
  struct Frame {
    Ref<TEntity> entity;
    // The child being called (before the first, the first one). It holds
    // that child's link, so it goes on after the child left the list.
    TList<TEntity>::iterator at;
    bool visited = false;
  };
  // Gives the enclosing walk its place back when this one ends.
  struct Scope {
    std::vector<Frame>* walk = current_;
    TEntity* child = child_;
    ~Scope() {
      current_ = walk;
      child_ = child;
    }
  };
  // Per thread, as the nested calls' state was: a walk on one thread is
  // never taken for another's.
  static inline thread_local std::vector<Frame>* current_ = nullptr;
  static inline thread_local TEntity* child_ = nullptr;
};

struct FreeKind;
struct HideKind;
struct ShowKind;
struct FindKind;
using FreeWalk = SubtreeWalk<FreeKind>;
using HideWalk = SubtreeWalk<HideKind>;
using ShowWalk = SubtreeWalk<ShowKind>;
using FindWalk = SubtreeWalk<FindKind>;

// The end of an entity's part of each call, after its children.
void FinishFree(TEntity* e) {
  e->query.clear();
  e->activequery.clear();
  e->RemoveNode(0);
  e->RemoveNodeRefresh(0);
  e->DisableQueries();
}
void FinishHide(TEntity* e) { e->FinishHideUpdate(); }
void FinishShow(TEntity* e) {
  e->ClearQueries(nullptr);
  e->FinishShowUpdate();
}

// The children part shared by the walked calls: a leaf finishes at once, a
// child the walk called leaves its children to it, any other call walks them.
template <class Kind, class Call, class Finish>
void WalkChildren(TEntity* e, bool claimed, Call&& call, Finish&& finish) {
  if (e->kids.IsEmpty())
    finish(e);
  else if (claimed)
    SubtreeWalk<Kind>::Defer(e);
  else
    SubtreeWalk<Kind>::Run(e, call, finish);
}
}  // namespace

int TEntity::Free() {
  // The lists let go of the entity below; it must outlive its own Free.
  Ref<TEntity> self(this);
  const bool claimed = FreeWalk::Claim(this);
  valid = 0;
  model = nullptr;
  FreeNewtonBody();
  if (FreeCallback) {
    // Unset before the call, so that a callback that frees the entity again
    // does not run twice.
    EntityCallback cb = FreeCallback;
    FreeCallback = nullptr;
    cb(this);
  }
  UpdateMatrixCallback = nullptr;
  HideCallback = nullptr;
  ShowCallback = nullptr;
  ContactProcessCallback = nullptr;
  EnableCallback = nullptr;
  DisableCallback = nullptr;
  ActivateCallback = nullptr;
  DeactivateCallback = nullptr;
  userdata = nullptr;
  userdata1 = nullptr;
  userdata2 = nullptr;
  userdata3 = nullptr;
  Stopsources();
  if (emitsoundlistlink) {
    emitsoundlistlink->Remove();
    emitsoundlistlink = nullptr;
  }
  if (parentLink) {
    parentLink->Remove();
    parentLink = nullptr;
  }
  parent = nullptr;
  if (link) {
    link->Remove();
    link = nullptr;
  }
  // A place on the queue, even one a render made stale, points into the
  // world, which may go with the handle below.
  if (world) world->nodeupdatelist.Remove(this);
  nodeupdatelink = {};
  world = nullptr;
  // Each child's Free removes it from kids.
  WalkChildren<FreeKind>(this, claimed, [](TEntity* c) { return c->Free(), false; }, FinishFree);
  return 0;
}

int TEntity::FreeNewtonBody() {
  if (newtonBody) {
    EntityHooks.destroyBody(world ? world->newtonWorld : nullptr, newtonBody);
    newtonBody = nullptr;
  }
  return 0;
}

int TEntity::SetKey(const std::string& name, const std::string& value) {
  if (value.empty())
    keys.erase(name);
  else
    keys[name] = value;
  return 0;
}

std::string TEntity::GetKey(const std::string& name, const std::string& defaultvalue) const {
  auto it = keys.find(name);
  if (it == keys.end() || it->second.empty()) return defaultvalue;
  return it->second;
}

int TEntity::Enable(int mode) {
  if (mode) {
    if (enabledstate) return 0;
    enabledstate = 1;
    if (EnableCallback) EnableCallback(this);
  } else {
    if (!enabledstate) return 0;
    enabledstate = 0;
    if (DisableCallback) DisableCallback(this);
  }
  return 0;
}

int TEntity::Activate(int mode) {
  if (mode) {
    if (!enabledstate || activatedstate) return 0;
    activatedstate = 1;
    if (ActivateCallback) ActivateCallback(this);
  } else {
    if (!activatedstate) return 0;
    activatedstate = 0;
    if (DeactivateCallback) DeactivateCallback(this);
  }
  return 0;
}

int TEntity::Enabled() const { return enabledstate; }
int TEntity::Activated() const { return enabledstate ? activatedstate : 0; }

// --- Hierarchy and visibility ------------------------------------------------

int TEntity::SetParent(TEntity* entity, int glob) {
  if (entity && IsSelfOrAncestor(this, entity)) {
    AppLog("SetParent refused: an entity cannot be attached to itself or to one of its descendants",
           APPLOG_WARNING);
    return 0;
  }
  Ref<TEntity> self(this);
  if (parent) {
    if (parentLink) parentLink->Remove();
    parentLink = nullptr;
    if (glob) {
      quaternion = mat.Rotation();
      RotationFollowsQuat();
      position = mat.Translation();
      scale = mat.Scale();
    }
  }
  if (entity) {
    if (glob) {
      const TMat4 m = entity->mat.Inverse().Times(mat);
      position = m.Translation();
      quaternion = m.Rotation();
      scale = m.Scale();
      RotationFollowsQuat();
    }
    parent = entity;
    parentLink = entity->kids.AddLast(this);
  } else {
    parent = nullptr;
  }
  UpdateMatrix(1);
  if (entity && entity->Hidden()) {
    hierarchalhidestate = 1;
    HideUpdate();
  }
  return 0;
}

TEntity* TEntity::FindChild(const std::string& name) {
  const bool claimed = FindWalk::Claim(this);
  if (GetKey("name", "") == name) return this;
  if (kids.IsEmpty()) return nullptr;
  if (claimed) {
    FindWalk::Defer(this);
    return nullptr;
  }
  TEntity* found = nullptr;
  FindWalk::Run(
      this, [&](TEntity* c) { return (found = c->FindChild(name)) != nullptr; }, [](TEntity*) {});
  return found;
}

int TEntity::CountChildren() const { return int(kids.Count()); }

TEntity* TEntity::GetChild(int n) const {
  if (n < 1) return nullptr;
  int i = 1;
  for (TLink<TEntity>* l = kids.FirstLink(); l; l = l->NextLink(), ++i)
    if (i == n) return l->Value();
  return nullptr;
}

int TEntity::Hide() {
  if (_hidden == 1) return 0;
  _hidden = 1;
  HideUpdate();
  return 0;
}

int TEntity::Show() {
  if (_hidden == 0) return 0;
  _hidden = 0;
  ShowUpdate();
  return 0;
}

int TEntity::HideUpdate() {
  const bool claimed = HideWalk::Claim(this);
  if (HideCallback) HideCallback(this);
  hierarchalhidestate = 1;
  if (node) node->Free();
  if (nodeupdatelink) nodeupdatelink.queue->Forget(this);
  WalkChildren<HideKind>(this, claimed, [](TEntity* c) { return c->HideUpdate(), false; }, FinishHide);
  return 0;
}

int TEntity::ShowUpdate() {
  const bool claimed = ShowWalk::Claim(this);
  if (ShowCallback) ShowCallback(this);
  hierarchalhidestate = 0;
  RefreshNode(0);
  WalkChildren<ShowKind>(this, claimed, [](TEntity* c) { return c->ShowUpdate(), false; }, FinishShow);
  return 0;
}

int TEntity::FinishHideUpdate() { return 0; }
int TEntity::FinishShowUpdate() { return 0; }

int TEntity::Hidden() const {
  if (_hidden != 0) return 1;
  return hierarchalhidestate != 0 ? 1 : 0;
}

int TEntity::RefreshNode(int recursive) {
  if (useSceneGraph == 0) return 0;
  if (world) world->nodeupdatelist.Add(this);
  if (recursive)
    for (TEntity* child : kids)
      if (child) child->RefreshNode(1);
  return 0;
}

int TEntity::RemoveNode(int recursive) {
  if (node) node->Free();
  node = nullptr;
  if (nodeupdatelink) nodeupdatelink.queue->Forget(this);
  if (recursive)
    for (TEntity* child : kids)
      if (child) child->RemoveNode(1);
  return 0;
}

int TEntity::RemoveNodeRefresh(int recursive) {
  if (nodeupdatelink) nodeupdatelink.queue->Remove(this);
  if (recursive)
    for (TEntity* child : kids)
      if (child) child->RemoveNodeRefresh(1);
  return 0;
}

int TEntity::DrawBegin() {
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glMultMatrixf(mat.Pointer());
  return 0;
}

int TEntity::DrawEnd() {
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  return 0;
}

// --- Sound -------------------------------------------------------------------

// The audio layer makes the source and lists it with the entity.
ForwardRef<TSource> TEntity::EmitSound(TSound* sound, float range, float volume, int flags) {
  if (!sound) return nullptr;
  return EntityHooks.emitSound(this, sound, range, volume, flags);
}

int TEntity::Updatesources() {
  if (sources && !sources->IsEmpty()) EntityHooks.updateSources(*sources, &mat.tx);
  if (!sources || sources->IsEmpty()) {
    if (emitsoundlistlink) {
      emitsoundlistlink->Remove();
      emitsoundlistlink = nullptr;
    }
  }
  return 0;
}

int TEntity::Stopsources() {
  if (sources) {
    EntityHooks.stopSources(*sources);
    sources = nullptr;
  }
  return 0;
}

// --- Recursive setters -------------------------------------------------------

int TEntity::SetShadowRange(float range, int recursive) {
  shadowdistance = range;
  if (recursive)
    for (TEntity* child : kids)
      if (child) child->SetShadowRange(range, 1);
  return 0;
}

int TEntity::Paint(TMaterial* matl, int recursive) {
  material = matl;
  if (recursive)
    for (TEntity* child : kids)
      if (child) child->Paint(material, 1);
  return 0;
}

int TEntity::SetShadowMode(int mode, int recursive) {
  castShadows = mode;
  if (recursive)
    for (TEntity* child : kids)
      if (child) child->SetShadowMode(mode, 1);
  return 0;
}

int TEntity::SetColor(const TVec4& c, int recursive) {
  color = c;
  if (recursive)
    for (TEntity* child : kids)
      if (child) child->SetColor(c, 1);
  return 0;
}

int TEntity::SetCollisionType(int t, int recursive) {
  collisionType = float(t);
  if (recursive)
    for (TEntity* child : kids)
      if (child) child->SetCollisionType(t, 1);
  return 0;
}

int TEntity::SetViewDistance(float fadebegin, float fadeend, int recursive) {
  viewDistance1 = fadebegin;
  viewDistance2 = fadeend;
  if (recursive)
    for (TEntity* child : kids)
      if (child) child->SetViewDistance(fadebegin, fadeend, 1);
  return 0;
}

int TEntity::SetOcclusionMode(int mode, int recursive) {
  if (mode)
    EnableQueries();
  else
    DisableQueries();
  if (recursive)
    for (TEntity* child : kids)
      if (child) child->SetOcclusionMode(mode, 1);
  return 0;
}

// --- Occlusion query bookkeeping -------------------------------------------------

int TEntity::ClearQueries(TCamera* camera) {
  if (camera) {
    query.erase(camera);
    activequery.erase(camera);
  } else {
    query.clear();
    activequery.clear();
  }
  return 0;
}

int TEntity::EnableQueries() {
  if (querylink) querylink->Remove();
  querylink = world ? world->queriedentities.AddFirst(this) : nullptr;
  ClearQueries(nullptr);
  return 0;
}

int TEntity::DisableQueries() {
  if (querylink) querylink->Remove();
  querylink = nullptr;
  ClearQueries(nullptr);
  return 0;
}

int TEntity::QueriesEnabled() const { return (querylink && !querylink->Removed()) ? 1 : 0; }
