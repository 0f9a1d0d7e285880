#pragma once
#include "world/World.h"

// Makes a world current for a scope and puts back the one current before
// (with SetWorld; none when there was none), also when an error unwinds.
class WorldSwitch {
public:
  explicit WorldSwitch(TWorld* w) : previous_(TWorld::Current()) { SetWorld(w); }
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
