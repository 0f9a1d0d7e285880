// Big shapes met through their part near the other shape (see detail/Cut.h):
// the cuts of boxes, balls, drums and triangles, the pair algorithm that
// works contacts out against them and the clip of the convex sweep.
#include "physics-lib/detail/Cut.h"

#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btConvexConvexAlgorithm.h>
#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <utility>

#include "physics-lib/detail/BigBall.h"
#include "physics-lib/detail/Surface.h"

namespace qphys {

namespace {

// Bullet's general convex algorithm with its perturbation iterations, as
// its configuration sets them (setConvexConvexMultipointIterations): while a
// pair holds fewer than kFullContacts points, the smaller shape is turned a
// little three ways about the contact normal, each giving a point of its own.
struct PerturbedCreateFunc : btConvexConvexAlgorithm::CreateFunc {
  explicit PerturbedCreateFunc(btCollisionConfiguration* config)
      : btConvexConvexAlgorithm::CreateFunc(static_cast<btConvexConvexAlgorithm::CreateFunc*>(
                                                config->getCollisionAlgorithmCreateFunc(CONVEX_HULL_SHAPE_PROXYTYPE,
                                                                                        CONVEX_HULL_SHAPE_PROXYTYPE))
                                                ->m_pdSolver) {
    m_numPerturbationIterations = 3;
    m_minimumPointsPerturbationThreshold = kFullContacts;
  }
};

// Contacts are worked out against the part of a big shape within this much
// of the other shape's box.
constexpr float kContactClipReach = 1.0f;
// A sweep meets the triangles of a mesh with big ones as cut triangles of
// their own, up to this many near the sweep; a dense mesh holding more there
// is left to Bullet whole.
constexpr size_t kMaxCutTriangles = 256;
// Boxes of different sizes kept with their polyhedra for the pairs of a box
// and a mesh's big triangle (see CutAlgorithm::CreateFunc::Hull).
constexpr size_t kMaxHulls = 64;

enum class CutResult { Nothing, Whole, Part };

// BigTriangle's test, inlined where a pair of a mesh's triangle is made (for
// every triangle near a body in every step): the exported function is
// reached through the library's symbol table.
inline bool Big(const btVector3* v) {
  const float longest = 2 * kContactCutFrom;
  return (v[1] - v[0]).length2() > longest * longest || (v[2] - v[1]).length2() > longest * longest ||
         (v[0] - v[2]).length2() > longest * longest;
}

// The region lo..hi of world space seen from the space of xf: the centre c
// and half size e of a box there that holds it.
void LocalRegion(const btTransform& xf, const btVector3& lo, const btVector3& hi, btVector3& c, btVector3& e) {
  c = xf.invXform((lo + hi) * 0.5f);
  e = ((hi - lo) * 0.5f) * xf.getBasis().absolute();
}

// The part of box (placed at xf) inside the world box lo..hi: its half
// extents and where it sits in the box's space.
CutResult CutBox(const btBoxShape* box, const btTransform& xf, const btVector3& lo, const btVector3& hi,
                 btVector3& half, btTransform& place) {
  place.setIdentity();
  if (!(box->getLocalScaling() - btVector3(1, 1, 1)).fuzzyZero()) return CutResult::Whole;
  const btVector3 h = box->getHalfExtentsWithMargin();
  // Most boxes a pair meets (boxes of a pile) lie wholly inside the region.
  // Its bounds in the box's space from its centre and half size are those
  // of the corner walk below up to rounding; a box inside them by more than
  // that rounding is kept whole, as the walk would keep it.
  {
    const btVector3 d = (lo + hi) * 0.5f - xf.getOrigin();
    const btVector3 centre = d * xf.getBasis();
    const btVector3 reach = ((hi - lo) * 0.5f) * xf.getBasis().absolute();
    float size = 1;
    for (int k = 0; k < 3; ++k)
      size = std::max({size, std::fabs(lo[k]), std::fabs(hi[k]), std::fabs(xf.getOrigin()[k])});
    const btVector3 slack = h + btVector3(1, 1, 1) * (1e-5f * size);
    if (std::isfinite(size) && centre.x() - reach.x() <= -slack.x() && centre.y() - reach.y() <= -slack.y() &&
        centre.z() - reach.z() <= -slack.z() && centre.x() + reach.x() >= slack.x() &&
        centre.y() + reach.y() >= slack.y() && centre.z() + reach.z() >= slack.z())
      return CutResult::Whole;
  }
  // The region in the box's space.
  const btTransform inv = xf.inverse();
  btVector3 a(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), b = -a;
  for (int corner = 0; corner < 8; ++corner) {
    const btVector3 p((corner & 1) ? hi.x() : lo.x(), (corner & 2) ? hi.y() : lo.y(), (corner & 4) ? hi.z() : lo.z());
    const btVector3 q = inv * p;
    a.setMin(q);
    b.setMax(q);
  }
  btVector3 cutLo = -h, cutHi = h;
  cutLo.setMax(a);
  cutHi.setMin(b);
  if (cutLo.x() > cutHi.x() || cutLo.y() > cutHi.y() || cutLo.z() > cutHi.z()) return CutResult::Nothing;
  if ((cutLo + h).fuzzyZero() && (cutHi - h).fuzzyZero()) return CutResult::Whole;
  half = (cutHi - cutLo) * 0.5f;
  place.setOrigin((cutLo + cutHi) * 0.5f);
  return CutResult::Part;
}

// A box of the given half extents, its outline rounded by the margin of
// the shape it was cut from (less where it is thinner).
std::unique_ptr<btBoxShape> MakeCutBox(float margin, const btVector3& half) {
  std::unique_ptr<btBoxShape> cut;
  SetCutBox(cut, margin, half);
  return cut;
}

// The part of a big ball or drum near another shape. The ball is cut by a
// plane across the direction n from its centre towards that shape and by a
// tube about n; the drum (along X) by a plane across n from its axis, by two
// planes either side of n and by two planes across its axis; a drum whose
// round side is not big keeps it whole and is cut along its axis only. In
// its own frame Y runs along n, X along the drum's axis, and the origin is
// where n leaves the surface: the centre (axis) lies at y = -radius. The
// curve is worked out in double precision: over a metre of a 1,000 m radius
// it departs from its chord by a tenth of a millimetre.
class RoundCutShape final : public btConvexInternalShape {
public:
  RoundCutShape() { m_shapeType = CUSTOM_CONVEX_SHAPE_TYPE; }

  // The outline: the radius, the margin it is rounded by, and, when capped,
  // the cut across n at height `bottom` over the centre (at least 0) and
  // the cut at `side` from n; the drum's half length along X.
  void Set(bool ball, double radius, double margin, bool capped, double bottom, double side, double halfLength) {
    ball_ = ball;
    capped_ = capped;
    radius_ = radius;
    core_ = radius - margin;
    half_ = std::max(halfLength - margin, 0.0);
    setMargin(btScalar(margin));
    double reach = core_;  // sideways from n
    double low = -core_;   // the lowest core height over the centre
    if (capped) {
      bottom_ = std::min(bottom + margin, core_ - margin);
      const double sideCore = std::max(side - margin, 0.0);
      const double atSide = std::sqrt(std::max(core_ * core_ - sideCore * sideCore, 0.0));
      if (atSide > bottom_) {
        endR_ = sideCore;
        endA_ = atSide;
      } else {
        endR_ = std::sqrt(std::max(core_ * core_ - bottom_ * bottom_, 0.0));
        endA_ = bottom_;
      }
      reach = endR_;
      low = bottom_;
    }
    const btScalar top = btScalar(core_ - radius_), base = btScalar(low - radius_);
    const btScalar across = btScalar(ball ? reach : half_);
    lo_ = btVector3(-across, base, -btScalar(reach));
    hi_ = btVector3(across, top, btScalar(reach));
  }

