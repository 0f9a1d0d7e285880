#pragma once
// What the entity layer needs done to objects of the subsystems above it.
// An entity may hold a physics body, be placed on a terrain, be a bone of a
// mesh or emit sounds; entities and the scene graph are culled for cameras
// and draw their query boxes; none of them calls those subsystems itself:
// the engine's start-up fills in every entry (FillHookTables in
// startup/Hooks.cpp, run by InitEngine), and the entity layer calls through
// the table. An entry not filled in raises what the caller would meet
// without that subsystem: mostly FatalError("Attempt to call uninitialized
// function pointer"), as the unbound library entry point it stands for would.

#include "core/AABB.h"
#include "core/ForwardRef.h"
#include "core/Vec.h"

struct NewtonBody;
struct NewtonWorld;
class TTerrain;
class TCamera;
class TEntity;
class TMesh;
class TSound;
class TSource;
template <class T>
class TList;

struct TEntityHooks {
  // --- Physics (calling the library's entry points as bound at the time) ---
  // Unhooks the body from its entity (user data Null) and destroys it in world.
  void (*destroyBody)(NewtonWorld* world, NewtonBody* body);
  // Pushes the 16 floats of m to the body / reads the body's matrix into m.
  void (*setBodyMatrix)(NewtonBody* body, const float* m);
  void (*getBodyMatrix)(NewtonBody* body, float* m);

  // --- Terrain ---
  // The terrain's height at world (x, z).
  float (*terrainHeight)(TTerrain* terrain, float x, float z);

  // --- Cameras ---
  // The camera's CullsAABB: 1 when the box is certainly not seen.
  int (*cameraCullsAABB)(TCamera* camera, const TAABB& box);
  // The camera's world position and its near range.
  TVec3 (*cameraPosition)(TCamera* camera);
  float (*cameraNearRange)(TCamera* camera);
  // 1 when camera does not see entity in this pass (view distance, a light's
  // shadow or cascade range, the view's reach, frustum and clip planes): what
  // TEntity::Culled caches for the pass.
  int (*cameraCullsEntity)(TCamera* camera, TEntity* entity);

  // --- Query and box drawing, with the query shader and the cube the
  // renderer start-up makes. Until it has made them each raises what the
  // renderer raises without them: NoQueryShader for bindQueryShader and
  // beginQueryBoxes, NoBoxSurface for the others. ---
  // Binds the query shader (an entity's query draws its own geometry).
  void (*bindQueryShader)();
  // Binds the query shader and begins drawing the cube.
  void (*beginQueryBoxes)();
  // Draws, between those two, the cube over box grown by 1 on every side
  // (in the current modelview space).
  void (*drawQueryBox)(const TAABB& box);
  // Ends the cube and unbinds the shader.
  void (*endQueryBoxes)();
  // Draws the cube over box, solid (in the current modelview space).
  void (*drawSolidBox)(const TAABB& box);

  // --- Meshes ---
  // Whether the mesh has at least one surface.
  bool (*meshHasSurfaces)(TMesh* mesh);
  // Writes a bone's skinning matrix, the affine product of its matrix and
  // its inverse rest matrix (16 floats each), into slot index (0 to
  // QN_MAXBONES - 1) of the mesh's animMatrix, made zeroed on the first
  // write; a mesh that casts shadows is then queued for its lights as moved.
  void (*writeBoneMatrix)(TMesh* mesh, int index, const float* bone, const float* restInverse);

  // --- Sound ---
  // A new source of sound (Null when the sound gives none) at volume, fading
  // out over range and, for a range above 0, placed at the entity's position
  // (else at the listener); already playing, and listed in the entity's
  // sources; the entity joins its world's emitsoundlist.
  ForwardRef<TSource> (*emitSound)(TEntity* entity, TSound* sound, float range, float volume, int flags);
  // Drops the stopped sources that only this list and the audio module still
  // hold (nobody will play them again) and moves the others to position.
  void (*updateSources)(TList<TSource>& sources, const float* position);
  // Stops every source of the list.
  void (*stopSources)(TList<TSource>& sources);
};

// What drawing queries or boxes raises before the renderer start-up has made
// its query shader / its cube (no GL context, or no GLSL 1.20).
[[noreturn]] void NoQueryShader();
[[noreturn]] void NoBoxSurface();

// The one table; constant-initialised, so it is usable before any start-up.
extern TEntityHooks EntityHooks;
