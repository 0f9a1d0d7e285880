/*
 * Puts a wheeled vehicle on a chassis body: the joint library simulates the tires, and the engine
 * keeps one entity for each. CreateVehicle makes the library joint and attaches it to the chassis;
 * AddTire then has the library build a tire body and ties it to a TTire by index and body handle.
 * Torque and steering go back to the library through that index, and do nothing there once the
 * joint is gone. The joint owns the tire bodies, so freeing the vehicle destroys the joint first
 * and the tires only drop their handles afterwards.
 */
#include "physics/Vehicle.h"

#include "core/AppLog.h"
#include "core/Error.h"
#include "core/Maths.h"
#include "physics/JointLibrary.h"
#include "physics/NewtonBinding.h"
#include "physics/detail/Finite.h"
#include "entity/EntitySpace.h"
#include "entity/WorldBase.h"

namespace {
// What a tire gets when the caller leaves its spring at 0.
constexpr float kDefaultSpring = 85.0f;
constexpr float kDefaultDamper = 3.0f;
}  // namespace

// --- Vehicle -------------------------------------------------------------------

namespace {
// The nearest body a ray meets other than the chassis it skips.
struct GroundRay {
  const NewtonBody* skip = nullptr;
  const NewtonBody* hit = nullptr;
  // The far end of the ray; a hit counts only when its parameter is below this, and each accepted
  // hit lowers it.
  float param = 1;
  static unsigned Prefilter(const NewtonBody* body, const NewtonCollision*, void* data) {
    return body != static_cast<GroundRay*>(data)->skip ? 1 : 0;
  }
  static float Filter(const NewtonBody* body, const float*, int, void* data, float param) {
    auto* ray = static_cast<GroundRay*>(data);
    if (param < ray->param) {
      ray->param = param;
      ray->hit = body;
    }
    return param;
  }
};
}  // namespace

// Casts a ray from the tire's centre along the chassis's downward axis and returns the nearest
// body's entity. Null when nothing is hit, when a handle is missing, or when the nearest hit has
// no engine body, even if another body lies beneath it.
TBody* TVehicle::GroundUnder(const TTire* tire) const {
  TWorldBase* w = tire ? tire->world.Get() : nullptr;
  if (!w || !w->newtonWorld || !tire->newtonBody || !parent) return nullptr;
  auto* chassis = dynamic_cast<TBody*>(parent.Get());
  if (!chassis || !chassis->newtonBody) return nullptr;
  float m[16], c[16];
  NewtonBodyGetMatrix(tire->newtonBody, m);
  NewtonBodyGetMatrix(chassis->newtonBody, c);
  const TVec3 from{m[12], m[13], m[14]};
  // Elements 4 to 6 are the chassis's up axis, so the ray tilts with the vehicle. With radius 0.4
  // it is 0.6 long and reaches 0.2 past the rim.
  const TVec3 to = from.Minus(TVec3{c[4], c[5], c[6]}.Scale(1.5f * tire->radius));
  GroundRay ray;
  ray.skip = chassis->newtonBody;
  NewtonWorldRayCast(w->newtonWorld, from.Pointer(), to.Pointer(), &GroundRay::Filter, &ray, &GroundRay::Prefilter);
  TEntity* e = ray.hit ? dynamic_cast<TEntity*>(NewtonBodyGetUserData(ray.hit)) : nullptr;
  return e ? e->AsBody() : nullptr;
}

int TVehicle::Free() {
  // Keeps the vehicle alive to the end of the call, since the steps below may drop the last other
  // reference.
  Ref<TVehicle> self(this);
  // The vehicle joint owns the tires' library bodies and destroys them with
  // itself; the tires then only let go of their handles.
  DestroyNewtonJoint();
  for (TTire* tire : tires) {
    // Cleared before Free, because TTire::Free would otherwise write user data to a body that went
    // with the joint.
    tire->newtonBody = nullptr;
    tire->Free();
  }
  tires.Clear();
  // Only if the chassis still names this vehicle: a later CreateVehicle on the same body may have
  // replaced it.
  if (parent && parent->vehicle.Get() == this) parent->vehicle = nullptr;
  return TJoint::Free();
}

