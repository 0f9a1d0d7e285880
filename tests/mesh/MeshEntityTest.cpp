// Mesh entities without drawing: shared surfaces, boxes, ray tests, the
// geometry functions and the upkeep of the lights a mesh casts shadows into.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "MeshTestSupport.h"
#include "core/MathTestUtil.h"
#include "mesh/Batch.h"
#include "mesh/MeshFunctions.h"
#include "render/Light.h"
#include "support/FatalText.h"

namespace {

TEST_F(MeshWorldTest, CopiesShareTheirSurfacesSoAnEditShowsInEveryCopy) {
  Ref<TMesh> mesh = CreateMesh();
  Ref<TSurface> first = FlatTriangle(1);
  mesh->surfaces.AddLast(first);
  mesh->surfaces.AddLast(FlatTriangle(2));
  Ref<TEntity> copied = mesh->Copy(1);
  TMesh* copy = copied->AsMesh();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetKey("class"), "Mesh");
  EXPECT_EQ(GetSurface(copy, 1), first.Get());
  EXPECT_EQ(GetSurface(copy, 2), GetSurface(mesh, 2));
  EXPECT_EQ(CountSurfaces(copy), 2);
  EXPECT_EQ(GetSurface(copy, 0), nullptr);
  EXPECT_EQ(GetSurface(copy, 3), nullptr);
  copy->Scalet(Vec3(2, 3, 4));
  EXPECT_EQ(first->GetVertexPosition(1), Vec3(0, 3, 4));
  // The boxes of the mesh that was scaled follow; its surface boxes are shared.
  EXPECT_FLOAT_EQ(copy->localAABB->y1, 6);
  EXPECT_FLOAT_EQ(first->AABB.z1, 4);
  mesh->Free();
  copy->Free();
}

TEST_F(MeshWorldTest, LocalBoxIsTheUnionOfTheSurfaceBoxes) {
  Ref<TMesh> mesh = CreateMesh();
  EXPECT_EQ(mesh->localAABB->w, 0);
  mesh->UpdateLocalAABB();  // no surfaces: the box stays
  EXPECT_EQ(mesh->localAABB->x1, 0);
  Ref<TSurface> a = FlatTriangle(-2), b = FlatTriangle(3);
  b->Translate(Vec3(4, 0, 0));
  for (TSurface* s : {a.Get(), b.Get()}) {
    s->UpdateAABB();
    mesh->surfaces.AddLast(s);
  }
  mesh->UpdateLocalAABB();
  const TAABB& box = *mesh->localAABB;
  EXPECT_EQ(Vec3(box.x0, box.y0, box.z0), Vec3(0, -2, 0));
  EXPECT_EQ(Vec3(box.x1, box.y1, box.z1), Vec3(5, 3, 1));
  EXPECT_FLOAT_EQ(box.cy, 0.5f);
  mesh->SetPosition(Vec3(10, 0, 0));
  EXPECT_FLOAT_EQ(mesh->aabb.x0, 10);
  EXPECT_FLOAT_EQ(mesh->aabb.x1, 15);
  mesh->Free();
}

TEST_F(MeshWorldTest, RayCastTakesTheFirstSurfaceHitOrTheNearest) {
  // The surface added first lies farther along the ray than the second.
  Ref<TMesh> mesh = CreateMesh();
  mesh->surfaces.AddLast(FlatTriangle(-5));
  mesh->surfaces.AddLast(FlatTriangle(-2));
  for (TSurface* s : mesh->surfaces) s->UpdateAABB();
  TVec3 position, normal;
  const TVec3 from = Vec3(0.25f, 10, 0.25f), to = Vec3(0.25f, -10, 0.25f);
  ASSERT_EQ(mesh->RayCast(from, to, position, normal, 0, 0), 1);
  EXPECT_NEAR(position.y, -5, 1e-4f);
  ASSERT_EQ(mesh->RayCast(from, to, position, normal, 0, 1), 1);
  EXPECT_NEAR(position.y, -2, 1e-4f);
  EXPECT_EQ(mesh->RayCast(Vec3(5, 10, 5), Vec3(5, -10, 5), position, normal, 0, 1), 0);
  Ref<TMesh> empty = CreateMesh();
  EXPECT_EQ(empty->RayCast(from, to, position, normal, 0, 1), 0);
  mesh->Free();
  empty->Free();
}

