#pragma once
#include "core/Object.h"
#include "gfx/Material.h"

// A piece of a mesh with one material: its vertex and index data, GPU
// buffers and collision tree are added by the mesh code.
class TSurface : public Object {
public:
  Ref<TMaterial> material;  // or Null
};
