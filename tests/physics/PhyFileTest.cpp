// Hostile .phy files: values no scene has, and counts the file cannot hold.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PhysicsTestSupport.h"
#include "core/TempDir.h"
#include "physics/BodyRef.h"
#include "physics/Shape.h"
#include "resources/AbstractStream.h"
#include "support/AllocCounter.h"
#include "support/LogCapture.h"

namespace {
// The library's shape kinds, as its files store them.
enum Kind : uint32_t { kBox = 0, kSphere = 2, kCylinder = 4, kCompound = 5, kTree = 9, kHeightField = 11 };

// Writes .phy bytes the way the library lays them out: "QPHY", version 1,
// the nodes, and an FNV-1a checksum of everything before it; so a crafted
// file passes every check but the one on its values or counts.
struct PhyWriter {
  std::string bytes = std::string("QPHY") + std::string("\x01\0\0\0", 4);

  PhyWriter& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char(uint8_t(v >> (8 * i))));
    return *this;
  }
  PhyWriter& F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  // A node's kind and its offset matrix: a rotation basis and a translation.
  PhyWriter& Node(Kind kind, const TVec3& t = Vec3(0, 0, 0), float basisScale = 1) {
    const float s = basisScale;
    return Node(kind, {s, 0, 0, 0, s, 0, 0, 0, s}, t);
  }
  // The same with the basis vectors i, j, k given one after the other.
  PhyWriter& Node(Kind kind, const std::array<float, 9>& basis, const TVec3& t = Vec3(0, 0, 0)) {
    U32(kind);
    for (int axis = 0; axis < 3; ++axis) {
      for (int k = 0; k < 3; ++k) F32(basis[size_t(axis * 3 + k)]);
      F32(0);
    }
    return F32(t.x).F32(t.y).F32(t.z).F32(1);
  }
  PhyWriter& Box(const TVec3& size, const TVec3& t = Vec3(0, 0, 0), float basisScale = 1) {
    return Node(kBox, t, basisScale).F32(size.x).F32(size.y).F32(size.z);
  }
  // Compounds `levels` deep of `children` each, down to unit boxes at the
  // compound's origin: children^levels leaves in a small file.
  PhyWriter& CompoundTree(int levels, uint32_t children) {
    if (levels == 0) return Box(Vec3(1, 1, 1));
    Node(kCompound).U32(children);
    for (uint32_t i = 0; i < children; ++i) CompoundTree(levels - 1, children);
    return *this;
  }
  // One triangle with the given corner.
  PhyWriter& Triangle(const TVec3& corner) {
    Node(kTree).U32(3).U32(1);
    for (float f : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, corner.x, corner.y, corner.z}) F32(f);
    return U32(0).U32(1).U32(2).U32(0);
  }
  // A flat 2 x 2 height field.
  PhyWriter& HeightField(float hscale, float vscale) {
    Node(kHeightField).U32(2).U32(2).U32(0).F32(hscale).F32(vscale);
    bytes.append(8, '\0');  // elevations
    bytes.append(4, '\0');  // cell attributes
    return *this;
  }
  std::string Done() const {
    uint32_t hash = 2166136261u;
    for (char c : bytes) hash = (hash ^ uint8_t(c)) * 16777619u;
    PhyWriter out = *this;
    return out.U32(hash).bytes;
  }
};

class PhyFileTest : public PhysicsTest {
protected:
  // Loads the file as a body and expects none, with the warning of a file
  // that yields no shape.
  static void ExpectRefused(const std::string& path) {
    LogCapture log;
    TBody* body = LoadBody(path);
    EXPECT_EQ(body, nullptr);
    EXPECT_TRUE(log.Has("Warning: Failed to load body \"" + AbstractPath(path) + "\".")) << log.Text();
    if (body) body->Free();
  }
  // Loads the file as a body of mass 1 that collides with the floor, placed
  // at p; Null when it does not load.
  static TBody* LoadPlaced(const std::string& path, const TVec3& p) {
    TBody* body = LoadBody(path);
    if (!body) return nullptr;
    body->SetMass(1);
    body->SetCollisionType(1, 0);
    body->SetPosition(p);
    return body;
  }

  TempDir dir;
};
}  // namespace

