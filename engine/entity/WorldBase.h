#pragma once
// The world as the layers below world/ see it: TWorldBase, one scene's entity
// lists by kind, its physics world and scene graph, the statistics the
// renderers fill in and the settings every world reads, and which world is
// current (new entities join it). This layer defines the class whole; what a
// world does (make its physics world, update, render, pick, free) is TWorld,
// declared above in world/World.h on top of this class, beside the free
// functions that make, update and render worlds. A lower layer only reads the
// lists and the current world, and switches between worlds.
#include <array>
#include <vector>

#include "core/List.h"
#include "core/Object.h"
#include "core/Vec.h"
#include "entity/Entity.h"
#include "entity/NodeUpdateQueue.h"
#include "entity/SceneGraph.h"

struct NewtonWorld;
struct NewtonMaterial;
struct NewtonBody;
struct NewtonJoint;

class TBody;
class TCollision;
class TMotor;

// Cells per side of every new world's scene-graph grid (50 after start-up).
extern int SceneGraphRes;
// Factor on the step length handed to the physics library (1.0 after start-up).
extern float PhysicsSpeed;
// One physics step of a world update: 1/60 second (times PhysicsSpeed in the
// physics library), the unit of UpdateWorld's step size.
constexpr float kPhysicsStep = 0.016666668f;
// Instances per instanced draw call; 0 without instancing.
extern int MaxPassSize;

// Render element bits of RenderWorld.
constexpr int RENDER_ALL = 1;  // everything: stored as 63
constexpr int RENDER_MESHES = 2;
constexpr int RENDER_TERRAIN = 4;
constexpr int RENDER_EMITTERS = 8;
constexpr int RENDER_CORONAS = 16;
constexpr int RENDER_MESHLAYERS = 32;

constexpr int MAX_PHYSICS_THREADS = 8;
constexpr int MAX_COLLISIONS = 1000;

// One recorded contact of the last world update. The record holds its
// entities, so a record outlives an entity freed after the contact.
struct TCollisionRecord {
  Ref<TEntity> entity[2];
  TVec3 position{0, 0, 0};
  TVec3 normal{0, 0, 0};
  TVec3 force{0, 0, 0};
  float speed = 0;
};

// One scene's state: the lists through which its entities are found by kind,
// its physics world, its scene-graph grid, gravity and ambient light, and the
// counters the renderers fill in. Only a TWorld (world/) is ever made of it.
// At most one world is current; new entities join the current world. A world
// and its entities hold each other: TWorld::Free (or Clear) breaks the cycle,
// after which the last handle released deletes it.
class TWorldBase : public Object {
public:
  ~TWorldBase() override;
  TWorldBase(const TWorldBase&) = delete;
  TWorldBase& operator=(const TWorldBase&) = delete;

  // Takes e out of every entity list of the world (for an entity whose
  // construction failed after it joined them).
  void Unlist(TEntity* e);

  // The current world, or Null.
  static TWorldBase* Current();
  // The current world for a function that needs one; FatalError naming the
  // function when there is none.
  static TWorldBase* Require(const char* function);
  // Makes w current (Null: none); the current world is held while current.
  static void SetCurrent(TWorldBase* w);

  // 1 while a world update runs: matrix changes are not pushed to bodies then.
  static inline int physicsUpdating = 0;
  // 1 when point lights render into cube-map faces (set by the renderer
  // start-up with shader model 4; dropped when the device refuses one). The
  // shader capabilities themselves are ShaderHardware()'s (gfx/Shader.h).
  static inline int cubeShadowmaps = 0;
  // Indices drawn since TrisRendered last read it.
  static inline int indicesDrawn = 0;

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
  // The rows hold the bodies, so a body freed after the step is skipped,
  // never read after its deletion.
  std::array<std::vector<Ref<TEntity>>, kThreadSlots> activebodiesarray;
  std::array<int, kThreadSlots> countActiveBodies{};
  TList<TMotor> motors;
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
  TNodeUpdateQueue nodeupdatelist;
  int ScenegraphTime = 0;
  int lastRenderWorldShadowQuality = 0;
  int usescenegraph = 1;
  Ref<TSceneGraph> scenegraph;
  int LastUpdateActiveBodiesCount = 0;


protected:
  TWorldBase() = default;
};

// Makes world current and sets OpenGL light 0's ambient colour to its
// ambient light (when a GL context is current). A Null world is refused
// with a warning and the current world stays. Returns 0.
int SetWorld(TWorldBase* world);
