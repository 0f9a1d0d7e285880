/*
 * Covers the vector types: how they are built, normalized, ordered, compared and turned into text
 * and back. NaN serves as the mark for an omitted component, and results built by operations go
 * through the same filling rule. Compare supplies the order that std::map keys depend on, and the
 * text form has to survive a round trip bit for bit. Methods with a result pointer write there,
 * return that pointer, accept the vector itself and must not allocate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

#include "MathTestUtil.h"
#include "core/Error.h"
#include "core/Vec.h"
#include "support/AllocCounter.h"

namespace {
// Passing this for a component has the same effect as leaving it out.
const float NaN = std::numeric_limits<float>::quiet_NaN();
}

TEST(MathVec, OmittedComponentRepeatsThePreviousOne) {
  EXPECT_EQ(Vec3(0.5f), (TVec3{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(Vec3(1, 2), (TVec3{1, 2, 2}));
  EXPECT_EQ(Vec3(1, NaN, 3), (TVec3{1, 1, 3}));
  EXPECT_EQ(Vec2(3), (TVec2{3, 3}));
  EXPECT_EQ(Vec4(1, 0), (TVec4{1, 0, 0, 0}));
  EXPECT_EQ(Vec4(1), (TVec4{1, 1, 1, 1}));
  // Filling runs from left to right: z takes y's 2, and w then takes the filled z.
  EXPECT_EQ(Vec4(1, 2, NaN, NaN), (TVec4{1, 2, 2, 2}));
  // Built results follow the same rule; plain braces store the NaN.
  EXPECT_EQ((TVec3{1, NaN, 5}).Copy(), (TVec3{1, 1, 5}));
  EXPECT_EQ((TVec3{1, NaN, 0}).Plus(TVec3{}), (TVec3{1, 1, 0}));
  // The first component has nothing before it to repeat, so its NaN stays.
  EXPECT_TRUE(std::isnan((TVec3{NaN, 1, 1}).Copy().x));
}

TEST(MathVec, NormalizeGivesUnitOrZero) {
  EXPECT_TRUE(VecNear(Vec3(3, 0, 4).Normalize(), TVec3{0.6f, 0, 0.8f}));
  EXPECT_EQ(TVec3{}.Normalize(), TVec3{});
  // The 7s show that a zero vector still writes its result; dividing by its length of 0 would give
  // NaN.
  TVec3 r{7, 7, 7};
  EXPECT_EQ(TVec3{}.Normalize(&r), &r);
  EXPECT_EQ(r, TVec3{});
  TVec3 v{0, 0, -2};
  v.Normalize(&v);
  EXPECT_EQ(v, (TVec3{0, 0, -1}));
  EXPECT_EQ((TVec2{3, 4}).Normalize(), (TVec2{0.6f, 0.8f}));
  EXPECT_EQ(TVec2{}.Normalize(), TVec2{});
}

TEST(MathVec, GetMainAxisBreaksTiesTowardLaterAxesButYOverZ) {
  // Axes count from 1 here and compare by magnitude. TPlane::MajorAxis counts from 0 and gives a
  // y-z tie to z, so the two results cannot be swapped for each other.
  const struct { TVec3 v; int axis; } cases[] = {
      {{1, 1, 1}, 2}, {{2, 1, 2}, 3}, {{-3, 1, 2}, 1}, {{1, 2, 2}, 2}, {{0, 0, 0}, 2}, {{0, 0, -5}, 3}};
  for (auto c : cases) EXPECT_EQ(c.v.GetMainAxis(), c.axis) << c.v.ToString();
}

TEST(MathVec, CompareIsLexicographic) {
  EXPECT_EQ((TVec3{1, 0, 0}).Compare(TVec3{0, 1, 0}), 1);
  EXPECT_EQ((TVec3{0, 1, 0}).Compare(TVec3{1, 0, 0}), -1);
  // The first component that differs decides, and the ones after it are not considered.
  EXPECT_EQ((TVec3{1, 1, 1}).Compare(TVec3{1, 0, 1}), 1);
  EXPECT_EQ((TVec3{1, 0, 2}).Compare(TVec3{1, 0, 1}), 1);
  EXPECT_EQ((TVec3{1, 2, 3}).Compare(TVec3{1, 2, 3}), 0);
}

TEST(MathVec, CompareIsAStrictWeakOrderingForMapKeys) {
  // Small integer components give many ties per axis.
  MathRandom rnd;
  // Components 0 to 2 allow 27 different vectors, so 60 draws must contain duplicates, which the
  // map has to merge.
  std::vector<TVec3> vs;
  for (int n = 0; n < 60; ++n)
    vs.push_back(TVec3{float(int(rnd.Uniform(0, 3))), float(int(rnd.Uniform(0, 3))),
                       float(int(rnd.Uniform(0, 3)))});
  for (const auto& a : vs)
    for (const auto& b : vs) {
      // Swapping the operands must flip the sign, and the loop below checks that order carries
      // over from a to b to c. std::map has undefined behaviour if its ordering breaks either
      // rule.
      EXPECT_EQ(a.Compare(b), -b.Compare(a));
      for (const auto& c : vs)
        if (a.Compare(b) < 0 && b.Compare(c) < 0) {
          EXPECT_LT(a.Compare(c), 0);
        }
    }
  std::map<TVec3, int> m;
  for (const auto& v : vs) ++m[v];
  int total = 0;
  for (const auto& [k, count] : m) total += count;
  // A key filed under the wrong neighbour could split or lose counts; the total shows that none
  // were lost.
  EXPECT_EQ(total, 60);
  EXPECT_LE(m.size(), 27u);
  EXPECT_TRUE(std::is_sorted(m.begin(), m.end(), [](auto& a, auto& b) { return a.first < b.first; }));
}

TEST(MathVec, TextFormKeepsNineSignificantDigits) {
  // Nine significant digits are enough to tell any two floats apart, hence 0.100000001 for 0.1f,
  // and trailing zeros are kept.
  const struct { float v; const char* text; } cases[] = {
      {1, "1.00000000"}, {0.5f, "0.500000000"}, {-2, "-2.00000000"}, {100, "100.000000"},
      {0.1f, "0.100000001"}};
  for (auto c : cases) EXPECT_EQ(FloatToText(c.v), c.text);
  const TVec3 v{1, 0.5f, -2};
  EXPECT_EQ(v.ToField(), "1.00000000,0.500000000,-2.00000000");
  EXPECT_EQ(v.ToString(), "Vec3(1.00000000,0.500000000,-2.00000000)");
  EXPECT_EQ((TVec2{1, 2}).ToString(), "Vec2(1.00000000,2.00000000)");
  EXPECT_EQ((TVec4{1, 2, 3, 4}).ToString(), "Vec4(1.00000000,2.00000000,3.00000000,4.00000000)");
}

TEST(MathVec, FromFieldParsesThreeCommaSeparatedNumbers) {
  // An empty or unreadable part reads as 0, and spaces around a number are ignored.
  const struct { const char* text; TVec3 v; } cases[] = {
      {"1,2,3", {1, 2, 3}}, {"1,,3", {1, 0, 3}}, {" 4, 5 ,6", {4, 5, 6}}, {"x,2e1,-0.5", {0, 20, -0.5f}}};
  for (auto c : cases) {
    TVec3 v{9, 9, 9};
    EXPECT_EQ(&v.FromField(c.text), &v);
    EXPECT_EQ(v, c.v) << c.text;
  }
  // Exactly three parts are required; "1,2,3," has an empty fourth one.
  for (const char* bad : {"1,2", "1,2,3,4", "", "1,2,3,"}) {
    TVec3 v{9, 9, 9};
    try {
      v.FromField(bad);
      ADD_FAILURE() << "no exception for '" << bad << "'";
    } catch (const FatalError& e) {  // the engine's own error, which the programs' mains catch
      EXPECT_STREQ(e.what(), "Format error");
    }
    // A failed parse leaves the old value whole, so the format must be checked before the first
    // component is stored.
    EXPECT_EQ(v, (TVec3{9, 9, 9})) << bad;
  }
}

TEST(MathVec, FieldTextRoundTripsExactly) {
  MathRandom rnd;
  for (int n = 0; n < 200; ++n) {
    const TVec3 v = rnd.Vec(-1e6f, 1e6f);
    TVec3 back;
    back.FromField(v.ToField());
    // Equality is exact on purpose: fewer digits in the text would fail here.
    EXPECT_EQ(back, v);
  }
}

TEST(MathVec, Arithmetic) {
  EXPECT_EQ((TVec3{1, 0, 0}).Cross(TVec3{0, 1, 0}), (TVec3{0, 0, 1}));
  // Blend moves from this vector toward the argument: 0 + 0.25 * 4 = 1.
  EXPECT_EQ(TVec3{}.Blend(TVec3{4, 8, 12}, 0.25f), (TVec3{1, 2, 3}));
  EXPECT_EQ((TVec3{1, 2, 4}).Reciprocal(), (TVec3{1, 0.5f, 0.25f}));
  EXPECT_EQ((TVec3{1, 2, 4}).DividedBy(TVec3{2, 2, 2}), (TVec3{0.5f, 1, 2}));
  EXPECT_EQ((TVec3{1, -2, 3}).Inverse(), (TVec3{-1, 2, -3}));
  EXPECT_EQ(Dot(TVec3{1, 2, 3}, TVec3{4, 5, 6}), 32);
  EXPECT_EQ((TVec4{1, 2, 3, 4}).Times(TVec4{2, 2, 2, 2}), (TVec4{2, 4, 6, 8}));
  EXPECT_EQ((TVec3{1, 2, 3}).ToVec4(), (TVec4{1, 2, 3, 1}));
  EXPECT_EQ((TVec3{1, 2, 3}).zy(), (TVec2{3, 2}));
}

TEST(MathVec, PointDistanceIsApproximateAndDistanceToExact) {
  // The squared distance is 25, and 5.035522 is the FastSqrt estimate of its root, about 0.7%
  // high. Use DistanceTo where the exact length matters.
  EXPECT_NEAR(PointDistance(TVec3{}, TVec3{3, 0, 4}), 5.035522f, 1e-5f);
  EXPECT_EQ((TVec3{}).DistanceTo(TVec3{3, 0, 4}), 5);
  // Coinciding points may give a tiny positive distance, so compare with a small bound and not
  // with 0.
  EXPECT_LT(PointDistance(TVec3{1, 1, 1}, TVec3{1, 1, 1}), 1e-19f);
  EXPECT_EQ(PointDistanceSqrd(TVec3{}, TVec3{3, 0, 4}), 25);
}

TEST(MathVec, IsNullComparesExactly) {
  EXPECT_EQ(TVec3{}.IsNull(0), 1);
  EXPECT_EQ((TVec3{0, 0, 0.0001f}).IsNull(0), 0);
  // The argument is the value that the components are compared with, so (2,2,2) counts as null for
  // 2.
  EXPECT_EQ((TVec3{2, 2, 2}).IsNull(2), 1);
}

TEST(MathVec, NormalizeIntoResultAllocatesNothing) {
  TVec3 v{1, 2, 3}, r;
  const auto before = AllocCounter::Count();
  for (int n = 0; n < 100; ++n) v.Normalize(&r);
  // Zero here would also come from a counter that does not work, which the allocation below rules
  // out.
  EXPECT_EQ(AllocCounter::Count() - before, 0);
  // The counter itself sees allocations.
  void* p = ::operator new(16);
  EXPECT_EQ(AllocCounter::Count() - before, 1);
  ::operator delete(p);
}
