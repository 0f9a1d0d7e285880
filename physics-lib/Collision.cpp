// Collision shapes: primitives, compounds, triangle trees and height fields,
// their mass properties, support points, ray tests and polygon walks.
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "physics-lib/detail/Cone.h"
#include "physics-lib/detail/Ellipsoid.h"
#include "physics-lib/detail/Internal.h"
#include "physics-lib/detail/Surface.h"

namespace qphys {

// Turns shape descriptions into Bullet shapes and answers mass, support, ray and polygon queries
// on them. A Collision holds sizes, an offset and any mesh or height data; Finish derives its
// Bullet shape, placement and leaf count from these and has to run again after they change,
// children before their compound. BuildBodyShape then gives a body either the collision's own
// shape or newly made scaled leaves grouped into nested compounds. The extern "C" functions at the
// end pass Collision pointers as opaque handles, and reference counts keep the children of
// compounds alive.
btTransform MatrixToTransform(const float* m, btVector3* scale) {
  btVector3 i(m[0], m[1], m[2]), j(m[4], m[5], m[6]), k(m[8], m[9], m[10]);
  float si = i.length(), sj = j.length(), sk = k.length();
  // A collapsed axis falls back to a unit axis, so the divisions here never meet a zero length.
  // The measured length, not the fallback's, still goes out through scale.
  if (si > 1e-12f) i /= si; else i = btVector3(1, 0, 0);
  if (sj > 1e-12f) j /= sj; else j = btVector3(0, 1, 0);
  // Re-orthonormalise so Bullet gets a rigid transform even from a sloppy matrix.
  j = (j - i * i.dot(j));
  // When j is parallel to i nothing of it is left, so any perpendicular will do: i x z, or i x y
  // when i itself lies along z. For i = (0, 0, 1) the first product is zero and the second gives
  // (-1, 0, 0).
  if (j.length2() < 1e-12f) j = i.cross(btVector3(0, 0, 1)).length2() > 1e-6f ? i.cross(btVector3(0, 0, 1)) : i.cross(btVector3(0, 1, 0));
  j.normalize();
  // Bullet integrates only proper rotations (a basis of determinant -1
  // comes back from its first step turned into one, losing the heading). A
  // mirroring matrix keeps i and j and hands its mirror to the scale, as a
  // negative scale along k.
  btVector3 kk = i.cross(j);
  if (scale) *scale = btVector3(si, sj, kk.dot(k) < 0 ? -sk : sk);
  // The matrix stores its axes as rows of four floats, while Bullet wants them as the columns of
  // the basis, hence the transposed order.
  btMatrix3x3 basis(i.x(), j.x(), kk.x(), i.y(), j.y(), kk.y(), i.z(), j.z(), kk.z());
  return btTransform(basis, btVector3(m[12], m[13], m[14]));
}

// Writes the layout MatrixToTransform reads: column c of the basis becomes row c of m, and the
// origin fills m[12] to m[14]. All 16 floats are written, and the axes carry no scale.
void TransformToMatrix(const btTransform& t, float* m) {
  const btMatrix3x3& b = t.getBasis();
  for (int c = 0; c < 3; ++c) {
    m[c * 4 + 0] = b[0][c];
    m[c * 4 + 1] = b[1][c];
    m[c * 4 + 2] = b[2][c];
    m[c * 4 + 3] = 0;
  }
  m[12] = t.getOrigin().x();
  m[13] = t.getOrigin().y();
  m[14] = t.getOrigin().z();
  m[15] = 1;
}

namespace {

// A height field that reads the library's live elevation array, so heights
// the caller writes after creation take effect at once.
class HeightShape : public btHeightfieldTerrainShape {
public:
  // The cast only satisfies the constructor: the samples are 16-bit, and the override below does
  // the reading. The range is fixed at 0 to 65535 * vscale rather than taken from the current
  // samples, so later edits stay within Bullet's bounds. The 1 makes y the up axis.
  HeightShape(const Collision* c)
      : btHeightfieldTerrainShape(c->width, c->height, reinterpret_cast<const float*>(c->elevation.data()), 0.0f,
                                  65535.0f * c->vscale, 1, false),
        c_(c) {}
  // Samples lie row by row, width to a row. The vertical scale is applied here, which is why
  // MakeScaledShape puts only hscale into the local scaling.
  btScalar getRawHeightFieldValue(int x, int y) const override {
    return c_->elevation[size_t(y) * size_t(c_->width) + size_t(x)] * c_->vscale;
  }

private:
  // Borrowed and not counted, so the Collision has to outlive every shape made from it, including
  // scaled ones held by a body.
  const Collision* c_;
};

// Only the diagonal survives; products between axes are dropped. A quarter turn about z takes (1,
// 2, 3) to (2, 1, 3), which is exact, while an eighth turn takes (1, 3, 5) to (2, 2, 5) and loses
// the xy term.
btVector3 AbsRotate(const btMatrix3x3& r, const btVector3& diag) {
  // diag(R^T D R): how per-axis values of one frame read in a rotated one.
  btVector3 out(0, 0, 0);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) out[k] += r[j][k] * r[j][k] * diag[j];
  return out;
}

}  // namespace

// Gives back the reference taken on each child when the compound was made. The shape goes before
// the mesh because a triangle shape points into it.
Collision::~Collision() {
  for (Collision* c : children) c->Release();
  delete shape;
  delete mesh;
}

bool Collision::IsConvex() const {
  return kind == SERIALIZE_ID_BOX || kind == SERIALIZE_ID_SPHERE || kind == SERIALIZE_ID_CONE ||
         kind == SERIALIZE_ID_CAPSULE || kind == SERIALIZE_ID_CYLINDER || kind == SERIALIZE_ID_CHAMFERCYLINDER;
}

