// Collision shapes: casts, height fields, trees and the .phy format.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "Scene.h"
#include "SweptShapes.h"

using scene::Scene;

TEST(PhysicsLib, ConvexCastOntoAStepReturnsStepTopAndFloor) {
  Scene s;
  NewtonBody* floor = s.Floor();
  NewtonBody* step = s.Box(1, 0.3f, 2, 0.5f, 0.15f, 0);  // top at 0.3, from x = 0 to 1
  // The controller's probe: an upright cylinder standing on the cast point.
  auto up = scene::Upright(0, 0.25f, 0);
  NewtonCollision* probe = s.Keep(NewtonCreateCylinder(s.world, 0.3f, 0.5f, up.data()));
  auto start = scene::Translation(0, 1, 0);  // straddles the step's edge
  float target[3] = {0, -0.05f, 0};
  NewtonWorldConvexCastReturnInfo info[100];
  float param = 0;
  int n = NewtonWorldConvexCast(s.world, start.data(), target, probe, &param, nullptr, nullptr, info, 100);
  ASSERT_GE(n, 2);
  bool top = false, ground = false;
  for (int i = 0; i < n; ++i) {
    if (info[i].m_hitBody == step && std::fabs(info[i].point1 - 0.3f) < 0.02f) top = true;
    if (info[i].m_hitBody == floor && std::fabs(info[i].point1) < 0.02f) ground = true;
    EXPECT_GT(info[i].normal1, 0.9f);
  }
  EXPECT_TRUE(top);
  EXPECT_TRUE(ground);
  EXPECT_NEAR(param, 0.7f / 1.05f, 0.02f);
  // A prefilter that skips the step leaves the floor alone.
  auto skipStep = [](const NewtonBody* b, const NewtonCollision*, void* user) -> unsigned { return b != user; };
  n = NewtonWorldConvexCast(s.world, start.data(), target, probe, &param, step, skipStep, info, 100);
  ASSERT_GE(n, 1);
  for (int i = 0; i < n; ++i) EXPECT_EQ(info[i].m_hitBody, floor);
  // Starting inside a body gives nothing from it.
  auto inside = scene::Translation(0.5f, -0.2f, 0);
  EXPECT_EQ(NewtonWorldConvexCast(s.world, inside.data(), target, probe, &param, nullptr, nullptr, info, 100), 0);
}

TEST(PhysicsLib, ConvexCastOntoASlopeReturnsTheContactWhereverItHits) {
  // The controller's ground probe swept down onto a long ramp at many
  // places: wherever the sweep meets the ramp it reports the contact, on the
  // ramp's surface and with its normal, never a hit without a contact.
  for (float slope : {10.0f, 25.0f, 30.0f, 34.0f}) {
    SCOPED_TRACE(slope);
    Scene s;
    const float a = slope * float(M_PI) / 180, c = std::cos(a), sn = std::sin(a);
    // A 6 x 1 x 90 box turned about X so that its top falls towards +Z
    // through (0, 0, 0).
    std::vector<float> m = {1, 0, 0, 0, 0, c, sn, 0, 0, -sn, c, 0, 0, -0.5f * c, -0.5f * sn, 1};
    NewtonBody* ramp = s.Box(6, 1, 90, 0, 0, 0);
    NewtonBodySetMatrix(ramp, m.data());
    auto up = scene::Upright(0, 0.25f, 0);
    NewtonCollision* probe = s.Keep(NewtonCreateCylinder(s.world, 0.15f, 0.5f, up.data()));
    int casts = 0, missed = 0;
    for (float z = -30; z < 30; z += 0.173f) {
      const float surface = -z * std::tan(a);
      for (float x : {0.0f, 0.3f, -1.1f}) {
        for (float above : {0.0f, 0.02f, 0.05f}) {
          // From the step height above feet standing `above` the ramp to
          // 0.1 below them.
          const float y = surface + above;
          auto start = scene::Translation(x, y + 0.51f, z);
          float target[3] = {x, y - 0.1f, z}, param = 0;
          NewtonWorldConvexCastReturnInfo info[16];
          const int n =
              NewtonWorldConvexCast(s.world, start.data(), target, probe, &param, nullptr, nullptr, info, 16);
          ++casts;
          bool found = false;
          for (int i = 0; i < n; ++i) {
            EXPECT_EQ(info[i].m_hitBody, ramp);
            found = found || (std::fabs(info[i].point1 + info[i].point2 * std::tan(a)) < 0.02f &&
                              std::fabs(info[i].normal1 - c) < 0.03f && std::fabs(info[i].normal2 - sn) < 0.03f);
          }
          missed += found ? 0 : 1;
        }
      }
    }
    EXPECT_EQ(missed, 0) << "of " << casts;
  }
}

