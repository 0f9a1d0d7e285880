/*
 * Makes bodies that share one loaded shape per resolved path: LoadBody looks the path up in the
 * map, on a miss loads the shape and stores a new reference, and either way Instance builds the
 * body.
 */
#include "physics/BodyRef.h"

#include "core/AppLog.h"
#include "physics/Body.h"
#include "resources/AbstractStream.h"
#include "entity/WorldBase.h"

TMap<Ref<TBodyRef>>& BodyReferenceMap() {
  // Never destroyed: no shape is released by a static destructor at exit.
  static auto* map = new TMap<Ref<TBodyRef>>();
  return *map;
}

TBody* TBodyRef::Instance(TEntity* parent) {
  // The body first: without a current world nothing is counted.
  TBody* body = TBody::Create(shape);
  refcount += 1;
  body->reference = this;
  body->path = AbstractPath(path);
  if (parent) body->SetParent(parent, 0);
  return body;
}

int TBodyRef::Free() {
  // Erasing the map entry can drop the last other reference to this object, so self keeps it alive
  // until the members below are cleared.
  Ref<TBodyRef> self(this);
  TMap<Ref<TBodyRef>>& map = BodyReferenceMap();
  // A repeated call looks up the empty path, which LoadBody never stores, and erases nothing.
  auto it = map.find(path);
  if (it != map.end() && it->second.Get() == this) map.erase(it);
  shape = nullptr;
  path.clear();
  return 0;
}

TBody* LoadBody(const std::string& path, TEntity* parent) {
  TWorldBase::Require("LoadBody");
  const std::string r = AbstractPath(path);
  TMap<Ref<TBodyRef>>& map = BodyReferenceMap();
  if (auto it = map.find(r); !r.empty() && it != map.end()) return it->second->Instance(parent);
  if (r.empty()) {
    AppLog("Failed to load body \"" + path + "\": Path not found.", APPLOG_WARNING);
    return nullptr;
  }
  Ref<TShape> shape = LoadShape(r);
  if (!shape) {
    AppLog("Failed to load body \"" + r + "\".", APPLOG_WARNING);
    return nullptr;
  }
  Ref<TBodyRef> ref(new TBodyRef());
  ref->path = r;
  ref->shape = shape;
  map[r] = ref;
  return ref->Instance(parent);
}
