#pragma once
#include "physics/Body.h"

struct NewtonJoint;
class TPick;

// A body that walks: the application gives it a heading, forward and
// sideways speeds and now and then a jump (SetInput); once per physics step
// Update turns that into a velocity of the body, probes the ground under it
// with a downward convex cast, climbs steps up to its step height, rides on
// whatever ground moves under it (dynamic bodies, which it pushes back, and
// platforms the program moves, up, down or round) and stays on it unless it
// jumps or rises off it on its own. Its contact callback takes the
// friction off its contacts and reports ground contacts, whose normals it
// turns upright so that the controller stands on walkable slopes without
// sliding; slopes too steep to walk stop it as walls do. Ground the probe
// finds carries the controller through the step: it moves along it, its
// weight rests on it, and its contacts with it are dropped; it then also
// sweeps the top of its body ahead, so that it stops at ceilings lower than
// itself. Two up-vector joints keep it from turning at all.
//
// The body is two upright cylinders: an outer one of the full radius from
// the step height up to the top, and a thin inner one of half the radius
// from the feet (the body's origin) to the top.
class TController : public TBody {
public:
  // Joins the front of the current world's controller list.
  TController();

  // Leaves the controller list, destroys both up-vector joints, then the
  // body's Free. Returns 0.
  int Free() override;
  // Stores the input; jump only when above 0, so that a 0 never cancels a
  // jump the next step has not taken yet. angle in degrees. Returns 0.
  virtual int SetInput(float angle, float move, float strafe, float jump, float smoothing, float maxacceleration);
  // One physics step of the controller (the world's step loop calls it
  // before the library's step). Returns 0.
  virtual int Update();
  // The ground under the controller: the highest walkable point a cylinder
  // of 3/4 the radius meets when swept down through the body's pose in the
  // library, from step height above the feet to as far below them as
  // ground of the maximum slope falls in one step at the controller's
  // horizontal speed (0.05 at the least, the step height at the most; only
  // 0.05 while the controller rises faster than 1 unit a second), if
  // its slope is under maxslope + 0.5 degrees; else Null. On a slope the
  // result is the walkable ground right under the controller's centre, which
  // lies below the cylinder's hit on its uphill rim. The result is the
  // picks' shared object. The controller itself is never hit; its hidden
  // state is not touched.
  virtual TPick* PickGround();
  // The probe's filter: terrains, and bodies whose stepmode is not 0.
  static int PickFilter(TEntity* entity);
  // The contact callback of every controller (entity is the controller).
  // Returns 1: the contact stays.
  static int ControllerContactProcessCallback(const void* material, TEntity* entity, TEntity* other,
                                              const TVec3& position, const TVec3& normal);

  Ref<TLink<TEntity>> controllerlink;  // the link in the world's controller list
  float angle = 0;   // heading of the input, degrees
  float move = 0;    // forward input speed
  float strafe = 0;  // sideways input speed
  float jump = 0;    // pending jump speed, taken by the next step
  int isairborne = 1;
  float blend = 0.1f;  // not read
  TVec3 desiredvelocity{0, 0, 0};
  TVec3 groundvelocity{0, 0, 0};  // of the ground point under the controller (a platform's too)
  TVec3 movement{0, 0, 0};        // smoothed horizontal input velocity
  float smoothing = 0;
  float maxacceleration = 0;  // largest change of horizontal velocity per step
  struct NewtonJoint* newtonJoint2 = nullptr;  // up-vector joint, pin (0, 0, 1)
  float stepheight = 0;
  struct NewtonJoint* newtonJoint = nullptr;   // up-vector joint, pin (0, 1, 0)
  float height = 0;
  float radius = 0;
  Ref<TBody> collidedWithGroundBody;
  Ref<TBody> standingon;  // the ground found at the last step's start (drawn with it when it moves)
  TVec3 collidedWithGroundPosition{0, 0, 0};
  int collidedWithGround = 0;
  float maxslope = 45;
  Ref<TShape> probe;  // the ground probe's cylinder
  int carried = 0;    // 1 while ground the probe found carries the controller through the step
  float footdepth = 0;  // how deep the flat foot then reaches into the sloped ground on its uphill side
  Ref<TShape> head;   // the top headheight of the body, swept ahead of a walk
  float headheight = 0;

private:
  struct Ground;
  // Whether ground of this slope (degrees) is walkable: under maxslope and
  // a half-degree tolerance.
  bool Walkable(float slope) const;
  // The steps of Update, in order. The input turned by the heading (y 0),
  // smoothed into `movement`.
  TVec3 SmoothInput();
  // desiredvelocity from the input, this step's ground velocity and a
  // jump, and the velocity the step aims at: the horizontal change limited
  // to maxacceleration.
  TVec3 AimVelocity(const TVec3& current);
  // The ground of the last step's contacts and of the probe; sets
  // isairborne and, for a probe hit, collidedWithGroundPosition.
  Ground FindGround();
  // A dynamic ground takes the reaction of the walk.
  void PushGround(TBody& ground, const TVec3& current);
  // Probed ground: the feet go onto it, and unless the controller rises off
  // it (faster than the ground asks and than it was carried in the last
  // step, carriedUp), it carries the controller through the step with its
  // weight resting on it.
  void StandOnGround(const Ground& ground, float carriedUp, TVec3& final);
  // Sets the library velocity when the step changes it; in the air the
  // input (turned, from SmoothInput) only nudges it.
  void ApplyVelocity(TVec3 final, const TVec3& current, const TVec3& input);
  // Cuts the horizontal velocity that would carry the top of the body into
  // a static face within this step (a ceiling's edge lower than the
  // controller): the contact, found only once the top is inside, would push
  // the controller down the shorter way, under the ceiling.
  void StopAtHeadHeight(TVec3& velocity);
};

// A controller in the current world: height and radius of its body, the
// height of the steps it climbs and the steepest slope it stands on
// (degrees). FatalError when no world is current.
TController* CreateController(float height, float radius, float stepheight, float maxslope);
// controller->SetInput with the same values; FatalError for a Null controller.
int UpdateController(TController* controller, float angle, float move, float strafe, float jump,
                     float smoothing, float maxacceleration);
// 1 when the controller's last step found no ground.
int ControllerAirborne(TController* controller);
