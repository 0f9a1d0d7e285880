#pragma once
#include "core/List.h"
#include "core/Object.h"
#include "core/Vec.h"

struct NewtonJoint;
struct NewtonHingeSliderUpdateDesc;
class TBody;
class TWorldBase;
class TJoint;

// Joint styles.
constexpr int BALLJOINT = 1;
constexpr int HINGEJOINT = 2;
constexpr int SLIDERJOINT = 3;
constexpr int CORKSCREWJOINT = 4;
constexpr int UNIVERSALJOINT = 5;
constexpr int FIXEDJOINT = 6;
constexpr int UPVECTORJOINT = 7;
constexpr int MOTORJOINT = 8;

// The application's callback of a joint, called whenever a body of the
// joint gets a new matrix; its result is ignored.
using JointCallback = int (*)(TJoint* joint);

// A joint of the physics library that ties a child body to a parent body
// (an up-vector joint holds its parent alone). The joint stands in the
// `joints` lists of its bodies, so that a freed body frees its joints, and
// keeps its anchor in the parent's space, so that it follows the parent.
// Motors and vehicles are joints too.
//
// Free detaches the joint and destroys its library joint at once: a freed
// joint holds no body any more, whoever still holds the object.
class TJoint : public Object {
public:
  TJoint();
  // Destroys the library joint if Free has not.
  ~TJoint() override;
  TJoint(const TJoint&) = delete;
  TJoint& operator=(const TJoint&) = delete;

  // Leaves both bodies' joint lists, destroys the library joint and lets go
  // of the bodies, the user data and the callback. A second Free does
  // nothing further. Returns 0.
  virtual int Free();
  // The anchor in world space: where the parent body carries it now.
  virtual TVec3 Position();
  // The library joint's stiffness. Returns 0.
  virtual int SetStiffness(float stiffness);
  // Limits a ball joint to a cone about pin (world space) of maxConeAngle
  // degrees and a twist of maxTwistAngle degrees. Returns 0.
  virtual int SetBallLimits(const TVec3& pin, float maxConeAngle, float maxTwistAngle);
  // A new joint of style between the bodies, anchored at the world point
  // pos, with the world pins pin1 (hinge, slider, corkscrew, universal,
  // up-vector) and pin2 (universal). Null for FIXEDJOINT and unknown styles
  // (nothing is made), and, with a warning, when the library refuses the
  // bodies (one without a library body). FatalError for a Null parent, or
  // a Null child of a style that joins two bodies.
  static Ref<TJoint> Create(TBody* parent, TBody* child, const TVec3& pos, int style, const TVec3& pin1,
                            const TVec3& pin2);
  // The library's hinge and slider callback form; installed nowhere. Returns 1.
  static int MotorCallBack(const struct NewtonJoint* joint, NewtonHingeSliderUpdateDesc* desc);

  // Makes the joint hold the two bodies: links it into their joint lists
  // and keeps them. The library joint must exist.
  void Attach(TBody* parentbody, TBody* childbody);

  // The library joint; 0 once freed. (The field bears the library type's
  // name, so the type is spelled `struct NewtonJoint` inside the class.)
  struct NewtonJoint* NewtonJoint = nullptr;
  Ref<TBody> parent;
  Ref<TBody> child;
  // The world whose physics world holds the library joint: the parent's.
  Ref<TWorldBase> world;
  // [0] the link in the parent's joint list, [1] in the child's; [2] unused.
  Ref<TLink<TJoint>> link[3];
  Ref<Object> userdata;
  TVec3 relpos{0, 0, 0};  // the anchor in the parent's space
  JointCallback UpdateMatrixCallback = nullptr;
  float motorspeed = 0;    // not read by the engine
  float hingeangle = 65.0f;  // stored by ConstrainHingeJoint; no library joint reads it

protected:
  // Destroys the library joint, when there is one, in its world. Returns 0.
  int DestroyNewtonJoint();
  // Whether the library can join the bodies: each has a library body in the
  // parent's world (a freed body has none). Warns when not.
  static bool Joinable(TBody* parentbody, TBody* childbody);
};

// The joint functions. Each raises FatalError naming itself when handed a
// Null joint or a Null body it needs. The creators return Null (with a
// warning) when the library refuses the bodies.
Ref<TJoint> CreateJointBall(TBody* parent, TBody* child, const TVec3& pos);
Ref<TJoint> CreateJointHinge(TBody* parent, TBody* child, const TVec3& pos, const TVec3& pin);
Ref<TJoint> CreateJointSlider(TBody* parent, TBody* child, const TVec3& pos, const TVec3& pin);
Ref<TJoint> CreateJointCorkscrew(TBody* parent, TBody* child, const TVec3& pos, const TVec3& pin);
Ref<TJoint> CreateJointUniversal(TBody* parent, TBody* child, const TVec3& pos, const TVec3& pin1,
                                 const TVec3& pin2);
// The library has no fixed joint: always Null, nothing is made.
Ref<TJoint> CreateJointFixed(TBody* parent, TBody* child, const TVec3& pos);
// Keeps parent's pin axis (world space) pointing the way it points now.
Ref<TJoint> CreateJointUpVector(TBody* parent, const TVec3& pin);
int SetJointStiffness(TJoint* joint, float stiffness);
int FreeJoint(TJoint* joint);
// Stores angle (degrees) in hingeangle; no library joint enforces it.
int ConstrainHingeJoint(TJoint* joint, float angle);
// Angles in degrees.
int SetBallJointLimits(TJoint* joint, const TVec3& pin, float maxConeAngle, float maxTwistAngle);