TEST_F(MeshWorldTest, ShadowCastersNeedGeometryWithoutANonCastingMaterial) {
  Ref<TMaterial> casting = ShadowMaterial(1), plain = ShadowMaterial(0);
  struct Case {
    const char* label;
    std::vector<Ref<TSurface>> surfaces;
    int castShadows;
    int caster;
  };
  std::vector<Case> cases;
  cases.push_back({"no surfaces", {}, 1, 0});
  cases.push_back({"only surfaces without vertices", {Ref<TSurface>(new TSurface())}, 1, 0});
  cases.push_back({"a surface without material", {FlatTriangle(0)}, 1, 1});
  cases.push_back({"shadow mode 0", {FlatTriangle(0)}, 0, 0});
  cases.push_back({"a non-casting material", {FlatTriangle(0, plain)}, 1, 0});
  cases.push_back({"one casting material of two", {FlatTriangle(0, plain), FlatTriangle(1, casting)}, 1, 1});
  cases.push_back({"casting material without vertices",
                   {[&] {
                      Ref<TSurface> s(new TSurface());
                      s->material = casting;
                      return s;
                    }(),
                    FlatTriangle(0, plain)},
                   1,
                   0});
  for (Case& c : cases) {
    Ref<TMesh> mesh = CreateMesh();
    for (const Ref<TSurface>& s : c.surfaces) mesh->surfaces.AddLast(s);
    mesh->castShadows = c.castShadows;
    EXPECT_EQ(mesh->IsShadowCaster(), c.caster) << c.label;
    // Only casters join the world's update list, and only they are marked.
    mesh->SetPosition(Vec3(1, 0, 0));
    EXPECT_EQ(world->meshupdatemap.Contains(mesh), c.caster == 1) << c.label;
    EXPECT_EQ(mesh->addedToUpdateList, c.caster) << c.label;
    // A freed mesh leaves the list at once: a world that is never rendered
    // (the masters' world) would keep it there for good.
    mesh->Free();
    EXPECT_FALSE(world->meshupdatemap.Contains(mesh)) << c.label;
  }
  world->meshupdatemap.Clear();
}

// A light over the origin, a mesh in its reach, both in the scene graph.
class MeshLightTest : public MeshWorldTest {
protected:
  void SetUp() override {
    MeshWorldTest::SetUp();
    light = new TPointLight();
    light->localAABB = Box(-20, -20, -20, 20, 20, 20);
    light->SetPosition(Vec3(0, 0, 0));
    mesh = CreateMesh();
    mesh->surfaces.AddLast(FlatTriangle(0));
    mesh->UpdateLocalAABB();
    mesh->SetPosition(Vec3(2, 0, 0));
    world->Render(RENDER_ALL);
  }
  void TearDown() override {
    light = nullptr;
    mesh = nullptr;
    MeshWorldTest::TearDown();
  }
  // Both sides of the link agree, and say whether the mesh is linked.
  bool Linked() {
    const bool meshSide = mesh->affectedLights.count(light) == 1;
    const bool lightSide = light->affectedMeshes.count(mesh) == 1;
    EXPECT_EQ(meshSide, lightSide);
    return meshSide && lightSide;
  }
  static TAABB Box(float x0, float y0, float z0, float x1, float y1, float z1) {
    TAABB b;
    b.x0 = x0, b.y0 = y0, b.z0 = z0, b.x1 = x1, b.y1 = y1, b.z1 = z1;
    b.Update();
    return b;
  }

  Ref<TPointLight> light;
  Ref<TMesh> mesh;
};

TEST_F(MeshLightTest, ARenderLinksAMovedCasterWithTheLightsInItsReach) {
  ASSERT_TRUE(Linked());
  light->drawShadowNeeded = 0;
  mesh->SetPosition(Vec3(100, 0, 0));  // out of reach
  world->Render(RENDER_ALL);
  EXPECT_FALSE(Linked());
  EXPECT_EQ(light->drawShadowNeeded, 1) << "the light lost a caster";
  light->drawShadowNeeded = 0;
  mesh->SetPosition(Vec3(3, 0, 0));
  world->Render(RENDER_ALL);
  EXPECT_TRUE(Linked());
  EXPECT_EQ(light->drawShadowNeeded, 1);
  mesh->Free();
  light->Free();
}

