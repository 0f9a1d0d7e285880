#pragma once
// The first-person player: a character controller carries it, the main
// camera is its head, a spot light its flashlight.
//
// STUB: Create, Update and ResetCamera raise FatalError ("... not built
// yet") until the player is built in this file's place.
#include "core/Object.h"
#include "world/Entity.h"

class TCamera;
class TWorld;

class TPlayer : public Object {
public:
  // A player in the current world (the arguments are not used).
  static Ref<TPlayer> Create(TCamera* camera, TWorld* transparencyworld);
  // One frame: input, controller, camera, footsteps, flashlight. Returns 0.
  virtual int Update(TCamera* camera);
  // Puts the camera at eye height above the controller at once. Returns 0.
  virtual int ResetCamera(TCamera* camera);
  // Frees the controller and the flashlight. Returns 0.
  virtual int Free();

  // The character controller the start-up places at the player start.
  Ref<TEntity> controller;
  // 1 while the flashlight is on.
  int flashlightmode = 0;
};

// Module start-up (once).
void InitPlayer();
