/*
 * Ties bodies together with constraints of the physics library and takes them apart again. The
 * creator functions end in TJoint::Create, which tests the style and the bodies, calls the library
 * constructor for that style, and only then stores the anchor and enters the joint in the bodies'
 * lists through Attach. Free and the destructor both tear down through DestroyNewtonJoint, which
 * clears the handle, so whichever comes second finds nothing left to destroy.
 */
#include "physics/Joint.h"

#include "core/AppLog.h"
#include "core/Error.h"
#include "core/Maths.h"
#include "physics/Body.h"
#include "physics/NewtonBinding.h"
#include "entity/EntitySpace.h"
#include "entity/WorldBase.h"

TJoint::TJoint() { world = TWorldBase::Current(); }

TJoint::~TJoint() { DestroyNewtonJoint(); }

int TJoint::DestroyNewtonJoint() {
  // Without a physics world there is nothing to destroy the joint in, so the handle is just
  // dropped.
  if (NewtonJoint && world && world->newtonWorld) NewtonDestroyJoint(world->newtonWorld, NewtonJoint);
  NewtonJoint = nullptr;
  return 0;
}

int TJoint::Free() {
  // Leaving the lists may drop the last hold on the joint, and the lines below still write its
  // fields.
  Ref<TJoint> self(this);
  for (Ref<TLink<TJoint>>& l : link)
    if (l) {
      l->Remove();
      l = nullptr;
    }
  // The library joint goes now, while its bodies still exist: a freed joint
  // must not keep holding them.
  DestroyNewtonJoint();
  parent = nullptr;
  child = nullptr;
  userdata = nullptr;
  UpdateMatrixCallback = nullptr;
  // Goes after the library joint, because DestroyNewtonJoint reaches the physics world through it.
  world = nullptr;
  return 0;
}

// An up-vector joint keeps a relpos of zero, so for it this is the parent's origin.
TVec3 TJoint::Position() { return TFormPoint(relpos, parent.Get(), nullptr); }

int TJoint::SetStiffness(float stiffness) {
  if (NewtonJoint) NewtonJointSetStiffness(NewtonJoint, stiffness);
  return 0;
}

int TJoint::SetBallLimits(const TVec3& pin, float maxConeAngle, float maxTwistAngle) {
  // The engine speaks degrees; the library radians.
  if (NewtonJoint) NewtonBallSetConeLimits(NewtonJoint, pin.Pointer(), Radians(maxConeAngle), Radians(maxTwistAngle));
  return 0;
}

int TJoint::MotorCallBack(const struct NewtonJoint*, NewtonHingeSliderUpdateDesc*) { return 1; }

void TJoint::Attach(TBody* parentbody, TBody* childbody) {
  // Slot 1 stays empty for a joint without a child, which is why Free tests each slot before
  // removing it.
  link[0] = parentbody->joints.AddFirst(this);
  if (childbody) link[1] = childbody->joints.AddFirst(this);
  parent = parentbody;
  child = childbody;
}

bool TJoint::Joinable(TBody* parent, TBody* child) {
  // One physics world has to hold both bodies, so a child from another world is refused. Create
  // relies on this test when it reads the parent's world and library body.
  const bool ok = parent->world && parent->newtonBody &&
                  (!child || (child->newtonBody && child->world.Get() == parent->world.Get()));
  if (!ok) AppLog("Failed to create joint: a body has no physics body in the parent's world.", APPLOG_WARNING);
  return ok;
}

