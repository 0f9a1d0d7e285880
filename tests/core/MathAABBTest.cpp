#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "MathTestUtil.h"
#include "core/AABB.h"
#include "support/AllocCounter.h"
#include "support/Boxes.h"

TEST(MathAABB, NewBoxAndUpdate) {
  TAABB b;
  EXPECT_EQ(b, TAABB{});
  b.Update();
  EXPECT_EQ(b.w, 0);
  EXPECT_GT(b.radius, 7.9e-20f);
  EXPECT_LT(b.radius, 8.1e-20f);
  const TAABB c = Box(0, 0, 0, 2, 4, 6);
  EXPECT_EQ(c.Center(), (TVec3{1, 2, 3}));
  EXPECT_EQ(c.w, 2);
  EXPECT_EQ(c.d, 6);
  EXPECT_NEAR(c.radius, std::sqrt(14.0f), 0.05f * std::sqrt(14.0f));
  TAABB r = c;
  r.Reset();
  EXPECT_EQ(r.x1, 0);
  EXPECT_EQ(r.cz, 0);
  EXPECT_EQ(r.radius, c.radius);
}

TEST(MathAABB, PointAndBoxOverlap) {
  const TAABB b = Box(0, 0, 0, 2, 2, 2), o = Box(2, 2, 2, 4, 4, 4);
  EXPECT_EQ(b.IntersectsPoint(TVec3{2, 2, 2}, 0), 1);
  EXPECT_EQ(b.IntersectsPoint(TVec3{2.5f, 1, 1}, 0.5f), 1);
  EXPECT_EQ(b.IntersectsPoint(TVec3{2.5f, 1, 1}, 0), 0);
  EXPECT_EQ(b.IntersectsPoint(TVec3{std::nanf(""), 1, 1}, 0), 0);
  EXPECT_EQ(b.IntersectsAABB(o, 0), 1);
  EXPECT_EQ(b.Intersects(o, 0), 1);
  EXPECT_EQ(b.Intersects(o, 0.1f), 0);
  EXPECT_EQ(b.IntersectsAABB(o, -0.1f), 0);
}

TEST(MathAABB, PlaneSides) {
  const TPlane g = TPlane::Ground();
  const struct { float y0, y1; int side; } cases[] = {{1, 2, 1}, {-2, -1, -1}, {-1, 1, 0}, {0, 1, 1}, {-1, 0, -1}};
  for (auto c : cases) EXPECT_EQ(Box(0, c.y0, 0, 1, c.y1, 1).IntersectsPlane(g), c.side) << c.y0;
  EXPECT_EQ(Box(0, 0, 0, 1, 0, 1).IntersectsPlane(g), 0);  // flat in the plane
}

TEST(MathAABB, RayCases) {
  const TAABB b = Box(0, 0, 0, 2, 2, 2);
  EXPECT_EQ(b.IntersectsRay(TVec3{-5, 1, 1}, TVec3{-4, 1, 1}), 0);
  EXPECT_EQ(b.IntersectsRay(TVec3{-1, 1, 1}, TVec3{1, 1, 1}), 1);
  EXPECT_EQ(b.IntersectsRay(TVec3{-1, 1.5f, 1}, TVec3{0.5f, 3, 1}), 0);
  EXPECT_EQ(b.IntersectsRay(TVec3{1, 1, 1}, TVec3{1, 1, 1}), 1);  // a point inside
  EXPECT_EQ(b.IntersectsRay(TVec3{-3, -3, -3}, TVec3{5, 5, 5}), 1);
  // Segments lying in a face's plane: touching the face counts, passing
  // beside its corner does not.
  EXPECT_EQ(b.IntersectsRay(TVec3{0, 1, 3}, TVec3{0, 1, -1}), 1);
  EXPECT_EQ(b.IntersectsRay(TVec3{0, 1.5f, 3}, TVec3{0, 3, 1.5f}), 0);
  EXPECT_EQ(b.IntersectsRay(TVec3{2, 3, 1.5f}, TVec3{2, 1.5f, 3}), 0);
  EXPECT_EQ(b.IntersectsRay(TVec3{2, 2, 2}, TVec3{5, 2, 2}), 1);
  // Nearly in a face's plane: a subnormal difference overflows 1 / delta
  // just as a zero one does, and must not turn the slab into NaN.
  EXPECT_EQ(b.IntersectsRay(TVec3{0, 3, 1.5f}, TVec3{1e-39f, 1.5f, 3}), 0);
  EXPECT_EQ(b.IntersectsRay(TVec3{0, 1, 3}, TVec3{1e-39f, 1, -1}), 1);
}

TEST(MathAABB, RayWithANonFiniteCoordinateMisses) {
  // NaN makes every comparison of the slab test fail, which used to read as
  // a hit; an infinite end gives 0 * infinity in the slabs.
  const TAABB b = Box(0, 0, 0, 2, 2, 2);
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  const struct {
    TVec3 p0, p1;
  } lines[] = {
      {{nan, 1, 1}, {1, 1, 1}},    {{1, 1, 1}, {1, nan, 1}},   {{-1, 1, 1}, {inf, 1, 1}},
      {{-inf, 1, 1}, {3, 1, 1}},   {{1, 1, -inf}, {1, 1, 1}},  {{nan, nan, nan}, {nan, nan, nan}},
      {{1, inf, 1}, {1, -inf, 1}}, {{1, 1, 1}, {1, 1, nan}},
  };
  for (const auto& l : lines) EXPECT_EQ(b.IntersectsRay(l.p0, l.p1), 0) << l.p0.ToString() << " " << l.p1.ToString();
}

