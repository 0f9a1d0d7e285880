// The surface of a triangle tree or a height field under a contact, and
// flat triangle ground met as a box: the rules are stated in
// detail/Surface.h and at FlatGroundAlgorithm.
#include "physics-lib/detail/Surface.h"

#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btCollisionObject.h>
#include <BulletCollision/CollisionDispatch/btConvexConvexAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btConcaveShape.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "physics-lib/detail/Cut.h"
#include "physics-lib/detail/Internal.h"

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

// Where the mesh goes on across the sides of its triangles, kept from step
// to step: Bullet meets a body resting on a mesh with the same triangles in
// every step, and looking a side's neighbour up in the mesh cost more than
// the rest of the surface's normal. A side is kept under its mesh's number
// (NumberSurface) and its three corners, as they are when it is met. A
// tree's triangles do not change while it lives (a tree in use is not
// rebuilt, and a new tree gets a new number): its neighbour's corner is
// kept. A height field's heights may be written by the program at any time,
// but not its grid: there the corner's place in the grid is kept, and its
// height read again.
struct KeptSide {
  int mesh = 0;         // the mesh's number; 0: empty
  float corner[9];      // the side's two ends, then the triangle's third corner
  bool found = false;   // a neighbour across the side
  int gridX = -1, gridZ = -1;  // a height field's: the neighbour's corner's place
  float third[3];       // a tree's: the neighbour's third corner
};
// Room for the sides under every body of a busy world: a thousand bodies
// on a fine mesh meet six thousand or so. Each thread keeps its own (1 MB).
// A side may sit in either of two entries, the one last met first: with
// one entry a side, about a third of the sides in use shared theirs with
// another, and the two put each other out in every step.
constexpr unsigned kKeptSides = 16384;
std::atomic<int> surfaces{0};

// The two entries that may hold side a..b of the mesh numbered `mesh`.
KeptSide* SideEntries(int mesh, const btVector3& a, const btVector3& b) {
  thread_local std::unique_ptr<KeptSide[]> kept(new KeptSide[kKeptSides]);
  uint32_t bits[4];
  const float f[4] = {a.x(), a.z(), b.x(), b.z()};
  std::memcpy(bits, f, sizeof bits);
  uint32_t h = uint32_t(mesh) * 0x9E3779B1u;
  for (uint32_t x : bits) h = (h ^ x) * 0x85EBCA77u;
  // A product carries its factors' high bits only upwards, and a grid's
  // corners differ only there: mixed down before the low bits are taken.
  h ^= h >> 16;
  h *= 0xC2B2AE35u;
  h ^= h >> 13;
  return &kept[2 * (h % (kKeptSides / 2))];
}

// The grid of height field `field` (Y up): a corner (x, z) lies at
// (x - width / 2, height, z - length / 2) times the field's scaling, x from 0
// to width. Gives the field's scaling and half its width and length (from
// corner (0, 0)); false for a field laid otherwise.
bool GridOf(const btHeightfieldTerrainShape* field, btVector3& scale, double& halfX, double& halfZ) {
  if (field->getUpAxis() != 1) return false;
  scale = field->getLocalScaling();
  if (!(scale.x() > 0) || !(scale.z() > 0)) return false;
  btVector3 origin;
  field->getVertex(0, 0, origin);
  halfX = -double(origin.x()) / scale.x();
  halfZ = -double(origin.z()) / scale.z();
  return halfX > 0 && halfZ > 0;
}

// The place in the grid of height field `field` of its corner p (in its
// space), read back exactly: false for a point that is no corner of it.
bool GridPlace(const btHeightfieldTerrainShape* field, const btVector3& p, int& x, int& z) {
  btVector3 s;
  double halfX, halfZ;
  if (!GridOf(field, s, halfX, halfZ)) return false;
  const double px = std::round(p.x() / s.x() + halfX), pz = std::round(p.z() / s.z() + halfZ);
  if (!(px >= 0 && px <= std::round(2 * halfX) && pz >= 0 && pz <= std::round(2 * halfZ))) return false;
  x = int(px);
  z = int(pz);
  btVector3 back;
  field->getVertex(x, z, back);
  return back == p;
}

struct Triangle {
  const btVector3* v = nullptr;
  btVector3 up;        // the face's normal, on the body's side
  btVector3 inward[3];  // in the face, across side i (v[i] to v[i+1]) into the triangle
  Join join[3] = {Join::Unknown, Join::Unknown, Join::Unknown};
  btVector3 beyond[3];  // the neighbour's normal across side i, for a ridge
  btScalar most[3];     // how far beyond turns from up, about side i
  bool mostKnown[3] = {false, false, false};

  // How the surface goes on across side i, looked up in the mesh once.
  Join JoinAt(const btConcaveShape* mesh, int i) {
    if (join[i] != Join::Unknown) return join[i];
    Neighbour n;
    n.a = v[i];
    n.b = v[(i + 1) % 3];
    n.own = v[(i + 2) % 3];
    LookUp(mesh, n);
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

  // The neighbour across n.a..n.b, kept or looked up in the mesh.
  static void LookUp(const btConcaveShape* mesh, Neighbour& n) {
    const int number = mesh->getUserIndex();
    const auto* field =
        mesh->getShapeType() == TERRAIN_SHAPE_PROXYTYPE ? static_cast<const btHeightfieldTerrainShape*>(mesh) : nullptr;
    KeptSide* kept = number > 0 ? SideEntries(number, n.a, n.b) : nullptr;
    float corner[9];
    if (kept) {
      for (int k = 0; k < 3; ++k) {
        corner[k] = n.a[k];
        corner[3 + k] = n.b[k];
        corner[6 + k] = n.own[k];
      }
      for (int way = 0; way < 2; ++way) {
        if (kept[way].mesh != number || std::memcmp(kept[way].corner, corner, sizeof corner) != 0) continue;
        if (way) std::swap(kept[0], kept[1]);
        n.found = kept->found;
        if (!n.found) return;
        if (field) field->getVertex(kept->gridX, kept->gridZ, n.third);
        else n.third.setValue(kept->third[0], kept->third[1], kept->third[2]);
        return;
      }
    }
    const btScalar size = std::max({n.a.length(), n.b.length(), (n.b - n.a).length(), btScalar(1)});
    n.tolerance2 = (1e-6f * size) * (1e-6f * size);
    const btVector3 middle = (n.a + n.b) * 0.5f, pad(1e-5f * size, 1e-5f * size, 1e-5f * size);
    mesh->processAllTriangles(&n, middle - pad, middle + pad);
    if (!kept) return;
    if (kept->mesh != 0) kept[1] = kept[0];  // the older of the two goes
    kept->mesh = 0;
    if (field && n.found && !GridPlace(field, n.third, kept->gridX, kept->gridZ)) return;
    kept->mesh = number;
    std::memcpy(kept->corner, corner, sizeof corner);
    kept->found = n.found;
    for (int k = 0; k < 3; ++k) kept->third[k] = n.found ? float(n.third[k]) : 0.0f;
  }
};

// Where the middle of a body last stood clear of a mesh it meets (in the
// mesh's space), kept by the pair of the two from step to step: the side
// of the ground a body is on is the side it came from. A body just too
// slow to be swept moves up to its least half extent in a step and may
// land with its middle past the faces under it; judged from its middle of
// the moment, each face pushed it on through. So every face or plane the
// body meets is judged from the anchor; and the anchor follows the middle
// along its path only as far as it stays clear of every face the body
// touches, kClear short of any the middle went past. A body between a
// floor and a ceiling came to each from between them, as did its anchor.
// Where the ground under the body is met as one plane (flat or nearly
// flat, see Slab), the anchor follows the middle along it, kept kClear on
// its side: a body sliding with its middle past the plane left its anchor
// behind, beyond its reach, and was then judged from where it lay.
struct Anchor {
  static constexpr btScalar kClear = btScalar(1e-3);
  const btCollisionObject* mesh;
  const btCollisionObject* body;
  btVector3 at, middle;
  btScalar until = 1;  // how far along at..middle the anchor may move
  btVector3 lift{0, 0, 0};  // then moved by this (see Keep)

