#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/ForwardRef.h"
#include "core/List.h"
#include "core/Mat4.h"
#include "core/Quat.h"
#include "core/Vec.h"
#include "physics/Shape.h"
#include "entity/Entity.h"

struct NewtonBody;
class TSound;

class TBodyRef;
class TJoint;
class TVehicle;

// A rigid body: an entity moved by the physics library. The application adds
// forces and torques between world updates; the library's force callback
// hands them over in the steps of the next update, its transform callback
// reports each step's result, and after the steps the world draws the body
// between the results of the last two steps by the fraction of a step left
// over. Angles are degrees here and radians inside the library; `glob` 1
// means a vector in world space, 0 in the body's own space.
//
// A body belongs to the world that was current when it was made and holds
// that world until Free: its library body and callbacks use that world,
// whichever world is current.
class TBody : public TEntity {
public:
  // Joins the front of the current world's body list, with the key "class"
  // "Body"; no library body yet (CreateNewtonBody).
  TBody();
  ~TBody() override;

  TBody* AsBody() override { return this; }

  // --- Creation, copying and release ------------------------------------------

  // A new body in the current world with a library body for shape (not Null).
  static TBody* Create(TShape* shape);
  // Builds the library body for shape in the body's own world, replacing any
  // earlier one: user data, callbacks, default material group, mass, the
  // entity's matrix (outside a world update) and the shape's centre of mass.
  virtual int CreateNewtonBody(TShape* shape);
  // A new body in the current world made by CopyTo, with the same path.
  Ref<TEntity> Copy(int recursive) override;
  // entity (a TBody) gets this body's mass, shape, continuous collision and
  // centre of mass, a library body of its own, the entity settings, and the
  // copied transform in the library (at rest). Returns 0.
  int CopyTo(TEntity* entity, int recursive) override;
  // Frees the joints, destroys the library body, leaves the body list, drops
  // the vehicle, the shape and the shape-file reference, then the entity's Free.
  int Free() override;
  // Frees every joint that holds the body. Returns 0.
  virtual int ClearJoints();

  // --- Mass and shape ---------------------------------------------------------------

