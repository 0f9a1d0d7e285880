// The surface of a triangle tree or a height field under a contact: the
// rule is stated in detail/Surface.h.
#include "physics-lib/detail/Surface.h"

#include <BulletCollision/CollisionDispatch/btCollisionObject.h>
#include <BulletCollision/CollisionShapes/btConcaveShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>

#include <algorithm>
#include <cmath>

namespace qphys {

namespace {

// How a triangle meets the surface across one of its sides, seen from the
// body's side of it.
enum class Join : unsigned char { Unknown, Flat, Valley, Ridge, Rim };

// Faces within this angle (its sine) of each other meet flat.
constexpr btScalar kFlat = btScalar(1e-3);

// The third corner of the other triangle of the mesh that has the side a..b
// (not the one whose third corner is `own`).
struct Neighbour : btTriangleCallback {
  btVector3 a, b, own, third;
  btScalar tolerance2 = 0;
  bool found = false;
  void processTriangle(btVector3* t, int, int) override {
    if (found) return;
    for (int i = 0; i < 3; ++i) {
      const btVector3& p = t[i];
      const btVector3& q = t[(i + 1) % 3];
      const btVector3& r = t[(i + 2) % 3];
      const bool side = ((p - a).length2() <= tolerance2 && (q - b).length2() <= tolerance2) ||
                        ((p - b).length2() <= tolerance2 && (q - a).length2() <= tolerance2);
      if (!side || (r - own).length2() <= tolerance2) continue;
      third = r;
      found = true;
      return;
    }
  }
};

struct Triangle {
  const btVector3* v;
  btVector3 up;        // the face's normal, on the body's side
  btVector3 inward[3];  // in the face, across side i (v[i] to v[i+1]) into the triangle
  Join join[3] = {Join::Unknown, Join::Unknown, Join::Unknown};
  btVector3 beyond[3];  // the neighbour's normal across side i, for a ridge

