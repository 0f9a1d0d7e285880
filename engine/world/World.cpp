#include "world/World.h"

#include <GL/glew.h>

#include "core/AppLog.h"
#include "platform/Window.h"
#include "render/Light.h"
#include "world/detail/WorldPhysics.h"

int SceneGraphRes = 0;

namespace {
// Never destroyed: no world is torn down by a static destructor at exit.
Ref<TWorld>& CurrentRef() {
  static Ref<TWorld>* current = new Ref<TWorld>();
  return *current;
}
}  // namespace

TWorld* TWorld::Current() { return CurrentRef().Get(); }
void TWorld::SetCurrent(TWorld* w) { CurrentRef() = w; }

void TWorld::initRender() {
  if (rendererStartup) rendererStartup();
}

TWorld::TWorld() {
  SetCurrent(this);
  if (worldphysics::Bound()) {
    newtonWorld = worldphysics::Create();
    worldphysics::SetSolverModel(newtonWorld, 1);
    worldphysics::SetFrictionModel(newtonWorld, 2);
  }
  SetSize(Vec3(8192, 1000, 8192));
  if (newtonWorld) {
    NewtonDefaultGroupID = worldphysics::DefaultGroupID(newtonWorld);
    worldphysics::SetDefaultCollisionCallbacks(newtonWorld, NewtonDefaultGroupID);
    worldphysics::SetPlatformArchitecture(newtonWorld, 3);
    worldphysics::SetThreadsCount(newtonWorld, 1);
  }
  initRender();
  TLight::InitQuerySurfaces();
  scenegraph = new TSceneGraph();
  scenegraph->Fill(SceneGraphRes, 4096);
}

TWorld::~TWorld() {
  if (newtonWorld) {
    worldphysics::Destroy(newtonWorld);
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
  return 0;
}

int TWorld::SetGravity(const float* g) {
  gravity = TVec3{g[0], g[1], g[2]};
  return 0;
}

int TWorld::SetSize(const TVec3& s) {
  size = s;
  if (newtonWorld) {
    const float mn[3] = {-s.x / 2, -s.y / 2, -s.z / 2};
    const float mx[3] = {s.x / 2, s.y / 2, s.z / 2};
    worldphysics::SetWorldSize(newtonWorld, mn, mx);
  }
  return 0;
}

TWorld* CurrentWorld() { return TWorld::Current(); }

int SetWorld(TWorld* world) {
  if (!world) {
    AppLog("SetWorld: a world is required; the current world stays", APPLOG_WARNING);
    return 0;
  }
  TWorld::SetCurrent(world);
  if (GLContextCurrent()) {
    const float ambient[4] = {world->ambientlight.x, world->ambientlight.y, world->ambientlight.z, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  }
  return 0;
}

int FreeWorld(TWorld* world) { return world ? world->Free() : 0; }
