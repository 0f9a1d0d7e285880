#include "render/Emitter.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/AppLog.h"
#include "core/Error.h"
#include "core/Random.h"
#include "gfx/Material.h"
#include "gfx/Uniform.h"
#include "physics/Body.h"
#include "render/Camera.h"
#include "entity/EntityHooks.h"
#include "entity/EntitySpace.h"
#include "entity/WorldBase.h"

Ref<TShader> Shader_Particles;

namespace {
// The default program, loaded at its first need; Null when it cannot be.
TShader* DefaultParticleProgram() {
  if (!Shader_Particles) Shader_Particles = LoadShader("abstract::particles.vert", "abstract::particles.frag", "", 0);
  return Shader_Particles.Get();
}
}  // namespace

// --- Construction, copying, freeing ---------------------------------------------------

TEmitter::TEmitter() {
  surface = new TSurface();
  surface->mode = GL_QUADS;
  SetKey("class", "Emitter");
  emitterlink = world->emitters.AddFirst(this);
  surface->vertexarray = CreateVertexArray(GL_VERTEX_ARRAY, GL_FLOAT, 4, 0, 1);
  useSceneGraph = 1;
  RefreshNode(0);
}

TEmitter::~TEmitter() = default;

int TEmitter::Free() {
  Ref<TEntity> self(this);
  if (emitterlink) {
    emitterlink->Remove();
    emitterlink = nullptr;
  }
  return TEntity::Free();
}

int TEmitter::UpdateAABB() { return 0; }

Ref<TEntity> TEmitter::Copy(int recursive) {
  if (reference) return reference->Copy(1);
  Ref<TEntity> copy(new TEmitter());
  CopyTo(copy, recursive);
  return copy;
}

int TEmitter::CopyTo(TEntity* entity, int recursive) { return TEntity::CopyTo(entity, recursive); }

// --- The pool ----------------------------------------------------------------------------

int TEmitter::Reset() {
  needsReset = 0;
  int count = std::max(intensity, 0);
  if (count > kMaxParticles) {
    AppLog("Emitter intensity " + std::to_string(count) + " is above " + std::to_string(kMaxParticles) +
               "; the pool is cut to that size.",
           APPLOG_WARNING);
    count = kMaxParticles;
  }
  const size_t n = size_t(count);
  particlePrevPosition.assign(n * 3, 0.0f);
  particleNextPosition.assign(n * 3, 0.0f);
  particleVelocity.assign(n * 3, 0.0f);
  particleLife.assign(n, 0.0f);
  particleActive.assign(n, PARTICLE_WAITING);
  surface->vertexarray->data = new TBank(n * kParticleBytes);
  for (int i = 0; i < count; ++i) DeactivateParticle(i);
  // The lives run evenly from -lifetime for the first particle to 0 for the
  // last, so that the stream starts with the last one and the others follow.
  const double spacing = count > 1 ? double(lifetime) / double(count - 1) : 0.0;
  for (int i = 0; i < count; ++i) {
    ResetParticle(i);
    particleLife[size_t(i)] = count == 1 ? 0.0f : float(double(i) * spacing - double(lifetime));
    if (cyclemode == 1) {
      particleActive[size_t(i)] = PARTICLE_ALIVE;
      ActivateParticle(i);
      particleLife[size_t(i)] = 0.0f;
    }
  }
  return 0;
}

int TEmitter::ResetParticle(int n) {
  // A random direction (never the zero vector), scaled by a random length:
  // a point within the unit ball, stretched over the spawn volume along the
  // world axes.
  TVec3 offset{Rnd(-1, 1), Rnd(-1, 1), Rnd(-1, 1)};
  if (offset.Length() == 0) offset = TVec3{1, 0, 0};
  offset = offset.Normalize().Scale(Rnd(0, 1));
  const TVec3 spawn = mat.Translation().Plus(offset.Times(area.Scale(0.5f)));
  const size_t i = size_t(n) * 3;
  std::memcpy(&particlePrevPosition[i], spawn.Pointer(), 12);
  std::memcpy(&particleNextPosition[i], spawn.Pointer(), 12);

  TVec3 base = velocity, range = rndvelocity;
  if (relativeVelocity) {
    // Turned by the emitter but keeping its speed whatever the emitter's
    // scale; the random range does scale with it.
    base = TFormNormal(velocity, this, nullptr).Scale(velocity.Length());
    range = TFormVector(rndvelocity, this, nullptr);
  }
  const TVec3 start{base.x + Rnd(-range.x, range.x), base.y + Rnd(-range.y, range.y),
                    base.z + Rnd(-range.z, range.z)};
  TVec3 v = start;
  for (TEntity* p = parent.Get(); p; p = p->parent.Get())
    if (TBody* body = p->AsBody()) {
      v = v.Plus(body->velocity);
      break;
    }
  std::memcpy(&particleVelocity[i], v.Pointer(), 12);
  return 0;
}

