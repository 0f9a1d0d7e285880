// Mesh and model files: LoadMesh with its shared mesh resources, and
// LoadModel with levels of detail, shapes, keys and the level switch. A test
// reader serves the extension "tmsh": a file holds "<triangles> <height>"
// (or "fail"), and becomes a mesh of one surface with that many triangles
// over x, z in 0..1 at that height.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "MeshTestSupport.h"
#include "core/FileStream.h"
#include "core/MathTestUtil.h"
#include "core/TempDir.h"
#include "loaders/MeshLoader.h"
#include "mesh/MeshFunctions.h"
#include "mesh/MeshReference.h"
#include "mesh/Model.h"
#include "physics/Shape.h"
#include "resources/AbstractStream.h"
#include "resources/ZipFixture.h"
#include "core/Text.h"
#include "support/DamagedCopies.h"
#include "support/LogCapture.h"
#include "entity/Pivot.h"

namespace {

// Writes small mesh files to a temporary folder, loads them with LoadMesh and LoadModel, and
// checks the returned entities, the log lines and how often the reader ran. The reader is one
// object shared by all the tests; it notes the path and the current world of each call, so its
// notes must be cleared before a test counts reads. The base fixture does that and checks at
// teardown that no mesh or model reference is left, so a test has to free what it loads. The level
// fixture adds a three-level and a one-level model and moves a camera pivot to pick the level
// shown.
class TestMeshLoader : public TMeshLoader {
public:
  Ref<TMesh> Load(const std::string& path) override {
    // The call is noted before the stream is opened, so a read that fails still counts. The test
    // of failed loads relies on this when it expects two reads of a broken file.
    reads.push_back(path);
    worlds.push_back(TWorld::Current());
    Ref<TStream> in(ReadStream(path));
    if (!in) return nullptr;
    const std::string text = in->ReadLine();
    if (text.rfind("fail", 0) == 0) return nullptr;
    const int triangles = std::atoi(text.c_str());
    // The height is the text after the first space: "2 1.500000" gives 2 triangles at height 1.5.
    const float height = float(std::atof(text.substr(text.find(' ') + 1).c_str()));
    Ref<TMesh> mesh = CreateMesh();
    TSurface* s = CreateSurface(mesh);
    // Triangles share no vertices: the first uses indices 0, 1, 2 and the second 3, 4, 5. They all
    // lie on the same spot, so the number changes what CountTriangles reports but not the area
    // that a ray can hit.
    for (int t = 0; t < triangles; ++t) {
      const int v = s->AddVertex2(0, height, 0);
      s->AddVertex2(0, height, 1);
      s->AddVertex2(1, height, 0);
      s->AddTriangle(v, v + 1, v + 2);
    }
    s->UpdateAABB();
    mesh->UpdateLocalAABB();
    return mesh;
  }
  // How many reads of a path ending in name.
  int Reads(const std::string& name) const {
    int n = 0;
    // The length test must come first, because the sizes are unsigned and the subtraction would
    // wrap for a path shorter than name. The match is case-sensitive and needs no separator, so
    // "tree.tmsh" would also count a path ending in "bigtree.tmsh".
    for (const std::string& r : reads)
      if (r.size() >= name.size() && r.compare(r.size() - name.size(), name.size(), name) == 0) ++n;
    return n;
  }
  std::vector<std::string> reads;
  std::vector<TWorld*> worlds;
};

TestMeshLoader& Reader() {
  // The static initializer runs once, on the first call, so the extension is registered a single
  // time however many tests ask for the reader.
  static auto* loader = [] {
    auto* l = new TestMeshLoader();
    l->Retain();  // kept for the whole run, like the engine's own readers
    RegisterMeshLoader(l, "tmsh");
    return l;
  }();
  return *loader;
}

// The hidden master world and the reader exist before the objects are
// counted; every test gets fresh files.
class LoadingTest : public MeshWorldTest {
protected:
  void BeforeCounting() override {
    InitMeshLoaders();
    // The reader outlives the single test, so without this the counts would include reads made by
    // earlier tests.
    Reader().reads.clear();
    Reader().worlds.clear();
    ASSERT_NE(RequireMeshReferenceWorld(), nullptr);
  }
  // The test body has returned by now, so its local handles are gone. The maps are looked at after
  // the base teardown; an entry still there means that some instance or master kept its reference.
  void TearDown() override {
    MeshWorldTest::TearDown();
    EXPECT_TRUE(MeshReferenceMap().empty());
    EXPECT_TRUE(ModelReferenceMap().empty());
  }
  // A mesh file of the test format.
  std::string File(const std::string& name, int triangles, float height = 0) {
    // std::to_string writes a float with six decimals, so 4 triangles at height 1 become "4
    // 1.000000".
    return dir.Write(name, std::to_string(triangles) + " " + std::to_string(height) + "\n");
  }
  // Gives -1 for a null entity, an entity that is not a mesh, or a mesh without surfaces, so a
  // comparison fails cleanly instead of following a null pointer. Surface numbers start at 1.
  static int Triangles(TEntity* e) {
    TMesh* m = e ? e->AsMesh() : nullptr;
    return m && GetSurface(m, 1) ? GetSurface(m, 1)->CountTriangles() : -1;
  }

