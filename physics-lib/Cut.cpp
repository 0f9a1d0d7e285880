// Big shapes met through their part near the other shape (see detail/Cut.h):
// the cuts of boxes, balls, drums and triangles, the pair algorithm that
// works contacts out against them and the clip of the convex sweep.
#include "physics-lib/detail/Cut.h"

#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btConvexConvexAlgorithm.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace qphys {

namespace {

// Contacts are worked out against the part of a big shape within this much
// of the other shape's box.
constexpr float kContactClipReach = 1.0f;
// A sweep meets the triangles of a mesh with big ones as cut triangles of
// their own, up to this many near the sweep; a dense mesh holding more there
// is left to Bullet whole.
constexpr size_t kMaxCutTriangles = 256;

enum class CutResult { Nothing, Whole, Part };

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
  auto cut = std::make_unique<btBoxShape>(half);
  cut->setMargin(std::min(margin, half[half.minAxis()]));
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

bool BigTriangle(const btVector3* v) {
  const float longest = 2 * kContactCutFrom;
  return (v[1] - v[0]).length2() > longest * longest || (v[2] - v[1]).length2() > longest * longest ||
         (v[0] - v[2]).length2() > longest * longest;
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

// Contacts of a pair holding a big box, ball, drum or triangle, worked out
// by Bullet's algorithm for the pair against the part of each such shape
// near the other shape.
class CutAlgorithm : public btCollisionAlgorithm {
public:
  CutAlgorithm(const btCollisionAlgorithmConstructionInfo& ci, btCollisionAlgorithm* inner, Cuttable k0, Cuttable k1)
      : btCollisionAlgorithm(ci), inner(inner), kind{k0, k1} {}
  ~CutAlgorithm() override {
    inner->~btCollisionAlgorithm();
    m_dispatcher->freeCollisionAlgorithm(inner);
  }
  void processCollision(const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1,
                        const btDispatcherInfo& info, btManifoldResult* out) override {
    const btCollisionObjectWrapper* in[2] = {w0, w1};
    const btCollisionObjectWrapper* use[2] = {w0, w1};
    bool roundCut[2] = {false, false};
    std::optional<btCollisionObjectWrapper> cutWrap[2];
    std::optional<btTriangleShape> triangle[2];
    btTransform at[2];  // the wrappers hold a reference to it
    const btVector3 reach(kContactClipReach, kContactClipReach, kContactClipReach);
    for (int side = 0; side < 2; ++side) {
      if (kind[side] == Cuttable::No) continue;
      const btCollisionObjectWrapper* self = in[side];
      const btCollisionObjectWrapper* other = in[1 - side];
      const btTransform& xf = self->getWorldTransform();
      btVector3 lo, hi;
      other->getCollisionShape()->getAabb(other->getWorldTransform(), lo, hi);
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
          if (asBox) UseBox(side, kMargin, half);
          part = asBox ? static_cast<const btCollisionShape*>(box[side].get()) : round[side].get();
          roundCut[side] = !asBox;
          break;
        }
        case Cuttable::Triangle: {
          // One triangle of a mesh, met in this step alone.
          const auto* whole = static_cast<const btTriangleShape*>(self->getCollisionShape());
          btVector3 c, e, v[3];
          LocalRegion(xf, lo, hi, c, e);
          cut = CutTriangle(whole->m_vertices1, c, e, v);
          if (cut == CutResult::Nothing) return;  // the mesh's other triangles share the contacts
          if (cut != CutResult::Part) break;
          place.setOrigin(c);
          triangle[side].emplace(v[0], v[1], v[2]);
          triangle[side]->setMargin(whole->getMargin());
          part = &*triangle[side];
          break;
        }
        case Cuttable::No:
          break;
      }
      if (cut == CutResult::Nothing) {
        // Too far apart to touch: the contacts kept from earlier steps go.
        btManifoldArray manifolds;
        inner->getAllContactManifolds(manifolds);
        for (int i = 0; i < manifolds.size(); ++i) manifolds[i]->clearManifold();
        return;
      }
      if (cut == CutResult::Whole) continue;
      at[side] = xf * place;
      cutWrap[side].emplace(self->m_parent, part, self->getCollisionObject(), at[side], self->m_partId, self->m_index);
      use[side] = &*cutWrap[side];
    }
    inner->processCollision(use[0], use[1], info, out);
    for (int side = 0; side < 2; ++side)
      if (roundCut[side]) SetRoundNormals(in[side]->getCollisionObject(), at[side], *round[side]);
  }
  btScalar calculateTimeOfImpact(btCollisionObject* b0, btCollisionObject* b1, const btDispatcherInfo& info,
                                 btManifoldResult* out) override {
    return inner->calculateTimeOfImpact(b0, b1, info, out);
  }
  void getAllContactManifolds(btManifoldArray& manifolds) override { inner->getAllContactManifolds(manifolds); }

