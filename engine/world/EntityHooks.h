#pragma once
// What the entity layer needs done to objects of the subsystems above it.
// An entity may hold a physics body or be placed on a terrain; it calls
// neither the physics library nor the terrain itself: the
// subsystem that owns the object fills in its entries of this table at its
// own start-up (or when the first such object is made), and the entity layer
// calls through it. An entry not yet filled in raises
// FatalError("Attempt to call uninitialized function pointer"), as the
// unbound library entry point it stands for would.

struct NewtonBody;
struct NewtonWorld;
class TTerrain;

struct TEntityHooks {
  // --- Physics (filled in by InitNewton) ---
  // Unhooks the body from its entity (user data Null) and destroys it in world.
  void (*destroyBody)(NewtonWorld* world, NewtonBody* body);
  // Pushes the 16 floats of m to the body / reads the body's matrix into m.
  void (*setBodyMatrix)(NewtonBody* body, const float* m);
  void (*getBodyMatrix)(NewtonBody* body, float* m);

  // --- Terrain (filled in by the terrain's constructor: a terrain handed to
  // an entity exists only after it ran) ---
  // The terrain's height at world (x, z).
  float (*terrainHeight)(TTerrain* terrain, float x, float z);
};

// The one table; constant-initialised, so it is usable before any start-up.
extern TEntityHooks EntityHooks;