TEST_F(PhyFileTest, ValuesBeyondTheWorldAreRefusedLikeADamagedFile) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"box placed at 3e38", PhyWriter().Box(Vec3(1, 1, 1), Vec3(3e38f, 0, 0)).Done()},
      {"box placed 2000 km away", PhyWriter().Box(Vec3(1, 1, 1), Vec3(0, -2e6f, 0)).Done()},
      {"box turned by a basis of 3e38", PhyWriter().Box(Vec3(1, 1, 1), Vec3(0, 0, 0), 3e38f).Done()},
      {"box turned by a basis of 1e-30", PhyWriter().Box(Vec3(1, 1, 1), Vec3(0, 0, 0), 1e-30f).Done()},
      {"box 9000 km wide", PhyWriter().Box(Vec3(9e6f, 9e6f, 9e6f)).Done()},
      {"box 9000 km wide and flat", PhyWriter().Box(Vec3(9e6f, 1e-30f, 9e6f)).Done()},
      {"sphere of 9000 km", PhyWriter().Node(kSphere).F32(9e6f).F32(9e6f).F32(9e6f).Done()},
      {"cylinder 9000 km long", PhyWriter().Node(kCylinder).F32(1).F32(9e6f).Done()},
      {"compound with a part at 3e38",
       PhyWriter().Node(kCompound).U32(2).Box(Vec3(1, 1, 1)).Box(Vec3(1, 1, 1), Vec3(0, 3e38f, 0)).Done()},
      {"triangle with a corner at 3e38", PhyWriter().Triangle(Vec3(0, 3e38f, 0)).Done()},
      {"height field of 9000 km cells", PhyWriter().HeightField(9e6f, 1).Done()},
      {"height field of 9000 km steps", PhyWriter().HeightField(1, 9e6f).Done()},
  };
  ASSERT_EQ(cases[0].bytes.size(), 92u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("crafted.phy", c.bytes);
    LogCapture log;
    TBody* body = LoadBody(path);
    EXPECT_EQ(body, nullptr);
    EXPECT_TRUE(log.Has("Warning: Failed to load body \"" + AbstractPath(path) + "\".")) << log.Text();
    if (body) {
      // What such a shape does to a body: its first step leaves it NaN.
      body->SetMass(1);
      world->Update(1);
      EXPECT_TRUE(Finite(body->mat));
      body->Free();
    }
  }
  // Shapes as large and as far out as a scene may hold load and step.
  const std::string sane[] = {
      PhyWriter().Box(Vec3(1, 1, 1), Vec3(0, 0, 9e5f)).Done(),
      PhyWriter().Box(Vec3(1e5f, 10, 1e5f)).Done(),
      PhyWriter().Triangle(Vec3(0, 9e5f, 0)).Done(),
      PhyWriter().HeightField(1000, 10).Done(),
  };
  for (const std::string& bytes : sane) {
    TBody* body = LoadBody(dir.Write("sane.phy", bytes));
    ASSERT_NE(body, nullptr);
    body->SetMass(1);
    world->Update(1);
    EXPECT_TRUE(Finite(body->mat));
    body->Free();
  }
}

TEST_F(PhyFileTest, CountsBeyondTheFileAreRefusedBeforeTheirMemoryIsTaken) {
  // Headers whose counts claim far more than the bytes behind them.
  const std::string someSamples(1 << 20, '\x7f');
  const std::string threeVertices = PhyWriter().F32(0).F32(0).F32(0).F32(1).F32(0).F32(0).F32(0).F32(0).F32(1).bytes.substr(8);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"height field of 8192 x 8192 samples", PhyWriter().Node(kHeightField).U32(8192).U32(8192).U32(0).F32(1).F32(1).bytes},
      {"the same with a megabyte of them",
       PhyWriter().Node(kHeightField).U32(8192).U32(8192).U32(0).F32(1).F32(1).bytes + someSamples},
      {"tree of 4 million vertices and triangles", PhyWriter().Node(kTree).U32(1u << 22).U32(1u << 22).bytes},
      {"tree of 3 vertices and 4 million triangles",
       PhyWriter().Node(kTree).U32(3).U32(1u << 22).bytes + threeVertices},
      {"compound of 4096 parts", PhyWriter().Node(kCompound).U32(4096).bytes},
  };
  ASSERT_EQ(cases[0].bytes.size(), 96u);
  ASSERT_EQ(cases[2].bytes.size(), 84u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("claims.phy", c.bytes);
    AllocCounter::ResetLargest();
    AllocCounter::ResetPeakLive();
    const int64_t before = AllocCounter::Live();
    EXPECT_EQ(LoadShape(path), nullptr);
    // What the reader holds is of the order of the bytes the file has.
    const int64_t allowed = 4 * int64_t(c.bytes.size()) + (1 << 20);
    EXPECT_LT(AllocCounter::Largest(), allowed);
    EXPECT_LT(AllocCounter::PeakLive() - before, allowed);
  }
  // An honest 512 x 512 field with all its samples loads.
  PhyWriter field;
  field.Node(kHeightField).U32(512).U32(512).U32(0).F32(1).F32(0.01f);
  field.bytes += std::string(512 * 512 * 2, '\x10') + std::string(512 * 512, '\0');
  EXPECT_NE(LoadShape(dir.Write("field.phy", field.Done())), nullptr);
}