void TEmitter::SetCornerCodes(int n, float w0, float w1, float w2, float w3) {
  TBank& bank = *surface->vertexarray->data;
  const size_t base = size_t(n) * kParticleBytes + 12;
  bank.PokeFloat(base, w0);
  bank.PokeFloat(base + 16, w1);
  bank.PokeFloat(base + 32, w2);
  bank.PokeFloat(base + 48, w3);
}

int TEmitter::ActivateParticle(int n) {
  // A continuous stream numbers its corners through the pool, so that the
  // shader can tell the particles apart; a burst's particles are all alike.
  const float first = cyclemode == 0 ? float(4 * int64_t(n)) : 0.0f;
  SetCornerCodes(n, first, first + 1, first + 2, first + 3);
  return 0;
}

int TEmitter::DeactivateParticle(int n) {
  SetCornerCodes(n, -1, -1, -1, -1);
  return 0;
}

// --- Stepping ------------------------------------------------------------------------------

int TEmitter::CatchUp() {
  const int steps = int(double(lifetime) / 60.0) + 1;
  for (int i = 0; i < steps && valid; ++i) Update();
  return 0;
}

int TEmitter::Update() {
  // A burst frees the emitter in here, which may let go of its last holder.
  Ref<TEntity> self(this);
  if (reference) return 0;
  if (needsReset) Reset();
  aabbStarted = 0;
  // The pool Reset built, which stays the same when intensity is changed
  // without a Reset.
  const int count = PoolSize();
  int alive = 0;
  for (int n = 0; n < count; ++n) alive += UpdateParticle(n);
  if (cyclemode == 1 && alive == 0) {
    Free();
    return 0;
  }
  aabb.Update();
  RefreshNode(0);
  return 0;
}

int TEmitter::UpdateParticle(int n) {
  const size_t s = size_t(n);
  // Accumulated in single precision: a burst of 1000 ms ends at its 60th step.
  particleLife[s] = particleLife[s] + kStepMilliseconds;
  const float life = particleLife[s];
  const float r = std::max(radius1, radius2);
  uint8_t& state = particleActive[s];
  if (life >= float(lifetime)) {
    particleLife[s] = 0;
    // Hidden where it died: a stream bears it again from the next step on,
    // but one whose lifetime is shorter than a step is never reborn and must
    // not stay frozen on screen.
    if (state == PARTICLE_ALIVE) DeactivateParticle(n);
    state = PARTICLE_WAITING;
    return 0;
  }
  if (life <= 0) return 0;
  if (state == PARTICLE_WAITING) {
    if (paused || cyclemode == 1) {
      DeactivateParticle(n);
      state = PARTICLE_DORMANT;
    } else {
      state = PARTICLE_ALIVE;
      ResetParticle(n);
      ActivateParticle(n);
    }
  }
  if (state != PARTICLE_ALIVE) return 0;

  float* prev = &particlePrevPosition[s * 3];
  float* next = &particleNextPosition[s * 3];
  float* vel = &particleVelocity[s * 3];
  std::memcpy(prev, next, 12);
  const float jitter = waver / 60.0f;
  const float* acc = acceleration.Pointer();
  for (int a = 0; a < 3; ++a) {
    vel[a] = float(double(vel[a]) + double(acc[a]) / 60.0 + double(Rnd(-jitter, jitter)));
    next[a] += vel[a] / 60.0f;
  }

  // The box holds every alive particle with its larger radius; the first of
  // the step starts it afresh.
  if (!aabbStarted) {
    aabb.x0 = next[0] - r;
    aabb.y0 = next[1] - r;
    aabb.z0 = next[2] - r;
    aabb.x1 = next[0] + r;
    aabb.y1 = next[1] + r;
    aabb.z1 = next[2] + r;
    aabbStarted = 1;
  } else {
    aabb.x0 = std::min(aabb.x0, next[0] - r);
    aabb.y0 = std::min(aabb.y0, next[1] - r);
    aabb.z0 = std::min(aabb.z0, next[2] - r);
    aabb.x1 = std::max(aabb.x1, next[0] + r);
    aabb.y1 = std::max(aabb.y1, next[1] + r);
    aabb.z1 = std::max(aabb.z1, next[2] + r);
  }
  if (clingToGround && world)
    for (TEntity* e : world->terrains)
      if (TTerrain* terrain = e ? e->AsTerrain() : nullptr)
        next[1] = EntityHooks.terrainHeight(terrain, next[0], next[2]) + r * 0.75f;
  return 1;
}

int TEmitter::Pause() {
  if (reference) return reference->Pause();
  paused = 1;
  return 0;
}

int TEmitter::Resume() {
  if (reference) return reference->Resume();
  paused = 0;
  return 0;
}

// --- Drawing -------------------------------------------------------------------------------