TEST(PhysicsLib, WorldRayCastFilterClipsLaterHits) {
  Scene s;
  s.Box(1, 1, 1, 0, 0, 5);
  s.Box(1, 1, 1, 0, 0, 10);
  struct Seen {
    std::vector<float> params;
  } seen;
  auto filter = [](const NewtonBody*, const float* n, int, void* user, float t) -> float {
    static_cast<Seen*>(user)->params.push_back(t);
    EXPECT_NEAR(n[2], -1, 1e-3f);
    return t;
  };
  float p0[3] = {0, 0, 0}, p1[3] = {0, 0, 20};
  NewtonWorldRayCast(s.world, p0, p1, filter, &seen, nullptr);
  ASSERT_EQ(seen.params.size(), 1u);
  EXPECT_NEAR(seen.params[0], 4.5f / 20, 1e-3f);
}

TEST(PhysicsLib, CastsFindABodyWhereItWasJustPlaced) {
  // A body moved between steps (the engine places bodies as entities move)
  // is met by ray and convex casts at its new place before the next step.
  for (float mass : {0.0f, 1.0f}) {
    SCOPED_TRACE(mass);
    Scene s;
    NewtonBody* b = s.Box(1, 1, 1, 0, 0, 0, mass);
    Scene::ItemOf(b)->gravity = false;
    s.Step();
    auto moved = scene::Translation(10, 0, 0);
    NewtonBodySetMatrix(b, moved.data());
    int hits = 0;
    auto count = [](const NewtonBody*, const float*, int, void* user, float t) -> float {
      ++*static_cast<int*>(user);
      return t;
    };
    float p0[3] = {10, 5, 0}, p1[3] = {10, -5, 0};
    NewtonWorldRayCast(s.world, p0, p1, count, &hits, nullptr);
    EXPECT_EQ(hits, 1);
    NewtonCollision* ball = s.Keep(NewtonCreateSphere(s.world, 0.2f, 0.2f, 0.2f, nullptr));
    auto start = scene::Translation(10, 5, 0);
    float target[3] = {10, -5, 0}, param;
    NewtonWorldConvexCastReturnInfo info[4];
    ASSERT_GE(NewtonWorldConvexCast(s.world, start.data(), target, ball, &param, nullptr, nullptr, info, 4), 1);
    EXPECT_EQ(info[0].m_hitBody, b);
  }
}

