// Platforms: static bodies the program places once a frame (lifts, doors,
// turntables), carried by the world's update through all of the frame's
// physics steps, and the velocity of a point of any body through a step.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Maths.h"
#include "physics/Body.h"
#include "physics/NewtonBinding.h"
#include "entity/EntitySpace.h"
#include "entity/WorldBase.h"

namespace {

// Platforms placed since the last update with steps, of every world. A body
// leaves it in Free (or at the latest in its destructor), so the pointers
// never dangle.
std::vector<TBody*>& Platforms() {
  static auto* list = new std::vector<TBody*>();
  return *list;
}

// The turn taking the axes of rotation `from` onto those of `to` (both
// proper rotations, as the library reports them): the unit axis times the
// angle in radians (0 to pi).
TVec3 TurnBetween(const TMat4& from, const TMat4& to) {
  // r = to * from^T, element (row, col); the axes are the matrices' columns.
  const TVec3 a[3] = {from.I(), from.J(), from.K()}, b[3] = {to.I(), to.J(), to.K()};
  float r[3][3];
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      float sum = 0;
      for (int k = 0; k < 3; ++k) sum += (&b[k].x)[row] * (&a[k].x)[col];
      r[row][col] = sum;
    }
  const TVec3 v{r[2][1] - r[1][2], r[0][2] - r[2][0], r[1][0] - r[0][1]};
  const float cosine = std::clamp((r[0][0] + r[1][1] + r[2][2] - 1) * 0.5f, -1.0f, 1.0f);
  const float sine = v.Length() * 0.5f;
  const float angle = std::atan2(sine, cosine);
  if (sine > 1e-4f) return v.Scale(angle / (2 * sine));
  if (cosine > 0) return TVec3{0, 0, 0};
  // Half a turn: the axis is the column of (r + 1) / 2 = axis axis^T with the
  // largest diagonal (either sense turns the same).
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (r[i][i] > r[k][k]) k = i;
  TVec3 axis{r[0][k] + r[k][0], r[1][k] + r[k][1], r[2][k] + r[k][2]};
  axis = axis.Scale(1.0f / std::max(axis.Length(), 1e-12f));
  return axis.Scale(angle);
}

// The largest turn in a move whose way its two poses tell whatever the
// rate bound: the way round the other side is then over twice as far.
constexpr float kSureTurn = float(2 * kPi / 3);

// v turned by angle radians about the unit axis (Rodrigues' formula).
TVec3 Turned(const TVec3& v, const TVec3& axis, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return v.Scale(c).Plus(axis.Cross(v).Scale(s)).Plus(axis.Scale(axis.Dot(v) * (1 - c)));
}

// The velocity that takes the point at `arm` from the centre of a body
// moving at v and turning at spin (radians a second) to where the body puts
// it after one physics step: a point of turning ground goes round on its
// arc, and the tangent, spin x arm, would carry what stands on it off the
// arc, outwards by a little more every step.
TVec3 StepVelocity(const TVec3& v, const TVec3& spin, const TVec3& arm) {
  const float step = kPhysicsStep * PhysicsSpeed;
  const float rate = spin.Length();
  if (!(step > 0) || !(rate > 0)) return v.Plus(spin.Cross(arm));
  const TVec3 chord = Turned(arm, spin.Scale(1 / rate), rate * step).Minus(arm);
  return v.Plus(chord.Scale(1 / step));
}

}  // namespace

void TBody::JoinPlatforms() {
  if (platformslot >= 0 || !newtonBody || mass > 0 || newtonbodytick < 0 || !world) return;
  // A body just made is still being placed until it has stood through a step.
  if (world->updatePhysicsTicks <= newtonbodytick) return;
  NewtonBodyGetMatrix(newtonBody, platformfrom.Pointer());
  platformslot = int(Platforms().size());
  Platforms().push_back(this);
}

void TBody::LeavePlatformList() {
  platformmoving = 0;
  platformvelocity = platformspin = TVec3{0, 0, 0};
  if (platformslot < 0) return;
  std::vector<TBody*>& list = Platforms();
  TBody* last = list.back();
  list[size_t(platformslot)] = last;
  last->platformslot = platformslot;
  list.pop_back();
  platformslot = -1;
}

