// Ray tests that read the surface of a shape of any size exactly: boxes,
// spheres, ellipsoids, cylinders, capsules and cones (elliptic ones too, as
// on a body scaled unevenly across the cone's axis) by their own geometry,
// in double precision, each hit where the ray enters the shape. What still
// goes to Bullet: triangle trees and height fields (its triangle ray test,
// exact per triangle, hit from either side), and through its GJK caster
// (see kRayFlags) any other shape, of which the library makes none.
#include <BulletCollision/BroadphaseCollision/btBroadphaseInterface.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "physics-lib/detail/Cone.h"
#include "physics-lib/detail/Internal.h"

namespace qphys {

namespace {

struct D3 {
  double x = 0, y = 0, z = 0;
  double operator[](int k) const { return k == 0 ? x : k == 1 ? y : z; }
};
D3 operator-(const D3& a, const D3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator+(const D3& a, const D3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator*(const D3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

constexpr double kNone = std::numeric_limits<double>::infinity();

D3 ToD3(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

// Where the line p + t d enters (t0) and leaves (t1) a convex piece, with the
// outward normal where it enters; empty when t0 > t1.
struct Span {
  double t0 = -kNone, t1 = kNone;
  D3 normal;
};

// The slab |p[k] + t d[k]| <= h along axis k, cutting the span.
void Slab(Span& s, const D3& p, const D3& d, int k, double h) {
  if (d[k] == 0) {
    if (std::fabs(p[k]) > h) s.t0 = kNone;
    return;
  }
  double a = (-h - p[k]) / d[k], b = (h - p[k]) / d[k];
  double sign = -1;  // entering through the -h face when moving up the axis
  if (a > b) {
    std::swap(a, b);
    sign = 1;
  }
  if (a > s.t0) {
    s.t0 = a;
    s.normal = D3{};
    (k == 0 ? s.normal.x : k == 1 ? s.normal.y : s.normal.z) = sign;
  }
  s.t1 = std::min(s.t1, b);
}

// The roots of a t^2 + 2 b t + c = 0 (a > 0), stably; false without them.
bool Roots(double a, double b, double c, double& lo, double& hi) {
  const double disc = b * b - a * c;
  if (disc < 0) return false;
  const double q = -(b + std::copysign(std::sqrt(disc), b));
  if (q == 0) {
    lo = hi = 0;
    return true;
  }
  lo = q / a;
  hi = c / q;
  if (lo > hi) std::swap(lo, hi);
  return true;
}

// The ball |p + t d - c| <= r.
Span Ball(const D3& p, const D3& d, const D3& c, double r) {
  Span s;
  const D3 m = p - c;
  double lo, hi;
  if (!Roots(Dot(d, d), Dot(m, d), Dot(m, m) - r * r, lo, hi)) {
    s.t0 = kNone;
    return s;
  }
  s.t0 = lo;
  s.t1 = hi;
  s.normal = (m + d * lo) * (1 / r);
  return s;
}

// The infinite tube y^2 + z^2 <= r^2 about the X axis.
Span Tube(const D3& p, const D3& d, double r) {
  Span s;
  const double a = d.y * d.y + d.z * d.z;
  const double c = p.y * p.y + p.z * p.z - r * r;
  if (a == 0) {
    if (c > 0) s.t0 = kNone;
    return s;
  }
  double lo, hi;
  if (!Roots(a, p.y * d.y + p.z * d.z, c, lo, hi)) {
    s.t0 = kNone;
    return s;
  }
  s.t0 = lo;
  s.t1 = hi;
  s.normal = D3{0, (p.y + d.y * lo) / r, (p.z + d.z * lo) / r};
  return s;
}

// The intersection of two spans, keeping the normal of the later entry.
Span Cut(const Span& a, const Span& b) {
  Span s = a.t0 >= b.t0 ? a : b;
  s.t1 = std::min(a.t1, b.t1);
  return s;
}

// The union of spans of a convex shape: the earliest entry.
Span Earliest(const Span& a, const Span& b) {
  if (a.t0 > a.t1) return b;
  if (b.t0 > b.t1) return a;
  Span s = a.t0 <= b.t0 ? a : b;
  s.t1 = std::max(a.t1, b.t1);
  return s;
}

// The cone along axis k with its apex at x_k = h/2 and its base of radius r
// at x_k = -h/2. Its side lies on the quadric x_i^2 + x_j^2 = (r/h)^2 u^2,
// with u = h/2 - x_k the depth below the apex plane: a line is inside that
// double cone on one interval or on two half-lines, one in each nappe, and
// the cone takes the part in the nappe below its apex (u >= 0), cut by the
// slab of its height.
Span Cone(const D3& p, const D3& d, int k, double r, double h) {
  Span s;
  const int i = (k + 1) % 3, j = (k + 2) % 3;
  const double m2 = (r / h) * (r / h);
  const double u0 = h / 2 - p[k], du = -d[k];
  // The quadric along the line, a t^2 + 2 b t + c: negative inside.
  const double a = d[i] * d[i] + d[j] * d[j] - m2 * du * du;
  const double b = p[i] * d[i] + p[j] * d[j] - m2 * u0 * du;
  const double c = p[i] * p[i] + p[j] * p[j] - m2 * u0 * u0;
  double lo, hi;
  if (a > 0) {
    // Shallower than the side: one interval, in one nappe.
    if (!Roots(a, b, c, lo, hi) || u0 + du * (0.5 * lo + 0.5 * hi) < 0) {
      s.t0 = kNone;
      return s;
    }
    s.t0 = lo;
    s.t1 = hi;
  } else if (a < 0) {
    // Steeper than the side: out of one nappe, across the apex plane and
    // into the other. Without roots it passes through the apex itself.
    if (!Roots(-a, -b, -c, lo, hi)) lo = hi = -u0 / du;
    if (du > 0)
      s.t0 = hi;  // going down from the apex plane
    else
      s.t1 = lo;
  } else if (b != 0) {
    // Along the side: inside beyond a single crossing, in one nappe.
    const double at = -c / (2 * b);
    if (u0 + du * at < 0) {
      s.t0 = kNone;
      return s;
    }
    if (b > 0)
      s.t1 = at;
    else
      s.t0 = at;
  } else {
    s.t0 = kNone;  // on the side itself, or no direction
    return s;
  }
  if (std::isfinite(s.t0)) {
    // Entering through the side: the quadric's gradient there.
    const D3 q = p + d * s.t0;
    double n[3];
    n[i] = q[i];
    n[j] = q[j];
    n[k] = m2 * (h / 2 - q[k]);
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0)
      s.normal = D3{n[0] / len, n[1] / len, n[2] / len};
    else
      s.normal = k == 0 ? D3{1, 0, 0} : k == 1 ? D3{0, 1, 0} : D3{0, 0, 1};  // the apex itself
  }
  Span slab;
  Slab(slab, p, d, k, h / 2);
  return Cut(slab, s);
}

// The ellipsoid of radii r about c: the unit ball in space shrunk by r,
// along the same t, with the normal taken back through the shrinking.
Span Ellipsoid(const D3& p, const D3& d, const D3& c, const D3& r) {
  const D3 m = p - c;
  Span s = Ball(D3{m.x / r.x, m.y / r.y, m.z / r.z}, D3{d.x / r.x, d.y / r.y, d.z / r.z}, D3{}, 1);
  if (s.t0 > s.t1) return s;
  const D3 n{s.normal.x / r.x, s.normal.y / r.y, s.normal.z / r.z};
  s.normal = n * (1 / std::sqrt(Dot(n, n)));
  return s;
}

// The span of the line through the shape, in shape space; false for a shape
// without its own test here.
bool ShapeSpan(const btCollisionShape* shape, const D3& p, const D3& d, Span& s) {
  const btVector3& scale = shape->getLocalScaling();
  switch (shape->getShapeType()) {
    case MULTI_SPHERE_SHAPE_PROXYTYPE: {
      // One ball scaled along its axes: the library's sphere with unequal
      // radii. The margin is part of the radius.
      auto* m = static_cast<const btMultiSphereShape*>(shape);
      if (m->getSphereCount() != 1) return false;
      const D3 r = D3{scale.x(), scale.y(), scale.z()} * m->getSphereRadius(0);
      if (!(r.x > 0 && r.y > 0 && r.z > 0)) return false;
      const btVector3 c = m->getSpherePosition(0) * scale;
      s = Ellipsoid(p, d, ToD3(c), r);
      return true;
    }
    case CONE_SHAPE_PROXYTYPE: {
      // The cone of radius 1 with its Y and Z stretched by its radii: met
      // along the same t in space shrunk by them, the normal taken back
      // through the shrinking. The margin lies outside: the ray reads the
      // cone's own outline.
      auto* c = dynamic_cast<const ConeShape*>(shape);
      if (!c) return false;
      const D3 r{1, c->Radii().y(), c->Radii().z()};
      const double h = c->Height();
      if (!(r.y > 0 && r.z > 0 && h > 0)) return false;
      s = Cone(D3{p.x, p.y / r.y, p.z / r.z}, D3{d.x, d.y / r.y, d.z / r.z}, 0, 1, h);
      const D3 n{s.normal.x, s.normal.y / r.y, s.normal.z / r.z};
      const double len = std::sqrt(Dot(n, n));
      if (len > 0) s.normal = n * (1 / len);
      return true;
    }
    default:
      break;
  }
  if (!(scale - btVector3(1, 1, 1)).fuzzyZero()) return false;
  switch (shape->getShapeType()) {
    case BOX_SHAPE_PROXYTYPE: {
      const btVector3 h = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
      for (int k = 0; k < 3; ++k) Slab(s, p, d, k, h[k]);
      return true;
    }
    case SPHERE_SHAPE_PROXYTYPE:
      s = Ball(p, d, D3{}, static_cast<const btSphereShape*>(shape)->getRadius());
      return true;
    case CYLINDER_SHAPE_PROXYTYPE: {
      // Bullet's cylinder along X is round, of its Y radius, whatever its
      // Z half extent (as on a body scaled unevenly across its axis): the
      // ray reads the cylinder that it collides as.
      auto* c = static_cast<const btCylinderShape*>(shape);
      if (c->getUpAxis() != 0) return false;
      const btVector3 h = c->getHalfExtentsWithMargin();
      Span slab;
      Slab(slab, p, d, 0, h.x());
      s = Cut(slab, Tube(p, d, h.y()));
      return true;
    }
    case CAPSULE_SHAPE_PROXYTYPE: {
      auto* c = static_cast<const btCapsuleShape*>(shape);
      if (c->getUpAxis() != 0) return false;
      const double r = c->getRadius(), half = c->getHalfHeight();
      Span slab;
      Slab(slab, p, d, 0, half);
      Span body = Cut(slab, Tube(p, d, r));
      // The slab's faces are inside the end balls: an entry through them is
      // an entry through a ball, found below.
      if (body.t0 > body.t1 || (body.normal.y == 0 && body.normal.z == 0)) body.t0 = kNone;
      s = Earliest(Earliest(body, Ball(p, d, D3{half, 0, 0}, r)), Ball(p, d, D3{-half, 0, 0}, r));
      return true;
    }
    default:
      return false;
  }
}

// The point v of world space in the space of xf, in double precision.
D3 IntoSpace(const btTransform& xf, const D3& v, bool point) {
  const btMatrix3x3& b = xf.getBasis();
  D3 q = v;
  if (point) q = q - ToD3(xf.getOrigin());
  // The basis is a rotation: its transpose turns world into local.
  return {b[0][0] * q.x + b[1][0] * q.y + b[2][0] * q.z, b[0][1] * q.x + b[1][1] * q.y + b[2][1] * q.z,
          b[0][2] * q.x + b[1][2] * q.y + b[2][2] * q.z};
}

btVector3 OutOfSpace(const btTransform& xf, const D3& n) {
  const btMatrix3x3& b = xf.getBasis();
  return btVector3(float(b[0][0] * n.x + b[0][1] * n.y + b[0][2] * n.z), float(b[1][0] * n.x + b[1][1] * n.y + b[1][2] * n.z),
                   float(b[2][0] * n.x + b[2][1] * n.y + b[2][2] * n.z));
}

// Bullet's ray test of one leaf, with the GJK caster.
void BulletRayTest(const btVector3& from, const btVector3& to, const btCollisionObject* obj,
                   const btCollisionShape* shape, const btTransform& xf, btCollisionWorld::RayResultCallback& cb) {
  const unsigned flags = cb.m_flags;
  cb.m_flags |= kRayFlags;
  cb.m_flags &= ~unsigned(btTriangleRaycastCallback::kF_UseSubSimplexConvexCastRaytest);
  btCollisionWorld::rayTestSingle(btTransform(btMatrix3x3::getIdentity(), from),
                                  btTransform(btMatrix3x3::getIdentity(), to), const_cast<btCollisionObject*>(obj),
                                  shape, xf, cb);
  cb.m_flags = flags;
}

// Compound children report which child they are, as Bullet's own walk does.
struct ChildInfo : btCollisionWorld::RayResultCallback {
  ChildInfo(btCollisionWorld::RayResultCallback& user, int child) : user(user), child(child) {
    m_closestHitFraction = user.m_closestHitFraction;
    m_flags = user.m_flags;
    m_collisionFilterGroup = user.m_collisionFilterGroup;
    m_collisionFilterMask = user.m_collisionFilterMask;
  }
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
    btCollisionWorld::LocalShapeInfo info;
    info.m_shapePart = -1;
    info.m_triangleIndex = child;
    if (!r.m_localShapeInfo) r.m_localShapeInfo = &info;
    const btScalar f = user.addSingleResult(r, normalInWorldSpace);
    m_closestHitFraction = user.m_closestHitFraction;
    return f;
  }
  btCollisionWorld::RayResultCallback& user;
  int child;
};

void RayTestLeaf(const btVector3& from, const btVector3& to, const btCollisionObject* obj,
                 const btCollisionShape* shape, const btTransform& xf, btCollisionWorld::RayResultCallback& cb) {
  if (shape->getShapeType() == COMPOUND_SHAPE_PROXYTYPE) {
    auto* compound = static_cast<const btCompoundShape*>(shape);
    // Skip children whose boxes the segment misses.
    for (int i = 0; i < compound->getNumChildShapes(); ++i) {
      const btTransform childXf = xf * compound->getChildTransform(i);
      const btCollisionShape* child = compound->getChildShape(i);
      btVector3 lo, hi;
      child->getAabb(childXf, lo, hi);
      btScalar param = 1;
      btVector3 normal;
      if (!btRayAabb(from, to, lo, hi, param, normal)) {
        // btRayAabb misses a segment that starts inside the box.
        bool inside = from.x() >= lo.x() && from.y() >= lo.y() && from.z() >= lo.z() && from.x() <= hi.x() &&
                      from.y() <= hi.y() && from.z() <= hi.z();
        if (!inside) continue;
      }
      ChildInfo info(cb, i);
      RayTestLeaf(from, to, obj, child, childXf, info);
      if (cb.m_closestHitFraction <= 0) return;
    }
    return;
  }
  const D3 p = IntoSpace(xf, ToD3(from), true);
  const D3 d = IntoSpace(xf, ToD3(to) - ToD3(from), false);
  Span s;
  if (!ShapeSpan(shape, p, d, s)) {
    BulletRayTest(from, to, obj, shape, xf, cb);
    return;
  }
  // A ray hits a convex shape only where it enters it (see Newton.h): one
  // that starts inside (t0 < 0) does not hit it at all.
  if (s.t0 > s.t1 || s.t0 < 0 || s.t0 > 1) return;
  if (!(btScalar(s.t0) < cb.m_closestHitFraction)) return;
  btVector3 normal = OutOfSpace(xf, s.normal);
  normal.safeNormalize();
  btCollisionWorld::LocalRayResult r(obj, nullptr, normal, btScalar(s.t0));
  cb.addSingleResult(r, true);
}

// Visits the objects whose boxes the ray meets, as Bullet's world ray test.
struct RayVisitor : btBroadphaseRayCallback {
  RayVisitor(const btVector3& from, const btVector3& to, btCollisionWorld::RayResultCallback& cb)
      : from(from), to(to), cb(cb) {
    btVector3 dir = to - from;
    dir.normalize();
    for (int k = 0; k < 3; ++k) {
      m_rayDirectionInverse[k] = dir[k] == 0 ? btScalar(BT_LARGE_FLOAT) : 1 / dir[k];
      m_signs[k] = m_rayDirectionInverse[k] < 0;
    }
    m_lambda_max = dir.dot(to - from);
  }
  bool process(const btBroadphaseProxy* proxy) override {
    if (cb.m_closestHitFraction == 0) return false;
    auto* obj = static_cast<btCollisionObject*>(proxy->m_clientObject);
    if (cb.needsCollision(obj->getBroadphaseHandle()))
      RayTestLeaf(from, to, obj, obj->getCollisionShape(), obj->getWorldTransform(), cb);
    return true;
  }
  btVector3 from, to;
  btCollisionWorld::RayResultCallback& cb;
};

}  // namespace

void RayTestShape(const btVector3& from, const btVector3& to, const btCollisionObject* obj,
                  const btCollisionShape* shape, const btTransform& xf, btCollisionWorld::RayResultCallback& cb) {
  RayTestLeaf(from, to, obj, shape, xf, cb);
}

void RayTestWorld(btCollisionWorld* world, const btVector3& from, const btVector3& to,
                  btCollisionWorld::RayResultCallback& cb) {
  RayVisitor visit(from, to, cb);
  world->getBroadphase()->rayTest(from, to, visit);
}

}  // namespace qphys