// Mended: every way out of a light's shadow (no shadow mode, a material that
// casts none, hiding, freeing) unlinks the mesh on both sides and marks the
// light stale, and every way back in links it again at the next render
// whether or not the mesh moved.
TEST_F(MeshLightTest, EveryWayOutOfTheShadowUnlinksAndEveryWayBackRelinks) {
  Ref<TMaterial> plain = ShadowMaterial(0), casting = ShadowMaterial(1);
  struct Step {
    const char* label;
    void (*out)(TMesh*, TMaterial*);
    void (*back)(TMesh*, TMaterial*);
  };
  const Step steps[] = {
      {"shadow mode", [](TMesh* m, TMaterial*) { m->SetShadowMode(0, 1); },
       [](TMesh* m, TMaterial*) { m->SetShadowMode(1, 1); }},
      {"material", [](TMesh* m, TMaterial* p) { m->Paint(p, 1); },
       [](TMesh* m, TMaterial*) { m->Paint(nullptr, 1); }},
      {"hide", [](TMesh* m, TMaterial*) { m->Hide(); }, [](TMesh* m, TMaterial*) { m->Show(); }},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(Linked()) << step.label;
    light->drawShadowNeeded = 0;
    step.out(mesh, plain);
    EXPECT_FALSE(Linked()) << step.label;
    EXPECT_EQ(light->drawShadowNeeded, 1) << step.label;
    step.back(mesh, casting);
    world->Render(RENDER_ALL);
    EXPECT_TRUE(Linked()) << step.label;
  }
  // A casting material keeps the mesh linked.
  mesh->Paint(casting, 1);
  world->Render(RENDER_ALL);
  EXPECT_TRUE(Linked());
  light->drawShadowNeeded = 0;
  mesh->Free();
  EXPECT_TRUE(light->affectedMeshes.empty());
  EXPECT_EQ(light->drawShadowNeeded, 1);
  light->Free();
}

// Mended: a light that casts no shadows, met first in the scene graph, does
// not end the search for the lights after it.
TEST_F(MeshLightTest, LightsWithoutShadowsDoNotHideTheLightsAfterThem) {
  std::vector<Ref<TPointLight>> dark;
  for (int i = 0; i < 3; ++i) {
    Ref<TPointLight> l(new TPointLight());
    l->castShadows = 0;
    l->localAABB = light->localAABB;
    l->SetPosition(Vec3(float(i), 0, 0));
    dark.push_back(l);
  }
  // One more casting light after the dark ones.
  Ref<TPointLight> late(new TPointLight());
  late->localAABB = light->localAABB;
  late->SetPosition(Vec3(1, 1, 0));
  mesh->SetPosition(Vec3(2, 1, 0));
  world->Render(RENDER_ALL);
  EXPECT_TRUE(Linked());
  EXPECT_EQ(mesh->affectedLights.count(late), 1u);
  EXPECT_EQ(mesh->affectedLights.size(), 2u);
  mesh->Free();
  for (TPointLight* l : dark) l->Free();
  late->Free();
  light->Free();
}

TEST_F(MeshLightTest, AMeshThatCastsNoShadowsStaysOutOfTheUpdateListAndItsLights) {
  Ref<TMesh> other = CreateMesh();
  other->surfaces.AddLast(FlatTriangle(0));
  other->SetShadowMode(0, 1);
  world->Render(RENDER_ALL);
  other->SetPosition(Vec3(1, 0, 0));
  EXPECT_FALSE(world->meshupdatemap.Contains(other));
  world->Render(RENDER_ALL);
  EXPECT_TRUE(other->affectedLights.empty());
  light->drawShadowNeeded = 0;
  other->RefreshAffectedLights();
  other->ClearAffectedLights();
  EXPECT_EQ(light->drawShadowNeeded, 0);
  other->Free();
  mesh->Free();
  light->Free();
}