  btVector3 localGetSupportingVertexWithoutMargin(const btVector3& dir) const override {
    const double dx = dir.x(), ey = dir.y(), dz = dir.z();
    // The sideways part of the direction: its length and its way.
    double er, ux = 0, uz;
    if (ball_) {
      er = std::sqrt(dx * dx + dz * dz);
      uz = 0;
      if (er > 0) {
        ux = dx / er;
        uz = dz / er;
      }
    } else {
      er = std::fabs(dz);
      uz = dz < 0 ? -1 : 1;
    }
    // The support in the plane of n and that way: sideways r, height a over
    // the centre.
    double r, a;
    if (!capped_ || (ey > 0 && er * endA_ <= ey * endR_)) {
      const double l = std::sqrt(er * er + ey * ey);
      r = l > 0 ? core_ * er / l : 0;
      a = l > 0 ? core_ * ey / l : core_;
    } else if (ey >= 0) {
      r = endR_;
      a = endA_;
    } else {
      r = er > 0 ? endR_ : 0;
      a = bottom_;
    }
    const double x = ball_ ? ux * r : (dx < 0 ? -half_ : half_);
    return btVector3(btScalar(x), btScalar(a - radius_), btScalar(uz * r));
  }
  void batchedUnitVectorGetSupportingVertexWithoutMargin(const btVector3* dirs, btVector3* out, int n) const override {
    for (int i = 0; i < n; ++i) out[i] = localGetSupportingVertexWithoutMargin(dirs[i]);
  }
  void getAabb(const btTransform& t, btVector3& lo, btVector3& hi) const override {
    btTransformAabb(lo_, hi_, getMargin(), t, lo, hi);
  }
  void calculateLocalInertia(btScalar, btVector3& inertia) const override { inertia.setZero(); }
  const char* getName() const override { return "RoundCut"; }

  // The half size across n (along X and Z) of the outline's cut, when the
  // curve falls away from the plane at its top by no more than `sag` under
  // the shape it was cut for (`reach` inside the cut): the part is then a
  // box's face there.
  bool FlatWithin(double sag, double reach, btVector3& half) const {
    const double under = std::max(0.0, endR_ - reach);
    if (!capped_ || under * under > 2 * sag * radius_) return false;
    half = btVector3(btScalar(ball_ ? endR_ : half_), 0, btScalar(endR_)) + btVector3(1, 0, 1) * getMargin();
    return true;
  }