  TempDir dir;
};

TEST_F(LoadingTest, InstancesOfAFileShareTheMasterSurfacesAndTheReaderRunsOnce) {
  const std::string path = File("rock.tmsh", 2);
  const std::string apath = AbstractPath(path);
  LogCapture log;
  Ref<TMesh> a = LoadMesh(path);
  Ref<TMesh> b = LoadMesh(path);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.Get(), b.Get());
  // The two meshes are different entities, yet they hold the very same surface object, so a change
  // to the surface through one would show in the other.
  EXPECT_EQ(GetSurface(a, 1), GetSurface(b, 1));
  EXPECT_EQ(Reader().Reads("rock.tmsh"), 1);
  EXPECT_EQ(log.Count("Loading mesh \"" + apath + "\"..."), 1);
  // The reader ran in the hidden world; the instances live in the caller's.
  EXPECT_EQ(Reader().worlds.back(), MeshReferenceWorld().Get());
  // Loading makes the hidden world current while the reader runs, so the caller's world has to be
  // put back before LoadMesh returns.
  EXPECT_EQ(CurrentWorld(), world.Get());
  EXPECT_EQ(a->world.Get(), world.Get());
  // This plain pointer does not keep the reference alive. It may be followed while an instance
  // remains; after the last Free the test asks the registry by path instead.
  TMeshReference* ref = a->reference;
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->instancecount, 2);
  EXPECT_EQ(ref->mesh->world.Get(), MeshReferenceWorld().Get());
  EXPECT_EQ(MeshName(a), apath);
  EXPECT_EQ(TMeshReference::Find(UpperAscii(apath)), ref) << "lookups lower-case their key";

  // A copy of an instance is an instance; the master goes with the last.
  Ref<TEntity> c = b->Copy(1);
  EXPECT_EQ(ref->instancecount, 3);
  // Two of the three instances go here, which leaves the copy as the sole user. That is enough to
  // keep the reference registered and its master mesh usable.
  a->Free();
  b->Free();
  EXPECT_EQ(TMeshReference::Find(apath), ref);
  EXPECT_EQ(ref->mesh->GetKey("class"), "Mesh");
  c->Free();
  // The entry leaves the registry at the last Free, even though a, b and c still hold the freed
  // entities.
  EXPECT_EQ(TMeshReference::Find(apath), nullptr);
  a = b = nullptr;
  c = nullptr;
  EXPECT_TRUE(log.Has("Deleting mesh reference \"" + apath + "\""));
  // A later load reads the file again.
  Ref<TMesh> again = LoadMesh(path, nullptr, 0);
  EXPECT_EQ(Reader().Reads("rock.tmsh"), 2);
  again->Free();
}