// Makes a new shape for this leaf with s measured along the leaf's own axes; the caller owns the
// result. Nothing here applies offset or placement, so the caller has to position the shape. Kinds
// without geometry of their own get an empty shape, never null.
btCollisionShape* Collision::MakeScaledShape(const btVector3& s) const {
  btCollisionShape* out = nullptr;
  switch (kind) {
    case SERIALIZE_ID_BOX:
      out = new btBoxShape(btVector3(dim[0] * s.x(), dim[1] * s.y(), dim[2] * s.z()) * 0.5f);
      break;
    case SERIALIZE_ID_SPHERE: {
      btVector3 r(dim[0] * s.x(), dim[1] * s.y(), dim[2] * s.z());
      // A real sphere is used only while the three scaled radii agree; an uneven scale turns even
      // a round sphere into an ellipsoid.
      if (std::fabs(r.x() - r.y()) < 1e-6f && std::fabs(r.x() - r.z()) < 1e-6f) {
        out = new btSphereShape(r.x());
        break;
      }
      return new EllipsoidShape(r, kMargin);
    }
    case SERIALIZE_ID_CYLINDER:
    case SERIALIZE_ID_CHAMFERCYLINDER:
      // dim[0] is the radius and dim[1] the full height along x, so only the height is halved to
      // get half extents.
      out = new btCylinderShapeX(btVector3(dim[1] * 0.5f * s.x(), dim[0] * s.y(), dim[0] * s.z()));
      break;
    case SERIALIZE_ID_CAPSULE: {
      // A capsule has one radius, so the larger cross scale wins. Bullet's height runs between the
      // cap centres, while dim[1] includes the caps. Radius 0.5 and height 2 give 2 - 1 = 1; with
      // s = (1, 1, 2) the radius is 1, the height 0, and a ball remains.
      float r = dim[0] * std::max(s.y(), s.z());
      out = new btCapsuleShapeX(r, std::max(0.0f, dim[1] * s.x() - 2 * r));
      break;
    }
    case SERIALIZE_ID_CONE: {
      auto* cone = new ConeShape(dim[0], dim[1]);
      cone->setLocalScaling(btVector3(s.x(), s.y(), s.z()));
      cone->setMargin(kConeMargin);
      return cone;
    }
    case SERIALIZE_ID_TREE:
      // Wraps the existing triangle tree rather than building another for each scale, so this
      // Collision's shape must stay alive as long as the wrapper. A tree without faces holds an
      // empty shape, which cannot be wrapped.
      if (shape && shape->getShapeType() == TRIANGLE_MESH_SHAPE_PROXYTYPE) {
        auto* scaled = new btScaledBvhTriangleMeshShape(static_cast<btBvhTriangleMeshShape*>(shape), s);
        NumberSurface(scaled);
        return scaled;
      }
      return new btEmptyShape();
    case SERIALIZE_ID_HEIGHTFIELD: {
      auto* h = new HeightShape(this);
      // Bullet spaces grid samples one unit apart, so hscale goes into x and z. The heights
      // already carry vscale.
      h->setLocalScaling(btVector3(hscale * s.x(), s.y(), hscale * s.z()));
      NumberSurface(h);
      return h;
    }
    default:
      return new btEmptyShape();
  }
  out->setMargin(kMargin);
  return out;
}

// Rebuilds everything derived from the description. The old shape is deleted first, so nothing may
// still be using it when this runs on a collision that was finished before.
void Collision::Finish() {
  delete shape;
  shape = nullptr;
  placement = offset;
  // A compound keeps no Bullet shape of its own: shape stays null and bodies gather the leaves
  // instead. Leaves add up through nested compounds, and one static-only child makes the whole
  // compound static-only.
  if (kind == SERIALIZE_ID_COMPOUND) {
    // Children are finished before their compound.
    leaves = 0;
    staticOnly = false;
    for (const Collision* c : children) {
      leaves += c->leaves;
      staticOnly = staticOnly || c->staticOnly;
    }
    return;
  }
  leaves = 1;
  staticOnly = kind == SERIALIZE_ID_TREE || kind == SERIALIZE_ID_HEIGHTFIELD;
  if (kind == SERIALIZE_ID_TREE) {
    delete mesh;
    mesh = nullptr;
    if (!indices.empty()) {
      // Bullet does not copy these arrays; the mesh points into the vectors. Once they change
      // size, their storage may have moved, and Finish has to run before the shape is used again.
      btIndexedMesh part;
      part.m_numTriangles = int(indices.size() / 3);
      part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(indices.data());
      part.m_triangleIndexStride = 3 * sizeof(int);
      part.m_numVertices = int(vertices.size() / 3);
      part.m_vertexBase = reinterpret_cast<const unsigned char*>(vertices.data());
      part.m_vertexStride = 3 * sizeof(float);
      part.m_indexType = PHY_INTEGER;
      part.m_vertexType = PHY_FLOAT;
      mesh = new btTriangleIndexVertexArray();
      mesh->addIndexedMesh(part, PHY_INTEGER);
      shape = new btBvhTriangleMeshShape(mesh, true);
      NumberSurface(shape);
    } else {
      shape = new btEmptyShape();
    }
    return;
  }
  if (kind == SERIALIZE_ID_HEIGHTFIELD) {
    shape = MakeScaledShape(btVector3(1, 1, 1));
    // Bullet centres a terrain on its origin, while here sample (0, 0) at height 0 belongs at the
    // offset's origin. Placement adds the missing half extents: width 3 with hscale 2 spans -2 to
    // 2 in Bullet, and the shift of 2 makes it 0 to 4.
    placement = offset * btTransform(btMatrix3x3::getIdentity(),
                                     btVector3((width - 1) * hscale * 0.5f, 65535.0f * vscale * 0.5f,
                                               (height - 1) * hscale * 0.5f));
    return;
  }
  shape = MakeScaledShape(btVector3(1, 1, 1));
}

