// LoadMesh: its messages, the cache of master meshes, the quiet flag, the
// hidden world, the current world kept on every path; and the winding of
// loaded meshes on screen; picks of loaded meshes.
#include <GL/glew.h>

#include <sys/stat.h>

#include <cmath>

#include "core/Error.h"
#include "core/MathTestUtil.h"
#include "core/Text.h"
#include "gfx/Buffer.h"
#include "gfx/Shader.h"
#include "loaders/GmfReader.h"
#include "loaders/gl/LoaderGLSupport.h"
#include "mesh/MeshReference.h"
#include "mesh/Model.h"
#include "support/Boxes.h"
#include "support/FatalText.h"
#include "world/LinePick.h"

using namespace assetgen;
using loadertest::Save;

TEST_F(LoaderGL, PathsThatDoNotResolveOrHaveNoReaderAreReportedByTheQuietRule) {
  const std::string xyz = dir.Write("thing.xyz", "data");
  struct Case {
    std::string path;
    int flags;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {dir / "missing.gmf", 0, {"Warning: Failed to load mesh \"" + (dir / "missing.gmf") + "\": Path not found."}},
      {dir / "missing.gmf", 1, {}},
      {"abstract::nothing.obj", 0, {"Warning: Failed to load mesh \"abstract::nothing.obj\": Path not found."}},
      {xyz, 1, {"Warning: Failed to load mesh \"" + LowerAscii(xyz) + "\": No loader available for extension."}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(LoadMesh(c.path, nullptr, c.flags)) << c.path;
    EXPECT_EQ(log.lines, c.log) << c.path;
    EXPECT_EQ(CurrentWorld(), world.Get());
  }
}

// A path that names neither a file nor a folder (a FIFO, a device) is no
// missing path: the model and mesh loaders say what it is and that it is
// not read (a FIFO would block the read for good); a missing path is still
// not found.
TEST_F(LoaderGL, PathsOfNoFileAreReportedForWhatTheyAre) {
  const std::string fifo = dir / "pipe.gmf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = dir / "missing.gmf";
  struct Case {
    std::string path;
    const char* loader;  // "model" or "mesh"
    std::string says;
  };
  const std::vector<Case> cases = {
      {fifo, "model", "It is a FIFO, not a file; it is not read."},
      {fifo, "mesh", "It is a FIFO, not a file; it is not read."},
      {"/dev/null", "model", "It is a character device, not a file; it is not read."},
      {"/dev/null", "mesh", "It is a character device, not a file; it is not read."},
      {missing, "model", "Path not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.loader);
    LogCapture log;
    const bool model = std::strcmp(c.loader, "model") == 0;
    EXPECT_FALSE(model ? Ref<TEntity>(LoadModel(c.path)) : Ref<TEntity>(LoadMesh(c.path)));
    EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: Failed to load " + std::string(c.loader) + " \"" + c.path +
                                                  "\": " + c.says});
    EXPECT_EQ(CurrentWorld(), world.Get());
  }
}

TEST_F(LoaderGL, ASecondLoadIsAnInstanceOfTheSameMasterWithoutReading) {
  const std::string path = Save(dir, "Cube.GMF", WriteGmf(loadertest::GmfCube()));
  Ref<TEntity> parent = CreateMesh(nullptr);
  Ref<TMesh> first, second;
  {
    LogCapture log;
    first = LoadMesh(path, parent, 0);
    ASSERT_TRUE(first) << log.Text();
    EXPECT_EQ(log.lines, std::vector<std::string>{"Loading mesh \"" + LowerAscii(path) + "\"..."});
  }
  ASSERT_TRUE(MeshReferenceWorld());
  EXPECT_EQ(first->world.Get(), world.Get());
  EXPECT_EQ(first->parent.Get(), parent.Get());
  EXPECT_EQ(CurrentWorld(), world.Get());
  TMeshReference* ref = TMeshReference::Find(path);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->mesh->world.Get(), MeshReferenceWorld().Get()) << "the master lives in the hidden world";
  {
    LogCapture log;
    second = LoadMesh(LowerAscii(path));
    EXPECT_TRUE(log.lines.empty()) << log.Text();
  }
  ASSERT_TRUE(second);
  EXPECT_NE(first.Get(), second.Get());
  EXPECT_EQ(first->GetSurface(1), second->GetSurface(1));
  EXPECT_EQ(ref->instancecount, 2);
  first->Free();
  second->Free();
  EXPECT_FALSE(TMeshReference::Find(path)) << "the last instance takes the master with it";
}

TEST_F(LoaderGL, AFailedReadIsNotCachedAndTheCallersWorldStaysCurrent) {
  const std::string path = LowerAscii(Save(dir, "bad.gmf", {1, 0, 0, 0}));
  for (int attempt = 0; attempt < 2; ++attempt) {
    LogCapture log;
    EXPECT_FALSE(LoadMesh(path));
    EXPECT_TRUE(log.Has("Loading mesh \"" + path + "\"...")) << "attempt " << attempt << " ran the reader";
    EXPECT_TRUE(log.Has("Warning: Failed to load mesh \"" + path + "\": Mesh loader failed."));
    EXPECT_EQ(CurrentWorld(), world.Get());
    EXPECT_TRUE(MeshReferenceWorld());
    EXPECT_FALSE(TMeshReference::Find(path));
  }
  // A reader that raises leaves the caller's world current too.
  struct RaisingLoader : TMeshLoader {
    Ref<TMesh> Load(const std::string&) override { throw FatalError("The reader raised"); }
  };
  RegisterMeshLoader(new RaisingLoader(), "raises");
  const std::string raising = dir.Write("map.raises", "x");
  EXPECT_EQ(FatalText([&] { LoadMesh(raising); }), "The reader raised");
  EXPECT_EQ(CurrentWorld(), world.Get());
}