TEST_F(LoadingTest, LoadMeshParentsTheInstanceAndKeepsTheMastersLocalTransform) {
  Ref<TPivot> parent(CreatePivot());
  parent->SetPosition(Vec3(5, 0, 0));
  const std::string path = File("post.tmsh", 1);
  for (int i = 0; i < 2; ++i) {  // first load and cached load
    // The first mesh stays a child of the parent when the local handle goes out of scope, so its
    // reference is still registered for the second pass.
    Ref<TMesh> m = LoadMesh(path, parent);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->parent.Get(), parent.Get());
    EXPECT_EQ(m->mat.Translation(), Vec3(5, 0, 0));
  }
  // Freeing the parent has to take both child meshes with it, or the reference would still be in
  // the map at teardown.
  parent->Free();
}

TEST_F(LoadingTest, LoadMeshFailuresWarnAndLeaveTheWorldAsItWas) {
  const std::string missing = dir / "missing.tmsh";
  const std::string unknown = dir.Write("model.xyz", "1 0\n");
  const std::string broken = dir.Write("broken.tmsh", "fail\n");
  struct Case {
    std::string path;
    int flags;
    std::string line;  // "" for none
  };
  // Flag 1 silences the warning for a missing file, but not the one for an unknown extension. The
  // warning for a missing file quotes the path as it was passed in, while the other two quote its
  // canonical form.
  const Case cases[] = {
      {missing, 0, "Warning: Failed to load mesh \"" + missing + "\": Path not found."},
      {missing, 1, ""},
      {unknown, 1, "Warning: Failed to load mesh \"" + AbstractPath(unknown) + "\": No loader available for extension."},
      {broken, 0, "Warning: Failed to load mesh \"" + AbstractPath(broken) + "\": Mesh loader failed."},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(LoadMesh(c.path, nullptr, c.flags), nullptr) << c.path;
    // A load that fails, at whatever stage, must also leave the caller's world current.
    EXPECT_EQ(CurrentWorld(), world.Get());
    if (c.line.empty())
      EXPECT_TRUE(log.lines.empty()) << log.Text();
    else
      EXPECT_TRUE(log.Has(c.line)) << log.Text();
  }
  // Failures are not cached: the reader runs again.
  EXPECT_EQ(LoadMesh(broken), nullptr);
  // One read comes from the table above and one from the call just made.
  EXPECT_EQ(Reader().Reads("broken.tmsh"), 2);
}

TEST_F(LoadingTest, ModelsReadTheirLevelSeriesUntilTheFirstMissingFile) {
  const std::string path = File("tree.tmsh", 4, 0);
  // Level files are named after the base file with "lod" and a number added. Here level 2 is
  // absent, so the search ends there: levels 0 and 1 are kept, and the existing level 3 file is
  // not opened.
  File("treelod1.tmsh", 2, 1);
  File("treelod3.tmsh", 1, 3);
  LogCapture log;
  Ref<TModel> model = LoadModel(path);
  ASSERT_TRUE(model);
  EXPECT_TRUE(log.Has("Loading model \"" + AbstractPath(path) + "\"..."));
  EXPECT_EQ(model->reference->LOD_count, 2);
  EXPECT_EQ(Reader().Reads("treelod3.tmsh"), 0);
  EXPECT_FALSE(log.HasPrefix("Warning")) << "a missing level file is silent: " << log.Text();
  EXPECT_EQ(Triangles(model->LODEntity[0]), 4);
  EXPECT_EQ(Triangles(model->LODEntity[1]), 2);
  // The coarsest level is shown and is the current one; the others hidden.
  EXPECT_EQ(model->currentLODEntity.Get(), model->LODEntity[1].Get());
  EXPECT_FALSE(model->LODEntity[1]->Hidden());
  EXPECT_TRUE(model->LODEntity[0]->Hidden());
  EXPECT_EQ(model->LODEntity[0]->model.Get(), model.Get());
  EXPECT_EQ(model->GetKey("class"), "Model");
  EXPECT_TRUE(world->models.Contains(model));
  EXPECT_TRUE(world->bodies.Contains(model));
  EXPECT_EQ(ModelName(model), AbstractPath(path));
  // The masters are hidden and out of the hidden world's mesh list.
  TEntity* master = model->reference->LODEntity[0];
  EXPECT_TRUE(master->Hidden());
  EXPECT_FALSE(MeshReferenceWorld()->meshes.Contains(master));

  // A second load reads and logs nothing and shares everything.
  LogCapture second;
  // The first model is still alive, so its reference, shape and surfaces are found in memory.
  Ref<TModel> other = LoadModel(path);
  EXPECT_TRUE(second.lines.empty()) << second.Text();
  EXPECT_EQ(Reader().Reads("tree.tmsh"), 1);
  EXPECT_EQ(other->reference.Get(), model->reference.Get());
  EXPECT_EQ(other->shape.Get(), model->shape.Get());
  EXPECT_EQ(GetSurface(other->LODEntity[0]->AsMesh(), 1), GetSurface(model->LODEntity[0]->AsMesh(), 1));
  // Level distances live in the shared reference, so a value set through one instance is seen
  // through the other.
  SetModelLODDistance(other, 50, 0);
  EXPECT_EQ(model->reference->LODDistance[0], 50);
  {
    LogCapture bad;
    // Valid indices run from 0 to 7. Neither 8 nor -1 may write into the table, so the last slot
    // keeps its 100000.
    SetModelLODDistance(other, 7, 8);
    SetModelLODDistance(other, 7, -1);
    EXPECT_EQ(bad.Count("Warning: SetModelLODDistance: index 8 is outside 0..7; nothing changes"), 1);
    EXPECT_EQ(model->reference->LODDistance[7], 100000);
  }
  model->Free();
  other->Free();
}