// Finds the point farthest along dirIn by turning the direction into the leaf's frame, solving
// there and carrying the point back out. The direction need not be normalised. A compound asks
// each child and keeps the first of equal answers; an empty one yields the origin.
btVector3 Collision::Support(const btVector3& dirIn) const {
  if (kind == SERIALIZE_ID_COMPOUND) {
    btVector3 best(0, 0, 0);
    float bestD = -1e30f;
    for (const Collision* c : children) {
      btVector3 p = c->Support(dirIn);
      if (p.dot(dirIn) > bestD) {
        bestD = p.dot(dirIn);
        best = p;
      }
    }
    return best;
  }
  btVector3 d = offset.getBasis().transpose() * dirIn;
  btVector3 p(0, 0, 0);
  // Zero counts as positive so that a box always answers with a corner: sizes (2, 4, 6) and
  // direction (1, -1, 0) give (1, -2, 3).
  auto sgn = [](float v) { return v >= 0 ? 1.0f : -1.0f; };
  switch (kind) {
    case SERIALIZE_ID_BOX:
      p = btVector3(sgn(d.x()) * dim[0], sgn(d.y()) * dim[1], sgn(d.z()) * dim[2]) * 0.5f;
      break;
    case SERIALIZE_ID_SPHERE: {
      btVector3 r(dim[0], dim[1], dim[2]);
      btVector3 rd = r * d;
      float l = rd.length();
      // The ellipsoid's support point is r * r * d / |r * d|. With radii (3, 4, 1) and d = (1, 1,
      // 0), rd is (3, 4, 0), its length 5, and p = (1.8, 3.2, 0).
      if (l > 1e-12f) p = r * rd / l;
      break;
    }
    case SERIALIZE_ID_CYLINDER:
    case SERIALIZE_ID_CHAMFERCYLINDER:
    case SERIALIZE_ID_CAPSULE: {
      float half = dim[1] * 0.5f;
      float r = dim[0];
      float l = std::sqrt(d.y() * d.y() + d.z() * d.z());
      if (kind == SERIALIZE_ID_CAPSULE) {
        // The height includes both caps, so the cap centres sit r further in. From there the
        // capsule reaches r along the whole direction, whereas a cylinder below reaches r only
        // across its axis.
        half = std::max(0.0f, half - r);
        float dl = d.length();
        p = btVector3(sgn(d.x()) * half, 0, 0);
        if (dl > 1e-12f) p += d * (r / dl);
      } else {
        p = btVector3(sgn(d.x()) * half, 0, 0);
        if (l > 1e-12f) p += btVector3(0, d.y(), d.z()) * (r / l);
      }
      break;
    }
    case SERIALIZE_ID_CONE: {
      float half = dim[1] * 0.5f, r = dim[0];
      btVector3 apex(half, 0, 0);
      float l = std::sqrt(d.y() * d.y() + d.z() * d.z());
      btVector3 rim(-half, 0, 0);
      if (l > 1e-12f) rim += btVector3(0, d.y(), d.z()) * (r / l);
      // The farthest point of a cone is its apex at +x or a point on the base rim. For radius 1
      // and height 2, d = (1, 1, 0) scores 1 against 0 and picks the apex; d = (1, 3, 0) scores 1
      // against 2 and picks the rim.
      p = apex.dot(d) >= rim.dot(d) ? apex : rim;
      break;
    }
    case SERIALIZE_ID_TREE: {
      float best = -1e30f;
      // Goes through every vertex, so the cost grows with the tree on each call.
      for (size_t v = 0; v + 2 < vertices.size(); v += 3) {
        btVector3 q(vertices[v], vertices[v + 1], vertices[v + 2]);
        if (q.dot(d) > best) {
          best = q.dot(d);
          p = q;
        }
      }
      break;
    }
    case SERIALIZE_ID_HEIGHTFIELD: {
      // Answers with a corner of the field's bounding box, using the highest or lowest sample
      // anywhere, so the point need not lie on the surface. All samples are read on each call
      // because the caller may have changed them.
      uint16_t lo = 65535, hi = 0;
      for (uint16_t e : elevation) {
        lo = std::min(lo, e);
        hi = std::max(hi, e);
      }
      p = btVector3(d.x() >= 0 ? (width - 1) * hscale : 0, (d.y() >= 0 ? hi : lo) * vscale,
                    d.z() >= 0 ? (height - 1) * hscale : 0);
      break;
    }
    default:
      break;
  }
  // The offset is right here even for a height field, whose point was counted from the grid
  // corner; placement would add the half extents a second time.
  return offset * p;
}

// Inertia is the diagonal per unit of mass, taken about the centre and along the axes of the space
// the offset maps into; the caller multiplies by the mass. Null shapes, trees and height fields
// leave volume and inertia at zero.
void Collision::MassProperties(float& volume, btVector3& inertia, btVector3& centre) const {
  volume = 0;
  inertia.setZero();
  centre = offset.getOrigin();
  const float pi = 3.14159265f;
  btVector3 local(0, 0, 0), lc(0, 0, 0);
  switch (kind) {
    case SERIALIZE_ID_BOX: {
      float x = dim[0], y = dim[1], z = dim[2];
      volume = x * y * z;
      local = btVector3(y * y + z * z, x * x + z * z, x * x + y * y) / 12.0f;
      break;
    }
    case SERIALIZE_ID_SPHERE: {
      float x = dim[0], y = dim[1], z = dim[2];
      volume = 4.0f / 3.0f * pi * x * y * z;
      local = btVector3(y * y + z * z, x * x + z * z, x * x + y * y) / 5.0f;
      break;
    }
    case SERIALIZE_ID_CYLINDER:
    case SERIALIZE_ID_CHAMFERCYLINDER:
    case SERIALIZE_ID_CAPSULE: {
      float r = dim[0], h = dim[1];
      volume = pi * r * r * h;
      // The height includes the caps, so the straight part is h - 2r: radius 0.5 and height 2 give
      // 0.785 + 0.524 = 1.309. The inertia below stays that of a solid cylinder of the full
      // height.
      if (kind == SERIALIZE_ID_CAPSULE) volume = pi * r * r * std::max(0.0f, h - 2 * r) + 4.0f / 3.0f * pi * r * r * r;
      float across = (3 * r * r + h * h) / 12.0f;
      local = btVector3(r * r * 0.5f, across, across);
      break;
    }
    case SERIALIZE_ID_CONE: {
      float r = dim[0], h = dim[1];
      volume = pi * r * r * h / 3.0f;
      float across = 3.0f / 20.0f * r * r + 3.0f / 80.0f * h * h;
      local = btVector3(3.0f / 10.0f * r * r, across, across);
      // A cone's centre of mass lies a quarter of its height above the base. With the base at -h/2
      // that is -h/4.
      lc = btVector3(-h * 0.25f, 0, 0);
      break;
    }
    case SERIALIZE_ID_COMPOUND: {
      struct Part {
        float v;
        btVector3 i, c;
      };
      std::vector<Part> parts;
      btVector3 sum(0, 0, 0);
      // Each child reports in the compound's space, and its volume serves as its weight.
      // Overlapping children therefore count their shared space more than once.
      for (const Collision* ch : children) {
        Part p;
        ch->MassProperties(p.v, p.i, p.c);
        parts.push_back(p);
        volume += p.v;
        sum += p.c * p.v;
      }
      // With no volume, as when all children are trees, there is nothing to weigh by, and the
      // divisions below would fail.
      if (volume <= 0) {
        centre.setZero();
        return;
      }
      centre = offset * (sum / volume);
      btVector3 cc = sum / volume;
      // The parallel axis rule moves each part's inertia to the common centre, weighted by its
      // share of the volume. Two unit cubes at x = -1 and x = 1 have 1/6 on each axis; the shift
      // (0, 1, 1) makes the total (1/6, 7/6, 7/6).
      for (const Part& p : parts) {
        btVector3 d = p.c - cc;
        btVector3 shift(d.y() * d.y() + d.z() * d.z(), d.x() * d.x() + d.z() * d.z(), d.x() * d.x() + d.y() * d.y());
        inertia += (p.i + shift) * (p.v / volume);
      }
      inertia = AbsRotate(offset.getBasis().transpose(), inertia);
      return;
    }
    default:
      return;
  }
  // Transposed because the values go from the leaf's frame out to its parent's, the opposite way
  // from the use in ScaledPlace.
  inertia = AbsRotate(offset.getBasis().transpose(), local);
  centre = offset * lc;
}