  // The outward normal of the outline at local point p: from the nearest
  // point of the core (the drum's core is its cross-section's times its
  // length's). False for a point inside the core or nearest to a cut.
  bool NormalAt(const btVector3& p, btVector3& normal) const {
    double q[3] = {p.x(), p.y() + radius_, p.z()};  // from the centre (axis)
    const double lateral = ball_ ? std::sqrt(q[0] * q[0] + q[2] * q[2]) : std::fabs(q[2]);
    if (capped_ && (q[1] < bottom_ || lateral > endR_)) return false;
    double out[3] = {0, 0, 0};
    const int first = ball_ ? 0 : 1;
    if (!ball_) out[0] = q[0] - std::clamp(q[0], -half_, half_);
    double across = 0;
    for (int k = first; k < 3; ++k) across += q[k] * q[k];
    across = std::sqrt(across);
    if (across > core_)
      for (int k = first; k < 3; ++k) out[k] = q[k] * (1 - core_ / across);
    const double l = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    if (!(l > 1e-9)) return false;
    normal = btVector3(btScalar(out[0] / l), btScalar(out[1] / l), btScalar(out[2] / l));
    return true;
  }

private:
  bool ball_ = true;
  bool capped_ = false;
  double radius_ = 0;  // the outline's
  double core_ = 0;    // the radius less the margin
  double half_ = 0;    // the drum's core half length
  double bottom_ = 0;  // core height of the cut across n over the centre
  double endR_ = 0, endA_ = 0;  // where the core's curve ends: sideways, height
  btVector3 lo_{0, 0, 0}, hi_{0, 0, 0};  // core bounds
};

// The part of a big ball or drum (placed at xf) near the world box lo..hi,
// placed at xf * place: in `out`; or, when the region lies wholly inside the
// ball or inside the drum's round side (on a wide drum's end face), the
// region itself: a box of half extents boxHalf (rounded by the library's
// margin, as the ball and drum are).
CutResult CutRound(const btConvexShape* shape, const btTransform& xf, const btVector3& lo, const btVector3& hi,
                   RoundCutShape& out, btVector3& boxHalf, bool& asBox, btTransform& place) {
  place.setIdentity();
  asBox = false;
  const bool ball = shape->getShapeType() == SPHERE_SHAPE_PROXYTYPE;
  double radius, half = 0, margin = kMargin;
  if (ball) {
    radius = static_cast<const btSphereShape*>(shape)->getRadius();
  } else {
    const auto* drum = static_cast<const btCylinderShape*>(shape);
    const btVector3 h = drum->getHalfExtentsWithMargin();
    radius = h.y();
    half = h.x();
    margin = drum->getMargin();
  }
  btVector3 cf, ef;
  LocalRegion(xf, lo, hi, cf, ef);
  const double c[3] = {cf.x(), cf.y(), cf.z()}, e[3] = {ef.x(), ef.y(), ef.z()};
  // Along the drum's axis.
  double x0 = -half, x1 = half;
  if (!ball) {
    x0 = std::max(x0, c[0] - e[0]);
    x1 = std::min(x1, c[0] + e[0]);
    if (x0 > x1) return CutResult::Nothing;
  }
  const bool cutAlong = !ball && half > kContactCutFrom && (x0 > -half || x1 < half);
  // Across: the region's nearest point to the centre (axis) and the way n
  // to its centre.
  const int first = ball ? 0 : 1;
  double nearest = 0, farthest = 0, towards = 0, n[3] = {0, 0, 0};
  for (int k = first; k < 3; ++k) {
    const double q = std::clamp(0.0, c[k] - e[k], c[k] + e[k]);
    nearest += q * q;
    farthest += (std::fabs(c[k]) + e[k]) * (std::fabs(c[k]) + e[k]);
    towards += c[k] * c[k];
  }
  if (nearest > radius * radius) return CutResult::Nothing;
  if (farthest <= radius * radius) {
    asBox = true;
    boxHalf = btVector3(btScalar(ball ? e[0] : 0.5 * (x1 - x0)), btScalar(e[1]), btScalar(e[2]));
    place.setOrigin(btVector3(btScalar(ball ? c[0] : 0.5 * (x0 + x1)), btScalar(c[1]), btScalar(c[2])));
    return CutResult::Part;
  }
  towards = std::sqrt(towards);
  bool capped = radius > kContactCutFrom && towards > 1e-3 * radius;
  double bottom = 0, side = 0;
  if (capped) {
    for (int k = first; k < 3; ++k) n[k] = c[k] / towards;
    // The region's lowest height along n, and its farthest reach sideways
    // from n (at a corner, as for any convex measure).
    bottom = 0;
    for (int k = first; k < 3; ++k) bottom += c[k] * n[k] - e[k] * std::fabs(n[k]);
    for (int corner = 0; corner < 8; ++corner) {
      double p[3], along = 0;
      for (int k = 0; k < 3; ++k) {
        p[k] = k < first ? 0 : c[k] + ((corner >> k) & 1 ? e[k] : -e[k]);
        along += p[k] * n[k];
      }
      double off = 0;
      for (int k = 0; k < 3; ++k) off += (p[k] - along * n[k]) * (p[k] - along * n[k]);
      side = std::max(side, std::sqrt(off));
    }
    // A region reaching past the centre is as big as the shape.
    capped = bottom >= 0;
  }
  if (!capped && !cutAlong) return CutResult::Whole;
  if (!capped) n[1] = 1;  // a drum cut along its axis only: any way across
  const btVector3 y{btScalar(n[0]), btScalar(n[1]), btScalar(n[2])};
  btVector3 x(1, 0, 0), z;
  if (ball) {
    btVector3 p, q;
    btPlaneSpace1(y, p, q);
    x = q;
  }
  z = x.cross(y);
  place.setBasis(btMatrix3x3(x.x(), y.x(), z.x(), x.y(), y.y(), z.y(), x.z(), y.z(), z.z()));
  place.setOrigin(btVector3(btScalar(0.5 * (x0 + x1) + radius * n[0]), btScalar(radius * n[1]), btScalar(radius * n[2])));
  out.Set(ball, radius, margin, capped, bottom, side, 0.5 * (x1 - x0));
  return CutResult::Part;
}

// The part of triangle v near the box of centre c and half size e (both in
// the triangle's space): the smallest triangle with sides along the
// triangle's own that holds all of the triangle within the box. Each
// barycentric coordinate is raised to its least value over the box; sides
// the box reaches stay where they are. The part's corners are given from c,
// where it is to be placed: Bullet's GJK works from the middle of the two
// shapes' places, and corners a thousand metres from it round to a tenth of
// a millimetre, which tilts a contact normal (worked out from two points a
// margin apart) by a thousandth.
CutResult CutTriangle(const btVector3* v, const btVector3& c, const btVector3& e, btVector3* out) {
  using D = std::array<double, 3>;
  auto d = [](const btVector3& p) { return D{p.x(), p.y(), p.z()}; };
  auto sub = [](const D& a, const D& b) { return D{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  auto cross = [](const D& a, const D& b) {
    return D{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  const D p[3] = {d(v[0]), d(v[1]), d(v[2])};
  const D normal = cross(sub(p[1], p[0]), sub(p[2], p[0]));
  const double nn = normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2];
  if (!(nn > 0)) return CutResult::Whole;
  const D centre = d(c), size = d(e);
  double m[3], sum = 0;
  for (int i = 0; i < 3; ++i) {
    // Coordinate i is 0 on the side from j to k and grows towards p[i].
    const D& pj = p[(i + 1) % 3];
    const D& pk = p[(i + 2) % 3];
    const D g = cross(normal, sub(pk, pj));
    const D off = sub(centre, pj);
    double least = 0;
    for (int k = 0; k < 3; ++k) least += (g[k] * off[k] - std::fabs(g[k]) * size[k]) / nn;
    m[i] = std::max(0.0, least);
    sum += m[i];
  }
  if (sum >= 1) return CutResult::Nothing;
  if (sum == 0) return CutResult::Whole;
  for (int i = 0; i < 3; ++i) {
    double w[3] = {m[0], m[1], m[2]};
    w[i] = 1 - (sum - m[i]);
    D q = {-centre[0], -centre[1], -centre[2]};
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) q[k] += w[j] * p[j][k];
    out[i] = btVector3(btScalar(q[0]), btScalar(q[1]), btScalar(q[2]));
  }
  return CutResult::Part;
}

// What may be cut of one side of a pair. A pair's shapes do not change while
// it lasts (a body given a new shape leaves Bullet and comes back, with new
// pairs), so this is settled when its algorithm is made. CuttableOf answers
// for shapes of bodies; a mesh's triangles are looked at by CreateFunc.
enum class Cuttable : unsigned char { No, Box, Round, Triangle };

Cuttable CuttableOf(const btCollisionShape* s) {
  if (!(s->getLocalScaling() - btVector3(1, 1, 1)).fuzzyZero()) return Cuttable::No;
  switch (s->getShapeType()) {
    case BOX_SHAPE_PROXYTYPE: {
      const btVector3 h = static_cast<const btBoxShape*>(s)->getHalfExtentsWithMargin();
      return h[h.maxAxis()] > kContactCutFrom ? Cuttable::Box : Cuttable::No;
    }
    case SPHERE_SHAPE_PROXYTYPE:
      return static_cast<const btSphereShape*>(s)->getRadius() > kContactCutFrom ? Cuttable::Round : Cuttable::No;
    case CYLINDER_SHAPE_PROXYTYPE: {
      const auto* drum = static_cast<const btCylinderShape*>(s);
      const btVector3 h = drum->getHalfExtentsWithMargin();
      // Round across its axis (X), as the library makes its drums.
      if (drum->getUpAxis() != 0 || std::fabs(h.y() - h.z()) > 1e-6f * h.y()) return Cuttable::No;
      return h.x() > kContactCutFrom || h.y() > kContactCutFrom ? Cuttable::Round : Cuttable::No;
    }
    default:
      return Cuttable::No;
  }
}

// Gives triangle t the polyhedron that Bullet's polyhedral contact clipping
// reads, as Bullet's convex algorithm makes one for a triangle itself: its
// two faces and its three edges. The clipping uses the polyhedron's inner
// object only to skip axes sooner; the triangle's is its centre alone, where
// Bullet's own search for a larger one runs a thousand containment tests on
// a flat shape, in every step. A triangle that has one already has it
// rewritten in place: a box sliding over a mesh needs one in every step for
// every triangle under it, and a new one cost some twenty allocations.
// False for a triangle with no area.
bool SetTrianglePolyhedron(btTriangleShape& t) {
  const btVector3* v = t.m_vertices1;
  btVector3 edges[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
  btVector3 normal = edges[0].cross(edges[1]);
  if (!(normal.length2() > SIMD_EPSILON) || !(edges[0].length2() > 0) || !(edges[1].length2() > 0) ||
      !(edges[2].length2() > 0))
    return false;
  normal.normalize();
  auto* kept = const_cast<btConvexPolyhedron*>(t.getConvexPolyhedron());
  btConvexPolyhedron made;
  btConvexPolyhedron& p = kept ? *kept : made;
  p.m_vertices.resize(3);
  p.m_uniqueEdges.resize(3);
  p.m_faces.resize(2);
  for (int i = 0; i < 3; ++i) {
    p.m_vertices[i] = v[i];
    p.m_uniqueEdges[i] = edges[i].normalized();
  }
  for (int way = 0; way < 2; ++way) {
    btFace& face = p.m_faces[way];
    const btVector3 n = way ? -normal : normal;
    face.m_indices.resize(3);
    face.m_indices[0] = 0;
    face.m_indices[1] = way ? 2 : 1;
    face.m_indices[2] = way ? 1 : 2;
    face.m_plane[0] = n.x();
    face.m_plane[1] = n.y();
    face.m_plane[2] = n.z();
    face.m_plane[3] = -n.dot(v[0]);
  }
  p.m_localCenter = (v[0] + v[1] + v[2]) / 3;
  p.m_extents.setZero();
  p.m_radius = 0;
  p.mC = p.m_localCenter;
  p.mE.setZero();
  if (!kept) t.setPolyhedralFeatures(made);
  return true;
}

// The mesh pass under way on this thread (see NewMeshPass), and the
// manifold that a pair of a sliding body refreshed in it.
struct RefreshedInPass {
  unsigned pass = 0, at = 0;
  const btPersistentManifold* manifold = nullptr;
};
thread_local RefreshedInPass refreshed;

// Whether `manifold` was refreshed in this mesh pass already; marks it so.
bool Refreshed(const btPersistentManifold* manifold) {
  RefreshedInPass& r = refreshed;
  if (r.manifold == manifold && r.at == r.pass) return true;
  r.manifold = manifold;
  r.at = r.pass;
  return false;
}

// Room for a T that a pair's step makes only where it cuts a side. A
// std::optional clears all of its room when made, and every step of every
// pair of a mesh's small triangle (most pairs, which cut nothing) paid for
// clearing two wrappers and two triangles.
template <class T>
class Slot {
public:
  Slot() {}
  ~Slot() { Reset(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  template <class... Args>
  T& emplace(Args&&... args) {
    Reset();
    T* made = ::new (static_cast<void*>(room)) T(std::forward<Args>(args)...);
    on = true;
    return *made;
  }
  bool has_value() const { return on; }
  T& operator*() { return *std::launder(reinterpret_cast<T*>(room)); }
  T* operator->() { return &**this; }

private:
  void Reset() {
    if (on) (**this).~T();
    on = false;
  }
  alignas(T) unsigned char room[sizeof(T)];
  bool on = false;
};

// A cone or cylinder on a small box it meets (flat triangle ground's box
// among them, see Surface.cpp) is met through Bullet's general convex
// algorithm with its perturbation iterations, which fill its set of
// contacts while it holds fewer than kFullContacts, as on the part of big
// ground; every contact well inside the box's face takes the face's normal,
// which the perturbed shape tilts. Bullet's own pair gives it one point a
// step, at its deepest, picked along a flat or straight contact by the
// shapes' sizes, which a body that moves on leaves behind in every step: a
// cylinder lying on its side, or a cone on the line of its side, landing
// without friction rocked about that point and went up as fast as 7 m/s
// where nothing turns it up (15 of 300 landings: 3 on a small box, 12 on
// height fields and trees, none on big ground), and a small cone lying sunk
// in a plain box stayed in it a second on.

// Which of a pair of shapes of types t0 and t1 is a box met by a cone or
// cylinder (0 or 1), or -1.
int RollerBoxSide(int t0, int t1) {
  auto rolls = [](int t) { return t == CONE_SHAPE_PROXYTYPE || t == CYLINDER_SHAPE_PROXYTYPE; };
  if (t0 == BOX_SHAPE_PROXYTYPE && rolls(t1)) return 0;
  if (t1 == BOX_SHAPE_PROXYTYPE && rolls(t0)) return 1;
  return -1;
}

// Contacts of a pair holding a big box, ball, drum or triangle, worked out
// by Bullet against the part of each such shape near the other shape.
//
// A landing does not depend on how far the ground reaches beyond the body:
// a body that slides or rolls on a cut part has its full set of contacts in
// every step. Bullet builds a body's set over steps, a point a step of its
// general convex algorithm, in a manifold that keeps the points still in
// touch; a body moving on after its impact leaves its points behind in every
// step and is left on the one point of that step, which GJK picks along a
// flat or straight contact by the shapes' sizes. The part of big ground met
// it otherwise than small ground: it tipped from end to end and was thrown
// up. A box meets a box part through Bullet's box pair, which gives the full
// set; while a pair moves past its points and fewer than kFullContacts are
// left, a box on a triangle adds Bullet's polyhedral contact clipping, and a
// cylinder, a cone, or a box on a round part, Bullet's general convex
// algorithm with its perturbation iterations (a cone on a big disc, box or
// drum stood on one point of its base and was thrown up to 5.8 m/s against
// 1.6 on a small box). A box meets a big drum's top, flat within kFlatSag
// under it, as a box's face. A mesh's triangles, big or small, are met so
// too, and every contact on one takes the mesh's surface normal
// (SetSurfaceNormals). At rest the points kept make the set, as on small
// ground. Balls touch at a point, and capsules at a point or along a line,
// alike on small ground: they keep Bullet's algorithm alone. A cone or
// cylinder on a small box is met here too, perturbed as on a part (see
// MeetRollerOnBox).
class CutAlgorithm : public btCollisionAlgorithm {
public:
  // What a pair is met with besides Bullet's algorithm for it (inner).
  struct Extra {
    btCollisionAlgorithm* boxes = nullptr;                // the box part of a round side, for a box
    btCollisionAlgorithmCreateFunc* perturbs = nullptr;  // makes the perturbed algorithm
    const btBoxShape* hull = nullptr;                     // the box, with its polyhedron, on a triangle
    btTriangleShape* hullTriangle = nullptr;              // the triangle it meets then (see CreateFunc::triangle)
    signed char rollerBox = -1;  // the side that is a small box a cone or cylinder meets
  };
  // manifold: the pair's, made for it when own (a mesh's pair's for a
  // triangle); every algorithm of the pair adds to it.
  CutAlgorithm(const btCollisionAlgorithmConstructionInfo& ci, btCollisionAlgorithm* inner, const Extra& extra,
               btPersistentManifold* manifold, bool own, Cuttable k0, Cuttable k1, signed char surface)
      : btCollisionAlgorithm(ci),
        inner(inner),
        boxes(extra.boxes),
        perturbs(extra.perturbs),
        hull(extra.hull),
        hullTriangle(extra.hullTriangle),
        manifold(manifold),
        own(own),
        kind{k0, k1},
        surface(surface),
        rollerBox(extra.rollerBox) {}
  ~CutAlgorithm() override {
    // A mesh's triangle's pair, made and freed for every triangle near a
    // body in every step, holds its inner algorithm alone.
    Free(inner);
    if (boxes) Free(boxes);
    if (perturbedAlgorithm) Free(perturbedAlgorithm);
    if (own && manifold) m_dispatcher->releaseManifold(manifold);
  }
  void Free(btCollisionAlgorithm* a) {
    a->~btCollisionAlgorithm();
    m_dispatcher->freeCollisionAlgorithm(a);
  }
  // A step of the pair: cut each side, run the inner algorithm, fill a
  // sliding body's contacts, fix the normals.
  void processCollision(const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1,
                        const btDispatcherInfo& info, btManifoldResult* out) override {
    Step step(w0, w1);
    if (rollerBox >= 0) return MeetRollerOnBox(step, info, out);
    // A mesh's small triangles (most pairs here) have nothing to cut.
    if (kind[0] != Cuttable::No || kind[1] != Cuttable::No)
      for (int side = 0; side < 2; ++side)
        if (!CutSide(step, side)) return;
    btCollisionAlgorithm* run = step.boxCut && boxes ? boxes : inner;
    const bool fills = run == inner && (hull || perturbs) && manifold;
    const bool slides = fills && manifold->getNumContacts() > 0 && Moves(manifold->getContactPoint(0), info.m_timeStep);
    if (slides && (own || !Refreshed(manifold))) {
      // The points a sliding body left behind go first (Bullet drops them
      // only after adding this step's): the rest are those in touch, which
      // Bullet's perturbation counts, and a new point is not taken for one
      // of them at the same place of the body, which carried the push of
      // the last step on, so that the uneven pushes of an impact went on
      // into the slide and turned it. A mesh's pairs share its manifold:
      // the first of them in a step leaves it so, and the points the others
      // add are this step's.
      manifold->refreshContactPoints(manifold->getBody0()->getWorldTransform(),
                                     manifold->getBody1()->getWorldTransform());
    }
    // A sliding body short of its full set that Fill would meet with the
    // perturbed algorithm is met by it alone: that algorithm runs the plain
    // one's test first and perturbs only while the set is short, where the
    // plain test and then Fill's made that first test twice.
    const bool perturbed = slides && perturbs && !hull && manifold->getNumContacts() < kFullContacts;
    if (perturbed) run = Perturbed(step);
    run->processCollision(step.use[0], step.use[1], info, out);
    if (!manifold) return;
    // Whether the body moves on is asked by a pair short of its full set
    // and by the normals of a cut side: a pair of a mesh's small triangle
    // with its full set (a body resting on the mesh) is spared the question.
    const int held = manifold->getNumContacts();
    const bool asks = held < kFullContacts || (perturbs && (kind[0] != Cuttable::No || kind[1] != Cuttable::No));
    const bool moves = fills && held > 0 && asks && Moves(manifold->getContactPoint(0), info.m_timeStep);
    if (moves && held < kFullContacts && !perturbed) Fill(step, info, out);
    // Bullet's algorithms refresh only a manifold of their own.
    if (own) manifold->refreshContactPoints(manifold->getBody0()->getWorldTransform(),
                                            manifold->getBody1()->getWorldTransform());
    FixNormals(step, moves);
  }
  btScalar calculateTimeOfImpact(btCollisionObject* b0, btCollisionObject* b1, const btDispatcherInfo& info,
                                 btManifoldResult* out) override {
    return inner->calculateTimeOfImpact(b0, b1, info, out);
  }
  void getAllContactManifolds(btManifoldArray& manifolds) override {
    if (own && manifold) manifolds.push_back(manifold);
  }

  struct CreateFunc : btCollisionAlgorithmCreateFunc {
    // triangleSide: which side of the pairs made here is a mesh's triangle
    // (0 or 1), or -1. convex is Bullet's general convex algorithm,
    // perturbs the same with its perturbation iterations, boxes Bullet's
    // algorithm for two boxes.
    CreateFunc(btCollisionAlgorithmCreateFunc* pair, btCollisionAlgorithmCreateFunc* convex,
               btCollisionAlgorithmCreateFunc* perturbs, btCollisionAlgorithmCreateFunc* boxes, int triangleSide)
        : pair(pair), convex(convex), perturbs(perturbs), boxes(boxes), triangleSide(triangleSide) {}
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                   const btCollisionObjectWrapper* w0,
                                                   const btCollisionObjectWrapper* w1) override {
      Cuttable k[2] = {Cuttable::No, Cuttable::No};
      if (triangleSide >= 0) {
        // A pair of a mesh's triangle is made afresh in every step for every
        // triangle near a shape: only the triangle is looked at (a big shape
        // moving over a mesh is met whole, by Bullet). It is always wrapped:
        // its contacts take the normal of the mesh's surface (see
        // SetSurfaceNormals); it is met through Bullet's algorithm for the
        // pair, a body through its own shape.
        const auto* met = static_cast<const btTriangleShape*>((triangleSide ? w1 : w0)->getCollisionShape());
        if (Big(met->m_vertices1)) k[triangleSide] = Cuttable::Triangle;
        const int body = (triangleSide ? w0 : w1)->getCollisionShape()->getShapeType();
        CutAlgorithm::Extra extra;
        if (pair == convex) {
          if (body == BOX_SHAPE_PROXYTYPE && triangleSide == 1) {
            extra.hull = Hull(static_cast<const btBoxShape*>(w0->getCollisionShape()));
            extra.hullTriangle = triangle.get();
          } else if (body == CYLINDER_SHAPE_PROXYTYPE || body == CONE_SHAPE_PROXYTYPE) {
            extra.perturbs = perturbs;
          }
        }
        return Make(ci, w0, w1, pair, extra, false, k);
      }
      const btCollisionShape* s[2] = {w0->getCollisionShape(), w1->getCollisionShape()};
      for (int side = 0; side < 2; ++side) k[side] = CuttableOf(s[side]);
      // A big ball is met whole by a capsule, box, cylinder or cone (see
      // detail/BigBall.h), and by a ball through Bullet's algorithm alone.
      for (int side = 0; side < 2; ++side) {
        if (k[side] != Cuttable::Round || s[side]->getShapeType() != SPHERE_SHAPE_PROXYTYPE ||
            k[1 - side] != Cuttable::No)
          continue;
        switch (s[1 - side]->getShapeType()) {
          case SPHERE_SHAPE_PROXYTYPE: return pair->CreateCollisionAlgorithm(ci, w0, w1);
          case BOX_SHAPE_PROXYTYPE: return MakeBigBallAlgorithm(nullptr, kFullContacts, ci, w0, w1, side);
          case CAPSULE_SHAPE_PROXYTYPE: return MakeBigBallAlgorithm(pair, 0, ci, w0, w1, side);
          case CYLINDER_SHAPE_PROXYTYPE:
          case CONE_SHAPE_PROXYTYPE: return MakeBigBallAlgorithm(perturbs, kFullContacts, ci, w0, w1, side);
          default: break;
        }
      }
      if (k[0] == Cuttable::No && k[1] == Cuttable::No) {
        // A cone or cylinder on a small box: perturbed (see
        // MeetRollerOnBox).
        const int boxSide = RollerBoxSide(s[0]->getShapeType(), s[1]->getShapeType());
        if (boxSide < 0 || pair != convex) return pair->CreateCollisionAlgorithm(ci, w0, w1);
        CutAlgorithm::Extra extra;
        extra.rollerBox = static_cast<signed char>(boxSide);
        return Make(ci, w0, w1, perturbs, extra, false, k);
      }
      // The part of a ball or drum is a shape of this library's own, which
      // only Bullet's general convex algorithm takes.
      const bool roundSide = k[0] == Cuttable::Round || k[1] == Cuttable::Round;
      btCollisionAlgorithmCreateFunc* f = roundSide ? convex : pair;
      // The body, when one side alone may be cut.
      int body = -1;
      if ((k[0] == Cuttable::No) != (k[1] == Cuttable::No))
        body = (k[0] == Cuttable::No ? w0 : w1)->getCollisionShape()->getShapeType();
      const bool boxBody = body == BOX_SHAPE_PROXYTYPE;
      CutAlgorithm::Extra extra;
      if (f == convex && (body == CYLINDER_SHAPE_PROXYTYPE || body == CONE_SHAPE_PROXYTYPE || (boxBody && roundSide)))
        extra.perturbs = perturbs;
      return Make(ci, w0, w1, f, extra, roundSide && boxBody, k);
    }
    // The pair's algorithm: Bullet's made by f (and its box pair too when
    // `boxesToo`) around one manifold for the pair, whichever of its
    // algorithms adds to it.
    btCollisionAlgorithm* Make(btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* w0,
                               const btCollisionObjectWrapper* w1, btCollisionAlgorithmCreateFunc* f,
                               CutAlgorithm::Extra& extra, bool boxesToo, const Cuttable* k) {
      btCollisionAlgorithmConstructionInfo shared = ci;
      const bool own = !ci.m_manifold && ci.m_dispatcher1->needsCollision(w0->getCollisionObject(), w1->getCollisionObject());
      if (own) shared.m_manifold = ci.m_dispatcher1->getNewManifold(w0->getCollisionObject(), w1->getCollisionObject());
      if (boxesToo) extra.boxes = boxes->CreateCollisionAlgorithm(shared, w0, w1);
      btCollisionAlgorithm* made = f->CreateCollisionAlgorithm(shared, w0, w1);
      if (!made) {
        if (extra.boxes) {
          extra.boxes->~btCollisionAlgorithm();
          ci.m_dispatcher1->freeCollisionAlgorithm(extra.boxes);
        }
        if (own) ci.m_dispatcher1->releaseManifold(shared.m_manifold);
        return nullptr;
      }
      void* mem = ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(CutAlgorithm));
      return new (mem) CutAlgorithm(shared, made, extra, shared.m_manifold, own, k[0], k[1], static_cast<signed char>(triangleSide));
    }
    // A box of the outline of `box` with its polyhedron, for Bullet's
    // polyhedral contact clipping. A mesh's triangle pairs are made afresh
    // in every step: the boxes are kept, one for each size met. They are
    // let go only while no pair holds one (a triangle's pair lives only
    // while its triangle is met).
    const btBoxShape* Hull(const btBoxShape* box) {
      const btVector3 half = box->getHalfExtentsWithMargin();
      // The last one met is at the back.
      for (size_t i = hulls.size(); i-- > 0;)
        if (hulls[i]->getHalfExtentsWithMargin() == half && hulls[i]->getMargin() == box->getMargin()) {
          std::swap(hulls[i], hulls.back());
          return hulls.back().get();
        }
      if (hulls.size() >= kMaxHulls) hulls.clear();
      auto h = std::make_unique<btBoxShape>(half);
      h->setMargin(box->getMargin());
      h->initializePolyhedralFeatures();
      hulls.push_back(std::move(h));
      return hulls.back().get();
    }
    btCollisionAlgorithmCreateFunc* pair;
    btCollisionAlgorithmCreateFunc* convex;
    btCollisionAlgorithmCreateFunc* perturbs;
    btCollisionAlgorithmCreateFunc* boxes;
    int triangleSide;
    std::vector<std::unique_ptr<btBoxShape>> hulls;
    // The triangle a box's pair meets with its polyhedron when it fills its
    // contacts (see Fill), given the pair's triangle in every use: the
    // pairs run one at a time, and each is done with it when its step ends.
    std::unique_ptr<btTriangleShape> triangle =
        std::make_unique<btTriangleShape>(btVector3(0, 0, 0), btVector3(0, 0, 0), btVector3(0, 0, 0));
  };

private:
  // What one step of the pair meets: each side as the step uses it, the
  // caller's wrapper or one of a part cut from it. The lifetime rule: a
  // Bullet wrapper refers to its shape and transform and owns neither, and
  // every wrapper made for a step refers only to what the step holds (its
  // transforms and triangle copies) or the algorithm keeps (the box and
  // round parts, remade only in CutSide; the create function's triangle,
  // rewritten only in Fill); a Step lives on processCollision's stack, is
  // never copied, and so outlasts every call that uses its wrappers.
  struct Step {
    Step(const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1) : in{w0, w1}, use{w0, w1} {}
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    // Side `side` met as `part`, placed at `place`.
    void Use(int side, const btCollisionShape* part, const btTransform& place) {
      const btCollisionObjectWrapper* self = in[side];
      at[side] = place;
      wrap[side].emplace(self->m_parent, part, self->getCollisionObject(), at[side], self->m_partId, self->m_index);
      use[side] = &*wrap[side];
    }
    const btCollisionObjectWrapper* in[2];   // the caller's
    const btCollisionObjectWrapper* use[2];  // what the step meets
    Slot<btCollisionObjectWrapper> wrap[2];
    Slot<btTriangleShape> triangle[2];
    btTransform at[2];
    bool roundCut[2] = {false, false};  // met as the part of a ball or drum, placed at roundAt
    btTransform roundAt[2];
    bool boxCut = false;                // a round side met as a box
  };

  // A cone or cylinder on a small box (see the rule above RollerBoxSide):
  // its inner algorithm is the perturbed one.
  void MeetRollerOnBox(Step& step, const btDispatcherInfo& info, btManifoldResult* out) {
    inner->processCollision(step.in[0], step.in[1], info, out);
    if (!manifold) return;
    if (own) manifold->refreshContactPoints(manifold->getBody0()->getWorldTransform(),
                                            manifold->getBody1()->getWorldTransform());
    SetFlatNormals(step.in[rollerBox], step.in[rollerBox]);
  }

  // Cuts side `side` of the step down to its part near the other side.
  // False when the step is over: the sides are too far apart to touch (the
  // contacts kept from earlier steps go), or this triangle of a mesh is
  // (the mesh's other triangles share the contacts).
  bool CutSide(Step& step, int side) {
    if (kind[side] == Cuttable::No) return true;
    const btCollisionObjectWrapper* self = step.in[side];
    const btCollisionObjectWrapper* other = step.in[1 - side];
    const btTransform& xf = self->getWorldTransform();
    btVector3 lo, hi;
    other->getCollisionShape()->getAabb(other->getWorldTransform(), lo, hi);
    const btVector3 reach(kContactClipReach, kContactClipReach, kContactClipReach);
    lo -= reach;
    hi += reach;
    const btCollisionShape* part = nullptr;
    btTransform place = btTransform::getIdentity();
    CutResult cut = CutResult::Whole;
    switch (kind[side]) {
      case Cuttable::Box: {
        const auto* whole = static_cast<const btBoxShape*>(self->getCollisionShape());
        btVector3 half;
        cut = CutBox(whole, xf, lo, hi, half, place);
        if (cut != CutResult::Part) break;
        UseBox(side, whole->getMargin(), half);
        part = box[side].get();
        break;
      }
      case Cuttable::Round: {
        if (!round[side]) round[side] = std::make_unique<RoundCutShape>();
        btVector3 half;
        bool asBox = false;
        cut = CutRound(static_cast<const btConvexShape*>(self->getCollisionShape()), xf, lo, hi, *round[side], half,
                       asBox, place);
        if (cut != CutResult::Part) break;
        step.roundCut[side] = !asBox;
        step.roundAt[side] = xf * place;
        // A box on a part as flat as a box's face within kFlatSag meets it
        // as that face, through Bullet's box pair, which gives all its
        // corners at once (the convex algorithm, one point a step and
        // three with perturbation, turned a box landing on a big drum and
        // threw it); its contacts then take the curve's normals.
        btVector3 face;
        if (!asBox && boxes && round[side]->FlatWithin(kFlatSag, kContactClipReach, face)) {
          const btScalar depth = std::max(btScalar(1), face[face.maxAxis()]);
          half = btVector3(face.x(), depth * 0.5f, face.z());
          place = place * btTransform(btMatrix3x3::getIdentity(), btVector3(0, -depth * 0.5f, 0));
          asBox = true;
        }
        if (asBox) UseBox(side, kMargin, half);
        part = asBox ? static_cast<const btCollisionShape*>(box[side].get()) : round[side].get();
        step.boxCut = asBox;
        break;
      }
      case Cuttable::Triangle: {
        // One triangle of a mesh, met in this step alone.
        const auto* whole = static_cast<const btTriangleShape*>(self->getCollisionShape());
        btVector3 c, e, v[3];
        LocalRegion(xf, lo, hi, c, e);
        cut = CutTriangle(whole->m_vertices1, c, e, v);
        if (cut == CutResult::Nothing) return false;
        if (cut != CutResult::Part) break;
        place.setOrigin(c);
        step.triangle[side].emplace(v[0], v[1], v[2]);
        step.triangle[side]->setMargin(whole->getMargin());
        part = &*step.triangle[side];
        break;
      }
      case Cuttable::No:
        break;
    }
    if (cut == CutResult::Nothing) {
      if (own && manifold) manifold->clearManifold();
      return false;
    }
    if (cut == CutResult::Part) step.Use(side, part, xf * place);
    return true;
  }

  // Gives a body that moves on with fewer than kFullContacts its full set:
  // a box on a triangle through Bullet's separating axis test and
  // clipping, anything else through the perturbed algorithm.
  void Fill(Step& step, const btDispatcherInfo& info, btManifoldResult* out) {
    if (hull) {
      // The triangle met (its cut part, or the whole), copied to the kept
      // triangle that holds its polyhedron.
      const bool cut = step.triangle[1].has_value();
      const btTriangleShape& met =
          cut ? *step.triangle[1] : *static_cast<const btTriangleShape*>(step.in[1]->getCollisionShape());
      for (int i = 0; i < 3; ++i) hullTriangle->m_vertices1[i] = met.m_vertices1[i];
      hullTriangle->setMargin(met.getMargin());
      if (!SetTrianglePolyhedron(*hullTriangle)) return;
      const btTransform at = cut ? step.at[1] : step.in[1]->getWorldTransform();
      step.Use(1, hullTriangle, at);
      const btCollisionObjectWrapper* body = step.in[0];
      btCollisionObjectWrapper hullWrap(body->m_parent, hull, body->getCollisionObject(), body->getWorldTransform(),
                                        body->m_partId, body->m_index);
      btDispatcherInfo sat = info;
      sat.m_enableSatConvex = true;
      inner->processCollision(&hullWrap, step.use[1], sat, out);
      return;
    }
    Perturbed(step)->processCollision(step.use[0], step.use[1], info, out);
  }

  // The pair's perturbed algorithm, made when first needed.
  btCollisionAlgorithm* Perturbed(const Step& step) {
    if (!perturbedAlgorithm) {
      btCollisionAlgorithmConstructionInfo ci(m_dispatcher, 0);
      ci.m_manifold = manifold;
      perturbedAlgorithm = perturbs->CreateCollisionAlgorithm(ci, step.use[0], step.use[1]);
    }
    return perturbedAlgorithm;
  }

  // Every contact on a cut round part takes the part's exact normal, one
  // well inside a flat part's face (of a body that moves on) the face's,
  // and one on a mesh's triangle the surface's.
  void FixNormals(const Step& step, bool moves) {
    for (int side = 0; side < 2; ++side) {
      if (step.roundCut[side]) SetRoundNormals(step, side);
      else if (moves && perturbs && kind[side] != Cuttable::No) SetFlatNormals(step.in[side], step.use[side]);
    }
    if (surface >= 0) SetSurfaceNormals(manifold, step.in[surface], step.in[1 - surface]);
  }

  // The box part of this side: kept while it keeps its size (a shape moving
  // over a floor).
  void UseBox(int side, float margin, const btVector3& half) {
    if (!box[side] || !(box[side]->getHalfExtentsWithMargin() == half)) SetCutBox(box[side], margin, half);
  }

  // Whether contact p moves by more than the manifold's reach for a contact
  // in a step of dt, over either body: sliding over the other body, or
  // rolling or turning over its own surface. Then the points of the last
  // step are left behind in every step.
  bool Moves(const btManifoldPoint& p, btScalar dt) const {
    const btRigidBody* b[2] = {btRigidBody::upcast(manifold->getBody0()), btRigidBody::upcast(manifold->getBody1())};
    const btVector3 at[2] = {p.getPositionWorldOnA(), p.getPositionWorldOnB()};
    btVector3 v(0, 0, 0);
    btScalar turn = 0;  // how fast the bodies turn their surfaces under the contact
    for (int k = 0; k < 2; ++k) {
      // A body at rest adds nothing: the mesh under every pair of its
      // triangles, asked for each of them in every step.
      if (!b[k] || (b[k]->getLinearVelocity().isZero() && b[k]->getAngularVelocity().isZero())) continue;
      const btVector3 r = at[k] - b[k]->getCenterOfMassPosition();
      v += b[k]->getVelocityInLocalPoint(r) * (k ? -1 : 1);
      turn += b[k]->getAngularVelocity().length() * r.length();
    }
    const btVector3& n = p.m_normalWorldOnB;
    v -= n * n.dot(v);
    const btScalar limit = manifold->getContactBreakingThreshold() / dt;
    return v.length() > limit || turn > limit;
  }

  // Bullet's GJK stops once its support points on a curve come within a
  // centimetre of each other, which tilts a contact normal on a big ball or
  // drum by a thousandth: enough to tip an upright capsule resting on one.
  // Every contact on the cut part takes the part's exact normal there.
  void SetRoundNormals(const Step& step, int side) {
    const btCollisionObject* self = step.in[side]->getCollisionObject();
    const btTransform& at = step.roundAt[side];
    btManifoldArray all;
    if (manifold) all.push_back(manifold);
    // Bullet's box pair keeps contacts of its own.
    if (step.boxCut && boxes) boxes->getAllContactManifolds(all);
    for (int k = 0; k < all.size(); ++k) {
      btPersistentManifold* m = all[k];
      // The normal on B points towards A.
      const bool selfIsB = m->getBody1() == self;
      if (!selfIsB && m->getBody0() != self) continue;
      for (int i = 0; i < m->getNumContacts(); ++i) {
        btManifoldPoint& p = m->getContactPoint(i);
        btVector3 normal;
        if (!round[side]->NormalAt(at.invXform(selfIsB ? p.m_positionWorldOnB : p.m_positionWorldOnA), normal))
          continue;
        normal = at.getBasis() * normal;
        p.m_normalWorldOnB = selfIsB ? normal : -normal;
      }
    }
  }

  // A contact within a face of a flat part (a box's face, or a triangle),
  // farther from the face's edges than it is deep, takes the face's normal.
  // Bullet's penetration solver tilts a normal there by degrees under a
  // rolling cylinder, which turned it over; the perturbed points carry the
  // normal of GJK on the turned shape, up to 5e-4 off. `self` is the pair's
  // side that was cut, `part` what it was met as.
  void SetFlatNormals(const btCollisionObjectWrapper* self, const btCollisionObjectWrapper* part) {
    const btCollisionShape* shape = part->getCollisionShape();
    const int type = shape->getShapeType();
    if (type != BOX_SHAPE_PROXYTYPE && type != TRIANGLE_SHAPE_PROXYTYPE) return;
    const btTransform& xf = part->getWorldTransform();
    const bool selfIsB = manifold->getBody1() == self->getCollisionObject();
    for (int i = 0; i < manifold->getNumContacts(); ++i) {
      btManifoldPoint& p = manifold->getContactPoint(i);
      // A mesh's pairs share its manifold: this triangle's points alone.
      if (type == TRIANGLE_SHAPE_PROXYTYPE && (selfIsB ? p.m_index1 : p.m_index0) != self->m_index) continue;
      if (type == BOX_SHAPE_PROXYTYPE) {
        // Most have it already (a face resting on a face).
        const btVector3 local = p.m_normalWorldOnB * xf.getBasis();
        const int k = local.absolute().maxAxis();
        if (local[(k + 1) % 3] == 0 && local[(k + 2) % 3] == 0) continue;
      }
      const btVector3 q = xf.invXform(selfIsB ? p.m_positionWorldOnB : p.m_positionWorldOnA);
      const btScalar inset = std::max(btScalar(0), -p.getDistance()) + kMargin;
      btVector3 normal(0, 0, 0);  // outward, in the part's space
      if (type == BOX_SHAPE_PROXYTYPE) {
        const btVector3 half = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
        const btVector3 in = half - q.absolute();  // how far inside each pair of faces
        const int k = in.minAxis();
        if (in[(k + 1) % 3] <= inset || in[(k + 2) % 3] <= inset) continue;
        normal[k] = q[k] < 0 ? -1 : 1;
      } else {
        const btVector3* v = static_cast<const btTriangleShape*>(shape)->m_vertices1;
        btVector3 n = (v[1] - v[0]).cross(v[2] - v[0]);
        if (!(n.length2() > 0)) continue;
        n.normalize();
        bool inside = true;
        for (int e = 0; e < 3 && inside; ++e) {
          const btVector3 edge = v[(e + 1) % 3] - v[e];
          inside = n.cross(edge).normalized().dot(q - v[e]) > inset;
        }
        if (!inside) continue;
        // The side the other body is on.
        const btVector3 towards = xf.getBasis().transpose() * (selfIsB ? p.m_normalWorldOnB : -p.m_normalWorldOnB);
        normal = towards.dot(n) < 0 ? -n : n;
      }
      normal = xf.getBasis() * normal;
      p.m_normalWorldOnB = selfIsB ? normal : -normal;
    }
  }

  btCollisionAlgorithm* inner;
  btCollisionAlgorithm* boxes;
  btCollisionAlgorithmCreateFunc* perturbs;
  btCollisionAlgorithm* perturbedAlgorithm = nullptr;  // made when first needed
  const btBoxShape* hull;
  btTriangleShape* hullTriangle;
  btPersistentManifold* manifold;
  bool own;
  Cuttable kind[2];
  signed char surface;  // the side that is a mesh's triangle, or -1
  signed char rollerBox;  // the side that is a small box a cone or cylinder meets, or -1
  // The parts of the last step, held while their contacts are made.
  std::unique_ptr<btBoxShape> box[2];
  std::unique_ptr<RoundCutShape> round[2];
};

// Bullet takes algorithms from a pool whose blocks hold its own biggest ones.
static_assert(sizeof(CutAlgorithm) <= sizeof(btConvexConvexAlgorithm));

// The triangles of a mesh (placed at xf) near the world box lo..hi, as a
// compound of triangles with its big ones cut to their part there; the mesh
// itself when none there is big (or too many are there), null when none is
// there.
const btCollisionShape* ClipMesh(const btConcaveShape* mesh, const btTransform& xf, const btVector3& lo,
                                 const btVector3& hi, std::vector<std::unique_ptr<btCollisionShape>>& owned) {
  btVector3 c, e;
  LocalRegion(xf, lo, hi, c, e);
  struct Near : btTriangleCallback {
    std::vector<std::array<btVector3, 3>> triangles;
    bool big = false;
    bool tooMany = false;
    void processTriangle(btVector3* t, int, int) override {
      if (triangles.size() >= kMaxCutTriangles) {
        tooMany = true;
        return;
      }
      triangles.push_back({t[0], t[1], t[2]});
      big = big || Big(t);
    }
  } near;
  mesh->processAllTriangles(&near, c - e, c + e);
  if (near.triangles.empty()) return nullptr;
  if (!near.big || near.tooMany) return mesh;
  // Every triangle placed at c, its corners given from there (see CutTriangle).
  auto out = std::make_unique<btCompoundShape>(false, int(near.triangles.size()));
  const btTransform at(btMatrix3x3::getIdentity(), c);
  for (auto& t : near.triangles) {
    btVector3 v[3] = {t[0] - c, t[1] - c, t[2] - c};
    if (Big(t.data())) {
      const CutResult r = CutTriangle(t.data(), c, e, v);
      if (r == CutResult::Nothing) continue;
    }
    auto triangle = std::make_unique<btTriangleShape>(v[0], v[1], v[2]);
    triangle->setMargin(mesh->getMargin());
    out->addChildShape(at, triangle.get());
    owned.push_back(std::move(triangle));
  }
  if (out->getNumChildShapes() == 0) return nullptr;
  owned.push_back(std::move(out));
  return owned.back().get();
}

}  // namespace

void RegisterCutAlgorithms(btCollisionDispatcher* dispatcher, btCollisionConfiguration* config,
                           std::vector<std::unique_ptr<btCollisionAlgorithmCreateFunc>>& owned) {
  // Every leaf the library makes (triangles come from its meshes and height
  // fields), paired with a shape that may be big.
  const int leaves[] = {BOX_SHAPE_PROXYTYPE,     SPHERE_SHAPE_PROXYTYPE, CYLINDER_SHAPE_PROXYTYPE,
                        CAPSULE_SHAPE_PROXYTYPE, CONE_SHAPE_PROXYTYPE,   MULTI_SPHERE_SHAPE_PROXYTYPE,
                        TRIANGLE_SHAPE_PROXYTYPE};
  auto mayBeBig = [](int t) {
    return t == BOX_SHAPE_PROXYTYPE || t == SPHERE_SHAPE_PROXYTYPE || t == CYLINDER_SHAPE_PROXYTYPE ||
           t == TRIANGLE_SHAPE_PROXYTYPE;
  };
  btCollisionAlgorithmCreateFunc* convex =
      config->getCollisionAlgorithmCreateFunc(CONVEX_HULL_SHAPE_PROXYTYPE, CONVEX_HULL_SHAPE_PROXYTYPE);
  auto perturbedOwned = std::make_unique<PerturbedCreateFunc>(config);
  btCollisionAlgorithmCreateFunc* perturbed = perturbedOwned.get();
  owned.push_back(std::move(perturbedOwned));
  btCollisionAlgorithmCreateFunc* boxes = config->getCollisionAlgorithmCreateFunc(BOX_SHAPE_PROXYTYPE, BOX_SHAPE_PROXYTYPE);
  for (int t0 : leaves)
    for (int t1 : leaves) {
      if (!mayBeBig(t0) && !mayBeBig(t1)) continue;
      if (t0 == TRIANGLE_SHAPE_PROXYTYPE && t1 == TRIANGLE_SHAPE_PROXYTYPE) continue;
      const int triangleSide = t0 == TRIANGLE_SHAPE_PROXYTYPE ? 0 : t1 == TRIANGLE_SHAPE_PROXYTYPE ? 1 : -1;
      owned.push_back(std::make_unique<CutAlgorithm::CreateFunc>(config->getCollisionAlgorithmCreateFunc(t0, t1),
                                                                 convex, perturbed, boxes, triangleSide));
      dispatcher->registerCollisionCreateFunc(t0, t1, owned.back().get());
    }
}

const btCollisionShape* ClipShape(const btCollisionShape* shape, const btTransform& xf, const btVector3& lo,
                                  const btVector3& hi, std::vector<std::unique_ptr<btCollisionShape>>& owned,
                                  btTransform& place) {
  place.setIdentity();
  switch (shape->getShapeType()) {
    case BOX_SHAPE_PROXYTYPE: {
      const auto* box = static_cast<const btBoxShape*>(shape);
      btVector3 half;
      switch (CutBox(box, xf, lo, hi, half, place)) {
        case CutResult::Nothing: return nullptr;
        case CutResult::Whole: return shape;
        case CutResult::Part: break;
      }
      owned.push_back(MakeCutBox(box->getMargin(), half));
      return owned.back().get();
    }
    case CYLINDER_SHAPE_PROXYTYPE: {
      // A ball is swept against whole: Bullet's caster takes it as its
      // centre grown by its radius, which is exact at any size (its
      // contacts too, see detail/BigBall.h).
      if (CuttableOf(shape) != Cuttable::Round) return shape;
      auto cut = std::make_unique<RoundCutShape>();
      btVector3 half;
      bool asBox = false;
      switch (CutRound(static_cast<const btConvexShape*>(shape), xf, lo, hi, *cut, half, asBox, place)) {
        case CutResult::Nothing: return nullptr;
        case CutResult::Whole: return shape;
        case CutResult::Part: break;
      }
      if (asBox) owned.push_back(MakeCutBox(kMargin, half));
      else owned.push_back(std::move(cut));
      return owned.back().get();
    }
    case TRIANGLE_MESH_SHAPE_PROXYTYPE:
    case SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE:
    case TERRAIN_SHAPE_PROXYTYPE:
      return ClipMesh(static_cast<const btConcaveShape*>(shape), xf, lo, hi, owned);
    case COMPOUND_SHAPE_PROXYTYPE:
      break;
    default:
      return shape;
  }
  auto* compound = static_cast<const btCompoundShape*>(shape);
  std::vector<std::pair<const btCollisionShape*, btTransform>> kept;
  bool changed = false;
  for (int i = 0; i < compound->getNumChildShapes(); ++i) {
    const btCollisionShape* child = compound->getChildShape(i);
    const btTransform& childXf = compound->getChildTransform(i);
    btVector3 clo, chi;
    child->getAabb(xf * childXf, clo, chi);
    if (!TestAabbAgainstAabb2(clo, chi, lo, hi)) {
      changed = true;
      continue;
    }
    btTransform childPlace;
    const btCollisionShape* c = ClipShape(child, xf * childXf, lo, hi, owned, childPlace);
    if (!c) {
      changed = true;
      continue;
    }
    changed = changed || c != child;
    kept.emplace_back(c, childXf * childPlace);
  }
  if (!changed) return shape;
  if (kept.empty()) return nullptr;
  auto out = std::make_unique<btCompoundShape>(false, int(kept.size()));
  for (auto& [c, t] : kept) out->addChildShape(t, const_cast<btCollisionShape*>(c));
  owned.push_back(std::move(out));
  return owned.back().get();
}

void SetCutBox(std::unique_ptr<btBoxShape>& box, float margin, const btVector3& half) {
  // Made again where it stands: the same box as a new one, without the
  // allocation a part that changes size in every step (a body moving over
  // the ground) would cost.
  if (box) {
    box->~btBoxShape();
    new (box.get()) btBoxShape(half);
  } else {
    box = std::make_unique<btBoxShape>(half);
  }
  box->setMargin(std::min(margin, half[half.minAxis()]));
}

void NewMeshPass() { ++refreshed.pass; }

bool BigTriangle(const btVector3* v) { return Big(v); }

bool RoundNormal(const btCollisionShape* part, const btTransform& at, const btVector3& p, btVector3& normal) {
  if (part->getShapeType() != CUSTOM_CONVEX_SHAPE_TYPE) return false;
  const auto* round = dynamic_cast<const RoundCutShape*>(part);
  btVector3 local;
  if (!round || !round->NormalAt(at.invXform(p), local)) return false;
  normal = at.getBasis() * local;
  return true;
}

}  // namespace qphys
