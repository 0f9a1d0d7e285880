#include "world/World.h"

#include <GL/glew.h>

#include "core/AppLog.h"
#include "platform/Window.h"
#include "render/Light.h"
#include "physics/Newton.h"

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

// Every pair of bodies of the default group may collide; the contacts code
// adds its collision-type filter here.
int TWorld::NewtonOnAABBOverlap(const NewtonMaterial*, const NewtonBody*, const NewtonBody*, int) { return 1; }

// The library's contacts are kept as they come; the contacts code adds the
// elasticity, the entities' contact callbacks and the collision records here.
int TWorld::NewtonContactsProcess(const NewtonJoint*, float, int) { return 0; }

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
  } catch (...) {
    // Without the physics library the world is not made: the previous
    // world stays current. The extra hold keeps the handle's release from
    // deleting an object that the failed construction frees itself.
    Retain();
    SetCurrent(previous);
    throw;
  }
  initRender();
  TLight::InitQuerySurfaces();
  scenegraph = new TSceneGraph();
  scenegraph->Fill(SceneGraphRes, 4096);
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
    NewtonSetWorldSize(newtonWorld, mn, mx);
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
