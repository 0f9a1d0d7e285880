// The character controller: its per-step walk, the ground probe and the
// contact callback.
#include "physics/Controller.h"

#include <algorithm>
#include <cmath>

#include "core/Error.h"
#include "core/Mat4.h"
#include "core/Maths.h"
#include "physics/Newton.h"
#include "physics/detail/Finite.h"
#include "physics/Pick.h"
#include "entity/World.h"

namespace {

// The controller whose ground probe runs: the probe's filter skips its body.
// (Hiding the controller for the cast instead would show one the
// application hid, and churn its children's scene-graph nodes every step.)
TController* probing = nullptr;

// Upward speed, beyond what the ground under it asks, above which a
// controller rises off the ground rather than being carried over it (jumps
// start several times faster).
constexpr float kRisingSpeed = 1.0f;

// The slope in degrees of a surface with the normal's y component ny.
float SlopeOf(float ny) { return 90.0f - float(ASin(std::clamp(double(ny), -1.0, 1.0))); }

// Names the controller whose probe runs while it lives.
class ProbeScope {
public:
  explicit ProbeScope(TController* c) { probing = c; }
  ~ProbeScope() { probing = nullptr; }
  ProbeScope(const ProbeScope&) = delete;
  ProbeScope& operator=(const ProbeScope&) = delete;
};

// Height above the reach of a carried controller's foot into the ground
// under it within which its contacts belong to that ground.
constexpr float kFootTolerance = 0.01f;

// The filter of the head sweep: everything but the controller itself.
int NotProbing(TEntity* entity) { return entity && entity != probing ? 1 : 0; }

// Makes w the current world while it lives: the physics picks cast through
// the current world's physics world.
class CurrentWorldScope {
public:
  explicit CurrentWorldScope(TWorldBase* w) : previous_(TWorldBase::Current()) {
    if (w != previous_.Get()) TWorldBase::SetCurrent(w);
  }
  ~CurrentWorldScope() {
    if (TWorldBase::Current() != previous_.Get()) TWorldBase::SetCurrent(previous_.Get());
  }
  CurrentWorldScope(const CurrentWorldScope&) = delete;
  CurrentWorldScope& operator=(const CurrentWorldScope&) = delete;

private:
  Ref<TWorldBase> previous_;
};

}  // namespace

TController::TController() { controllerlink = world->controllers.AddFirst(this); }

int TController::Free() {
  Ref<TEntity> self(this);
  if (controllerlink) {
    controllerlink->Remove();
    controllerlink = nullptr;
  }
  const NewtonWorld* w = world ? world->newtonWorld : nullptr;
  if (newtonJoint && w) NewtonDestroyJoint(w, newtonJoint);
  newtonJoint = nullptr;
  if (newtonJoint2 && w) NewtonDestroyJoint(w, newtonJoint2);
  newtonJoint2 = nullptr;
  probe = nullptr;
  head = nullptr;
  collidedWithGroundBody = nullptr;
  return TBody::Free();
}

int TController::SetInput(float a, float m, float s, float j, float sm, float maxacc) {
  // A NaN would stay in the smoothed movement and reach the body every step.
  if (physics_detail::RefusesNonFinite("TController.SetInput", a, m, s, j, sm, maxacc)) return 0;
  angle = a;
  move = m;
  strafe = s;
  if (j > 0) jump = j;
  smoothing = sm;
  maxacceleration = maxacc;
  return 0;
}

