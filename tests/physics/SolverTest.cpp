// What the solver holds: a heavy box resting on a light plate, and a hinge
// chain carrying a heavier body at its end. With too few solver iterations
// the box sank into the plate and the chain stretched apart as it swung.
#include <algorithm>
#include <cmath>
#include <vector>

#include "PhysicsTestSupport.h"
#include "physics/Joint.h"

namespace {

class SolverTest : public PhysicsTest {};

}  // namespace

TEST_F(SolverTest, AHeavyBoxStaysOnTheLightPlateItRestsOn) {
  // A plate 0.05 thick and of mass 1 on the floor, a unit box on it of
  // `ratio` times the plate's mass; four seconds.
  for (float ratio : {1.0f, 10.0f, 100.0f}) {
    SCOPED_TRACE(ratio);
    world->Clear();
    Floor();
    TBody* plate = Box(Vec3(0, 0.025f, 0), Vec3(2, 0.05f, 2), 1);
    TBody* box = Box(Vec3(0, 0.55f, 0), Vec3(1, 1, 1), ratio);
    float lowest = 1;  // of the box's bottom above the plate's top
    float plateLowest = 1;
    for (int i = 0; i < 240; ++i) {
      UpdateWorld(1);
      lowest = std::min(lowest, (box->nextmat.ty - 0.5f) - (plate->nextmat.ty + 0.025f));
      plateLowest = std::min(plateLowest, plate->nextmat.ty);
    }
    EXPECT_GT(lowest, -0.02f);                 // on the plate, not in it
    EXPECT_GT(plateLowest, 0.025f - 0.0125f);  // and the plate not pressed into the floor
    EXPECT_LT(box->GetVelocity(1).Length(), 0.05f);
  }
}

TEST_F(SolverTest, AHingeChainHoldsAHeavierBodyWithoutStretchingOrWhipping) {
  // Five links 0.5 long of mass 1 hang by hinges (axis Z) from a static
  // anchor, with a 0.4 box of the given mass hinged at the far end; released
  // level, the chain swings down for five seconds. Links and box do not
  // collide (type 2 has no response).
  for (float heavy : {1.0f, 10.0f}) {
    SCOPED_TRACE(heavy);
    world->Clear();
    const TVec3 top{0, 10, 0};
    TBody* anchor = Box(top, Vec3(0.1f), 0);
    anchor->SetCollisionType(2, 0);
    std::vector<Ref<TJoint>> joints;
    TBody* parent = anchor;
    for (int i = 0; i < 6; ++i) {
      const bool last = i == 5;
      const float x = i * 0.5f + (last ? 0.2f : 0.25f);
      TBody* link = last ? Box(Vec3(x, 10, 0), Vec3(0.4f), heavy) : Box(Vec3(x, 10, 0), Vec3(0.5f, 0.1f, 0.1f), 1);
      link->SetCollisionType(2, 0);
      joints.push_back(CreateJointHinge(parent, link, Vec3(i * 0.5f, 10, 0), Vec3(0, 0, 1)));
      parent = link;
    }
    TBody* end = parent;
    const float length = 5 * 0.5f + 0.2f;
    float stretch = 0, fastest = 0;
    for (int i = 0; i < 300; ++i) {
      UpdateWorld(1);
      stretch = std::max(stretch, end->nextmat.Translation().Minus(top).Length() - length);
      fastest = std::max(fastest, end->GetVelocity(1).Length());
    }
    EXPECT_LT(stretch, 0.06f);
    // A rigid pendulum of the chain's length reaches sqrt(2 g l) = 7.3 a
    // second; a light end whips a little faster, never many times that.
    EXPECT_LT(fastest, 12.0f);
  }
}

TEST_F(SolverTest, ATallStackOfBoxesStands) {
  // 20 unit boxes of 1 kg stacked straight on a 20 x 20 floor stand for
  // 10,000 steps (close to three minutes), at the origin and far out in a
  // world made large enough: the top box ends within half a metre of where
  // it started. The solver never quite stills such a stack; it stands
  // because it falls asleep before it drifts.
  world->SetSize(Vec3(4e5f, 1000, 4e5f));
  for (float x : {0.0f, 1e4f, 1e5f}) {
    SCOPED_TRACE(x);
    world->Clear();
    Box(Vec3(x, -0.5f, 0), Vec3(20, 1, 20), 0);
    TBody* top = nullptr;
    for (int i = 0; i < 20; ++i) top = Box(Vec3(x, 0.5f + float(i), 0), Vec3(1, 1, 1), 1);
    const TVec3 start = top->mat.Translation();
    for (int i = 0; i < 100; ++i) UpdateWorld(100);
    EXPECT_LT(top->nextmat.Translation().Minus(start).Length(), 0.5f);
  }
}

TEST_F(SolverTest, AChainOfTenBallJointedLinksHoldsWithinATenthOfALink) {
  // Links 1 long (0.1 thick) of 1 kg hang by ball joints from a static
  // anchor; released level, the chain swings down and hangs for 10,000
  // steps, and no joint ever opens by a tenth of a link (the widest opening
  // comes in the first swing). Longer chains open further (11 links: 0.12,
  // 20: 0.23, 50: 0.65): the limit of the iterative solver, which the README
  // states.
  const int links = 10;
  TBody* anchor = Box(Vec3(0, 30, 0), Vec3(0.1f), 0);
  anchor->SetCollisionType(2, 0);  // links and anchor never collide
  std::vector<TBody*> chain;
  std::vector<Ref<TJoint>> joints;
  TBody* parent = anchor;
  for (int i = 0; i < links; ++i) {
    TBody* link = Box(Vec3(float(i) + 0.5f, 30, 0), Vec3(1, 0.1f, 0.1f), 1);
    link->SetCollisionType(2, 0);
    joints.push_back(CreateJointBall(parent, link, Vec3(float(i), 30, 0)));
    chain.push_back(link);
    parent = link;
  }
  // A link's ends along its own x axis, as the library's last step left it.
  auto end = [](TBody* link, float side) {
    const TMat4& m = link->nextmat;
    return Vec3(m.tx + side * 0.5f * m.ix, m.ty + side * 0.5f * m.iy, m.tz + side * 0.5f * m.iz);
  };
  float widest = 0;
  for (int i = 0; i < 10000; ++i) {
    UpdateWorld(1);
    widest = std::max(widest, end(chain[0], -1).Minus(anchor->mat.Translation()).Length());
    for (size_t k = 1; k < chain.size(); ++k) widest = std::max(widest, end(chain[k], -1).Minus(end(chain[k - 1], 1)).Length());
  }
  EXPECT_LT(widest, 0.1f);
}
