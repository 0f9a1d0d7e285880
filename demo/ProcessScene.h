#pragma once
// Scene processing: turns the entities of a loaded scene into the demo's game
// objects by their "classname" key and leaves the scene-wide results in the
// globals below, which the start-up hands to the renderer and the player.
//
// STUB: only the globals and their first values are real. ProcessScene
// raises FatalError ("... not built yet") until scene processing is built in
// this file's place.
#include "core/Object.h"
#include "core/Vec.h"
#include "world/Entity.h"

class TWorld;

// Fog colour and range (start, end), changed in place by the scene's
// info_world: (1, 1, 1, 1) and (0, 1000) before any scene.
extern TVec4 FogColor;
extern TVec2 FogRange;
// 1 (before any scene): the sky is drawn.
extern int SkyMode;
// The scene's player start, or Null.
extern Ref<TEntity> playerstart;
// The player start's flashlight state (0 before any scene).
extern int flashlightmode;
// 1 when the scene has a water plane, at WaterHeight with watercolor.
extern int UseWater;
extern float WaterHeight;
extern TVec4 watercolor;
// Set by the start-up before processing: 1 doubles every scene light's
// shadow-map size.
extern int HighResShadows;

// Receives every entity whose class the processing does not know.
using ProcessSceneCallback = void (*)(TEntity* entity);

// Module start-up (once): the globals get their first values.
void InitSceneProcessing();
// Processes every model directly below root into game objects (emitters go
// into foreground), then dissolves root. Returns 0.
int ProcessScene(TEntity* root, TWorld* foreground, ProcessSceneCallback callback = nullptr);
