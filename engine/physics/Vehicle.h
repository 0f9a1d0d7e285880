#pragma once
#include "physics/Body.h"
#include "physics/Joint.h"

class TTire;

// A vehicle: a chassis body with tires, simulated by the joint library as
// one multi-body vehicle joint. The chassis is the joint's parent; its
// `vehicle` field refers to the vehicle. The chassis's front is its +Z axis
// and its up +Y.
//
// Each tire hangs on a spring and damper that act per unit of the chassis's
// mass (a tire pushed in by d pushes back with spring * d * chassis mass), so
// a chassis on n tires settles g / (n * spring) down on them. A tire grips the
// ground sideways up to friction 2 times its load and drives with torque /
// radius along the ground within the same grip. The tires' own mass is not
// simulated: torque from rest accelerates the chassis alone. Nothing brakes
// or slows a rolling vehicle.
class TVehicle : public TJoint {
public:
  // Destroys the library's vehicle joint (which takes the tires' library
  // bodies with it), then frees every tire and the joint part. Returns 0.
  int Free() override;
  // Adds a tire mounted at pos (in the chassis's space). A suspension length
  // of 0 becomes radius / 2, a spring constant of 0 becomes 85 and a spring
  // damper of 0 becomes 3. Null, with a warning, when the library refuses
  // the tire (a radius of 0 or less) or the vehicle was freed.
  virtual TTire* AddTire(const TVec3& pos, float width, float radius, float mass, float suspensionlength,
                         float springConstant, float springDamper);
  // Puts every tire where the chassis carries its mount, turned as the
  // chassis is (the chassis was placed). Returns 0.
  virtual int PlaceTires(TBody* chassis);
  // The body the tire stands on: the first a ray from its centre down the
  // chassis's up meets within a radius and a half; Null for none, or ground
  // without a body (a terrain).
  TBody* GroundUnder(const TTire* tire) const;

  TList<TTire> tires;
};

// A tire of a vehicle: a body whose library body belongs to the vehicle
// joint. The library reports its pose every step like any body's. A tire
// keeps the orientation it was last placed with (turned round so its rim
// faces out, say), steered and rolled about its axle by its wheel; where it
// hangs is the suspension's. Placing the chassis places the tires as the
// chassis is turned.
class TTire : public TBody {
public:
  // Leaves the vehicle's tire list and the world's body list; the library
  // body stays the vehicle's. Returns 0.
  int Free() override;
  // Drives the tire with torque.x (the other components and glob are not
  // used); wakes the vehicle. Returns 0.
  int AddTorque(const TVec3& torque, int glob = 1) override;
  // Steers the tire to angle degrees: a positive angle turns the tire (and
  // the vehicle, driving forward) the way a positive yaw turns an entity,
  // its front towards -X. An unchanged angle does nothing. Returns 0.
  virtual int SetSteerAngle(float angle);

  // The vehicle the tire belongs to (TBody's own `vehicle`, the vehicle
  // built on a chassis, stays Null for a tire).
  Ref<TVehicle> vehicle;
  int index = 0;            // the tire's index in the library's vehicle joint
  float steerangle = 0;     // degrees
  TVec3 origin{0, 0, 0};    // the world position the tire was added at
  Ref<TLink<TTire>> tirelink;  // the tire's link in the vehicle's tire list
  TVec3 mount{0, 0, 0};     // where the tire hangs, in the chassis's space
  float radius = 0;
};

// Loads the joint library on first use (a failed load is tried again at the
// next call) and makes a vehicle on the chassis body. Null with the warning
// "Failed to initialize joint library." when the library does not load, and
// with a warning when it refuses the body (a body without a library body).
// FatalError for a Null body.
Ref<TVehicle> CreateVehicle(TBody* body);
// vehicle->AddTire with the same values; FatalError for a Null vehicle.
TTire* CreateTire(TVehicle* vehicle, const TVec3& pos, float width, float radius, float mass,
                  float suspensionlength = 0, float springConstant = 0, float springDamper = 0);
// tire->SetSteerAngle (degrees, positive as a positive yaw); FatalError for a
// Null tire.
int SetTireAngle(TTire* tire, float angle);
