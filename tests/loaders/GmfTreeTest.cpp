// The GMF chunk tree: the dump of what the generator wrote, node positions,
// and damaged trees that must come back Null without reading outside the file.
#include <gtest/gtest.h>

#include "core/AppLog.h"
#include "core/Notify.h"
#include "loaders/GmfTree.h"
#include "loaders/LoaderTestSupport.h"
#include "support/LogCapture.h"
#include "startup/Engine.h"

using assetgen::GmfBoxFromCorners;
using assetgen::GmfChunk;
using assetgen::GmfDump;
using assetgen::GmfEntity;
using assetgen::GmfModel;
using assetgen::GmfModelTree;
using assetgen::GmfNode;
using assetgen::GmfVersionData;
using assetgen::IdentityMatrix;
using assetgen::TranslationMatrix;
using assetgen::WriteGmfTree;
using loadertest::Save;

namespace {

// Notices shown while it lives.
struct Notices {
  std::vector<std::string> texts;
  Notices() {
    // The handler holds a pointer to this object, so a Notices must stay in place until its
    // destructor runs.
    SetNotifyHandler([this](const std::string& t, bool) { texts.push_back(t); });
  }
  // Clears the handler instead of bringing back an earlier one, so two Notices must not overlap:
  // the first to end would silence the other.
  ~Notices() { SetNotifyHandler(nullptr); }
};

class GmfTree : public ::testing::Test {
protected:
  void SetUp() override { InitEngine(); }
  TempDir dir;
};

}  // namespace

TEST_F(GmfTree, TheDumpOfAModelIsTheGeneratorsTree) {
  GmfModel model;
  GmfEntity mesh;
  mesh.properties = {{"name", "box"}};
  mesh.surfaces = {loadertest::GmfCubeSurface()};
  mesh.box = GmfBoxFromCorners({0, 0, 0}, {1, 1, 1});
  GmfEntity bone;
  bone.kind = GMF_BONE;
  bone.animationKeys = {IdentityMatrix, TranslationMatrix(1, 2, 3)};
  mesh.children = {bone};
  model.entities = {mesh, GmfEntity{}};
  GmfChunk tree = GmfModelTree(model);
  // Id 11 has no tag name. Its three data bytes and missing children give the "UNKNOWN 11, 3, 0"
  // looked for below, and it becomes the root's third child after the two entities.
  tree.children.push_back(GmfNode(11, {1, 2, 3}));
  const std::string path = Save(dir, "model.gmf", WriteGmfTree(tree));

  // The second argument 1 makes ReadGMF print the tree to stdout, so the capture has to surround
  // the call.
  testing::internal::CaptureStdout();
  Ref<TGMFNode> root = ReadGMF(path, 1);
  const std::string dump = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(root);
  EXPECT_EQ(dump, GmfDump(tree));
  EXPECT_NE(dump.find("UNKNOWN 11, 3, 0"), std::string::npos);
  EXPECT_EQ(LOAD_GMF_ERROR, 0);
  EXPECT_EQ(root->subnodes.Count(), 3u);
  root->data->Close();
}

TEST_F(GmfTree, NodesRememberWhereTheirDataLies) {
  // FILE (4 bytes) { MESH (0 bytes) { SURFACE } }: the surface's header
  // follows the mesh's header directly.
  const GmfChunk tree = GmfNode(GMF_FILE, GmfVersionData(1), {GmfNode(GMF_MESH, {}, {GmfNode(GMF_SURFACE)})});
  // Each header takes 12 bytes and pos points just past it. FILE's data fills 12 to 16 and MESH's
  // header 16 to 28; MESH has no data, so SURFACE's header runs from 28 to 40.
  Ref<TGMFNode> root = ReadGMF(Save(dir, "a.gmf", WriteGmfTree(tree)));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->id, GMF_FILE);
  EXPECT_EQ(root->size, 4);
  EXPECT_EQ(root->pos, 12);
  TGMFNode* mesh = root->subnodes.First();
  EXPECT_EQ(mesh->pos, 28);
  EXPECT_EQ(mesh->size, 0);
  EXPECT_EQ(mesh->subnodes.First()->pos, 40);
  // The nodes share the root's stream, so one Close serves the whole tree.
  EXPECT_EQ(mesh->subnodes.First()->data.Get(), root->data.Get());
  root->data->Close();

  Ref<TGMFNode> lone = ReadGMF(Save(dir, "b.gmf", WriteGmfTree(GmfNode(GMF_FILE, GmfVersionData(1)))));
  ASSERT_TRUE(lone);
  EXPECT_EQ(lone->subnodes.Count(), 0u);
  EXPECT_EQ(lone->pos, 12);
}

