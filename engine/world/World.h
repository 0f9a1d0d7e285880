#pragma once
// Making, updating and rendering worlds: the free functions over TWorld that
// only the top layer defines (it drives every layer below).
#include "core/Vec.h"
#include "entity/World.h"

// Free of the world. Returns 0.
int FreeWorld(TWorld* world);

// The AppTime before which no further impact sound starts (shared by all worlds).
extern int lastimpactnoisetime;

// Loads the physics library and OpenAL (once) and makes a new current world
// with the renderer started in the current GL context. Null, with a warning,
// when the physics library fails ("Failed to initialize Newton."), when
// OpenAL fails ("Failed to initialize OpenAL.", and a serious notice
// "OpenAL is not installed.") or when the device lacks GLSL 1.20.
TWorld* CreateWorld();
// The wrappers of the current world (which must exist). Each returns 0.
int ClearWorld();
int SetWorldSize(const TVec3& size);
// The current world's gravity becomes a copy of gravity.
int SetWorldGravity(const TVec3& gravity);
// Update of the current world; stepsize in 1/60-second steps (AppSpeed).
int UpdateWorld(float stepsize);
int RenderWorld(int elements = RENDER_ALL);
int EndRender();
// Indices drawn / 3 since the last call; then the count starts again.
int TrisRendered();
int ShaderModel4();
int SceneGraphMode(int mode);
int WorldDetail(int detaillevel);
int CountCollisions();
TEntity* GetCollisionEntity(int n, int index);
int GetCollisionPosition(int index, TVec3& position);
int GetCollisionNormal(int index, TVec3& normal);
// The engine spells this one without the n.
int GetCollisioForce(int index, TVec3& force);
float GetCollisionSpeed(int index);
// Opens the engine's video page in the system's web browser. Returns 0.
int MakeFPSGame();
