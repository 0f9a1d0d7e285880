/*
 * Pins planes, infinite lines and the line-against-triangle test to small cases worked out by
 * hand. A plane holds a normal and d, with n.p + d = 0 on its surface, and a line holds a point
 * and a delta, so a parameter t names a point on it. Many checks compare floats exactly, which
 * works because the inputs and results are exactly representable; VecNear covers the rest. Hit
 * positions are preset to 9,9,9 where a miss must leave them alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "MathTestUtil.h"
#include "core/Plane.h"
#include "support/AllocCounter.h"

TEST(MathPlane, GroundAndSolving) {
  const TPlane g = TPlane::Ground();
  EXPECT_EQ(g, Plane(0, 1, 0, 0));
  EXPECT_EQ(g.DistanceToPoint(TVec3{3, 2, 5}), 2);
  EXPECT_EQ(g.SolveY(TVec3{3, 7, 5}), (TVec3{3, 0, 5}));
  // With y = z = 1 the plane x + 2y + 4z - 8 = 0 gives x = 8 - 2 - 4 = 2, and with x = y = 1 it
  // gives z = 5 / 4. Solving replaces one coordinate and keeps the other two.
  const TPlane p = Plane(1, 2, 4, -8);
  EXPECT_EQ(p.DistanceToPoint(p.SolveX(TVec3{0, 1, 1})), 0);
  EXPECT_EQ(p.DistanceToPoint(p.SolveZ(TVec3{1, 1, 0})), 0);
  EXPECT_EQ(g.ToString(), "Plane(0.00000000,1.00000000,0.00000000,0.00000000)");
}

TEST(MathPlane, FromTriangleFacesByWinding) {
  const TVec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 0, 1};
  // The normal is (b - a) x (c - a) = (1,0,0) x (0,0,1) = (0,-1,0), so swapping two corners turns
  // the plane over.
  EXPECT_EQ(TPlane::FromTriangle(a, b, c), Plane(0, -1, 0, 0));
  EXPECT_EQ(TPlane::FromTriangle(c, b, a), Plane(0, 1, 0, 0));
  // Collinear corners give the zero plane.
  EXPECT_EQ(TPlane::FromTriangle(a, b, TVec3{2, 0, 0}), Plane(0, 0, 0, 0));
  // d is -(n.p), here -5. Normalize has to divide d by the normal's length along with the normal,
  // or the plane would move: -10 / 2 = -5.
  EXPECT_EQ(TPlane::FromPointNormal(TVec3{0, 5, 0}, TVec3{0, 1, 0}), Plane(0, 1, 0, -5));
  EXPECT_EQ(Plane(0, 2, 0, -10).Normalize(), Plane(0, 1, 0, -5));
}

TEST(MathPlane, InvertChangesSelfInverseDoesNot) {
  TPlane p = Plane(1, 2, 3, 4);
  // Inverse returns a negated copy and Invert negates in place. d changes sign too, so the surface
  // stays where it is and faces the other way.
  EXPECT_EQ(p.Inverse(), Plane(-1, -2, -3, -4));
  EXPECT_EQ(p, Plane(1, 2, 3, 4));
  p.Invert();
  EXPECT_EQ(p, Plane(-1, -2, -3, -4));
}

TEST(MathPlane, MajorAxisTies) {
  // Axes count from 0 and compare by magnitude, so -3 beats 2. In the two-way ties here the later
  // axis wins.
  const struct { TPlane p; int axis; } cases[] = {{Plane(1, 1, 0, 0), 1}, {Plane(1, 0, 1, 0), 2},
                                                  {Plane(-3, 1, 2, 0), 0}, {Plane(0, 1, 1, 0), 2},
                                                  {Plane(0, -2, 1, 0), 1}};
  for (auto c : cases) EXPECT_EQ(c.p.MajorAxis(), c.axis) << c.p.ToString();
}

TEST(MathPlane, LineMeetsPlaneAnywhereOnTheInfiniteLine) {
  // y runs as 10 - 20t and reaches 0 at t = 0.5.
  const TLine l = Line(0, 10, 0, 0, -20, 0);
  EXPECT_EQ(TPlane::Ground().t_IntersectLine(l), 0.5f);
  EXPECT_EQ(TPlane::Ground().IntersectsLine(l), TVec3{});
  // Here y is 10 - t, so the hit at t = 10 lies far past the end point at t = 1 and is still
  // reported.
  const TLine shortLine = Line(0, 10, 0, 0, -1, 0);
  EXPECT_EQ(TPlane::Ground().t_IntersectLine(shortLine), 10);
  // A line parallel to the plane divides by n.delta = 0, so callers have to check that t is finite
  // before using it.
  EXPECT_FALSE(std::isfinite(TPlane::Ground().t_IntersectLine(Line(0, 1, 0, 1, 0, 0))));
}

TEST(MathLine, PointsAlongTheLine) {
  const TLine l = TLine::FromEndPoints(TVec3{1, 2, 3}, TVec3{3, 2, 1});
  EXPECT_EQ(l, Line(1, 2, 3, 2, 0, -2));
  EXPECT_EQ(l.EndPoint(), (TVec3{3, 2, 1}));
  EXPECT_EQ(l.Evaluate(0.5f), (TVec3{2, 2, 2}));
  EXPECT_EQ(l.Origin(), (TVec3{1, 2, 3}));
  EXPECT_EQ(l.Delta(), (TVec3{2, 0, -2}));
  EXPECT_EQ(l.ToString(),
            "Line(1.00000000,2.00000000,3.00000000,2.00000000,0.00000000,-2.00000000)");
}

TEST(MathLine, ClosestApproachOfInfiniteLines) {
  const TLine xAxis = Line(0, 0, 0, 1, 0, 0);
  const TLine other = Line(0, 1, 5, 0, 0, 1);
  EXPECT_EQ(xAxis.DistanceTo(other), 1);
  // The lines pass 1 apart, at (0,0,0) and (0,1,0). A negative tolerance turns the distance check
  // off; otherwise the gap has to fit within it, so 2 accepts and 0.5 refuses.
  const struct { float tolerance; bool hit; } cases[] = {{-1, true}, {2, true}, {0.5f, false}, {0, false}};
  for (auto c : cases) {
    const auto p = xAxis.Intersects(other, c.tolerance);
    ASSERT_EQ(p.has_value(), c.hit) << c.tolerance;
    if (p) {
      EXPECT_TRUE(VecNear(*p, TVec3{}));
    }
  }
  // Skew lines: the returned point lies on this line.
  const TLine a = Line(1, 2, 3, 1, 1, 0), b = Line(-4, 0, 9, 0, 1, 1);
  const auto p = a.Intersects(b, -1);
  ASSERT_TRUE(p.has_value());
  // Line a runs through (1 + t, 2 + t, 3), so x - 1 equals y - 2 and z stays 3 wherever the point
  // falls on it.
  EXPECT_NEAR((p->x - 1) - (p->y - 2), 0, 1e-4f);
  EXPECT_NEAR(p->z, 3, 1e-5f);
}

TEST(MathMat3, TextHasFiveLines) {
  EXPECT_EQ(TMat3{}.ToString(),
            "Mat3{\n0.00000000,0.00000000,0.00000000\n0.00000000,0.00000000,0.00000000\n"
            "0.00000000,0.00000000,0.00000000\n}\n");
}

TEST(MathRayTriangle, HitsMissesAndTolerance) {
  // Triangle (0,0,0) (1,0,0) (0,0,1) in the ground plane.
  auto cast = [](TVec3 p, TVec3 d, float radius, TVec3& pos) {
    // d is a second point on the line, not a direction: from (0.25,1,0.25) to (0.25,-1,0.25) the
    // crossing is at (0.25,0,0.25).
    return RayIntersectsTriangle(p.x, p.y, p.z, d.x, d.y, d.z, 0, 0, 0, 1, 0, 0, 0, 0, 1, radius, pos);
  };
  TVec3 pos{9, 9, 9};
  EXPECT_EQ(cast({0.25f, 1, 0.25f}, {0.25f, -1, 0.25f}, 0, pos), 1);
  EXPECT_TRUE(VecNear(pos, TVec3{0.25f, 0, 0.25f}));
  pos = TVec3{9, 9, 9};
  EXPECT_EQ(cast({0.75f, 1, 0.75f}, {0.75f, -1, 0.75f}, 0, pos), 0);
  EXPECT_EQ(pos, (TVec3{9, 9, 9}));
  // The crossing lies about 0.35 outside the slanted edge x + z = 1, which a radius of 0.6
  // accepts. The position reported is the crossing itself, not the nearest point of the triangle.
  EXPECT_EQ(cast({0.75f, 1, 0.75f}, {0.75f, -1, 0.75f}, 0.6f, pos), 1);
  EXPECT_TRUE(VecNear(pos, TVec3{0.75f, 0, 0.75f}));
  // Pointing away still hits: the test is on the whole line.
  EXPECT_EQ(cast({0.25f, -1, 0.25f}, {0.25f, -2, 0.25f}, 0, pos), 1);
  EXPECT_TRUE(VecNear(pos, TVec3{0.25f, 0, 0.25f}));
  // Parallel to the triangle: no hit and position untouched.
  pos = TVec3{9, 9, 9};
  // This line lies in the triangle's own plane and runs straight across it, yet it counts as a
  // miss.
  EXPECT_EQ(cast({0.25f, 0, -1}, {0.25f, 0, 2}, 0, pos), 0);
  EXPECT_EQ(pos, (TVec3{9, 9, 9}));
  // Edges count.
  EXPECT_EQ(cast({0.5f, 1, 0.5f}, {0.5f, -1, 0.5f}, 0, pos), 1);
}

TEST(MathRayTriangle, LineWithANonFiniteCoordinateMisses) {
  // Such a line used to pass every test on NaN and report a NaN hit point.
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  // Each entry is the line that hits at (0.25,0,0.25) with one coordinate spoiled, so that
  // coordinate alone accounts for the miss.
  const struct {
    TVec3 p, d;
  } lines[] = {
      {{nan, 1, 0.25f}, {0.25f, -1, 0.25f}}, {{0.25f, 1, 0.25f}, {0.25f, nan, 0.25f}},
      {{0.25f, inf, 0.25f}, {0.25f, -1, 0.25f}}, {{0.25f, 1, 0.25f}, {0.25f, -inf, 0.25f}},
      {{0.25f, 1, 0.25f}, {inf, -1, 0.25f}}, {{-inf, 1, 0.25f}, {0.25f, -1, 0.25f}},
      {{0.25f, 1, 0.25f}, {0.25f, -1, nan}},
  };
  for (const auto& l : lines) {
    TVec3 pos{9, 9, 9};
    EXPECT_EQ(RayIntersectsTriangle(l.p.x, l.p.y, l.p.z, l.d.x, l.d.y, l.d.z, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, pos), 0)
        << l.p.ToString() << " " << l.d.ToString();
    EXPECT_EQ(pos, (TVec3{9, 9, 9}));
  }
}

TEST(MathRayTriangle, AllocatesNothing) {
  TVec3 pos;
  const auto before = AllocCounter::Count();
  int hits = 0;
  for (int n = 0; n < 100; ++n)
    hits += RayIntersectsTriangle(0.25f, 1, 0.25f, 0.25f, -1, 0.25f, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, pos);
  EXPECT_EQ(AllocCounter::Count() - before, 0);
  // Shows that the calls counted above went down the full hit path and not an early exit.
  EXPECT_EQ(hits, 100);
}