namespace {

// Keeps the latest hit Bullet reports. Lowering m_closestHitFraction makes later, farther hits
// drop out, and setting m_collisionObject is what makes hasHit() true.
struct RayResult : btCollisionWorld::RayResultCallback {
  btVector3 normal{0, 1, 0};
  int triangle = -1;
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
    (void)normalInWorldSpace;
    m_closestHitFraction = r.m_hitFraction;
    m_collisionObject = r.m_collisionObject;
    normal = r.m_hitNormalLocal;
    // Bullet passes shape info only for shapes made of parts such as triangles; for the rest the
    // pointer is null and the index stays -1.
    triangle = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
    return r.m_hitFraction;
  }
};

}  // namespace

// Returns the fraction of the way from p0 to p1 at the first hit, or kMissParam. Normal and
// attribute are written only on a hit.
float Collision::RayCast(const btVector3& p0, const btVector3& p1, btVector3& normal, int& attribute) const {
  if (kind == SERIALIZE_ID_COMPOUND) {
    float best = kMissParam;
    for (const Collision* c : children) {
      btVector3 n;
      int a = 0;
      // A rigid transform keeps fractions along the segment, so results from different children
      // compare directly and only the normal has to be turned back.
      btVector3 q0 = offset.inverse() * p0, q1 = offset.inverse() * p1;
      float t = c->RayCast(q0, q1, n, a);
      if (t < best) {
        best = t;
        normal = offset.getBasis() * n;
        attribute = a;
      }
    }
    return best;
  }
  if (!shape || kind == SERIALIZE_ID_NULL) return kMissParam;
  // Stretch the segment a little so a segment ending exactly on the surface
  // still counts as a hit (t = 1).
  const float stretch = 1.0001f;
  btVector3 end = p0 + (p1 - p0) * stretch;
  btCollisionObject obj;
  obj.setCollisionShape(shape);
  obj.setWorldTransform(placement);
  RayResult res;
  RayTestShape(p0, end, &obj, shape, placement, res);
  if (!res.hasHit()) return kMissParam;
  // Converts the fraction of the stretched segment into one of the caller's segment: a surface
  // exactly at p1 is hit at 1/1.0001 and comes back as 1.
  float t = res.m_closestHitFraction * stretch;
  if (t > 1.0f) {
    // Past the end by more than the rounding of the end point itself is a
    // surface beyond the segment: a miss. Reporting it at t = 1 would put
    // its normal on the end point, which a caller that shortens its segment
    // to each hit has taken from a nearer surface.
    const float beyond = (t - 1.0f) * (p1 - p0).length();
    // The allowance grows with the size of the end point's coordinates, as float spacing does:
    // about 0.000002 near the origin and 0.0002 at 100.
    const float rounding = 16 * FLT_EPSILON * std::max({1.0f, btFabs(p1.x()), btFabs(p1.y()), btFabs(p1.z())});
    // Written as a negated test so that a NaN counts as a miss as well.
    if (!(beyond <= rounding)) return kMissParam;
    t = 1.0f;
  }
  normal = res.normal;  // Bullet reports it in the caster's space
  normal.safeNormalize();
  attribute = 0;
  if (kind == SERIALIZE_ID_TREE && res.triangle >= 0 && size_t(res.triangle) < attributes.size())
    attribute = attributes[size_t(res.triangle)];
  return t;
}

// Deletes only what this body made. The shape itself may be borrowed from a Collision, in which
// case it is not in owned and is merely dropped. Bullet compounds do not delete their children, so
// leaves and groups are each listed separately.
void BodyShape::Clear() {
  for (btCollisionShape* s : owned) delete s;
  owned.clear();
  shape = nullptr;
  SetFrame(btTransform::getIdentity());
}