int TController::Update() {
  TWorldBase* w = world.Get();
  if (!w || !newtonBody) return 0;
  // Smoothing of the input; in the air the input hardly counts.
  const float hs = isairborne ? 0.99f : smoothing;
  // The step starts from where the last one ended.
  prevmat = nextmat;
  prevquat = nextquat;

  // The input turned by the heading; under steady input `movement` tends to
  // twice the turned input.
  const float c = float(Cos(angle)), s = float(Sin(angle));
  const float mx = c * strafe - s * move;
  const float mz = c * move + s * strafe;
  movement.x = movement.x * hs + mx * 2.0f * (1 - hs);
  movement.z = movement.z * hs + mz * 2.0f * (1 - hs);

  const TVec3 current = GetVelocity(1);
  desiredvelocity.x = groundvelocity.x + movement.x;
  desiredvelocity.z = groundvelocity.z + movement.z;
  desiredvelocity.y = jump != 0 ? jump + groundvelocity.y : current.y;

  // The horizontal velocity changes by at most maxacceleration per step;
  // the vertical one is set as it is.
  float ax = desiredvelocity.x - current.x, az = desiredvelocity.z - current.z;
  const float limit = std::max(maxacceleration, 0.0f);
  const float l = std::sqrt(ax * ax + az * az);
  if (l > limit) {
    ax = ax / l * limit;
    az = az / l * limit;
  }
  TVec3 final{current.x + ax, desiredvelocity.y, current.z + az};

  isairborne = 1;
  groundvelocity = TVec3{0, 0, 0};
  Ref<TBody> ground;
  // Ground contacts of the last library step.
  if (collidedWithGround) {
    isairborne = 0;
    ground = collidedWithGroundBody;
    collidedWithGroundBody = nullptr;
    collidedWithGround = 0;
  }
  // Ground under the controller, up to the step height above its feet and
  // a little below them.
  bool probed = false;
  carried = 0;
  TVec3 groundnormal{0, 1, 0};
  if (TPick* hit = PickGround()) {
    probed = true;
    groundnormal = TVec3{hit->nx, hit->ny, hit->nz};
    isairborne = 0;
    ground = hit->entity ? hit->entity->AsBody() : nullptr;
    collidedWithGroundPosition = TVec3{hit->x, hit->y, hit->z};
  }

  // On a dynamic body: ride with the ground point under the feet, and push
  // the body back with what the walk asks of it.
  if (ground && ground->mass > 0) {
    const TVec3 rp = collidedWithGroundPosition.Minus(ground->mat.Translation());
    const TVec3 o = ground->GetOmega(1);
    const TVec3 omega{Radians(o.x), Radians(o.y), Radians(o.z)};
    groundvelocity = ground->GetVelocity(1).Minus(rp.Cross(omega));
    const TVec3 impulse{(movement.x + 2 * groundvelocity.x) * mass,
                        (current.y - 2 * groundvelocity.y - jump) * mass,
                        (movement.z + 2 * groundvelocity.z) * mass};
    // The ground takes the walk's reaction, against the impulse.
    ground->AddForceAtPosition(impulse.Scale(-1), collidedWithGroundPosition);
  }

  if (probed) {
    // Over sloped ground the controller moves along the slope, at the
    // vertical speed that keeps its feet on the ground at its horizontal
    // speed; faster than that and than the ground itself by kRisingSpeed
    // (or with a jump) it rises off the ground on its own.
    const float follow = groundvelocity.y - (groundnormal.x * (final.x - groundvelocity.x) +
                                             groundnormal.z * (final.z - groundvelocity.z)) /
                                                std::max(groundnormal.y, 0.1f);
    const bool rising = jump != 0 || final.y >= std::max(follow, groundvelocity.y) + kRisingSpeed;
    // The feet go onto the ground: lifted onto a step or a rising slope,
    // settled onto ground just below them, but never pulled down while the
    // controller rises.
    float m[16];
    NewtonBodyGetMatrix(newtonBody, m);
    if (!rising || collidedWithGroundPosition.y > m[13]) {
      m[13] = collidedWithGroundPosition.y;
      NewtonBodySetMatrix(newtonBody, m);
      std::copy(m, m + 16, nextmat.Pointer());
    }
    // Ground the controller stands on carries it through the step, and its
    // weight rests on the ground. The library reports no contact for a body
    // set exactly onto a face (its parts' boxes then touch the face's box
    // only to within rounding), so left to gravity the controller would
    // sink into the ground through every step and be lifted back by the
    // next, falling all the while.
    carried = rising ? 0 : 1;
    footdepth = radius * 0.5f * std::hypot(groundnormal.x, groundnormal.z) / std::max(groundnormal.y, 0.1f);
    if (!rising) {
      final.y = follow;
      const TVec3 weight = w->gravity.Scale(usegravity * mass);
      AddForce(weight.Scale(-1), 1);
      if (ground && ground->mass > 0) ground->AddForceAtPosition(weight, collidedWithGroundPosition);
    }
  }

  if (carried) StopAtHeadHeight(final);

  if (final.x != current.x || final.y != current.y || final.z != current.z) {
    if (isairborne) {
      // In the air the input only nudges the velocity.
      movement.x = mx * 0.01f;
      movement.z = mz * 0.01f;
      final.x = current.x + movement.x;
      final.z = current.z + movement.z;
    }
    SetVelocity(final, 1);
  }
  // The library must keep simulating a controller in the air.
  if (isairborne) Unfreeze();

  jump = 0;
  collidedWithGroundBody = nullptr;
  // Drawn after this step whether or not the library moves it; the step's
  // transform callback then stores the new pose without shifting again.
  updateTicks = w->updatePhysicsTicks;
  AddToActiveList(0);
  return 0;
}

