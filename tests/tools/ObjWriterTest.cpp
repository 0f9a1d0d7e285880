/*
 * Pins the exact text of the OBJ and MTL writers and of number formatting. Small models are
 * compared with whole expected files, which fixes statement order, spacing and line ends, and
 * WriteObj must give the same characters as bytes. Empty names and unset values leave their
 * statement out.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "assetgen/formats/Obj.h"

using namespace assetgen;

TEST(TextNumbers, ShortestFixedTextThatReadsBack) {
  const std::vector<std::pair<float, std::string>> cases = {
      {0.0f, "0"},       {-0.0f, "-0"},     {0.5f, "0.5"},       {-3.0f, "-3"},  {1024.0f, "1024"},
      {0.1f, "0.1"},     {1e-5f, "0.00001"}, {123456.78f, "123456.78"}, {1e10f, "10000000000"},
      {1.0f / 3, "0.33333334"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(NumberText(v), text);
  // Every float comes back exactly, the extremes included.
  for (float v : {std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(), 3.14159274f}) {
    // Without an exponent the largest float runs to 39 digits, so these cases also show that long
    // text is not cut off.
    const std::string t = NumberText(v);
    EXPECT_EQ(t.find('e'), std::string::npos) << t;
    EXPECT_EQ(std::strtof(t.c_str(), nullptr), v) << t;
  }
}

TEST(ObjText, EveryStatementInFileOrder) {
  ObjModel m;
  m.mtllib = "./props.mtl";
  m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.5f}, {0, 1, -2}};
  m.texcoords = {{0, 0}, {1, 0.25f}};
  m.normals = {{0, 0, 1}};
  // Loose faces must come before the first g line, since a face after it would belong to that
  // group.
  m.looseFaces = {{{1}, {2}, {3}}};
  ObjGroup stone{"wall", "Stone", "1", {}};
  // Corner fields are position, texcoord and normal, with 0 for an absent texcoord or normal.
  // Negative indices count from the end: with four positions, -4 is the first.
  stone.faces = {{{1, 1, 1}, {2, 2, 1}, {3, 2, 1}, {4, 1, 1}},  // p/t/n
                 {{1, 0, 1}, {3, 0, 1}, {4, 0, 1}},              // p//n
                 {{-4, 1}, {-3, 2}, {-1, 2}}};                   // p/t, counting back
  // With no name and no material there is no g or usemtl line, so for a reader wall and Stone stay
  // in force.
  ObjGroup plain{"", "", "off", {{{1}, {2}, {4}}}};
  m.groups = {stone, plain, ObjGroup{"empty", "", "", {}}};
  EXPECT_EQ(ObjText(m),
            "mtllib ./props.mtl\n"
            "v 0 0 0\n"
            "v 1 0 0\n"
            "v 1 1 0.5\n"
            "v 0 1 -2\n"
            "vt 0 0\n"
            "vt 1 0.25\n"
            "vn 0 0 1\n"
            "f 1 2 3\n"
            "g wall\n"
            "usemtl Stone\n"
            "s 1\n"
            "f 1/1/1 2/2/1 3/2/1 4/1/1\n"
            "f 1//1 3//1 4//1\n"
            "f -4/1 -3/2 -1/2\n"
            "s off\n"
            "f 1 2 4\n"
            "g empty\n");
  const auto bytes = WriteObj(m);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ObjText(m));
}

TEST(ObjText, CrlfLinesAndHostileCorners) {
  ObjModel m;
  m.positions = {{1, 2, 3}};
  // Index 0, indices beyond the lists and a face of two corners are all written as given.
  m.groups = {ObjGroup{"g1", "", "", {{{0}, {7, 0, 9}, {1}}, {{1}, {1}}}}};
  m.lineEnd = "\r\n";
  EXPECT_EQ(ObjText(m), "v 1 2 3\r\ng g1\r\nf 0 7//9 1\r\nf 1 1\r\n");
}

TEST(MtlText, MaterialsWithColourAndTexture) {
  MtlLibrary lib;
  lib.materials = {{"STONE", Float3{0.5f, 0.5f, 0.25f}, "textures/Brick.PNG"},
                   {"old brick", {}, ""}};
  EXPECT_EQ(MtlText(lib),
            "newmtl STONE\n"
            "Kd 0.5 0.5 0.25\n"
            "map_Kd textures/Brick.PNG\n"
            "newmtl old brick\n");
  lib.lineEnd = "\r\n";
  const auto bytes = WriteMtl(lib);
  // The 12 characters of the statement plus the two of the line end make 14.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 14), "newmtl STONE\r\n");
}