TEST(PhysicsLib, EditedHeightFieldCollidesAtTheNewHeight) {
  Scene s;
  std::vector<unsigned short> zeros(9 * 9, 0);
  std::vector<char> attrs(9 * 9, 0);
  NewtonCollision* field =
      s.Keep(NewtonCreateHeightFieldCollision(s.world, 9, 9, 0, zeros.data(), attrs.data(), 1.0f, 0.01f));
  NewtonBody* ground = s.Add(field, -4, 0, -4);  // grid corner at (-4, 0, -4)
  NewtonCollisionInfoRecord info;
  NewtonCollisionGetInfo(field, &info);
  ASSERT_EQ(info.m_collisionType, SERIALIZE_ID_HEIGHTFIELD);
  ASSERT_EQ(info.m_width, 9);
  for (int i = 0; i < 81; ++i) info.m_elevation[i] = 300;  // 3 units
  // One raised sample shows the grid's orientation: x runs fastest.
  info.m_elevation[4 + 2 * 9] = 500;  // x = 4, z = 2
  NewtonBody* ball = s.Sphere(0.5f, 0, 6, 0, 1);
  s.Step(120);
  EXPECT_NEAR(Scene::Y(ball), 3.5f, 0.05f);
  float p0[3] = {4, 10, 2}, p1[3] = {4, -1, 2}, n[3];
  int attr = -1;
  float t = NewtonCollisionRayCast(field, p0, p1, n, &attr);
  EXPECT_NEAR(p0[1] + (p1[1] - p0[1]) * t, 5.0f, 1e-3f);
  float lo[3], hi[3];
  NewtonBodyGetAABB(ground, lo, hi);
  EXPECT_NEAR(lo[0], -4, 0.05f);
  EXPECT_NEAR(hi[2], 4, 0.05f);
}

TEST(PhysicsLib, BodiesOnFlatHeightFieldsFollowHeightsWrittenUnderThem) {
  // Every shape rests on a flat height field of 0.5-8 m cells (on fine
  // cells, now and then with a bump nearby); the program then writes every
  // height anew, 2-50 cm lower or 2-5 cm higher, the field's shape kept.
  // Within 1.5 s the body's lowest point lies on the new surface (within
  // 2 cm), as it would on a field made at that height. Each failing case
  // is printed whole.
  constexpr int kCases = 100;
  constexpr float kVScale = 0.01f;
  constexpr unsigned short kBase = 1000;  // 10 m
  swept::Draw d{20261219};
  Scene s;
  int failed = 0;
  for (int i = 0; i < kCases; ++i) {
    const swept::Body k = swept::DrawBody(d);
    const float cell = float(std::exp(d.In(std::log(0.5), std::log(8.0))));
    const int n = int(std::ceil(24 / cell)) + 1;
    const float half = 0.5f * float(n - 1) * cell;
    const float x = float(d.In(-0.5, 0.5)) * cell, z = float(d.In(-0.5, 0.5)) * cell;
    const int change = d.Unit() < 0.7 ? -int(d.In(2, 50)) : int(d.In(2, 5));  // hundredths of a metre
    // On fine cells, now and then a bump of 30 cm at the grid point nearest
    // 2.5 m beside the body: the ground under the body is flat, that within
    // 2 m around it not.
    const bool bump = cell <= 1 && d.Unit() < 0.5;
    const size_t bumpAt =
        size_t(std::lround((z + half) / cell)) * size_t(n) + size_t(std::lround((x + 2.5f + half) / cell));
    std::vector<unsigned short> heights(size_t(n) * size_t(n), kBase);
    if (bump) heights[bumpAt] = kBase + 30;
    NewtonCollision* field =
        NewtonCreateHeightFieldCollision(s.world, n, n, 0, heights.data(), nullptr, cell, kVScale);
    NewtonBody* ground = s.Add(field, -half, 0, -half);
    NewtonReleaseCollision(s.world, field);
    NewtonCollision* shape = swept::MakeShape(s, k);
    // Laid with its lowest point 1 cm over the ground.
    const float down[3] = {0, -1, 0};
    float low[3];
    NewtonCollisionSupportVertex(shape, down, low);
    const float top = kBase * kVScale;
    NewtonBody* b = s.Add(shape, x, top + 0.01f - low[1], z, 2);
    NewtonBodySetAutoSleep(b, 0);
    s.Step(60);
    NewtonCollisionInfoRecord info;
    NewtonCollisionGetInfo(NewtonBodyGetCollision(ground), &info);
    for (int j = 0; j < n * n; ++j) info.m_elevation[j] = static_cast<unsigned short>(kBase + change);
    if (bump) info.m_elevation[bumpAt] = static_cast<unsigned short>(kBase + change + 30);
    s.Step(90);
    const auto m = Scene::Matrix(b);
    const float own[3] = {-m[1], -m[5], -m[9]};  // down, read in the body's axes
    NewtonCollisionSupportVertex(shape, own, low);
    const float lowest = m[1] * low[0] + m[5] * low[1] + m[9] * low[2] + m[13];
    const float surface = float(kBase + change) * kVScale;
    if (!(std::fabs(lowest - surface) <= 0.02f)) {
      ++failed;
      std::printf("case %d: %s (%g, %g, %g) on cells of %g m at %g,%g%s, heights %+d cm: lowest point %g m, surface %g\n",
                  i, swept::kShapeNames[int(k.shape)], k.a, k.b, k.c, cell, x, z, bump ? ", a bump 2.5 m on" : "",
                  change, lowest, surface);
    }
    NewtonDestroyBody(s.world, b);
    NewtonDestroyBody(s.world, ground);
  }
  EXPECT_EQ(failed, 0);
}

