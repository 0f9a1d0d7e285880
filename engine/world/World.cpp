#include "world/World.h"

#include <GL/glew.h>

#include <spawn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/OpenAL.h"
#include "core/Error.h"
#include "core/AppLog.h"
#include "core/Notify.h"
#include "gfx/Shader.h"
#include "platform/Window.h"
#include "render/Light.h"
#include "physics/NewtonBinding.h"

namespace {
// Hands the world's contacts callback to the library whatever result type
// the library's callback type declares (the library ignores it).
template <class F>
struct ContactsCallback;
template <class R>
struct ContactsCallback<R (*)(const NewtonJoint*, float, int)> {
  static R Call(const NewtonJoint* contact, float timestep, int threadIndex) {
    return R(TWorld::NewtonContactsProcess(contact, timestep, threadIndex));
  }
};
}  // namespace

TWorld::TWorld() {
  Ref<TWorld> previous(Current());
  SetCurrent(this);
  try {
    newtonWorld = ::NewtonCreate(nullptr, nullptr);
    NewtonSetSolverModel(newtonWorld, 1);
    NewtonSetFrictionModel(newtonWorld, 2);
    SetSize(Vec3(8192, 1000, 8192));
    NewtonDefaultGroupID = NewtonMaterialGetDefaultGroupID(newtonWorld);
    NewtonMaterialSetCollisionCallback(newtonWorld, NewtonDefaultGroupID, NewtonDefaultGroupID, nullptr,
                                       &TWorld::NewtonOnAABBOverlap,
                                       &ContactsCallback<::NewtonContactsProcess>::Call);
    NewtonSetPlatformArchitecture(newtonWorld, 3);
    NewtonSetThreadsCount(newtonWorld, 1);
    initRender();
    TLight::InitQuerySurfaces();
    scenegraph = new TSceneGraph();
    scenegraph->Fill(SceneGraphRes, 4096);
  } catch (...) {
    AbandonConstruction(previous);
    throw;
  }
}

void TWorld::AbandonConstruction(TWorld* previous) noexcept {
  // The current-world handle lets go of this object below, and the failed
  // construction frees the memory itself: one extra hold keeps the count
  // from reaching 0 first.
  Retain();
  if (Current() == this) SetCurrent(previous);
  if (newtonWorld) {
    // Best effort: a library unloaded meanwhile has nothing left to destroy.
    try {
      ::NewtonDestroy(newtonWorld);
    } catch (...) {
    }
    newtonWorld = nullptr;
  }
}

TWorld::~TWorld() {
  if (newtonWorld) {
    ::NewtonDestroy(newtonWorld);
    newtonWorld = nullptr;
  }
}

int TWorld::Free() {
  Ref<TWorld> self(this);
  Clear();
  if (scenegraph) {
    scenegraph->Free();
    scenegraph = nullptr;
  }
  if (Current() == this) SetCurrent(nullptr);
  return 0;
}

int TWorld::Clear() {
  // The entities hold the world; keep it alive while they let go of it.
  Ref<TWorld> self(this);
  // The iterator stands on a held link, so an entity that a parent's Free
  // already removed is skipped and nothing is visited twice.
  for (TEntity* e : entities)
    if (e) e->Free();
  for (TList<TEntity>* list : {&entities, &cameras, &emitters, &bodies, &terrains, &activelights, &lights,
                               &meshes, &listeners, &coronas, &models, &controllers, &sprites,
                               &animatedEntities, &emitsoundlist})
    list->Clear();
  batches.Clear();
  islands.Clear();
  cuedchannels.Clear();
  motors.Clear();
  for (TEntity* e : meshlayers)
    if (e) e->Free();
  meshlayers.Clear();
  grounds.Clear();
  lights.Clear();
  // The records hold entities of every world; the counts go with them, so
  // that no accessor reads a record that is no longer there.
  for (std::vector<TCollisionRecord>& row : collisionRecords()) row.clear();
  collisionCount.fill(0);
  impactBody = nullptr;
  // Freed bodies must not be tweened by an update that takes no step.
  for (std::vector<Ref<TEntity>>& row : activebodiesarray) row.clear();
  countActiveBodies.fill(0);
  riders.clear();
  return 0;
}

