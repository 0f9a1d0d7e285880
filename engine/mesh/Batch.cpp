// Instanced batches: the per-surface instance queue of a render pass and
// its drawing, instanced or one draw per instance.
#include "mesh/Batch.h"

#include <GL/glew.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/mman.h>

#include "core/AppLog.h"
#include "gfx/Material.h"
#include "gfx/Shader.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Texture.h"
#include "gfx/Uniform.h"
#include "mesh/Surface.h"
#include "entity/Entity.h"
#include "entity/WorldBase.h"

Ref<TShader> Shader_Generic_Surface;
Ref<TShader> Shader_Generic_Shadow;

namespace {
// Whether a load of each generic program was tried since the last reset: a
// missing file is reported once, not on every frame.
bool surfaceShaderTried = false;
bool shadowShaderTried = false;

TShader* GenericShader(int shadow) {
  if (shadow) {
    if (!Shader_Generic_Shadow && !shadowShaderTried) {
      shadowShaderTried = true;
      Shader_Generic_Shadow = LoadShader("abstract::mesh_shadow.vert", "", "", 0);
    }
    return Shader_Generic_Shadow.Get();
  }
  if (!Shader_Generic_Surface && !surfaceShaderTried) {
    surfaceShaderTried = true;
    Shader_Generic_Surface = LoadShader("abstract::mesh.vert", "abstract::mesh.frag", "", 0);
  }
  return Shader_Generic_Surface.Get();
}

constexpr size_t kBoneFloats = size_t(QN_MAXBONES) * 16;

// The bone block of an instance that carries none: its own matrix in every
// slot, which the shaders' skinning (world = weighted bones x vertex) turns
// into the unposed surface at the instance's place.
const float* UnposedBones(const float* mat) {
  static std::array<float, kBoneFloats> block;
  for (size_t b = 0; b < size_t(QN_MAXBONES); ++b) std::memcpy(block.data() + b * 16, mat, 16 * sizeof(float));
  return block.data();
}

// Adds to the drawn-index count without overflowing it: a batch of
// thousands of large instances can pass the int range.
void CountIndices(int64_t n) {
  const int64_t sum = int64_t(TWorldBase::indicesDrawn) + n;
  TWorldBase::indicesDrawn = int(std::min<int64_t>(sum, INT32_MAX));
}

// Fresh anonymous pages read as zeros and take no memory until a row is
// written. (calloc gives no such promise: once the heap has handed back a
// block this large, it serves the next from reused memory and clears all of
// it, so that every surface's batch would cost its whole 720 KB.)
void* MapZeroed(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

constexpr size_t kMatrixBytes = size_t(MaxInstances) * 16 * sizeof(float);
constexpr size_t kBoneBytes = size_t(MaxInstances) * sizeof(const float*);
}  // namespace

void ResetGenericShaders() {
  Shader_Generic_Surface = nullptr;
  Shader_Generic_Shadow = nullptr;
  surfaceShaderTried = false;
  shadowShaderTried = false;
}

void TBatch::PageDeleter::operator()(void* p) const {
  if (p) munmap(p, bytes);
}

TBatch::TBatch() : matrices_(nullptr, PageDeleter{0}), bones_(nullptr, PageDeleter{0}) {}

// Two mappings and their release are four system calls, some 11 us a
// surface: as much as a terrain's small level patch costs to build.
void TBatch::Map() const {
  if (!matrices_)
    matrices_ = std::unique_ptr<float[], PageDeleter>(static_cast<float*>(MapZeroed(kMatrixBytes)),
                                                      PageDeleter{kMatrixBytes});
  if (!bones_)
    bones_ = std::unique_ptr<const float*[], PageDeleter>(static_cast<const float**>(MapZeroed(kBoneBytes)),
                                                          PageDeleter{kBoneBytes});
  capacity_ = std::max(capacity_, MaxInstances);
}

int TBatch::Clear() {
  instance_count = 0;
  sortdist = 8388610.0f;
  return 0;
}

// Moves the pages to a larger mapping (the kernel moves them, nothing is
// copied); the rows stay as they were, the new ones read as zeros.
template <class T>
bool TBatch::Remap(std::unique_ptr<T[], PageDeleter>& rows, size_t bytes) {
  PageDeleter& mapping = rows.get_deleter();
  if (bytes <= mapping.bytes) return true;
  void* moved = mremap(rows.get(), mapping.bytes, bytes, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return false;
  rows.release();
  mapping.bytes = bytes;
  rows.reset(static_cast<T*>(moved));
  return true;
}

// The room the batch starts with is what one pass usually needs; a pass
// that queues more (a large grid of copies in view) must still draw every
// instance, so the batch doubles its room and keeps it.
bool TBatch::Grow() {
  const int64_t wanted = std::min<int64_t>(int64_t(capacity_) * 2, INT32_MAX);
  if (wanted > capacity_ && Remap(matrices_, size_t(wanted) * 16 * sizeof(float)) &&
      Remap(bones_, size_t(wanted) * sizeof(const float*))) {
    capacity_ = int(wanted);
    return true;
  }
  if (!growthFailed_) {
    growthFailed_ = true;
    AppLog("A batch could not grow beyond " + std::to_string(capacity_) +
               " instances: the instances queued beyond them in a pass are not drawn.",
           APPLOG_WARNING);
  }
  return false;
}

// AddInstance once the room is full (or not yet mapped), apart so that the
// common path keeps no frame for the call.
[[gnu::noinline, gnu::cold]] int TBatch::AddBeyondRoom(const TMat4& mat, const float* animMatrix) {
  if (capacity_ == 0)
    Map();
  else if (!Grow())
    return 0;
  return TBatch::AddInstance(mat, animMatrix);
}

int TBatch::AddInstance(const TMat4& mat, const float* animMatrix) {
  if (instance_count >= capacity_) [[unlikely]]
    return AddBeyondRoom(mat, animMatrix);
  std::memcpy(matrices_.get() + size_t(instance_count) * 16, mat.Pointer(), 16 * sizeof(float));
  bones_[size_t(instance_count)] = animMatrix;
  ++instance_count;
  return 0;
}

int TBatch::Draw(TSurface* surface, int shadow) {
  if (instance_count == 0 || !surface) return 0;
  TMaterial* material = surface->material.Get();
  int texcoords = 0;
  if (material) {
    if (shadow) {
      if (material->castshadows == 0) return 0;
      if (material->alphatest) {
        if (material->Slots() > 0 && material->texture[0]) material->texture[0]->Bind(0);
        texcoords = 1;
      }
      if (material->cullface == 0) glDisable(GL_CULL_FACE);
    } else {
      material->Enable();
    }
  }
  TWorldBase* world = TWorldBase::Current();
  if (world) {
    world->MeshesDrawn += instance_count;
    world->BatchesDrawn += 1;
  }

  TShader* shader = nullptr;
  if (material) shader = shadow ? material->shadowshader.Get() : material->shader.Get();
  if (!shader) shader = GenericShader(shadow);
  SetShader(shader);
  TShader* bound = ActiveShader();
  if (bound) {
    TShaderCameraState camera;
    if (BuiltInUniformSource.currentCamera(camera))
      bound->SetCameraPosition(camera);
  }
  // The shaders tell skinned vertices by their bone indices, which a stream
  // gives as 0 or more: a surface without one reads this constant instead.
  if (!surface->boneindicearray && ATTRIBUTE_BONEARRAY != -1)
    glVertexAttrib4fARB(GLuint(ATTRIBUTE_BONEARRAY), -1, -1, -1, -1);

  if (shadow)
    surface->ShadowBegin(texcoords);
  else
    surface->DrawBegin();

  // instance_count is a public field: rows it counts may have been written
  // through instancematrix() rather than queued.
  const float* rows = instancematrix();
  const float* const* boneRows = instanceAnimMatrixArray();
  if (ShaderHardware().instancing == 1 && MaxPassSize > 0 && !surface->boneindicearray) {
    const int count = surface->DrawableCount();
    const int passes = (instance_count + MaxPassSize - 1) / MaxPassSize;
    if (world) world->BatchPassesDrawn += passes;
    if (count > 0) {
      CountIndices(int64_t(count) * instance_count);
      TElementArray* e = surface->indicearray.Get();
      for (int n = 0; n < passes; ++n) {
        const int k = n < passes - 1 ? MaxPassSize : instance_count - (passes - 1) * MaxPassSize;
        GLDriver().UniformBufferData(GLsizeiptr(k) * 64, rows + size_t(n) * size_t(MaxPassSize) * 16);
        if (e)
          GLDriver().DrawElementsInstanced(GLenum(e->mode), count, GLenum(e->type_),
                                           e->buffer ? nullptr : e->data->Buf(), k);
        else
          GLDriver().DrawArraysInstanced(GLenum(surface->mode), 0, count, k);
      }
    }
  } else {
    if (world) world->BatchPassesDrawn += 1;
    const int32_t meshMatrix = bound ? bound->uniform_MeshMatrix : 0;
    const int32_t animMatrix = bound ? bound->uniform_animMatrix : 0;
    const bool skinned = bool(surface->boneindicearray);
    for (int n = 0; n < instance_count; ++n) {
      const float* row = rows + size_t(n) * 16;
      SetUniformMatrix4f(meshMatrix, row);
      // An instance without bones must not be drawn with the bones of the
      // instance before it.
      if (const float* bones = boneRows[size_t(n)])
        SetUniformMatrix4fv(animMatrix, QN_MAXBONES, bones);
      else if (skinned)
        SetUniformMatrix4fv(animMatrix, QN_MAXBONES, UnposedBones(row));
      surface->DrawMid();
    }
  }
  surface->DrawEnd();

  if (material) {
    if (shadow) {
      if (material->cullface == 0) glEnable(GL_CULL_FACE);
    } else {
      material->Disable();
    }
  }
  return 0;
}
