// The GMF model reader on whole files: entities, surfaces and their fixed
// streams, keys, animation keys, bones, materials, and the blocks it refuses.
#include <GL/glew.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "core/Notify.h"
#include "core/Text.h"
#include "gfx/VertexArray.h"
#include "loaders/GmfReader.h"
#include "loaders/gl/LoaderGLSupport.h"
#include "entity/Pivot.h"

using namespace assetgen;
using loadertest::Save;

namespace {
// Tests built on this fixture go through real files: the model is written out under the test's dir
// and read back by the loader under test. Assertions then look at the loaded entities or at the
// captured log.
class GmfLoad : public LoaderGL {
protected:
  Ref<TMesh> Load(const GmfModel& model, const std::string& name = "m.gmf") {
    return LoadMeshGMF(Save(dir, name, WriteGmf(model)));
  }
};

// The bones form a chain, each the child of the one before and one unit above it, so the last of n
// bones lies at height n. With n = 0 the result is just the mesh with its cube surface.
GmfEntity Bones(int n) {
  GmfEntity mesh;
  mesh.surfaces = {loadertest::GmfCubeSurface()};
  GmfEntity* at = &mesh;
  for (int i = 0; i < n; ++i) {
    GmfEntity bone;
    bone.kind = assetgen::GMF_BONE;
    bone.matrix = TranslationMatrix(0, 1, 0);
    at->children.push_back(bone);
    // The pointer goes into a vector that receives no further child. Adding a sibling to it later
    // could move its elements and leave the pointer dangling.
    at = &at->children.back();
  }
  return mesh;
}

}  // namespace

// Key names are lowercased on reading while values keep their case, and lookups are exact. That is
// why "class" finds Crate and "Class" finds nothing.
TEST_F(GmfLoad, AMeshWithOneSurfaceLoadsLockedWithItsStreams) {
  GmfModel model = loadertest::GmfCube();
  model.entities[0].matrix = TranslationMatrix(1, 2, 3);
  model.entities[0].properties = {{"Class", "Crate"}, {"name", "Box One"}};
  // A second UV block goes to set 1; a third replaces it.
  auto& arrays = model.entities[0].surfaces[0].arrays;
  // The two blocks hold different values, so a U of 0.25 in set 1 can only come from the later
  // one.
  std::vector<Float2> uv1(24, Float2{0.5f, 0.5f}), uv2(24, Float2{0.25f, 0.75f});
  arrays.push_back(GmfTexCoords(uv1));
  arrays.push_back(GmfTexCoords(uv2));
  Ref<TMesh> mesh = Load(model);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->world.Get(), world.Get()) << "read straight into the current world";
  ASSERT_EQ(mesh->surfaces.Count(), 1u);
  TSurface* s = mesh->GetSurface(1);
  EXPECT_EQ(s->CountVertices(), 24);
  EXPECT_EQ(s->CountTriangles(), 12);
  EXPECT_NE(s->vertexarray->buffer, 0) << "locked";
  EXPECT_EQ(s->texcoordarray[1]->textureunit, 1);
  EXPECT_FLOAT_EQ(s->VertexU(3, 1), 0.25f);
  EXPECT_FLOAT_EQ(s->VertexV(3, 0), 1.0f);
  // The file carries no tangents. Their size is one per vertex at three floats, 24 x 12 = 288
  // bytes.
  EXPECT_EQ(s->tangentarray->data->Size(), 24u * 12) << "tangents computed on update";
  EXPECT_FLOAT_EQ(mesh->position.y, 2.0f);
  EXPECT_FLOAT_EQ(mesh->mat.tz, 3.0f);
  EXPECT_EQ(mesh->GetKey("class"), "Crate");
  EXPECT_EQ(mesh->GetKey("name"), "Box One");
  EXPECT_EQ(mesh->GetKey("Class"), "");
  ASSERT_TRUE(mesh->localAABB);
  // The box is in the mesh's own space. Had the matrix, which moves the mesh by 1 along x, been
  // applied to it, this edge would lie at 2.
  EXPECT_FLOAT_EQ(mesh->localAABB->x1, 1.0f);
  mesh->Free();
}