int TWorld::SetGravity(const float* g) {
  gravity = TVec3{g[0], g[1], g[2]};
  return 0;
}

int TWorld::SetSceneGraphMode(int mode) {
  // While the graph is off, moves queue nothing, so the entities moved
  // meanwhile are still filed in the cells of their old places: coming back
  // on, every shown entity is filed anew at the next render.
  const bool back = usescenegraph != 1 && mode == 1;
  usescenegraph = mode;
  if (back)
    for (TEntity* e : entities)
      if (e && !e->Hidden()) e->RefreshNode(0);
  return 0;
}

int TWorld::SetSize(const TVec3& s) {
  size = s;
  if (newtonWorld) {
    const float mn[3] = {-s.x / 2, -s.y / 2, -s.z / 2};
    const float mx[3] = {s.x / 2, s.y / 2, s.z / 2};
    NewtonSetWorldSize(newtonWorld, mn, mx);
  }
  return 0;
}

TWorld* CurrentWorld() { return TWorld::Current(); }

int FreeWorld(TWorld* world) { return world ? world->Free() : 0; }

TWorld* CreateWorld() {
  if (InitNewton() == 0) {
    // The binding says nothing of its own: the loader's reason names the
    // file and what is wrong with it.
    if (!NewtonLoadError().empty()) AppLog("Physics library not loaded: " + NewtonLoadError(), APPLOG_WARNING);
    AppLog("Failed to initialize Newton.", APPLOG_WARNING);
    return nullptr;
  }
  if (!InitOpenAL()) {
    AppLog("Failed to initialize OpenAL.", APPLOG_WARNING);
    Notify("OpenAL is not installed.", true);
    return nullptr;
  }
  Ref<TWorld> previous(TWorld::Current());
  Ref<TWorld> world(new TWorld());
  // A world without GLSL 1.20 could not draw a query or a box; refuse it
  // rather than hand out a world that fails at its first render.
  if (TWorld::RendererFailed()) {
    AppLog("GLSL 1.20 is not supported.  Please update your graphics drivers or replace your hardware.",
           APPLOG_WARNING);
    world->Free();
    TWorld::SetCurrent(previous);
    return nullptr;
  }
  return world.Get();
}

int ClearWorld() { return TWorld::Require("ClearWorld")->Clear(); }
int SetWorldSize(const TVec3& size) { return TWorld::Require("SetWorldSize")->SetSize(size); }

int SetWorldGravity(const TVec3& gravity) {
  TWorld::Require("SetWorldGravity")->gravity = gravity;
  return 0;
}

int UpdateWorld(float stepsize) { return TWorld::Require("UpdateWorld")->Update(stepsize); }
int RenderWorld(int elements) { return TWorld::Require("RenderWorld")->Render(elements); }
int EndRender() { return TWorld::EndRender(); }

int TrisRendered() {
  const int tris = TWorld::indicesDrawn / 3;
  TWorld::indicesDrawn = 0;
  return tris;
}

int ShaderModel4() { return ShaderHardware().shaderModel4; }

int SceneGraphMode(int mode) { return TWorld::Require("SceneGraphMode")->SetSceneGraphMode(mode); }

int WorldDetail(int detaillevel) {
  TWorld::Require("WorldDetail")->modelDetail = detaillevel;
  return 0;
}

int CountCollisions() { return TWorld::CountCollisions(); }
TEntity* GetCollisionEntity(int n, int index) { return TWorld::GetCollisionEntity(n, index); }
int GetCollisionPosition(int index, TVec3& position) { return TWorld::GetCollisionPosition(index, position); }
int GetCollisionNormal(int index, TVec3& normal) { return TWorld::GetCollisionNormal(index, normal); }
int GetCollisioForce(int index, TVec3& force) { return TWorld::GetCollisionForce(index, force); }
float GetCollisionSpeed(int index) { return TWorld::GetCollisionSpeed(index); }

int MakeFPSGame() {
  // The page opens in the desktop's browser, started directly (no shell) and
  // not waited for.
  static const char kPage[] = "https://www.youtube.com/";
  char program[] = "xdg-open";
  char page[sizeof kPage];
  std::memcpy(page, kPage, sizeof kPage);
  char* argv[] = {program, page, nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
    AppLog("Could not open the web browser.", APPLOG_WARNING);
  return 0;
}
