// STUB of the player (see Player.h).
#include "Player.h"

#include "core/Error.h"
#include "world/Entity.h"

Ref<TPlayer> TPlayer::Create(TCamera*, TWorld*) { NotBuiltYet("The first-person player (TPlayer)"); }

int TPlayer::Update(TCamera*) { NotBuiltYet("The first-person player (TPlayer)"); }

int TPlayer::ResetCamera(TCamera*) { NotBuiltYet("The first-person player (TPlayer)"); }

int TPlayer::Free() {
  controller = nullptr;
  return 0;
}

void InitPlayer() {}
