#include <cmath>
#include <stdexcept>
#include <string>

#include "Generator.h"
#include "Meshes.h"
#include "Output.h"
#include "Valley.h"
#include "assetgen/formats/Bytes.h"
#include "physics/Shape.h"

// The demo's models: GMF files for the scenery, the bodies and the
// vegetation (the tree with a second level of detail), an OBJ barrel with
// its MTL library and an MD3 lantern. Every model that a scene gives mass
// has a `.phy` collision shape written by the physics library, and so has
// the invisible edge wall; the others collide as the triangles of their
// coarsest level. The crate's `.ini`
// holds the keys every crate shares.
namespace demoassets {

namespace {

constexpr float kDeg = 0.017453293f;

void WriteGmf(AssetOutput& out, const std::string& name, const MeshModel& model) {
  out.Write("data/models/" + name + ".gmf", assetgen::WriteGmf(ToGmf(model)));
}

void WriteShape(AssetOutput& out, const std::string& name, TShape* shape) {
  if (!shape) throw std::runtime_error("the physics library gave no shape for " + name);
  const std::string path = out.Claim("data/models/" + name + ".phy");
  if (shape->Save(path) != 1) throw std::runtime_error("cannot write " + path);
}

MeshModel Marker() {
  // A small octahedron; its material hides it.
  MeshModel m;
  MeshSurface& s = m.Surface("marker.mat");
  const float r = 0.25f;
  const Float3 tip[2] = {{0, r, 0}, {0, -r, 0}};
  const Float3 ring[4] = {{r, 0, 0}, {0, 0, r}, {-r, 0, 0}, {0, 0, -r}};
  for (int k = 0; k < 4; ++k) {
    const Float3& a = ring[k];
    const Float3& b = ring[(k + 1) % 4];
    const Float3 n = {(a[0] + b[0]) * 0.5f, 0.0f, (a[2] + b[2]) * 0.5f};
    // Upper face (a, top, b) and lower face (a, b, bottom) face outwards.
    uint32_t i = s.Add(a, n, {0, 1}), j = s.Add(tip[0], n, {0.5f, 0}), l = s.Add(b, n, {1, 1});
    s.Triangle(i, j, l);
    i = s.Add(a, n, {0, 0});
    j = s.Add(b, n, {1, 0});
    l = s.Add(tip[1], n, {0.5f, 1});
    s.Triangle(i, j, l);
  }
  return m;
}

// Vertical cards turned about the Y axis, the texture's bottom on the ground.
void Cards(MeshSurface& s, int count, float step, float halfW, float halfH, float centreY, bool shadeUp) {
  for (int k = 0; k < count; ++k) {
    const float a = float(k) * step * kDeg;
    AddCard(s, {0, centreY, 0}, {std::cos(a), 0, std::sin(a)}, {0, 1, 0}, halfW, halfH,
            shadeUp ? Float3{0, 1, 0} : Float3{0, 0, 0});
  }
}

MeshModel Tree(bool coarse) {
  MeshModel m;
  AddCylinder(m.Surface("bark.mat"), 0.25f, 0.0f, 4.6f, coarse ? 6 : 12, false, 2.0f, 2.0f);
  MeshSurface& leaves = m.Surface("leaves.mat");
  Cards(leaves, coarse ? 3 : 6, coarse ? 60.0f : 30.0f, 2.6f, 2.3f, 5.6f, false);
  if (!coarse) {
    AddCard(leaves, {0, 6.4f, 0}, {0, 1, 0}, {0, 0, 1}, 2.2f, 2.2f);
    AddCard(leaves, {0, 4.6f, 0}, {0, 1, 0}, {1, 0, 0}, 1.8f, 1.8f);
  }
  return m;
}

MeshModel Mill() {
  MeshModel m;
  AddBox(m.Surface("stonewall.mat"), {-3, 0, -3}, {3, 4, 3}, 0.5f);
  MeshSurface& wood = m.Surface("wood.mat");
  AddPyramid(wood, -3.4f, -3.4f, 3.4f, 3.4f, 4.0f, 7.0f, 0.5f);
  AddRectangle(wood, {0, 4.0f, 0}, {0, -1, 0}, {0, 0, -1}, 3.4f, 3.4f, 0.5f);  // under the eaves
  AddRectangle(wood, {0, 1.1f, -3.01f}, {0, 0, -1}, {0, 1, 0}, 0.6f, 1.1f, 0.8f);  // the door
  return m;
}

MeshModel MillRotor() {
  MeshModel m;
  MeshSurface& s = m.Surface("wood.mat");
  AddBox(s, {-0.35f, -0.35f, -0.3f}, {0.35f, 0.35f, 0.3f}, 1.0f);
  AddBox(s, {-3.0f, -0.25f, -0.08f}, {3.0f, 0.25f, 0.08f}, 1.0f);
  AddBox(s, {-0.25f, -3.0f, -0.08f}, {0.25f, 3.0f, 0.08f}, 1.0f);
  return m;
}

MeshModel Lantern() {
  MeshModel m;
  MeshSurface& s = m.Surface("lantern.mat");
  AddBox(s, {-0.15f, -0.34f, -0.15f}, {0.15f, 0.06f, 0.15f}, 1.0f / 0.3f);
  AddPyramid(s, -0.18f, -0.18f, 0.18f, 0.18f, 0.06f, 0.24f, 2.0f);
  AddBox(s, {-0.02f, 0.24f, -0.02f}, {0.02f, 0.34f, 0.02f}, 2.0f);
  return m;
}

std::string CrateIni() {
  return "// Keys every crate shares; a scene object's own keys replace them.\n"
         "mass=8\n"
         "collisiontype=1\n"
         "impactsound=abstract::impact_wood1.wav,abstract::impact_wood2.wav,abstract::impact_wood3.ogg\n";
}

}  // namespace

void WriteModels(AssetOutput& out) {
  WriteGmf(out, "marker", Marker());
  WriteShape(out, "marker", CreateShapeNull().Get());

  MeshModel rock;
  AddBoulder(rock.Surface("rock.mat"), 1.5f, 0x60C4u);
  WriteGmf(out, "rock", rock);

  MeshModel wall;
  AddBox(wall.Surface("stonewall.mat"), {-2.0f, 0.0f, -0.3f}, {2.0f, 2.0f, 0.3f}, 0.5f);
  WriteGmf(out, "wall", wall);

  // The edge wall: a long box along X, centred on its origin, that collides
  // as a box and is never drawn.
  MeshModel edge;
  const Float3 half = {kEdgeWallLength * 0.5f, (kEdgeWallTop - kEdgeWallBottom) * 0.5f, kEdgeWallThickness * 0.5f};
  AddBox(edge.Surface("edgewall.mat"), {-half[0], -half[1], -half[2]}, half, 0.1f);
  WriteGmf(out, "edgewall", edge);
  WriteShape(out, "edgewall", CreateShapeBox(half[0] * 2.0f, half[1] * 2.0f, half[2] * 2.0f).Get());

  WriteGmf(out, "mill", Mill());
  WriteGmf(out, "millrotor", MillRotor());
  {
    Ref<TShape> parts[3] = {CreateShapeBox(0.7f, 0.7f, 0.6f), CreateShapeBox(6.0f, 0.5f, 0.16f),
                            CreateShapeBox(0.5f, 6.0f, 0.16f)};
    TShape* raw[3] = {parts[0].Get(), parts[1].Get(), parts[2].Get()};
    WriteShape(out, "millrotor", CreateShapeCompound(raw, 3).Get());
  }

  MeshModel post;
  AddBox(post.Surface("wood.mat"), {-0.15f, 0.0f, -0.15f}, {0.15f, 2.2f, 0.15f}, 1.0f);
  WriteGmf(out, "gatepost", post);
  MeshModel gate;
  AddBox(gate.Surface("wood.mat"), {-1.0f, -0.75f, -0.05f}, {1.0f, 0.75f, 0.05f}, 1.0f);
  WriteGmf(out, "gate", gate);
  WriteShape(out, "gate", CreateShapeBox(2.0f, 1.5f, 0.1f).Get());

  MeshModel crate;
  AddBox(crate.Surface("crate.mat"), {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, 1.0f);
  WriteGmf(out, "crate", crate);
  WriteShape(out, "crate", CreateShapeBox(1.0f, 1.0f, 1.0f).Get());
  out.Write("data/models/crate.ini", assetgen::TextBytes(CrateIni()));

  WriteGmf(out, "tree", Tree(false));
  WriteGmf(out, "treelod1", Tree(true));

  MeshModel grass;
  Cards(grass.Surface("grass.mat"), 3, 60.0f, 0.45f, 0.3f, 0.3f, true);
  WriteGmf(out, "grass", grass);
  MeshModel bush;
  Cards(bush.Surface("bush.mat"), 4, 45.0f, 0.8f, 0.65f, 0.65f, true);
  WriteGmf(out, "bush", bush);

  // The barrel as OBJ: its library names the texture, whose material
  // (barrel.mat) the reader finds first.
  MeshModel barrel;
  AddCylinder(barrel.Surface("barrel.mat"), 0.4f, -0.55f, 0.55f, 16, true, 1.0f, 1.0f);
  out.Write("data/models/barrel.obj", assetgen::WriteObj(ToObj(barrel, "abstract::barrel.mtl")));
  assetgen::MtlLibrary mtl;
  mtl.materials.push_back({"barrel", Float3{1, 1, 1}, "barrel.dds"});
  out.Write("data/models/barrel.mtl", assetgen::WriteMtl(mtl));
  WriteShape(out, "barrel", CreateShapeCylinder(0.4f, 1.1f).Get());

  // The lantern as MD3; its material comes from its file name.
  out.Write("data/models/lantern.md3", assetgen::WriteMd3(ToMd3(Lantern(), "lantern")));
  WriteShape(out, "lantern", CreateShapeBox(0.36f, 0.68f, 0.36f).Get());
}

}  // namespace demoassets
