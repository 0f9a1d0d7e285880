// Vegetation through the deferred chain on Mesa, under the demo scene's sun
// and ambient light: a grass card is lit alike whichever of its sides the
// camera sees and whichever way it faces the sun.
#include <gtest/gtest.h>

#include <string>

#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"
#include "mesh/MeshFunctions.h"
#include "render/gl/LightScene.h"

namespace {

class VegetationLight : public LightScene {
protected:
  // The scene's sun (pitch 38, yaw -35 degrees, colour 255 244 222) and
  // ambient light (70 76 90), without shadows.
  void DemoSun() {
    TDirectionalLight* sun = CreateDirectionalLight();
    sun->castShadows = 0;
    RotateEntity(sun, Vec3(38, -35, 0));
    EntityColor(sun, Vec4(1.0f, 244.0f / 255, 222.0f / 255, 1));
    world->ambientlight = Vec3(70.0f / 255, 76.0f / 255, 90.0f / 255);
    // The horizontal way towards the sun.
    const TVec3 k = sun->mat.K();
    towards = Vec3(-k.x, 0, -k.z).Normalize();
  }

  // A 1 x 1 m white card standing on the ground at p (its foot at y 0) whose
  // front face looks along the horizontal `facing`; its vertex normals are
  // `normal` (the demo's grass cards carry the plant's up axis), or the
  // card's own facing when `normal` is Null.
  Ref<TMesh> Card(const TVec3& p, const TVec3& facing, const TVec3* normal) {
    Ref<TMesh> mesh = CreateMesh();
    Ref<TSurface> s = CreateSurface(mesh, leaves);
    const TVec3 across = Vec3(facing.z, 0, -facing.x);  // right of the front face, seen from the front
    const TVec3 n = normal ? *normal : facing;
    for (int v = 0; v < 4; ++v) {
      const float a = v == 1 || v == 2 ? 0.5f : -0.5f, up = v >= 2 ? 1.0f : 0.0f;
      const TVec3 q = across.Scale(a).Plus(Vec3(0, up, 0));
      const TVec2 uv{a + 0.5f, 1 - up};
      s->AddVertex(q, &n, &uv);
    }
    // Wound clockwise as seen from the front, the engine's front faces.
    s->AddTriangle(0, 1, 2);
    s->AddTriangle(0, 2, 3);
    mesh->SetPosition(p);
    return mesh;
  }

  // The lit brightness (red + green + blue) at the middle of a card at p.
  int Brightness(const TVec3& p) const {
    const TVec3 s = camera->FromWorld(p.Plus(Vec3(0, 0.5f, 0)));
    const uint32_t rgb = Pixel(int(s.x), int(s.y));
    return Channel(rgb, 16) + Channel(rgb, 8) + Channel(rgb, 0);
  }

  void SetUp() override {
    LightScene::SetUp();
    leaves = CreateMaterial();
    leaves->shader = LoadShader("abstract::vegetation.vert", "abstract::vegetation.frag");
    ASSERT_TRUE(leaves->shader);
    leaves->cullface = 0;
    leaves->alphatest = 1;
    white = CreateTexture(2, 2, GL_RGBA, GL_TEXTURE_2D);
    Ref<TPixmap> p = CreatePixmap(2, 2, PF_RGBA8888);
    p->ClearPixels(0xFFFFFFFFu);
    white->SetPixels(p, 0, 0);
    SetMaterialTexture(leaves, white, 0);
  }
  void TearDown() override {
    leaves = nullptr;
    white = nullptr;
    LightScene::TearDown();
  }

  Ref<TMaterial> leaves;
  Ref<TTexture> white;
  TVec3 towards{0, 0, 1};
};

}  // namespace

TEST_F(VegetationLight, ACardIsLitAlikeFromEitherSideAndFacingEitherWayFromTheSun) {
  DemoSun();
  const TVec3 up = Vec3(0, 1, 0);
  // The camera on the sun's side or on the far side, a few metres back and a
  // little above, looking at two cards side by side: one whose front faces
  // the sun (and the camera on the sun's side), one turned away from it.
  struct Case {
    const char* name;
    const TVec3* normal;
    float side;  // +1: the camera on the sun's side
  };
  const Case cases[] = {{"up normals, camera on the sun's side", &up, 1},
                        {"up normals, camera on the far side", &up, -1},
                        {"card normals, camera on the sun's side", nullptr, 1},
                        {"card normals, camera on the far side", nullptr, -1}};
  for (const Case& c : cases) {
    const TVec3 view = towards.Scale(c.side);
    const TVec3 across = Vec3(view.z, 0, -view.x);
    const TVec3 a = across.Scale(-0.8f), b = across.Scale(0.8f);
    Ref<TMesh> facing = Card(a, towards, c.normal);
    Ref<TMesh> away = Card(b, towards.Scale(-1), c.normal);
    const TVec3 eye = view.Scale(4).Plus(Vec3(0, 1.2f, 0));
    camera->SetPosition(eye);
    Ref<TEntity> target = CreatePivot();
    target->SetPosition(Vec3(0, 0.5f, 0));
    PointEntity(camera, target);
    FreeEntity(target);
    LitFrame();
    const int lit = Brightness(a), other = Brightness(b);
    const int dark = std::min(lit, other), bright = std::max(lit, other);
    EXPECT_GT(bright, 150) << c.name << ": the cards are not drawn or not lit";
    EXPECT_GE(dark * 10, bright * 6) << c.name << ": facing the sun " << lit << ", facing away " << other;
    FreeEntity(facing);
    FreeEntity(away);
  }
}