namespace {

NewtonCollision* TreeOf(NewtonWorld* w, const std::vector<float>& tris, const std::vector<int>& attrs) {
  NewtonCollision* tree = NewtonCreateTreeCollision(w);
  NewtonTreeCollisionBeginBuild(tree);
  for (size_t t = 0; t < attrs.size(); ++t) NewtonTreeCollisionAddFace(tree, 3, &tris[t * 9], 12, attrs[t]);
  NewtonTreeCollisionEndBuild(tree, 0);
  return tree;
}

}  // namespace

TEST(PhysicsLib, TreeRayCastReportsTheTriangleAttribute) {
  Scene s;
  std::vector<float> tris = {0, 0, 0, 0, 0, 1, 1, 0, 0,   // y = 0, attribute 7
                             0, 2, 5, 0, 2, 6, 1, 2, 5};  // y = 2, attribute 42
  NewtonCollision* tree = s.Keep(TreeOf(s.world, tris, {7, 42}));
  struct Case {
    float x, z, y, attr;
  };
  for (const Case& c : {Case{0.2f, 0.2f, 0, 7}, Case{0.2f, 5.2f, 2, 42}}) {
    float p0[3] = {c.x, 10, c.z}, p1[3] = {c.x, -10, c.z}, n[3];
    int attr = -1;
    float t = NewtonCollisionRayCast(tree, p0, p1, n, &attr);
    ASSERT_LE(t, 1.0f);
    EXPECT_NEAR(10 - 20 * t, c.y, 1e-3f);
    EXPECT_EQ(attr, c.attr);
    EXPECT_NEAR(std::fabs(n[1]), 1, 1e-3f);
  }
  float p0[3] = {5, 10, 5}, p1[3] = {5, -10, 5}, n[3];
  int attr = 0;
  EXPECT_GT(NewtonCollisionRayCast(tree, p0, p1, n, &attr), 1.0f);
  // A segment ending exactly on the surface hits at t = 1.
  float q0[3] = {0.2f, 1, 0.2f}, q1[3] = {0.2f, 0, 0.2f};
  EXPECT_FLOAT_EQ(NewtonCollisionRayCast(tree, q0, q1, n, &attr), 1.0f);
}

