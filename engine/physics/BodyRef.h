#pragma once
#include <string>

#include "core/Map.h"
#include "core/Object.h"
#include "physics/Shape.h"

class TBody;
class TEntity;

// A shape file loaded once and shared by every body made from it, kept in
// BodyReferenceMap under its resolved path while at least one of its bodies
// has not been freed. Each body still gets a library body of its own.
class TBodyRef : public Object {
public:
  // A new body in the current world for the shared shape, counted on this
  // reference; a child of parent (at its origin) when parent is not Null.
  TBody* Instance(TEntity* parent);
  // Leaves BodyReferenceMap and drops the shape; path becomes "". Returns 0.
  int Free();

  Ref<TShape> shape;
  std::string path;
  int refcount = 0;
};

// The loaded shape files by resolved path, shared by all worlds.
TMap<Ref<TBodyRef>>& BodyReferenceMap();

// A body of the shape file at path, read only for the first body of a
// resolved path; a child of parent when parent is not Null. Null with a
// warning when the path resolves to nothing or the file yields no shape
// (nothing is kept then, so a later call reads the file again).
TBody* LoadBody(const std::string& path, TEntity* parent = nullptr);