TTire* TVehicle::AddTire(const TVec3& pos, float width, float radius, float mass, float suspensionlength,
                         float springConstant, float springDamper) {
  if (!NewtonJoint || !parent) {
    AppLog("Failed to add tire: the vehicle was freed.", APPLOG_WARNING);
    return nullptr;
  }
  // Exactly 0 asks for a default: radius 0.4 gives a suspension length of 0.2. Other values,
  // negative ones included, pass through unchanged.
  if (suspensionlength == 0) suspensionlength = radius * 0.5f;
  if (springConstant == 0) springConstant = kDefaultSpring;
  if (springDamper == 0) springDamper = kDefaultDamper;
  // The library wants the world position; mount keeps the chassis-space one, from which PlaceTires
  // works.
  const TVec3 worldpos = TFormPoint(pos, parent.Get(), nullptr);
  Ref<TTire> tire(new TTire());
  tire->mass = mass;
  tire->vehicle = this;
  tire->mount = pos;
  tire->radius = radius;
  // The library hands the user data to the engine's transform callback as
  // the tire's entity.
  tire->index = CustomMultiBodyVehicleAddTire(NewtonJoint, static_cast<Object*>(tire.Get()), worldpos.Pointer(),
                                              mass, radius, width, suspensionlength, springConstant, springDamper);
  // A negative index means the library refused the tire, so no body is asked for.
  NewtonBody* body = tire->index >= 0 ? CustomMultiBodyVehicleGetTireBody(NewtonJoint, tire->index) : nullptr;
  if (!body) {
    AppLog("Failed to add tire: the joint library refused it (radius " + std::to_string(radius) + ").",
           APPLOG_WARNING);
    // The tire has no list link and no body handle yet, so its Free touches neither the vehicle's
    // list nor the library.
    tire->vehicle = nullptr;
    tire->Free();
    return nullptr;
  }
  tire->collisionType = parent->collisionType;
  tire->newtonBody = body;
  NewtonBodySetTransformCallback(body, &TBody::NewtonSetTransform);
  if (TWorldBase* w = tire->world.Get()) NewtonBodySetMaterialGroupID(body, w->NewtonDefaultGroupID);
  tire->origin = worldpos;
  tire->tirelink = tires.AddFirst(tire.Get());
  // The tire is drawn where the library hangs it until its first step.
  tire->GetNewtonBodyMatrix();
  tire->UpdateLocalOrientation();
  // Both step poses start at the current one, so no movement lies between them.
  tire->prevmat = tire->nextmat = tire->mat;
  tire->prevquat = tire->nextquat = tire->mat.Rotation();
  tire->UpdateAABB();
  return tire.Get();
}

// Puts each tire at its mount point with the chassis's rotation; suspension travel, steering and
// spin play no part.
int TVehicle::PlaceTires(TBody* chassis) {
  for (TTire* tire : tires) {
    TMat4 m = chassis->mat;
    // Forces the fourth column to that of a plain affine matrix, whatever the chassis matrix holds
    // there.
    m.iw = m.jw = m.kw = 0;
    m.tw = 1;
    // For a chassis at (10, 0, 0) without rotation or scale, mount (1, -0.5, 2) lands at (11,
    // -0.5, 2).
    const TVec3 p = TFormPoint(tire->mount, chassis, nullptr);
    m.tx = p.x;
    m.ty = p.y;
    m.tz = p.z;
    tire->SetMatrix(m);
  }
  return 0;
}

// --- Tire ----------------------------------------------------------------------

int TTire::Free() {
  Ref<TEntity> self(this);
  if (tirelink) {
    tirelink->Remove();
    tirelink = nullptr;
  }
  // Runs when a tire is freed on its own; TVehicle::Free has already cleared the handle.
  if (newtonBody) {
    // The library body stays the vehicle's; it no longer reports to us.
    NewtonBodySetUserData(newtonBody, nullptr);
    newtonBody = nullptr;
  }
  vehicle = nullptr;
  return TBody::Free();
}

int TTire::AddTorque(const TVec3& torque, int) {
  // Only x, the torque about the axle, is used, so only x is checked; y and z are ignored.
  if (physics_detail::RefusesNonFinite("TTire.AddTorque", torque.x)) return 0;
  if (vehicle && vehicle->NewtonJoint) CustomMultiBodyVehicleApplyTorque(vehicle->NewtonJoint, index, torque.x);
  Unfreeze();
  return 0;
}

int TTire::SetSteerAngle(float angle) {
  if (physics_detail::RefusesNonFinite("TTire.SetSteerAngle", angle)) return 0;
  // An unchanged angle neither wakes the tire nor reaches the library.
  if (angle == steerangle) return 0;
  // Kept in degrees; the library gets radians, so 30 is sent as about 0.524.
  steerangle = angle;
  Unfreeze();
  if (vehicle && vehicle->NewtonJoint)
    CustomMultiBodyVehicleApplySteering(vehicle->NewtonJoint, index, Radians(angle));
  return 0;
}

// --- Functions -----------------------------------------------------------------

Ref<TVehicle> CreateVehicle(TBody* body) {
  NotNull(body, "CreateVehicle");
  if (InitJointLibrary() == 0) {
    AppLog("Failed to initialize joint library.", APPLOG_WARNING);
    return nullptr;
  }
  if (!body->world || !body->newtonBody) {
    AppLog("Failed to create vehicle: the body has no physics body.", APPLOG_WARNING);
    return nullptr;
  }
  Ref<TVehicle> vehicle(new TVehicle());
  vehicle->world = body->world;
  // The vehicle drives along +Z with +Y up.
  const float front[3] = {0, 0, 1}, up[3] = {0, 1, 0};
  vehicle->NewtonJoint = CreateCustomMultiBodyVehicle(front, up, body->newtonBody);
  if (!vehicle->NewtonJoint) {
    AppLog("Failed to create vehicle.", APPLOG_WARNING);
    return nullptr;
  }
  // Linked only once the joint exists, so a failed creation leaves the body's vehicle as it was.
  vehicle->Attach(body, nullptr);
  body->vehicle = vehicle.Get();
  return vehicle;
}

TTire* CreateTire(TVehicle* vehicle, const TVec3& pos, float width, float radius, float mass, float suspensionlength,
                  float springConstant, float springDamper) {
  // A Null vehicle is a FatalError naming CreateTire; a refused tire comes back as Null with a
  // warning.
  return NotNull(vehicle, "CreateTire")
      ->AddTire(pos, width, radius, mass, suspensionlength, springConstant, springDamper);
}

int SetTireAngle(TTire* tire, float angle) { return NotNull(tire, "SetTireAngle")->SetSteerAngle(angle); }