Ref<TJoint> TJoint::Create(TBody* parent, TBody* child, const TVec3& pos, int style, const TVec3& pin1,
                           const TVec3& pin2) {
  // Comes before the Null checks, so a fixed or unknown style gives Null whatever the bodies are;
  // CreateJointFixed needs that, as it checks nothing itself.
  if (style < BALLJOINT || style > MOTORJOINT || style == FIXEDJOINT) return nullptr;
  NotNull(parent, "TJoint.Create");
  if (style != UPVECTORJOINT) NotNull(child, "TJoint.Create");
  else child = nullptr;
  if (!Joinable(parent, child)) return nullptr;
  Ref<TJoint> joint(new TJoint());
  // The parent's physics world holds the joint, whichever world is current.
  joint->world = parent->world;
  const NewtonWorld* w = parent->world->newtonWorld;
  const float* p = pos.Pointer();
  const float* a = pin1.Pointer();
  NewtonBody* c = child ? child->newtonBody : nullptr;
  NewtonBody* r = parent->newtonBody;
  switch (style) {
    case BALLJOINT: joint->NewtonJoint = NewtonConstraintCreateBall(w, p, c, r); break;
    // A motor style made here is a plain hinge; the driving torque comes from TMotor, which has
    // its own Create.
    case HINGEJOINT:
    case MOTORJOINT: joint->NewtonJoint = NewtonConstraintCreateHinge(w, p, a, c, r); break;
    case SLIDERJOINT: joint->NewtonJoint = NewtonConstraintCreateSlider(w, p, a, c, r); break;
    case CORKSCREWJOINT: joint->NewtonJoint = NewtonConstraintCreateCorkscrew(w, p, a, c, r); break;
    case UNIVERSALJOINT: joint->NewtonJoint = NewtonConstraintCreateUniversal(w, p, a, pin2.Pointer(), c, r); break;
    case UPVECTORJOINT: joint->NewtonJoint = NewtonConstraintCreateUpVector(w, a, r); break;
  }
  // The bodies' lists are still untouched here, so dropping the new object is all the cleanup
  // there is.
  if (!joint->NewtonJoint) {
    AppLog("Failed to create joint.", APPLOG_WARNING);
    return nullptr;
  }
  // With an unturned, unscaled parent at (10, 0, 0) and pos (12, 0, 0), relpos is (2, 0, 0); once
  // the parent has moved to (20, 0, 0), Position gives (22, 0, 0).
  if (style != UPVECTORJOINT) joint->relpos = TFormPoint(pos, nullptr, parent);
  joint->Attach(parent, child);
  return joint;
}

// --- Functions ----------------------------------------------------------------

Ref<TJoint> CreateJointBall(TBody* parent, TBody* child, const TVec3& pos) {
  // Create checks both again, but under its own name; checking here makes the error name the
  // function the program called.
  NotNull(parent, "CreateJointBall");
  NotNull(child, "CreateJointBall");
  return TJoint::Create(parent, child, pos, BALLJOINT, TVec3{0, 0, 0}, TVec3{0, 0, 0});
}

Ref<TJoint> CreateJointHinge(TBody* parent, TBody* child, const TVec3& pos, const TVec3& pin) {
  NotNull(parent, "CreateJointHinge");
  NotNull(child, "CreateJointHinge");
  return TJoint::Create(parent, child, pos, HINGEJOINT, pin, TVec3{0, 0, 0});
}

Ref<TJoint> CreateJointSlider(TBody* parent, TBody* child, const TVec3& pos, const TVec3& pin) {
  NotNull(parent, "CreateJointSlider");
  NotNull(child, "CreateJointSlider");
  return TJoint::Create(parent, child, pos, SLIDERJOINT, pin, TVec3{0, 0, 0});
}

Ref<TJoint> CreateJointCorkscrew(TBody* parent, TBody* child, const TVec3& pos, const TVec3& pin) {
  NotNull(parent, "CreateJointCorkscrew");
  NotNull(child, "CreateJointCorkscrew");
  return TJoint::Create(parent, child, pos, CORKSCREWJOINT, pin, TVec3{0, 0, 0});
}

Ref<TJoint> CreateJointUniversal(TBody* parent, TBody* child, const TVec3& pos, const TVec3& pin1,
                                 const TVec3& pin2) {
  NotNull(parent, "CreateJointUniversal");
  NotNull(child, "CreateJointUniversal");
  return TJoint::Create(parent, child, pos, UNIVERSALJOINT, pin1, pin2);
}

Ref<TJoint> CreateJointFixed(TBody* parent, TBody* child, const TVec3& pos) {
  return TJoint::Create(parent, child, pos, FIXEDJOINT, TVec3{0, 0, 0}, TVec3{0, 0, 0});
}

Ref<TJoint> CreateJointUpVector(TBody* parent, const TVec3& pin) {
  NotNull(parent, "CreateJointUpVector");
  return TJoint::Create(parent, nullptr, TVec3{0, 0, 0}, UPVECTORJOINT, pin, TVec3{0, 0, 0});
}

int SetJointStiffness(TJoint* joint, float stiffness) {
  return NotNull(joint, "SetJointStiffness")->SetStiffness(stiffness);
}

int FreeJoint(TJoint* joint) { return NotNull(joint, "FreeJoint")->Free(); }

int ConstrainHingeJoint(TJoint* joint, float angle) {
  NotNull(joint, "ConstrainHingeJoint")->hingeangle = angle;
  return 0;
}

int SetBallJointLimits(TJoint* joint, const TVec3& pin, float maxConeAngle, float maxTwistAngle) {
  return NotNull(joint, "SetBallJointLimits")->SetBallLimits(pin, maxConeAngle, maxTwistAngle);
}
