#include <algorithm>
#include <cmath>
#include <limits>

#include "world/WorldTestSupport.h"
#include "core/AppLog.h"
#include "core/MathTestUtil.h"
#include "mesh/MeshFunctions.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"
#include "support/LogCapture.h"

namespace {
// Keys at x = 0, 10, 20, ... with a yaw of 0, 10, 20, ... degrees.
std::shared_ptr<const std::vector<float>> Keys(int n) {
  auto keys = std::make_shared<std::vector<float>>();
  for (int i = 0; i < n; ++i) {
    const TQuat q = Vec3(0, float(10 * i), 0).ToQuat();
    keys->insert(keys->end(), {float(10 * i), 0, 0, q.x, q.y, q.z, q.w});
  }
  return keys;
}

// A mesh with one surface and a bone below it.
struct Rig {
  TMesh* mesh;
  TBone* bone;
};
Rig MakeRig() {
  TMesh* mesh = CreateMesh();
  // A triangle: a mesh with geometry casts shadows, so its bones queue it.
  Ref<TSurface> s(new TSurface());
  s->AddVertex2(0, 0, 0);
  s->AddVertex2(0, 1, 0);
  s->AddVertex2(1, 0, 0);
  s->AddTriangle(0, 1, 2);
  mesh->surfaces.AddLast(s);
  TBone* bone = CreateBone(mesh);
  bone->animkeys = Keys(5);
  bone->originalmatinverse = TMat4::Identity();
  bone->FixAnimMesh();
  return {mesh, bone};
}
}  // namespace

TEST_F(WorldTest, FramesWrapAndBlendBetweenKeys) {
  struct Case {
    float frame;
    float x;  // position between the keys' x = 10 * key
  };
  const Case cases[] = {
      {0, 0}, {2, 20}, {3.25f, 32.5f}, {4.5f, 5}, {4, 0}, {8.5f, 5},
      // Mended: frames outside the table stay inside it.
      {-0.5f, 35}, {-4, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 0}, {-1e9f, 0},
  };
  for (const Case& c : cases) {
    TPivot* e = CreatePivot();
    e->animkeys = Keys(5);
    e->SetFrame(c.frame, 1, 0, 0);
    EXPECT_NEAR(e->position.x, c.x, 1e-3f) << "frame " << c.frame;
    EXPECT_TRUE(std::isfinite(e->quaternion.w));
  }
}