TPick* TController::PickGround() {
  TWorldBase* w = world.Get();
  if (!w || !newtonBody || !probe || !probe->newtonCollision) return nullptr;
  CurrentWorldScope scope(w);
  // Below the feet the probe reaches as far as the steepest walkable ground
  // falls in one step at the controller's speed (0.05 at the least), so
  // that a controller walking or running down a slope keeps its ground. A
  // controller rising on its own (a jump) leaves the ground, so for it the
  // probe reaches only the least.
  const TVec3 v = GetVelocity(1);
  float reach = 0.05f;
  if (v.y < kRisingSpeed) {
    const float speed = std::max(std::hypot(v.x, v.z), std::hypot(desiredvelocity.x, desiredvelocity.z));
    const float drop = speed * (1.0f / 60.0f) * PhysicsSpeed * float(Tan(std::clamp(maxslope, 0.0f, 89.0f)));
    reach = std::max(reach, std::min(drop, stepheight));
  }
  // The probe starts where the body is now in the library, the pose the
  // step moves on from and that a hit settles: the drawn matrix lags up to a
  // step behind it, and a probe cast there would settle the controller onto
  // the ground where it was, above the ground where it is.
  float m[16];
  NewtonBodyGetMatrix(newtonBody, m);
  TVec3 a{m[12], m[13] + stepheight + 0.01f, m[14]};
  TVec3 b{m[12], m[13] - reach, m[14]};
  ProbeScope probescope(this);
  TPick* hit = NewtonLinePick(a, b, probe->newtonCollision, int(collisionType), &TController::PickFilter);
  if (!hit || !(SlopeOf(hit->ny) < maxslope + 0.5f)) return nullptr;
  // On a slope the probe lands on its rim, the probe's radius times the
  // slope's tangent above the ground under the controller's centre: the feet
  // would float going down a ramp and stand on it late going up. A ray finds
  // the ground right under the centre, and the feet stand there when it is
  // walkable and lies below the rim's hit by no more than its own slope
  // explains (twice that, for the casts' rounding on long faces); else the
  // centre is over a step's edge or a gap, and the feet stand on the rim's hit.
  Ref<TPick> rim(hit);
  const float reachUnder = radius * 0.75f * float(Tan(std::clamp(maxslope + 0.5f, 0.0f, 89.0f))) + 0.01f;
  TVec3 c{m[12], a.y, m[14]}, d{m[12], std::min(b.y, hit->y) - reachUnder, m[14]};
  TPick* centre = NewtonLinePick2(c, d, 0, int(collisionType), &TController::PickFilter);
  if (centre && SlopeOf(centre->ny) < maxslope + 0.5f) {
    const float tangent = std::hypot(centre->nx, centre->nz) / std::max(centre->ny, 0.1f);
    if (centre->y > rim->y - 2 * radius * 0.75f * tangent - 0.01f) {
      centre->y = std::min(centre->y, rim->y);
      return centre;
    }
  }
  PickResult = rim;
  return rim.Get();
}

