#pragma once
#include "core/Object.h"
#include "entity/World.h"

// Makes a world current for a while (Null: keeps the current one) and the
// world current before it current again at the end, also on an exception.
class WorldSwitch {
public:
  explicit WorldSwitch(TWorld* world) : previous_(CurrentWorld()) {
    if (world) SetWorld(world);
  }
  ~WorldSwitch() {
    if (previous_)
      SetWorld(previous_);
    else
      TWorld::SetCurrent(nullptr);
  }
  WorldSwitch(const WorldSwitch&) = delete;
  WorldSwitch& operator=(const WorldSwitch&) = delete;

private:
  Ref<TWorld> previous_;
};
