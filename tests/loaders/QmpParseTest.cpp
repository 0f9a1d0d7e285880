// The QMP scene text as the reader reads it: the header, top-level name
// lines, body lines and nesting; and which paths a scene may name.
#include <gtest/gtest.h>

#include <string>

#include "loaders/detail/QmpParse.h"

using qmp_detail::Parse;
using qmp_detail::Scene;

namespace {
// EXPECT_TRUE is used because gtest's ASSERT macros work only in functions returning void. A
// refused text therefore marks the test as failed but still hands back the scene, so callers check
// the object count before they index into it.
Scene Read(const std::string& text) {
  Scene scene;
  EXPECT_TRUE(Parse(text.data(), text.size(), scene)) << text;
  return scene;
}
}  // namespace

// The line is cut at its underscores and has to give exactly three parts, the first being QMP in
// capitals. "QMP__" passes with two empty parts and "QMP_1_0_0" fails with four. "QMP 1_0_2" does
// have three, but its first is "QMP 1".
TEST(QmpParse, OnlyAFirstLineOfThreeUnderscorePartsStartingWithQMPIsAScene) {
  const struct {
    std::string first;
    bool scene;
  } cases[] = {
      {"QMP_1_0", true},      {"QMP_1_0\r", true},   {"QMP__", true},      {"QMP_anything_at all", true},
      {"QMP_1", false},       {"qmp_1_0", false},    {"QMP_1_0_0", false}, {" QMP_1_0", false},
      {"QMP 1_0_2", false},   {"", false},
  };
  for (const auto& c : cases) {
    const std::string text = c.first + "\nmodel {\n}\n";
    Scene scene;
    EXPECT_EQ(Parse(text.data(), text.size(), scene), c.scene) << c.first;
    // The same model follows each first line, so a count of 0 shows that a refused text leaves the
    // scene empty.
    EXPECT_EQ(scene.objects.size(), c.scene ? 1u : 0u) << c.first;
  }
  Scene empty;
  EXPECT_FALSE(Parse("", 0, empty));
}

TEST(QmpParse, TopLevelLinesNameObjectsByTheirFirstWordBeforeAnyComment) {
  const Scene s = Read(
      "QMP_1_0\n"
      "// model {\n"
      "   \t\n"
      "  //\n"
      "Model { // a comment after the brace\n"
      "}\n"
      "TERRAIN\n"  // no brace needed at the top level
      "\tresolution=64\n"
      "}\n"
      "light//x {\n"
      "}\n");
  // The commented model, the blank line and the bare "//" name nothing. In "light//x {" the
  // comment swallows the brace too, yet the object opens, because a top-level line needs only its
  // first word.
  ASSERT_EQ(s.objects.size(), 3u);
  EXPECT_EQ(s.objects[0].name, "model");
  EXPECT_EQ(s.objects[1].name, "terrain");
  EXPECT_EQ(s.objects[1].keys.at("resolution"), "64");
  EXPECT_EQ(s.objects[2].name, "light");
}

TEST(QmpParse, BodyLinesFollowTheKeyRules) {
  // A single body holds all the rules, so a line wrongly taken as an object or as the closing
  // brace would shift everything after it. That "after" is found in the first object shows that
  // neither "{" nor the commented "}" changed the nesting.
  const Scene s = Read(
      "QMP_1_0\r\n"
      "model {\r\n"
      "\tPath=\"trees/Oak.gmf\"\r\n"    // quotes removed, case of the value kept
      "\tposition =1,2,3\r\n"           // the blank stays part of the key
      "\trotation= 4,5,6\r\n"           // and of the value
      "\tscale=1,1,1=ignored\r\n"       // a second "=" ends the value
      "\t\"ClassName\"=\"Light_Point\"\r\n"
      "\tscale=2,2,2\r\n"               // a later line replaces the value
      "\tjunk line\r\n"
      "\t{\r\n"                         // one word: no nested object
      "\t} // commented brace: the body goes on\r\n"
      "\tafter=yes\r\n"
      "}\r\n"
      "stray=1\r\n");  // a top-level line: an object named "stray=1"
  ASSERT_EQ(s.objects.size(), 2u);
  const auto& keys = s.objects[0].keys;
  EXPECT_EQ(keys.at("path"), "trees/Oak.gmf");
  EXPECT_EQ(keys.at("position "), "1,2,3");
  EXPECT_EQ(keys.count("position"), 0u);
  EXPECT_EQ(keys.at("rotation"), " 4,5,6");
  EXPECT_EQ(keys.at("scale"), "2,2,2");
  // Quotes are taken off the value only. The key keeps its own and is just lowercased, so a lookup
  // of plain classname would miss this entry.
  EXPECT_EQ(keys.at("\"classname\""), "Light_Point");
  EXPECT_EQ(keys.at("after"), "yes");
  // The six are path, "position ", rotation, scale, the quoted classname and after. The second
  // scale line adds no entry, and "junk line" has no "=" and leaves none.
  EXPECT_EQ(keys.size(), 6u);
  EXPECT_EQ(s.objects[1].name, "stray=1");
}