// The children of the first entity come before the later top-level ones, so the bone is child 1
// and the second entity is child 2.
TEST_F(GmfLoad, NodesAreMeshesAndLaterTopLevelEntitiesHangBelowTheFirst) {
  GmfModel model;
  GmfEntity node;
  node.kind = assetgen::GMF_NODE;
  node.surfaces = {loadertest::GmfCubeSurface()};
  GmfEntity second;
  second.matrix = TranslationMatrix(5, 0, 0);
  second.box = GmfBoxFromCorners({-1, -1, -1}, {2, 2, 2});
  GmfEntity animated;
  animated.kind = assetgen::GMF_BONE;
  animated.animationKeys = {IdentityMatrix, TranslationMatrix(1, 0, 0), TranslationMatrix(2, 0, 0)};
  node.children = {animated};
  model.entities = {node, second};
  Ref<TMesh> mesh = Load(model);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->surfaces.Count(), 1u);
  ASSERT_EQ(mesh->CountChildren(), 2);
  TEntity* bone = mesh->GetChild(1);
  ASSERT_TRUE(bone->animkeys);
  // Each animation key takes seven floats, so three keys make 21. The third starts at index 14
  // with the x of its translation, which is 2.
  EXPECT_EQ(bone->animkeys->size(), 21u);
  EXPECT_FLOAT_EQ((*bone->animkeys)[14], 2.0f);
  EXPECT_EQ(bone->animMesh.Get(), mesh.Get());
  TEntity* child = mesh->GetChild(2);
  ASSERT_TRUE(child->AsMesh());
  EXPECT_FLOAT_EQ(child->position.x, 5.0f);
  EXPECT_FLOAT_EQ(child->localAABB->x0, -1.0f) << "the file's box replaces the empty one";
  mesh->Free();
}

// Bones are numbered from 0 along the chain, so the last of 59 has index 58. Its height of 59 in
// world space is the sum of the one-unit steps of all the bones above it and its own.
TEST_F(GmfLoad, FiftyNineBonesLoadAndTheSixtiethIsRefused) {
  GmfModel model;
  model.entities = {Bones(59)};
  Ref<TMesh> mesh = Load(model, "59.gmf");
  ASSERT_TRUE(mesh);
  TEntity* last = mesh;
  while (last->CountChildren()) last = last->GetChild(1);
  EXPECT_EQ(last->animMatrixIndex, 58);
  EXPECT_NEAR(last->mat.ty, 59.0f, 1e-4f);
  EXPECT_TRUE(mesh->querylink) << "skinned meshes take occlusion queries";
  mesh->Free();

  // Hidden entities and those in the world are counted together, so a leftover shows up wherever
  // it ended. The count is taken after the first mesh is freed, since it would otherwise include
  // that one.
  const size_t before = HiddenEntities() + world->entities.Count();
  model.entities = {Bones(60)};
  LogCapture log;
  EXPECT_FALSE(Load(model, "60.gmf"));
  EXPECT_TRUE(log.Has("Warning: Mesh exceeds maximum number of bones (59 allow, mesh has 60).")) << log.Text();
  EXPECT_EQ(HiddenEntities() + world->entities.Count(), before) << "the refused hierarchy is freed";
}

