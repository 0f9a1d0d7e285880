// The world's per-frame simulation: whole physics steps, the contact
// callbacks with their collision records, the impact sound and the
// interpolation of the bodies the last step moved.

#include <time.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "audio/Listener.h"
#include "audio/Sound.h"
#include "core/AppTiming.h"
#include "core/Error.h"
#include "core/Maths.h"
#include "physics/Body.h"
#include "physics/Collision.h"
#include "physics/Controller.h"
#include "physics/Motor.h"
#include "physics/Vehicle.h"
#include "physics/NewtonBinding.h"
#include "render/Camera.h"
#include "render/Emitter.h"
#include "terrain/MeshLayer.h"
#include "world/World.h"

int lastimpactnoisetime = 0;

namespace {
constexpr float ImpactSoundRange = 10.0f;
// Milliseconds after an impact sound before the next may start.
constexpr int kImpactHoldOff = 100;
// Contacts slower than this along their normal choose no impact.
constexpr float kImpactSpeed = 3.0f;

// Every library body of a scene world that carries user data carries its
// entity (bodies, terrains, tires).
TEntity* EntityOf(const NewtonBody* body) { return static_cast<TEntity*>(NewtonBodyGetUserData(body)); }
TBody* BodyOf(TEntity* e) { return e ? e->AsBody() : nullptr; }

// The contact callbacks' share of the update, in milliseconds, from the
// kernel's tick count: they run thousands of times a step, where reading the
// timer each time (Millisecs) was a good part of their cost. Summed
// over many calls the coarse ticks count the same time.
int CallbackMillisecs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return int(int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

int Hidden(const TEntity* e) { return e->hierarchalhidestate > 0 ? 1 : 0; }

// While the last step of an update with moving platforms runs: the pairs
// of bodies that touch (what stands on the platforms is drawn with them).
bool listTouching = false;
std::vector<std::pair<Ref<TEntity>, Ref<TEntity>>>& Touching() {
  static auto* pairs = new std::vector<std::pair<Ref<TEntity>, Ref<TEntity>>>();
  return *pairs;
}

// Each body that stands on a moving platform, or on a body that does (a
// stack), with that platform, from the pairs of bodies that touch.
void ListRiders(std::vector<std::pair<Ref<TEntity>, Ref<TEntity>>>& riders) {
  riders.clear();
  const std::vector<std::pair<Ref<TEntity>, Ref<TEntity>>>& touching = Touching();
  auto groundOf = [&](TEntity* e) -> TEntity* {
    const TBody* b = e->AsBody();
    if (b && b->MovingGround()) return e;
    for (const auto& [rider, ground] : riders)
      if (rider.Get() == e) return ground.Get();
    return nullptr;
  };
  auto rides = [](TEntity* e) {
    const TBody* b = e->AsBody();
    return b && b->newtonBody && b->mass > 0;
  };
  // Outwards from the platforms, a layer a pass, as deep as stacks go.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [a, b] : touching) {
      if (!a || !b) continue;
      for (int side = 0; side < 2; ++side) {
        TEntity* on = side ? b.Get() : a.Get();
        TEntity* other = side ? a.Get() : b.Get();
        if (!rides(other) || groundOf(other)) continue;
        if (TEntity* ground = groundOf(on)) {
          riders.emplace_back(other, ground);
          grew = true;
        }
      }
    }
  }
}

const TCollisionRecord* Record(int index) {
  if (index < 1 || index > TWorld::collisionCount[0]) return nullptr;
  const std::vector<TCollisionRecord>& row = TWorld::collisionRecords()[0];
  if (size_t(index) > row.size()) return nullptr;
  return &row[size_t(index - 1)];
}
}  // namespace

std::array<std::vector<TCollisionRecord>, MAX_PHYSICS_THREADS>& TWorld::collisionRecords() {
  static auto* records = new std::array<std::vector<TCollisionRecord>, MAX_PHYSICS_THREADS>();
  return *records;
}

// --- Update ------------------------------------------------------------------

