#pragma once
#include <cstdint>
#include <vector>

#include "core/List.h"
#include "core/Vec.h"
#include "gfx/Shader.h"
#include "mesh/Surface.h"
#include "entity/Entity.h"

class TCamera;
class TWorldBase;

// The default particle program ("abstract::particles.vert" with
// "abstract::particles.frag"), loaded by the first draw that needs it.
extern Ref<TShader> Shader_Particles;

// A particle system. The emitter owns a fixed pool of `intensity` particles,
// steps them on the CPU in fixed 1/60-second steps (one per physics step of
// its world, through UpdateEmitters) and draws them as one surface of quads:
// four vertices per particle, all at the particle's position, whose w tells
// the particle vertex shader which corner each one is (or -1: not shown).
//
// Particles are born at the emitter's position within `area`, either in a
// continuous staggered stream (cyclemode 0) or all at once as one burst
// (cyclemode 1), after which the emitter frees itself. They start with
// `velocity` (turned by the emitter when relativeVelocity is set) plus a
// random part within `rndvelocity` and the velocity of the nearest body
// ancestor, then move under `acceleration` and a random jitter of `waver`.
//
// The pool is built by the first Update (or Reset); nothing is drawn before.
// The world box is kept by Update from the particles, not by the matrix.
// Main thread only.
class TEmitter : public TEntity {
public:
  // The length of one particle step, in milliseconds, as the particles count it.
  static constexpr float kStepMilliseconds = 16.666666f;
  // Particle states in particleActive.
  static constexpr uint8_t PARTICLE_WAITING = 0;  // born at its first step with a positive life
  static constexpr uint8_t PARTICLE_DORMANT = 1;  // came due while paused or after its burst
  static constexpr uint8_t PARTICLE_ALIVE = 2;    // shown and moving
  // Bytes of one particle in the vertex bank: four corners of x, y, z, w.
  static constexpr int kParticleBytes = 64;
  // The largest pool: its vertex bank must fit a buffer object's size.
  static constexpr int kMaxParticles = 0x7FFFFFFF / kParticleBytes;

  // Joins the front of the current world's emitter list and the scene graph,
  // with the key "class" = "Emitter", an empty pool waiting for its first
  // Update, and a quad surface with a dynamic four-float position stream.
  TEmitter();
  ~TEmitter() override;

  // Leaves the world's emitter list, then the entity's Free.
  int Free() override;
  // Nothing: Update keeps the box from the particles.
  int UpdateAABB() override;
  // A new emitter with this one's entity state (the emitter settings of a
  // new one); an emitter showing another one's particles copies that one.
  Ref<TEntity> Copy(int recursive) override;
  // The entity state only.
  int CopyTo(TEntity* entity, int recursive) override;

  // Rebuilds the pool for the current intensity (a negative one gives an
  // empty pool) and starts emission afresh. Returns 0.
  virtual int Reset();
  // Runs Int(lifetime / 60) + 1 steps at once (fewer when the emitter frees
  // itself on the way). Returns 0.
  virtual int CatchUp();
  // One fixed step of the whole pool: builds the pool first when needed,
  // frees a burst emitter whose particles are all gone, else refits the box
  // and requeues the emitter in the scene graph. Nothing for an emitter
  // showing another one's particles. Returns 0.
  virtual int Update();
  // One step of particle n; 1 when it is alive after the step, else 0.
  virtual int UpdateParticle(int n);
  // Shows particle n: writes the corner codes of its four vertices. Returns 0.
  virtual int ActivateParticle(int n);
  // Hides particle n: w = -1 on its four vertices. Returns 0.
  virtual int DeactivateParticle(int n);
  // A new spawn position and start velocity for particle n. Returns 0.
  virtual int ResetParticle(int n);
  // No new particles are born until Resume (on the referenced emitter when
  // there is one). Returns 0.
  virtual int Pause();
  virtual int Resume();
  // Writes every particle's position into its four vertices and uploads
  // the bank. Returns 0.
  virtual int Tween();
  // Draws the particles for camera with the material's program (or the
  // default one) and the particle uniforms, uploading the bank at most once
  // per world update. Draws nothing before the pool is built or for an empty
  // pool. FatalError when there is no program at all. Returns 0.
  virtual int Draw(TCamera* camera);

