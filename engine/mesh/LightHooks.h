#pragma once
// What a mesh needs of the lights above it. A mesh that casts shadows keeps
// the lights whose shadow maps it appears in, and tells them when it moves,
// changes or goes (TMesh's light upkeep); the mesh layer does not include
// the lights: the engine's start-up fills in these entries (FillHookTables).
// Until then each entry but the first raises FatalError("Attempt to call
// uninitialized function pointer"); the first is asked of every scene-graph
// node in the lights' list and answers Null.

class Object;
class TLight;
class TMesh;

struct TMeshLightHooks {
  // node as a light whose shadows fall on mesh: a light that casts shadows,
  // is shown and whose AffectsMesh accepts mesh; Null for any other node.
  TLight* (*affectingLight)(Object* node, TMesh* mesh);
  // The mesh lists the light among its affected lights, the light lists
  // mesh among its affected meshes, and the light is marked stale.
  void (*linkMesh)(TLight* light, TMesh* mesh);
  // A valid light drops mesh from its affected meshes and is marked stale;
  // a light no longer valid is left as it is.
  void (*unlinkMesh)(TLight* light, TMesh* mesh);
  // The light's shadow map is marked stale (its Refresh).
  void (*refreshLight)(TLight* light);
};

// The one table; constant-initialised, so it is usable before any start-up.
extern TMeshLightHooks MeshLightHooks;