  // How far the body lies above the plane normal.x = offset (below it,
  // negative), as its anchor judges: the middle's own where the anchor
  // lies in the plane.
  btScalar Side(const btVector3& normal, btScalar offset) const {
    const btScalar now = normal.dot(middle) - offset, was = normal.dot(at) - offset;
    return std::fabs(was) > btScalar(1e-4) ? was : now;
  }

  // The same, and the anchor stops kClear short of the plane.
  btScalar Above(const btVector3& normal, btScalar offset) {
    const btScalar now = normal.dot(middle) - offset, was = normal.dot(at) - offset;
    if (!(std::fabs(was) > btScalar(1e-4))) return now;
    // Past the plane, or near it: the anchor stops kClear short of it.
    const btScalar sign = was < 0 ? -1 : 1, ahead = now * sign;
    if (ahead < kClear)
      until = std::min(until, std::fabs(was) > kClear ? (std::fabs(was) - kClear) / (std::fabs(was) - ahead) : 0);
    return was;
  }

  // The body meets the plane normal.x = offset alone, from the side `sign`
  // (1 above, -1 below): the anchor moves to the middle, lifted to kClear
  // on that side of the plane where the middle lies past it or nearer.
  void Keep(const btVector3& normal, btScalar offset, btScalar sign) {
    const btScalar ahead = (normal.dot(middle) - offset) * sign;
    lift = ahead < kClear ? normal * (sign * (kClear - ahead)) : btVector3(0, 0, 0);
  }

  // The pair's anchor in use on this thread, for the faces of its mesh's
  // triangles (see SetSurfaceNormals): null when none.
  static Anchor*& InUse() {
    thread_local Anchor* inUse = nullptr;
    return inUse;
  }
};

// A triangle v of a mesh met by a body whose centre is at `centre` (in the
// mesh's space), for the normals of its contacts: its normal, the side the
// body is on (as its pair's anchor judges, if it has one), and that side's
// ways in and joins, worked out when first asked and kept for the
// triangle's other contacts.
struct Face {
  Face(const btConcaveShape* mesh, const btVector3* v, const btVector3& centre, Anchor* anchor)
      : mesh(mesh), v(v) {
    cross = (v[1] - v[0]).cross(v[2] - v[0]);
    n = cross;
    area = n.length2() > 0;
    if (!area) return;
    n.normalize();
    side = anchor ? anchor->Above(n, n.dot(v[0])) : (centre - v[0]).dot(n);
  }

  // Whether a contact whose normal Bullet gave as `was` (towards the body)
  // may need another: false where it has the face's already (most contacts
  // on a face), or the face has no area. `down`: the body lies below the
  // face's normal, or, with its centre in the face's plane, Bullet's normal
  // points there.
  bool Asks(const btVector3& was, bool& down) const {
    if (!area) return false;
    down = (std::fabs(side) > 1e-4f ? side : was.dot(n)) < 0;
    return !(was.dot(down ? -n : n) >= 1 - btScalar(1e-7));
  }

  // Whether `normal` is the face's own (either way), within a millionth.
  bool Own(const btVector3& normal) {
    if (!(crossLength >= 0)) crossLength = cross.length();
    return std::fabs(normal.dot(cross)) >= crossLength * (1 - btScalar(1e-6));
  }

  // The surface's normal at q (in or near the face) for that contact, which
  // reaches `reach` about q: false where Bullet's stands.
  bool NormalAt(btVector3 q, const btVector3& was, bool down, btScalar reach, btVector3& normal) {
    Triangle& t = Seen(down);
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
      if (!t.mostKnown[ridge]) {
        t.most[ridge] = std::atan2(t.beyond[ridge].dot(out), t.beyond[ridge].dot(t.up));
        t.mostKnown[ridge] = true;
      }
      if (angle >= 0 && angle <= t.most[ridge]) return false;
      if (angle > t.most[ridge]) normal = t.beyond[ridge];
    }
    return normal.dot(was) < 1 - btScalar(1e-7);
  }

private:
  // The triangle as seen from the body's side.
  Triangle& Seen(bool down) {
    Triangle& t = seen[down];
    if (t.v) return t;
    t.v = v;
    t.up = down ? -n : n;
    for (int i = 0; i < 3; ++i) {
      const btVector3 in = t.up.cross(v[(i + 1) % 3] - v[i]).normalized();
      t.inward[i] = in.dot(v[(i + 2) % 3] - v[i]) < 0 ? -in : in;
    }
    return t;
  }

  const btConcaveShape* mesh;
  const btVector3* v;
  btVector3 cross;  // the sides' cross product: the face's normal times twice its area
  btScalar crossLength = -1;  // its length, once asked
  btVector3 n;
  btScalar side = 0;
  bool area;
  Triangle seen[2];  // from above the face's normal, from below
};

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

// Whether a point of `manifold` other than its point k already stands at
// `onBody` on the body (selfIsB: the body is the manifold's first).
bool Taken(const btPersistentManifold* manifold, int k, const btVector3& onBody, bool selfIsB) {
  for (int j = 0; j < manifold->getNumContacts(); ++j) {
    if (j == k) continue;
    const btManifoldPoint& o = manifold->getContactPoint(j);
    if (((selfIsB ? o.m_positionWorldOnA : o.m_positionWorldOnB) - onBody).length2() < btScalar(1e-8)) return true;
  }
  return false;
}

}  // namespace

