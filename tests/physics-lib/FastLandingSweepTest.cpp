// Fast bodies of every shape thrown onto ground of every kind and thickness:
// whatever wraps a body's shape (a scale, a centre of mass off the shape's
// origin, a compound, a cone), a body that moves far in one step meets the
// floor it would pass through between two poses. One seeded sweep over
// shapes, sizes, scales, turns, speeds, angles and grounds; the harness
// (Throw) hands every step's body and floor to the caller, so that other
// properties of the same landings can be held against it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Geometry.h"
#include "Scene.h"

// Named apart: the test program is built in batches of files.
namespace fastsweep {

using namespace geom;
using scene::Scene;

constexpr float kGravity = 9.81f;
constexpr float kStep = 1.0f / 60.0f;

enum class Shape { Ball, Box, Capsule, Cylinder, Cone, OffCentreBox, TwoBoxes, Dumbbell, kCount };
const char* Name(Shape s) {
  switch (s) {
    case Shape::Ball: return "ball";
    case Shape::Box: return "box";
    case Shape::Capsule: return "capsule";
    case Shape::Cylinder: return "cylinder";
    case Shape::Cone: return "cone";
    case Shape::OffCentreBox: return "box with its centre of mass off its middle";
    case Shape::TwoBoxes: return "compound of two boxes";
    case Shape::Dumbbell: return "compound of two balls on a capsule";
    case Shape::kCount: break;
  }
  return "";
}

// Small ground is met whole by Bullet; big ground (2,000 m) through its part
// near the body. A lift is a box the program moves before every step.
// The fine tree and height field (cells of a few centimetres) are drawn by
// the sunk-body sweep alone.
enum class Ground { Box, Quad, HeightField, Tree, BigBox, BigQuad, BigDisc, Lift, kCount, FineTree, FineField };
const char* Name(Ground g) {
  switch (g) {
    case Ground::Box: return "box";
    case Ground::Quad: return "quad";
    case Ground::HeightField: return "height field";
    case Ground::Tree: return "tree of quads";
    case Ground::BigBox: return "big box";
    case Ground::BigQuad: return "big quad";
    case Ground::BigDisc: return "big disc";
    case Ground::Lift: return "moving box";
    case Ground::FineTree: return "fine tree of quads";
    case Ground::FineField: return "fine height field";
    case Ground::kCount: break;
  }
  return "";
}
bool Thick(Ground g) { return g == Ground::Box || g == Ground::BigBox || g == Ground::BigDisc || g == Ground::Lift; }

// One throw, every parameter of it.
struct Throw {
  Shape shape = Shape::Ball;
  float size = 0.3f;         // the body's largest dimension before its scale
  V aspect{1, 1, 1};         // its other dimensions, over the size
  V scale{1, 1, 1};          // of the body's matrix
  V axis{0, 1, 0};           // it starts turned about this axis
  float turn = 0;            // by this many radians
  V spin{0, 0, 0};           // rad/s
  float speed = 10;          // m/s
  float angle = 0;           // degrees from straight down
  float heading = 0;         // radians about Y
  float drop = 1;            // m from its lowest point to the floor at the start
  Ground ground = Ground::Box;
  float extent = 20;         // the ground across
  float thickness = 1;       // boxes and discs
  float cell = 2;            // height fields and trees
  V at{0, 0, 0};             // where it lands, from the ground's middle (y unused)
  V middle{0, 0, 0};         // the ground's middle (y unused)
  V lift{0, 0, 0};           // the moving box's velocity
  float bumps = 0;           // fine grounds: each corner raised 0 to this many m
  uint32_t pattern = 0;      // which corners rise how far (see Bump)

