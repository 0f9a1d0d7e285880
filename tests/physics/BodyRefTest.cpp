/*
 * Loads body files and checks that two loads of one file share a shape and a counted reference,
 * while failed loads leave no entry behind. The fixture saves a box shape in a temporary directory
 * and registers that directory, so the file can be reached by abstract or full path.
 */
#include "PhysicsTestSupport.h"
#include "core/MathTestUtil.h"
#include "core/TempDir.h"
#include "physics/BodyRef.h"
#include "resources/AbstractStream.h"
#include "support/LogCapture.h"
#include "entity/Pivot.h"

namespace {
class BodyRefTest : public PhysicsTest {
protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    ASSERT_EQ(CreateShapeBox(1, 2, 3)->Save(dir / "Crate.phy"), 1);
    RegisterAbstractPath(dir.Path());
  }
  void TearDown() override {
    ClearAbstractPaths();
    PhysicsTest::TearDown();
    // Runs after the base teardown, so an entry found here has outlived the whole cleanup.
    EXPECT_TRUE(BodyReferenceMap().empty());
  }
  TempDir dir;
};
}  // namespace

TEST_F(BodyRefTest, BodiesOfOneFileShareItsShapeAndCountOnOneReference) {
  TPivot* parent = CreatePivot();
  parent->SetPosition(Vec3(0, 5, 0));
  TBody* a = LoadBody("abstract::crate.phy", parent);
  ASSERT_NE(a, nullptr);
  // Another spelling of the same file, now damaged: a second read would fail.
  dir.Write("Crate.phy", "damaged");
  TBody* b = LoadBody(dir / "CRATE.PHY", parent);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->shape, b->shape);
  EXPECT_EQ(a->reference, b->reference);
  EXPECT_EQ(a->reference->refcount, 2);
  EXPECT_NE(a->newtonBody, b->newtonBody);
  EXPECT_EQ(a->path, AbstractPath("abstract::crate.phy"));
  EXPECT_EQ(BodyReferenceMap().size(), 1u);
  for (TBody* body : {a, b}) {
    EXPECT_EQ(body->parent, parent);
    EXPECT_TRUE(VecNear(body->mat.Translation(), Vec3(0, 5, 0)));
  }
  // The last body of the reference takes it out of the map: the next load reads again.
  a->Free();
  // Freeing a drops the count from 2 to 1, so the entry stays for b.
  EXPECT_EQ(BodyReferenceMap().size(), 1u);
  b->Free();
  EXPECT_TRUE(BodyReferenceMap().empty());
  LogCapture log;
  // The file is still damaged, so null shows it was read again, not served from the map.
  EXPECT_EQ(LoadBody(dir / "crate.phy"), nullptr);
  EXPECT_TRUE(log.HasPrefix("Warning: Failed to load body ")) << log.Text();
}

TEST_F(BodyRefTest, MissingAndDamagedFilesAreReportedAndKeptOutOfTheMap) {
  dir.Write("broken.phy", "QPHY and then nothing of use");
  LogCapture log;
  EXPECT_EQ(LoadBody("abstract::nothing.phy"), nullptr);
  EXPECT_TRUE(log.Has("Warning: Failed to load body \"abstract::nothing.phy\": Path not found.")) << log.Text();
  EXPECT_EQ(LoadBody(dir / "broken.phy"), nullptr);
  // Unlike the missing file, a damaged one is reported by its AbstractPath form and without a
  // reason.
  EXPECT_TRUE(log.Has("Warning: Failed to load body \"" + AbstractPath(dir / "broken.phy") + "\".")) << log.Text();
  EXPECT_TRUE(BodyReferenceMap().empty());
}