int TEmitter::Tween() {
  TBank& bank = *surface->vertexarray->data;
  const size_t count = std::min(particleNextPosition.size() / 3, bank.Size() / kParticleBytes);
  uint8_t* out = bank.Buf();
  for (size_t n = 0; n < count; ++n)
    for (size_t k = 0; k < 4; ++k) std::memcpy(out + n * kParticleBytes + k * 16, &particleNextPosition[n * 3], 12);
  surface->Lock();
  return 0;
}

int TEmitter::Draw(TCamera* camera) {
  NotNull(camera, "TEmitter.Draw");
  // An emitter showing another one's particles has no pool of its own.
  if (!reference && (needsReset || PoolSize() == 0 || intensity <= 0)) return 0;
  TShader* program = material && material->shader ? material->shader.Get() : DefaultParticleProgram();
  if (!program) {
    AppLog("Particle shader does not exist.", APPLOG_ERROR);
    return 0;
  }
  SetShader(program);
  program->SetCameraPosition(ShaderCameraState(*camera));

  if (reference) {
    // The referenced particles, moved by this emitter's matrix and drawn
    // with this emitter's material.
    DrawBegin();
    struct Lend {
      TEmitter* self;
      Ref<TEmitter> shown;
      Ref<TMaterial> theirs;
      ~Lend() {
        shown->material = theirs;
        self->DrawEnd();
      }
    } lend{this, reference, reference->material};
    lend.shown->material = material;
    lend.shown->Draw(camera);
    return 0;
  }

  // One upload per world update, however many cameras draw the emitter.
  if (world && tweenTicks != world->updateTicks) {
    tweenTicks = world->updateTicks;
    Tween();
  }
  SetShader(program);
  const float accumulated = world ? world->accumulatedPhysicsSteps : 0.0f;
  SetUniformf(program->uniform_particlecount, float(intensity));
  SetUniformf(program->uniform_RotationSpeed, rotationspeed);
  SetUniformf(program->uniform_particlecycle, (particleLife[0] + accumulated) / float(lifetime));
  SetUniformf(program->uniform_particletick, float(lifetime / intensity));
  SetUniform2f(program->uniform_particleradius, radius1, radius2);
  if (material) material->Enable();
  glColor4f(color.x, color.y, color.z, color.w);
  surface->Draw();
  glColor4f(1, 1, 1, 1);
  if (material) material->Disable();
  SetShader(nullptr);
  return 0;
}

// --- Emitter functions ---------------------------------------------------------------

int UpdateEmitters() { return UpdateEmitters(TWorldBase::Require("UpdateEmitters")); }

int UpdateEmitters(TWorldBase* world) {
  // The list's iteration goes on past an emitter that leaves it.
  for (TEntity* e : world->emitters) {
    TEmitter* emitter = static_cast<TEmitter*>(e);
    if (emitter && !emitter->Hidden()) emitter->Update();
  }
  return 0;
}

TEmitter* CreateEmitter(int intensity, int lifetime, const TVec3* velocity, int cyclemode, TEntity* parent) {
  TWorldBase::Require("CreateEmitter");
  TEmitter* emitter = new TEmitter();
  emitter->intensity = intensity;
  emitter->velocity = velocity ? *velocity : TVec3{0, 1, 0};
  emitter->lifetime = lifetime;
  emitter->cyclemode = cyclemode;
  if (parent) emitter->SetParent(parent, 0);
  return emitter;
}

int PauseEmitter(TEmitter* emitter) { return NotNull(emitter, "PauseEmitter")->Pause(); }

int ResumeEmitter(TEmitter* emitter) { return NotNull(emitter, "ResumeEmitter")->Resume(); }

int ResetEmitter(TEmitter* emitter) { return NotNull(emitter, "ResetEmitter")->Reset(); }

int SetEmitterVelocity(TEmitter* emitter, const TVec3& p, const TVec3& r) {
  NotNull(emitter, "SetEmitterVelocity");
  emitter->velocity = p;
  emitter->rndvelocity = r;
  return 0;
}

int SetEmitterAcceleration(TEmitter* emitter, const TVec3& p) {
  NotNull(emitter, "SetEmitterAcceleration")->acceleration = p;
  return 0;
}

int SetEmitterArea(TEmitter* emitter, const TVec3& p) {
  NotNull(emitter, "SetEmitterArea")->area = p;
  return 0;
}

int SetEmitterRadius(TEmitter* emitter, float radius1, float radius2) {
  NotNull(emitter, "SetEmitterRadius");
  emitter->radius1 = radius1;
  emitter->radius2 = radius2;
  return 0;
}

int SetEmitterRotationSpeed(TEmitter* emitter, float r) {
  NotNull(emitter, "SetEmitterRotationSpeed")->rotationspeed = r;
  return 0;
}

int SetEmitterWaver(TEmitter* emitter, float waver) {
  NotNull(emitter, "SetEmitterWaver")->waver = waver;
  return 0;
}