// The extension loop is the outer one and the place loop the inner one. pebble has an image right
// beside the model, yet the .mat found through the abstract lookup wins, because all places are
// tried for .mat before any image type.
TEST_F(GmfLoad, MaterialNamesAreTriedByExtensionThenByPlace) {
  // The value as written (without extension), the model's folder, then the
  // abstract lookup, for .mat first, then the image types.
  const std::string mat = "zsort=0\n";
  const std::string other = dir.Write("other/rock.mat", mat);
  dir.Write("models/rock.mat", mat);
  dir.Write("assets/rock.mat", mat);
  dir.Write("assets/pebble.mat", mat);
  dir.Write("models/pebble.png", "not an image");
  // This has to come before the loads, as the pebble.mat case is found only through the registered
  // folder.
  RegisterAbstractPath(dir / "assets");
  struct Case {
    std::string value, expect;
  };
  const std::vector<Case> cases = {
      {dir / "other/rock.dds", other},           // as written wins
      {"rock.dds", dir / "models/rock.mat"},     // then the model's folder
      {"pebble.dds", dir / "assets/pebble.mat"}, // a .mat anywhere before an image
      {"textures/none.tga", ""},
      {"  .dds", ""},
  };
  for (const Case& c : cases) {
    GmfModel model = loadertest::GmfCube();
    model.entities[0].surfaces[0].properties = {{"material", c.value}};
    Ref<TMesh> mesh = LoadMeshGMF(Save(dir, "models/m.gmf", WriteGmf(model)));
    ASSERT_TRUE(mesh) << c.value;
    TSurface* s = mesh->GetSurface(1);
    // A surface without a material compares as an empty string. Material names hold the full path
    // in lower case, hence the lowering of the expected one.
    EXPECT_EQ(s->material ? s->material->name : std::string(), LowerAscii(c.expect)) << c.value;
    // The value is kept just as the file gave it, extension included, even when no material was
    // found for it.
    EXPECT_EQ(s->preferredMaterialName, c.value);
    mesh->Free();
  }
}

// Blocks that do not fit their stream or their node: the load gives Null,
// one warning names the file and offset, and nothing built stays behind.
TEST_F(GmfLoad, BlocksThatDoNotFitAreRefusedAndNothingStays) {
  // The cube has 24 vertices and 36 indices, with positions in arrays[0] and normals in arrays[1].
  // A lying count leaves the data alone: 25 vertices at 12 bytes need 300 while the block holds
  // 288. The normals cut to 20 vertices do fit their own count but no longer that of the
  // positions. Index 24 is the first one past 0 to 23.
  struct Case {
    const char* name;
    std::function<void(GmfSurface&)> damage;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"double positions", [](GmfSurface& s) { s.arrays[0].type = assetgen::GMF_DOUBLE; }, "has type 9 x 3, not float x 3"},
      {"two-component normals", [](GmfSurface& s) { s.arrays[1].elements = 2; }, "not float x 3"},
      {"lying vertex count", [](GmfSurface& s) { s.arrays[0].lyingCount = 25; }, "25 vertices need 300 bytes"},
      {"more vertices than 16-bit indices reach", [](GmfSurface& s) { s.arrays[0].lyingCount = 65536; },
       "vertex count 65536 outside 0..65535"},
      {"negative vertex count", [](GmfSurface& s) { s.arrays[2].lyingCount = -1; }, "vertex count -1 outside"},
      {"short normals", [](GmfSurface& s) { s.arrays[1].values.resize(12 * 20); }, "do not match its vertex count"},
      {"index type", [](GmfSurface& s) { s.indexArrays[0].type = assetgen::GMF_SHORT; }, "index type 3 is not"},
      {"lying index count", [](GmfSurface& s) { s.indexArrays[0].lyingCount = 1000; }, "index count 1000"},
      {"index past the vertices", [](GmfSurface& s) { s.indexArrays[0].indices[5] = 24; }, "do not match"},
      {"wide index", [](GmfSurface& s) {
         s.indexArrays[0].type = assetgen::GMF_UNSIGNED_INT;
         // The value has to be tested before it is narrowed, since cut to 16 bits 70000 would turn
         // into 4464 and the message could no longer name the real index.
         s.indexArrays[0].indices[0] = 70000;
       }, "32-bit index 70000 does not fit 16 bits"},
      {"not a number", [](GmfSurface& s) { s.arrays[0] = GmfPositions(std::vector<Float3>(24, Float3{NAN, 0, 0})); },
       "a position is not a finite number"},
  };
  for (const Case& c : cases) {
    GmfModel model = loadertest::GmfCube();
    // A second mesh with two bones below the first gives the file a hierarchy, so the count
    // afterwards can show whether all of it was taken down and not just the damaged mesh.
    model.entities[0].children = {Bones(2)};
    c.damage(model.entities[0].surfaces[0]);
    const size_t before = HiddenEntities() + world->entities.Count();
    LogCapture log;
    const std::string path = Save(dir, "bad.gmf", WriteGmf(model));
    EXPECT_FALSE(LoadMeshGMF(path)) << c.name;
    // Exactly one line is wanted, so a refusal must not set off further warnings. This is an
    // ASSERT because the next checks read lines[0].
    ASSERT_EQ(log.lines.size(), 1u) << c.name << "\n" << log.Text();
    EXPECT_NE(log.lines[0].find("GMF file \"" + path + "\" refused at offset "), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[0].find(c.reason), std::string::npos) << log.lines[0];
    EXPECT_EQ(HiddenEntities() + world->entities.Count(), before) << c.name;
  }
  // 32-bit indices that fit are taken as 16-bit ones.
  GmfModel model = loadertest::GmfCube();
  model.entities[0].surfaces[0].indexArrays[0].type = assetgen::GMF_UNSIGNED_INT;
  Ref<TMesh> mesh = Load(model, "wide.gmf");
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->GetSurface(1)->indicearray->type_, GL_UNSIGNED_SHORT);
  // Index 35 is the last of the 36 and names the last vertex, so a wrong width while reading would
  // show here.
  EXPECT_EQ(mesh->GetSurface(1)->IndiceVertex(35), 23);
  mesh->Free();
  // 8-bit indices are widened too: the surface's own reads of its triangles
  // (boxes, tangents, collision, picking) take 16-bit indices.
  model.entities[0].surfaces[0].indexArrays[0].type = assetgen::GMF_UNSIGNED_BYTE;
  mesh = Load(model, "bytes.gmf");
  ASSERT_TRUE(mesh);
  TSurface* s = mesh->GetSurface(1);
  EXPECT_EQ(s->indicearray->type_, GL_UNSIGNED_SHORT);
  ASSERT_EQ(s->CountTriangles(), 12);
  // The loaded indices are compared one by one with those the model was written from, because a
  // right type and triangle count alone would not prove that the values survived the widening.
  const auto& expected = model.entities[0].surfaces[0].indexArrays[0].indices;
  for (int i = 0; i < 36; ++i) EXPECT_EQ(s->IndiceVertex(i), int(expected[size_t(i)])) << i;
  mesh->Free();
}