  struct CreateFunc : btCollisionAlgorithmCreateFunc {
    // triangleSide: which side of the pairs made here is a mesh's triangle
    // (0 or 1), or -1.
    CreateFunc(btCollisionAlgorithmCreateFunc* pair, btCollisionAlgorithmCreateFunc* convex, int triangleSide)
        : pair(pair), convex(convex), triangleSide(triangleSide) {}
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                   const btCollisionObjectWrapper* w0,
                                                   const btCollisionObjectWrapper* w1) override {
      Cuttable k[2] = {Cuttable::No, Cuttable::No};
      if (triangleSide >= 0) {
        // A pair of a mesh's triangle is made afresh in every step for every
        // triangle near a shape: only the triangle is looked at (a big shape
        // moving over a mesh is met whole, by Bullet).
        const auto* triangle =
            static_cast<const btTriangleShape*>((triangleSide ? w1 : w0)->getCollisionShape());
        if (BigTriangle(triangle->m_vertices1)) k[triangleSide] = Cuttable::Triangle;
      } else {
        const btCollisionShape* s[2] = {w0->getCollisionShape(), w1->getCollisionShape()};
        for (int side = 0; side < 2; ++side) {
          k[side] = CuttableOf(s[side]);
          // A big ball meets a ball or a box whole: Bullet's algorithms for
          // those pairs take it as its centre grown by its radius, exact at
          // any size, where its cut part would need the general convex one.
          const int other = s[1 - side]->getShapeType();
          if (s[side]->getShapeType() == SPHERE_SHAPE_PROXYTYPE &&
              (other == SPHERE_SHAPE_PROXYTYPE || other == BOX_SHAPE_PROXYTYPE))
            k[side] = Cuttable::No;
        }
      }
      if (k[0] == Cuttable::No && k[1] == Cuttable::No) return pair->CreateCollisionAlgorithm(ci, w0, w1);
      // The part of a ball or drum is a shape of this library's own, which
      // only Bullet's general convex algorithm takes.
      btCollisionAlgorithmCreateFunc* f = k[0] == Cuttable::Round || k[1] == Cuttable::Round ? convex : pair;
      btCollisionAlgorithm* made = f->CreateCollisionAlgorithm(ci, w0, w1);
      if (!made) return nullptr;
      void* mem = ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(CutAlgorithm));
      return new (mem) CutAlgorithm(ci, made, k[0], k[1]);
    }
    btCollisionAlgorithmCreateFunc* pair;
    btCollisionAlgorithmCreateFunc* convex;
    int triangleSide;
  };

private:
  // The box part of this side: kept while it keeps its size (a shape moving
  // over a floor).
  void UseBox(int side, float margin, const btVector3& half) {
    if (!box[side] || !(box[side]->getHalfExtentsWithMargin() == half)) box[side] = MakeCutBox(margin, half);
  }

  // Bullet's GJK stops once its support points on a curve come within a
  // centimetre of each other, which tilts a contact normal on a big ball or
  // drum by a thousandth: enough to tip an upright capsule resting on one.
  // Every contact on the cut part takes the part's exact normal there.
  void SetRoundNormals(const btCollisionObject* self, const btTransform& at, const RoundCutShape& shape) {
    btManifoldArray manifolds;
    inner->getAllContactManifolds(manifolds);
    for (int m = 0; m < manifolds.size(); ++m) {
      btPersistentManifold* manifold = manifolds[m];
      // The normal on B points towards A.
      const bool selfIsB = manifold->getBody1() == self;
      if (!selfIsB && manifold->getBody0() != self) continue;
      for (int i = 0; i < manifold->getNumContacts(); ++i) {
        btManifoldPoint& p = manifold->getContactPoint(i);
        btVector3 normal;
        if (!shape.NormalAt(at.invXform(selfIsB ? p.m_positionWorldOnB : p.m_positionWorldOnA), normal)) continue;
        normal = at.getBasis() * normal;
        p.m_normalWorldOnB = selfIsB ? normal : -normal;
      }
    }
  }

  btCollisionAlgorithm* inner;
  Cuttable kind[2];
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
      big = big || BigTriangle(t);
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
    if (BigTriangle(t.data())) {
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
  for (int t0 : leaves)
    for (int t1 : leaves) {
      if (!mayBeBig(t0) && !mayBeBig(t1)) continue;
      if (t0 == TRIANGLE_SHAPE_PROXYTYPE && t1 == TRIANGLE_SHAPE_PROXYTYPE) continue;
      const int triangleSide = t0 == TRIANGLE_SHAPE_PROXYTYPE ? 0 : t1 == TRIANGLE_SHAPE_PROXYTYPE ? 1 : -1;
      owned.push_back(std::make_unique<CutAlgorithm::CreateFunc>(config->getCollisionAlgorithmCreateFunc(t0, t1),
                                                                 convex, triangleSide));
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
      // centre grown by its radius, which is exact at any size. (Its
      // contacts are not: there the point where a flat face rests on it is
      // anywhere on the face, and a cylinder landing on it topples.)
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

bool RoundNormal(const btCollisionShape* part, const btTransform& at, const btVector3& p, btVector3& normal) {
  if (part->getShapeType() != CUSTOM_CONVEX_SHAPE_TYPE) return false;
  const auto* round = dynamic_cast<const RoundCutShape*>(part);
  btVector3 local;
  if (!round || !round->NormalAt(at.invXform(p), local)) return false;
  normal = at.getBasis() * local;
  return true;
}

}  // namespace qphys