namespace {

struct Placed {
  btCollisionShape* shape;
  btTransform place;  // in the body shape's frame
};

// Where leaf c, placed at `place` in the collision's space, goes in a body of
// this scale, and the scale along the leaf's own axes (ls). A negative
// component mirrors the body along that axis. Bullet holds only proper
// rotations: a triangle tree lying along the body's axes takes the mirror
// into its own scale; any other leaf is a primitive symmetric about its own
// z plane (boxes, spheres, and cylinders, capsules and cones along x), and a
// mirroring scale turns it over that plane as well, which leaves its shape
// as it is.
btTransform ScaledPlace(const Collision* c, const btTransform& place, const btVector3& scale, btVector3& ls) {
  // Each component becomes the length a unit step along that leaf axis has after scaling. A leaf
  // turned a quarter about z under scale (2, 3, 1) gets (4, 9, 1) rotated to (9, 4, 1), whose
  // roots are (3, 2, 1).
  ls = AbsRotate(place.getBasis(), scale * scale);
  // The floor keeps each scale at 0.000001 or more, so a zero scale does not collapse the leaf
  // completely.
  for (int k = 0; k < 3; ++k) ls[k] = std::sqrt(std::max(ls[k], 1e-12f));
  const btVector3 sign(scale.x() < 0 ? -1 : 1, scale.y() < 0 ? -1 : 1, scale.z() < 0 ? -1 : 1);
  btMatrix3x3 basis = btMatrix3x3(sign.x(), 0, 0, 0, sign.y(), 0, 0, 0, sign.z()) * place.getBasis();
  // Only an odd number of negative signs mirrors. Two of them, as in (-1, -1, 1), make a half
  // turn, which is a proper rotation and can stay in the basis.
  if (sign.x() * sign.y() * sign.z() < 0) {
    // The mirror in the leaf's own axes; diagonal when the leaf lies along
    // the body's axes.
    const btMatrix3x3 own = place.getBasis().transpose() * basis;
    bool alongAxes = true;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k)
        if (r != k && std::fabs(own[r][k]) > 1e-4f) alongAxes = false;
    if (c->kind == SERIALIZE_ID_TREE && alongAxes) {
      // The tree takes the signs in its scale and gets its original rotation back; leaving them in
      // the basis too would mirror it twice.
      for (int k = 0; k < 3; ++k) ls[k] *= own[k][k] < 0 ? -1.0f : 1.0f;
      basis = place.getBasis();
    } else {
      // A second flip, along the leaf's own z, brings the determinant back to +1.
      basis = basis * btMatrix3x3(1, 0, 0, 0, 1, 0, 0, 0, -1);
    }
  }
  return btTransform(basis, place.getOrigin() * scale);
}

// Walks down the compounds, multiplying offsets into parent, and adds one entry for each place a
// leaf takes. At unit scale the entry borrows the leaf's own shape; otherwise a new one is made
// and put in owned. Scaling happens in body axes before frameInv moves the leaf into the body
// shape's frame.
void CollectLeaves(std::vector<Placed>& out, std::vector<btCollisionShape*>& owned, const Collision* c,
                   const btTransform& parent, const btTransform& frameInv, const btVector3& scale, bool unit) {
  if (c->kind == SERIALIZE_ID_COMPOUND) {
    for (const Collision* ch : c->children) CollectLeaves(out, owned, ch, parent * c->offset, frameInv, scale, unit);
    return;
  }
  btTransform place = parent * c->placement;
  btCollisionShape* s = c->shape;
  if (!unit) {
    btVector3 ls;
    place = ScaledPlace(c, place, scale, ls);
    s = c->MakeScaledShape(ls);
    owned.push_back(s);
  }
  out.push_back(Placed{s, frameInv * place});
}

// Spreads the three low 10 bits of v over every third bit.
uint32_t Spread3(uint32_t v) {
  // Each step doubles the gaps between groups of bits. For 5, binary 101, the bits end up at
  // positions 0 and 6, giving 65.
  v &= 0x3ff;
  v = (v | v << 16) & 0x030000ff;
  v = (v | v << 8) & 0x0300f00f;
  v = (v | v << 4) & 0x030c30c3;
  v = (v | v << 2) & 0x09249249;
  return v;
}

// Children of one Bullet compound. Bullet files a compound's children one by
// one into a box tree that it never rebalances: children that lie together
// (or on one another) make it a chain, and filing n of them costs n * n. A
// group this small is cheap however it files.
constexpr size_t kGroupSize = 16;

// One Bullet compound of the leaves, nested in groups of kGroupSize that lie
// close together (in the order of a Z curve through their centres), so that
// building it costs in proportion to the leaves and a contact descends only
// into the groups it touches.
btCompoundShape* GroupLeaves(std::vector<Placed> items, std::vector<btCollisionShape*>& owned) {
  // A set that fits one compound needs no ordering.
  if (items.size() > kGroupSize) {
    btVector3 lo(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), hi(-BT_LARGE_FLOAT, -BT_LARGE_FLOAT, -BT_LARGE_FLOAT);
    std::vector<btVector3> centres(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      btVector3 a, b;
      items[i].shape->getAabb(items[i].place, a, b);
      centres[i] = (a + b) * 0.5f;
      lo.setMin(centres[i]);
      hi.setMax(centres[i]);
    }
    const btVector3 span = hi - lo;
    std::vector<std::pair<uint32_t, size_t>> keys(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      uint32_t key = 0;
      for (int k = 0; k < 3; ++k) {
        // Places the centre between 0 and 1 within the bounds of all centres. An axis on which all
        // centres agree gives 0 instead of dividing by zero.
        const float t = span[k] > 0 ? (centres[i][k] - lo[k]) / span[k] : 0.0f;
        // Ten bits per axis, shifted by 0, 1 and 2, interleave into a 30-bit key, so leaves close
        // in space tend to get close keys.
        key |= Spread3(uint32_t(std::clamp(t, 0.0f, 1.0f) * 1023.0f)) << k;
      }
      keys[i] = {key, i};
    }
    // Leaves with equal keys keep their incoming order, so the same input gives the same grouping.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Placed> sorted;
    sorted.reserve(items.size());
    for (const auto& k : keys) sorted.push_back(items[k.second]);
    items.swap(sorted);
  }
  // Each pass packs up to 16 neighbours into one compound until a single compound can hold the
  // rest: 300 leaves become 19 groups, then 2, which go under the top.
  while (items.size() > kGroupSize) {
    std::vector<Placed> groups;
    groups.reserve((items.size() + kGroupSize - 1) / kGroupSize);
    for (size_t first = 0; first < items.size(); first += kGroupSize) {
      const size_t n = std::min(kGroupSize, items.size() - first);
      auto* group = new btCompoundShape(true, int(n));
      owned.push_back(group);
      for (size_t i = first; i < first + n; ++i) group->addChildShape(items[i].place, items[i].shape);
      // The leaves in a group are already placed in the body shape's frame, so the group adds no
      // transform of its own.
      groups.push_back(Placed{group, btTransform::getIdentity()});
    }
    items.swap(groups);
  }
  auto* top = new btCompoundShape(true, int(std::max<size_t>(1, items.size())));
  owned.push_back(top);
  for (const Placed& p : items) top->addChildShape(p.place, p.shape);
  return top;
}

}  // namespace