int TWorld::Update(float stepsize) {
  Ref<TWorld> self(this);
  updatetime = Millisecs();
  updateTicks += 1;
  // A NaN or infinite frame length would poison the carried remainder for
  // good (and an infinite one would never end the step loop).
  if (!std::isfinite(stepsize)) stepsize = 0;
  const float framelength = stepsize;
  stepsize += accumulatedPhysicsSteps;
  const float whole = std::floor(stepsize);
  const int steps = whole <= 0 ? 0 : whole >= 2147483647.0f ? 2147483647 : int(whole);
  accumulatedPhysicsSteps = stepsize - whole;
  physicsUpdating = 1;
  struct ClearFlag {
    ~ClearFlag() { TWorld::physicsUpdating = 0; }
  } clearFlag;
  collisionCount.fill(0);
  impactDistanceSqrd = 0;
  impactBody = nullptr;
  physicsTime = Millisecs();
  physicscallbacktime = 0;
  TBody::BeginForces(this, framelength, steps);
  // The platforms placed since the last stepping update move at their true
  // velocity: over the time from the world's clock (behind the program's by
  // what was carried over) to the frame's end, of which the steps take
  // `steps`; while paused each is only put where it was placed.
  TBody::BeginPlatforms(this, steps, physicsPaused ? 0.0f : stepsize);
  for (int i = 1; i <= steps; ++i) {
    updatePhysicsTicks += 1;
    if (i == 1) {
      const int threads = std::min(NewtonGetThreadsCount(newtonWorld), kThreadSlots);
      // The rows let go of the bodies of the previous step as well.
      for (int t = 0; t < threads; ++t) {
        countActiveBodies[size_t(t)] = 0;
        activebodiesarray[size_t(t)].clear();
      }
    }
    for (TEntity* c : controllers)
      if (auto* controller = dynamic_cast<TController*>(c)) controller->Update();
    for (TMotor* motor : motors)
      if (motor) motor->Update();
    if (!physicsPaused) {
      // After the controllers: they stand on the platforms where this step
      // starts, and move with them through it.
      TBody::StepPlatforms(this, i, steps);
      listTouching = i == steps && TBody::PlatformsMove(this);
      if (listTouching) Touching().clear();
      NewtonUpdate(newtonWorld, kPhysicsStep * PhysicsSpeed);
      listTouching = false;
    }
  }
  if (steps > 0) {
    // A controller stands on the ground its probe found, not on contacts.
    if (TBody::PlatformsMove(this))
      for (TEntity* c : controllers)
        if (auto* controller = dynamic_cast<TController*>(c); controller && !controller->isairborne)
          if (TBody* ground = controller->standingon.Get())
            Touching().emplace_back(controller, ground);
    // A vehicle stands on the ground under its tires, which are rays.
    if (TBody::PlatformsMove(this))
      for (TEntity* e : bodies) {
        TBody* chassis = BodyOf(e);
        TVehicle* car = chassis ? chassis->vehicle.Get() : nullptr;
        if (!car) continue;
        for (TTire* tire : car->tires)
          if (TBody* ground = car->GroundUnder(tire)) {
            Touching().emplace_back(chassis, ground);
            Touching().emplace_back(tire, ground);
          }
      }
    ListRiders(riders);
    Touching().clear();
  }
  TBody::EndPlatforms(this, steps);
  physicsTime = Millisecs() - physicsTime;

  // The impact sound plays at the ear, at most once per hold-off.
  if (impactBody && AppTime() - float(lastimpactnoisetime) > 0) {
    TBody* body = BodyOf(impactBody.Get());
    if (TSound* sound = body ? body->GetImpactSound() : nullptr) {
      lastimpactnoisetime = int(AppTime() + float(kImpactHoldOff));
      Ref<TSource> source = sound->Cue(2);
      if (source) {
        source->SetRange(ImpactSoundRange);
        if (TListener* ear = CurrentListener.Get()) {
          source->SetPosition(&ear->mat.tx);
          source->Play();
        }
      }
    }
  }

  TBody::CarryDrawnRiders(this, riders);
  LastUpdateActiveBodiesCount = 0;
  const int threads = std::min(NewtonGetThreadsCount(newtonWorld), kThreadSlots);
  for (int t = 0; t < threads; ++t) {
    const int count = countActiveBodies[size_t(t)];
    LastUpdateActiveBodiesCount += count;
    std::vector<Ref<TEntity>>& row = activebodiesarray[size_t(t)];
    for (int n = 0; n < count && size_t(n) < row.size(); ++n) {
      TBody* body = BodyOf(row[size_t(n)].Get());
      // A body freed since the step has no physics body any more.
      if (!body || !body->newtonBody || !body->valid) continue;
      body->Tween();
      NewtonBodyGetVelocity(body->newtonBody, body->velocity.Pointer());
      NewtonBodyGetOmega(body->newtonBody, body->omega.Pointer());
      const float toDegrees = 180.0f / float(kPi);
      body->omega = TVec3{body->omega.x * toDegrees, body->omega.y * toDegrees, body->omega.z * toDegrees};
      body->isactive = 0;
    }
  }
  // The forces handed to the steps are spent (see TBody::BeginForces).
  TBody::EndForces(this, steps);

  for (TEntity* e : emitsoundlist)
    if (e) e->Updatesources();
  for (int i = 0; i < steps; ++i) RegularUpdates();
  return 0;
}

