#pragma once
#include <array>

#include "core/List.h"
#include "core/Object.h"
#include "core/Vec.h"
#include "world/Entity.h"
#include "world/SceneGraph.h"

struct NewtonWorld;
struct NewtonMaterial;
struct NewtonBody;
struct NewtonJoint;

// Cells per side of every new world's scene-graph grid (50 after start-up).
extern int SceneGraphRes;

// One scene: the lists through which its entities are found by kind, its
// physics world, its scene-graph grid, gravity and ambient light, and the
// counters the renderers fill in. At most one world is current; new entities
// join the current world. A world and its entities hold each other: Free (or
// Clear) breaks the cycle, after which the last handle released deletes it.
class TWorld : public Object {
public:
  // Builds an empty world and makes it current: the physics world, the
  // renderer start-up, the light query surfaces and a SceneGraphRes x
  // SceneGraphRes grid over 4096 x 4096 units. The physics library must be
  // loaded (InitNewton); otherwise the first physics call raises FatalError.
  TWorld();
  // Destroys the physics world.
  ~TWorld() override;
  TWorld(const TWorld&) = delete;
  TWorld& operator=(const TWorld&) = delete;

  // Clear, then drops the scene graph; the current world becomes Null when
  // this one was current. The physics world lives until the last handle goes.
  virtual int Free();
  // Frees every entity and empties the world's lists. Returns 0.
  virtual int Clear();
  // Copies three floats into gravity. Returns 0.
  virtual int SetGravity(const float* g);
  // Sets the physics world box to size, centred on the origin. Returns 0.
  virtual int SetSize(const TVec3& size);

  // The current world, or Null.
  static TWorld* Current();
  // Makes w current (Null: none); the current world is held while current.
  static void SetCurrent(TWorld* w);
  // The renderer's one-time start-up, run by every world construction; the
  // renderer installs it (a world made without a renderer has none).
  static inline void (*rendererStartup)() = nullptr;
  static void initRender();
  // The physics library's box-overlap and contacts callbacks of the default material group.
  static int NewtonOnAABBOverlap(const NewtonMaterial* material, const NewtonBody* body0,
                                 const NewtonBody* body1, int threadIndex);
  static int NewtonContactsProcess(const NewtonJoint* contact, float timestep, int threadIndex);
  // 1 while a world update runs: matrix changes are not pushed to bodies then.
  static inline int physicsUpdating = 0;

  TList<TEntity> emitsoundlist;
  TVec3 size{0, 0, 0};
  NewtonWorld* newtonWorld = nullptr;
  TList<TEntity> entities;
  TList<TEntity> cameras;
  TList<Object> batches;
  TList<TEntity> emitters;
  TList<TEntity> bodies;
  TList<TEntity> terrains;
  TList<TEntity> meshes;
  TList<TEntity> meshlayers;
  TList<TEntity> lights;
  TList<TEntity> activelights;
  TList<TEntity> listeners;
  TList<TEntity> coronas;
  TList<TEntity> models;
  TList<TEntity> animatedEntities;
  TList<TEntity> controllers;
  TList<TEntity> sprites;
  TList<TEntity> queriedentities;
  TList<Object> islands;
  // Bodies moved in the last physics step, per solver thread slot.
  static constexpr int kThreadSlots = 8;
  static constexpr int kMaxActiveBodies = 100000;
  std::array<std::vector<TEntity*>, kThreadSlots> activebodiesarray;
  std::array<int, kThreadSlots> countActiveBodies{};
  TList<Object> motors;
  TList<TEntity> grounds;
  int renderTicks = 0;
  int updateTicks = 0;
  int renderTime = 0;
  int updatetime = 0;
  int physicsTime = 0;
  int physicscallbacktime = 0;
  int updatePhysicsTicks = 0;
  float lastUpdateWorldTime = 0;
  float lastAccumulatedPhysicsSteps = 0;
  float accumulatedPhysicsSteps = 0;
  int NewtonDefaultGroupID = 0;
  int queriesperformed = 0;
  int renderelements = 0;
  int BatchesDrawn = 0;
  int MeshesDrawn = 0;
  int BatchPassesDrawn = 0;
  int TerrainSectorsDrawn = 0;
  int LightsDrawn = 0;
  TVec3 gravity{0, -9.81f, 0};
  int ShadowsDrawn = 0;
  int physicsPaused = 0;
  TList<TEntity> meshupdatemap;
  TList<TEntity> lightupdatemap;
  TList<Object> cuedchannels;
  TList<TEntity> visibleentities;
  int modelDetail = 0;
  TVec3 ambientlight{0.5f, 0.5f, 0.5f};
  TList<TEntity> nodeupdatelist;
  int ScenegraphTime = 0;
  int usescenegraph = 1;
  Ref<TSceneGraph> scenegraph;
  int LastUpdateActiveBodiesCount = 0;
};

// The current world; Null before the first world and after the current one is freed.
TWorld* CurrentWorld();
// Makes world current and sets OpenGL light 0's ambient colour to its
// ambient light (when a GL context is current). A Null world is refused
// with a warning and the current world stays. Returns 0.
int SetWorld(TWorld* world);
// Free of the world. Returns 0.
int FreeWorld(TWorld* world);