TEST_F(LoadingTest, ModelFailuresWarnAndRegisterNothing) {
  LogCapture log;
  EXPECT_EQ(LoadModel(dir / "none.tmsh"), nullptr);
  EXPECT_TRUE(log.Has("Warning: Failed to load model \"" + (dir / "none.tmsh") + "\": Path not found."));
  const std::string broken = dir.Write("broken.tmsh", "fail\n");
  // A broken base file produces two warnings: one from the mesh load with the path and reason,
  // then a general one from the model load.
  EXPECT_EQ(LoadModel(broken), nullptr);
  EXPECT_TRUE(log.Has("Warning: Failed to load mesh \"" + AbstractPath(broken) + "\": Mesh loader failed."));
  EXPECT_TRUE(log.Has("Warning: Failed to load model."));
  EXPECT_EQ(CurrentWorld(), world.Get());
}

TEST_F(LoadingTest, ModelKeysComeFromTheIniFileBesideIt) {
  const std::string path = File("oak.tmsh", 1);
  // Key names are found in lower case, and quotes, outer spaces and the carriage return are
  // removed from values. A value ends at a second equals sign, so range becomes "near". The class
  // line is not taken over and the line without an equals sign is skipped, which leaves three
  // keys: name, range and mass.
  dir.Write("oak.ini",
            "Name = \"Big Tree\"\n"
            "class=Tree\n"
            "range=near=far\n"
            "no equals sign\n"
            "  Mass=  12 \r\n");
  Ref<TModel> model = LoadModel(path);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->GetKey("name"), "Big Tree");
  EXPECT_EQ(model->GetKey("range"), "near");
  EXPECT_EQ(model->GetKey("mass"), "12");
  EXPECT_EQ(model->GetKey("class"), "Model");
  EXPECT_EQ(model->reference->keys.size(), 3u);
  Ref<TModel> second = LoadModel(path);
  // The cached load gets the same keys, which are held by the shared reference.
  EXPECT_EQ(second->GetKey("name"), "Big Tree");
  model->Free();
  second->Free();
}

