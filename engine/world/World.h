#pragma once
// Making, updating and rendering worlds: TWorld, the behaviour of a world
// over the state TWorldBase keeps, and the free functions that make, update
// and render worlds.
#include <utility>
#include <vector>

#include "core/Vec.h"
#include "entity/WorldBase.h"

struct NewtonWorld;
struct NewtonMaterial;
struct NewtonBody;
struct NewtonJoint;
class TCollision;

// A scene: what a world does with the lists, physics world and counters of
// TWorldBase (entity/WorldBase.h). At most one world is current; new entities
// join the current world. A world and its entities hold each other: Free (or
// Clear) breaks the cycle, after which the last handle released deletes it.
class TWorld : public TWorldBase {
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
  // Copies three floats into gravity. Returns 0.
  virtual int SetGravity(const float* g);
  // Sets the physics world box to size, centred on the origin. Returns 0.
  virtual int SetSize(const TVec3& size);
  // usescenegraph = mode (1: culling and filing go through the scene graph).
  // Switched on again, it files every shown entity anew at the next render.
  // Returns 0.
  int SetSceneGraphMode(int mode);

  // The current world, or Null (every world is a TWorld).
  static TWorld* Current() { return static_cast<TWorld*>(TWorldBase::Current()); }
  // The current world for a function that needs one; FatalError naming the
  // function when there is none.
  static TWorld* Require(const char* function) { return static_cast<TWorld*>(TWorldBase::Require(function)); }
  // The world of an entity (every world is a TWorld); Null for Null.
  static TWorld* Of(TWorldBase* world) { return static_cast<TWorld*>(world); }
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

  // What stands on moving platforms, each with its platform, as the last
  // update with steps found it (drawn with the platform, see
  // TBody::CarryDrawnRiders).
  std::vector<std::pair<Ref<TEntity>, Ref<TEntity>>> riders;

  // The impact chosen for this update's impact sound.
  static inline Ref<TEntity> impactBody;
  static inline float impactDistanceSqrd = 0;
  // Per thread slot: the contacts recorded in the current update.
  static inline std::array<int, MAX_PHYSICS_THREADS> collisionCount{};
  // Per thread slot: the records of the contacts of the current update.
  static std::array<std::vector<TCollisionRecord>, MAX_PHYSICS_THREADS>& collisionRecords();


private:
  // Undoes a construction that threw: previous becomes current again and the
  // physics world is destroyed.
  void AbandonConstruction(TWorld* previous) noexcept;
};

// The current world; Null before the first world and after the current one is freed.
TWorld* CurrentWorld();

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
