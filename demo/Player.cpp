/*
 * Drives the first-person player from input to camera, sound and light. Update runs the frame:
 * GetInput stores the wanted speeds and turns the camera, the controller takes them with the
 * camera's yaw, and the camera is then set above the controller's position. Footsteps and
 * flashlight come last because they use the results of those steps. The sounds are shared by all
 * players, and Create loads those still missing.
 */
#include "Player.h"

#include <algorithm>
#include <array>
#include <string>

#include "Bullet.h"
#include "audio/Sound.h"
#include "audio/SoundCache.h"
#include "core/AppTiming.h"
#include "core/Maths.h"
#include "core/Random.h"
#include "core/Startup.h"
#include "gfx/Buffer.h"
#include "gfx/MaterialLoader.h"
#include "physics/Controller.h"
#include "platform/Input.h"
#include "render/Camera.h"
#include "render/Light.h"
#include "render/LightFunctions.h"
#include "entity/EntityFunctions.h"
#include "entity/EntitySpace.h"

namespace {

constexpr int kKeyW = 87, kKeyS = 83, kKeyD = 68, kKeyA = 65;
constexpr int kKeyLeftShift = 160, kKeyRightShift = 161;
constexpr int kKeySpace = 32, kKeyF = 70;

constexpr float kEyeHeight = 1.8f - 0.1f;
constexpr float kJumpSpeed = 4.5f;
constexpr float kStepSpeed = 1.5f;  // slower than this is not walking
constexpr int kStepInterval = 600;  // milliseconds between footsteps
constexpr float kPitchLimit = 89.5f;
// Where the flashlight sits in the camera's space: right, below, behind.
constexpr TVec3 kFlashlightOffset{0.25f, -0.25f, -0.25f};

// Kept for the whole run: releasing them at exit would reach into OpenAL.
std::array<Ref<TSound>, 4>& Footsteps() {
  static auto* sounds = new std::array<Ref<TSound>, 4>();
  return *sounds;
}

}  // namespace

Ref<TSound>* FootstepSounds() { return Footsteps().data(); }

Ref<TSound>& FlashlightSwitchSound() {
  // Never deleted, for the same reason as the footstep sounds.
  static auto* sound = new Ref<TSound>();
  return *sound;
}

void InitPlayer() {
  static bool done = false;
  if (!RunOnce(done)) return;
  InitBullets();
  // These two calls only make the empty holders; the sounds are loaded in Create.
  FootstepSounds();
  FlashlightSwitchSound();
}

// Update uses both objects without a test, so it must not be called after this.
int TPlayer::Free() {
  if (controller) FreeEntity(controller);
  controller = nullptr;
  if (flashlight) FreeEntity(flashlight);
  flashlight = nullptr;
  return 0;
}

Ref<TPlayer> TPlayer::Create(TCamera*, TWorld*) {
  Ref<TPlayer> player = new TPlayer();
  player->controller = CreateController(1.7f, 0.2f, 0.5f, 35.0f);
  EntityType(player->controller, 1, 0);
  // Indexes 0 to 3 map to file numbers 1 to 4. A slot that stayed Null is tried again by the next
  // Create.
  for (int i = 0; i < 4; ++i)
    if (!FootstepSounds()[i]) FootstepSounds()[i] = LoadSound("abstract::footstep_dirt" + std::to_string(i + 1) + ".wav");
  if (!FlashlightSwitchSound()) FlashlightSwitchSound() = LoadSound("abstract::flashlightswitch.wav");
  player->flashlight = CreateSpotLight(10.0f, nullptr);
  LightConeAngles(player->flashlight, 30.0f, 35.0f);
  player->flashlight->Paint(LoadMaterial("abstract::flashlight.bmp", 0), 0);
  return player;
}