TEST_F(PhyFileTest, AnOffsetThatMirrorsIsRefusedLikeAScaledOne) {
  // A mirrored basis (determinant -1) is as far from a rotation as a scaled
  // one: the library's bodies only turn.
  struct Case {
    const char* name;
    std::array<float, 9> basis;
    bool loads;
  } cases[] = {
      {"z mirrored", {1, 0, 0, 0, 1, 0, 0, 0, -1}, false},
      {"every axis mirrored", {-1, 0, 0, 0, -1, 0, 0, 0, -1}, false},
      {"x and y swapped", {0, 1, 0, 1, 0, 0, 0, 0, 1}, false},
      {"a quarter turn about y", {0, 0, -1, 0, 1, 0, 1, 0, 0}, true},
      {"a half turn about z", {-1, 0, 0, 0, -1, 0, 0, 0, 1}, true},
  };
  Floor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool inCompound : {false, true}) {
      PhyWriter file;
      if (inCompound) file.Node(kCompound).U32(2).Box(Vec3(1, 1, 1));
      file.Node(kBox, c.basis).F32(1).F32(0.5f).F32(2);
      const std::string path = dir.Write(inCompound ? "compound.phy" : "box.phy", file.Done());
      if (!c.loads) {
        ExpectRefused(path);
        continue;
      }
      // It falls onto the floor and rests there, turned but unflattened.
      TBody* body = LoadPlaced(path, Vec3(0, 3, 0));
      ASSERT_NE(body, nullptr);
      for (int i = 0; i < 120; ++i) UpdateWorld(1);
      EXPECT_TRUE(Finite(body->mat));
      EXPECT_NEAR(std::fabs(body->mat.Determinant()), 1.0f, 1e-3f);
      EXPECT_GT(body->mat.ty, 0.0f);
      EXPECT_LT(body->mat.ty, 2.0f);
      body->Free();
    }
  }
}

TEST_F(PhyFileTest, AShapeOfMoreLeavesThanTheLibraryBuildsIsRefusedAndOneAtTheLimitLoads) {
  // 4,096 leaves (6 levels of 4) is the most one shape may have, however
  // they nest: a seventh level, or one box more beside the six levels, is
  // refused like a damaged file.
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
  } cases[] = {
      {"6 levels of 4", PhyWriter().CompoundTree(6, 4).Done(), true},
      {"1 level of 4096", PhyWriter().CompoundTree(1, 4096).Done(), true},
      {"7 levels of 4", PhyWriter().CompoundTree(7, 4).Done(), false},
      {"6 levels of 4 and a box", PhyWriter().Node(kCompound).U32(2).CompoundTree(6, 4).Box(Vec3(1, 1, 1)).Done(),
       false},
      {"8 levels of 4", PhyWriter().CompoundTree(8, 4).Done(), false},
  };
  Floor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("leaves.phy", c.bytes);
    if (!c.loads) {
      const int64_t before = AllocCounter::Count();
      ExpectRefused(path);
      // The reader stops at the first leaf too many: what it made is of the
      // order of the limit, not of the file's claim.
      EXPECT_LT(AllocCounter::Count() - before, 20000);
      continue;
    }
    // All 4,096 unit boxes lie on one another at the origin: set on the
    // floor, the body rests on it like one box (each box touching the floor
    // makes a contact pair of its own, so a few steps show it).
    TBody* body = LoadPlaced(path, Vec3(0, 0.5f, 0));
    ASSERT_NE(body, nullptr);
    for (int i = 0; i < 15; ++i) UpdateWorld(1);
    EXPECT_NEAR(body->mat.ty, 0.5f, 0.02f);
    EXPECT_LT(body->GetVelocity(1).Length(), 0.1f);
    body->Free();
  }
}