TEST_F(LoadingTest, AModelWithoutShapeFileCollidesAsATreeOfItsCoarsestLevel) {
  const std::string treePath = File("ledge.tmsh", 1, 0);
  File("ledgelod1.tmsh", 1, 3);
  const std::string boxPath = File("crate.tmsh", 1, 0);
  // A box of height 2 centred on the origin has its top at y = 1, while the crate's mesh lies at y
  // = 0. The height of the hit therefore tells which of the two was used.
  Ref<TShape> box = CreateShapeBox(2, 2, 2);
  ASSERT_EQ(box->Save(dir / "crate.phy"), 1);
  Ref<TModel> ledge = LoadModel(treePath);
  Ref<TModel> crate = LoadModel(boxPath);
  ASSERT_TRUE(ledge && crate);
  TVec3 position, normal;
  // The triangle's corners in x and z are (0,0), (0,1) and (1,0), so (0.2, 0.2) is inside it. The
  // ray falls from 10 to -10 and would reach level 1 at y = 3 or level 0 at y = 0. The later ray
  // at (5, 5) misses both.
  ASSERT_EQ(ledge->RayCast(Vec3(0.2f, 10, 0.2f), Vec3(0.2f, -10, 0.2f), position, normal, 0, 1), 1);
  EXPECT_NEAR(position.y, 3, 1e-4f) << "the coarsest level's triangle";
  EXPECT_EQ(ledge->RayCast(Vec3(5, 10, 5), Vec3(5, -10, 5), position, normal, 0, 1), 0);
  ASSERT_EQ(crate->RayCast(Vec3(0.5f, 10, 0.5f), Vec3(0.5f, -10, 0.5f), position, normal, 0, 1), 1);
  EXPECT_NEAR(position.y, 1, 1e-4f) << "the shape file's box";
  ledge->Free();
  crate->Free();
}

TEST_F(LoadingTest, AModelWithADamagedShapeFileCollidesAsATreeOfItsMesh) {
  Ref<TShape> box = CreateShapeBox(2, 2, 2);
  ASSERT_EQ(box->Save(dir / "good.phy"), 1);
  int n = 0;
  for (const DamagedCopy& c : DamagedCopiesOf(TempDir::Read(dir / "good.phy"))) {
    // A new name for each damaged copy gives each its own model reference, so the shape file is
    // read anew and not taken from an earlier load.
    const std::string name = "shelf" + std::to_string(n++);
    const std::string path = File(name + ".tmsh", 1, 3);
    dir.Write(name + ".phy", c.bytes);
    Ref<TModel> shelf = LoadModel(path);
    ASSERT_TRUE(shelf) << c.name;
    ASSERT_TRUE(shelf->shape) << c.name;
    TVec3 position, normal;
    ASSERT_EQ(shelf->RayCast(Vec3(0.2f, 10, 0.2f), Vec3(0.2f, -10, 0.2f), position, normal, 0, 1), 1) << c.name;
    // The saved box would be hit at y = 1 and the mesh is at y = 3, so the height shows that the
    // damaged file was rejected and the mesh took its place.
    EXPECT_NEAR(position.y, 3, 1e-4f) << c.name << ": the mesh's triangle, not a box";
    EXPECT_EQ(shelf->RayCast(Vec3(5, 10, 5), Vec3(5, -10, 5), position, normal, 0, 1), 0) << c.name;
    shelf->Free();
  }
}

TEST_F(LoadingTest, LoadModelParentsBothTheFirstAndTheCachedInstance) {
  const std::string path = File("lamp.tmsh", 1);
  Ref<TPivot> parent(CreatePivot());
  parent->SetPosition(Vec3(0, 7, 0));
  for (int i = 0; i < 2; ++i) {
    Ref<TModel> m = LoadModel(path, parent);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->parent.Get(), parent.Get());
    EXPECT_EQ(m->mat.Translation(), Vec3(0, 7, 0));
  }
  parent->Free();
}

