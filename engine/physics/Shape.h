#pragma once
#include <string>

#include "core/Object.h"

struct NewtonCollision;
struct NewtonWorld;

// One collision shape of the physics library: the geometry that a body, a
// controller or a model collides with. Every shape lives in one library world
// of its own (the shape world, made by the first shape and kept for the
// process), so a shape can serve bodies of any scene world and outlives them.
// A shape owns one library reference to its collision, released when the
// last holder lets go of the shape.
class TShape : public Object {
public:
  // An empty shape (handle 0); makes the shape world on first use. The
  // physics library must be loaded (InitNewton).
  TShape();
  // Releases the collision in the shape world.
  ~TShape() override;
  TShape(const TShape&) = delete;
  TShape& operator=(const TShape&) = delete;

  // Asks the library to keep this collision apart from any equal one. Returns 0.
  virtual int MakeUnique();
  // Reads a shape from a `.phy` stream (any URL ReadStream opens). Null,
  // without a message, when nothing opens, when the stream ends early or
  // fails, or when the library refuses the bytes; no stream error leaves
  // this function.
  static Ref<TShape> Load(const std::string& url);
  // Writes the library's serialisation of the collision to url. 1 when every
  // byte was written; 0 when url does not open for writing, the shape has no
  // collision, or a write fails.
  virtual int Save(const std::string& url);

  // The shape world; made on first use.
  static NewtonWorld* ShapeWorld();

  NewtonCollision* newtonCollision = nullptr;
};

// Primitives. Each is a new shape (never shared), centred on the origin
// unless pos (three floats) moves it. Cylinders, chamfered cylinders,
// capsules and cones stand upright along Y.
Ref<TShape> CreateShapeBox(float width, float height, float depth);
Ref<TShape> CreateShapeSphere(float radius);
Ref<TShape> CreateShapeCylinder(float radius, float height, const float* pos = nullptr);
Ref<TShape> CreateShapeChamferCylinder(float radius, float height, const float* pos = nullptr);
Ref<TShape> CreateShapeCapsule(float radius, float height, const float* pos = nullptr);
Ref<TShape> CreateShapeCone(float radius, float height);
// A shape that collides with nothing.
Ref<TShape> CreateShapeNull();
// One shape of the first count shapes (each keeps its own collision). Null
// when count is negative, or when a shape is Null or has no collision.
Ref<TShape> CreateShapeCompound(TShape* const* shapes, int count);
// TShape::Load.
Ref<TShape> LoadShape(const std::string& url);
// shape->Save(url); FatalError when shape is Null.
int Save(TShape* shape, const std::string& url);