  std::string Describe() const {
    std::ostringstream o;
    o << Name(shape) << " size " << size << " aspect (" << aspect[0] << ", " << aspect[1] << ", " << aspect[2]
      << ") scale (" << scale[0] << ", " << scale[1] << ", " << scale[2] << ") turned " << turn << " about ("
      << axis[0] << ", " << axis[1] << ", " << axis[2] << ") spin (" << spin[0] << ", " << spin[1] << ", " << spin[2]
      << ") at " << speed << " m/s " << angle << " degrees down heading " << heading << " from " << drop
      << " m onto a " << Name(ground) << " " << extent << " m";
    if (Thick(ground)) o << " " << thickness << " thick";
    if (ground == Ground::HeightField || ground == Ground::Tree || ground == Ground::FineTree ||
        ground == Ground::FineField)
      o << " of " << cell << " m cells";
    if (bumps > 0) o << " with bumps of up to " << bumps << " m (pattern " << pattern << ")";
    if (ground == Ground::Lift) o << " moving (" << lift[0] << ", " << lift[1] << ", " << lift[2] << ")";
    o << " at (" << at[0] << ", " << at[2] << ")";
    if (middle[0] != 0 || middle[2] != 0) o << " from its middle (" << middle[0] << ", " << middle[2] << ")";
    return o.str();
  }
};

// Uniform draws from a fixed seed, the same on every standard library.
class Draw {
public:
  explicit Draw(uint32_t seed) : gen_(seed) {}
  double Unit() { return double(gen_() >> 8) / double(1u << 24); }
  float Between(double lo, double hi) { return float(lo + (hi - lo) * Unit()); }
  float LogBetween(double lo, double hi) { return float(lo * std::pow(hi / lo, Unit())); }
  int Below(int n) { return std::min(n - 1, int(Unit() * n)); }
  V Direction() {
    const double z = 2 * Unit() - 1, a = 2 * M_PI * Unit(), r = std::sqrt(1 - z * z);
    return {r * std::cos(a), r * std::sin(a), z};
  }

private:
  std::mt19937 gen_;
};

Throw DrawThrow(Draw& d) {
  Throw t;
  t.shape = Shape(d.Below(int(Shape::kCount)));
  t.size = d.LogBetween(0.05, 0.8);
  t.aspect = {d.Between(0.3, 1), d.Between(0.3, 1), d.Between(0.3, 1)};
  if (d.Unit() < 0.5) t.scale = {d.Between(0.5, 2), d.Between(0.5, 2), d.Between(0.5, 2)};
  t.axis = d.Direction();
  t.turn = d.Between(0, 2 * M_PI);
  // The rate is drawn before the direction, in its own statement: the two
  // operands of * may be evaluated in either order, and g++ and clang differ.
  const float spinRate = d.Between(0, 5);
  t.spin = d.Direction() * spinRate;
  t.speed = d.Between(1, 60);
  t.angle = d.Between(0, 80);
  t.heading = d.Between(0, 2 * M_PI);
  t.drop = d.Between(0.2, 3);
  t.ground = Ground(d.Below(int(Ground::kCount)));
  const bool big = t.ground == Ground::BigBox || t.ground == Ground::BigQuad || t.ground == Ground::BigDisc;
  t.extent = big ? 2000 : d.Between(10, 40);
  t.thickness = d.LogBetween(0.02, 10);
  t.cell = d.LogBetween(0.5, 8);
  if (t.ground == Ground::HeightField) t.extent = d.LogBetween(16, 2000);
  // Big ground is met near its middle or far out.
  const float spread = big ? 600 : 0.25f * t.extent;
  t.at = {d.Between(-spread, spread), 0, d.Between(-spread, spread)};
  if (t.ground == Ground::Lift) {
    const float liftSpeed = d.Between(0, 3);  // before the direction, as the spin's rate
    t.lift = d.Direction() * liftSpeed;
  }
  return t;
}

// A collision of the shape, its largest dimension `size`.
NewtonCollision* MakeShape(Scene& s, const Throw& t) {
  const float a = t.size, b = t.size * float(t.aspect[0]), c = t.size * float(t.aspect[1]);
  auto up = scene::Upright();
  switch (t.shape) {
    case Shape::Ball: return NewtonCreateSphere(s.world, a / 2, a / 2, a / 2, nullptr);
    case Shape::Box:
    case Shape::OffCentreBox: return NewtonCreateBox(s.world, a, b, c, nullptr);
    case Shape::Capsule: return NewtonCreateCapsule(s.world, b / 2, a, up.data());
    case Shape::Cylinder: return NewtonCreateCylinder(s.world, b / 2, a, up.data());
    case Shape::Cone: return NewtonCreateCone(s.world, b / 2, a, up.data());
    case Shape::TwoBoxes: {
      // Side by side along X, the second lower and smaller.
      auto left = scene::Translation(-a * 0.3f, 0, 0), right = scene::Translation(a * 0.3f, -c * 0.2f, 0);
      NewtonCollision* parts[] = {s.Keep(NewtonCreateBox(s.world, a * 0.4f, b, c, left.data())),
                                  s.Keep(NewtonCreateBox(s.world, a * 0.4f, b * 0.5f, c * 0.5f, right.data()))};
      return NewtonCreateCompoundCollision(s.world, 2, parts);
    }
    case Shape::Dumbbell: {
      const float r = b * 0.3f;
      auto left = scene::Translation(-a / 2 + r, 0, 0), right = scene::Translation(a / 2 - r, 0, 0);
      NewtonCollision* parts[] = {s.Keep(NewtonCreateSphere(s.world, r, r, r, left.data())),
                                  s.Keep(NewtonCreateSphere(s.world, r, r, r, right.data())),
                                  s.Keep(NewtonCreateCapsule(s.world, r * 0.4f, a - 2 * r, nullptr))};
      return NewtonCreateCompoundCollision(s.world, 3, parts);
    }
    case Shape::kCount: break;
  }
  return nullptr;
}

// Ground whose top is y = 0, its middle at the origin. Under: whether a
// point (x, z) from its middle lies over its top, `inside` from its edge.
struct Floor {
  NewtonBody* body = nullptr;
  float half = 0;  // half across (a disc's radius)
  bool round = false;
  bool Under(float dx, float dz, float inside) const {
    const float r = half - inside;
    return r > 0 && (round ? dx * dx + dz * dz <= r * r : std::max(std::fabs(dx), std::fabs(dz)) <= r);
  }
};

// How far corner (i, k) of a fine ground rises, over its bumps: from 0 to
// 1, the same for a tree and a height field of the same pattern.
float Bump(uint32_t pattern, int i, int k) {
  uint32_t h = pattern ^ (uint32_t(i) * 0x9E3779B1u) ^ (uint32_t(k) * 0x85EBCA77u);
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return float(h % 1001u) / 1000.0f;
}

// Adds to `tree` a grid of square cells at height `level`, each cell two
// triangles, its corners moved by `bumps` times their Bump along `way`
// (up 1, down -1).
void AddGrid(NewtonCollision* tree, float extent, float cell, float bumps, uint32_t pattern, float level = 0,
             float way = 1) {
  const int n = std::max(1, int(std::round(extent / cell)));
  const float step = extent / float(n), h = extent / 2;
  auto y = [&](int i, int k) { return level + way * bumps * Bump(pattern, i, k); };
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) {
      const float x0 = -h + step * float(i), z0 = -h + step * float(k), x1 = x0 + step, z1 = z0 + step;
      if (bumps > 0) {
        const float halves[2][9] = {{x0, y(i, k), z0, x0, y(i, k + 1), z1, x1, y(i + 1, k + 1), z1},
                                    {x0, y(i, k), z0, x1, y(i + 1, k + 1), z1, x1, y(i + 1, k), z0}};
        for (const auto& t : halves) NewtonTreeCollisionAddFace(tree, 3, t, 12, 0);
        continue;
      }
      const float quad[12] = {x0, level, z0, x0, level, z1, x1, level, z1, x1, level, z0};
      NewtonTreeCollisionAddFace(tree, 4, quad, 12, 0);
    }
}