  // Stores the mass and gives the library the mass with the shape's inertia
  // scaled by it; the centre of mass is kept. Returns 0. Like every motion
  // operation below, it refuses a NaN or infinite value with a warning
  // naming it, and changes nothing.
  virtual int SetMass(float newmass);
  // The library centre of mass, in body space. Returns 0.
  virtual int SetMassCenter(const TVec3& centre);
  // localAABB from the shape's farthest points along the six axis directions.
  int UpdateLocalAABB() override;
  // aabb from the library's world box of the body.
  int UpdateAABB() override;
  // The world segment p0..p1 against the shape in the body's space; on a hit
  // writes the world point and normal and returns 1 (a hit exactly at p1
  // counts); 0 without a shape or a hit. radius and closest are not used.
  int RayCast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3& normal, float radius,
              int closest) override;

  // --- Transform ----------------------------------------------------------------------

  // The entity's placements, each refusing (with a warning, changing
  // nothing) a NaN or infinite value, which would reach the library.
  //
  // Platforms: a static body (mass 0) placed again after it has stood
  // through a physics step is moving, as a lift, door or turntable the
  // program places once a frame does. The next world update that takes
  // steps carries it from where it stood to where it was last put through
  // all of that update's steps, at the frame's average velocity (the move
  // shared evenly between the steps), so that what rests on it or stands in
  // its way is carried or pushed the same at 60, 30 or 15 frames a second
  // and through a long frame. Whether the placement is a motion or a
  // teleport is judged on that whole move and the time of those steps: a
  // move whose origin goes faster than 100 m/s or that turns faster than 60
  // radians (3,400 degrees) a second is a teleport: the body is only put
  // there, carrying nothing, and what rested on it wakes to stay or fall.
  // So is a turn whose way the two poses cannot tell: one over a third of a
  // turn that, the other way round, would be within that rate too (a turn
  // over half a turn shows as such a turn the other way).
  // Placements between two updates that take no step add up into the move
  // of the next one that does.
  int SetPosition(const TVec3& p, int glob = 0) override;
  int SetQuat(const TQuat& q, int glob = 0) override;
  int SetRotation(const TVec3& r, int glob = 0) override;
  int SetScale(const TVec3& s) override;
  int Move(const TVec3& p) override;
  int Turn(const TVec3& r, int glob = 0) override;
  int Translate(const TVec3& p, int glob = 0) override;
  int SetMatrix(const TMat4& m) override;
  // After the entity's matrix update: the library matrix := mat (also during
  // a world update), then Reset: a placed body starts at rest there.
  int FinishMatrixUpdate() override;
  // The entity's follow-up, then the joints' update callbacks.
  int DoUpdateMatrixStuff() override;
  // Outside a world update: the library matrix := mat, and the interpolation
  // starts from the new orientation; a vehicle chassis places its tires.
  int SetNewtonBodyMatrix() override;
  // The turn the entity draws with its own scale, from a library matrix m:
  // m's axes with the mirror of a negative scale undone (the library folds a
  // mirror into its k axis, physics-lib/Newton.h).
  TMat4 LibraryRotation(const TMat4& m) const;
  // Draws the body between its last two step results by the world's
  // accumulatedPhysicsSteps (position linearly, orientation along the
  // shortest arc), keeping the entity's scale; then the follow-up and the
  // children. Returns 0.
  virtual int Tween();
  // prevmat and nextmat := mat; force, torque and every pending force 0;
  // the library velocity and angular velocity 0. Returns 0.
  virtual int Reset();

  // The velocity (world) of the world point p of the body as the physics
  // step about to run moves it: the one that takes p, in the step's time, to
  // where the body's motion puts that point of it (round its arc when the
  // body turns): a dynamic body's from the library's velocities, a
  // platform's (a static body the running world update carries, see
  // SetPosition) from the frame's average velocities; zero for a static
  // body standing still or outside an update.
  TVec3 PointVelocity(const TVec3& p);

  // The world's update carries the platforms placed since its last update
  // with steps at their true velocity: each one's move from where it stood
  // at the world's clock (the library's time, which runs behind the
  // program's by what the update carries over) to where the program put it
  // spans `span` steps (the carried-over fraction and the frame), of which
  // the update's steps take `steps`. Before its steps it judges each move a
  // motion or a teleport (span 0 while physics is paused: every move is
  // then a placement), and puts a moving platform back where it stood;
  // before the library's part of step `step` (1 .. steps) it places each at
  // that step's end; after the steps a platform whose move the steps did not
  // take whole keeps the rest for the next update with steps, and the
  // others stand still. An update without steps keeps the moves for the
  // next.
  static void BeginPlatforms(TWorldBase* world, int steps, float span);
  static void StepPlatforms(TWorldBase* world, int step, int steps);
  static void EndPlatforms(TWorldBase* world, int steps);
  // Whether a platform of the world moves or has moved since its last
  // update with steps (what touches one then is worth listing).
  static bool PlatformsMove(TWorldBase* world);
  // The bodies that stand on moving ground are drawn with it. The world
  // draws a body between its last two steps, a step behind the program's
  // clock, and the program draws the ground where it put it: a rider drawn
  // so would sink into a rising lift by a step of its rise. So each rider
  // is drawn where it stands on the ground at its own time, on the ground as
  // drawn. riders: each rider with the moving ground it stands on. The
  // carry holds for the rider's Tween in the same update.
  static void CarryDrawnRiders(TWorldBase* world, const std::vector<std::pair<Ref<TEntity>, Ref<TEntity>>>& riders);
  // Whether the body is a platform with a move since its last update with
  // steps, or one that update carried.
  bool MovingGround() const { return platformslot >= 0; }

  // --- Impact sounds ------------------------------------------------------------------

  // Keeps sounds (of the audio layer above) as the body's impact sounds.
  // Returns 0.
  virtual int SetImpactSound(std::vector<ForwardRef<TSound>> sounds);
  // One of the impact sounds, uniformly at random; Null when there is none.
  virtual ForwardRef<TSound> GetImpactSound();

  // --- Motion ----------------------------------------------------------------------------

  // Library velocity := v; wakes the body unless v is zero. Returns 0.
  virtual int SetVelocity(const TVec3& v, int glob = 1);
  // Library angular velocity := v (degrees per second); always wakes. Returns 0.
  virtual int SetOmega(const TVec3& v, int glob = 1);
  // The library velocity (also stored in `velocity`).
  virtual TVec3 GetVelocity(int glob = 1);
  // The library angular velocity in degrees per second.
  virtual TVec3 GetOmega(int glob = 1);
  // The force (torque) for the next update becomes v; wakes. Returns 0.
  virtual int SetForce(const TVec3& v, int glob = 1);
  virtual int SetTorque(const TVec3& v, int glob = 1);
  // Adds v to the force (torque) for the next update; wakes. Returns 0.
  virtual int AddForce(const TVec3& v, int glob = 1);
  virtual int AddTorque(const TVec3& v, int glob = 1);
  // Adds force (world) acting at the world point position: the force itself
  // and its torque about the centre of mass; wakes. Returns 0.
  virtual int AddForceAtPosition(const TVec3& force, const TVec3& position);
  // Library switches, passed straight through. Each setter returns 0.
  virtual int SetAutoSleepMode(int mode);
  virtual int Freeze();
  virtual int Unfreeze();
  virtual int Frozen();
  // 1 while the library keeps the body awake.
  virtual int Active();
  virtual int SetSweptCollisionMode(int mode);
  virtual int GetSweptCollisionMode();

  // --- Physics library callbacks ------------------------------------------------------

  // Force callback, once per step for each awake body: gravity times mass
  // times usegravity, plus this update's share of the forces added before it
  // and whatever was added during the update; nothing for a hidden body.
  static int NewtonApplyForceAndTorque(const NewtonBody* body, float timestep, int threadIndex);
  // Transform callback, once per step for each moved body: shifts the last
  // step's result to prevmat (once per step), stores the new one and lists
  // the body in its world's active row.
  static int NewtonSetTransform(const NewtonBody* body, const float* matrix, int threadIndex);
  // Lists the body once per world update in the row of the thread, unless
  // the row holds 100000 bodies. Returns 0.
  virtual int AddToActiveList(int threadIndex);

  // The world's update hands each body's added forces to its steps: before
  // the steps, the forces added since the last update count for the frame
  // length (in steps) and are spread evenly over the update's steps, or kept
  // for later when it takes none; after the steps, what was handed over is
  // dropped. So a force added every frame gives the same push per second at
  // any frame rate, and a force added once gives force x frame length.
  static void BeginForces(TWorldBase* world, float framelength, int steps);
  static void EndForces(TWorldBase* world, int steps);

  // --- Fields -------------------------------------------------------------------------------

  Ref<TLink<TEntity>> bodylink;  // the entry in the world's body list
  TVec3 velocity{0, 0, 0};
  TVec3 omega{0, 0, 0};   // degrees per second
  // The force and torque (degrees) added for the next update, world space;
  // the same values as fx, fy, fz and tx, ty, tz.
  TVec3 force{0, 0, 0};
  TVec3 torque{0, 0, 0};
  int updateTicks = 0;    // the world physics tick of the last shift
  TMat4 prevmat{};        // library matrix after the step before the last
  TMat4 nextmat{};        // library matrix after the last step
  TList<TJoint> joints;   // the joints that hold this body
  std::string path;
  Ref<TShape> shape;
  Ref<TBodyRef> reference;
  int isactive = 0;
  ForwardRef<TVehicle> vehicle;  // the vehicle built on this body as chassis
  std::vector<ForwardRef<TSound>> impactsound;
  int stepmode = 1;
  float elasticity = 0.45f;
  TQuat prevquat{};
  TQuat nextquat{};

  // Forces added before the running update, times the frame length, not yet
  // handed over (force x, y, z, torque x, y, z in degrees); what each step
  // of the running update hands over; whether a step has.
  float pendingforce[6] = {0, 0, 0, 0, 0, 0};
  float stepforce[6] = {0, 0, 0, 0, 0, 0};
  int forcehanded = 0;

  // The world's physics tick when CreateNewtonBody made the library body;
  // -1 for a library body made otherwise (a tire), which is never a platform.
  int newtonbodytick = -1;
  // A platform (see SetPosition): the library matrix it stood at, at the
  // world's clock, before the placements since the last update with steps
  // (or where the last one's steps left it), and while an update carries it,
  // where the program put it, the velocity of its origin and its angular
  // velocity (radians a second, world axes).
  TMat4 platformfrom{};
  TMat4 platformto{};
  TVec3 platformvelocity{0, 0, 0};
  TVec3 platformspin{0, 0, 0};
  float platformtime = 0;   // seconds the move spans
  float platformreach = 1;  // the share of the move this update's steps take
  int platformmoving = 0;  // 1 while an update carries it
  // The ground's move from where it stood at the rider's drawn time to where
  // it is drawn, for the next Tween (see CarryDrawnRiders).
  TMat4 drawcarry{};
  int drawcarried = 0;  // the world's updateTicks of the update it is for, 0 for none

private:
  // A static body placed outside an update after it stood through a step
  // joins the list of platforms, remembering where it stood.
  void JoinPlatforms();
  // Leaves the list of platforms with moves to make; stands still.
  void LeavePlatformList();
  // Judges the move since platformfrom over span seconds, of which the
  // update's steps take the share reach; for a motion, sets the velocities
  // and puts the library body back where it stood. False for a teleport, no
  // move, or no time to move in.
  bool StartPlatformMove(float span, float reach);
  // The platform's pose at fraction f (0 to 1) of its move, with the
  // entity's scale.
  TMat4 PlatformPose(float f) const;

  // Enters the body into the list of bodies whose forces the next update
  // hands over, and wakes it; a body without mass drops them instead.
  void ForcesChanged();
  // Drops every force not yet handed over.
  void ClearForces();
  // Leaves the list of bodies with forces to hand over.
  void LeaveForceList();

  int forceslot = -1;  // place in the list of bodies with forces, -1 outside
  int platformslot = -1;  // place in the list of platforms, -1 outside
};