bool TBody::StartPlatformMove(float span, float reach) {
  if (!newtonBody || mass > 0 || !(span > 0) || !(reach > 0)) return false;
  TMat4 to;
  NewtonBodyGetMatrix(newtonBody, to.Pointer());
  const TVec3 move = to.Translation().Minus(platformfrom.Translation());
  const TVec3 turn = TurnBetween(platformfrom, to);
  if (move.Length() == 0 && turn.Length() == 0) return false;  // back where it stood
  // A teleport: left where it was put, and the library, judging the move
  // in one step, carries nothing either. The turn is read from two poses,
  // which show it the shorter way round, at most half a turn; a turn over
  // half a turn shows as a shorter one the other way. So the poses tell a
  // turn's way only when the way round the other side, 2 pi less it, is past
  // the rate bound or over twice as far; else carrying it one way could
  // carry what stands on it backwards.
  const float most = NEWTON_PLATFORM_MAX_TURN_RATE * span;
  const float angle = turn.Length();
  if (move.Length() > NEWTON_PLATFORM_MAX_SPEED * span || angle > most ||
      (angle > kSureTurn && 2 * float(kPi) - angle <= most))
    return false;
  platformto = mat;
  platformtime = span;
  platformreach = std::min(reach, 1.0f);
  platformvelocity = move.Scale(1 / span);
  platformspin = turn.Scale(1 / span);
  platformmoving = 1;
  NewtonBodySetMatrix(newtonBody, PlatformPose(0).Pointer());
  return true;
}

TMat4 TBody::PlatformPose(float f) const {
  // The end pose (with the entity's scale) turned back by the part of the
  // turn still to come, at its origin's point of the straight move.
  TMat4 m = platformto;
  const float spin = platformspin.Length();
  if (spin > 0) {
    const TVec3 axis = platformspin.Scale(1 / spin);
    const float back = -spin * platformtime * (1 - f);
    const TVec3 i = Turned(m.I(), axis, back), j = Turned(m.J(), axis, back), k = Turned(m.K(), axis, back);
    m.ix = i.x, m.iy = i.y, m.iz = i.z;
    m.jx = j.x, m.jy = j.y, m.jz = j.z;
    m.kx = k.x, m.ky = k.y, m.kz = k.z;
  }
  const TVec3 a = platformfrom.Translation(), b = platformto.Translation();
  m.tx = a.x + (b.x - a.x) * f;
  m.ty = a.y + (b.y - a.y) * f;
  m.tz = a.z + (b.z - a.z) * f;
  return m;
}

void TBody::BeginPlatforms(TWorldBase* w, int steps, float span) {
  // Moving ground carries at its true velocity, whatever the frame rate and
  // however uneven the frames: its move from where it stood at the world's
  // clock to where the program put it, over the time between the two (the
  // steps carried over and the frame), not over this update's steps alone
  // (at 90 fps a step then carried 0.67 or 1.33 times the ground's speed).
  // The steps take their share of the move, and the rest waits for the next
  // update with steps, so what leaves the ground keeps its velocity there.
  if (steps <= 0) return;
  const float seconds = span * kPhysicsStep * PhysicsSpeed;
  const float reach = float(steps) / span;
  std::vector<TBody*>& list = Platforms();
  // Backwards, so that a body leaving the list (the last one takes its
  // place) does not hide one not yet visited.
  for (size_t i = list.size(); i-- > 0;) {
    TBody* body = list[i];
    if (body->world.Get() == w && !body->StartPlatformMove(seconds, reach)) body->LeavePlatformList();
  }
}

void TBody::StepPlatforms(TWorldBase* w, int step, int steps) {
  if (steps <= 0) return;
  for (TBody* body : Platforms()) {
    if (body->world.Get() != w || !body->platformmoving || !body->newtonBody) continue;
    // A move the steps take whole ends exactly where the program put the
    // body.
    const float f = body->platformreach * float(step) / float(steps);
    const TMat4 pose = f >= 1 ? body->platformto : body->PlatformPose(f);
    NewtonBodySetMatrix(body->newtonBody, pose.Pointer());
  }
}