// A tree of one such grid, its top y = 0 but for its bumps.
NewtonCollision* TreeGrid(Scene& s, float extent, float cell, float bumps = 0, uint32_t pattern = 0) {
  NewtonCollision* tree = s.Keep(NewtonCreateTreeCollision(s.world));
  NewtonTreeCollisionBeginBuild(tree);
  AddGrid(tree, extent, cell, bumps, pattern);
  NewtonTreeCollisionEndBuild(tree, 0);
  return tree;
}

Floor MakeFloor(Scene& s, const Throw& t) {
  Floor f;
  f.half = t.extent / 2;
  switch (t.ground) {
    case Ground::Box:
    case Ground::BigBox:
    case Ground::Lift: f.body = s.Box(t.extent, t.thickness, t.extent, 0, -t.thickness / 2, 0); break;
    case Ground::Quad: f.body = s.Add(TreeGrid(s, t.extent, t.extent), 0, 0, 0); break;
    case Ground::BigQuad: f.body = s.Add(TreeGrid(s, t.extent, t.extent), 0, 0, 0); break;
    case Ground::Tree: f.body = s.Add(TreeGrid(s, t.extent, std::max(t.cell, t.extent / 32)), 0, 0, 0); break;
    case Ground::FineTree: f.body = s.Add(TreeGrid(s, t.extent, t.cell, t.bumps, t.pattern), 0, 0, 0); break;
    case Ground::HeightField:
    case Ground::FineField: {
      const int n = std::clamp(int(std::round(t.extent / t.cell)), 1, 256) + 1;
      const float cell = t.extent / float(n - 1);
      // Heights in thousandths of the bumps; row z = k, column x = i.
      std::vector<unsigned short> heights(size_t(n) * size_t(n), 0);
      for (int k = 0; k < n && t.bumps > 0; ++k)
        for (int i = 0; i < n; ++i)
          heights[size_t(k) * size_t(n) + size_t(i)] = static_cast<unsigned short>(std::lround(1000 * Bump(t.pattern, i, k)));
      const float vertical = t.bumps > 0 ? t.bumps / 1000 : 0.01f;
      f.body = s.Add(s.Keep(NewtonCreateHeightFieldCollision(s.world, n, n, 0, heights.data(), nullptr, cell, vertical)),
                     -t.extent / 2, 0, -t.extent / 2);
      break;
    }
    case Ground::BigDisc: {
      auto up = scene::Upright();
      f.body = s.Add(s.Keep(NewtonCreateCylinder(s.world, f.half, t.thickness, up.data())), 0, -t.thickness / 2, 0);
      f.round = true;
      break;
    }
    case Ground::kCount: break;
  }
  // Moved to its middle.
  if (t.middle[0] != 0 || t.middle[2] != 0) {
    auto m = Scene::Matrix(f.body);
    m[12] += float(t.middle[0]);
    m[14] += float(t.middle[2]);
    NewtonBodySetMatrix(f.body, m.data());
  }
  return f;
}

