/*
 * Checks collision shapes by measuring them: the physics library is asked for a shape's farthest
 * points, and the box these span is compared with the expected size. The same measurement shows
 * whether a compound holds its parts and whether a shape read back from a file has kept its
 * geometry. Other tests cover saving and loading that must fail with 0 or null instead of raising,
 * and a shape shared by bodies of successive worlds. The engine has to be started with physics
 * before a shape is made, which the fixture does for each test.
 */
#include <string>

#include "PhysicsTestSupport.h"
#include "core/Error.h"
#include "core/MathTestUtil.h"
#include "core/Stream.h"
#include "core/TempDir.h"
#include "support/DamagedCopies.h"
#include "support/FullDisk.h"
#include "support/LogCapture.h"

namespace {
// The farthest point of the shape along dir.
TVec3 Support(TShape* shape, const TVec3& dir) {
  TVec3 p;
  NewtonCollisionSupportVertex(shape->newtonCollision, dir.Pointer(), p.Pointer());
  return p;
}

// The shape's box, from its farthest points along the six axis directions.
struct Extent {
  TVec3 lo, hi;
};
// Each query supplies a single coordinate, the one along its own direction. The other two are
// dropped because they are arbitrary: on a box, any point of the face is equally far along that
// axis.
Extent ExtentOf(TShape* shape) {
  return {Vec3(Support(shape, Vec3(-1, 0, 0)).x, Support(shape, Vec3(0, -1, 0)).y, Support(shape, Vec3(0, 0, -1)).z),
          Vec3(Support(shape, Vec3(1, 0, 0)).x, Support(shape, Vec3(0, 1, 0)).y, Support(shape, Vec3(0, 0, 1)).z)};
}

class ShapeTest : public ::testing::Test {
protected:
  void SetUp() override { StartEngineWithPhysics(); }
};
}  // namespace

TEST_F(ShapeTest, PrimitivesHaveTheirSizeAndUprightOnesStandAlongY) {
  // Half the height of 4, so the raised shapes stand with their base at y = 0 and their top at 4,
  // where the unraised cylinder reaches from -2 to 2.
  const float up[3] = {0, 2, 0};
  struct Case {
    const char* name;
    Ref<TShape> shape;
    TVec3 lo, hi;
  } cases[] = {
      {"box", CreateShapeBox(1, 2, 3), Vec3(-0.5f, -1, -1.5f), Vec3(0.5f, 1, 1.5f)},
      {"sphere", CreateShapeSphere(2), Vec3(-2, -2, -2), Vec3(2, 2, 2)},
      {"cylinder", CreateShapeCylinder(0.5f, 4), Vec3(-0.5f, -2, -0.5f), Vec3(0.5f, 2, 0.5f)},
      {"raised cylinder", CreateShapeCylinder(0.5f, 4, up), Vec3(-0.5f, 0, -0.5f), Vec3(0.5f, 4, 0.5f)},
      {"capsule", CreateShapeCapsule(0.5f, 4, up), Vec3(-0.5f, 0, -0.5f), Vec3(0.5f, 4, 0.5f)},
      {"chamfer cylinder", CreateShapeChamferCylinder(1, 0.5f), Vec3(-1, -0.25f, -1), Vec3(1, 0.25f, 1)},
      {"cone", CreateShapeCone(1, 3), Vec3(-1, -1.5f, -1), Vec3(1, 1.5f, 1)},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.shape->newtonCollision, nullptr) << c.name;
    const Extent e = ExtentOf(c.shape);
    EXPECT_TRUE(VecNear(e.lo, c.lo, 0.02f)) << c.name;
    EXPECT_TRUE(VecNear(e.hi, c.hi, 0.02f)) << c.name;
  }
  // Two calls make two shapes, each with a collision of its own.
  Ref<TShape> a = CreateShapeBox(1, 1, 1), b = CreateShapeBox(1, 1, 1);
  EXPECT_NE(a, b);
  EXPECT_NE(a->newtonCollision, b->newtonCollision);
}

TEST_F(ShapeTest, CompoundsRefuseAShapeWithoutCollision) {
  Ref<TShape> a = CreateShapeBox(1, 1, 1), b = CreateShapeSphere(1);
  // A shape made directly, not by one of the create functions, has no collision.
  Ref<TShape> empty(new TShape());
  TShape* good[] = {a, b};
  TShape* withEmpty[] = {a, empty, b};
  TShape* withNull[] = {a, nullptr};
  Ref<TShape> both = CreateShapeCompound(good, 2);
  ASSERT_NE(both, nullptr);
  // The sphere of radius 1 sets this corner, as the box reaches only 0.5; a compound that lost its
  // second part would measure 0.5.
  EXPECT_TRUE(VecNear(ExtentOf(both).hi, Vec3(1, 1, 1), 0.02f));
  EXPECT_EQ(CreateShapeCompound(withEmpty, 3), nullptr);
  EXPECT_EQ(CreateShapeCompound(withNull, 2), nullptr);
  EXPECT_EQ(CreateShapeCompound(good, -1), nullptr);
  // The parts stay their own shapes.
  a = nullptr;
  EXPECT_TRUE(VecNear(ExtentOf(both).lo, Vec3(-1, -1, -1), 0.02f));
}