TEST_F(MeshWorldTest, CreateMeshWithAParentSitsAtItsOrigin) {
  Ref<TMesh> parent = CreateMesh();
  parent->SetPosition(Vec3(3, 4, 5));
  parent->SetRotation(Vec3(0, 90, 0));
  Ref<TMesh> child = CreateMesh(parent);
  EXPECT_EQ(child->parent.Get(), parent.Get());
  EXPECT_EQ(child->position, Vec3(0, 0, 0));
  EXPECT_EQ(child->mat.Translation(), Vec3(3, 4, 5));
  EXPECT_TRUE(world->meshes.Contains(child));
  parent->Free();
}

TEST_F(MeshWorldTest, AddMeshMergesEverySurfaceIntoTheSurfaceOfTheSourceEntitysMaterial) {
  Ref<TMaterial> red = ShadowMaterial(1);
  Ref<TMesh> src = CreateMesh();
  src->surfaces.AddLast(FlatTriangle(1, red));
  src->surfaces.AddLast(FlatTriangle(2));
  Ref<TMesh> dst = CreateMesh();
  AddMesh(src, dst);
  ASSERT_EQ(CountSurfaces(dst), 1);
  TSurface* merged = GetSurface(dst, 1);
  EXPECT_EQ(merged->material.Get(), nullptr);
  EXPECT_EQ(merged->CountTriangles(), 2);
  EXPECT_EQ(merged->GetVertexPosition(3), Vec3(0, 2, 0));
  EXPECT_FLOAT_EQ(dst->localAABB->y1, 2);
  // With the source painted, a second surface of that material is made.
  src->material = red;
  AddMesh(src, dst);
  ASSERT_EQ(CountSurfaces(dst), 2);
  EXPECT_EQ(GetSurface(dst, 2)->material.Get(), red.Get());
  EXPECT_EQ(FindSurface(dst, red), GetSurface(dst, 2));
  EXPECT_EQ(FindSurface(dst, nullptr), merged);
  EXPECT_EQ(FatalText([&] { AddMesh(src, nullptr); }),
            "Attempt to access field or method of Null object in AddMesh");
  src->Free();
  dst->Free();
}

TEST_F(MeshWorldTest, DecalsCutTheTrianglesAroundAPointAndMapItsBoxOntoTheirUVs) {
  // A 4 x 4 grid of cells in the plane y = 0.
  Ref<TSurface> ground(new TSurface());
  for (int z = 0; z <= 4; ++z)
    for (int x = 0; x <= 4; ++x) ground->AddVertex2(float(x), 0, float(z), 0, 1, 0);
  for (int z = 0; z < 4; ++z)
    for (int x = 0; x < 4; ++x) {
      const int a = z * 5 + x;
      ground->AddTriangle(a, a + 5, a + 1);
      ground->AddTriangle(a + 1, a + 5, a + 6);
    }
  const TVec3 at = Vec3(1.5f, 0, 1.25f);
  Ref<TMesh> decal = CreateDecal(ground, at, 0.5f, 0);
  ASSERT_TRUE(decal);
  ASSERT_EQ(CountSurfaces(decal), 1);
  TSurface* cut = GetSurface(decal, 1);
  EXPECT_EQ(cut->material.Get(), nullptr);
  EXPECT_EQ(cut->indicearray.Get(), nullptr) << "decals are unindexed";
  EXPECT_GE(cut->CountVertices() / 3, 2);
  // Every UV is the position mapped from the box around `at` onto 0..1.
  for (int v = 0; v < cut->CountVertices(); ++v) {
    const TVec3 p = cut->GetVertexPosition(v);
    const TVec2 uv = cut->GetVertexTexCoords(v);
    EXPECT_NEAR(uv.x, (p.x - at.x) + 0.5f, 1e-5f);
    EXPECT_NEAR(uv.y, (p.z - at.z) + 0.5f, 1e-5f);
  }
  Ref<TMesh> limited = CreateDecal(ground, at, 0.5f, 1);
  ASSERT_TRUE(limited);
  EXPECT_EQ(GetSurface(limited, 1)->CountVertices(), 3);
  EXPECT_EQ(CreateDecal(ground, Vec3(50, 0, 50), 0.5f, 0), nullptr);
  EXPECT_EQ(CreateDecal(decal, at, 0.5f, 0), nullptr) << "a mesh is not a surface";
}