// The body as it flies, read back each step.
struct Pose {
  M3 turn;
  V origin{};
  V velocity{};
};

Pose Read(const NewtonBody* b) {
  auto m = Scene::Matrix(b);
  Pose p;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) p.turn.m[r][c] = m[size_t(c * 4 + r)];
  p.origin = {m[12], m[13], m[14]};
  float v[3];
  NewtonBodyGetVelocity(b, v);
  p.velocity = {v[0], v[1], v[2]};
  return p;
}

// The point of the body (its collision scaled by `scale` in body space)
// farthest along the world direction `dir`.
V Farthest(const NewtonBody* b, const Pose& p, const V& scale, const V& dir) {
  const V local = p.turn.Back(dir);
  const float d[3] = {float(local[0] * scale[0]), float(local[1] * scale[1]), float(local[2] * scale[2])};
  float q[3];
  NewtonCollisionSupportVertex(NewtonBodyGetCollision(b), d, q);
  return p.origin + p.turn * V{q[0] * scale[0], q[1] * scale[1], q[2] * scale[2]};
}

// One step of a throw: the body as it flies, and its heights against the
// floor's top.
struct Landing {
  Pose pose;
  double lowest = 0, middle = 0;  // the body's lowest point, half-way between it and its highest
  double top = 0;                 // the floor's
  bool over = false;              // the body stands wholly over the floor
};

// Throws the body of `t` onto its ground, in the scene's world (empty
// before and after), and calls watch(step, landing) after each step while it
// returns true, up to `after` steps past the fall's end. (A world costs more
// to make than a throw costs to run.)
template <class Watch>
void Fly(Scene& s, const Throw& t, int after, Watch&& watch) {
  Floor floor = MakeFloor(s, t);
  NewtonCollision* shape = s.Keep(MakeShape(s, t));
  NewtonBody* b = s.Add(shape, 0, 50, 0, 1);
  if (t.shape == Shape::OffCentreBox) {
    const float com[3] = {t.size * 0.3f, -t.size * float(t.aspect[0]) * 0.3f, 0};
    NewtonBodySetCentreOfMass(b, com);
  }
  const M3 turn = geom::Turn(t.axis, t.turn);
  auto m = geom::Matrix(turn, {0, 50, 0}, t.scale);
  NewtonBodySetMatrix(b, m.data());
  // How far the body reaches across and down from its origin.
  Pose start = Read(b);
  V lowest = Farthest(b, start, t.scale, {0, -1, 0});
  const double below = start.origin[1] - lowest[1];
  double reach = 0;
  for (const V& dir : {V{1, 0, 0}, V{-1, 0, 0}, V{0, 0, 1}, V{0, 0, -1}})
    reach = std::max(reach, geom::Dot(Farthest(b, start, t.scale, dir) - start.origin, dir));
  // Thrown from where it lands on (at) in free flight.
  const double a = t.angle * M_PI / 180, vy = t.speed * std::cos(a), vh = t.speed * std::sin(a);
  const double fall = (-vy + std::sqrt(vy * vy + 2 * kGravity * t.drop)) / kGravity;
  const V way{std::cos(t.heading), 0, std::sin(t.heading)};
  // Its lowest point `drop` over the ground's highest (its bumps' tops).
  const V from = V{t.middle[0] + t.at[0], t.drop + t.bumps + below, t.middle[2] + t.at[2]} - way * (vh * fall);
  m = geom::Matrix(turn, from, t.scale);
  NewtonBodySetMatrix(b, m.data());
  const float v[3] = {float(way[0] * vh), float(-vy), float(way[2] * vh)};
  NewtonBodySetVelocity(b, v);
  const float w[3] = {float(t.spin[0]), float(t.spin[1]), float(t.spin[2])};
  NewtonBodySetOmega(b, w);
  const int steps = int(std::ceil(fall / kStep)) + after;
  V place{0, 0, 0};
  auto floorAt = Scene::Matrix(floor.body);
  for (int i = 1; i <= steps; ++i) {
    if (t.ground == Ground::Lift) {
      place = t.lift * (double(i) * kStep);
      auto fm = floorAt;
      for (int k = 0; k < 3; ++k) fm[size_t(12 + k)] += float(place[size_t(k)]);
      NewtonBodySetMatrix(floor.body, fm.data());
    }
    s.Step();
    const Pose p = Read(b);
    Landing l;
    l.pose = p;
    l.lowest = Farthest(b, p, t.scale, {0, -1, 0})[1];
    l.middle = 0.5 * (l.lowest + Farthest(b, p, t.scale, {0, 1, 0})[1]);
    l.top = place[1];
    l.over = floor.Under(float(p.origin[0] - place[0] - t.middle[0]), float(p.origin[2] - place[2] - t.middle[2]),
                         float(reach));
    if (!watch(i, l)) break;
  }
  NewtonDestroyBody(s.world, b);
  NewtonDestroyBody(s.world, floor.body);
}

