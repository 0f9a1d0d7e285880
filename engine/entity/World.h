#pragma once
// The world as the layers below world/ see it: one scene's entity lists by
// kind, which current world new entities join, and the settings every world
// reads. What a world does (make its physics world, update, render, pick,
// free) is defined above, in engine/world/, which also declares the free
// functions that make, update and render worlds (world/World.h); a lower
// layer only reads the lists, the current world and switches between worlds.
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

// Cells per side of every new world's scene-graph grid (50 after start-up).
extern int SceneGraphRes;
// Factor on the step length handed to the physics library (1.0 after start-up).
extern float PhysicsSpeed;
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
  // A construction that throws leaves nothing behind: the previous world is
  // current again and the physics world made so far is destroyed.
  TWorld();
  // Destroys the physics world.
  ~TWorld() override;
  TWorld(const TWorld&) = delete;
  TWorld& operator=(const TWorld&) = delete;

  // Clear, then drops the scene graph; the current world becomes Null when
  // this one was current. The physics world lives until the last handle goes.
  virtual int Free();
  // Frees every entity and empties the world's lists, the collision records
  // and the active-body rows. Returns 0.
  virtual int Clear();
  // Runs the whole 1/60-second physics steps that stepsize (in steps, plus
  // the remainder carried from the last update) amounts to: controllers,
  // motors, the physics step, then the impact sound, the interpolation of
  // the bodies moved in the last step, sound sources and the per-step
  // updates. A NaN or infinite stepsize counts as 0. Returns 0.
  virtual int Update(float stepsize);
  // The per-step updates that are not physics: emitters, vegetation. Returns 0.
  virtual int RegularUpdates();
  // Physics steps are skipped while paused (everything else runs). Returns 0.
  virtual int PausePhysics();
  // Unpauses, then resets and wakes every body. Returns 0.
  virtual int ResumePhysics();
  // Bodies moved in the last step, all thread slots together.
  virtual int ActiveBodies();
  // Re-inserts the moved entities into the scene graph, refreshes the
  // lights of moved meshes, refits the graph, draws every shown camera and
  // leaves the 2D state. elements: RENDER_ bits. Returns 0.
  virtual int Render(int elements);
  // Takes e out of every entity list of the world (for an entity whose
  // construction failed after it joined them).
  void Unlist(TEntity* e);
  // Copies three floats into gravity. Returns 0.
  virtual int SetGravity(const float* g);
  // Sets the physics world box to size, centred on the origin. Returns 0.
  virtual int SetSize(const TVec3& size);
  // usescenegraph = mode (1: culling and filing go through the scene graph).
  // Switched on again, it files every shown entity anew at the next render.
  // Returns 0.
  int SetSceneGraphMode(int mode);

  // The current world, or Null.
  static TWorld* Current();
  // The current world for a function that needs one; FatalError naming the
  // function when there is none.
  static TWorld* Require(const char* function);
  // Makes w current (Null: none); the current world is held while current.
  static void SetCurrent(TWorld* w);
  // The renderer's start-up: runs once per process, in a current GL context
  // (without one it does nothing and waits for a world made with one).
  static void initRender();
  // 1 when the renderer start-up refused the device (no GLSL 1.20): no
  // world can draw, and CreateWorld fails.
  static int RendererFailed();
  // Deletes the instancing buffer (once).
  static int EndRender();
  static int DeleteInstanceBuffer();

  // The physics library's box-overlap and contacts callbacks of the default
  // material group: the collision-type table and hidden entities decide
  // whether a pair collides; each contact gets its elasticity and softness,
  // the entities' contact callbacks, the impact choice and a record.
  static int NewtonOnAABBOverlap(const NewtonMaterial* material, const NewtonBody* body0,
                                 const NewtonBody* body1, int threadIndex);
  static int NewtonContactsProcess(const NewtonJoint* contact, float timestep, int threadIndex);
  // One contact; 1 keeps it, 0 has it removed.
  static int NewtonContactProcess(const NewtonMaterial* material, const NewtonBody* body0,
                                  const NewtonBody* body1, float timestep, int threadIndex);
  static int NewtonContactEnd(const NewtonMaterial* material, const NewtonBody* body0,
                              const NewtonBody* body1, int threadIndex);
  // Records of the last update, all slots together.
  static int CountCollisions();
  // Record index (from 1, thread slot 0) into collision; outside 1..count
  // the collision is left as it is. Returns 0.
  static int GetCollision(TCollision* collision, int index);
  static int GetCollisionPosition(int index, TVec3& position);
  static int GetCollisionNormal(int index, TVec3& normal);
  static int GetCollisionForce(int index, TVec3& force);
  static float GetCollisionSpeed(int index);
  // Entity index (0 or 1) of record n; Null outside the records.
  static TEntity* GetCollisionEntity(int n, int index);

  // 1 while a world update runs: matrix changes are not pushed to bodies then.
  static inline int physicsUpdating = 0;
  // The impact chosen for this update's impact sound.
  static inline Ref<TEntity> impactBody;
  static inline float impactDistanceSqrd = 0;
  // Per thread slot: the contacts recorded in the current update.
  static inline std::array<int, MAX_PHYSICS_THREADS> collisionCount{};
  // Per thread slot: the records of the contacts of the current update.
  static std::array<std::vector<TCollisionRecord>, MAX_PHYSICS_THREADS>& collisionRecords();

  // Renderer capabilities, set by the start-up.
  static inline int instancing = 0;
  static inline int shaderModel4 = 0;
  static inline int cubeShadowmaps = 0;
  static inline int instanceBuffer = 0;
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
  TNodeUpdateQueue nodeupdatelist;
  int ScenegraphTime = 0;
  int lastRenderWorldShadowQuality = 0;
  int usescenegraph = 1;
  Ref<TSceneGraph> scenegraph;
  int LastUpdateActiveBodiesCount = 0;

private:
  // Undoes a construction that threw: previous becomes current again and the
  // physics world is destroyed.
  void AbandonConstruction(TWorld* previous) noexcept;
};

// The current world; Null before the first world and after the current one is freed.
TWorld* CurrentWorld();
// Makes world current and sets OpenGL light 0's ambient colour to its
// ambient light (when a GL context is current). A Null world is refused
// with a warning and the current world stays. Returns 0.
int SetWorld(TWorld* world);