// A wrong version is reported through the notify handler, while a file that has only a bone or
// nothing at all simply gives Null. In the latter cases too, no entity may stay behind.
TEST_F(GmfLoad, AWrongVersionOrNoMeshGivesNull) {
  GmfModel model = loadertest::GmfCube();
  model.version = 2;
  std::vector<std::string> notices;
  SetNotifyHandler([&](const std::string& t, bool) { notices.push_back(t); });
  EXPECT_FALSE(Load(model, "v2.gmf"));
  // The handler holds a reference to the local notices, so it must be taken off before that vector
  // goes out of scope.
  SetNotifyHandler(nullptr);
  EXPECT_EQ(notices, std::vector<std::string>{"File version not supported,"});
  const size_t before = HiddenEntities() + world->entities.Count();
  GmfModel bones;
  // This takes the bone out of its mesh, so the file has a top-level entity but no mesh to return.
  bones.entities = {Bones(1).children[0]};
  EXPECT_FALSE(Load(bones, "bone.gmf"));
  EXPECT_FALSE(Load(GmfModel{}, "empty.gmf"));
  EXPECT_EQ(HiddenEntities() + world->entities.Count(), before);
}

// Skinning reads one bone matrix per index: an index past the bones the file
// holds is refused with the vertex, the bone and the count named.
TEST_F(GmfLoad, VerticesNamingABoneTheFileLacksAreRefused) {
  // With two bones the valid indices are 0 and 1. All four indices of a vertex are checked
  // whatever their weights: the 255 in the fourth place has weight 0 and still refuses the file.
  // With no bones even index 0 is out of range, so the first vertex is the one named.
  struct Case {
    int bones;
    Byte4 indices;  // of vertex 5; every other vertex names bone 0
    const char* refusal;  // "" when the model loads
  };
  const std::vector<Case> cases = {
      {2, {0, 1, 0, 0}, ""},
      {2, {0, 59, 0, 0}, "vertex 5 names bone 59, the file has 2 bones"},
      {2, {2, 0, 0, 0}, "vertex 5 names bone 2, the file has 2 bones"},
      {2, {1, 1, 1, 255}, "vertex 5 names bone 255, the file has 2 bones"},
      {0, {0, 0, 0, 0}, "vertex 0 names bone 0, the file has 0 bones"},
  };
  for (const Case& c : cases) {
    GmfModel model;
    model.entities = {Bones(c.bones)};
    std::vector<Byte4> indices(24, Byte4{0, 0, 0, 0});
    // Only vertex 5 differs from the rest, so the number in the message proves that the offending
    // vertex was found and not just the stream refused.
    indices[5] = c.indices;
    auto& arrays = model.entities[0].surfaces[0].arrays;
    arrays.push_back(GmfBoneIndices(indices));
    arrays.push_back(GmfBoneWeights(std::vector<Byte4>(24, Byte4{255, 0, 0, 0})));
    const size_t before = HiddenEntities() + world->entities.Count();
    LogCapture log;
    const std::string path = Save(dir, "skinned.gmf", WriteGmf(model));
    Ref<TMesh> mesh = LoadMeshGMF(path);
    // This tests the first character of the string, so an empty refusal marks the case that has to
    // load without any warning.
    if (!*c.refusal) {
      ASSERT_TRUE(mesh) << log.Text();
      EXPECT_TRUE(log.lines.empty()) << log.Text();
      mesh->Free();
      continue;
    }
    EXPECT_FALSE(mesh) << c.refusal;
    ASSERT_EQ(log.lines.size(), 1u) << log.Text();
    EXPECT_NE(log.lines[0].find("Warning: GMF file \"" + path + "\" refused at offset "), std::string::npos)
        << log.lines[0];
    EXPECT_NE(log.lines[0].find(c.refusal), std::string::npos) << log.lines[0];
    EXPECT_EQ(HiddenEntities() + world->entities.Count(), before) << "nothing built stays";
  }
}