// The throws that left a body's middle below its floor's top, each
// printed whole.
struct Through {
  int failed = 0;
  double worst = 0;
  // Throw n's middle was `under` below the top (at or after `when`).
  void Check(int n, const Throw& t, double under, const std::string& when) {
    if (!(under > 0)) return;
    ++failed;
    worst = std::max(worst, under);
    ADD_FAILURE() << "throw " << n << ": " << t.Describe() << ": its middle " << under << " m below the floor's top "
                  << when;
  }
  void Expect(int throws) const {
    EXPECT_EQ(failed, 0) << "of " << throws << " throws, the deepest middle " << worst << " m below the top";
  }
};

// The tests stay in the namespace too: a using-directive would meet the
// names of the files built after this one in its batch.

TEST(FastLandingSweep, ABodyGoneAfterItsSweepMetSomethingLeavesNoContactBehind) {
  // The contact a fast body's sweep makes ahead of it lasts until the next
  // step: destroying the body, and then what it was about to meet (which
  // wakes whatever touches it), or stepping on, reads none of it.
  for (bool stepOn : {false, true}) {
    SCOPED_TRACE(stepOn ? "stepping on" : "destroying the floor");
    Scene s;
    NewtonBody* floor = s.Box(10, 0.05f, 10, 0, -0.025f, 0);
    NewtonBody* ball = s.Sphere(0.05f, 0, 0.6f, 0, 1);
    const float v[3] = {0, -40, 0};
    NewtonBodySetVelocity(ball, v);
    s.Step();
    NewtonDestroyBody(s.world, ball);
    if (stepOn) s.Step(2);
    NewtonDestroyBody(s.world, floor);
    s.Step();
  }
}

TEST(FastLandingSweep, NoBodyEndsBelowAFloor) {
  // The oracle: through its fall and its landing, a body that stands
  // wholly over its floor never has its middle (half-way between its lowest
  // and highest points) below the floor's top: it would be on its way
  // through. The landing ends once the body comes down onto the floor at
  // less than kSettled; what holds it there from then on is its contacts,
  // not its sweep. Each throw runs to two steps past the end of its
  // landing, or half a second past the end of its fall.
  constexpr double kSettled = 1.0;
  constexpr int kThrows = 300;
  Draw draw(74);
  Scene s;
  Through through;
  for (int n = 0; n < kThrows; ++n) {
    const Throw t = DrawThrow(draw);
    double under = -1e30;
    int when = 0, settled = 0;
    Fly(s, t, 30, [&](int step, const Landing& l) {
      if (l.over && l.top - l.middle > under) {
        under = l.top - l.middle;
        when = step;
      }
      // Down onto the floor, against the floor's own motion.
      const double down = -(l.pose.velocity[1] - t.lift[1]);
      const bool landed = l.lowest - l.top < 0.05;
      if (landed && down < kSettled) ++settled;
      return settled < 3;
    });
    through.Check(n, t, under, "at step " + std::to_string(when));
  }
  through.Expect(kThrows);
}