void SetSurfaceNormals(btPersistentManifold* manifold, const btCollisionObjectWrapper* triangle,
                       const btCollisionObjectWrapper* bodyPart) {
  if (!manifold || !triangle->m_parent) return;
  const btCollisionObject* self = triangle->getCollisionObject();
  const bool selfIsB = manifold->getBody1() == self;
  if (!selfIsB && manifold->getBody0() != self) return;
  // A mesh's pairs share its manifold: this triangle's points alone. Most
  // triangles near a body hold none.
  auto mine = [&](const btManifoldPoint& p) {
    return (selfIsB ? p.m_partId1 : p.m_partId0) == triangle->m_partId &&
           (selfIsB ? p.m_index1 : p.m_index0) == triangle->m_index;
  };
  int first = 0;
  while (first < manifold->getNumContacts() && !mine(manifold->getContactPoint(first))) ++first;
  if (first == manifold->getNumContacts()) return;
  const btCollisionShape* whole = triangle->m_parent->getCollisionShape();
  if (!whole->isConcave() || triangle->getCollisionShape()->getShapeType() != TRIANGLE_SHAPE_PROXYTYPE) return;
  const auto* mesh = static_cast<const btConcaveShape*>(whole);
  const btCollisionObject* body = selfIsB ? manifold->getBody0() : manifold->getBody1();
  const btTransform& xf = triangle->getWorldTransform();
  const btVector3* v = static_cast<const btTriangleShape*>(triangle->getCollisionShape())->m_vertices1;
  const btScalar margin = triangle->getCollisionShape()->getMargin();
  const btCollisionShape* bodyShape = bodyPart->getCollisionShape();
  Anchor* anchor = Anchor::InUse();
  if (anchor && (anchor->mesh != self || anchor->body != body)) anchor = nullptr;
  // The body's centre judges the side only where no anchor does.
  const btVector3 centre = anchor ? btVector3(0, 0, 0) : xf.invXform(bodyPart->getWorldTransform().getOrigin());
  Face seen(mesh, v, centre, anchor);
  for (int k = first; k < manifold->getNumContacts(); ++k) {
    btManifoldPoint& p = manifold->getContactPoint(k);
    if (!mine(p)) continue;
    // Towards the body, in the mesh's space; the contact reaches its depth
    // and both shapes' margins about its point.
    const btVector3 was = xf.getBasis().transpose() * (selfIsB ? p.m_normalWorldOnB : -p.m_normalWorldOnB);
    bool down;
    if (!seen.Asks(was, down)) continue;
    const btVector3 q = xf.invXform(selfIsB ? p.m_positionWorldOnB : p.m_positionWorldOnA);
    const btScalar reach = std::max(btScalar(0), -p.getDistance()) + 2 * margin + btScalar(0.01);
    btVector3 normal;
    if (!seen.NormalAt(q, was, down, reach, normal)) continue;
    const btVector3 world = xf.getBasis() * normal;
    btVector3 onBody = selfIsB ? p.m_positionWorldOnA : p.m_positionWorldOnB;
    btScalar depth = p.m_distance1;
    if (bodyShape->isConvex() && seen.Own(normal)) {
      // The face's own normal: the body meets the face's plane at its
      // deepest point along it, as on a box. Bullet's point, picked for a
      // normal across a side, lies elsewhere on a curved body (ahead of a
      // rolling ball's lowest point, where the ball's surface moves into
      // the ground, so that a push there threw the ball up); a flat face
      // of the body resting on the plane keeps the point it has.
      const btTransform& at = bodyPart->getWorldTransform();
      const btVector3 deepest =
          at * static_cast<const btConvexShape*>(bodyShape)->localGetSupportingVertex(-world * at.getBasis());
      if ((onBody - deepest).dot(world) > btScalar(1e-3)) onBody = deepest;
      depth = (xf.invXform(onBody) - v[0]).dot(normal) - margin;
    }
    // Neighbouring triangles' contacts moved to one deepest point are one
    // contact: kept twice, the copies filled the mesh's manifold, so that a
    // box tipping on fine bumps stood on one point and sank through the
    // ground on its other side, and the program read each push twice.
    if (Taken(manifold, k, onBody, selfIsB)) {
      manifold->removeContactPoint(k--);
      continue;
    }
    // The new normal, and the triangle's point `depth` from the body's
    // along it.
    const btVector3 onTriangle = onBody - world * depth;
    p.m_distance1 = depth;
    if (selfIsB) {
      p.m_normalWorldOnB = world;
      p.m_positionWorldOnA = onBody;
      p.m_positionWorldOnB = onTriangle;
      p.m_localPointA = body->getWorldTransform().invXform(onBody);
      p.m_localPointB = self->getWorldTransform().invXform(onTriangle);
    } else {
      p.m_normalWorldOnB = -world;
      p.m_positionWorldOnB = onBody;
      p.m_positionWorldOnA = onTriangle;
      p.m_localPointB = body->getWorldTransform().invXform(onBody);
      p.m_localPointA = self->getWorldTransform().invXform(onTriangle);
    }
  }
}

void NumberSurface(btCollisionShape* mesh) {
  int number = surfaces.fetch_add(1, std::memory_order_relaxed) + 1;
  if (number <= 0) number = 0;  // past two thousand million meshes: kept no more
  mesh->setUserIndex(number);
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
  Face seen(mesh, near.v, xf.invXform(centre), nullptr);
  const btVector3 was = xf.getBasis().transpose() * normal;
  bool down;
  if (seen.Asks(was, down) && seen.NormalAt(near.q, was, down, 2 * mesh->getMargin() + btScalar(0.01), local))
    normal = xf.getBasis() * local;
}