// A segment is stretched a little inside the ray test so that one ending
// exactly on a surface still hits it; a surface just beyond the end must
// nevertheless be missed, at any scale, or a caller that shortens its
// segment to each hit takes a farther surface's normal for the nearer one.
TEST(PhysicsLib, TreeRayCastMissesSurfacesBeyondTheEndAndHitsOneAtIt) {
  Scene s;
  struct Case {
    float surface, from, to;  // along z
    bool hit;
  };
  const Case cases[] = {
      {500.04f, 0, 500, false},    // 0.04 beyond a 500-unit segment
      {1.00005f, 0, 1, false},     // 0.00005 beyond a unit segment
      {-999.95f, 0, -999.9f, false},
      {500, 0, 500, true},         // exactly at the end
      {1000, 999, 1000, true},     // a short segment far from the origin
      {-3, 5, -3, true},
      {250, 0, 500, true},
  };
  for (const Case& c : cases) {
    // A large triangle across the z axis in the plane z = c.surface.
    const std::vector<float> tri = {-100, -100, c.surface, -100, 300, c.surface, 300, -100, c.surface};
    NewtonCollision* tree = s.Keep(TreeOf(s.world, tri, {1}));
    const float p0[3] = {0, 0, c.from}, p1[3] = {0, 0, c.to};
    float n[3] = {9, 9, 9};
    int attr = 0;
    const float t = NewtonCollisionRayCast(tree, p0, p1, n, &attr);
    EXPECT_EQ(t <= 1.0f, c.hit) << "surface " << c.surface << " segment " << c.from << ".." << c.to << " t " << t;
    if (!c.hit) {
      EXPECT_EQ(n[0], 9) << "a miss leaves the normal alone";
      continue;
    }
    EXPECT_NEAR(c.from + (c.to - c.from) * t, c.surface, 1e-3f);
    EXPECT_NEAR(std::fabs(n[2]), 1, 1e-5f);
  }
}