// A speed of 0.6 to 0.97 of the one that is swept for the body of t, and
// a drop of up to a step's flight at it.
void SunkSpeed(Draw& draw, Throw& t) {
  // The body's least half extent (its box's) is the most it may move in
  // a step unswept.
  const double a = t.size, b = t.size * t.aspect[0], c = t.size * t.aspect[1];
  const double least = 0.5 * (t.shape == Shape::Cone ? std::min(a, b) : std::min({a, b, c}));
  t.speed = float(draw.Between(0.6, 0.97) * least / kStep);
  t.drop = float(draw.Between(0, 1) * t.speed * kStep);
}

// A body just too slow to be swept moves up to its least half extent in a
// step, and lands that deep in the ground: a cone, or a box with its centre
// of mass off its middle, tilted up to 15 degrees, thrown at 0.6 to 0.97 of
// the speed that is swept, onto triangle ground whose triangles are far
// smaller than the body (a tree or height field of 3-15 cm cells), flat or
// with each corner raised by up to `bumps`; flat ground may also be a
// 2,000 m quad. At the ground's middle or 600 m out.
Throw DrawSunkThrow(Draw& draw, bool uneven) {
  Throw t;
  const bool cone = draw.Unit() < 0.5;
  t.shape = cone ? Shape::Cone : Shape::OffCentreBox;
  t.size = draw.LogBetween(0.1, 0.8);
  t.aspect = {draw.Between(0.3, 1), draw.Between(0.3, 1), draw.Between(0.3, 1)};
  const double about = draw.Between(0, 2 * M_PI);
  t.axis = {std::cos(about), 0, std::sin(about)};
  t.turn = draw.Between(0, 15 * M_PI / 180);
  t.angle = draw.Between(0, 30);
  t.heading = draw.Between(0, 2 * M_PI);
  SunkSpeed(draw, t);
  const int kind = draw.Below(uneven ? 2 : 3);
  t.ground = kind == 0 ? Ground::FineTree : kind == 1 ? Ground::FineField : Ground::BigQuad;
  t.cell = draw.Between(0.03, 0.15);
  t.extent = t.ground == Ground::BigQuad ? 2000 : 3;
  const V far = draw.Unit() < 0.5 ? V{0, 0, 0} : V{std::cos(about + 1), 0, std::sin(about + 1)} * 600.0;
  if (t.ground == Ground::BigQuad) t.at = far;
  else t.middle = far;
  if (uneven) {
    t.bumps = draw.Between(0, 0.02);
    t.pattern = uint32_t(draw.Unit() * 4294967296.0);
  }
  return t;
}

// How far the middle of the body of t lies below its ground's lowest top
// (its bumps stand above it) `after` steps after the fall; below zero
// when above it, or when the body left the ground's top.
double SunkAfter(Scene& s, const Throw& t, int after) {
  Landing last;
  Fly(s, t, after, [&](int, const Landing& l) {
    last = l;
    return true;
  });
  return last.over ? last.top - last.middle : -1;
}

// The oracle of a sunk body: `after` steps after the fall (half a second
// by default), the body's middle is above the ground's lowest top; it was
// pushed out on the side it came from, never through. `drawThrow` draws
// each throw.
template <class DrawThrow>
void ThrowSunk(uint32_t seed, int throws, DrawThrow drawThrow, int after = 30) {
  Draw draw(seed);
  Scene s;
  Through through;
  for (int n = 0; n < throws; ++n) {
    const Throw t = drawThrow(draw);
    through.Check(n, t, SunkAfter(s, t, after), std::to_string(after) + " steps on");
  }
  through.Expect(throws);
}

TEST(FastLandingSweep, ABodySunkIntoTriangleGroundComesOutOnTop) {
  ThrowSunk(7417, 200, [](Draw& d) { return DrawSunkThrow(d, false); });
}

TEST(FastLandingSweep, ABodySunkIntoUnevenTriangleGroundComesOutOnTop) {
  ThrowSunk(7418, 200, [](Draw& d) { return DrawSunkThrow(d, true); });
}