namespace {

// A flat region of at most this many triangles under a body is met as a box:
// a body of 0.8 m on ground of 3 cm cells has some 1,800 under it. Bullet's
// mesh algorithm meets every one of them with a pair of its own (and on
// ground so fine, with its middle sunk past the plane, pushed it on through).
constexpr int kMaxFlatTriangles = 2048;

// Ground whose triangles under a body all lie within this of one plane
// is met as that plane, laid over their highest corners (under their
// lowest for a body beneath): nearly flat. A body tipping on ground of
// cells finer than itself with bumps of a millimetre or so met it one
// triangle at a time, through Bullet's mesh algorithm, whose four kept
// points crowded on one side (each triangle's point moved to the body's
// deepest, see SetSurfaceNormals), and sank through it on the other. The
// body floats at most this far over the bumps' hollows, well within the
// contact's margin.
constexpr btScalar kNearlyFlat = btScalar(0.3) * kMargin;

// A triangle: its area's vector (twice its area long) and its inradius.
struct Spread {
  btVector3 area;
  btScalar inradius = 0;
  explicit Spread(const btVector3* t) : area((t[1] - t[0]).cross(t[2] - t[0])) {
    const btScalar sides = (t[1] - t[0]).length() + (t[2] - t[1]).length() + (t[0] - t[2]).length();
    if (sides > 0) inradius = area.length() / sides;
  }
};

// Whether two triangles of inradii r and s, their normals at `cosine` (its
// magnitude: a mesh's triangles may wind either way), cannot both lie
// within kNearlyFlat of one plane. A triangle turned by an angle a from a
// plane spans 2 r sin(a) across it: within kNearlyFlat only while sin(a)
// is at most kNearlyFlat / 2r. So the two lie at most the sum of their
// two angles apart.
bool Apart(btScalar cosine, btScalar r, btScalar s) {
  const btScalar sr = kNearlyFlat / (2 * r), ss = kNearlyFlat / (2 * s);
  if (!(sr < 1 && ss < 1)) return false;  // a triangle this small may turn any way
  // cos(a + b), the least cosine the two may have, less a float's slack.
  const btScalar least = std::sqrt((1 - sr * sr) * (1 - ss * ss)) - sr * ss;
  return cosine < least - btScalar(1e-6);
}

// Triangles of a mesh that keep the ground under a body from being flat
// whatever else lies there: two that cannot both lie within kNearlyFlat of
// one plane (see Apart).
// Bullet hands a triangle tree's check every triangle whose box meets the
// region's (its tree's boxes are rounded outwards), so while the region's
// box, kept off their edges by `inset`, still meets each witness's box, the
// check would say "not flat" again: the pair skips it. Height fields keep
// none, for the program may write their heights at any time without telling
// the library.
struct Witness {
  float lo[2][3], hi[2][3];  // plain floats: the pair's algorithm has little room
  int count = 0;             // 0: none
  void Set(int k, const btVector3* t) {
    for (int i = 0; i < 3; ++i) {
      lo[k][i] = float(std::min({t[0][i], t[1][i], t[2][i]}));
      hi[k][i] = float(std::max({t[0][i], t[1][i], t[2][i]}));
    }
  }
  bool Holds(const btVector3& a, const btVector3& b, btScalar inset) const {
    if (count == 0) return false;
    const btVector3 in(inset, inset, inset), a1 = a + in, b1 = b - in;
    for (int k = 0; k < count; ++k)
      for (int i = 0; i < 3; ++i)
        if (!(a1[i] <= hi[k][i] && lo[k][i] <= b1[i])) return false;
    return true;
  }
};

// Whether the cell of a height field with corners p (at (x, z), (x + 1, z),
// (x, z + 1), (x + 1, z + 1), in its space) shows the ground in the region
// a..b (kept off the region's edges) uneven, whichever way the cell is cut
// in two: the check below would say so after looking at every triangle
// under the body. Bullet hands the check every triangle of the cells the
// region meets whose heights meet the region's; while both of the cell's
// triangles meet the region and cannot both lie within kNearlyFlat of one
// plane (see Apart), the ground there is not even nearly flat. Four
// heights read, where the check reads every triangle.
bool UnevenCell(const btVector3* p, const btVector3& a, const btVector3& b) {
  // Every triangle of the cell, however cut, spans the cell across: only
  // its heights are its own.
  for (int i : {0, 2})
    if (!(a[i] <= std::max(p[0][i], p[3][i]) && std::min(p[0][i], p[3][i]) <= b[i])) return false;
  // The cell cut along either diagonal.
  static constexpr int kCuts[2][2][3] = {{{0, 1, 3}, {0, 3, 2}}, {{0, 1, 2}, {1, 3, 2}}};
  for (const auto& cut : kCuts) {
    btScalar l[2] = {0, 0}, r[2] = {0, 0};
    btVector3 n[2];
    for (int k = 0; k < 2; ++k) {
      const btVector3 t[3] = {p[cut[k][0]], p[cut[k][1]], p[cut[k][2]]};
      if (!(a.y() <= std::max({t[0].y(), t[1].y(), t[2].y()}) && std::min({t[0].y(), t[1].y(), t[2].y()}) <= b.y()))
        return false;
      const Spread sp(t);
      n[k] = sp.area;
      l[k] = n[k].length();
      r[k] = sp.inradius;
    }
    if (!(l[0] > 0 && l[1] > 0 && Apart(std::fabs(n[0].dot(n[1])) / (l[0] * l[1]), r[0], r[1]))) return false;
  }
  return true;
}

// At most this many cells along each way of a height field under a body
// are looked at for one that is uneven (see UnevenUnder); a finer field is
// left to the check.
constexpr int kMaxUnevenCells = 4;

// Whether a cell of height field `field` under the region c - e .. c + e
// (in its space) shows the ground there uneven (see UnevenCell): the one
// under the region's middle first, then the others the region covers. A
// body resting where the field's steps leave a cell level (a plateau of
// equal heights) has its uneven neighbours under it.
bool UnevenUnder(const btHeightfieldTerrainShape* field, const btVector3& c, const btVector3& e, btScalar inset) {
  btVector3 s;
  double halfX, halfZ;
  if (!GridOf(field, s, halfX, halfZ)) return false;
  const double cellsX = std::round(2 * halfX), cellsZ = std::round(2 * halfZ);
  const btVector3 in(inset, inset, inset), a = c - e + in, b = c + e - in;
  auto cell = [](double u, double scale, double half) { return std::floor(u / scale + half); };
  const double fx = cell(c.x(), s.x(), halfX), fz = cell(c.z(), s.z(), halfZ);
  if (!(fx >= 0 && fx + 1 <= cellsX && fz >= 0 && fz + 1 <= cellsZ)) return false;
  const int x = int(fx), z = int(fz);
  btVector3 p[4];
  for (int k = 0; k < 4; ++k) field->getVertex(x + (k & 1), z + (k >> 1), p[k]);
  if (UnevenCell(p, a, b)) return true;
  // The cells the region covers, within the field, and their corners.
  const double x0 = std::max(0.0, cell(a.x(), s.x(), halfX)), x1 = std::min(cellsX - 1, cell(b.x(), s.x(), halfX));
  const double z0 = std::max(0.0, cell(a.z(), s.z(), halfZ)), z1 = std::min(cellsZ - 1, cell(b.z(), s.z(), halfZ));
  if (!(x1 >= x0 && z1 >= z0 && x1 - x0 < kMaxUnevenCells && z1 - z0 < kMaxUnevenCells)) return false;
  const int i0 = int(x0), j0 = int(z0), nx = int(x1) - i0 + 1, nz = int(z1) - j0 + 1;
  btVector3 corner[kMaxUnevenCells + 1][kMaxUnevenCells + 1];
  // The middle cell's corners are read already.
  for (int j = 0; j <= nz; ++j)
    for (int i = 0; i <= nx; ++i) {
      const int dx = i0 + i - x, dz = j0 + j - z;
      if ((dx == 0 || dx == 1) && (dz == 0 || dz == 1)) corner[j][i] = p[dx + 2 * dz];
      else field->getVertex(i0 + i, j0 + j, corner[j][i]);
    }
  for (int j = 0; j < nz; ++j)
    for (int i = 0; i < nx; ++i) {
      if (i0 + i == x && j0 + j == z) continue;
      const btVector3 q[4] = {corner[j][i], corner[j][i + 1], corner[j + 1][i], corner[j + 1][i + 1]};
      if (UnevenCell(q, a, b)) return true;
    }
  return false;
}

// The triangles of a mesh within a box, while they may lie within
// kNearlyFlat of one plane: `exact` while they lie in one plane (that of
// the first), else the plane is found once all are in (see Slab).
struct Flat : btTriangleCallback {
  // 3 a triangle; room kept by the thread, which every check fills again.
  Flat(std::vector<btVector3>& kept, Witness& why) : corners(kept), witness(why) {
    corners.clear();
    witness.count = 0;
  }
  std::vector<btVector3>& corners;
  Witness& witness;  // why it is not flat, where one triangle or two say so
  btVector3 normal{0, 0, 0};  // the first's
  btVector3 sum{0, 0, 0};     // their area's vectors, turned the first's way
  btScalar offset = 0, tolerance = 0;
  btScalar firstInradius = 0;
  bool flat = true;
  bool exact = true;
  bool big = false;  // a big triangle among them
  void processTriangle(btVector3* t, int, int) override {
    if (!flat) return;
    if (corners.size() >= 3 * kMaxFlatTriangles) {
      flat = false;
      return;
    }
    big = big || BigTriangle(t);
    const Spread sp(t);
    if (!(sp.area.length2() > 0)) return;  // no area: no part of the surface
    const btVector3 n = sp.area.normalized();
    if (corners.empty()) {
      normal = n;
      offset = n.dot(t[0]);
      firstInradius = sp.inradius;
      sum = sp.area;
    } else {
      const btScalar d = n.dot(normal);
      sum += d < 0 ? -sp.area : sp.area;
      if (std::fabs(std::fabs(d) - 1) > 1e-6f) {
        exact = false;
        if (Apart(std::fabs(d), firstInradius, sp.inradius)) {
          flat = false;
          witness.Set(0, corners.data());
          witness.Set(1, t);
          witness.count = 2;
          return;
        }
      }
    }
    for (int i = 0; i < 3; ++i) {
      if (std::fabs(normal.dot(t[i]) - offset) > tolerance) exact = false;
      corners.push_back(t[i]);
    }
  }
};

double Dot(const btVector3& a, const btVector3& b) {
  return double(a.x()) * b.x() + double(a.y()) * b.y() + double(a.z()) * b.z();
}

// The area of triangle t, read in a plane along u and w from `from`,
// inside the rectangle u0..u1 by w0..w1 there. In double, from near the
// region: a big ground's corners lie hundreds of metres off, where a
// float's products lose the centimetres a body's region spans.
double AreaInside(const btVector3* t, const btVector3& from, const btVector3& u, const btVector3& w, double u0,
                  double u1, double w0, double w1) {
  struct P {
    double x, y;
  };
  // A triangle cut by four lines has at most seven corners. On the stack:
  // this runs for every triangle under every body on flat ground in every
  // step.
  struct Polygon {
    P p[8];
    size_t n = 0;
    size_t size() const { return n; }
    bool empty() const { return n == 0; }
    const P& operator[](size_t i) const { return p[i]; }
    void push_back(const P& q) { p[n++] = q; }
  };
  Polygon poly;
  const double fu = Dot(u, from), fw = Dot(w, from);
  for (int i = 0; i < 3; ++i) poly.push_back({Dot(u, t[i]) - fu, Dot(w, t[i]) - fw});
  // Sutherland and Hodgman: against x >= u0, x <= u1, y >= w0, y <= w1.
  for (int edge = 0; edge < 4 && !poly.empty(); ++edge) {
    auto inside = [&](const P& p) {
      switch (edge) {
        case 0: return p.x >= u0;
        case 1: return p.x <= u1;
        case 2: return p.y >= w0;
        default: return p.y <= w1;
      }
    };
    auto cross = [&](const P& a, const P& b) {
      const double at = edge == 0 ? u0 : edge == 1 ? u1 : edge == 2 ? w0 : w1;
      const double s = edge < 2 ? (at - a.x) / (b.x - a.x) : (at - a.y) / (b.y - a.y);
      return P{a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s};
    };
    Polygon out;
    for (size_t i = 0; i < poly.size(); ++i) {
      const P& a = poly[i];
      const P& b = poly[(i + 1) % poly.size()];
      if (inside(b)) {
        if (!inside(a)) out.push_back(cross(a, b));
        out.push_back(b);
      } else if (inside(a)) {
        out.push_back(cross(a, b));
      }
    }
    poly = out;
  }
  double area = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const P& a = poly[i];
    const P& b = poly[(i + 1) % poly.size()];
    area += a.x * b.y - a.y * b.x;
  }
  return std::fabs(area) * 0.5;
}

