#pragma once
#include <cstdint>
#include <memory>

#include "core/Mat4.h"
#include "core/Object.h"
#include "gfx/Shader.h"

class TSurface;

// Instances every batch has room for from the start. A pass that queues
// more grows the batch, which keeps the room for later passes.
constexpr int MaxInstances = 10000;

// The programs of surfaces whose material names none: "abstract::mesh.vert"
// with "abstract::mesh.frag", and for shadow passes the vertex program
// "abstract::mesh_shadow.vert" alone. Loaded at the first draw that needs
// them and kept; Null until then (and after ResetGenericShaders).
extern Ref<TShader> Shader_Generic_Surface;
extern Ref<TShader> Shader_Generic_Shadow;
// Forgets the generic programs (and a failed attempt to load them), so that
// the next draw loads them again with the shader defines then in force.
void ResetGenericShaders();

// The instances of one surface queued in one render pass, drawn with as few
// draw calls as the device allows: with hardware instancing (GPUInstancing,
// ShaderHardware().instancing) in passes of MaxPassSize instances, each pass one
// upload of its matrices into the shared instance buffer and one instanced
// draw; otherwise, and always for skinned surfaces, one draw per instance
// with the instance's matrix in the shader's "MeshMatrix" and its bone
// matrices in "AnimMatrix".
//
// Every surface owns one batch, shared by every mesh that shares the
// surface. A pass goes: AddInstance for each visible instance, Draw, Clear;
// a batch must be empty between passes. Main thread only.
class TBatch : public Object {
public:
  // An empty batch. Its room for MaxInstances matrices and bone references
  // is mapped at its first use and reused (the pages are only touched as
  // rows are written): a surface that is never drawn in batches, such as a
  // terrain's level patch, makes and gives back no mapping.
  TBatch();

  // Forgets the queued instances (the storage stays); sortdist = 8388610.
  // Returns 0.
  virtual int Clear();
  // Queues one instance: a copy of mat and a reference to its QN_MAXBONES
  // bone matrices (animMatrix may be Null), which must stay valid until
  // Draw. Beyond the room the batch has, it grows; should that fail, the
  // instance is dropped with a warning (once per batch). Returns 0.
  virtual int AddInstance(const TMat4& mat, const float* animMatrix);
  // Draws every queued instance of surface; shadow 1 for a shadow-map pass
  // (depth only; a material that casts no shadows draws nothing). Counts the
  // instances, batches and passes in the current world and the indices in
  // TWorldBase::indicesDrawn. Does not clear. Returns 0.
  virtual int Draw(TSurface* surface, int shadow);

  // The queued world matrices, 16 floats each in TMat4 order; at least
  // MaxInstances rows (mapped by the first call when the batch has none
  // yet). Growing moves them: not to be kept across AddInstance.
  float* instancematrix() const {
    if (capacity_ == 0) [[unlikely]]
      Map();
    return matrices_.get();
  }
  // Entry k: the bone matrices of instance k, or Null.
  const float** instanceAnimMatrixArray() const {
    if (capacity_ == 0) [[unlikely]]
      Map();
    return bones_.get();
  }

  int instance_count = 0;
  int iterator = 0;     // not used by the batch
  float sortdist = 0;   // set by Clear; not read by the batch
  int usematrix = 1;    // not read by the batch

private:
  // Pages of their own, mapped and given back whole.
  struct PageDeleter {
    size_t bytes = 0;
    void operator()(void* p) const;
  };
  // Maps whichever of the two rooms (matrices, bone references) is missing,
  // for MaxInstances rows, and sets capacity_, which stays 0 until both are.
  void Map() const;
  // Doubles the room for instances; false (with a warning, once) when it
  // cannot.
  bool Grow();
  int AddBeyondRoom(const TMat4& mat, const float* animMatrix);
  template <class T>
  static bool Remap(std::unique_ptr<T[], PageDeleter>& rows, size_t bytes);

  // Mapped on first use (Map), hence mutable.
  mutable std::unique_ptr<float[], PageDeleter> matrices_;
  mutable std::unique_ptr<const float*[], PageDeleter> bones_;
  mutable int capacity_ = 0;  // rows of room: 0 until mapped
  bool growthFailed_ = false;
};