// Triangle meshes and height fields have no volume to move: scene models
// without a shape file get one and are given mass, and must not fall out of
// the scene. Given mass, they stay put and keep colliding; a compound holding
// one stays put too.
TEST(PhysicsLib, TreeAndHeightFieldBodiesStayStaticWhateverTheirMass) {
  // A 16 x 16 square at y = 0 around the origin, as two triangles.
  static const std::vector<float> square = {-8, 0, -8, -8, 0, 8, 8, 0, 8, -8, 0, -8, 8, 0, 8, 8, 0, -8};
  struct Case {
    const char* name;
    NewtonCollision* (*make)(NewtonWorld*);
    float corner;  // where the body sits along x and z
  };
  const Case cases[] = {
      {"tree", [](NewtonWorld* w) { return TreeOf(w, square, {1, 1}); }, 0},
      {"height field",
       [](NewtonWorld* w) {
         std::vector<unsigned short> zeros(17 * 17, 0);
         return NewtonCreateHeightFieldCollision(w, 17, 17, 0, zeros.data(), nullptr, 1, 0.01f);
       },
       -8},
      {"compound with a tree",
       [](NewtonWorld* w) {
         NewtonCollision* tree = TreeOf(w, square, {1, 1});
         NewtonCollision* compound = NewtonCreateCompoundCollision(w, 1, &tree);
         NewtonReleaseCollision(w, tree);
         return compound;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    NewtonBody* ground = s.Add(s.Keep(c.make(s.world)), c.corner, 0, c.corner, 5);
    NewtonBody* box = s.Box(1, 1, 1, 0.3f, 3, 0.2f, 1);
    s.Step(60);
    // Mass given again once the world runs changes nothing either.
    s.SetMass(ground, 5);
    s.Step(180);
    const std::vector<float> m = Scene::Matrix(ground);
    EXPECT_EQ(m, scene::Translation(c.corner, 0, c.corner));
    EXPECT_EQ(Scene::ItemOf(ground)->forceCalls, 0);
    EXPECT_EQ(Scene::ItemOf(ground)->transformCalls, 0);
    float v[3];
    NewtonBodyGetVelocity(ground, v);
    EXPECT_EQ(v[1], 0);
    EXPECT_NEAR(Scene::Y(box), 0.5f, 0.05f);
  }
}

TEST(PhysicsLib, TreeBoxQueryAgreesWithBruteForce) {
  Scene s;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-20, 20), size(-1.5f, 1.5f);
  std::vector<float> tris;
  std::vector<int> attrs;
  for (int t = 0; t < 600; ++t) {
    float cx = pos(rng), cy = pos(rng) * 0.2f, cz = pos(rng);
    for (int k = 0; k < 3; ++k) {
      tris.push_back(cx + size(rng));
      tris.push_back(cy + size(rng));
      tris.push_back(cz + size(rng));
    }
    attrs.push_back(t);
  }
  NewtonCollision* tree = s.Keep(TreeOf(s.world, tris, attrs));
  for (int q = 0; q < 25; ++q) {
    float lo[3] = {pos(rng), pos(rng) * 0.2f, pos(rng)};
    float hi[3] = {lo[0] + 6, lo[1] + 2, lo[2] + 6};
    std::set<int> expect;
    for (int t = 0; t < 600; ++t) {
      bool apart = false;
      for (int a = 0; a < 3; ++a) {
        float mn = std::min({tris[t * 9 + a], tris[t * 9 + 3 + a], tris[t * 9 + 6 + a]});
        float mx = std::max({tris[t * 9 + a], tris[t * 9 + 3 + a], tris[t * 9 + 6 + a]});
        if (mn > hi[a] || mx < lo[a]) apart = true;
      }
      if (!apart) expect.insert(t);
    }
    const float* verts = nullptr;
    int vcount = 0, stride = 0;
    std::vector<int> index(600 * 3), faces(600);
    int n = NewtonTreeCollisionGetVertexListIndexListInAABB(tree, lo, hi, &verts, &vcount, &stride, index.data(), 600,
                                                            faces.data());
    std::set<int> got(faces.begin(), faces.begin() + n);
    EXPECT_EQ(got, expect) << "query " << q;
    ASSERT_EQ(stride, 12);
    for (int f = 0; f < n; ++f)  // the indices point at the face's own corners
      EXPECT_FLOAT_EQ(verts[index[f * 3] * 3], tris[faces[f] * 9]);
  }
}

namespace {

void Write(void* handle, const void* buffer, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(handle);
  out->insert(out->end(), static_cast<const unsigned char*>(buffer), static_cast<const unsigned char*>(buffer) + size);
}

struct Source {
  const std::vector<unsigned char>* data;
  size_t pos = 0;
};

// Reads what there is and leaves zeros past the end, as a stream that ran short.
void Read(void* handle, void* buffer, int size) {
  auto* src = static_cast<Source*>(handle);
  size_t n = std::min<size_t>(size_t(size), src->data->size() - std::min(src->pos, src->data->size()));
  std::memset(buffer, 0, size_t(size));
  if (n) std::memcpy(buffer, src->data->data() + src->pos, n);
  src->pos += size_t(size);
}

std::vector<unsigned char> Save(const NewtonCollision* c) {
  std::vector<unsigned char> out;
  NewtonCollisionSerialize(c, Write, &out);
  return out;
}

NewtonCollision* Load(NewtonWorld* w, const std::vector<unsigned char>& bytes) {
  Source src{&bytes};
  return NewtonCreateCollisionFromSerialization(w, Read, &src);
}

}  // namespace

TEST(PhysicsLib, PhyFilesRoundTripAndRejectDamage) {
  Scene s;
  auto up = scene::Upright(0, 2, 0);
  NewtonCollision* parts[] = {s.Keep(NewtonCreateSphere(s.world, 1, 1, 1, nullptr)),
                              s.Keep(NewtonCreateCylinder(s.world, 0.5f, 2, up.data()))};
  std::vector<unsigned short> heights = {0, 10, 20, 30, 40, 50, 60, 70, 80};
  std::vector<char> attrs(9, 1);
  std::vector<float> tri = {0, 0, 0, 0, 0, 1, 1, 0, 0};
  std::vector<NewtonCollision*> shapes = {
      s.Keep(NewtonCreateBox(s.world, 1, 2, 3, nullptr)),
      s.Keep(NewtonCreateSphere(s.world, 2, 1, 1.5f, up.data())),  // an ellipsoid, turned and offset
      s.Keep(NewtonCreateCompoundCollision(s.world, 2, parts)),
      s.Keep(TreeOf(s.world, tri, {5})),
      s.Keep(NewtonCreateHeightFieldCollision(s.world, 3, 3, 0, heights.data(), attrs.data(), 2, 0.5f)),
      s.Keep(NewtonCreateNull(s.world)),
  };
  for (NewtonCollision* shape : shapes) {
    auto first = Save(shape);
    NewtonCollision* loaded = s.Keep(Load(s.world, first));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Save(loaded), first);
    float d[3] = {0.3f, 0.8f, -0.5f}, a[3], b[3];
    NewtonCollisionSupportVertex(shape, d, a);
    NewtonCollisionSupportVertex(loaded, d, b);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(a[k], b[k]);
    for (size_t cut : {size_t(0), size_t(3), first.size() / 2, first.size() - 1}) {
      std::vector<unsigned char> shorter(first.begin(), first.begin() + long(cut));
      EXPECT_EQ(Load(s.world, shorter), nullptr) << "cut at " << cut;
    }
    auto flipped = first;
    flipped[flipped.size() / 2] ^= 0x40;
    EXPECT_EQ(Load(s.world, flipped), nullptr);
  }
}