// The same landings of smaller bodies (0.1 to 0.3 m) on ground of cells
// finer than themselves (0.15 to 0.6 of their size), each corner raised by
// up to `bumps`, drawn evenly on a log scale from 0.03 to 3 mm (flat ground
// is the sweep above's): a thin cone lands, falls over and lies on its
// side; a box with its centre of mass off its middle tips onto an edge.
Throw DrawSmallSunkThrow(Draw& d) {
  Throw t = DrawSunkThrow(d, true);
  t.size = d.LogBetween(0.1, 0.3);
  SunkSpeed(d, t);
  t.cell = t.size * d.Between(0.15, 0.6);
  t.bumps = d.LogBetween(3e-5, 0.003);
  return t;
}

TEST(FastLandingSweep, ASmallBodyTippingOnFinelyBumpedTriangleGroundComesOutOnTop) {
  // A small cone sunk by its landing may take most of a second to come
  // out: the oracle is the body's middle above the ground's lowest top a
  // second on.
  ThrowSunk(7420, 300, DrawSmallSunkThrow, 60);
}

TEST(FastLandingSweep, EveryContactOnTriangleGroundIsAPointOfItsOwn) {
  // The sunk bodies above, on flat and on uneven fine ground by turns,
  // from their throw to half a second after their fall. The oracle: no two
  // of the contacts the program's contacts callback reads in a step stand
  // within 0.1 mm of each other: Bullet takes a new contact that near a
  // kept one for that one, and two there are one push counted twice.
  Draw draw(7431);
  Scene s;
  NewtonMaterialSetCollisionCallback(s.world, 0, 0, nullptr, nullptr, scene::RecordTouches);
  int failed = 0;
  for (int n = 0; n < 200; ++n) {
    const Throw t = DrawSunkThrow(draw, n % 2 == 1);
    int copies = 0, when = 0;
    scene::Touches().clear();
    Fly(s, t, 30, [&](int step, const Landing&) {
      const auto& c = scene::Touches();
      for (size_t i = 0; i < c.size(); ++i)
        for (size_t j = i + 1; j < c.size(); ++j) {
          const float dx = c[i][0] - c[j][0], dy = c[i][1] - c[j][1], dz = c[i][2] - c[j][2];
          if (dx * dx + dy * dy + dz * dz < 1e-8f && copies++ == 0) when = step;
        }
      scene::Touches().clear();
      return true;
    });
    if (copies == 0) continue;
    ++failed;
    ADD_FAILURE() << "throw " << n << ": " << t.Describe() << ": " << copies
                  << " contacts at another's point, the first at step " << when;
  }
  EXPECT_EQ(failed, 0) << "of 200 throws";
}

// A small sunk throw onto a plain box 1 m thick instead: 3 m across (three
// throws in four), which Bullet meets whole, or 2,000 m, met through its
// part near the body; at its middle or 600 m out.
Throw DrawSmallSunkBoxThrow(Draw& d) {
  Throw t = DrawSmallSunkThrow(d);
  const bool big = d.Unit() < 0.25;
  const V far = t.at + t.middle;  // one of them is zero
  t.ground = big ? Ground::BigBox : Ground::Box;
  t.extent = big ? 2000 : 3;
  t.thickness = 1;
  t.bumps = 0;
  t.at = big ? far : V{0, 0, 0};
  t.middle = big ? V{0, 0, 0} : far;
  return t;
}

TEST(FastLandingSweep, ASmallBodySunkIntoABoxComesOutOnTop) {
  // The same small bodies thrown alike onto a plain box 1 m thick: 3 m
  // across (three throws in four), which Bullet meets whole, or 2,000 m,
  // met through its part near the body; at its middle or 600 m out. A
  // small cone lying sunk on its side stayed in the small box a second on
  // while Bullet's own pair gave it one point a step (7 of 4,800 throws,
  // seeds 7421-7428, 3 of them this seed's). The oracle: as above, a
  // second on.
  ThrowSunk(7428, 600, DrawSmallSunkBoxThrow, 60);
}

TEST(FastLandingSweep, ASmallBodyTooSlowToBeSweptComesOutOnTopOfABoxThinnerThanItsStep) {
  // The same small bodies, just too slow to be swept, thrown alike onto a
  // plain box (3 m across, or 2,000 m in one throw in four) whose
  // thickness is 0.1 to 1 times the way they go in a step: landing that
  // deep, a body reached the box's middle, its contacts pushed it out of
  // the bottom face and it fell through: 2 of these 300 throws, before a
  // body was swept against a floor thinner than twice its step. The
  // oracle: as above, a second on.
  ThrowSunk(
      7432, 300,
      [](Draw& d) {
        Throw t = DrawSmallSunkBoxThrow(d);
        t.thickness = t.speed * kStep * d.Between(0.1, 1);
        return t;
      },
      60);
}