// A body (convex) on a triangle tree or height field. Where every triangle
// under the body lies in one plane and together they cover the ground
// under it, the body meets that ground as a box whose top is the plane,
// through Bullet's algorithm for the body and a box: a body lands on flat
// triangle ground as on a box. Bullet's mesh algorithm meets a body one
// triangle at a time, each adding its own points at its own sides into the
// mesh's four, so that a box landing on a grid of small triangles stood on
// points crowded at one corner and was turned and thrown. Elsewhere (a
// ridge, a valley, a slope of several planes, the mesh's rim) it is
// Bullet's mesh algorithm, with every contact given the surface's normal
// (SetSurfaceNormals).
class FlatGroundAlgorithm : public btCollisionAlgorithm {
public:
  FlatGroundAlgorithm(const btCollisionAlgorithmConstructionInfo& ci, btCollisionAlgorithm* inner, int meshSide)
      : btCollisionAlgorithm(ci), inner(inner), meshSide(static_cast<signed char>(meshSide)) {}
  ~FlatGroundAlgorithm() override {
    for (btCollisionAlgorithm* a : {inner, pair}) {
      if (!a) continue;
      a->~btCollisionAlgorithm();
      m_dispatcher->freeCollisionAlgorithm(a);
    }
  }
  // A step of the pair, every face and plane in it judged from the pair's
  // anchor (see Anchor), which then follows the body's middle.
  void processCollision(const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1,
                        const btDispatcherInfo& info, btManifoldResult* out) override {
    const btCollisionObjectWrapper* meshWrap = meshSide ? w1 : w0;
    const btCollisionObjectWrapper* bodyWrap = meshSide ? w0 : w1;
    const btVector3 middle = meshWrap->getWorldTransform().invXform(bodyWrap->getWorldTransform().getOrigin());
    btVector3 lo, hi;  // the body's box
    bodyWrap->getCollisionShape()->getAabb(bodyWrap->getWorldTransform(), lo, hi);
    Anchor anchor{meshWrap->getCollisionObject(), bodyWrap->getCollisionObject(), middle, middle};
    anchor.at.setValue(anchorAt[0], anchorAt[1], anchorAt[2]);
    // An anchor beyond the body's reach is left behind: by a body placed
    // elsewhere by the program, or one that slid on while its middle lay
    // past a face it touched.
    if (!anchorKnown || (anchor.at - middle).length2() > (hi - lo).length2() * btScalar(0.25))
      anchor.at = CameFrom(meshWrap, bodyWrap, info.m_timeStep);
    Anchor*& inUse = Anchor::InUse();
    Anchor* outer = inUse;
    inUse = &anchor;
    Meet(w0, w1, info, out, anchor, lo, hi);
    inUse = outer;
    const btVector3 at = anchor.at + (middle - anchor.at) * anchor.until + anchor.lift;
    for (int k = 0; k < 3; ++k) anchorAt[k] = float(at[k]);
    anchorKnown = true;
  }
  btScalar calculateTimeOfImpact(btCollisionObject* b0, btCollisionObject* b1, const btDispatcherInfo& info,
                                 btManifoldResult* out) override {
    return inner->calculateTimeOfImpact(b0, b1, info, out);
  }
  void getAllContactManifolds(btManifoldArray& manifolds) override {
    inner->getAllContactManifolds(manifolds);
    if (pair) pair->getAllContactManifolds(manifolds);
  }