// Chooses the cheapest form that fits: the collision's own shape, one scaled leaf, or a compound
// of leaves. The first borrows from c, and so may the others, so c must outlive the result. The
// centre of mass com is given unscaled.
void BuildBodyShape(BodyShape& out, const Collision* c, const btVector3& com, const btVector3& scale, bool dynamic) {
  out.Clear();
  bool unit = (scale - btVector3(1, 1, 1)).fuzzyZero();
  if (c->kind != SERIALIZE_ID_COMPOUND && unit) {
    // Bullet takes a dynamic body's origin as its centre of mass. The leaf's own frame will do
    // only if the two coincide to within 0.00001; a cone, for example, has its centre off its
    // origin and goes into a compound.
    if (!dynamic || (com - c->placement.getOrigin()).length2() < 1e-10f) {
      out.SetFrame(c->placement);
      out.shape = c->shape;
      return;
    }
  }
  // Has to be set before the leaves are collected, since each leaf is placed relative to this
  // frame.
  out.SetFrame(btTransform(btMatrix3x3::getIdentity(), dynamic ? com * scale : btVector3(0, 0, 0)));
  if (c->kind != SERIALIZE_ID_COMPOUND && !unit && !dynamic) {
    // A single scaled leaf needs no compound: put the frame on the leaf.
    btVector3 ls;
    out.SetFrame(ScaledPlace(c, c->placement, scale, ls));
    out.shape = c->MakeScaledShape(ls);
    out.owned.push_back(out.shape);
    return;
  }
  std::vector<Placed> leaves;
  leaves.reserve(c->leaves);
  CollectLeaves(leaves, out.owned, c, btTransform::getIdentity(), out.frameInverse, scale, unit);
  out.shape = GroupLeaves(std::move(leaves), out.owned);
}

}  // namespace qphys

using namespace qphys;

namespace {

// Negative sizes lose their sign. The offset matrix contributes only rotation and position; any
// scale or mirroring in it is dropped because no scale output is requested.
Collision* MakePrimitive(int kind, float a, float b, float c, const float* offsetMatrix) {
  auto* col = new Collision();
  col->kind = kind;
  col->dim[0] = std::fabs(a);
  col->dim[1] = std::fabs(b);
  col->dim[2] = std::fabs(c);
  if (offsetMatrix) col->offset = MatrixToTransform(offsetMatrix);
  col->Finish();
  return col;
}

// Passes each Bullet triangle on to the caller's callback in the output space. The array f lives
// only for the duration of the call, so a callback that wants the points later has to copy them.
struct PolygonWalker : btTriangleCallback {
  NewtonCollisionIterator cb;
  void* user;
  btTransform xf;
  const Collision* tree = nullptr;
  void processTriangle(btVector3* tri, int, int triangleIndex) override {
    float f[9];
    for (int k = 0; k < 3; ++k) Put(xf * tri[k], f + 3 * k);
    int id = 0;
    if (tree && triangleIndex >= 0 && size_t(triangleIndex) < tree->attributes.size())
      id = tree->attributes[size_t(triangleIndex)];
    cb(user, 3, f, id);
  }
};

// Hands out the faces one by one, with xf mapping from the space around c to the output space.
// Each compound on the way down adds its offset.
void WalkPolygons(const Collision* c, const btTransform& xf, NewtonCollisionIterator cb, void* user) {
  switch (c->kind) {
    case SERIALIZE_ID_NULL:
      return;
    case SERIALIZE_ID_COMPOUND:
      for (const Collision* ch : c->children) WalkPolygons(ch, xf * c->offset, cb, user);
      return;
    case SERIALIZE_ID_TREE:
    case SERIALIZE_ID_HEIGHTFIELD: {
      if (!c->shape || !c->shape->isConcave()) return;
      PolygonWalker w;
      w.cb = cb;
      w.user = user;
      // Bullet's triangles are relative to its own shape origin, so a height field needs placement
      // here; the box further down is built around its offset.
      w.xf = xf * c->placement;
      w.tree = c->kind == SERIALIZE_ID_TREE ? c : nullptr;
      static_cast<btConcaveShape*>(c->shape)->processAllTriangles(&w, btVector3(-1e30f, -1e30f, -1e30f),
                                                                  btVector3(1e30f, 1e30f, 1e30f));
      return;
    }
    case SERIALIZE_ID_BOX: {
      // The bits of a corner number choose its side: 4 for x, 2 for y, 1 for z, so corner 5 is
      // (+x, -y, +z). Each quad runs counter-clockwise seen from outside; keep that order when
      // editing.
      static const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
      btVector3 h(c->dim[0] * 0.5f, c->dim[1] * 0.5f, c->dim[2] * 0.5f);
      btTransform t = xf * c->offset;
      for (const auto& q : quads) {
        float f[12];
        for (int k = 0; k < 4; ++k) {
          int v = q[k];
          btVector3 p((v & 4) ? h.x() : -h.x(), (v & 2) ? h.y() : -h.y(), (v & 1) ? h.z() : -h.z());
          Put(t * p, f + 3 * k);
        }
        cb(user, 4, f, 0);
      }
      return;
    }
    default: {
      // Round shapes: a band of quads through support points.
      const int rings = 8, segs = 12;
      // The offset is left out because Support already applies it to the point it returns.
      btTransform t = xf;
      // Directions are built in the leaf's axes, with the poles on x, and turned by the offset
      // since Support expects them outside the leaf. Segment 12 comes round to the angle of
      // segment 0, which closes the band.
      auto at = [&](int r, int s) {
        float th = 3.14159265f * r / rings, ph = 2 * 3.14159265f * s / segs;
        btVector3 d(std::cos(th), std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph));
        return t * c->Support(c->offset.getBasis() * d);
      };
      for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segs; ++s) {
          float f[12];
          Put(at(r, s), f);
          Put(at(r + 1, s), f + 3);
          Put(at(r + 1, s + 1), f + 6);
          Put(at(r, s + 1), f + 9);
          cb(user, 4, f, 0);
        }
      return;
    }
  }
}

}  // namespace