TEST(FastLandingSweep, ABodyThrownUpIntoACeilingOfItsFloorsMeshComesBackBeneathIt) {
  // The same bodies and speeds, thrown straight up from the floor of a
  // 2 m tunnel of one uneven fine tree into its ceiling (bumps down), which
  // they reach within a step or two: a body sunk into the ceiling came from
  // beneath it, and goes back down, though the floor it stood on is met
  // from above. The oracle: half a second on, its middle lies between the
  // floor's lowest top and the ceiling's lowest point.
  constexpr int kThrows = 100;
  Draw draw(7419);
  Scene s;
  int failed = 0;
  for (int n = 0; n < kThrows; ++n) {
    Throw t = DrawSunkThrow(draw, true);
    t.ground = Ground::FineTree;
    t.angle = 180;  // from straight down
    t.middle = {0, 0, 0};
    t.extent = 2;
    NewtonCollision* shape = s.Keep(MakeShape(s, t));
    NewtonBody* b = s.Add(shape, 0, 0, 0, 1);
    if (t.shape == Shape::OffCentreBox) {
      const float com[3] = {t.size * 0.3f, -t.size * float(t.aspect[0]) * 0.3f, 0};
      NewtonBodySetCentreOfMass(b, com);
    }
    auto m = geom::Matrix(geom::Turn(t.axis, t.turn), {0, 0, 0}, t.scale);
    NewtonBodySetMatrix(b, m.data());
    const Pose start = Read(b);
    const double below = -Farthest(b, start, t.scale, {0, -1, 0})[1];
    const double height = below + Farthest(b, start, t.scale, {0, 1, 0})[1];
    // Its lowest point a centimetre over the floor's bumps, its highest
    // `drop` under the ceiling's.
    const double floorTop = t.bumps + 0.01, ceiling = floorTop + height + t.drop;
    m[13] = float(floorTop + below);
    NewtonBodySetMatrix(b, m.data());
    NewtonCollision* tree = s.Keep(NewtonCreateTreeCollision(s.world));
    NewtonTreeCollisionBeginBuild(tree);
    AddGrid(tree, t.extent, t.cell, t.bumps, t.pattern);
    AddGrid(tree, t.extent, t.cell, t.bumps, t.pattern + 1, float(ceiling + t.bumps), -1);
    NewtonTreeCollisionEndBuild(tree, 0);
    NewtonBody* tunnel = s.Add(tree, 0, 0, 0);
    const float v[3] = {0, t.speed, 0};
    NewtonBodySetVelocity(b, v);
    s.Step(30);
    const Pose p = Read(b);
    const double middle = 0.5 * (Farthest(b, p, t.scale, {0, -1, 0})[1] + Farthest(b, p, t.scale, {0, 1, 0})[1]);
    if (!(middle > 0 && middle < ceiling)) {
      ++failed;
      ADD_FAILURE() << "throw " << n << ": " << t.Describe() << " up into a ceiling " << ceiling
                    << " m over the floor: its middle at " << middle << " m half a second on";
    }
    NewtonDestroyBody(s.world, b);
    NewtonDestroyBody(s.world, tunnel);
  }
  EXPECT_EQ(failed, 0) << "of " << kThrows << " throws";
}

TEST(FastLandingSweep, ABodyPlacedOnTheUpperFloorOfItsMeshRestsThere) {
  // A body at rest on the lower floor of a tree of two floors a metre
  // apart, placed by the program on the upper one, stands there: what side
  // of a floor it is on is judged where it is, not where it stood. Flat
  // floors and floors of fine uneven cells.
  for (float bumps : {0.0f, 0.02f}) {
    SCOPED_TRACE(bumps > 0 ? "uneven" : "flat");
    Scene s;
    NewtonCollision* tree = s.Keep(NewtonCreateTreeCollision(s.world));
    NewtonTreeCollisionBeginBuild(tree);
    AddGrid(tree, 2, 0.05f, bumps, 1);
    AddGrid(tree, 2, 0.05f, bumps, 2, 1);
    NewtonTreeCollisionEndBuild(tree, 0);
    s.Add(tree, 0, 0, 0);
    NewtonBody* box = s.Box(0.3f, 0.3f, 0.3f, 0, 0.2f, 0, 1);
    s.Step(30);
    auto m = Scene::Matrix(box);
    m[13] += 1;
    NewtonBodySetMatrix(box, m.data());
    s.Step(30);
    EXPECT_GT(Scene::Y(box), 1.1f);
  }
}

}  // namespace fastsweep
