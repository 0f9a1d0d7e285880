#pragma once
#include <map>
#include <vector>

#include "core/List.h"
#include "mesh/MeshReference.h"
#include "mesh/Surface.h"
#include "entity/Entity.h"

class TLight;

// The entity that carries geometry: an ordered list of surfaces, each with
// its own streams and material. Copies share the surface objects, so an edit
// of a surface shows in every mesh that holds it; a mesh loaded from a file
// is an instance of a shared TMeshReference.
//
// A mesh that casts shadows keeps the lights whose shadow maps it appears in
// (affectedLights; each such light lists the mesh in its affectedMeshes):
// moving, showing, copying or updating it queues it on its world's
// meshupdatemap, and the world's next render recomputes its lights when its
// matrix changed; every change marks those lights stale. Main thread only.
class TMesh : public TEntity {
public:
  // Joins the front of the current world's mesh list with the key "class"
  // "Mesh", a zero local box, occlusion queries on, and a place in the
  // scene-graph queue.
  TMesh();

  // --- Lifecycle and copies ------------------------------------------------

  // Leaves the mesh list, unlinks the lights, drops one instance of the
  // mesh resource (freeing the resource's master with its last instance) and
  // the surface list, then the entity's Free. Returns 0.
  int Free() override;
  // A new mesh in the current world made by CopyTo.
  Ref<TEntity> Copy(int recursive) override;
  // A mesh target shares this mesh's surfaces and mesh resource (one more
  // instance); then the entity state (castShadows is not copied); a target
  // that casts shadows is queued for its lights. Returns 0.
  int CopyTo(TEntity* entity, int recursive) override;
  TMesh* AsMesh() override { return this; }

  // --- Box, visibility, transform ------------------------------------------------

  // The local box: the union of the surfaces' boxes (kept as it was, and
  // only refreshed, without surfaces). Returns 0.
  int UpdateLocalAABB() override;
  // Hiding and showing, with the lights told when the mesh's materials cast
  // shadows. Each returns 0.
  int Hide() override;
  int Show() override;
  // After the subtree was hidden, the mesh leaves its lights; after it was
  // shown, it is queued again for them. Each returns 0.
  int FinishHideUpdate() override;
  int FinishShowUpdate() override;
  // The entity's follow-up, then the queue for the lights. Returns 0.
  int DoUpdateMatrixStuff() override;
  // Paints every surface, then the entity's Paint; the lights follow the
  // change of material. Returns 0.
  int Paint(TMaterial* material, int recursive) override;
  // The entity's SetShadowMode; a mesh that stops casting leaves its
  // lights, one that casts is queued for them. Returns 0.
  int SetShadowMode(int mode, int recursive) override;
  // The segment p0..p1 in the mesh's space against the surfaces whose box
  // it meets: with closest 0 the first surface hit wins, else the nearest
  // hit. 1 on a hit (position and normal written), else 0.
  int RayCast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3& normal, float radius,
              int closest) override;

  // --- Lights --------------------------------------------------------------------

  // 1 when the mesh casts shadows: castShadows set and a surface with
  // vertices that has no material or a material that casts shadows.
  virtual int IsShadowCaster();
  // Queues a shadow caster once on its world's meshupdatemap. Returns 0.
  virtual int AddToUpdateList();
  // Unlinks the mesh from every light that holds it and marks those lights
  // stale; the map is emptied. Returns 0.
  virtual int ClearAffectedLights();
  // Links mesh and light both ways and marks the light stale. Returns 0.
  virtual int AddLight(TLight* light);
  // Recollects the shadow-casting lights whose scene-graph boxes meet the
  // mesh's world box; none for a hidden mesh or one that casts no shadows.
  // Returns 0.
  virtual int UpdateAffectedLights();
  // Marks the lights stale, for a shown shadow caster. Returns 0.
  virtual int RefreshAffectedLights();

  // --- Geometry --------------------------------------------------------------------

  // 1 when a bone has written skinning matrices, else 0.
  virtual int Animated();
  // Appends each surface's geometry, untransformed, into the surface of
  // mesh with the same material (made when missing). Returns 0.
  virtual int Add(TMesh* mesh);
  // Transform the vertices of every surface (Euler degrees, factors,
  // offset), refreshing boxes and uploads and marking the collision trees
  // stale. Each returns 0.
  virtual int Rotate(const TVec3& v);
  virtual int Scalet(const TVec3& v);
  virtual int TranslateSurfaces(const TVec3& v);
  // Everything derived from the geometry: surfaces' boxes, tangents and
  // uploads (their trees marked stale), the boxes, the lights and the
  // scene-graph place. Returns 0.
  virtual int Update();
  // Uploads every surface. Returns 0.
  virtual int Lock();
  // Recomputes every surface's normals (soft: shared at equal positions). Returns 0.
  virtual int UpdateNormals(int mode);
  // The first surface whose material is that very object (Null finds one
  // without material), else Null.
  virtual TSurface* FindSurface(TMaterial* material);
  // The surface at the 1-based position; Null outside 1..count.
  virtual TSurface* GetSurface(int index);
  // Appends a new empty surface with the material (no paint step); returns it.
  virtual Ref<TSurface> AddSurface(TMaterial* material);

  // --- Fields ------------------------------------------------------------------------

  // (What the render reads of a moved mesh comes first: the count of the
  // lights, the queue link and the surface list's head and count share a
  // cache line.)
  // The shadow-casting lights that affect the mesh, keyed by themselves.
  // Each held as the entity it is: a light is counted as any entity is, so
  // the mesh layer needs nothing of the lights' own layer to hold one.
  std::map<TLight*, Ref<TEntity>> affectedLights;
  // The mesh's entry in its world's meshupdatemap while queued there.
  Ref<TLink<TEntity>> updatelink;
  TList<TSurface> surfaces;
  // The mesh's entry in its world's mesh list.
  Ref<TLink<TEntity>> meshlink;
  // The shared resource this mesh is an instance of, or Null.
  Ref<TMeshReference> reference;
  // Skinning matrices, QN_MAXBONES * 16 floats once the first bone writes;
  // empty: not animated.
  std::vector<float> animMatrix;

protected:
  // Whether the lights must hear of a hide or show: castShadows set and a
  // material that casts shadows, or no material on any surface.
  int CountsForLights();
  // Has the next render recompute the lights of a caster, moved or not.
  void RequestLightUpdate();
  // After a change of shadow mode or material: a caster refreshes its lights
  // and is queued for them, any other mesh leaves them.
  void FollowShadowCasting();
  // Applies op to every surface, then its box, tree and upload, then the
  // mesh's boxes.
  template <class Op>
  int TransformSurfaces(Op op);
};

// The entity layer's mesh entries (EntityHooks.meshHasSurfaces and
// writeBoneMatrix; see entity/EntityHooks.h), filled in by the engine's
// start-up.
bool MeshHasSurfaces(TMesh* mesh);
void WriteBoneMatrix(TMesh* mesh, int index, const float* bone, const float* restInverse);