extern "C" {

NewtonCollision* NewtonCreateNull(const NewtonWorld*) {
  return reinterpret_cast<NewtonCollision*>(MakePrimitive(SERIALIZE_ID_NULL, 0, 0, 0, nullptr));
}

// Takes radii, whereas NewtonCreateBox takes full edge lengths.
NewtonCollision* NewtonCreateSphere(const NewtonWorld*, float rx, float ry, float rz, const float* m) {
  return reinterpret_cast<NewtonCollision*>(MakePrimitive(SERIALIZE_ID_SPHERE, rx, ry, rz, m));
}

NewtonCollision* NewtonCreateBox(const NewtonWorld*, float dx, float dy, float dz, const float* m) {
  return reinterpret_cast<NewtonCollision*>(MakePrimitive(SERIALIZE_ID_BOX, dx, dy, dz, m));
}

NewtonCollision* NewtonCreateCone(const NewtonWorld*, float radius, float height, const float* m) {
  return reinterpret_cast<NewtonCollision*>(MakePrimitive(SERIALIZE_ID_CONE, radius, height, 0, m));
}

// The height runs along x and includes both round caps.
NewtonCollision* NewtonCreateCapsule(const NewtonWorld*, float radius, float height, const float* m) {
  return reinterpret_cast<NewtonCollision*>(MakePrimitive(SERIALIZE_ID_CAPSULE, radius, height, 0, m));
}

NewtonCollision* NewtonCreateCylinder(const NewtonWorld*, float radius, float height, const float* m) {
  return reinterpret_cast<NewtonCollision*>(MakePrimitive(SERIALIZE_ID_CYLINDER, radius, height, 0, m));
}

// The kind is kept for queries, but shape, support points and mass are worked out as for a plain
// cylinder.
NewtonCollision* NewtonCreateChamferCylinder(const NewtonWorld*, float radius, float height, const float* m) {
  return reinterpret_cast<NewtonCollision*>(MakePrimitive(SERIALIZE_ID_CHAMFERCYLINDER, radius, height, 0, m));
}

// Checks everything before allocating, so a refusal leaves no references taken. A count of zero
// gives an empty compound.
NewtonCollision* NewtonCreateCompoundCollision(const NewtonWorld*, int count, NewtonCollision* const* array) {
  if (count < 0 || (count > 0 && !array)) return nullptr;
  uint64_t leaves = 0;
  for (int i = 0; i < count; ++i) {
    if (!array[i]) return nullptr;
    leaves += C(array[i])->leaves;
  }
  // Parts shared between compounds count once for each place they take.
  if (leaves > kMaxLeaves) return nullptr;
  auto* col = new Collision();
  col->kind = SERIALIZE_ID_COMPOUND;
  for (int i = 0; i < count; ++i) {
    Collision* ch = C(array[i]);
    // The compound holds its own reference, so the caller may release the child handles
    // afterwards.
    ch->Retain();
    col->children.push_back(ch);
  }
  col->Finish();
  return reinterpret_cast<NewtonCollision*>(col);
}

NewtonCollision* NewtonCreateHeightFieldCollision(const NewtonWorld*, int width, int height, int gridsDiagonals,
                                                  const unsigned short* elevationMap, const char* attributeMap,
                                                  float horizontalScale, float verticalScale) {
  // At least 2 by 2 samples are needed to form one cell. The product is taken in 64 bits because
  // it could overflow an int; 16384 by 16384 is exactly the limit and still passes.
  if (width < 2 || height < 2 || int64_t(width) * height > (int64_t(1) << 28)) return nullptr;
  auto* col = new Collision();
  col->kind = SERIALIZE_ID_HEIGHTFIELD;
  col->width = width;
  col->height = height;
  col->diagonals = gridsDiagonals;
  col->hscale = horizontalScale;
  col->vscale = verticalScale;
  size_t n = size_t(width) * size_t(height);
  // Both maps are copied and either may be null, leaving zeros. Heights can be filled in later
  // through the pointer NewtonCollisionGetInfo returns.
  col->elevation.assign(n, 0);
  col->cellAttributes.assign(n, 0);
  if (elevationMap) std::copy(elevationMap, elevationMap + n, col->elevation.begin());
  if (attributeMap) std::copy(attributeMap, attributeMap + n, col->cellAttributes.begin());
  col->Finish();
  return reinterpret_cast<NewtonCollision*>(col);
}

// The new tree has an empty shape; faces are accepted only between BeginBuild and EndBuild.
NewtonCollision* NewtonCreateTreeCollision(const NewtonWorld*) {
  auto* col = new Collision();
  col->kind = SERIALIZE_ID_TREE;
  col->Finish();
  return reinterpret_cast<NewtonCollision*>(col);
}

void NewtonTreeCollisionBeginBuild(const NewtonCollision* tree) {
  Collision* c = C(tree);
  if (!c || c->kind != SERIALIZE_ID_TREE || c->refs > 1) return;  // a tree in use is not rebuilt under its bodies
  c->vertices.clear();
  c->indices.clear();
  c->attributes.clear();
  c->building = true;
}

// Copies one polygon and splits it into a fan around its first vertex, which suits convex faces.
// The stride must cover at least three floats, hence 12 bytes.
void NewtonTreeCollisionAddFace(const NewtonCollision* tree, int vertexCount, const float* vertexPtr,
                                int strideInBytes, int faceAttribute) {
  Collision* c = C(tree);
  if (!c || !c->building || vertexCount < 3 || !vertexPtr || strideInBytes < 12) return;
  int base = int(c->vertices.size() / 3);
  const auto* bytes = reinterpret_cast<const unsigned char*>(vertexPtr);
  for (int v = 0; v < vertexCount; ++v) {
    const float* p = reinterpret_cast<const float*>(bytes + size_t(v) * size_t(strideInBytes));
    c->vertices.insert(c->vertices.end(), p, p + 3);
  }
  // Each triangle gets one attribute, so attributes[t] always matches indices[3t] to indices[3t +
  // 2]. A quad whose base is 8 becomes (8, 9, 10) and (8, 10, 11).
  for (int k = 1; k + 1 < vertexCount; ++k) {
    c->indices.push_back(base);
    c->indices.push_back(base + k);
    c->indices.push_back(base + k + 1);
    c->attributes.push_back(faceAttribute);
  }
}

void NewtonTreeCollisionEndBuild(const NewtonCollision* tree, int) {
  Collision* c = C(tree);
  if (!c || !c->building) return;
  c->building = false;
  // Until this point the arrays have changed but the Bullet shape has not; Finish builds the shape
  // and its search tree from them.
  c->Finish();
}

// Lists the triangles whose bounding boxes touch the given box, in the tree's own space. The
// vertex array is lent, not copied, and holds only until the tree is rebuilt or freed. The outputs
// are first set to empty values, so early returns leave them defined.
int NewtonTreeCollisionGetVertexListIndexListInAABB(const NewtonCollision* tree, const float* p0, const float* p1,
                                                    const float** vertexArray, int* vertexCount,
                                                    int* vertexStrideInBytes, int* indexList, int maxIndexCount,
                                                    int* faceAttribute) {
  const Collision* c = C(tree);
  if (vertexArray) *vertexArray = nullptr;
  if (vertexCount) *vertexCount = 0;
  if (vertexStrideInBytes) *vertexStrideInBytes = 12;
  if (!c || c->kind != SERIALIZE_ID_TREE || !p0 || !p1 || maxIndexCount <= 0) return 0;
  if (vertexArray) *vertexArray = c->vertices.data();
  if (vertexCount) *vertexCount = int(c->vertices.size() / 3);
  if (!c->shape || c->shape->getShapeType() != TRIANGLE_MESH_SHAPE_PROXYTYPE) return 0;
  btVector3 lo(std::min(p0[0], p1[0]), std::min(p0[1], p1[1]), std::min(p0[2], p1[2]));
  btVector3 hi(std::max(p0[0], p1[0]), std::max(p0[1], p1[1]), std::max(p0[2], p1[2]));
  struct Collect : btTriangleCallback {
    const Collision* c;
    btVector3 lo, hi;
    std::vector<int> found;
    void processTriangle(btVector3* tri, int, int index) override {
      btVector3 a = tri[0], b = tri[0];
      for (int k = 1; k < 3; ++k) {
        a.setMin(tri[k]);
        b.setMax(tri[k]);
      }
      // Bullet's search tree may use slightly enlarged boxes, so each candidate is tested again
      // against its exact bounds. Touching counts as overlap.
      if (a.x() > hi.x() || a.y() > hi.y() || a.z() > hi.z() || b.x() < lo.x() || b.y() < lo.y() || b.z() < lo.z())
        return;
      found.push_back(index);
    }
  } collect;
  collect.c = c;
  collect.lo = lo;
  collect.hi = hi;
  static_cast<btBvhTriangleMeshShape*>(c->shape)->processAllTriangles(&collect, lo, hi);
  // Sorting restores the order in which the faces were added, so a list cut short keeps the lowest
  // triangle numbers.
  std::sort(collect.found.begin(), collect.found.end());
  // Despite its name the limit counts triangles: indexList needs room for three times as many
  // ints, and faceAttribute for one per triangle.
  int n = std::min<int>(int(collect.found.size()), maxIndexCount);
  for (int f = 0; f < n; ++f) {
    size_t t = size_t(collect.found[size_t(f)]);
    if (indexList)
      for (int k = 0; k < 3; ++k) indexList[f * 3 + k] = c->indices[t * 3 + size_t(k)];
    if (faceAttribute) faceAttribute[f] = c->attributes[t];
  }
  return n;
}

// Hands out the inertia per unit of mass and drops the volume. Either output may be null, but the
// collision may not.
void NewtonConvexCollisionCalculateInertialMatrix(const NewtonCollision* collision, float* inertia, float* origin) {
  float v;
  btVector3 i, c;
  C(collision)->MassProperties(v, i, c);
  if (inertia) Put(i, inertia);
  if (origin) Put(c, origin);
}

void NewtonCollisionMakeUnique(const NewtonWorld*, const NewtonCollision*) {
  // Collisions are never shared behind the caller's back here: nothing to do.
}

void NewtonReleaseCollision(const NewtonWorld*, const NewtonCollision* collision) {
  if (collision) C(collision)->Release();
}

void NewtonCollisionGetInfo(const NewtonCollision* collision, NewtonCollisionInfoRecord* info) {
  if (!collision || !info) return;
  const Collision* c = C(collision);
  *info = NewtonCollisionInfoRecord{};
  // Writes 16 floats starting at ix, so the matrix fields of the record have to lie next to each
  // other in that order.
  TransformToMatrix(c->offset, &info->ix);
  info->m_collisionType = c->kind;
  info->m_referenceCount = c->refs;
  if (c->kind == SERIALIZE_ID_HEIGHTFIELD) {
    info->m_width = c->width;
    info->m_height = c->height;
    info->m_gridsDiagonals = c->diagonals;
    info->m_horizonalScale = c->hscale;
    info->m_verticalScale = c->vscale;
    // These point at the live arrays, not copies. A height written through m_elevation is what
    // HeightShape reads next, and both pointers end with the collision.
    info->m_elevation = const_cast<unsigned short*>(c->elevation.data());
    info->m_attributes = const_cast<char*>(c->cellAttributes.data());
  } else {
    for (int k = 0; k < 3; ++k) info->m_paramArray[k] = c->dim[k];
  }
}

void NewtonCollisionSupportVertex(const NewtonCollision* collision, const float* dir, float* vertex) {
  Put(C(collision)->Support(V(dir)), vertex);
}

float NewtonCollisionRayCast(const NewtonCollision* collision, const float* p0, const float* p1, float* normal,
                             int* attribute) {
  btVector3 n(0, 0, 0);
  int a = 0;
  float t = C(collision)->RayCast(V(p0), V(p1), n, a);
  // On a miss the caller's normal and attribute stay as they were.
  if (t <= 1.0f) {
    if (normal) Put(n, normal);
    if (attribute) *attribute = a;
  }
  return t;
}

void NewtonCollisionForEachPolygonDo(const NewtonCollision* collision, const float* matrix,
                                     NewtonCollisionIterator callback, void* userData) {
  if (!collision || !callback) return;
  // Any scale in the matrix is dropped, so polygons come out at the collision's own size.
  btTransform xf = matrix ? MatrixToTransform(matrix) : btTransform::getIdentity();
  WalkPolygons(C(collision), xf, callback, userData);
}

}  // extern "C"
