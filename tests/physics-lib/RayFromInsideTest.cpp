// A ray that starts inside a convex shape does not hit that shape: it
// reports the next surface it enters (here a ball further along), through
// the world's ray cast and the collision's own; a ray from outside still
// hits the shape where it enters it.
#include <cmath>
#include <string>
#include <vector>

#include "Geometry.h"
#include "Scene.h"

using scene::Scene;
using namespace geom;

namespace {

// Every hit of a world ray cast, in the order the filter saw them.
struct InsideHit {
  const NewtonBody* body;
  float t;
  V normal;
};

float EveryHit(const NewtonBody* body, const float* n, int, void* user, float t) {
  static_cast<std::vector<InsideHit>*>(user)->push_back({body, t, V{n[0], n[1], n[2]}});
  return 1;  // keep the whole segment: every surface along it reports
}

std::vector<InsideHit> CastAll(Scene& s, const V& from, const V& to) {
  const float p0[3] = {float(from[0]), float(from[1]), float(from[2])};
  const float p1[3] = {float(to[0]), float(to[1]), float(to[2])};
  std::vector<InsideHit> hits;
  NewtonWorldRayCast(s.world, p0, p1, EveryHit, &hits, nullptr);
  return hits;
}

struct InsideShape {
  const char* name;
  NewtonCollision* (*make)(NewtonWorld*);
  V scale;
};

NewtonCollision* UprightOf(NewtonWorld* w, NewtonCollision* (*create)(const NewtonWorld*, float, float, const float*),
                           float r, float h) {
  const auto up = scene::Upright();
  return create(w, r, h, up.data());
}

const InsideShape kInsideShapes[] = {
    {"ball", [](NewtonWorld* w) { return NewtonCreateSphere(w, 0.5f, 0.5f, 0.5f, nullptr); }, {1, 1, 1}},
    {"box", [](NewtonWorld* w) { return NewtonCreateBox(w, 1, 0.6f, 0.8f, nullptr); }, {1, 1, 1}},
    {"cylinder", [](NewtonWorld* w) { return UprightOf(w, NewtonCreateCylinder, 0.4f, 1); }, {1, 1, 1}},
    {"chamfer cylinder", [](NewtonWorld* w) { return UprightOf(w, NewtonCreateChamferCylinder, 0.4f, 0.5f); },
     {1, 1, 1}},
    {"capsule", [](NewtonWorld* w) { return UprightOf(w, NewtonCreateCapsule, 0.3f, 1.2f); }, {1, 1, 1}},
    {"cone", [](NewtonWorld* w) { return UprightOf(w, NewtonCreateCone, 0.5f, 1); }, {1, 1, 1}},
    {"ellipsoid", [](NewtonWorld* w) { return NewtonCreateSphere(w, 0.6f, 0.4f, 0.5f, nullptr); }, {1, 1, 1}},
    {"compound part",
     [](NewtonWorld* w) {
       // A box with a ball beside it: inside the box, the ball is not in the way.
       const auto beside = scene::Translation(0, 0, -2);
       NewtonCollision* parts[2] = {NewtonCreateBox(w, 1, 0.6f, 0.8f, nullptr),
                                    NewtonCreateSphere(w, 0.3f, 0.3f, 0.3f, beside.data())};
       NewtonCollision* c = NewtonCreateCompoundCollision(w, 2, parts);
       NewtonReleaseCollision(w, parts[0]);
       NewtonReleaseCollision(w, parts[1]);
       return c;
     },
     {1, 1, 1}},
    {"scaled ball", [](NewtonWorld* w) { return NewtonCreateSphere(w, 0.5f, 0.5f, 0.5f, nullptr); }, {1.5, 1, 0.8}},
    {"scaled box", [](NewtonWorld* w) { return NewtonCreateBox(w, 1, 0.6f, 0.8f, nullptr); }, {2, 1, 0.5}},
    {"scaled cylinder", [](NewtonWorld* w) { return UprightOf(w, NewtonCreateCylinder, 0.4f, 1); }, {1, 1.5, 2}},
    {"scaled capsule", [](NewtonWorld* w) { return UprightOf(w, NewtonCreateCapsule, 0.3f, 1.2f); }, {1, 2, 1}},
    {"scaled cone", [](NewtonWorld* w) { return UprightOf(w, NewtonCreateCone, 0.5f, 1); }, {2, 1, 0.7}},
};

const V kInsideDirections[] = {{0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {0.577350269, 0.577350269, -0.577350269}};

}  // namespace

TEST(PhysicsLib, ARayFromInsideAConvexShapeReportsTheNextSurfaceItEnters) {
  const V centre{2, 1, -3};
  for (const InsideShape& shape : kInsideShapes) {
    for (const V& d : kInsideDirections) {
      SCOPED_TRACE(testing::Message() << shape.name << " along " << d[0] << ", " << d[1] << ", " << d[2]);
      Scene s;
      NewtonCollision* c = s.Keep(shape.make(s.world));
      NewtonBody* body = s.Add(c, 0, 0, 0);
      NewtonBodySetMatrix(body, Matrix(M3{}, centre, shape.scale).data());
      // The next surface: a ball of radius 1 centred 5 along the ray, entered 4 along it.
      NewtonBody* next = s.Sphere(1, 0, 0, 0);
      NewtonBodySetMatrix(next, Matrix(M3{}, centre + d * 5).data());

      // From outside, through the centre either way: the shape is hit where
      // the ray enters it, facing the ray; how far it reaches from the
      // centre along d and back.
      double reach[2];
      for (int way = 0; way < 2; ++way) {
        const V along = way ? d * -1 : d;
        const std::vector<InsideHit> outside = CastAll(s, centre + along * 3, centre - along * 3);
        ASSERT_EQ(outside.size(), 1u);
        EXPECT_EQ(outside[0].body, body);
        EXPECT_GT(outside[0].t, 0.25f);
        EXPECT_LT(outside[0].t, 0.5f);
        EXPECT_GT(Dot(outside[0].normal, along), 0);
        reach[way] = 3 - 6 * double(outside[0].t);
      }

      // From the centre, near the face the ray leaves by, and near the face
      // behind it.
      for (double from : {0.0, 0.97 * reach[0], -0.97 * reach[1]}) {
        SCOPED_TRACE(testing::Message() << "from " << from << " along the ray");
        const V start = centre + d * from;
        const std::vector<InsideHit> hits = CastAll(s, start, start + d * 10);
        EXPECT_EQ(hits.size(), 1u) << "first at t = " << (hits.empty() ? -1 : hits[0].t);
        if (!hits.empty()) {
          EXPECT_EQ(hits.back().body, next);
          EXPECT_NEAR(hits.back().t, (4 - from) / 10, 1e-5);
          EXPECT_NEAR(Dot(hits.back().normal, d), -1, 1e-5);
        }
        if (shape.scale == V{1, 1, 1}) {
          // The collision's own ray test, in its space: no hit.
          const float p0[3] = {float(from * d[0]), float(from * d[1]), float(from * d[2])};
          const float p1[3] = {float((from + 10) * d[0]), float((from + 10) * d[1]), float((from + 10) * d[2])};
          float n[3];
          EXPECT_GT(NewtonCollisionRayCast(c, p0, p1, n, nullptr), 1);
        }
      }
    }
  }
}