  // The number of particles in the pool the last Reset built.
  int PoolSize() const { return int(particleLife.size()); }

  // --- Fields -----------------------------------------------------------------
  // The emitter's entry in its world's emitter list.
  Ref<TLink<TEntity>> emitterlink;
  int intensity = 0;  // particles in the pool
  // Per particle: positions before and after the last step (x, y, z each),
  // age in milliseconds (negative while waiting to be born), state, and
  // velocity in units per second.
  std::vector<float> particlePrevPosition;
  std::vector<float> particleNextPosition;
  std::vector<float> particleLife;
  std::vector<uint8_t> particleActive;
  std::vector<float> particleVelocity;
  TVec3 area{0, 0, 0};          // full extents of the spawn volume
  TVec3 velocity{0, 0, 0};      // base start velocity, units per second
  TVec3 acceleration{0, 0, 0};  // units per second squared
  TVec3 rndvelocity{0, 0, 0};   // per-axis range of the random start velocity (plus or minus)
  float rotationspeed = 1.0f;   // the shader's RotationSpeed
  float waver = 0.0001f;        // random velocity jitter per second squared, per axis
  int lifetime = 1000;          // particle life in milliseconds
  int paused = 0;
  int aabbStarted = 0;  // the first alive particle of this step has seeded the box
  int tweenTicks = 0;   // the world's updateTicks at the last Tween
  Ref<TSurface> surface;
  // When set, this emitter shows that emitter's particles instead of its own.
  Ref<TEmitter> reference;
  int relativeVelocity = 1;  // start velocities are given in the emitter's space
  // Particle radii for the shader; the larger bounds the box and the ground clearance.
  float radius1 = 0.01f;
  float radius2 = 0.05f;
  int clingToGround = 0;  // particles follow the terrain height
  int cyclemode = 0;      // 0 continuous, 1 one burst
  int needsReset = 1;

private:
  // Writes w of particle n's four corners.
  void SetCornerCodes(int n, float w0, float w1, float w2, float w3);
};

// --- Emitter functions ---------------------------------------------------------------
// An emitter argument must not be Null (FatalError naming the function). All
// but CreateEmitter return 0.

// One particle step for every shown emitter of the current world (FatalError
// without one), from the front of its list; an emitter that frees itself on
// the way does not disturb the others.
int UpdateEmitters();
// The same for the emitters of world; the world's per-step update calls it.
int UpdateEmitters(TWorldBase* world);
// A new emitter in the current world (FatalError without one) with its pool
// size, particle life in milliseconds, base velocity (a copy; Null gives
// (0, 1, 0)) and cycle mode; with a parent, attached to it keeping its local
// transform. The pool is built at its first update.
TEmitter* CreateEmitter(int intensity, int lifetime, const TVec3* velocity = nullptr, int cyclemode = 0,
                        TEntity* parent = nullptr);
int PauseEmitter(TEmitter* emitter);
int ResumeEmitter(TEmitter* emitter);
// Rebuilds the pool for the emitter's current intensity and restarts emission.
int ResetEmitter(TEmitter* emitter);
// Base velocity p and random range r (both copied), for the next births.
int SetEmitterVelocity(TEmitter* emitter, const TVec3& p, const TVec3& r);
// From the next step of every alive particle.
int SetEmitterAcceleration(TEmitter* emitter, const TVec3& p);
// Full size of the spawn volume, for the next births.
int SetEmitterArea(TEmitter* emitter, const TVec3& p);
// The two particle radii handed to the shader.
int SetEmitterRadius(TEmitter* emitter, float radius1, float radius2);
int SetEmitterRotationSpeed(TEmitter* emitter, float r);
int SetEmitterWaver(TEmitter* emitter, float waver);