using loadertest::CentreBrightness;

// A cube loaded from each format shows its lit front, not the inside of its
// far side, when back faces are culled: windings and normals both survive
// the trip into the engine's space. The engine's own cube is the control.
TEST_F(LoaderGL, LoadedCubesShowTheirFrontWithBackFacesCulled) {
  Ref<TMesh> gmf = LoadMesh(Save(dir, "cube.gmf", WriteGmf(loadertest::GmfCube())));
  Ref<TMesh> obj = LoadMesh(Save(dir, "cube.obj", WriteObj(loadertest::ObjCube())));
  ASSERT_TRUE(gmf);
  ASSERT_TRUE(obj);
  // The GMF cube spans 0..1, the OBJ cube -0.5..0.5.
  const int gmfFront = CentreBrightness(gmf, Vec3(-0.5f, -0.5f, -0.5f));
  const int objFront = CentreBrightness(obj, Vec3(0, 0, 0));
  EXPECT_GT(gmfFront, 200);
  EXPECT_GT(objFront, 200);
  // Flipped, the same cube shows the unlit inside of its far face.
  for (TSurface* s : obj->surfaces) {
    s->Flip();
    s->Lock();
  }
  EXPECT_LT(CentreBrightness(obj, Vec3(0, 0, 0)), 30);
}

// A load leaves the surfaces' pick trees to the first pick; picks, ray tests
// and edits answer as they would with trees built at once.
TEST_F(LoaderGL, ALoadedMeshBuildsItsPickTreeAtTheFirstPickAndAgainAfterAnEdit) {
  world->usescenegraph = 0;  // every mesh is tested, without a render to file them
  struct Case {
    std::string file;
    std::vector<uint8_t> bytes;
    float nearZ;  // the cube's near face, in mesh space
  };
  const std::vector<Case> cases = {{"cube.obj", WriteObj(loadertest::ObjCube()), -0.5f},
                                   {"cube.gmf", WriteGmf(loadertest::GmfCube()), 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Ref<TMesh> mesh = LoadMesh(Save(dir, c.file, c.bytes));
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->surfaces.Count(), 1u);
    TSurface* s = mesh->GetSurface(1);
    EXPECT_EQ(s->newtonCollision, nullptr) << "the load built a tree nobody asked for";
    EXPECT_EQ(s->updateCollisionNeeded, 1);
    mesh->SetPosition(Vec3(0.25f, 0.25f, 5));

    TVec3 a = Vec3(0.5f, 0.5f, 0), b = Vec3(0.5f, 0.5f, 20);
    TPick* pick = LinePick(a, b);
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->entity.Get(), mesh.Get());
    EXPECT_EQ(pick->surface.Get(), s);
    EXPECT_NEAR(pick->z, 5 + c.nearZ, 1e-5f);
    const TVec3 normal = Vec3(pick->nx, pick->ny, pick->nz);
    EXPECT_NEAR(std::fabs(normal.z), 1, 1e-5f);
    NewtonCollision* tree = s->newtonCollision;
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(s->updateCollisionNeeded, 0);

    // A second pick uses the same tree; a miss beside the cube stays a miss.
    a = Vec3(0.5f, 0.5f, 0), b = Vec3(0.5f, 0.5f, 20);
    ASSERT_NE(LinePick(a, b), nullptr);
    EXPECT_EQ(s->newtonCollision, tree);
    TVec3 side = Vec3(3, 0.5f, 0), sideEnd = Vec3(3, 0.5f, 20);
    EXPECT_EQ(LinePick(side, sideEnd), nullptr);

    // The surface moves one unit away and two to the side: the next pick
    // sees it there, through a rebuilt tree.
    s->Translate(TVec3{2.5f, 0, 1});
    a = Vec3(0.5f, 0.5f, 0), b = Vec3(0.5f, 0.5f, 20);
    EXPECT_EQ(LinePick(a, b), nullptr);
    side = Vec3(3, 0.5f, 0), sideEnd = Vec3(3, 0.5f, 20);
    pick = LinePick(side, sideEnd);
    ASSERT_NE(pick, nullptr);
    EXPECT_NEAR(pick->z, 6 + c.nearZ, 1e-5f);
    EXPECT_TRUE(VecNear(Vec3(pick->nx, pick->ny, pick->nz), normal));

    // A moved vertex is seen too: the near face's corners pulled forward by
    // a quarter from the mesh's own surface edit.
    mesh->TranslateSurfaces(TVec3{0, 0, -0.25f});
    side = Vec3(3, 0.5f, 0), sideEnd = Vec3(3, 0.5f, 20);
    pick = LinePick(side, sideEnd);
    ASSERT_NE(pick, nullptr);
    EXPECT_NEAR(pick->z, 5.75f + c.nearZ, 1e-5f);

    // Box queries build and use the tree the same way.
    Ref<TSurface> copy(new TSurface());
    const float z = 0.75f + c.nearZ;
    EXPECT_EQ(s->Extract(Box(2.6f, 0.1f, z - 0.01f, 2.9f, 0.4f, z + 0.01f), copy), 2);
    PickResult = nullptr;
    mesh->Free();
  }
}
