/*
 * Compares the QMP writer's text with whole expected files and checks the object helpers behind
 * it. Typed descriptions such as QmpModel and QmpTerrain are first turned into generic objects
 * made of keys, entity keys and children, which QmpText then prints as nested blocks indented by
 * tabs. Between these two steps Set can replace a value, which makes scenes whose counts
 * contradict their contents. Text that would not read back is refused with an exception.
 */
#include <gtest/gtest.h>

#include "assetgen/formats/Qmp.h"

using namespace assetgen;

namespace {

// Grass and rock leave different fields unset, so the expected text shows both outcomes: rock's
// missing scale is written as 1, while a missing bumpmap, rotation or constraints leaves no line.
QmpTerrain Valley() {
  QmpTerrain t;
  t.resolution = 256;
  t.metersPerTile = 2;
  t.altitude = 60;
  t.heightmap = "terrain.r16";
  t.normalmap = "terrain_n.png";
  t.alphamap = "terrain_a.png";
  t.castShadows = 1;
  QmpLayer grass;
  grass.texture = "grass.dds";
  grass.bumpmap = "grass_n.dds";
  grass.scale = 4;
  QmpLayer rock;
  rock.texture = "rock.dds";
  rock.triplanar = 1;
  rock.rotation = 45;
  rock.constraints = Float4{10, 60, 30, 90};
  t.layers = {grass, rock};
  QmpMeshLayer bushes;
  bushes.mesh = "grass.gmf";
  bushes.resolution = 64;
  bushes.size = 100;
  // The 20.5 shows that a fraction is kept, while whole numbers are printed without a point.
  bushes.constraints = Float4{0, 30, 0, 20.5f};
  bushes.alignToNormal = 1;
  bushes.densityMap = "grass_d.png";
  t.meshLayers = {bushes};
  t.detailLevels = 4;
  return t;
}

}  // namespace

TEST(QmpText, ModelsWithNestingAndATerrain) {
  // The child sets neither rotation nor scale and gets no line for them. Its parent's scale of
  // 1,1,1 is written all the same: being set counts, not the value.
  QmpModel pebble;
  pebble.path = "pebble.gmf";
  pebble.position = Float3{0, 0.5f, 0};
  QmpModel rock;
  rock.path = "abstract::rock.gmf";
  rock.position = Float3{1, 2, 3};
  rock.rotation = Float3{0, 90, 0};
  rock.scale = Float3{1, 1, 1};
  // Entity keys are printed in quotes, after the plain keys and before the children.
  rock.entityKeys = {{"classname", "Light_Point"}};
  rock.children = {QmpModelObject(pebble)};
  QmpScene scene;
  // Objects keep the order of this list, and one with no contents still gets its pair of braces.
  scene.objects = {QmpModelObject(rock), QmpTerrainObject(Valley()), QmpObject{"settings", {}, {}, {}}};
  EXPECT_EQ(QmpText(scene),
            "QMP_1_0\n"
            "model {\n"
            "\tpath=abstract::rock.gmf\n"
            "\tposition=1,2,3\n"
            "\trotation=0,90,0\n"
            "\tscale=1,1,1\n"
            "\t\"classname\"=\"Light_Point\"\n"
            "\tmodel {\n"
            "\t\tpath=pebble.gmf\n"
            "\t\tposition=0,0.5,0\n"
            "\t}\n"
            "}\n"
            "terrain {\n"
            "\tresolution=256\n"
            "\tmeterspertile=2\n"
            "\taltitude=60\n"
            "\theightmap=terrain.r16\n"
            "\tnormalmap=terrain_n.png\n"
            "\talphamap=terrain_a.png\n"
            "\tcastshadows=1\n"
            "\tlayers=2\n"
            "\ttexture0=grass.dds\n"
            "\tbumpmap0=grass_n.dds\n"
            "\ttexturescale0=4\n"
            "\ttexture1=rock.dds\n"
            "\ttriplanarmapping1=1\n"
            "\ttexturescale1=1\n"
            "\ttexturerotation1=45\n"
            "\tconstraints1=10,60,30,90\n"
            "\tmeshlayers=1\n"
            "\tmesh0=grass.gmf\n"
            "\tmeshlayerresolution0=64\n"
            "\tmeshlayersize0=100\n"
            "\tmeshconstraints0=0,30,0,20.5\n"
            "\taligntonormal0=1\n"
            "\tdensitymap0=grass_d.png\n"
            "\tdetaillevels=4\n"
            "}\n"
            "settings {\n"
            "}\n");
}