void TBody::EndPlatforms(TWorldBase* w, int steps) {
  if (steps <= 0) return;
  std::vector<TBody*>& list = Platforms();
  for (size_t i = list.size(); i-- > 0;) {
    TBody* body = list[i];
    if (body->world.Get() != w) continue;
    if (!body->platformmoving || !body->newtonBody) {
      body->LeavePlatformList();
      continue;
    }
    // It stays listed with the velocity of its move until the next update
    // with steps, for the riders' drawing; that update finds no move unless
    // the program places it again (or below), and lets it go.
    body->platformmoving = 0;
    NewtonBodyGetMatrix(body->newtonBody, body->platformfrom.Pointer());
    // The steps stopped short of the program's pose, at the world's clock:
    // the rest of the move is the next update's, from there. Meanwhile the
    // library body stands where the program put it, for picks and casts.
    if (body->platformreach < 1) NewtonBodySetMatrix(body->newtonBody, body->platformto.Pointer());
  }
}

bool TBody::PlatformsMove(TWorldBase* w) {
  for (const TBody* body : Platforms())
    if (body->world.Get() == w) return true;
  return false;
}

void TBody::CarryDrawnRiders(TWorldBase* w, const std::vector<std::pair<Ref<TEntity>, Ref<TEntity>>>& riders) {
  // A rider is drawn at the world's clock less a step plus what it carries
  // over (see Tween); the ground stood at the world's clock where its move
  // from platformfrom began (or the last one's steps left it), and moved
  // at its last velocity before. It is drawn where the program put it,
  // which the library body holds between updates.
  const float back = (1 - w->accumulatedPhysicsSteps) * kPhysicsStep * PhysicsSpeed;
  TBody* ground = nullptr;
  TMat4 carry;
  for (const auto& [r, g] : riders) {
    TBody* rider = r ? r->AsBody() : nullptr;
    if (!rider || !rider->newtonBody || !g) continue;
    if (g.Get() != ground) {
      ground = g->AsBody();
      if (!ground || !ground->newtonBody || ground->world.Get() != w || !ground->MovingGround()) {
        ground = nullptr;
        continue;
      }
      TMat4 then = ground->platformfrom, now;
      const float spin = ground->platformspin.Length();
      if (spin > 0) {
        const TVec3 axis = ground->platformspin.Scale(1 / spin);
        const TVec3 i = Turned(then.I(), axis, -spin * back), j = Turned(then.J(), axis, -spin * back),
                    k = Turned(then.K(), axis, -spin * back);
        then.ix = i.x, then.iy = i.y, then.iz = i.z;
        then.jx = j.x, then.jy = j.y, then.jz = j.z;
        then.kx = k.x, then.ky = k.y, then.kz = k.z;
      }
      const TVec3 t = then.Translation().Minus(ground->platformvelocity.Scale(back));
      then.tx = t.x, then.ty = t.y, then.tz = t.z;
      NewtonBodyGetMatrix(ground->newtonBody, now.Pointer());
      carry = now.Times(then.Inverse());
    }
    if (!ground) continue;
    rider->drawcarry = carry;
    rider->drawcarried = w->updateTicks;
  }
}

TVec3 TBody::PointVelocity(const TVec3& p) {
  if (!newtonBody) return TVec3{0, 0, 0};
  float m[16];
  NewtonBodyGetMatrix(newtonBody, m);
  const TVec3 origin{m[12], m[13], m[14]};
  if (platformmoving) return StepVelocity(platformvelocity, platformspin, p.Minus(origin));
  if (!(mass > 0)) return TVec3{0, 0, 0};
  TVec3 v, spin, com;
  NewtonBodyGetVelocity(newtonBody, v.Pointer());
  NewtonBodyGetOmega(newtonBody, spin.Pointer());
  NewtonBodyGetCentreOfMass(newtonBody, com.Pointer());
  // The library's velocity is its centre of mass's; the drawn matrix lags
  // the library's by up to a step.
  const TVec3 centre = TFormPoint(com, this, nullptr).Plus(origin.Minus(mat.Translation()));
  return StepVelocity(v, spin, p.Minus(centre));
}