TEST(PhysicsLib, PrimitivesHaveTheirSizeAndMassProperties) {
  Scene s;
  auto up = scene::Upright();
  struct Case {
    NewtonCollision* shape;
    float top;      // support along +Y
    float side;     // support along +X
    float iyy;      // inertia per unit mass about Y
  };
  for (const Case& c : {
           Case{s.Keep(NewtonCreateBox(s.world, 2, 4, 6, nullptr)), 2, 1, (4 + 36) / 12.0f},
           Case{s.Keep(NewtonCreateSphere(s.world, 1.5f, 1.5f, 1.5f, nullptr)), 1.5f, 1.5f, 0.4f * 2.25f},
           Case{s.Keep(NewtonCreateCylinder(s.world, 0.5f, 3, up.data())), 1.5f, 0.5f, 0.125f},
           Case{s.Keep(NewtonCreateCapsule(s.world, 0.5f, 3, up.data())), 1.5f, 0.5f, 0.125f},
       }) {
    float y[3] = {0, 1, 0}, x[3] = {1, 0, 0}, p[3], inertia[3], origin[3];
    NewtonCollisionSupportVertex(c.shape, y, p);
    EXPECT_NEAR(p[1], c.top, 1e-4f);
    NewtonCollisionSupportVertex(c.shape, x, p);
    EXPECT_NEAR(p[0], c.side, 1e-4f);
    NewtonConvexCollisionCalculateInertialMatrix(c.shape, inertia, origin);
    EXPECT_NEAR(inertia[1], c.iyy, 1e-4f);
  }
  // An upright cylinder stands on the floor at its full height.
  s.Floor();
  NewtonBody* post = s.Add(s.Keep(NewtonCreateCylinder(s.world, 0.5f, 3, up.data())), 0, 3, 0, 1);
  s.Step(120);
  EXPECT_NEAR(Scene::Y(post), 1.5f, 0.05f);
  EXPECT_NEAR(Scene::Matrix(post)[5], 1, 0.01f);
}

TEST(PhysicsLib, DamagedPhyFilesNeverCrashTheReader) {
  Scene s;
  std::vector<float> tris = {0, 0, 0, 0, 0, 1, 1, 0, 0, 2, 0, 0, 2, 0, 1, 3, 0, 0};
  NewtonCollision* parts[] = {s.Keep(TreeOf(s.world, tris, {1, 2})), s.Keep(NewtonCreateBox(s.world, 1, 1, 1, nullptr))};
  auto good = Save(s.Keep(NewtonCreateCompoundCollision(s.world, 2, parts)));
  std::mt19937 rng(11);
  for (int i = 0; i < 800; ++i) {
    auto bad = good;
    int flips = 1 + int(rng() % 4);
    for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] = uint8_t(rng());
    if (rng() % 3 == 0) bad.resize(rng() % bad.size());
    if (bad == good) continue;
    NewtonCollision* c = Load(s.world, bad);
    EXPECT_EQ(c, nullptr) << "mutation " << i;
    if (c) NewtonReleaseCollision(s.world, c);
  }
}