void TController::StopAtHeadHeight(TVec3& velocity) {
  TWorldBase* w = world.Get();
  if (!w || !newtonBody || !head || !head->newtonCollision || collisionType == 0) return;
  if (velocity.x == 0 && velocity.z == 0) return;
  const float step = (1.0f / 60.0f) * PhysicsSpeed;
  CurrentWorldScope scope(w);
  float m[16];
  NewtonBodyGetMatrix(newtonBody, m);
  TVec3 a{m[12], m[13] + height - headheight, m[14]};
  TVec3 b{a.x + velocity.x * step, a.y, a.z + velocity.z * step};
  ProbeScope probescope(this);
  SetPickGlobals(a, b, PickRadius, int(collisionType), &NotProbing);
  TMat4 from = TMat4::Identity();
  from.tx = a.x;
  from.ty = a.y;
  from.tz = a.z;
  NewtonWorldConvexCastReturnInfo contacts[16] = {};
  float param = 0;
  const int count = NewtonWorldConvexCast(w->newtonWorld, from.Pointer(), b.Pointer(), head->newtonCollision, &param,
                                          nullptr, TPick::NewtonWorldRayPrefilterCallback, contacts, 16);
  const TVec3 wanted = velocity;
  for (int i = 0; i < std::min(count, 16); ++i) {
    const NewtonWorldConvexCastReturnInfo& c = contacts[i];
    TEntity* e = c.m_hitBody ? dynamic_cast<TEntity*>(NewtonBodyGetUserData(c.m_hitBody)) : nullptr;
    TBody* body = e ? e->AsBody() : nullptr;
    if (body && body->mass > 0) continue;  // what moves is pushed by the contacts
    const float across = std::hypot(c.normal0, c.normal2);
    if (across < 1e-3f) continue;
    const float nx = c.normal0 / across, nz = c.normal2 / across;
    // Up to the face and no farther: of the approach the walk wanted, only
    // the part that reaches the face in this step is left.
    const float allowed =
        std::max(0.0f, -(wanted.x * nx + wanted.z * nz) * std::clamp(c.m_intersectionParam, 0.0f, 1.0f));
    const float approach = -(velocity.x * nx + velocity.z * nz);
    if (approach <= allowed) continue;
    velocity.x += nx * (approach - allowed);
    velocity.z += nz * (approach - allowed);
  }
}

int TController::PickFilter(TEntity* entity) {
  if (!entity || entity == probing) return 0;
  if (entity->AsTerrain()) return 1;
  TBody* body = entity->AsBody();
  if (!body) return 0;
  return body->stepmode != 0 ? 1 : 0;
}

