#include "physics/Shape.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Error.h"
#include "core/FileStream.h"
#include "core/Stream.h"
#include "physics/NewtonBinding.h"

namespace {
// Made by the first shape and never destroyed: shapes live as long as their
// last holder, which may be a cache that outlives every scene world.
NewtonWorld* shapeWorld = nullptr;

// The stream a serialisation callback reads or writes, and whether a read or
// write has failed. A stream error is caught here and never unwinds as it is.
struct StreamHandle {
  TStream* stream;
  bool failed = false;
};

// Thrown by the read callback once its stream has failed or ended: the
// library ends the read there and gives no collision, so a file whose counts
// claim more than it holds costs no more than its own bytes.
struct StreamEnded {};

void ReadFromStream(void* handle, void* buffer, int size) {
  auto* h = static_cast<StreamHandle*>(handle);
  if (size <= 0) return;
  if (!h->failed) {
    try {
      h->stream->ReadBytes(buffer, size);
      return;
    } catch (...) {
      h->failed = true;
    }
  }
  std::memset(buffer, 0, size_t(size));
  throw StreamEnded{};
}

// Appends what the library serializes to a byte vector.
void AppendBytes(void* bytes, const void* buffer, int size) {
  if (size <= 0) return;
  const auto* b = static_cast<const uint8_t*>(buffer);
  auto& v = *static_cast<std::vector<uint8_t>*>(bytes);
  v.insert(v.end(), b, b + size);
}

// The offset of the upright primitives: a quarter turn about Z lays the
// library's X axis (along which it builds cylinders, capsules and cones)
// along the engine's Y axis, centred on pos.
void UprightMatrix(const float* pos, float m[16]) {
  std::memset(m, 0, sizeof(float) * 16);
  m[1] = 1;
  m[4] = -1;
  m[10] = 1;
  m[15] = 1;
  if (pos) {
    m[12] = pos[0];
    m[13] = pos[1];
    m[14] = pos[2];
  }
}

Ref<TShape> Made(Ref<TShape> shape, NewtonCollision* collision) {
  shape->newtonCollision = collision;
  shape->MakeUnique();
  return shape;
}
}  // namespace

TShape::TShape() { ShapeWorld(); }

TShape::~TShape() {
  if (newtonCollision) NewtonReleaseCollision(shapeWorld, newtonCollision);
  newtonCollision = nullptr;
}

NewtonWorld* TShape::ShapeWorld() {
  if (!shapeWorld) shapeWorld = NewtonCreate(nullptr, nullptr);
  return shapeWorld;
}

int TShape::MakeUnique() {
  NewtonCollisionMakeUnique(shapeWorld, newtonCollision);
  return 0;
}

Ref<TShape> TShape::Load(const std::string& url) {
  Ref<TStream> stream(ReadStream(url));
  if (!stream) return nullptr;
  Ref<TShape> shape(new TShape());
  StreamHandle handle{stream.Get()};
  try {
    shape->newtonCollision = NewtonCreateCollisionFromSerialization(shapeWorld, &ReadFromStream, &handle);
  } catch (const StreamEnded&) {
    handle.failed = true;  // a library that let the end of the stream through
  }
  stream->Close();
  // A damaged file must not become a shape without a collision, nor one
  // built from the zeros that stood in for a short read.
  if (handle.failed || !shape->newtonCollision) return nullptr;
  shape->MakeUnique();
  return shape;
}

int TShape::Save(const std::string& url) {
  if (!newtonCollision) return 0;
  // Serialized whole, then written whole or not at all: a save that fails
  // (a full disk) answers 0 and leaves the file that stood there as it was.
  std::vector<uint8_t> bytes;
  NewtonCollisionSerialize(newtonCollision, &AppendBytes, &bytes);
  return WriteWholeFile(url, bytes);
}

Ref<TShape> CreateShapeBox(float width, float height, float depth) {
  Ref<TShape> shape(new TShape());
  return Made(shape, NewtonCreateBox(TShape::ShapeWorld(), width, height, depth, nullptr));
}

Ref<TShape> CreateShapeSphere(float radius) {
  Ref<TShape> shape(new TShape());
  return Made(shape, NewtonCreateSphere(TShape::ShapeWorld(), radius, radius, radius, nullptr));
}

Ref<TShape> CreateShapeCylinder(float radius, float height, const float* pos) {
  Ref<TShape> shape(new TShape());
  float m[16];
  UprightMatrix(pos, m);
  return Made(shape, NewtonCreateCylinder(TShape::ShapeWorld(), radius, height, m));
}

Ref<TShape> CreateShapeChamferCylinder(float radius, float height, const float* pos) {
  Ref<TShape> shape(new TShape());
  float m[16];
  UprightMatrix(pos, m);
  return Made(shape, NewtonCreateChamferCylinder(TShape::ShapeWorld(), radius, height, m));
}

Ref<TShape> CreateShapeCapsule(float radius, float height, const float* pos) {
  Ref<TShape> shape(new TShape());
  float m[16];
  UprightMatrix(pos, m);
  return Made(shape, NewtonCreateCapsule(TShape::ShapeWorld(), radius, height, m));
}

Ref<TShape> CreateShapeCone(float radius, float height) {
  Ref<TShape> shape(new TShape());
  float m[16];
  UprightMatrix(nullptr, m);
  return Made(shape, NewtonCreateCone(TShape::ShapeWorld(), radius, height, m));
}

Ref<TShape> CreateShapeNull() {
  Ref<TShape> shape(new TShape());
  return Made(shape, NewtonCreateNull(TShape::ShapeWorld()));
}

Ref<TShape> CreateShapeCompound(TShape* const* shapes, int count) {
  if (count < 0 || (count > 0 && !shapes)) return nullptr;
  std::vector<NewtonCollision*> handles(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (!shapes[i] || !shapes[i]->newtonCollision) return nullptr;
    handles[size_t(i)] = shapes[i]->newtonCollision;
  }
  Ref<TShape> shape(new TShape());
  return Made(shape, NewtonCreateCompoundCollision(TShape::ShapeWorld(), count, handles.data()));
}

Ref<TShape> LoadShape(const std::string& url) { return TShape::Load(url); }

int Save(TShape* shape, const std::string& url) { return NotNull(shape, "Save")->Save(url); }