  struct CreateFunc : btCollisionAlgorithmCreateFunc {
    CreateFunc(btCollisionAlgorithmCreateFunc* mesh, int meshSide) : mesh(mesh), meshSide(meshSide) {}
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                   const btCollisionObjectWrapper* w0,
                                                   const btCollisionObjectWrapper* w1) override {
      btCollisionAlgorithm* made = mesh->CreateCollisionAlgorithm(ci, w0, w1);
      if (!made) return nullptr;
      void* mem = ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(FlatGroundAlgorithm));
      return new (mem) FlatGroundAlgorithm(ci, made, meshSide);
    }
    btCollisionAlgorithmCreateFunc* mesh;
    int meshSide;
  };

private:
  // The pair's algorithm with the box keeps contacts of its own (Bullet's
  // box algorithms make their own manifold): only the one of the way the
  // ground is met in this step holds any.
  void Meet(const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1, const btDispatcherInfo& info,
            btManifoldResult* out, Anchor& anchor, const btVector3& lo, const btVector3& hi) {
    const btCollisionObjectWrapper* in[2] = {w0, w1};
    const btCollisionObjectWrapper* meshWrap = in[meshSide];
    btTransform place;
    bool big = false, moved = false;
    if (Slab(meshWrap, anchor, lo, hi, place, big, moved)) {
      const btTransform at = meshWrap->getWorldTransform() * place;
      btCollisionObjectWrapper slabWrap(meshWrap->m_parent, slab->box.get(), meshWrap->getCollisionObject(), at, -1, -1);
      const btCollisionObjectWrapper* use[2] = {w0, w1};
      use[meshSide] = &slabWrap;
      // A big box's pair is made for its part near the body, a small
      // one's is Bullet's own, but for a cone or cylinder, which meets it
      // perturbed (both in Cut.cpp): made again when the ground changes.
      if (pair && pairBig != big) {
        pair->~btCollisionAlgorithm();
        m_dispatcher->freeCollisionAlgorithm(pair);
        pair = nullptr;
      }
      pairBig = big;
      if (!pair) pair = m_dispatcher->findAlgorithm(use[0], use[1], nullptr, BT_CONTACT_POINT_ALGORITHMS);
      // Its kept points lie on the plane the box stood for: once the ground
      // there moves (a height field's heights written), they are let go.
      if (pair && moved) Clear(pair);
      if (pair) {
        Clear(inner);
        pair->processCollision(use[0], use[1], info, out);
        return;
      }
    }
    if (pair) Clear(pair);
    NewMeshPass();
    inner->processCollision(w0, w1, info, out);
  }

  // The box standing for the flat ground under the body, whose box in the
  // world is lo..hi (`slab`'s box, placed at `place` in the mesh's space), if
  // the ground there is flat and whole.
  // On ground of big triangles (`big`) it is a big box, met as big boxes
  // are, through its part near the body: as the cut parts of the
  // triangles were, one at a time, but whole.
  // The box stays where it was laid while the body stays over the ground it
  // was laid on, as a box under a body does: it is laid over the body's
  // region grown by kSlabReach on every side, where the ground there is
  // flat, and laid anew only when the body leaves that, or on a height
  // field when the heights there are written. Laid anew under the
  // body in every step, of the body's size, it met a cone landing flat on
  // its base, or a cylinder on its rim, elsewhere than a box does: Bullet's
  // pair finds one point a step from the shapes' corners, and a cone was
  // thrown 2.3 m/s where a box threw it 1.1. Where the grown region is not
  // flat, the region under the body alone is, checked in every step.
  // `moved`: the plane under the body moved since the box last stood for it.
  bool Slab(const btCollisionObjectWrapper* meshWrap, Anchor& anchor, btVector3 lo, btVector3 hi, btTransform& place,
            bool& big, bool& moved) {
    const auto* mesh = static_cast<const btConcaveShape*>(meshWrap->getCollisionShape());
    const btTransform& xf = meshWrap->getWorldTransform();
    const btScalar pad = btScalar(0.05);
    lo -= btVector3(pad, pad, pad);
    hi += btVector3(pad, pad, pad);
    // The region in the mesh's space.
    const btVector3 c = xf.invXform((lo + hi) * 0.5f);
    const btVector3 e = ((hi - lo) * 0.5f) * xf.getBasis().absolute();
    if (!slab) slab = std::make_unique<Laid>();
    Laid& laid = *slab;
    const btVector3 a = c - e, b = c + e;
    const bool left = laid.mesh != mesh || !(laid.lo.x() <= a.x() && laid.lo.y() <= a.y() && laid.lo.z() <= a.z() &&
                                             b.x() <= laid.hi.x() && b.y() <= laid.hi.y() && b.z() <= laid.hi.z());
    if (left) {
      const btVector3 grown = e + btVector3(kSlabReach, kSlabReach, kSlabReach);
      laid.mesh = mesh;
      laid.lo = c - grown;
      laid.hi = c + grown;
    }
    // A tree's triangles do not change while it lives, but a height field's
    // heights may be written by the program at any time (see KeptSide):
    // there the region the box was laid over is checked again in every
    // step, so that the box follows the heights under a body that stays.
    if (left || (laid.flat && mesh->getShapeType() == TERRAIN_SHAPE_PROXYTYPE))
      laid.flat = Plane(mesh, (laid.lo + laid.hi) * 0.5f, (laid.hi - laid.lo) * 0.5f, laid.plane);
    const btVector3 wasNormal = laid.metNormal;
    const btScalar wasOffset = laid.metOffset;
    Found under;
    if (!(laid.flat ? Lay(laid.plane, (laid.lo + laid.hi) * 0.5f, (laid.hi - laid.lo) * 0.5f, anchor, place, big)
                    : Plane(mesh, c, e, under) && Lay(under, c, e, anchor, place, big)))
      return false;
    // Whether the plane under the body moved since the box last stood for
    // it by more than nearly flat ground's planes differ.
    const double now = Dot(laid.metNormal, c) - laid.metOffset, before = Dot(wasNormal, c) - wasOffset;
    moved = !wasNormal.isZero() && std::fabs(now - before) > kNearlyFlat;
    return true;
  }

  // How far around the body's region the box is laid (see Slab).
  static constexpr btScalar kSlabReach = 2;

  // The plane flat ground lies in.
  struct Found {
    btVector3 normal;        // turned as the check found it
    double low, high;        // the ground's corners along it, least and most
    btScalar middle;         // where to judge the body's side of it from
    bool big;                // of big triangles
  };

  // Whether the ground of the mesh in the region c +- e (in its space) is
  // flat and whole, and its plane if so.
  bool Plane(const btConcaveShape* mesh, const btVector3& c, const btVector3& e, Found& out) {
    const btScalar size = std::max(btScalar(1), c.length());
    const bool keeps = mesh->getShapeType() != TERRAIN_SHAPE_PROXYTYPE;
    if (keeps && mesh == witnessOf && witness.Holds(c - e, c + e, 1e-4f * size)) return false;
    if (!keeps && UnevenUnder(static_cast<const btHeightfieldTerrainShape*>(mesh), c, e, 1e-4f * size)) return false;
    Flat flat(Room().corners, witness);
    flat.tolerance = 1e-5f * size;
    mesh->processAllTriangles(&flat, c - e, c + e);
    witnessOf = keeps ? mesh : nullptr;
    if (!flat.flat || flat.corners.empty()) return false;
    // The plane: the triangles', or, on nearly flat ground, one between
    // their lowest and highest corners across the normal the pair met it
    // with last, while that still holds them within kNearlyFlat, else
    // across their mean normal. A plane turned anew in every step, as the
    // triangles under a moving body change, moved the points kept on it
    // and Bullet let them go: a cone lying on it stood on one point.
    btVector3 normal = flat.normal;
    double low = Dot(normal, flat.corners[0]), high = low;
    if (!flat.exact) {
      auto within = [&](const btVector3& n) {
        low = BT_LARGE_FLOAT;
        high = -BT_LARGE_FLOAT;
        for (const btVector3& p : flat.corners) {
          const double at = Dot(n, p);
          low = std::min(low, at);
          high = std::max(high, at);
        }
        return high - low <= kNearlyFlat;
      };
      if (!(nearlyFlat[0] != kNoNormal && within(normal = Unpack(nearlyFlat)))) {
        // Kept as it is kept, so that the next step meets the same plane.
        Pack(flat.sum, nearlyFlat);
        if (!within(normal = Unpack(nearlyFlat))) return false;
      }
    }
    // The region's shadow on the plane, which the triangles must cover,
    // read from the region's centre.
    btVector3 u, w;
    Across(normal, u, w);
    btScalar u0, u1, w0, w1;
    Shadow(e, u, w, u0, u1, w0, w1);
    double covered = 0;
    for (size_t i = 0; i < flat.corners.size(); i += 3)
      covered += AreaInside(&flat.corners[i], c, u, w, u0, u1, w0, w1);
    const double area = double(u1 - u0) * double(w1 - w0);
    if (!(covered >= area * (1 - 1e-4))) return false;
    out.normal = normal;
    out.low = low;
    out.high = high;
    out.middle = flat.exact ? flat.offset : btScalar((low + high) * 0.5);
    out.big = flat.big;
    return true;
  }

  // Two ways along the plane of normal n: square to the mesh's axes as far
  // as the plane lets them, so that level ground's box lies as a box laid
  // as ground does. Bullet's pair algorithms pick among a face's corners by
  // the signs of the box's axes where a body's face meets it flat, and a
  // box turned half a turn about its normal met a cylinder landing flat on
  // its end elsewhere and threw it (2.26 m/s off a 2,000 m quad against
  // 0.90 off a 2,000 m box). u, n, w right-handed.
  static void Across(const btVector3& n, btVector3& u, btVector3& w) {
    u = btVector3(1, 0, 0) - n * n.x();
    if (!(u.length2() > btScalar(0.1))) u = btVector3(0, 0, 1) - n * n.z();
    u.normalize();
    w = u.cross(n);
  }

  // The shadow of a region of half extents e on the plane of u and w,
  // about the region's centre.
  static void Shadow(const btVector3& e, const btVector3& u, const btVector3& w, btScalar& u0, btScalar& u1,
                     btScalar& w0, btScalar& w1) {
    u0 = w0 = BT_LARGE_FLOAT;
    u1 = w1 = -BT_LARGE_FLOAT;
    for (int k = 0; k < 8; ++k) {
      const btVector3 p(k & 1 ? e.x() : -e.x(), k & 2 ? e.y() : -e.y(), k & 4 ? e.z() : -e.z());
      u0 = std::min(u0, u.dot(p));
      u1 = std::max(u1, u.dot(p));
      w0 = std::min(w0, w.dot(p));
      w1 = std::max(w1, w.dot(p));
    }
  }

  // Lays the box for the plane found over the region c +- e (in the mesh's
  // space) on the side of it the body is on: false while the body's middle
  // lies in the plane and came from there.
  bool Lay(const Found& found, const btVector3& c, const btVector3& e, Anchor& anchor, btTransform& place, bool& big) {
    const btVector3& normal = found.normal;
    const btScalar above = anchor.Side(normal, found.middle);
    if (!(std::fabs(above) > 1e-4f)) return false;
    const btVector3 n = above < 0 ? -normal : normal;
    btVector3 u, w;
    Across(n, u, w);
    btScalar u0, u1, w0, w1;
    Shadow(e, u, w, u0, u1, w0, w1);
    const btScalar depth = std::max(btScalar(1), e.length());
    big = found.big;
    // Only its part near the body is met: beyond the region it reaches
    // over ground it was not checked on, where nothing meets it.
    const btScalar across = big ? 2 * kContactCutFrom : 0;
    const btVector3 half(std::max((u1 - u0) * 0.5f, across), depth * 0.5f, std::max((w1 - w0) * 0.5f, across));
    std::unique_ptr<btBoxShape>& box = slab->box;
    if (!box || !(box->getHalfExtentsWithMargin() == half)) SetCutBox(box, kMargin, half);
    place.setBasis(btMatrix3x3(u.x(), n.x(), w.x(), u.y(), n.y(), w.y(), u.z(), n.z(), w.z()));
    // The plane's height over the region's centre.
    const btScalar plane = btScalar((above < 0 ? -found.low : found.high) - Dot(n, c));
    place.setOrigin(c + u * ((u0 + u1) * 0.5f) + w * ((w0 + w1) * 0.5f) + n * (plane - depth * 0.5f));
    // Nearly flat ground's plane moves as the ground under a moving body
    // changes, by up to half its bumps: the anchor is kept beyond them all,
    // not just beyond their middle.
    anchor.Keep(normal, btScalar(above < 0 ? found.low : found.high), above < 0 ? -1 : 1);
    slab->metNormal = n;
    slab->metOffset = btScalar(above < 0 ? -found.low : found.high);
    return true;
  }

  // Where the body's middle (in the mesh's space) was a step ago, moving
  // as the body does against the mesh: the anchor of a pair met first.
  static btVector3 CameFrom(const btCollisionObjectWrapper* meshWrap, const btCollisionObjectWrapper* bodyWrap,
                            btScalar dt) {
    const btTransform& xf = meshWrap->getWorldTransform();
    const btVector3 middle = bodyWrap->getWorldTransform().getOrigin();
    btVector3 v(0, 0, 0);
    if (const btRigidBody* b = btRigidBody::upcast(bodyWrap->getCollisionObject()))
      v += b->getVelocityInLocalPoint(middle - b->getCenterOfMassPosition());
    if (const btRigidBody* m = btRigidBody::upcast(meshWrap->getCollisionObject()))
      v -= m->getVelocityInLocalPoint(middle - m->getCenterOfMassPosition());
    return xf.invXform(middle - v * dt);
  }

  // A normal packed in four bytes: turned up (the plane is the same either
  // way), its x and z in 32767ths, y made up from them.
  static constexpr int16_t kNoNormal = INT16_MIN;
  static void Pack(btVector3 n, int16_t* packed) {
    n.normalize();
    if (n.y() < 0) n = -n;
    packed[0] = int16_t(std::lround(n.x() * 32767));
    packed[1] = int16_t(std::lround(n.z() * 32767));
  }
  static btVector3 Unpack(const int16_t* packed) {
    const btScalar x = btScalar(packed[0]) / 32767, z = btScalar(packed[1]) / 32767;
    return btVector3(x, std::sqrt(std::max(btScalar(0), 1 - x * x - z * z)), z).normalized();
  }

  // Room kept from step to step, one for every pair of the thread (it
  // does not fit in a pair's algorithm, whose size Bullet's pool bounds):
  // the corners of the triangles under the body, and the manifolds to clear.
  struct Kept {
    std::vector<btVector3> corners;
    btManifoldArray manifolds;
  };
  static Kept& Room() {
    thread_local Kept kept;
    return kept;
  }

  void Clear(btCollisionAlgorithm* a) {
    btManifoldArray& manifolds = Room().manifolds;
    manifolds.resize(0);  // keeps its room
    a->getAllContactManifolds(manifolds);
    for (int i = 0; i < manifolds.size(); ++i) manifolds[i]->clearManifold();
  }

  btCollisionAlgorithm* inner;
  btCollisionAlgorithm* pair = nullptr;  // the body's and the box's, made when first met
  // The pair's anchor (see Anchor), in plain floats: the pair's algorithm
  // has little room.
  float anchorAt[3] = {0, 0, 0};
  bool anchorKnown = false;
  signed char meshSide;
  bool pairBig = false;  // made for a big box
  // The box flat ground is met as, where it was laid and on which mesh,
  // for as long as the pair lasts (see Slab).
  struct Laid {
    std::unique_ptr<btBoxShape> box;
    const btCollisionShape* mesh = nullptr;  // none: not laid yet
    btVector3 lo{0, 0, 0}, hi{0, 0, 0};      // the region checked, in the mesh's space
    bool flat = false;                       // and whether it was flat, in `plane`
    Found plane{};
    // The plane the box last stood for (n . p = offset, n towards the
    // body), in the mesh's space.
    btVector3 metNormal{0, 0, 0};
    btScalar metOffset = 0;
  };
  std::unique_ptr<Laid> slab;
  // Why the ground under the body was not flat at the last check, and on
  // which mesh (see Witness; a mesh changes its scale by a new shape).
  Witness witness;
  // The normal of the plane nearly flat ground under the body was met as
  // last (see Slab), packed: in the room Witness leaves.
  int16_t nearlyFlat[2] = {kNoNormal, kNoNormal};
  const btCollisionShape* witnessOf = nullptr;
};

