#pragma once
#include "core/Object.h"
#include "entity/WorldBase.h"

// Makes a world current for a while (Null: keeps the current one) and the
// world current before it current again at the end, also on an exception.
class WorldSwitch {
public:
  explicit WorldSwitch(TWorldBase* world) : previous_(TWorldBase::Current()) {
    if (world) SetWorld(world);
  }
  ~WorldSwitch() {
    if (previous_)
      SetWorld(previous_);
    else
      TWorldBase::SetCurrent(nullptr);
  }
  WorldSwitch(const WorldSwitch&) = delete;
  WorldSwitch& operator=(const WorldSwitch&) = delete;

private:
  Ref<TWorldBase> previous_;
};