TEST(QmpText, BareTerrainAndCrlf) {
  QmpTerrain t;
  // The tile size is written even when unset, as 1. Altitude, maps and the layer counts disappear
  // instead of being written as 0.
  t.resolution = 64;
  QmpScene scene;
  scene.header = "QMP_2_1";
  scene.lineEnd = "\r\n";
  scene.objects = {QmpTerrainObject(t)};
  EXPECT_EQ(QmpText(scene), "QMP_2_1\r\nterrain {\r\n\tresolution=64\r\n\tmeterspertile=1\r\n}\r\n");
  const auto bytes = WriteQmp(scene);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), QmpText(scene));
}

// Hostile scenes: any key may be replaced after the object is built.
TEST(QmpObject, SetReplacesOrAppendsAKey) {
  // By now the terrain is a list of key and value strings, so a replaced layer count is no longer
  // tied to the two layers it was built from.
  QmpObject o = QmpTerrainObject(Valley());
  o.Set("layers", "2000000000");
  o.Set("resolution", "46341");
  // Grass has no constraints, so this key is new and goes to the very end, not beside the other
  // keys of layer 0.
  o.Set("constraints0", "1,2,3");
  ASSERT_NE(o.Get("layers"), nullptr);
  EXPECT_EQ(*o.Get("layers"), "2000000000");
  EXPECT_EQ(*o.Get("resolution"), "46341");
  EXPECT_EQ(o.keys.back(), (KeyValue{"constraints0", "1,2,3"}));
  EXPECT_EQ(o.Get("nothing"), nullptr);
  const std::string text = QmpText(QmpScene{"QMP_1_0", {o}, "\n"});
  EXPECT_NE(text.find("\tlayers=2000000000\n"), std::string::npos);
  // The line break belongs to the search: without it, layers=2 would also match the start of
  // layers=2000000000.
  EXPECT_EQ(text.find("layers=2\n"), std::string::npos);
}

TEST(QmpText, RefusesWhatTheReaderCouldNotReadBack) {
  // Each row lists name, keys, entity keys and children, and breaks one rule. A plain key or value
  // may hold no equals sign or line break, and a key may not be empty or start with a quote, which
  // marks entity keys. Entity keys and values may hold no quote, and object names must be one word
  // without a brace. In the last row only the child is bad, so the check has to reach nested
  // objects.
  const std::vector<QmpObject> refused = {
      {"model", {{"path", "a=b"}}, {}, {}},
      {"model", {{"pa=th", "a"}}, {}, {}},
      {"model", {{"path", "a\nb"}}, {}, {}},
      {"model", {{"\"path", "a"}}, {}, {}},
      {"model", {{"", "a"}}, {}, {}},
      {"model", {}, {{"class\"name", "x"}}, {}},
      {"model", {}, {{"classname", "say \"hi\""}}, {}},
      {"model", {}, {{"classname", "a\rb"}}, {}},
      {"two words", {}, {}, {}},
      {"", {}, {}, {}},
      {"model", {}, {}, {QmpObject{"x{", {}, {}, {}}}},
  };
  for (const QmpObject& o : refused)
    EXPECT_THROW(QmpText(QmpScene{"QMP_1_0", {o}, "\n"}), std::invalid_argument) << o.name;
  // A blank inside a key or value is written as it is.
  EXPECT_EQ(QmpText(QmpScene{"QMP_1_0", {{"model", {{"path ", " a b"}}, {}, {}}}, "\n"}),
            "QMP_1_0\nmodel {\n\tpath = a b\n}\n");
}