// Every spelling of a mesh file, loose or in an archive, reaches the reader
// and the registries as the canonical path that AbstractPath gives it: one
// read and one reference per file, for meshes and models alike.
TEST_F(LoadingTest, EverySpellingOfAFileSharesOneReferenceUnderItsCanonicalPath) {
  File("Rocks/Big.TMSH", 2);
  // The archive entry holds the same text format as a loose file, here 3 triangles at height 0.
  ASSERT_TRUE(WriteZip(dir / "Data.PAK", {{"Models/Stone.TMSH", "3 0\n"}}));
  RegisterAbstractPath(dir.Path());
  struct Case { std::vector<std::string> spellings; std::string file; };
  for (const Case& c : std::vector<Case>{
           {{"abstract::big.tmsh", "ABSTRACT::Big.TMSH", dir / "Rocks/Big.TMSH", dir / "rocks\\.\\BIG.tmsh"}, "big.tmsh"},
           {{"abstract::stone.tmsh", "zip::" + dir / "Data.PAK//Models/Stone.TMSH",
             "ZIP::" + dir / "data.pak\\\\MODELS\\stone.tmsh"},
            "stone.tmsh"},
       }) {
    const std::string key = AbstractPath(c.spellings[0]);
    // Resolving a canonical path again must give the same path, or a key could not be used to look
    // itself up.
    ASSERT_EQ(AbstractPath(key), key);
    std::vector<Ref<TMesh>> meshes;
    for (const std::string& spelling : c.spellings) {
      meshes.push_back(LoadMesh(spelling));
      ASSERT_TRUE(meshes.back()) << spelling;
      EXPECT_EQ(MeshName(meshes.back()), key) << spelling;
    }
    // The name to count is in lower case because the reader receives the canonical path, and the
    // match in Reads is case-sensitive.
    EXPECT_EQ(Reader().Reads(c.file), 1);
    EXPECT_EQ(Reader().reads.back(), key) << "the reader opens the canonical path";
    EXPECT_EQ(MeshReferenceMap().count(key), 1u);
    for (Ref<TMesh>& m : meshes) m->Free();
  }
  Ref<TModel> a = LoadModel("Abstract::BIG.tmsh"), b = LoadModel(dir / "rocks/big.TMSH");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(ModelName(a), AbstractPath("abstract::big.tmsh"));
  EXPECT_EQ(ModelName(b), ModelName(a));
  EXPECT_EQ(ModelReferenceMap().size(), 1u);
  EXPECT_EQ(MeshReferenceMap().count(ModelName(a)), 1u) << "the model's level 0 is the mesh file's reference";
  a->Free();
  b->Free();
  // The folder was registered globally and not through an object the test owns, so it is taken out
  // again here.
  ClearAbstractPaths();
}

// A model of three levels (and one of a single level), with the camera at a
// distance along X.
class LevelTest : public LoadingTest {
protected:
  void SetUp() override {
    LoadingTest::SetUp();
    // The level files must exist before the base file is loaded, since LoadModel looks for them at
    // that moment. The levels have 3, 2 and 1 triangles.
    File("pinelod1.tmsh", 2);
    File("pinelod2.tmsh", 1);
    three = LoadModel(File("pine.tmsh", 3));
    one = LoadModel(File("bush.tmsh", 1));
    camera = CreatePivot();
  }
  void TearDown() override {
    // A test may have freed the model and cleared its handle already, hence the check. The models
    // must be gone before the base teardown looks at the reference maps.
    if (three) three->Free();
    if (one) one->Free();
    camera->Free();
    three = one = nullptr;
    camera = nullptr;
    world->modelDetail = 0;
    LoadingTest::TearDown();
  }
  // The level shown for the camera at distance d.
  int LevelAt(TModel* model, float d) {
    // The models start at the origin, so d is the distance itself. UpdateLOD is called directly,
    // which lets a test switch levels without rendering.
    camera->SetPosition(Vec3(d, 0, 0));
    model->UpdateLOD(camera);
    // An empty slot is ruled out first, so that it cannot match a model without a current level.
    // The result is -1 when no slot holds the current copy.
    for (int i = 0; i < MODEL_LOD_SLOTS; ++i)
      if (model->LODEntity[size_t(i)] && model->LODEntity[size_t(i)] == model->currentLODEntity) return i;
    return -1;
  }

  Ref<TModel> three, one;
  Ref<TPivot> camera;
};

TEST_F(LevelTest, LevelsSwitchAtTheDistancesOfTheTable) {
  ASSERT_EQ(three->LODCount(), 3);
  struct Case {
    int detail;
    float distance;
    int level;
  };
  // At detail 0 the levels change at 20 and 40. The detail is added to the level found by distance
  // and the sum is held within 0 to 2: detail 1 at 50 gives 2 + 1, held to 2, and detail -3 at 50
  // gives 2 - 3, held to 0.
  const Case cases[] = {
      {0, 5, 0},  {0, 19.5f, 0}, {0, 20, 1} /* FastSqrt(400) is 20.14 */, {0, 39, 1}, {0, 40, 2},
      {0, 5000, 2}, {1, 5, 1}, {1, 30, 2}, {1, 50, 2},
      // Mended: a negative detail stays at the finest level.
      {-3, 50, 0}, {-1, 50, 1},
  };
  for (const Case& c : cases) {
    world->modelDetail = c.detail;
    EXPECT_EQ(LevelAt(three, c.distance), c.level) << "detail " << c.detail << " at " << c.distance;
    // With one level there is nothing to switch to, so neither distance nor detail may move it
    // from 0.
    EXPECT_EQ(LevelAt(one, c.distance), 0) << "a single level at " << c.distance;
  }
}

