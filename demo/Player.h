#pragma once
// The first-person player: a character controller carries it, the main
// camera is its head, a spot light its flashlight. Each frame it reads the
// keyboard and the mouse, walks the controller the way the camera faces,
// turns the camera with the smoothed mouse, keeps the camera at eye height
// above the controller, plays footsteps while walking on the ground and keeps
// the flashlight beside the eye.
//
// Keys (virtual-key codes): W/S forward and back, D/A right and left, Shift
// runs, Space jumps, F switches the flashlight.
#include "core/Object.h"
#include "core/Vec.h"

class TCamera;
class TController;
class TLight;
class TSound;
class TWorld;

class TPlayer : public Object {
public:
  // Frees the controller and the flashlight when present and drops them.
  // Returns 0.
  virtual int Free();
  // A player in the current world: a controller (height 1.7, radius 0.2,
  // steps of 0.5, slopes up to 35 degrees, collision type 1) and the
  // flashlight (range 10, cones of 30 and 35 degrees, "flashlight.bmp");
  // loads the shared sounds still missing. The arguments are not used.
  static Ref<TPlayer> Create(TCamera* camera, TWorld* transparencyworld);
  // Reads this frame's input: walking and running speeds, a jump only on
  // the frame Space is hit while on the ground, the flashlight switch, and,
  // unless the program is in the background, the smoothed mouse offset from
  // the centre of the back buffer, which turns the camera (0.1 degree a
  // pixel, pitch within -89.5..89.5) before the pointer goes back to the
  // centre. Returns 0.
  virtual int GetInput(TCamera* camera);
  // A footstep sound while walking on the ground faster than 1.5 units per
  // second: every 550 to 650 ms, 350 to 450 ms running. A sound that did not
  // load is skipped. Returns 0.
  virtual int UpdateFootsteps();
  // Switches the flashlight on F (with a click), keeps it right of, below
  // and behind the eye, and swings it toward the view while on, toward the
  // camera's right while off (half the way a frame at 60 updates a second).
  // Returns 0.
  virtual int UpdateFlashlight(TCamera* camera);
  // Puts the camera at eye height (1.7) above the controller at once.
  // Returns 0.
  virtual int ResetCamera(TCamera* camera);
  // One frame: input, controller, camera height (smoothed), footsteps,
  // flashlight. Returns 0.
  virtual int Update(TCamera* camera);

  int footsteptime = 0;  // AppTime after which the next footstep may sound
  Ref<TController> controller;
  Ref<TLight> flashlight;
  float mx = 0, my = 0;      // smoothed mouse offset from the centre, pixels
  TVec3 camrotation{0, 0, 0};  // the camera turn being edited
  float move = 0;            // forward speed handed to the controller (negative: back)
  float strafe = 0;          // sideways speed (positive: right)
  float smoothing = 0;
  float maxacceleration = 0;
  float jump = 0;            // jump speed of this frame
  int flashlightmode = 0;    // 1 while the flashlight is on
  int runmode = 0;           // 1 while Shift is held
  int toggleflashlight = 0;  // F was hit since the last input read
};

// The four footstep sounds and the flashlight's click, shared by all
// players; loaded by the first Create (Null when they do not load).
Ref<TSound>* FootstepSounds();
Ref<TSound>& FlashlightSwitchSound();

// Module start-up (once).
void InitPlayer();