// A chunk nested where the reader cannot use it is passed over with one
// warning naming it (its tag, where it lies in the file and what holds it);
// the rest of the file loads as usual.
TEST_F(GmfLoad, MisplacedChunksAreNamedAndPassedOver) {
  using assetgen::GmfNode;
  // A misplaced chunk costs only itself. The warning names the first one met and gives the total
  // when there are several, and the surface count shows what was still loaded.
  struct Case {
    const char* name;
    std::function<void(GmfChunk& file)> nest;
    const char* tag;     // the first misplaced chunk
    const char* where;   // "under X" or "at the top of the file"
    int count;           // misplaced chunks in all
    int surfaces;        // of the loaded mesh; -1 when nothing loads
  };
  // FILE { MESH { SURFACE { 3 x VERTEXARRAY, INDICEARRAY } } }
  auto mesh = [](GmfChunk& f) -> GmfChunk& { return f.children[0]; };
  auto surface = [&](GmfChunk& f) -> GmfChunk& { return mesh(f).children[0]; };
  const std::vector<Case> cases = {
      {"arrays without their surface",
       [&](GmfChunk& f) {
         // A copy is needed, since the next line replaces the children that the surface itself
         // lives in. Its three vertex arrays and one index array then lie right under the mesh,
         // which makes four misplaced chunks and a mesh with no surface.
         GmfChunk s = surface(f);
         mesh(f).children = s.children;
       },
       "VERTEXARRAY", "under MESH", 4, 0},
      {"a surface at the top", [&](GmfChunk& f) { f.children.insert(f.children.begin(), surface(f)); },
       "SURFACE", "under FILE", 1, 1},
      {"a mesh inside a surface", [&](GmfChunk& f) { surface(f).children.push_back(GmfNode(assetgen::GMF_MESH, GmfMatrixData(IdentityMatrix))); },
       "MESH", "under SURFACE", 1, 1},
      {"a box at the top", [&](GmfChunk& f) { f.children.push_back(GmfNode(assetgen::GMF_AABB, GmfBoxData(GmfBoxFromCorners({0, 0, 0}, {1, 1, 1})))); },
       "AABB", "under FILE", 1, 1},
      {"a surface under a bone",
       [&](GmfChunk& f) {
         // The surface is copied below the bone and also stays in its proper place, so the mesh
         // still has exactly one.
         GmfChunk bone = GmfNode(assetgen::GMF_BONE, GmfMatrixData(IdentityMatrix), {surface(f)});
         mesh(f).children.push_back(bone);
       },
       "SURFACE", "under BONE", 1, 1},
      {"indices inside an array", [&](GmfChunk& f) {
         GmfChunk& s = surface(f);
         // The index chunk is copied out before pop_back destroys it, then put inside the first
         // vertex array. The surface still counts, though its indices are passed over.
         GmfChunk indices = s.children.back();
         s.children.pop_back();
         s.children[0].children.push_back(indices);
       },
       "INDICEARRAY", "under VERTEXARRAY", 1, 1},
      {"a second file node", [&](GmfChunk& f) { mesh(f).children.push_back(GmfNode(assetgen::GMF_FILE, GmfVersionData(1))); },
       "FILE", "under MESH", 1, 1},
      {"a mesh in place of the file", [&](GmfChunk& f) {
         // The mesh lives inside f, so it is copied out first. Assigning it directly would
         // overwrite the very tree it is being read from.
         GmfChunk m = mesh(f);
         f = m;
       }, "MESH", "at the top of the file", 1, -1},
      {"an unknown wrapper is not misplaced",
       [&](GmfChunk& f) {
         GmfChunk s = surface(f);
         // The surface now sits only inside a chunk of a kind the reader does not know. It is
         // expected to load with no warning, so the reader has to look through such a wrapper as
         // if its contents stood directly under the mesh.
         mesh(f).children = {GmfNode(42, {1, 2}, {s})};
       },
       nullptr, nullptr, 0, 1},
  };
  for (const Case& c : cases) {
    GmfChunk file = GmfModelTree(loadertest::GmfCube());
    c.nest(file);
    const std::vector<uint8_t> bytes = WriteGmfTree(file);
    const std::string path = Save(dir, "nested.gmf", bytes);
    LogCapture log;
    Ref<TMesh> loaded = LoadMeshGMF(path);
    // A load that gives Null is mapped to -1, which keeps it apart from a mesh that loaded with 0
    // surfaces.
    EXPECT_EQ(loaded ? int(loaded->surfaces.Count()) : -1, c.surfaces) << c.name;
    if (loaded) loaded->Free();
    if (!c.tag) {
      EXPECT_TRUE(log.lines.empty()) << c.name << "\n" << log.Text();
      continue;
    }
    ASSERT_EQ(log.lines.size(), 1u) << c.name << "\n" << log.Text();
    const std::string& line = log.lines[0];
    const std::string head = "Warning: GMF file \"" + path + "\": " + c.tag + " chunk at offset ";
    // A search from the back limited to position 0 can match only at the very start, so this
    // checks that the line begins with head.
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    EXPECT_NE(line.find(std::string(" does not belong ") + c.where + " and is passed over"), std::string::npos)
        << line;
    // The offset is that of the chunk's header: its id is there.
    const size_t offset = std::stoul(line.substr(head.size()));
    // std::stoul stops at the first character that is not a digit, so the rest of the message does
    // no harm. The offset is then checked to leave room for the 4 bytes of the id before they are
    // copied.
    ASSERT_LE(offset + 4, bytes.size()) << line;
    int32_t id = 0;
    std::memcpy(&id, bytes.data() + offset, 4);
    EXPECT_EQ(TGMFNode::TagName(id), c.tag) << line;
    // The total is part of the line only when more than one chunk was misplaced, so its absence is
    // checked for single ones as well.
    EXPECT_EQ(line.find("misplaced chunks in all") != std::string::npos, c.count > 1) << line;
    if (c.count > 1) {
      const std::string count = std::to_string(c.count);
      EXPECT_NE(line.find("(" + count + " misplaced"), std::string::npos) << line;
    }
  }
}