// A batch maps its room at its first use, whichever way it is reached:
// rows written through instancematrix() before any AddInstance (as a mesh
// layer fills its grid) are MaxInstances rows of zeros, and queueing then
// writes into the same room.
TEST(Batch, ItsRoomIsThereAtItsFirstUseEitherWay) {
  Ref<TBatch> batch(new TBatch());
  float* rows = batch->instancematrix();
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows[size_t(MaxInstances) * 16 - 1], 0.0f);
  rows[size_t(MaxInstances - 1) * 16 + 12] = 7.0f;
  EXPECT_EQ(batch->instanceAnimMatrixArray()[MaxInstances - 1], nullptr);
  batch->AddInstance(TMat4::FromTranslation(Vec3(3, 0, 0)), nullptr);
  EXPECT_EQ(batch->instancematrix(), rows);
  EXPECT_EQ(rows[12], 3.0f);
  EXPECT_EQ(rows[size_t(MaxInstances - 1) * 16 + 12], 7.0f);
  Ref<TBatch> queued(new TBatch());
  queued->AddInstance(TMat4::FromTranslation(Vec3(5, 0, 0)), nullptr);
  EXPECT_EQ(queued->instancematrix()[12], 5.0f);
  EXPECT_EQ(queued->instancematrix()[size_t(MaxInstances) * 16 - 1], 0.0f);
}

// Mended: instances beyond MaxInstances were dropped; the batch grows.
TEST(Batch, QueuesEveryInstanceAndForgetsThemOnClear) {
  Ref<TBatch> batch(new TBatch());
  const float bones[944] = {};
  const int count = 2 * MaxInstances + 1;
  for (int i = 0; i < count; ++i)
    batch->AddInstance(TMat4::FromTranslation(Vec3(float(i), 0, 0)), i == 2 || i == count - 1 ? bones : nullptr);
  ASSERT_EQ(batch->instance_count, count);
  for (int i : {0, MaxInstances - 1, MaxInstances, count - 1})
    EXPECT_EQ(batch->instancematrix()[size_t(i) * 16 + 12], float(i)) << "instance " << i;
  EXPECT_EQ(batch->instanceAnimMatrixArray()[2], bones);
  EXPECT_EQ(batch->instanceAnimMatrixArray()[3], nullptr);
  EXPECT_EQ(batch->instanceAnimMatrixArray()[MaxInstances], nullptr);
  EXPECT_EQ(batch->instanceAnimMatrixArray()[count - 1], bones);
  batch->Clear();
  EXPECT_EQ(batch->instance_count, 0);
  EXPECT_EQ(batch->sortdist, 8388610.0f);
  batch->AddInstance(TMat4::Identity(), nullptr);
  EXPECT_EQ(batch->instance_count, 1);
  EXPECT_EQ(batch->instanceAnimMatrixArray()[0], nullptr);
}

// Resident memory in bytes, from the kernel's count of pages.
long ResidentBytes() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

TEST(Batch, AnEmptyBatchTakesNoMemoryForItsRows) {
  // Every surface owns a batch with room for 10,000 instances (720 KB);
  // a scene of thousands of surfaces must not pay that until rows are
  // written, even after the heap has seen blocks that large come and go.
  { Ref<TBatch> warm(new TBatch()); }
  const long before = ResidentBytes();
  ASSERT_GT(before, 0);
  std::vector<Ref<TBatch>> batches;
  for (int i = 0; i < 400; ++i) batches.emplace_back(new TBatch());
  const long grown = ResidentBytes() - before;
  EXPECT_LT(grown, 400L * 720 * 1024 / 10) << "400 batches made " << grown << " bytes resident";
  // Rows written take their pages; the rest stay free.
  batches[0]->AddInstance(TMat4::Identity(), nullptr);
  EXPECT_EQ(batches[0]->instancematrix()[0], 1.0f);
  EXPECT_EQ(batches[0]->instancematrix()[16], 0.0f);
}

}  // namespace