int TWorld::RegularUpdates() {
  // This world's emitters: the current world's would be stepped instead when
  // a world other than the current one updates.
  UpdateEmitters(this);
  // The vegetation follows the first camera that is drawn.
  TCamera* viewer = nullptr;
  for (TEntity* cam : cameras) {
    TCamera* camera = dynamic_cast<TCamera*>(cam);
    if (camera && camera->projMode != 0 && !camera->Hidden()) {
      viewer = camera;
      break;
    }
  }
  if (!viewer) return 0;
  for (TEntity* e : meshlayers)
    if (auto* layer = dynamic_cast<TMeshLayer*>(e); layer && !layer->Hidden()) layer->Update(viewer, 1);
  return 0;
}

int TWorld::PausePhysics() {
  physicsPaused = 1;
  return 0;
}

int TWorld::ResumePhysics() {
  physicsPaused = 0;
  for (TEntity* e : bodies)
    if (TBody* body = BodyOf(e)) {
      body->Reset();
      body->Unfreeze();
    }
  return 0;
}

int TWorld::ActiveBodies() {
  int sum = 0;
  for (int c : countActiveBodies) sum += c;
  return sum;
}

// --- Contacts ----------------------------------------------------------------

int TWorld::NewtonOnAABBOverlap(const NewtonMaterial*, const NewtonBody* body0, const NewtonBody* body1, int) {
  const int start = CallbackMillisecs();
  TEntity* e0 = EntityOf(body0);
  TEntity* e1 = EntityOf(body1);
  if (!e0 || !e1) return 0;
  int response = TCollision::GetResponse(int(e0->collisionType + 0.5f), int(e1->collisionType + 0.5f));
  if (TWorld* w = Current()) w->physicscallbacktime += CallbackMillisecs() - start;
  if (Hidden(e0) || Hidden(e1)) response = 0;
  return response != 0 ? 1 : 0;
}

namespace {
// The two sides of a contact: each one's entity (Null for a library body
// without one) and that entity as a body, if it is one.
struct ContactSides {
  Ref<TEntity> entity0, entity1;
  TBody* body0;
  TBody* body1;
  ContactSides(TEntity* e0, TEntity* e1) : entity0(e0), entity1(e1), body0(BodyOf(e0)), body1(BodyOf(e1)) {}
  ContactSides(const NewtonBody* b0, const NewtonBody* b1) : ContactSides(EntityOf(b0), EntityOf(b1)) {}
};

// Whether the application's code runs for the entity's contacts (and may
// change either side between two of them).
bool CallsBack(const TEntity* e) { return e && e->ContactProcessCallback; }

// The contact's material: the product of the bodies' elasticities, and
// the softness.
void SetContactMaterial(const NewtonMaterial* material, const ContactSides& sides) {
  float elasticity = 1.0f;
  if (sides.body0) elasticity *= sides.body0->elasticity;
  if (sides.body1) elasticity *= sides.body1->elasticity;
  NewtonMaterialSetContactElasticity(material, elasticity);
  NewtonMaterialSetContactSoftness(material, 0.1f);
}

// Adds the milliseconds since `start` to the current world's callback time.
void AddCallbackTime(int start) {
  if (TWorld* w = TWorld::Current()) w->physicscallbacktime += CallbackMillisecs() - start;
}

// Whether the thread's row of collision records takes another.
bool Recording(int threadIndex) {
  return threadIndex >= 0 && threadIndex < MAX_PHYSICS_THREADS &&
         TWorld::collisionCount[size_t(threadIndex)] < MAX_COLLISIONS;
}

// The rest of NewtonContactProcess once the material is set: the
// application's callbacks, the impact choice and the record.
int ReportContact(const NewtonMaterial* material, const ContactSides& sides, int threadIndex) {
  const Ref<TEntity>& entity0 = sides.entity0;
  const Ref<TEntity>& entity1 = sides.entity1;
  TBody* body0 = sides.body0;
  TBody* body1 = sides.body1;
  // What a contact has to say is read only when someone listens: a
  // callback, the ear or the record (a full row takes no more records).
  TVec3 position{0, 0, 0}, normal{0, 0, 0};
  bool placed = false;
  auto place = [&] {
    if (!placed) NewtonMaterialGetContactPositionAndNormal(material, position.Pointer(), normal.Pointer());
    placed = true;
  };
  int result = 1;
  if (entity0 && entity0->ContactProcessCallback) {
    place();
    if (entity0->ContactProcessCallback(material, entity0.Get(), entity1.Get(), position, normal) == 0) result = 0;
  }
  if (entity1 && entity1->ContactProcessCallback) {
    place();
    if (entity1->ContactProcessCallback(material, entity1.Get(), entity0.Get(), position, normal) == 0) result = 0;
  }
  const bool record = Recording(threadIndex);
  if (!record && !CurrentListener) return result;
  place();
  const float speed = NewtonMaterialGetContactNormalSpeed(material);
  if (speed > kImpactSpeed && CurrentListener) {
    const float d = PointDistanceSqrd(CurrentListener->mat.Translation(), position);
    if ((d < TWorld::impactDistanceSqrd || !TWorld::impactBody) && d < ImpactSoundRange * ImpactSoundRange) {
      // The second side wins over the first; a contact of bodies without
      // impact sounds is no candidate and leaves the distance to beat.
      const bool sound0 = body0 && !body0->impactsound.empty();
      const bool sound1 = body1 && !body1->impactsound.empty();
      if (sound0) TWorld::impactBody = body0;
      if (sound1) TWorld::impactBody = body1;
      if (sound0 || sound1) TWorld::impactDistanceSqrd = d;
    }
  }
  if (record) {
    TVec3 force{0, 0, 0};
    NewtonMaterialGetContactForce(material, force.Pointer());
    int& count = TWorld::collisionCount[size_t(threadIndex)];
    std::vector<TCollisionRecord>& row = TWorld::collisionRecords()[size_t(threadIndex)];
    if (row.size() <= size_t(count)) row.resize(size_t(count) + 1);
    TCollisionRecord& r = row[size_t(count)];
    r.entity[0] = entity0;
    r.entity[1] = entity1;
    r.position = position;
    r.normal = normal;
    r.force = force;
    r.speed = speed;
    ++count;
  }
  return result;
}

}  // namespace

