// Cones on bodies scaled along their axes, unevenly too, held against the
// cone drawn: the library's cone of radius r and height h on a body scaled
// (sx, sy, sz), its axis on the body's Y, is the elliptic cone of radii
// r sx and r sz and height h sy. Rays down onto its top, at its side and
// grazing it, sweeps down onto it and against its side, and a ball and a box
// dropped onto it each meet it there.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "Scene.h"
#include "Solids.h"

using scene::Scene;
using namespace solids;

namespace {

// Cones carry the library's margin outside their outline: contacts and
// sweeps meet them grown by it (rays read the outline itself).
constexpr double kConeSkin = 0.001;
// The library rounds a box's edges by its 1 cm margin.
constexpr double kBoxEdge = 0.01;
// How far a sweep may stop, or its contacts lie, off the cone, over its
// size. Rays read a cone exactly; Bullet's GJK, through which sweeps and
// contacts meet it, is noisy where a box's edge or face meets a cone (round
// or elliptic): its distances stray by up to a part in 10^3 of the size,
// and the normals it gives such a contact tilt by degrees.
constexpr double kSweepError = 1e-3;

// The cone's turn within its collision: apex up (its own X on the body's Y)
// or apex down, its base then a flat top.
std::vector<float> ConeOffset(bool apexUp) {
  return apexUp ? scene::Upright() : std::vector<float>{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// The support function of the elliptic cone (radii a along X and b along Z,
// height h along Y, apex up, centred half-way up at pos) grown by `skin`.
double ConeSupport(const Solid& c, double skin, const V& u) {
  const double a = c.dim[0], h = c.dim[1], b = c.dim[2];
  const double rim = std::hypot(a * u[0], b * u[2]);
  return std::max(h / 2 * u[1], -h / 2 * u[1] + rim) + skin * Length(u) + Dot(c.pos, u);
}

// A probe centred on the origin: a ball of radius `round`, or a box of
// half extents `half` rounded by `round`.
struct ConeProbe {
  const char* name;
  V half;
  double round;
  double Support(const V& u) const {
    return half[0] * std::fabs(u[0]) + half[1] * std::fabs(u[1]) + half[2] * std::fabs(u[2]) + round * Length(u);
  }
  NewtonCollision* Make(Scene& s) const {
    const V size = (half + V{round, round, round}) * 2;
    if (half == V{0, 0, 0})
      return s.Keep(NewtonCreateSphere(s.world, float(round), float(round), float(round), nullptr));
    return s.Keep(NewtonCreateBox(s.world, float(size[0]), float(size[1]), float(size[2]), nullptr));
  }
};

std::vector<ConeProbe> ConeProbes(double k) {
  const double e = kBoxEdge;
  return {{"ball", {0, 0, 0}, 0.2 * k}, {"box", V{0.2 * k, 0.1 * k, 0.15 * k} - V{e, e, e}, e}};
}

// Where the first hit of a ray lies, through the world's ray cast.
void ConeRayAt(Scene& s, const Solid& cone, const V& from, const V& to, double size, Tally& tally) {
  const float p0[3] = {float(from[0]), float(from[1]), float(from[2])};
  const float p1[3] = {float(to[0]), float(to[1]), float(to[2])};
  std::vector<float> hit;
  NewtonWorldRayCast(s.world, p0, p1, Closest, &hit, nullptr);
  tally.Check({cone}, p0, p1, !hit.empty(), hit.empty() ? 0 : hit[0], hit.empty() ? nullptr : &hit[1], size, "ray");
}

// How far a contact point p lies off the cone grown by its skin, over
// `size`: a line along its normal n meets the cone's outline the skin beyond
// p (whether n is the surface's own normal there or tilted from it).
double ContactOff(const Solid& cone, const float* p, const float* n, double size) {
  const V at{p[0], p[1], p[2]}, along = Unit(V{n[0], n[1], n[2]}) * (0.05 * size);
  const Crossing c = Cross(cone, at + along, along * -2);
  return c.hit ? std::fabs((c.t0 - 0.5) * 0.1 - kConeSkin / size) : 1;
}

struct ConeScaling {
  const char* name;
  V scale;
};

class ScaledCone : public testing::TestWithParam<ConeScaling> {};

}  // namespace

TEST_P(ScaledCone, IsMetWhereItIsDrawn) {
  const V scale = GetParam().scale;
  for (double k : {1.0, 10.0}) {
    SCOPED_TRACE(testing::Message() << "size " << k);
    const V pos{3 * k, -k, -2 * k};
    // NewtonCreateCone(k, 2k), drawn as this elliptic cone.
    const Solid cone{true, {k * scale[0], 2 * k * scale[1], k * scale[2]}, M3{}, pos};
    const double a = cone.dim[0], h = cone.dim[1], b = cone.dim[2];
    const double size = std::max({a, h, b});
    Scene s;
    const int group = NewtonMaterialGetDefaultGroupID(s.world);
    NewtonMaterialSetCollisionCallback(s.world, group, group, nullptr, nullptr, scene::RecordTouches);
    auto cast = [&](bool apexUp) {
      NewtonBody* body = s.Add(s.Keep(NewtonCreateCone(s.world, float(k), float(2 * k), ConeOffset(apexUp).data())),
                               0, 0, 0);
      NewtonBodySetMatrix(body, Matrix(M3{}, pos, scale).data());
      return body;
    };
    {
      SCOPED_TRACE("rays");
      NewtonBody* body = cast(true);
      Tally tally;
      // Straight down onto its top, at spots out to past its rim, on and
      // between its cross axes.
      for (int dir = 0; dir < 8; ++dir) {
        const double angle = dir * M_PI / 4;
        for (double f : {0.0, 0.3, 0.6, 0.85, 0.97, 1.03, 1.2}) {
          const V spot = pos + V{a * f * std::cos(angle), 0, b * f * std::sin(angle)};
          ConeRayAt(s, cone, spot + V{0, 2 * h, 0}, spot - V{0, 2 * h, 0}, size, tally);
        }
      }
      // At its side, level, towards its axis and past it.
      for (double y : {-0.45, -0.2, 0.1, 0.35}) {
        for (int dir = 0; dir < 8; ++dir) {
          const double angle = (dir + 0.3) * M_PI / 4;
          const V axis = pos + V{0, y * h, 0}, out{std::cos(angle), 0, std::sin(angle)};
          ConeRayAt(s, cone, axis + out * (3 * size), axis + V{0.1 * a, 0, -0.2 * b} - out * size, size, tally);
        }
      }
      // Grazing it: level rays and rays down a thousandth of the way inside
      // and outside its outline along each cross axis, which hit and miss.
      for (double side : {-1.0, 1.0}) {
        for (double f : {0.999, 1.001}) {
          for (double y : {-0.3, 0.0, 0.3}) {
            const double across = (0.5 - y) * f * side;  // the part of the radius at height y h
            const V c = pos + V{0, y * h, 0};
            ConeRayAt(s, cone, c + V{a * across, 0, 2 * size}, c + V{a * across, 0, -2 * size}, size, tally);
            ConeRayAt(s, cone, c + V{2 * size, 0, b * across}, c + V{-2 * size, 0, b * across}, size, tally);
          }
          ConeRayAt(s, cone, pos + V{a * f * side, 2 * h, 0}, pos + V{a * f * side, -2 * h, 0}, size, tally);
          ConeRayAt(s, cone, pos + V{0, 2 * h, b * f * side}, pos + V{0, -2 * h, b * f * side}, size, tally);
        }
      }
      tally.Expect(80);
      NewtonDestroyBody(s.world, body);
    }
    for (const ConeProbe& p : ConeProbes(k)) {
      SCOPED_TRACE(testing::Message() << "a " << p.name << " swept");
      NewtonBody* body = cast(true);
      NewtonCollision* probe = p.Make(s);
      auto grown = [&](const V& u) { return ConeSupport(cone, kConeSkin, u) + p.Support(u * -1); };
      // Down onto its apex and slopes, and level against its side along
      // each cross axis and between them.
      struct Sweep {
        M3 frame;  // the sweep goes down this frame's Y
        V through;
      };
      std::vector<Sweep> sweeps;
      for (const V& spot : {V{0, 0, 0}, V{0.5 * a, 0, 0}, V{0, 0, -0.5 * b}, V{-0.4 * a, 0, 0.35 * b}, V{0.9 * a, 0, 0},
                            V{0, 0, 0.9 * b}})
        sweeps.push_back({M3{}, pos + spot});
      for (int dir = 0; dir < 4; ++dir)
        sweeps.push_back({Turn({0, 1, 0}, dir * M_PI / 4 + M_PI / 8) * Turn({0, 0, 1}, -M_PI / 2), pos});
      for (const Sweep& sw : sweeps) {
        const Stop stop = Top(grown, sw.frame, sw.through);
        const V up = sw.frame * V{0, 1, 0};
        const V from = stop.point + up * (1.5 * size), to = stop.point - up * (1.5 * size);
        SCOPED_TRACE(testing::Message() << "along " << -up[0] << ", " << -up[1] << ", " << -up[2] << " to "
                                        << stop.point[0] << ", " << stop.point[1] << ", " << stop.point[2]);
        const auto start = Matrix(M3{}, from);
        const float target[3] = {float(to[0]), float(to[1]), float(to[2])};
        float param = 2;
        NewtonWorldConvexCastReturnInfo info[16];
        const int n = NewtonWorldConvexCast(s.world, start.data(), target, probe, &param, nullptr, nullptr, info, 16);
        EXPECT_GE(n, 1);
        EXPECT_NEAR(3 * size * param, 1.5 * size, kSweepError * size);
        for (int i = 0; i < n; ++i) {
          EXPECT_EQ(info[i].m_hitBody, body);
          EXPECT_LT(ContactOff(cone, &info[i].point0, &info[i].normal0, size), kSweepError);
          if (p.half == V{0, 0, 0}) {
            // A ball's contact normal is the cone's there.
            EXPECT_GT(Dot(Unit(V{info[i].normal0, info[i].normal1, info[i].normal2}), stop.normal), std::cos(M_PI / 180));
          }
        }
      }
      NewtonDestroyBody(s.world, body);
    }
    {
      // Apex down: its base is a flat elliptic top. A probe dropped onto
      // it inside its rim rests there, flat; one dropped just past its rim
      // falls off.
      NewtonBody* body = cast(false);
      const double top = pos[1] + h / 2 + kConeSkin;
      for (const ConeProbe& p : ConeProbes(k)) {
        for (const V& at : {V{0.85 * a, 0, 0}, V{0, 0, -0.85 * b}, V{-0.6 * a, 0, 0.6 * b}, V{1.12 * a, 0, 0},
                            V{0, 0, 1.12 * b}}) {
          const bool inside = std::hypot(at[0] / a, at[2] / b) < 1;
          SCOPED_TRACE(testing::Message() << "a " << p.name << " dropped at " << at[0] << ", " << at[2]);
          const double rest = top + p.half[1] + p.round;
          NewtonBody* drop = s.Add(p.Make(s), 0, 0, 0, 1);
          NewtonBodySetMatrix(drop, Matrix(M3{}, pos + at + V{0, rest - pos[1] + 0.02 * k, 0}).data());
          s.Step(120);
          scene::Touches().clear();
          s.Step(1);
          const auto m = Scene::Matrix(drop);
          if (inside) {
            EXPECT_NEAR(m[13], rest, 5e-4 * k);
            EXPECT_LT(std::hypot(m[12] - pos[0] - at[0], m[14] - pos[2] - at[2]), 1e-2 * k);
            EXPECT_GT(m[5], std::cos(M_PI / 180));
            EXPECT_FALSE(scene::Touches().empty());
            for (const auto& c : scene::Touches()) EXPECT_GT(std::fabs(c[4]), std::cos(3 * M_PI / 180));
          } else {
            EXPECT_LT(m[13], rest - 0.2 * k);
          }
          NewtonDestroyBody(s.world, drop);
        }
      }
      NewtonDestroyBody(s.world, body);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    PhysicsLib, ScaledCone,
    testing::Values(ConeScaling{"Even", {1.5, 1.5, 1.5}}, ConeScaling{"OneCrossAxisDoubled", {2, 1, 1}},
                    ConeScaling{"TheOtherCrossAxisDoubled", {1, 1, 2}}, ConeScaling{"CrossAxesApart", {1.6, 1, 0.6}},
                    ConeScaling{"OwnAxisDoubled", {1, 2, 1}}),
    [](const testing::TestParamInfo<ConeScaling>& info) { return std::string(info.param.name); });