TEST_F(GmfTree, AMissingChildGivesOneNoticeAndTheNextReadStartsClean) {
  GmfChunk tree = GmfNode(GMF_FILE, GmfVersionData(1), {GmfNode(GMF_MESH)});
  // FILE claims two children but only one is written. The second header would start exactly at the
  // end of the file, byte 28, which gives the notice; a header that begins and is then cut short
  // gives a logged warning instead.
  tree.lyingCount = 2;
  const std::string cut = Save(dir, "cut.gmf", WriteGmfTree(tree));
  {
    Notices notices;
    EXPECT_FALSE(ReadGMF(cut));
    EXPECT_EQ(notices.texts, std::vector<std::string>{"Unexpected end of stream."});
    EXPECT_EQ(LOAD_GMF_ERROR, 1);
  }
  // LOAD_GMF_ERROR still holds 1 from the cut file, so the 0 below shows that a good read resets
  // it.
  EXPECT_TRUE(ReadGMF(Save(dir, "sound.gmf", WriteGmfTree(GmfNode(GMF_FILE, GmfVersionData(1))))));
  EXPECT_EQ(LOAD_GMF_ERROR, 0);
  EXPECT_FALSE(ReadGMF(dir / "missing.gmf"));
  EXPECT_EQ(TGMFNode::TagName(GMF_ANIMATIONKEYS), "ANIMATIONKEYS");
  EXPECT_EQ(TGMFNode::TagName(0), "UNKNOWN 0");
}

// Trees that lie about their sizes or nest without end: Null, one warning
// naming the file and the offset, no notice box.
TEST_F(GmfTree, DamagedTreesAreRefusedWithTheirOffset) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* expect;  // part of the warning
  };
  // A header holds id, subnode count and size, four bytes each. MESH's header starts at 16, so its
  // size field lies at 24; in the root, the count lies at 4 and the size at 8.
  GmfChunk negative = GmfNode(GMF_FILE, GmfVersionData(1), {GmfNode(GMF_MESH, {1, 2})});
  negative.children[0].lyingSize = -8;
  GmfChunk past = GmfNode(GMF_FILE, GmfVersionData(1));
  past.lyingSize = 400;
  GmfChunk count = GmfNode(GMF_FILE, GmfVersionData(1));
  count.lyingCount = -1;
  GmfChunk deep = GmfNode(GMF_NODE);
  // 70 wraps around the innermost node make 71 levels. Without data each node takes 12 bytes, so
  // the 65th header, the first past the limit, starts at 64 * 12 = 768.
  for (int i = 0; i < 70; ++i) deep = GmfNode(GMF_NODE, {}, {deep});
  std::vector<uint8_t> header = WriteGmfTree(GmfNode(GMF_FILE, GmfVersionData(1), {GmfNode(GMF_MESH)}));
  // Of 28 bytes 23 remain, which leaves MESH's header at 16 with 7 of its 12.
  header.resize(header.size() - 5);
  const std::vector<Case> cases = {
      {"negative.gmf", WriteGmfTree(negative), "refused at offset 24: negative node size -8"},
      {"past.gmf", WriteGmfTree(past), "refused at offset 8: node size 400 runs past the end of the file"},
      {"count.gmf", WriteGmfTree(count), "refused at offset 4: negative subnode count -1"},
      {"deep.gmf", WriteGmfTree(deep), "refused at offset 768: nodes nested deeper than 64"},
      {"header.gmf", header, "refused at offset 16: node header cut short"},
  };
  for (const Case& c : cases) {
    Notices notices;
    LogCapture log;
    const std::string path = Save(dir, c.name, c.bytes);
    EXPECT_FALSE(ReadGMF(path)) << c.name;
    EXPECT_EQ(LOAD_GMF_ERROR, 1) << c.name;
    ASSERT_EQ(log.lines.size(), 1u) << c.name << "\n" << log.Text();
    EXPECT_NE(log.lines[0].find("GMF file \"" + path + "\" " + c.expect), std::string::npos) << log.lines[0];
    EXPECT_TRUE(notices.texts.empty()) << c.name;
  }
}
