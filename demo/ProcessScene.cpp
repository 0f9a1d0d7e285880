// STUB of scene processing (see ProcessScene.h): the globals are real,
// ProcessScene is not built yet.
#include "ProcessScene.h"

#include "core/Error.h"
#include "core/Startup.h"
#include "world/Entity.h"

TVec4 FogColor{1, 1, 1, 1};
TVec2 FogRange{0, 1000};
int SkyMode = 1;
Ref<TEntity> playerstart;
int flashlightmode = 0;
int UseWater = 0;
float WaterHeight = 0;
TVec4 watercolor{1, 1, 1, 1};
int HighResShadows = 0;

void InitSceneProcessing() {
  static bool done = false;
  if (!RunOnce(done)) return;
  FogColor = TVec4{1, 1, 1, 1};
  FogRange = TVec2{0, 1000};
  watercolor = TVec4{1, 1, 1, 1};
}

int ProcessScene(TEntity*, TWorld*, ProcessSceneCallback) { NotBuiltYet("Scene processing (ProcessScene)"); }