int TPlayer::GetInput(TCamera* camera) {
  // Opposite keys held together cancel to 0.
  move = float(KeyDown(kKeyW) - KeyDown(kKeyS));
  strafe = float(KeyDown(kKeyD) - KeyDown(kKeyA));
  move *= 2.0f;
  strafe *= 2.0f;
  smoothing = 0.8f;
  maxacceleration = 1.0f;
  // One key gives 2 after the doubling and is cut to 1.4 here; running doubles that to 2.8, since
  // the clamp comes first.
  move = Clamp(move, -1.4f, 1.4f);
  strafe = Clamp(strafe, -1.4f, 1.4f);
  runmode = (KeyDown(kKeyLeftShift) || KeyDown(kKeyRightShift)) ? 1 : 0;
  if (runmode) {
    move *= 2.0f;
    strafe *= 2.0f;
  }
  jump = 0;
  // KeyHit stands first so that it is asked in every frame, also in the air.
  if (KeyHit(kKeySpace) && !ControllerAirborne(controller)) jump = kJumpSpeed;
  toggleflashlight = KeyHit(kKeyF);

  // In the background the pointer belongs to the other programs.
  if (AppSuspended()) return 0;
  const int w = BufferWidth(BackBuffer());
  const int h = BufferHeight(BackBuffer());
  // The divisor falls as AppSpeed rises, 2 at speed 1 and 1 at speed 2, so that the smoothing
  // keeps pace with longer frames.
  mx = Curve(float(MouseX() - w / 2), mx, 2.0f / AppSpeed());
  my = Curve(float(MouseY() - h / 2), my, 2.0f / AppSpeed());
  MoveMouse(w / 2, h / 2);
  camrotation = EntityRotation(camera, 0);
  // A smoothed offset of 30 pixels turns the camera by 3 degrees; the pitch limit stops it just
  // short of straight up or down.
  camrotation.x += my * 0.1f;
  camrotation.y -= mx * 0.1f;
  camrotation.x = Clamp(camrotation.x, -kPitchLimit, kPitchLimit);
  RotateEntity(camera, camrotation, 0);
  return 0;
}

int TPlayer::UpdateFootsteps() {
  // Without a movement key there is no step, even if the controller is being pushed or slides.
  if (move == 0 && strafe == 0) return 0;
  if (controller->isairborne != 0 || controller->GetVelocity(1).Length() <= kStepSpeed) return 0;
  const int interval = runmode ? int(kStepInterval / 1.5) : kStepInterval;
  if (AppTime() - float(footsteptime) >= float(interval)) {
    // The timing goes on as if a sound that did not load had played.
    if (TSound* step = FootstepSounds()[Rand(0, 3)]) PlaySound(step, 2);
    // Stores the time of this step with the random shift already in it; the interval is added only
    // in the test above. A shift of 30 makes the next walking step due after 630 ms, and pressing
    // Shift meanwhile shortens the wait at once.
    footsteptime = int(AppTime() + float(Rand(-50, 50)));
  }
  return 0;
}

int TPlayer::UpdateFlashlight(TCamera* camera) {
  if (toggleflashlight) {
    flashlightmode = flashlightmode == 0 ? 1 : 0;
    if (TSound* click = FlashlightSwitchSound()) PlaySound(click, 2);
  }
  PositionEntity(flashlight, TFormPoint(kFlashlightOffset, camera, nullptr), 0);
  // The cap keeps a slow frame from turning past the target: speed 1 gives 0.5, speed 2 or more
  // gives 1.
  const float rate = std::min(1.0f, 0.5f * AppSpeed());
  if (flashlightmode == 1) {
    ShowEntity(flashlight);
    AlignToVector(flashlight, camera->mat.K(), 3, rate, 0);
  } else {
    // The hidden light goes on turning to the side, so that the beam swings into view when it is
    // switched on.
    HideEntity(flashlight);
    AlignToVector(flashlight, camera->mat.I(), 3, rate, 0);
  }
  return 0;
}

// Unsmoothed, for placing the player; Update would let the eye glide up or down from its old
// height.
int TPlayer::ResetCamera(TCamera* camera) {
  const TVec3 feet = controller->mat.Translation();
  PositionEntity(camera, TVec3{feet.x, feet.y + kEyeHeight, feet.z}, 0);
  return 0;
}

int TPlayer::Update(TCamera* camera) {
  GetInput(camera);
  // Must follow GetInput, which sets these values and turns the camera whose yaw steers the walk.
  UpdateController(controller, EntityRotation(camera, 0).y, move, strafe, jump, smoothing, maxacceleration);
  const TVec3 feet = controller->mat.Translation();
  // Only the height is smoothed, which softens stairs; x and z follow the controller exactly.
  const float eye = Curve(feet.y + kEyeHeight, EntityPosition(camera, 0).y, 2.0f / AppSpeed());
  PositionEntity(camera, TVec3{feet.x, eye, feet.z}, 0);
  UpdateFootsteps();
  UpdateFlashlight(camera);
  return 0;
}
