// The character controller: its per-step walk, the ground probe and the
// contact callback.
#include "physics/Controller.h"

#include <algorithm>
#include <cmath>

#include "core/Error.h"
#include "core/Mat4.h"
#include "core/Maths.h"
#include "physics/NewtonBinding.h"
#include "physics/detail/Finite.h"
#include "physics/PhysicsPick.h"
#include "entity/WorldBase.h"

namespace {

// The controller whose ground probe runs: the probe's filter skips its body.
// (Hiding the controller for the cast instead would show one the
// application hid, and churn its children's scene-graph nodes every step.)
TController* probing = nullptr;

// Upward speed, beyond what the ground under it asks, above which a
// controller rises off the ground rather than being carried over it (jumps
// start several times faster).
constexpr float kRisingSpeed = 1.0f;
// Degrees by which ground may be steeper than maxslope and still be walked
// on (by the probe and by contacts alike).
constexpr float kSlopeTolerance = 0.5f;
// The input smoothing in the air, where the input hardly counts, and the
// share of the turned input that then nudges the velocity when it changes.
constexpr float kAirSmoothing = 0.99f;
constexpr float kAirControl = 0.01f;
// Under steady input `movement` tends to this times the turned input.
constexpr float kInputGain = 2.0f;
// How far below the feet the probe reaches at the least, and how far above
// the step height it starts.
constexpr float kProbeReach = 0.05f;
constexpr float kProbeClearance = 0.01f;
// The probe's radius and the inner cylinder's (the one that reaches down to
// the feet), as shares of the controller's radius.
constexpr float kProbeShare = 0.75f;
constexpr float kInnerShare = 0.5f;
// The least upward component of a ground normal that slope sums divide by:
// the probe accepts nothing steeper, but its normals carry rounding.
constexpr float kLeastNormalY = 0.1f;
// The steepest slope whose tangent the probe's reach is worked out with.
constexpr float kSteepestReachSlope = 89.0f;
// A controller moving up at least this fast keeps its contacts' friction
// (a jump keeps its grip).
constexpr float kGripSpeed = 0.1f;
// Horizontal share of a normal below which it is no wall (a level face).
constexpr float kLevelNormal = 1e-3f;
// Rounding the probe's casts carry on long faces.
constexpr float kCastRounding = 0.01f;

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

// What a step found under the controller.
struct TController::Ground {
  Ref<TBody> body;         // none for a terrain, or no ground
  bool probed = false;     // the probe found it (else only a contact did)
  TVec3 normal{0, 1, 0};   // the probe's hit normal
};

bool TController::Walkable(float slope) const { return slope < maxslope + kSlopeTolerance; }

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
  standingon = nullptr;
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
  // The step starts from where the last one ended.
  prevmat = nextmat;
  prevquat = nextquat;
  const TVec3 input = SmoothInput();
  const TVec3 current = GetVelocity(1);
  // What the ground asked of the controller in the last step.
  const float carriedUp = groundvelocity.y;
  const Ground ground = FindGround();
  standingon = ground.body;
  // Ground that moves carries the controller along, by where its point under
  // the feet goes in this step: aimed at the last step's ground velocity, a
  // controller on turning ground would lag its turn by a step and drift
  // outwards.
  groundvelocity = ground.body ? ground.body->PointVelocity(collidedWithGroundPosition) : TVec3{0, 0, 0};
  TVec3 final = AimVelocity(current);
  if (ground.body && ground.body->mass > 0) PushGround(*ground.body, current);
  carried = 0;
  if (ground.probed) StandOnGround(ground, carriedUp, final);
  if (carried) StopAtHeadHeight(final);
  ApplyVelocity(final, current, input);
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

TVec3 TController::SmoothInput() {
  const float hs = isairborne ? kAirSmoothing : smoothing;
  const float c = float(Cos(angle)), s = float(Sin(angle));
  const TVec3 turned{c * strafe - s * move, 0, c * move + s * strafe};
  movement.x = movement.x * hs + turned.x * kInputGain * (1 - hs);
  movement.z = movement.z * hs + turned.z * kInputGain * (1 - hs);
  return turned;
}

TVec3 TController::AimVelocity(const TVec3& current) {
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
  return TVec3{current.x + ax, desiredvelocity.y, current.z + az};
}

TController::Ground TController::FindGround() {
  Ground ground;
  isairborne = 1;
  // Ground contacts of the last library step.
  if (collidedWithGround) {
    isairborne = 0;
    ground.body = collidedWithGroundBody;
    collidedWithGroundBody = nullptr;
    collidedWithGround = 0;
  }
  // Ground under the controller, up to the step height above its feet and
  // a little below them.
  if (TPick* hit = PickGround()) {
    ground.probed = true;
    ground.normal = TVec3{hit->nx, hit->ny, hit->nz};
    ground.body = hit->entity ? hit->entity->AsBody() : nullptr;
    isairborne = 0;
    collidedWithGroundPosition = TVec3{hit->x, hit->y, hit->z};
  }
  return ground;
}

void TController::PushGround(TBody& ground, const TVec3& current) {
  // The ground takes the walk's reaction, against the impulse.
  const TVec3 impulse{(movement.x + 2 * groundvelocity.x) * mass, (current.y - 2 * groundvelocity.y - jump) * mass,
                      (movement.z + 2 * groundvelocity.z) * mass};
  ground.AddForceAtPosition(impulse.Scale(-1), collidedWithGroundPosition);
}

void TController::StandOnGround(const Ground& ground, float carriedUp, TVec3& final) {
  const TVec3& n = ground.normal;
  // Over sloped ground the controller moves along the slope, at the
  // vertical speed that keeps its feet on the ground at its horizontal
  // speed.
  const float follow = groundvelocity.y - (n.x * (final.x - groundvelocity.x) + n.z * (final.z - groundvelocity.z)) /
                                              std::max(n.y, kLeastNormalY);
  // Faster than that, than the ground and than the ground carried it in the
  // last step by kRisingSpeed (or with a jump) it rises off the ground on
  // its own; ground that drops away or stops under it keeps it.
  const bool rising = jump != 0 || final.y >= std::max({follow, groundvelocity.y, carriedUp}) + kRisingSpeed;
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
  if (rising) return;
  // Ground the controller stands on carries it through the step, and its
  // weight rests on the ground. The library reports no contact for a body
  // set exactly onto a face (its parts' boxes then touch the face's box only
  // to within rounding), so left to gravity the controller would sink into
  // the ground through every step and be lifted back by the next, falling
  // all the while.
  carried = 1;
  footdepth = radius * kInnerShare * std::hypot(n.x, n.z) / std::max(n.y, kLeastNormalY);
  final.y = follow;
  const TVec3 weight = world->gravity.Scale(usegravity * mass);
  AddForce(weight.Scale(-1), 1);
  if (ground.body && ground.body->mass > 0) ground.body->AddForceAtPosition(weight, collidedWithGroundPosition);
}

void TController::ApplyVelocity(TVec3 final, const TVec3& current, const TVec3& input) {
  if (final.x == current.x && final.y == current.y && final.z == current.z) return;
  if (isairborne) {
    // In the air the input only nudges the velocity.
    movement.x = input.x * kAirControl;
    movement.z = input.z * kAirControl;
    final.x = current.x + movement.x;
    final.z = current.z + movement.z;
  }
  SetVelocity(final, 1);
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
  float reach = kProbeReach;
  if (v.y < kRisingSpeed) {
    const float speed = std::max(std::hypot(v.x, v.z), std::hypot(desiredvelocity.x, desiredvelocity.z));
    const float drop =
        speed * kPhysicsStep * PhysicsSpeed * float(Tan(std::clamp(maxslope, 0.0f, kSteepestReachSlope)));
    reach = std::max(reach, std::min(drop, stepheight));
  }
  // The probe starts where the body is now in the library, the pose the
  // step moves on from and that a hit settles: the drawn matrix lags up to a
  // step behind it, and a probe cast there would settle the controller onto
  // the ground where it was, above the ground where it is.
  float m[16];
  NewtonBodyGetMatrix(newtonBody, m);
  TVec3 a{m[12], m[13] + stepheight + kProbeClearance, m[14]};
  TVec3 b{m[12], m[13] - reach, m[14]};
  ProbeScope probescope(this);
  TPick* hit = NewtonLinePick(a, b, probe->newtonCollision, int(collisionType), &TController::PickFilter);
  if (!hit || !Walkable(SlopeOf(hit->ny))) return nullptr;
  // On a slope the probe lands on its rim, the probe's radius times the
  // slope's tangent above the ground under the controller's centre: the feet
  // would float going down a ramp and stand on it late going up. A ray finds
  // the ground right under the centre, and the feet stand there when it is
  // walkable and lies below the rim's hit by no more than its own slope
  // explains (twice that, for the casts' rounding on long faces); else the
  // centre is over a step's edge or a gap, and the feet stand on the rim's hit.
  Ref<TPick> rim(hit);
  const float rimRadius = radius * kProbeShare;
  const float reachUnder =
      rimRadius * float(Tan(std::clamp(maxslope + kSlopeTolerance, 0.0f, kSteepestReachSlope))) + kCastRounding;
  TVec3 c{m[12], a.y, m[14]}, d{m[12], std::min(b.y, hit->y) - reachUnder, m[14]};
  TPick* centre = NewtonLinePick2(c, d, 0, int(collisionType), &TController::PickFilter);
  if (centre && Walkable(SlopeOf(centre->ny))) {
    const float tangent = std::hypot(centre->nx, centre->nz) / std::max(centre->ny, kLeastNormalY);
    if (centre->y > rim->y - 2 * rimRadius * tangent - kCastRounding) {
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
  const float step = kPhysicsStep * PhysicsSpeed;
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
    if (across < kLevelNormal) continue;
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
  if (controller->velocity.y < kGripSpeed) {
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
  if (controller->Walkable(slope) && position.y < controller->mat.ty + controller->height * 0.5f) {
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
  if (across > kLevelNormal && position.y < controller->mat.ty + controller->height * 0.5f) {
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
                          CreateShapeCylinder(radius * kInnerShare, height, inner)};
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
  controller->probe = CreateShapeCylinder(radius * kProbeShare, stepheight, probecentre);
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