TEST_F(LevelTest, ASwitchDetachesThePreviousCopyAndReattachesItAtTheModelWhenChosenAgain) {
  EXPECT_EQ(LevelAt(three, 100), 2);
  EXPECT_EQ(LevelAt(three, 1), 0);
  TEntity* coarse = three->LODEntity[2];
  EXPECT_TRUE(coarse->Hidden());
  EXPECT_EQ(coarse->parent.Get(), nullptr);
  EXPECT_FALSE(three->kids.Contains(coarse));
  // Moving the model carries its attached children along. The coarse copy has no parent now, so it
  // stays at the origin until a switch attaches it again and puts it at the model's place.
  three->SetPosition(Vec3(0, 0, 30));
  EXPECT_EQ(coarse->mat.Translation(), Vec3(0, 0, 0)) << "a detached copy stays behind";
  EXPECT_EQ(three->LODEntity[0]->mat.Translation(), Vec3(0, 0, 30));
  EXPECT_EQ(LevelAt(three, 200), 2);
  EXPECT_FALSE(coarse->Hidden());
  EXPECT_EQ(coarse->parent.Get(), three.Get());
  EXPECT_EQ(coarse->mat.Translation(), Vec3(0, 0, 30));
}

// A level copy the application freed stays freed: the switch passes over it
// to the nearest level still there, coarser first.
TEST_F(LevelTest, AFreedLevelCopyIsSkippedAndStaysFreed) {
  EXPECT_EQ(LevelAt(three, 100), 2);
  // The handle keeps the freed copy in memory, so its state can still be examined at the end of
  // the test.
  Ref<TEntity> middle = three->LODEntity[1];
  middle->Free();
  // Distance 30 asks for level 1. That copy is freed, so the coarser level 2 is taken before the
  // finer level 0.
  EXPECT_EQ(LevelAt(three, 30), 2);
  EXPECT_EQ(LevelAt(three, 1), 0);
  EXPECT_EQ(LevelAt(three, 30), 2);
  EXPECT_EQ(LevelAt(three, 1), 0);
  // Freeing the copy now shown: the next switch leaves it alone.
  Ref<TEntity> fine = three->LODEntity[0];
  fine->Free();
  // Level 0 is wanted and gone, and so is level 1, which leaves level 2 as the one remaining
  // choice.
  EXPECT_EQ(LevelAt(three, 1), 2);
  EXPECT_EQ(LevelAt(three, 30), 2);
  // A full render gives the engine the chance to put a freed copy back into a list or the graph;
  // the checks below show that it did not.
  world->Render(RENDER_ALL);
  for (TEntity* freed : {middle.Get(), fine.Get()}) {
    EXPECT_EQ(freed->valid, 0);
    EXPECT_EQ(freed->parent.Get(), nullptr);
    EXPECT_FALSE(three->kids.Contains(freed));
    EXPECT_FALSE(world->meshes.Contains(freed));
    EXPECT_TRUE(!freed->node || !freed->node->graph()) << "a freed copy is not filed in the graph";
  }
}

TEST_F(LevelTest, ChildrenOfAModelSitAtItsOrigin) {
  Ref<TPivot> pivot(CreatePivot(three));
  // The offset does not last: when the model moves, the child is placed at the model's own origin
  // and its local position reads zero.
  pivot->SetPosition(Vec3(4, 0, 0));
  three->SetPosition(Vec3(1, 2, 3));
  EXPECT_EQ(pivot->mat.Translation(), Vec3(1, 2, 3));
  EXPECT_EQ(pivot->position, Vec3(0, 0, 0));
  // FindChild searches the model and its level copies, not its other children.
  three->SetKey("name", "pine");
  pivot->SetKey("name", "pivot");
  three->LODEntity[1]->SetKey("name", "middle");
  EXPECT_EQ(three->FindChild("pine"), three.Get());
  EXPECT_EQ(three->FindChild("middle"), three->LODEntity[1].Get());
  EXPECT_EQ(three->FindChild("pivot"), nullptr);
}