TEST_F(WorldTest, ASingleKeyPosesThatKeyAndPassesTheFrameOn) {
  struct Case {
    float frame;
    float childX;  // the child's pose from its own five keys
  };
  const Case cases[] = {{0, 0}, {0.5f, 5}, {3, 30}, {6, 20}, {-2, 20},
                        {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases) {
    TPivot* e = CreatePivot();
    e->animkeys = std::make_shared<std::vector<float>>(std::vector<float>{1, 2, 3, 0, 0, 0, 1, 99});
    TPivot* child = CreatePivot(e);
    child->animkeys = Keys(5);
    e->SetFrame(c.frame, 1, 1, 0);
    EXPECT_EQ(e->position, (TVec3{1, 2, 3})) << c.frame;
    EXPECT_NEAR(child->position.x, c.childX, 1e-3f) << c.frame;
  }
}

TEST_F(WorldTest, BlendMovesFromTheCurrentPoseTowardTheKey) {
  TPivot* e = CreatePivot();
  e->animkeys = Keys(5);
  e->SetPosition(Vec3(100, 0, 0));
  e->SetFrame(2, 0, 0, 0);
  EXPECT_EQ(e->position, (TVec3{100, 0, 0}));
  e->SetFrame(2, 0.5f, 0, 0);
  EXPECT_NEAR(e->position.x, 60, 1e-4f);
  EXPECT_TRUE(SameRotation(e->quaternion, Vec3(0, 10, 0).ToQuat(), 1e-4f));
}

TEST_F(WorldTest, SetFrameWithoutTopLevelLeavesMatricesStale) {
  TPivot* root = CreatePivot();
  TPivot* child = CreatePivot(root);
  child->animkeys = Keys(5);
  root->SetFrame(2, 1, 1, 0);
  EXPECT_EQ(child->position.x, 20);
  EXPECT_EQ(child->mat.tx, 0);
  Animate(root, 2);
  EXPECT_EQ(child->mat.tx, 20);
}

TEST_F(WorldTest, BonesWriteTheirSlotOfTheMeshMatrices) {
  Rig rig = MakeRig();
  rig.bone->SetAnimMatrixIndex(3);
  rig.mesh->animMatrix.assign(944, 0);  // slot 0 was written while the bone had index 0
  rig.mesh->SetPosition(Vec3(0, 5, 0));
  Animate(rig.mesh, 1);
  const auto& am = rig.mesh->animMatrix;
  ASSERT_EQ(am.size(), 944u);
  EXPECT_EQ(am[63], 1.0f);
  EXPECT_NEAR(am[60], 10, 1e-4f);  // translation of the bone's global matrix
  EXPECT_NEAR(am[61], 5, 1e-4f);
  EXPECT_EQ(am[51], 0.0f);  // w of the i column stays 0
  for (int i = 0; i < 48; ++i) EXPECT_EQ(am[i], 0.0f);
  EXPECT_TRUE(world->meshupdatemap.Contains(rig.mesh));
  EXPECT_FALSE(rig.mesh->lastRenderMatrix);
}

// The skinning matrix is the bone's current matrix times the inverse of its
// rest matrix: a vertex of the rest pose follows the bone to its new place.
TEST_F(WorldTest, SkinningMatrixCarriesRestPoseVerticesToTheCurrentPose) {
  Rig rig = MakeRig();
  rig.bone->SetPosition(Vec3(5, 0, 0));
  rig.bone->originalmatinverse = rig.bone->mat.Inverse();
  const TVec3 vertex{6, 0, 1};  // (1, 0, 1) in the bone's rest space
  rig.bone->SetRotation(Vec3(0, 90, 0));
  rig.bone->SetPosition(Vec3(7, 2, 0));
  TMat4 skin;
  std::copy_n(rig.mesh->animMatrix.data(), 16, skin.Pointer());
  EXPECT_TRUE(VecNear(skin.TimesPoint(vertex), rig.bone->mat.TimesPoint(Vec3(1, 0, 1)), 1e-4f));
}

TEST_F(WorldTest, ABoneIndexBeyondTheTableIsRefused) {
  Rig rig = MakeRig();
  rig.bone->SetAnimMatrixIndex(58);
  {
    LogCapture log;
    EXPECT_EQ(rig.bone->SetAnimMatrixIndex(59), 0);
    EXPECT_EQ(rig.bone->SetAnimMatrixIndex(-1), 0);
    EXPECT_NE(log.Text().find("Warning: Bone index 59"), std::string::npos);
  }
  EXPECT_EQ(rig.bone->animMatrixIndex, 58);
  // A slot set around the check writes nothing.
  rig.bone->animMatrixIndex = 1000;
  Animate(rig.mesh, 2);
  EXPECT_EQ(rig.mesh->animMatrix.size(), 944u);
}

TEST_F(WorldTest, MovingABoneRefreshesOnlyItsSkinningMatrix) {
  Rig rig = MakeRig();
  static int calls;
  calls = 0;
  rig.bone->UpdateMatrixCallback = [](TEntity*) { return ++calls; };
  const TAABB box = rig.bone->aabb;
  rig.bone->SetPosition(Vec3(4, 0, 0));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(rig.bone->aabb, box);
  EXPECT_FALSE(rig.bone->nodeupdatelink);
  EXPECT_NEAR(rig.mesh->animMatrix[12], 4, 1e-5f);
}

TEST_F(WorldTest, CopyEntityRelinksBonesToTheCopiedMesh) {
  Rig rig = MakeRig();
  TBone* inner = CreateBone(rig.bone);
  inner->animkeys = Keys(3);
  inner->SetAnimMatrixIndex(1);
  rig.mesh->FixAnimMesh();
  Ref<TEntity> copy = CopyEntity(rig.mesh);
  TMesh* copied = copy->AsMesh();
  ASSERT_NE(copied, nullptr);
  ASSERT_EQ(copied->CountChildren(), 1);
  TEntity* bone = copied->GetChild(1);
  EXPECT_EQ(bone->GetKey("class"), "Bone");
  EXPECT_EQ(bone->animMesh.Get(), copied);
  EXPECT_EQ(bone->GetChild(1)->animMesh.Get(), copied);
  EXPECT_EQ(bone->GetChild(1)->animMatrixIndex, 1);
  EXPECT_EQ(bone->animkeys, rig.bone->animkeys);  // shared
  EXPECT_EQ(rig.bone->animMesh.Get(), rig.mesh);
  // Animating the copy writes the copy's matrices only.
  rig.mesh->animMatrix.assign(944, 0);
  Animate(copied, 2);
  EXPECT_NEAR(copied->animMatrix[12], 20, 1e-4f);
  EXPECT_EQ(rig.mesh->animMatrix[12], 0.0f);
}

// A mesh without surfaces between a bone and its skinned mesh (a group node)
// is passed over: the bone writes the matrices of the mesh that has geometry.
TEST_F(WorldTest, BonesSkinTheNearestMeshWithSurfacesAbove) {
  Rig rig = MakeRig();
  TMesh* group = CreateMesh(rig.mesh);
  TBone* bone = CreateBone(group);
  bone->animkeys = Keys(3);
  bone->SetAnimMatrixIndex(2);
  rig.mesh->FixAnimMesh();
  EXPECT_EQ(bone->animMesh.Get(), rig.mesh);
  Animate(rig.mesh, 1);
  EXPECT_NEAR(rig.mesh->animMatrix[32 + 12], 10, 1e-4f);
  EXPECT_TRUE(group->animMatrix.empty());
}

TEST_F(WorldTest, CopiesOfPivotsCarryStateAndOptionallyChildren) {
  TPivot* p = CreatePivot();
  CreatePivot(p)->SetKey("name", "a");
  CreatePivot(p)->SetKey("name", "b");
  p->SetPosition(Vec3(1, 2, 3));
  p->SetColor(Vec4(0.1f, 0.2f, 0.3f, 1), 0);
  p->Hide();
  p->SetKey("name", "root");
  Ref<TEntity> deep = p->Copy(1);
  Ref<TEntity> flat = p->Copy(0);
  EXPECT_EQ(deep->CountChildren(), 2);
  EXPECT_EQ(flat->CountChildren(), 0);
  EXPECT_EQ(deep->GetChild(2)->GetKey("name"), "b");
  EXPECT_EQ(deep->GetKey("class"), "Pivot");
  EXPECT_EQ(deep->_hidden, 1);
  EXPECT_EQ(deep->hierarchalhidestate, 0);
  EXPECT_EQ(deep->color, p->color);
  EXPECT_EQ(deep->mat, p->mat);
  p->SetKey("name", "changed");
  EXPECT_EQ(deep->GetKey("name"), "root");  // keys are copied, not shared
}
