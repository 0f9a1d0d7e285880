// Particle emitters drawn on Mesa: the default particle program puts a
// square of the particle's radius at the particle, hides the slots not
// shown, uploads once per world update whatever the number of cameras, and
// a referencing emitter shows the other one's particles.
#include "render/Emitter.h"

#include "core/AppLog.h"
#include "core/Random.h"
#include "render/gl/EffectScene.h"
#include "support/FatalText.h"

namespace {
const TVec3 kStill{0, 0, 0};

// Counts its uploads.
class CountingEmitter : public TEmitter {
public:
  int Tween() override {
    ++tweens;
    return TEmitter::Tween();
  }
  int tweens = 0;
};

class EmitterGL : public EffectScene {
protected:
  void SetUp() override {
    EffectScene::SetUp();
    SeedRnd(99);
  }

  // A red one-particle stream of half side 1 that neither turns nor grows,
  // at (0, 0, 10) in front of the camera.
  TEmitter* RedParticle() {
    TEmitter* e = CreateEmitter(1, 1000, &kStill);
    e->SetPosition(Vec3(0, 0, 10));
    SetEmitterRadius(e, 1, 1);
    SetEmitterRotationSpeed(e, 0);
    e->Paint(ColourMaterial(255, 255, 255), 0);
    e->color = Vec4(1, 0, 0, 1);
    return e;
  }

  // One world update, then one frame of the emitter alone.
  void UpdateAndDraw(TEmitter* e) {
    UpdateWorld(1);
    BeginFrame();
    e->Draw(camera);
    EndFrame();
  }
};
}  // namespace

TEST_F(EmitterGL, AParticleCoversTheSquareOfItsRadius) {
  TEmitter* e = RedParticle();
  UpdateAndDraw(e);
  // Half side 1 at distance 10, 45 degrees each side of 100 pixels: 20 pixels across.
  EXPECT_TRUE(CoversSquare(90, 90, 110, 110, 0xFF0000));
  EXPECT_TRUE(CoversSquareAt(Vec3(0, 0, 10), 1, 0xFF0000));
  EXPECT_EQ(ActiveShader(), nullptr);
}

TEST_F(EmitterGL, HiddenSlotsAndEmptyPoolsDrawNothing) {
  // Four particles over 900 ms: only the last is born in the first step, and
  // it moves one unit along x in it; the others wait, hidden, at the emitter.
  TEmitter* e = CreateEmitter(4, 900, &kStill);
  e->SetPosition(Vec3(0, 0, 10));
  SetEmitterVelocity(e, Vec3(60, 0, 0), Vec3(0));
  SetEmitterRadius(e, 0.3f, 0.3f);
  SetEmitterRotationSpeed(e, 0);
  e->Paint(ColourMaterial(255, 255, 255), 0);
  // No particles at all: nothing is drawn, nothing read outside the pool.
  TEmitter* empty = CreateEmitter(0, 1000, &kStill);
  empty->SetPosition(Vec3(0, 0, 10));
  UpdateWorld(1);
  ASSERT_EQ(e->particleActive[3], TEmitter::PARTICLE_ALIVE);
  BeginFrame();
  e->Draw(camera);
  empty->Draw(camera);
  EndFrame();
  const TVec3 waiting = camera->FromWorld(Vec3(0, 0, 10)), born = camera->FromWorld(Vec3(1, 0, 10));
  EXPECT_EQ(Pixel(waiting.x, waiting.y), kBackground);
  EXPECT_EQ(Pixel(born.x, born.y), 0xFFFFFFu);
}

// Mended: particles whose lifetime is shorter than one update step were
// left drawn where they died, with none of them alive.
TEST_F(EmitterGL, ParticlesThatDiedLeaveNothingOnScreen) {
  for (int lifetime : {1, 8, 16, 17}) {
    SCOPED_TRACE(::testing::Message() << lifetime << " ms");
    TEmitter* e = CreateEmitter(8, lifetime, &kStill);
    e->SetPosition(Vec3(0, 0, 10));
    SetEmitterRadius(e, 1, 1);
    SetEmitterRotationSpeed(e, 0);
    e->Paint(ColourMaterial(255, 255, 255), 0);
    for (int update = 1; update <= 12; ++update) {
      UpdateAndDraw(e);
      int alive = 0;
      for (uint8_t state : e->particleActive) alive += state == TEmitter::PARTICLE_ALIVE;
      const bool drawn = Pixel(100, 100) != kBackground;
      EXPECT_EQ(drawn, alive > 0) << "update " << update << ", " << alive << " alive";
    }
    e->Free();
  }
}

TEST_F(EmitterGL, TwoCamerasInOneUpdateUploadOnce) {
  CountingEmitter* e = new CountingEmitter();
  e->intensity = 1;
  e->SetPosition(Vec3(0, 0, 10));
  TCamera* other = CreateCamera();
  other->SetPosition(Vec3(0, 0, -5));
  UpdateWorld(1);
  BeginFrame();
  e->Draw(camera);
  e->Draw(other);
  EndFrame();
  EXPECT_EQ(e->tweens, 1);
  UpdateWorld(1);
  BeginFrame();
  e->Draw(camera);
  e->Draw(other);
  EndFrame();
  EXPECT_EQ(e->tweens, 2);
}

TEST_F(EmitterGL, AReferencingEmitterShowsTheOthersParticlesThroughItsMatrixAndMaterial) {
  TEmitter* shown = RedParticle();
  shown->color = Vec4(1, 1, 1, 1);
  Ref<TMaterial> own = shown->material;
  // Never updated itself, it still shows the other's particles: three units
  // to the right, with its own green texture.
  TEmitter* e = CreateEmitter(1, 1000, &kStill);
  e->SetPosition(Vec3(3, 0, 0));
  e->Paint(ColourMaterial(0, 255, 0), 0);
  e->reference = shown;
  UpdateAndDraw(e);
  EXPECT_TRUE(CoversSquareAt(Vec3(3, 0, 10), 1, 0x00FF00));
  EXPECT_EQ(shown->material, own);
  GLint depth = 0;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
  EXPECT_EQ(depth, 1) << "the referencing emitter's matrix is popped again";
  e->reference = nullptr;
}

TEST_F(EmitterGL, AMissingParticleProgramEndsTheProgram) {
  Ref<TShader> loaded = Shader_Particles;
  Shader_Particles = nullptr;
  ClearAbstractPaths();  // no particle files to be found
  TEmitter* e = RedParticle();  // its material has no program of its own
  UpdateWorld(1);
  BeginFrame();
  EXPECT_EQ(FatalText([&] { e->Draw(camera); }), "Error: Particle shader does not exist.");
  EndFrame();
  ResetAppLog();
  Shader_Particles = loaded;
}