TEST_F(LevelTest, SettersReachEveryLevelCopy) {
  three->SetViewDistance(10, 50, 1);
  three->SetColor(Vec4(1, 0, 0, 1), 1);
  three->SetCollisionType(3, 1);
  three->SetShadowRange(9, 1);
  three->SetShadowMode(0, 1);
  for (int i = 0; i < 3; ++i) {
    TEntity* copy = three->LODEntity[size_t(i)];
    EXPECT_EQ(copy->viewDistance1, 10);
    EXPECT_EQ(copy->viewDistance2, 50);
    EXPECT_EQ(copy->color, Vec4(1, 0, 0, 1));
    EXPECT_EQ(copy->collisionType, 3);
    EXPECT_EQ(copy->shadowdistance, 9);
    EXPECT_EQ(copy->castShadows, 0);
  }
  // Without recursion only the model changes.
  three->SetViewDistance(1, 2, 0);
  // The model takes the new value 2, while its copy still has the 50 from the recursive call
  // above.
  EXPECT_EQ(three->viewDistance2, 2);
  EXPECT_EQ(three->LODEntity[0]->viewDistance2, 50);
}

// Mended: the copies a switch detached go with the model too, so the
// resource, its masters and their mesh resources are all released.
TEST_F(LevelTest, FreeingTheLastInstanceReleasesEveryCopyAndTheResource) {
  const std::string apath = AbstractPath(dir / "pine.tmsh");
  Ref<TEntity> copied = three->Copy(1);
  Ref<TModel> copy(dynamic_cast<TModel*>(copied.Get()));
  ASSERT_TRUE(copy);
  // Dropping the general handle leaves copy as the test's one handle on the second instance.
  copied = nullptr;
  EXPECT_EQ(three->reference->instancecount, 2);
  // The count falls from 2 to 1, so the resource has to survive until the original model is freed
  // as well.
  copy->Free();
  copy = nullptr;
  EXPECT_EQ(LevelAt(three, 1), 0);  // the coarse copy is now detached
  // The test holds the three level copies itself, so it can still check them after the model has
  // freed them.
  std::vector<Ref<TEntity>> copies(three->LODEntity.begin(), three->LODEntity.begin() + 3);
  LogCapture log;
  three->Free();
  three = nullptr;
  for (const Ref<TEntity>& c : copies) {
    EXPECT_EQ(c->valid, 0);
    EXPECT_FALSE(world->entities.Contains(c));
  }
  // The test lets go of its own handles before it asks the registries whether anything remains.
  copies.clear();
  EXPECT_EQ(ModelReferenceMap().count(apath), 0u);
  EXPECT_EQ(TMeshReference::Find(apath), nullptr);
  EXPECT_TRUE(log.Has("Deleting model reference \"" + apath + "\"."));
}

TEST_F(LoadingTest, ModelsKeepAtMostEightLevels) {
  const std::string path = File("spire.tmsh", 10);
  // Level n gets 10 - n triangles, so the count identifies the level: 3 triangles mean level 7.
  // With the base file there are ten levels on disk; 0 to 7 fill the eight slots, and level 8
  // leads to the warning without being read.
  for (int n = 1; n <= 9; ++n) File("spirelod" + std::to_string(n) + ".tmsh", 10 - n);
  LogCapture log;
  Ref<TModel> model = LoadModel(path);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->reference->LOD_count, MODEL_LOD_SLOTS);
  EXPECT_EQ(Reader().Reads("spirelod8.tmsh"), 0);
  EXPECT_TRUE(log.HasPrefix("Warning: Model \"" + AbstractPath(path) + "\" has more than 8 levels of detail"));
  EXPECT_EQ(Triangles(model->currentLODEntity), 3) << "level 7 is the coarsest kept";
  model->Free();
}

}  // namespace