// Bullet takes algorithms from a pool whose blocks hold its own biggest ones.
static_assert(sizeof(FlatGroundAlgorithm) <= sizeof(btConvexConvexAlgorithm));

}  // namespace

void RegisterSurfaceAlgorithms(btCollisionDispatcher* dispatcher, btCollisionConfiguration* config,
                               std::vector<std::unique_ptr<btCollisionAlgorithmCreateFunc>>& owned) {
  const int bodies[] = {BOX_SHAPE_PROXYTYPE,     SPHERE_SHAPE_PROXYTYPE, CYLINDER_SHAPE_PROXYTYPE,
                        CAPSULE_SHAPE_PROXYTYPE, CONE_SHAPE_PROXYTYPE,   MULTI_SPHERE_SHAPE_PROXYTYPE};
  const int meshes[] = {TRIANGLE_MESH_SHAPE_PROXYTYPE, SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE, TERRAIN_SHAPE_PROXYTYPE};
  for (int b : bodies)
    for (int m : meshes) {
      owned.push_back(std::make_unique<FlatGroundAlgorithm::CreateFunc>(config->getCollisionAlgorithmCreateFunc(b, m), 1));
      dispatcher->registerCollisionCreateFunc(b, m, owned.back().get());
      owned.push_back(std::make_unique<FlatGroundAlgorithm::CreateFunc>(config->getCollisionAlgorithmCreateFunc(m, b), 0));
      dispatcher->registerCollisionCreateFunc(m, b, owned.back().get());
    }
}

}  // namespace qphys
