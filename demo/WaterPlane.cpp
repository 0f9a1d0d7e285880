#include "WaterPlane.h"

#include "RenderCalls.h"
#include "core/Plane.h"
#include "gfx/Buffer.h"
#include "gfx/Material.h"
#include "gfx/MaterialLoader.h"
#include "mesh/Mesh.h"
#include "render/Camera.h"
#include "render/LightFunctions.h"
#include "terrain/Ground.h"
#include "entity/EntityFunctions.h"
#include "world/World.h"

namespace {

// Puts back what a reflection pass changes, whichever way the pass ends:
// the shadow quality, the viewing camera's own hidden state (the pass hides
// it) and the reflection camera's (hidden between passes).
class ReflectionPassState {
public:
  ReflectionPassState(TCamera* camera, TCamera* mirror)
      : camera_(camera), mirror_(mirror), quality_(GetShadowQuality()), cameraHidden_(camera->_hidden != 0) {}
  ~ReflectionPassState() {
    SetShadowQuality(quality_);
    if (!cameraHidden_) camera_->Show();
    mirror_->Hide();
  }
  ReflectionPassState(const ReflectionPassState&) = delete;
  ReflectionPassState& operator=(const ReflectionPassState&) = delete;

private:
  Ref<TCamera> camera_, mirror_;
  int quality_;
  bool cameraHidden_;
};

}  // namespace

void InitWaterPlane() {}

Ref<TWaterPlane> TWaterPlane::Create(TTexture*, TTexture*, TTexture*) {
  Ref<TWaterPlane> water = new TWaterPlane();
  water->ground = CreateGround(nullptr);
  // The loader has said why when it fails; the ground then stays unpainted.
  if (Ref<TMaterial> material = LoadMaterial("Abstract::water.mat", 0)) PaintEntity(water->ground, material, 0);
  return water;
}

TCamera* TWaterPlane::ReflectionCamera(TWorld* world) const {
  auto it = cameras.find(world);
  return it == cameras.end() ? nullptr : it->second.Get();
}

int TWaterPlane::Draw(TCamera* camera, int elements, int reposition, TBuffer* lightbuffer) {
  NotNull(camera, "TWaterPlane.Draw");
  TWorld* world = TWorld::Require("TWaterPlane.Draw");
  // The water colour reaches the shader as the material's colour.
  if (ground && ground->material) ground->material->color = ground->color;
  const TVec3 campos = EntityPosition(camera, 0);
  const TVec3 camrot = EntityRotation(camera, 0);

  Ref<TCamera>& mirror = cameras[world];
  if (!mirror || !EntityExists(mirror)) {
    mirror = CreateCamera(nullptr);
    CameraClearMode(mirror, 0);
    ScaleEntity(mirror, TVec3{1, -1, 1});
    mirror->Hide();
  }
  ReflectionPassState restore(camera, mirror);
  camera->Hide();
  mirror->Show();
  CameraRange(mirror, camera->nearRange, camera->farRange);
  RotateEntity(mirror, TVec3{-camrot.x, camrot.y, camrot.z}, 0);
  if (reposition) {
    const float h = ground ? EntityPosition(ground, 0).y : 0.0f;
    PositionEntity(mirror, TVec3{campos.x, h - (campos.y - h), campos.z}, 0);
    SetCameraClipPlane(mirror, 0, TPlane{0, 1, 0, -h});
  } else {
    PositionEntity(mirror, campos, 0);
    SetCameraClipPlane(mirror, 0, TPlane{0, 1, 0, -campos.y});
  }

  // No shadow maps for the reflection.
  SetShadowQuality(0);
  RenderCalls().renderWorld(elements);
  if (lightbuffer) {
    TBuffer* geometry = CurrentBuffer();
    SetBuffer(lightbuffer);
    RenderCalls().renderLights(geometry);
  }
  return 0;
}

int TWaterPlane::Free() {
  for (auto& [world, camera] : cameras)
    if (camera && EntityExists(camera)) camera->Free();
  cameras.clear();
  if (ground) {
    FreeEntity(ground);
    ground = nullptr;
  }
  return 0;
}
