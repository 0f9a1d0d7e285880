#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/AABB.h"
#include "core/ForwardRef.h"
#include "core/List.h"
#include "core/Map.h"
#include "core/Mat4.h"
#include "core/Object.h"
#include "core/Quat.h"
#include "core/Vec.h"
#include "gfx/Material.h"
#include "gfx/Query.h"
#include "entity/NodeUpdateQueue.h"

class TWorldBase;
class TSceneNode;
class TCamera;
class TMesh;
class TModel;
class TSound;
class TSource;
class TBody;
class TTerrain;
class TEntity;
struct NewtonBody;

// An entity holds its bones' mesh as the entity it is, and its model and its
// sound sources, of layers above, by ForwardRef (the audio layer alone makes
// and reads the sources).

// Callback ids of SetEntityCallback.
constexpr int ENTITYCALLBACK_FREE = 1;
constexpr int ENTITYCALLBACK_UPDATEMATRIX = 2;
// Bones per animated mesh; a mesh's animMatrix holds QN_MAXBONES * 16 floats.
constexpr int QN_MAXBONES = 59;

// A plain callback taking the entity; its result is ignored by the engine.
using EntityCallback = int (*)(TEntity* entity);
// Consulted for every contact of the entity's body; 0 drops the contact.
using EntityContactCallback = int (*)(const void* material, TEntity* entity, TEntity* other,
                                      const TVec3& position, const TVec3& normal);

// The base of everything that has a place in a world: a local transform
// (position, quaternion mirrored as Euler angles, scale) in the parent's
// space, the global matrix `mat` computed from it, a place in a parent-child
// hierarchy, a world box, a two-level hidden state, string keys, render and
// collision settings, callbacks, an optional physics body and scene-graph
// node, the sound sources it emits and its occlusion queries.
//
// Ownership: the world's entity list, the parent's child list and the
// entity's own `world` and `parent` fields hold counted references, so an
// entity and its world keep each other alive until Free (or the world's
// Clear) breaks the cycle. Free detaches; the last released handle deletes.
//
// Operations that change position, quaternion or scale recompute `mat` of
// the entity and its whole subtree before they return. Main thread only.
class alignas(64) TEntity : public Object {
public:
  // Joins the current world at the front of its entity list; FatalError when
  // no world is current. No matrix update runs: mat is the identity. When
  // the constructor of a derived class throws afterwards, the entity leaves
  // every list of its world again (and its parent and scene-graph node), so
  // nothing refers to the unfinished object.
  TEntity();
  ~TEntity() override;
  TEntity(const TEntity&) = delete;
  // Entities are made in EntityPool(), so that a hierarchy lies on a few
  // large pages (on the ordinary heap under AddressSanitizer, which then
  // keeps watching each entity's memory).
  static void* operator new(std::size_t size, std::align_val_t align);
  static void operator delete(void* p, std::align_val_t align) noexcept;
  TEntity& operator=(const TEntity&) = delete;

  // --- Lifecycle, keys, states --------------------------------------------

  // Detaches the entity from its body, callbacks, sources, parent, world,
  // children (each freed), queries and scene-graph node, in that order. A
  // second Free does nothing further. Returns 0. A class's override frees
  // its own parts and calls its base's Free last: a child freed by its
  // parent's Free may return before its own children are freed.
  virtual int Free();
  // Destroys the physics body, if any, after unhooking it from the entity.
  virtual int FreeNewtonBody();
  // Sets a key; an empty value removes it. Names are case-sensitive.
  virtual int SetKey(const std::string& name, const std::string& value);
  // The key's value, or defaultvalue when absent or empty.
  virtual std::string GetKey(const std::string& name, const std::string& defaultvalue = "") const;
  // Switch the enabled/activated states, calling the matching callback on a change.
  virtual int Enable(int mode);
  virtual int Activate(int mode);
  virtual int Enabled() const;
  // 0 while disabled, else the activated state.
  virtual int Activated() const;