  // How the surface goes on across side i, looked up in the mesh once.
  Join JoinAt(const btConcaveShape* mesh, int i) {
    if (join[i] != Join::Unknown) return join[i];
    Neighbour n;
    n.a = v[i];
    n.b = v[(i + 1) % 3];
    n.own = v[(i + 2) % 3];
    const btScalar size = std::max({n.a.length(), n.b.length(), (n.b - n.a).length(), btScalar(1)});
    n.tolerance2 = (1e-6f * size) * (1e-6f * size);
    const btVector3 middle = (n.a + n.b) * 0.5f, pad(1e-5f * size, 1e-5f * size, 1e-5f * size);
    mesh->processAllTriangles(&n, middle - pad, middle + pad);
    if (!n.found) return join[i] = Join::Rim;
    // The way from the side into the neighbour, across the side.
    const btVector3 along = (n.b - n.a).normalized();
    btVector3 out = n.third - n.a;
    out -= along * along.dot(out);
    if (!(out.length2() > 0)) return join[i] = Join::Rim;
    out.normalize();
    const btScalar x = out.dot(inward[i]), y = out.dot(up);
    if (std::fabs(y) <= kFlat && x < 0) return join[i] = Join::Flat;
    if (y > 0) return join[i] = Join::Valley;
    // The surface turned on about the side: its normal is the face's turned
    // as the way across is from straight on (-inward) to `out`.
    beyond[i] = (inward[i] * y - up * x).normalized();
    return join[i] = Join::Ridge;
  }
};

// The surface's normal at q (in the mesh's space, in or near the face of
// triangle v) for a contact whose normal Bullet gave as `was` (towards the
// body) and that reaches `reach` about q: false where Bullet's stands. The
// body's centre `centre` picks the side.
bool SurfaceNormalAt(const btConcaveShape* mesh, const btVector3* v, btVector3 q, const btVector3& was,
                     const btVector3& centre, btScalar reach, btVector3& normal) {
  Triangle t;
  t.v = v;
  btVector3 n = (v[1] - v[0]).cross(v[2] - v[0]);
  if (!(n.length2() > 0)) return false;
  n.normalize();
  // The side the body's centre lies on, or, with the centre in the face's
  // plane, the side Bullet's normal points to.
  const btScalar side = (centre - v[0]).dot(n);
  t.up = (std::fabs(side) > 1e-4f ? side : was.dot(n)) < 0 ? -n : n;
  for (int i = 0; i < 3; ++i) {
    const btVector3 in = t.up.cross(v[(i + 1) % 3] - v[i]).normalized();
    t.inward[i] = in.dot(v[(i + 2) % 3] - v[i]) < 0 ? -in : in;
  }
  q -= t.up * t.up.dot(q - v[0]);
  // The sides within the contact's reach that the surface turns away at.
  int turns = 0, ridge = -1;
  for (int i = 0; i < 3; ++i) {
    if (t.inward[i].dot(q - v[i]) > reach) continue;
    const Join j = t.JoinAt(mesh, i);
    if (j == Join::Ridge || j == Join::Rim) {
      ++turns;
      ridge = j == Join::Ridge ? i : -1;
    }
  }
  if (turns > 1 || (turns == 1 && ridge < 0)) return false;  // Bullet's at a rim or a corner
  normal = t.up;
  if (turns == 1) {
    // Between the face's normal and the neighbour's, about the side.
    const btVector3 out = -t.inward[ridge];
    const btScalar angle = std::atan2(was.dot(out), was.dot(t.up));
    const btScalar most = std::atan2(t.beyond[ridge].dot(out), t.beyond[ridge].dot(t.up));
    if (angle >= 0 && angle <= most) return false;
    if (angle > most) normal = t.beyond[ridge];
  }
  return normal.dot(was) < 1 - btScalar(1e-7);
}

// The triangle of the mesh nearest to q (in the mesh's space).
struct Nearest : btTriangleCallback {
  btVector3 q, v[3];
  btScalar best = BT_LARGE_FLOAT;
  void processTriangle(btVector3* t, int, int) override {
    btVector3 n = (t[1] - t[0]).cross(t[2] - t[0]);
    if (!(n.length2() > 0)) return;
    n.normalize();
    // How far q lies from the face's plane, and outside its sides.
    btScalar d = std::fabs((q - t[0]).dot(n)), out = 0;
    for (int i = 0; i < 3; ++i) {
      btVector3 in = n.cross(t[(i + 1) % 3] - t[i]).normalized();
      if (in.dot(t[(i + 2) % 3] - t[i]) < 0) in = -in;
      out = std::max(out, -in.dot(q - t[i]));
    }
    d = std::sqrt(d * d + out * out);
    if (d >= best) return;
    best = d;
    for (int i = 0; i < 3; ++i) v[i] = t[i];
  }
};

}  // namespace

void SetSurfaceNormals(btPersistentManifold* manifold, const btCollisionObjectWrapper* triangle) {
  if (!manifold || !triangle->m_parent) return;
  const btCollisionShape* whole = triangle->m_parent->getCollisionShape();
  if (!whole->isConcave() || triangle->getCollisionShape()->getShapeType() != TRIANGLE_SHAPE_PROXYTYPE) return;
  const auto* mesh = static_cast<const btConcaveShape*>(whole);
  const btCollisionObject* self = triangle->getCollisionObject();
  const bool selfIsB = manifold->getBody1() == self;
  if (!selfIsB && manifold->getBody0() != self) return;
  const btCollisionObject* body = selfIsB ? manifold->getBody0() : manifold->getBody1();
  const btTransform& xf = triangle->getWorldTransform();
  const btVector3* v = static_cast<const btTriangleShape*>(triangle->getCollisionShape())->m_vertices1;
  const btVector3 centre = xf.invXform(body->getWorldTransform().getOrigin());
  const btScalar margin = triangle->getCollisionShape()->getMargin();
  for (int k = 0; k < manifold->getNumContacts(); ++k) {
    btManifoldPoint& p = manifold->getContactPoint(k);
    // A mesh's pairs share its manifold: this triangle's points alone.
    if ((selfIsB ? p.m_partId1 : p.m_partId0) != triangle->m_partId ||
        (selfIsB ? p.m_index1 : p.m_index0) != triangle->m_index)
      continue;
    // Towards the body, in the mesh's space; the contact reaches its depth
    // and both shapes' margins about its point.
    const btVector3 was = xf.getBasis().transpose() * (selfIsB ? p.m_normalWorldOnB : -p.m_normalWorldOnB);
    const btVector3 q = xf.invXform(selfIsB ? p.m_positionWorldOnB : p.m_positionWorldOnA);
    const btScalar reach = std::max(btScalar(0), -p.getDistance()) + 2 * margin + btScalar(0.01);
    btVector3 normal;
    if (!SurfaceNormalAt(mesh, v, q, was, centre, reach, normal)) continue;
    // The new normal, and the triangle's point the same depth from the
    // body's along it.
    const btVector3 world = xf.getBasis() * normal;
    const btScalar depth = p.m_distance1;
    if (selfIsB) {
      p.m_normalWorldOnB = world;
      p.m_positionWorldOnB = p.m_positionWorldOnA - world * depth;
      p.m_localPointB = self->getWorldTransform().invXform(p.m_positionWorldOnB);
    } else {
      p.m_normalWorldOnB = -world;
      p.m_positionWorldOnA = p.m_positionWorldOnB - world * depth;
      p.m_localPointA = self->getWorldTransform().invXform(p.m_positionWorldOnA);
    }
  }
}

void SurfaceNormal(const btCollisionShape* shape, const btTransform& xf, const btVector3& point,
                   const btVector3& centre, btVector3& normal) {
  if (!shape->isConcave()) return;
  const auto* mesh = static_cast<const btConcaveShape*>(shape);
  Nearest near;
  near.q = xf.invXform(point);
  const btScalar pad = 1e-4f * std::max(btScalar(1), near.q.length()) + 2 * mesh->getMargin();
  const btVector3 r(pad, pad, pad);
  mesh->processAllTriangles(&near, near.q - r, near.q + r);
  if (!(near.best < pad)) return;
  btVector3 local;
  if (SurfaceNormalAt(mesh, near.v, near.q, xf.getBasis().transpose() * normal, xf.invXform(centre),
                      2 * mesh->getMargin() + btScalar(0.01), local))
    normal = xf.getBasis() * local;
}

}  // namespace qphys