TEST(MathAABB, RayAgreesWithDenseSampling) {
  // Reference: sample the segment densely. A sample inside the box shrunk by
  // eps proves a hit; no sample inside the box grown by eps (with samples
  // closer than eps) proves a miss; grazing cases in between are skipped.
  MathRandom rnd;
  const float eps = 0.01f;
  const int samples = 4000;
  int hits = 0, misses = 0;
  for (int n = 0; n < 3000; ++n) {
    const TVec3 lo = rnd.Vec(-3, 2), size = rnd.Vec(0.2f, 3);
    const TAABB b = Box(lo.x, lo.y, lo.z, lo.x + size.x, lo.y + size.y, lo.z + size.z);
    TVec3 p0 = rnd.Vec(-6, 6), p1 = rnd.Vec(-6, 6);
    if (n % 2 == 0) {
      // Aim the line through a point of the box; the segment may still stop short.
      const TVec3 inside{rnd.Uniform(b.x0, b.x1), rnd.Uniform(b.y0, b.y1), rnd.Uniform(b.z0, b.z1)};
      p1 = p0.Blend(inside, rnd.Uniform(0.5f, 2));
    }
    if (n % 5 == 0) p1.y = p0.y;  // axis-parallel segments: infinite slab factors
    if (n % 7 == 0) p1.x = p0.x;
    bool inShrunk = false, inGrown = false;
    for (int s = 0; s <= samples; ++s) {
      const TVec3 q = p0.Blend(p1, float(s) / samples);
      inShrunk |= q.x > b.x0 + eps && q.x < b.x1 - eps && q.y > b.y0 + eps && q.y < b.y1 - eps &&
                  q.z > b.z0 + eps && q.z < b.z1 - eps;
      inGrown |= b.IntersectsPoint(q, eps) == 1;
    }
    const int got = b.IntersectsRay(p0, p1);
    if (inShrunk) {
      EXPECT_EQ(got, 1) << p0.ToString() << " " << p1.ToString() << "\n" << b.ToString();
      ++hits;
    } else if (!inGrown) {
      EXPECT_EQ(got, 0) << p0.ToString() << " " << p1.ToString() << "\n" << b.ToString();
      ++misses;
    }
  }
  EXPECT_GT(hits, 300);
  EXPECT_GT(misses, 300);
}

TEST(MathAABB, TFormEnclosesTheCarriedBox) {
  const TAABB b = Box(-1, -1, -1, 1, 1, 1);
  const TMat4 m = TMat4::FromYaw(45);
  const TAABB t = b.TForm(&m, nullptr);
  EXPECT_TRUE(VecNear(t.MinExtent(), TVec3{-1.41421f, -1, -1.41421f}));
  EXPECT_TRUE(VecNear(t.MaxExtent(), TVec3{1.41421f, 1, 1.41421f}));
  // Into the space of a translation.
  const TMat4 tr = TMat4::FromTranslation(TVec3{10, 0, 0});
  const TAABB l = b.TForm(nullptr, &tr);
  EXPECT_EQ(l.MinExtent(), (TVec3{-11, -1, -1}));
  EXPECT_EQ(l.Center(), (TVec3{-10, 0, 0}));
  // Into a result, including the box itself, without allocating.
  TAABB r, self = b;
  const auto before = AllocCounter::Count();
  EXPECT_EQ(b.TForm(&m, &tr, &r), &r);
  self.TForm(&m, &tr, &self);
  int inside = 0;
  for (int n = 0; n < 100; ++n) inside += r.IntersectsPoint(TVec3{-10, 0, 0}, 0);
  EXPECT_EQ(AllocCounter::Count() - before, 0);
  EXPECT_EQ(r, self);
  EXPECT_EQ(inside, 100);
}

TEST(MathAABB, FromCloud) {
  const float pts[] = {1, 5, -3, 4, 2, 0};
  const TAABB b = TAABB::FromCloud(2, pts);
  EXPECT_EQ(b.MinExtent(), (TVec3{1, 2, -3}));
  EXPECT_EQ(b.MaxExtent(), (TVec3{4, 5, 0}));
  EXPECT_EQ(b.Center(), (TVec3{2.5f, 3.5f, -1.5f}));
  const TAABB none = TAABB::FromCloud(0, nullptr);
  EXPECT_EQ(none.x0, 0);
  EXPECT_EQ(none.x1, 0);
}

TEST(MathAABB, TextHasFourLinesWithoutTrailingBreak) {
  EXPECT_EQ(TAABB{}.ToString(),
            "Min: 0.00000000, 0.00000000, 0.00000000\n"
            "Max: 0.00000000, 0.00000000, 0.00000000\n"
            "Center: 0.00000000, 0.00000000, 0.00000000\n"
            "Size: 0.00000000, 0.00000000, 0.00000000");
}