int TWorld::NewtonContactsProcess(const NewtonJoint* contact, float timestep, int threadIndex) {
  const NewtonBody* body0 = NewtonJointGetBody0(contact);
  const NewtonBody* body1 = NewtonJointGetBody1(contact);
  // All contacts of a joint are between the same two bodies: unless the
  // application's code runs between them, their sides are looked up once,
  // and the clock is read once around them all (the callback time counts
  // the whole walk then, the records included).
  std::optional<ContactSides> sides;
  TEntity* entity0 = EntityOf(body0);
  TEntity* entity1 = EntityOf(body1);
  if (listTouching && entity0 && entity1) Touching().emplace_back(entity0, entity1);
  if (!CallsBack(entity0) && !CallsBack(entity1)) sides.emplace(entity0, entity1);
  const int start = sides ? CallbackMillisecs() : 0;
  void* c = NewtonContactJointGetFirstContact(contact);
  while (c) {
    const NewtonMaterial* material = NewtonContactGetMaterial(c);
    void* next = NewtonContactJointGetNextContact(contact, c);
    int keep;
    if (sides) {
      // Without the application's callbacks nobody hears a contact that is
      // neither recorded nor heard by the ear.
      SetContactMaterial(material, *sides);
      keep = Recording(threadIndex) || CurrentListener ? ReportContact(material, *sides, threadIndex) : 1;
    } else {
      keep = NewtonContactProcess(material, body0, body1, timestep, threadIndex);
    }
    if (keep == 0) NewtonContactJointRemoveContact(contact, c);
    c = next;
  }
  if (sides) AddCallbackTime(start);
  return 1;
}

int TWorld::NewtonContactProcess(const NewtonMaterial* material, const NewtonBody* nbody0,
                                 const NewtonBody* nbody1, float, int threadIndex) {
  const int start = CallbackMillisecs();
  const ContactSides sides(nbody0, nbody1);
  SetContactMaterial(material, sides);
  AddCallbackTime(start);
  return ReportContact(material, sides, threadIndex);
}

int TWorld::NewtonContactEnd(const NewtonMaterial*, const NewtonBody*, const NewtonBody*, int) { return 0; }

int TWorld::CountCollisions() {
  int sum = 0;
  for (int c : collisionCount) sum += c;
  return sum;
}

int TWorld::GetCollision(TCollision* collision, int index) {
  const TCollisionRecord* r = Record(index);
  if (!r || !collision) return 0;
  collision->entity[0] = r->entity[0];
  collision->entity[1] = r->entity[1];
  collision->position = r->position;
  collision->normal = r->normal;
  collision->force = r->force;
  collision->speed = r->speed;
  return 0;
}

int TWorld::GetCollisionPosition(int index, TVec3& position) {
  if (const TCollisionRecord* r = Record(index)) position = r->position;
  return 0;
}

int TWorld::GetCollisionNormal(int index, TVec3& normal) {
  if (const TCollisionRecord* r = Record(index)) normal = r->normal;
  return 0;
}

int TWorld::GetCollisionForce(int index, TVec3& force) {
  if (const TCollisionRecord* r = Record(index)) force = r->force;
  return 0;
}

float TWorld::GetCollisionSpeed(int index) {
  const TCollisionRecord* r = Record(index);
  return r ? r->speed : 0.0f;
}

TEntity* TWorld::GetCollisionEntity(int n, int index) {
  const TCollisionRecord* r = Record(n);
  if (!r || index < 0 || index > 1) return nullptr;
  return r->entity[index].Get();
}