TEST_F(ShapeTest, SavedShapesLoadWithTheSameGeometry) {
  TempDir dir;
  const float up[3] = {0, 1, 0};
  // The cylinder is raised by 1 and spans y 0 to 2, while the box spans -1 to 1. The compound
  // therefore reaches from -1 to 2, and a raise lost in the file would show in the extents.
  Ref<TShape> parts[] = {CreateShapeBox(1, 2, 3), CreateShapeCylinder(0.5f, 2, up)};
  // Plain pointers for the call; the references in parts keep the shapes alive.
  TShape* raw[] = {parts[0], parts[1]};
  Ref<TShape> compound = CreateShapeCompound(raw, 2);
  ASSERT_EQ(Save(compound, dir / "crate.phy"), 1);
  // The file is exactly what the library wrote through the callback.
  std::string written;
  // The library hands back the pointer given as its last argument, here the string. Data may
  // arrive in several pieces, so each is appended.
  struct Sink {
    static void Write(void* h, const void* buf, int n) {
      static_cast<std::string*>(h)->append(static_cast<const char*>(buf), size_t(n));
    }
  };
  NewtonCollisionSerialize(compound->newtonCollision, &Sink::Write, &written);
  EXPECT_EQ(TempDir::Read(dir / "crate.phy"), written);
  Ref<TShape> loaded = LoadShape(dir / "crate.phy");
  ASSERT_NE(loaded, nullptr);
  const Extent a = ExtentOf(compound), b = ExtentOf(loaded);
  EXPECT_TRUE(VecNear(a.lo, b.lo) && VecNear(a.hi, b.hi));
  // No collision, nothing to save; a folder that does not exist takes nothing.
  Ref<TShape> empty(new TShape());
  EXPECT_EQ(empty->Save(dir / "empty.phy"), 0);
  EXPECT_EQ(compound->Save(dir / "missing/folder/x.phy"), 0);
}

// A save that the disk cannot hold returns 0 and leaves no cut file; it does
// not raise, which would end the program over a file it could do without.
TEST_F(ShapeTest, ASaveOnAFullDiskReturnsZeroAndLeavesNoCutFile) {
  std::vector<Ref<TShape>> boxes;
  std::vector<TShape*> raw;
  for (int i = 0; i < 64; ++i) {
    // Heights run from 1 to 1.63, so no two parts are alike. The references in boxes own the
    // shapes, and raw only points at them.
    boxes.push_back(CreateShapeBox(1, 1 + float(i) * 0.01f, 1));
    raw.push_back(boxes.back().Get());
  }
  Ref<TShape> compound = CreateShapeCompound(raw.data(), int(raw.size()));
  ExpectWritesOnAFullDiskFailWhole({{"a compound of 64 boxes", [&](const std::string& path) {
                                       try {
                                         // True means the save claimed success, which is the wrong
                                         // answer on a full disk.
                                         return compound->Save(path) == 1;
                                       } catch (const FatalError&) {
                                         return true;  // raised instead of returning 0: counted as a wrong answer
                                       }
                                     }}});
}

TEST_F(ShapeTest, MissingShortOrDamagedFilesLoadAsNull) {
  TempDir dir;
  Ref<TShape> box = CreateShapeBox(1, 2, 3);
  ASSERT_EQ(box->Save(dir / "box.phy"), 1);
  const std::string good = TempDir::Read(dir / "box.phy");
  LogCapture log;
  EXPECT_EQ(LoadShape(dir / "nothing-here.phy"), nullptr);
  // Checked before the damaged copies are loaded, so it covers the missing file alone: that one
  // gives null without a word in the log.
  EXPECT_TRUE(log.lines.empty()) << log.Text();
  for (const DamagedCopy& c : DamagedCopiesOf(good)) {
    const std::string path = dir.Write(std::string(c.name) + ".phy", c.bytes);
    EXPECT_EQ(LoadShape(path), nullptr) << c.name;
  }
  // The untouched file still loads, so the nulls above come from the damage and not from a loader
  // that refuses everything.
  EXPECT_NE(LoadShape(dir / "box.phy"), nullptr);
}

TEST_F(ShapeTest, AStreamErrorDuringTheReadGivesNull) {
  // A stream that fails outright instead of falling short: the error stays
  // inside the shape loader.
  class FailingStream : public TStream {
  public:
    int64_t Read(void*, int64_t) override { throw FatalError("Error reading from stream"); }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Pos() override { return 0; }
    int64_t Seek(int64_t) override { return -1; }
    int64_t Size() override { return -1; }
    void Close() override {}
  };
  class FailingFactory : public TStreamFactory {
  public:
    // Ignores the address and returns a failing stream for whatever it is asked to open, so it
    // must be unregistered before anything else is loaded.
    TStream* CreateStream(const std::string&, const std::string&, const std::string&, bool, bool) override {
      return new FailingStream();
    }
  };
  Ref<FailingFactory> factory(new FailingFactory());
  RegisterStreamFactory(factory);
  EXPECT_EQ(LoadShape("failing::box.phy"), nullptr);
  UnregisterStreamFactory(factory);
}

TEST_F(ShapeTest, AShapeOutlivesTheWorldsWhoseBodiesUsedIt) {
  InitEngine();
  Ref<TShape> shape = CreateShapeBox(1, 1, 1);
  for (int i = 0; i < 2; ++i) {
    Ref<TWorld> world(new TWorld());
    // Needs the world made just above. The second pass puts the same shape into a new world after
    // the first has been freed.
    TBody* body = TBody::Create(shape);
    // With a mass the body falls. Ending below its starting height of 0 after two steps shows that
    // the shape really works in this world.
    body->SetMass(1);
    world->Update(2);
    EXPECT_LT(body->mat.ty, 0.0f);
    FreeWorld(world);
  }
  EXPECT_NE(shape->newtonCollision, nullptr);
}
