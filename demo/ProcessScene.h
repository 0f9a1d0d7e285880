#pragma once
// Scene processing: turns the entities of a loaded scene into the demo's game
// objects by their "classname" key (lights, emitters, coronas, sounds,
// joints, the ambient light, the water plane, the player start, the world's
// fog and sky), applies the keys every entity understands, and leaves the
// scene-wide results in the globals below, which the start-up hands to the
// renderer and the player.
//
// Keys are read with their defaults as text; numbers leniently (text that is
// no number reads as 0). List keys are split at commas (impactsound) or at
// runs of blanks (the rest); a list with too few parts is ignored. Colours
// are "r g b [a]" in 0..255, intensities in percent.
#include <cstdint>

#include "core/Object.h"
#include "core/Vec.h"
#include "entity/Entity.h"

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
// The intensity all flickering lights share (1 before any flicker).
extern float flicker;

// The most particles a scene's emitter may ask for.
constexpr int kMaxSceneParticles = 100000;
// The smallest shadow map a scene's light may ask for.
constexpr int kMinShadowmapSize = 16;

// Receives every entity whose class the processing does not know.
using ProcessSceneCallback = void (*)(TEntity* entity);

// Module start-up (once): the globals get their first values.
void InitSceneProcessing();
// Processes every model directly below root (entities nested deeper are left
// alone; emitters go into foreground, Null: the current world), then
// dissolves root: its children stay in the world without a parent and root
// is freed. The current world is the same afterwards. Returns 0.
int ProcessScene(TEntity* root, TWorld* foreground, ProcessSceneCallback callback = nullptr);
// Processes one entity: the common keys, then its class. joint_hinge,
// joint_motor and light_ambient markers are freed. The engine object made
// for the entity (light, emitter or corona) takes the proxy keys and becomes
// a child of the entity (a directional light keeps only its place and the
// entity's turn). pass is not used. Returns 0.
int ProcessEntity(TEntity* entity, TWorld* foreground, ProcessSceneCallback callback, TEntity* root, int pass);
// The intensity callback of flickering lights: flicker takes one random step
// within 0.7..1 at every call, whichever light calls, and the light's
// intensity moves a tenth of the way toward it.
float LightIntensityCallbackFlicker(float intensity);
// The power of two a scene's shadow-map size becomes: size within 16 and
// limit (a power of two), rounded down to a power of two.
int SceneShadowmapSize(int64_t size, int limit);