  // --- Transforms -----------------------------------------------------------

  // Local position; with glob, p is a world position.
  virtual int SetPosition(const TVec3& p, int glob = 0);
  // Local orientation from a quaternion; with glob, a world orientation.
  virtual int SetQuat(const TQuat& q, int glob = 0);
  // Local orientation from Euler angles (pitch, yaw, roll) in degrees; with glob, world angles.
  virtual int SetRotation(const TVec3& r, int glob = 0);
  virtual int SetScale(const TVec3& s);
  // Moves along the entity's own axes; the distance is |p| in world units whatever the scale.
  virtual int Move(const TVec3& p);
  // Turns about the parent's axes; with glob, about the entity's own axes by the negated angles.
  virtual int Turn(const TVec3& r, int glob = 0);
  // Moves by p in the parent's space; with glob, in world space.
  virtual int Translate(const TVec3& p, int glob = 0);
  // Recomputes mat from the parent's mat and the local transform; with
  // recursive, the whole subtree first; then this entity's follow-up and
  // FinishMatrixUpdate. Allocates nothing; deep hierarchies do not grow the
  // call stack. Final: a class adds to its matrix update through
  // DoUpdateMatrixStuff, FinishMatrixUpdate and PlaceChild, which the
  // subtree walk calls for every entity it reaches.
  virtual int UpdateMatrix(int recursive) final;
  // The consequences of a new mat: physics body, world box, scene-graph
  // queue, update callback.
  virtual int DoUpdateMatrixStuff();
  // Brings every child's subtree up to date: UpdateMatrix(1) on each child,
  // unless this entity places the child itself (PlaceChild). Walked with an
  // explicit stack, so hierarchies of any depth update. Final, as UpdateMatrix.
  virtual int UpdateChildren() final;
  // What a class adds at the end of its UpdateMatrix: runs last in every
  // UpdateMatrix of the entity, including the ones the subtree walk runs for
  // it under a moved ancestor (after its subtree and its follow-up). Nothing
  // for a plain entity.
  virtual int FinishMatrixUpdate();
  // How a child follows this entity. Called by the subtree walk for each
  // child before the child is updated. 0 (a plain entity): the child updates
  // from its own local transform (UpdateMatrix). 1: this entity has placed
  // the child itself (set its mat); the child's follow-up then runs, and
  // after it the child's own children follow it, as after SetMatrix.
  virtual int PlaceChild(TEntity* child);
  // Pushes mat to the physics body, except while a world update runs.
  virtual int SetNewtonBodyMatrix();
  // Reads the physics body's matrix into mat (nothing else changes).
  virtual int GetNewtonBodyMatrix();
  // Derives position and orientation (never scale) from mat.
  virtual int UpdateLocalOrientation();
  // Sets the global matrix directly; mat stays exactly m until the next
  // UpdateMatrix, which rebuilds it with the unchanged scale.
  virtual int SetMatrix(const TMat4& m);
  // The world box from mat (the localAABB carried, or the point box at the position).
  virtual int UpdateAABB();
  // The local box; nothing for a plain entity.
  virtual int UpdateLocalAABB();
  // Every UpdateAABB calls this: while the entity waits on its world's
  // node-update queue, the render reads the new box from the entity (a
  // matrix update hands the queue its box after it).
  void BoxChanged() {
    if (useSceneGraph && nodeupdatelink) nodeupdatelink.queue->Forget(this);
  }
  // Ray test against the entity's geometry; a plain entity has none (0).
  virtual int RayCast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3& normal, float radius,
                      int closest);

  // --- Orientation operations ----------------------------------------------

  // Turns the entity so that its axis (1 = X, 2 = Y, else Z) points along
  // the world direction dir, by the fraction rate (1: at once); roll turns
  // about that axis.
  virtual int AlignToVector(const TVec3& dir, int axis = 3, float rate = 1, float roll = 0);
  // AlignToVector towards the other entity's world position.
  virtual int Point(TEntity* entity, int axis = 3, float rate = 1, float roll = 0);
  // Copies the other entity's local transform and mat; nothing else runs.
  virtual int CopyOrientation(const TEntity* entity);
  // Puts the entity's world height on the terrain's surface below it.
  virtual int AlignToTerrain(TTerrain* terrain);

  // --- Hierarchy and visibility ---------------------------------------------

  // Attaches to entity (Null detaches); glob keeps the world transform. A
  // parent that is this entity or one of its descendants is refused with a
  // warning. Returns 0.
  virtual int SetParent(TEntity* entity, int glob = 0);
  // This entity or the first descendant (depth first) whose key "name"
  // equals name; the hierarchy is searched without a call per level.
  virtual TEntity* FindChild(const std::string& name);
  virtual int CountChildren() const;
  // The n-th child counting from 1; Null outside 1..CountChildren().
  virtual TEntity* GetChild(int n) const;
  virtual int Hide();
  virtual int Show();
  // Hiding/showing applied to the entity and its subtree, each entity before
  // its children, without a call per level of the hierarchy. A class adds to
  // them before the entity's part (overriding and then calling its base), and
  // to their end through FinishShowUpdate and FinishHideUpdate.
  virtual int ShowUpdate();
  virtual int HideUpdate();
  // What a class adds at the end of its ShowUpdate or HideUpdate: runs after
  // the entity's subtree was shown or hidden, also when an ancestor's call
  // reached it. Nothing for a plain entity.
  virtual int FinishShowUpdate();
  virtual int FinishHideUpdate();
  // 1 when hidden itself or through an ancestor.
  virtual int Hidden() const;
  virtual int RemoveNode(int recursive);
  virtual int RemoveNodeRefresh(int recursive);
  // Queues the entity (and with recursive its subtree) for scene-graph re-insertion.
  virtual int RefreshNode(int recursive);
  // Multiplies mat onto the modelview stack / pops it (needs a GL context).
  virtual int DrawBegin();
  virtual int DrawEnd();

  // --- Sound ------------------------------------------------------------------

  // Plays sound at the entity: a new source (Null for a Null sound) that
  // follows the entity while it plays.
  virtual ForwardRef<TSource> EmitSound(TSound* sound, float range, float volume, int flags);
  // Moves the sources to the entity and drops finished ones nobody holds.
  virtual int Updatesources();
  virtual int Stopsources();

  // --- Recursive setters --------------------------------------------------------

  // Each sets its value on the entity and, with recursive, on its whole
  // subtree; each returns 0.
  virtual int SetShadowRange(float range, int recursive);
  // Shares matl with the entity and, with recursive, its subtree.
  virtual int Paint(TMaterial* matl, int recursive);
  virtual int SetShadowMode(int mode, int recursive);
  virtual int SetColor(const TVec4& c, int recursive);
  virtual int SetCollisionType(int t, int recursive);
  virtual int SetViewDistance(float fadebegin, float fadeend, int recursive);
  virtual int SetOcclusionMode(int mode, int recursive);

  // --- Culling and occlusion queries ----------------------------------------------

  // 1 when the entity is culled for camera in this render pass (by view
  // distance, shadow or cascade range for lights, far range, frustum and
  // clip planes); the first answer of a pass is cached for every camera.
  virtual int Culled(TCamera* camera);
  // 1 when the last answered query for camera saw fewer than 4 samples; 0
  // with occlusion culling off or without an answered query.
  virtual int OcclusionCulled(TCamera* camera);
  // Issues a new query for camera unless the newest one is still pending;
  // drops camera's queries when it is inside the padded box. Leaves the
  // query shader bound; the caller has begun drawing the cube surface.
  virtual int PerformQuery(TCamera* camera);
  // Draws the world box grown by 1 on every side with the bound cube surface.
  virtual int DrawQueryGeometry();
  // 1 when p lies in the world box grown by radius.
  virtual int QueryVolumeContainsPoint(const TVec3& p, float radius);
  // active 0: the newest query for camera; 1: the one before it; else Null.
  virtual TQuery* GetQuery(TCamera* camera, int active);
  // Stores q (Null allowed) as camera's newest (0) or previous (1) query. Returns Null.
  virtual TQuery* SetQuery(TCamera* camera, TQuery* q, int active);

  // --- Occlusion query bookkeeping ----------------------------------------------

  // Drops camera's queries, or every camera's with Null.
  virtual int ClearQueries(TCamera* camera);
  virtual int EnableQueries();
  virtual int DisableQueries();
  virtual int QueriesEnabled() const;

  // --- Animation and copying ------------------------------------------------------

  // Poses the entity (recursive: its subtree) at frame, blended with the
  // current pose by blend; toplevel then updates all matrices and bone
  // matrices. Frames wrap into the key table; a single key, negative, NaN or
  // infinite frames stay inside it.
  virtual int SetFrame(float frame, float blend, int recursive, int toplevel);
  // Writes the bone's skinning matrix into its mesh (recursive: the subtree's).
  virtual int UpdateAnimationMatrix(int recursive);
  // The nearest ancestor mesh with at least one surface, or Null.
  virtual TMesh* FindAnimMesh() const;
  // The same ancestor as the entity it is.
  TEntity* FindAnimMeshEntity() const;
  // Links every animated entity of the subtree to its mesh.
  virtual int FixAnimMesh();
  // A new entity of the same class in the current world (recursive: with
  // copies of the children); each concrete class implements it.
  virtual Ref<TEntity> Copy(int recursive) = 0;
  // Copies the shared state onto entity (recursive: attaches copies of the children).
  virtual int CopyTo(TEntity* entity, int recursive);

  // Returns this entity as a mesh when it is one (avoids RTTI in hot paths).
  virtual TMesh* AsMesh() { return nullptr; }
  // Returns this entity as a body when it is one (the physics callbacks ask per contact).
  virtual TBody* AsBody() { return nullptr; }
  // Returns this entity as a terrain when it is one (the layers below the
  // terrain tell it apart without including it).
  virtual TTerrain* AsTerrain() { return nullptr; }

  // --- Fields -----------------------------------------------------------------
  //
  // The entity is aligned to a cache line, and the fields that a matrix
  // update reads and writes come first. The fewer lines each entity costs,
  // the deeper a hierarchy walked every frame stays in the core's cache, so
  // the walk reads four: lines 0, 1, 2 and 4. Line 3 holds what it never
  // reads, ending with the local box, whose flag (the only part of it the
  // walk reads for an entity without one) thereby opens line 4. The
  // render's re-filing reads the object header and lines 3 to 5.

  // Line 0 (after the object header): the parent, the update's switches
  // and the local position and scale.
  int useSceneGraph = 0;
  Ref<TEntity> parent;
  EntityCallback UpdateMatrixCallback = nullptr;
  NewtonBody* newtonBody = nullptr;
  TVec3 position{0, 0, 0};
  TVec3 scale{1, 1, 1};
  // Line 1: the local orientation and the children.
  TQuat quaternion{};
  TList<TEntity> kids;
  // Line 2. 16-byte aligned, so that the vector loads of its products never
  // straddle two cache lines.
  alignas(16) TMat4 mat = TMat4::Identity();
  // Line 3: the hidden states, the node id and the local box (its flag in
  // line 4).
  float hierarchalhidestate = 0;
  int _hidden = 0;
  int sceneGraphID = 0;
  std::optional<TAABB> localAABB;
  // Line 4: the world box and the scene-graph node.
  TAABB aabb{};
  Ref<TSceneNode> node;
  // Line 5: the render's marks and the world.
  // Its place on world.nodeupdatelist while it waits to be filed again.
  TNodeUpdateMark nodeupdatelink;
  Ref<TWorldBase> world;
  int valid = 1;
  int castShadows = 1;
  int addedToUpdateList = 0;
  // The number of node's record in the world's graph when last filed: the
  // render hands it back to the graph, which checks it, so that filing a
  // moved entity need not read its node.
  uint32_t noderecord = 0xffffffffu;
  Ref<TLink<TEntity>> link;
  std::optional<TMat4> lastRenderMatrix;

  float fx = 0, fy = 0, fz = 0;
  float tx = 0, ty = 0, tz = 0;
  float collisionType = 0;
  float usegravity = 1.0f;
  float mass = 0;

  // The local orientation as Euler angles in degrees (pitch, yaw, roll): as
  // given to SetRotation, else those of quaternion. A body turns in every
  // frame and its angles are seldom asked for, so after its interpolation
  // they are worked out from quaternion only when asked.
  const TVec3& Rotation() const {
    if (rotationFromQuat) {
      quaternion.ToEuler(&rotation);
      rotationFromQuat = false;
    }
    return rotation;
  }
  // r: the angles quaternion is set to (or already holds).
  void KeepRotation(const TVec3& r) {
    rotation = r;
    rotationFromQuat = false;
  }
  // The angles are quaternion's, whatever it holds when they are asked for.
  void RotationFollowsQuat() { rotationFromQuat = true; }