TEST(QmpParse, NestedObjectsAreKeptInFileOrderAndAMissingBraceEndsAtTheFileEnd) {
  const Scene s = Read(
      "QMP_1_0\n"
      "model {\n"
      "  path=a\n"
      "  Model { // first\n"
      "    path=b\n"
      "    light {\n"
      "    }\n"
      "  }\n"
      "  model {\n"
      "    path=c\n"
      "  }\n"
      "  path=a2\n"
      "}\n"
      "terrain {\n"
      "  model {\n"
      "    path=d\n");
  ASSERT_EQ(s.objects.size(), 2u);
  const auto& m = s.objects[0];
  // The line path=a2 comes after both nested objects have closed, so it belongs to the outer model
  // again and replaces a.
  EXPECT_EQ(m.keys.at("path"), "a2");
  ASSERT_EQ(m.children.size(), 2u);
  EXPECT_EQ(m.children[0].keys.at("path"), "b");
  ASSERT_EQ(m.children[0].children.size(), 1u);
  EXPECT_EQ(m.children[0].children[0].name, "light");
  EXPECT_EQ(m.children[1].keys.at("path"), "c");
  ASSERT_EQ(s.objects[1].children.size(), 1u);
  EXPECT_EQ(s.objects[1].children[0].keys.at("path"), "d");
}

TEST(QmpParse, NestingDeeperThanTheCapIsLeftOutWithEverythingInIt) {
  // Any depth above the cap would do. The 40 extra levels show that the whole surplus is dropped,
  // not just its first object.
  const int depth = qmp_detail::kMaxNesting + 40;
  std::string text = "QMP_1_0\n";
  for (int i = 0; i < depth; ++i) text += "model {\nlevel=" + std::to_string(i) + "\n";
  for (int i = 0; i < depth; ++i) text += "}\n";
  text += "after {\n}\n";
  const Scene s = Read(text);
  ASSERT_EQ(s.objects.size(), 2u);
  EXPECT_EQ(s.objects[1].name, "after");
  // The dropped part counts once, at the object where the cap was met, and not once for each of
  // its 40 levels. Its closing braces still have to be matched, or "after" would end up inside the
  // first object.
  EXPECT_EQ(s.skipped, 1);
  const qmp_detail::Object* o = &s.objects[0];
  int levels = 1;
  while (!o->children.empty()) {
    ASSERT_EQ(o->children.size(), 1u);
    o = &o->children[0];
    ++levels;
  }
  EXPECT_EQ(levels, qmp_detail::kMaxNesting);
  // Levels are written from 0 while the count starts at 1, so the deepest object kept carries the
  // cap minus one.
  EXPECT_EQ(o->keys.at("level"), std::to_string(qmp_detail::kMaxNesting - 1));

  // Endless nesting without closing braces reads in one pass.
  std::string endless = "QMP_1_0\n";
  for (int i = 0; i < 200000; ++i) endless += "a {\n";
  const Scene e = Read(endless);
  EXPECT_EQ(e.objects.size(), 1u);
  EXPECT_EQ(e.skipped, 1);
}

// A ".." that is a whole part of the path refuses it, with either slash as separator, while "b..c"
// is an ordinary name. The abstract:: prefix is matched in any case and what follows it is not
// checked for climbing. Other prefixes such as zip:: are refused.
TEST(QmpParse, ScenesNameOnlyAssetsAndRelativePathsThatDoNotClimb) {
  const struct {
    const char* path;
    bool readable;
  } cases[] = {
      {"abstract::oak.gmf", true},   {"ABSTRACT::../oak.gmf", true}, {"models/oak.gmf", true},
      {"oak.gmf", true},             {"./a/b..c/oak.gmf", true},     {"", false},
      {"/etc/passwd", false},        {"\\share\\x", false},          {"c:/x.raw", false},
      {"../x.raw", false},           {"a/../../x.raw", false},       {"a\\..\\x.raw", false},
      {"..", false},                 {"zip::/tmp/a.pak//x", false},  {"incbin::x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qmp_detail::ReadablePath(c.path), c.readable) << c.path;
}

// The candidate is the scene's folder joined to the last part of the value, whichever slash either
// uses. "C:\x\h.raw" beside maps\a.qmp thus gives maps/h.raw. It is empty when the scene has no
// folder or the value ends without a file name, as "x/.." and "x/" do.
TEST(QmpParse, TerrainFilesAreLookedForBesideTheSceneOnlyWhenItHasAFolder) {
  const struct {
    const char* scene;
    const char* value;
    const char* candidate;
  } cases[] = {
      {"/data/maps/a.qmp", "terrain/h.raw", "/data/maps/h.raw"},
      {"maps\\a.qmp", "C:\\x\\h.raw", "maps/h.raw"},
      {"abstract::a.qmp", "h.raw", ""},  // not "/h.raw" at the root
      {"a.qmp", "h.raw", ""},
      {"/data/a.qmp", "", ""},
      {"/data/a.qmp", "x/..", ""},
      {"/data/a.qmp", "x/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qmp_detail::InSceneFolder(c.scene, c.value), c.candidate) << c.scene << " " << c.value;
}