int TController::ControllerContactProcessCallback(const void* m, TEntity* entity, TEntity* other,
                                                  const TVec3& position, const TVec3& normal) {
  auto* controller = dynamic_cast<TController*>(entity);
  if (!controller) return 1;
  const auto* material = static_cast<const NewtonMaterial*>(m);
  if (controller->newtonBody) NewtonBodyGetVelocity(controller->newtonBody, controller->velocity.Pointer());
  // No friction unless the controller moves up (a jump keeps its grip).
  if (controller->velocity.y < 0.1f) {
    NewtonMaterialSetContactFrictionCoef(material, 0, 0, 0);
    NewtonMaterialSetContactFrictionCoef(material, 0, 0, 1);
  }
  NewtonMaterialSetContactElasticity(material, 0);
  NewtonMaterialSetContactSoftness(material, 0);
  // Ground: a walkable slope touching the lower half of the controller. Its
  // normal stands upright, so the controller stands on the slope without
  // sliding; every other contact (walls) keeps its own normal and pushes
  // the controller back the way it came.
  const float slope = SlopeOf(std::fabs(normal.y));
  if (slope < controller->maxslope + 0.5f && position.y < controller->mat.ty + controller->height * 0.5f) {
    controller->collidedWithGround = 1;
    controller->collidedWithGroundBody = other ? other->AsBody() : nullptr;
    controller->collidedWithGroundPosition = position;
    const float up[3] = {0, 1, 0};
    NewtonMaterialSetContactNormalDirection(material, up);
    // Ground the probe carries the controller over holds it already: the
    // feet stand on the ground under the centre, so on a slope the body's
    // flat foot reaches into the ground on the uphill side, and the contact
    // would push it up off the slope.
    if (controller->carried) return 0;
    return 1;
  }
  // Contacts within the foot's reach into the sloped ground a carried
  // controller stands on belong to that ground too: they come out along the
  // ground's inner edges (a height field's cells) as walls, which would stop
  // the controller walking up a gentle slope.
  if (controller->carried && position.y < controller->nextmat.ty + controller->footdepth + kFootTolerance) return 0;
  // A slope too steep to walk, met below the waist, stops the controller as
  // a wall does: along its own normal the frictionless contact would turn
  // the walk into a climb, and the controller would be thrown up the slope
  // and slide back, again and again while it walks on.
  const float across = std::hypot(normal.x, normal.z);
  if (across > 1e-3f && position.y < controller->mat.ty + controller->height * 0.5f) {
    const float level[3] = {normal.x / across, 0, normal.z / across};
    NewtonMaterialSetContactNormalDirection(material, level);
  }
  return 1;
}

// --- Functions ----------------------------------------------------------------

TController* CreateController(float height, float radius, float stepheight, float maxslope) {
  TWorldBase* w = TWorldBase::Require("CreateController");
  Ref<TController> controller(new TController());
  // The outer cylinder spans from the step height to the top, the thin inner
  // one from the feet to the top.
  const float outer[3] = {0, height * 0.5f + stepheight * 0.5f, 0};
  const float inner[3] = {0, height * 0.5f, 0};
  Ref<TShape> parts[2] = {CreateShapeCylinder(radius, height - stepheight, outer),
                          CreateShapeCylinder(radius * 0.5f, height, inner)};
  TShape* const handles[2] = {parts[0].Get(), parts[1].Get()};
  controller->CreateNewtonBody(NotNull(CreateShapeCompound(handles, 2).Get(), "CreateController"));
  const float up[3] = {0, 1, 0}, forward[3] = {0, 0, 1};
  controller->newtonJoint = NewtonConstraintCreateUpVector(w->newtonWorld, up, controller->newtonBody);
  controller->newtonJoint2 = NewtonConstraintCreateUpVector(w->newtonWorld, forward, controller->newtonBody);
  if (controller->newtonJoint) NewtonJointSetStiffness(controller->newtonJoint, 1.0f);
  if (controller->newtonJoint2) NewtonJointSetStiffness(controller->newtonJoint2, 1.0f);
  controller->stepheight = stepheight;
  controller->height = height;
  controller->radius = radius;
  controller->maxslope = maxslope;
  controller->ContactProcessCallback = &TController::ControllerContactProcessCallback;
  controller->SetMass(1.0f);
  // The probe spans from the cast point up to the step height above it; it
  // is the same for every step, so it is made once.
  const float probecentre[3] = {0, stepheight * 0.5f, 0};
  controller->probe = CreateShapeCylinder(radius * 0.75f, stepheight, probecentre);
  controller->headheight = std::clamp(stepheight, 0.1f, std::max(height, 0.1f));
  const float headcentre[3] = {0, controller->headheight * 0.5f, 0};
  controller->head = CreateShapeCylinder(radius, controller->headheight, headcentre);
  return controller.Get();
}

int UpdateController(TController* controller, float angle, float move, float strafe, float jump, float smoothing,
                     float maxacceleration) {
  return NotNull(controller, "UpdateController")->SetInput(angle, move, strafe, jump, smoothing, maxacceleration);
}

int ControllerAirborne(TController* controller) { return NotNull(controller, "ControllerAirborne")->isairborne; }