private:
  mutable TVec3 rotation{0, 0, 0};
  mutable bool rotationFromQuat = false;

public:
  TMap<std::string> keys;
  Ref<TLink<TEntity>> parentLink;
  Ref<TLink<TEntity>> emitsoundlistlink;
  TVec4 color{1, 1, 1, 1};
  float shadowdistance = 0;
  Ref<TMaterial> material;
  float viewDistance1 = 0;
  float viewDistance2 = 0;
  // The sources the entity emitted.
  Ref<TList<TSource>> sources;
  int cullaabb = 0;
  int fastAABBTForm = 1;
  int enabledstate = 1;
  int activatedstate = 1;
  ForwardRef<TModel> model;  // the model showing this entity, if any
  Ref<Object> userdata, userdata1, userdata2, userdata3;
  int cullticks = 0;
  int cullstate = 0;
  EntityCallback FreeCallback = nullptr;
  EntityCallback HideCallback = nullptr;
  EntityCallback ShowCallback = nullptr;
  EntityCallback EnableCallback = nullptr;
  EntityCallback DisableCallback = nullptr;
  EntityCallback ActivateCallback = nullptr;
  EntityCallback DeactivateCallback = nullptr;
  EntityContactCallback ContactProcessCallback = nullptr;
  // Animation keys, 7 floats per key (position x, y, z, quaternion x, y, z,
  // w); shared between copies. Null or empty: not animated.
  std::shared_ptr<const std::vector<float>> animkeys;
  int animMatrixIndex = 0;
  // The bone's mesh (a TMesh), held as an entity.
  Ref<TEntity> animMesh;
  // Inverse of the bone's rest matrix; copies share the value.
  std::optional<TMat4> originalmatinverse;
  std::map<TCamera*, Ref<TQuery>> query;
  std::map<TCamera*, Ref<TQuery>> activequery;
  Ref<TLink<TEntity>> querylink;

  // Number of animation keys (floats / 7).
  int AnimKeyCount() const { return animkeys ? int(animkeys->size() / 7) : 0; }
  // Sets the bone's matrix slot; an index outside 0..QN_MAXBONES-1 (from a
  // damaged file) is refused with a warning and the slot is left as it was.
  // Returns 1 when the index was taken.
  int SetAnimMatrixIndex(int index);

private:
  // Undoes what the entity part joined (its world's lists, parent, node),
  // when a derived class's constructor threw after it.
  void AbandonConstruction();
  // mat = parent's mat (or the identity) times TRS(position, quaternion, scale), in place.
  void ComputeMatrix();
};

// The render-pass number that every camera and light advances when it
// begins drawing; entities cache their cull result per value.
extern int CurrentCullTicks;

// Whether ancestor is entity itself or one of its ancestors.
bool IsSelfOrAncestor(const TEntity* ancestor, const TEntity* entity);
