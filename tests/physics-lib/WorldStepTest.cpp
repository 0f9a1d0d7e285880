// What every step does for every body besides the solver: the world box
// that stops a body leaving it, and the world lock the callbacks take.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Scene.h"

using scene::Scene;

TEST(PhysicsLib, ABodyThatLeavesTheWorldBoxStopsThere) {
  constexpr float kWorldHalf = 10;  // the world box reaches this far each way
  enum Shape { kBox, kBall, kOffsetBox, kLongBox, kOffCentre };
  struct Case {
    const char* what;
    Shape shape;
    float at[3];
    float velocity[3];
    bool stops;
  } cases[] = {
      {"box out through +x", kBox, {0, 0, 0}, {30, 0, 0}, true},
      {"box out through -x", kBox, {0, 0, 0}, {-30, 0, 0}, true},
      {"box out through +y", kBox, {0, 0, 0}, {0, 30, 0}, true},
      {"box out through -y", kBox, {0, 0, 0}, {0, -30, 0}, true},
      {"box out through +z", kBox, {0, 0, 0}, {0, 0, 30}, true},
      {"box out through -z", kBox, {0, 0, 0}, {0, 0, -30}, true},
      {"ball out through +y", kBall, {0, 0, 0}, {0, 30, 0}, true},
      {"box 3 m off its origin out through -x", kOffsetBox, {0, 0, 0}, {-30, 0, 0}, true},
      {"6 m box out through +x, its length", kLongBox, {0, 0, 0}, {30, 0, 0}, true},
      {"6 m box out through +z, across", kLongBox, {0, 0, 0}, {0, 0, 30}, true},
      // Its centre of mass, where the library's frame sits, is still inside
      // when the box is out.
      {"box with its centre of mass 5 m off, out through -x", kOffCentre, {0, 0, 0}, {-30, 0, 0}, true},
      // Its centre stands outside the box, its lower part inside.
      {"box grazing the top face", kBox, {0, kWorldHalf + 0.4f, 0}, {5, 0, 0}, false},
      {"6 m box grazing the side face", kLongBox, {kWorldHalf + 2.5f, 0, 0}, {0, 0, 5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    const float lo[3] = {-kWorldHalf, -kWorldHalf, -kWorldHalf}, hi[3] = {kWorldHalf, kWorldHalf, kWorldHalf};
    NewtonSetWorldSize(s.world, lo, hi);
    NewtonCollision* shape = nullptr;
    const std::vector<float> offset = scene::Translation(3, 0, 0);
    switch (c.shape) {
      case kBox:
      case kOffCentre: shape = NewtonCreateBox(s.world, 1, 1, 1, nullptr); break;
      case kBall: shape = NewtonCreateSphere(s.world, 0.5f, 0.5f, 0.5f, nullptr); break;
      case kOffsetBox: shape = NewtonCreateBox(s.world, 1, 1, 1, offset.data()); break;
      case kLongBox: shape = NewtonCreateBox(s.world, 6, 1, 1, nullptr); break;
    }
    NewtonBody* body = s.Add(s.Keep(shape), c.at[0], c.at[1], c.at[2], 1);
    const float offCentre[3] = {5, 0, 0};
    if (c.shape == kOffCentre) NewtonBodySetCentreOfMass(body, offCentre);
    Scene::ItemOf(body)->gravity = false;
    NewtonBodySetAutoSleep(body, 0);
    NewtonBodySetVelocity(body, c.velocity);
    s.Step(60);
    float v[3], boxLo[3], boxHi[3];
    NewtonBodyGetVelocity(body, v);
    NewtonBodyGetAABB(body, boxLo, boxHi);
    if (!c.stops) {
      for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(v[k], c.velocity[k]) << k;
      continue;
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v[k], 0.0f) << k;
    // Wholly outside, and stopped in the step that took it out: its near
    // side is no further out than one step's way (0.5 m).
    const int axis = c.velocity[0] != 0 ? 0 : c.velocity[1] != 0 ? 1 : 2;
    const float beyond = c.velocity[axis] > 0 ? boxLo[axis] - kWorldHalf : -kWorldHalf - boxHi[axis];
    EXPECT_GT(beyond, 0.0f);
    EXPECT_LE(beyond, 0.5f + 0.05f);
  }
}

TEST(PhysicsLib, TheWorldLockIsReentrantAndKeepsOtherThreadsOut) {
  for (int depth : {1, 2, 3}) {
    SCOPED_TRACE(depth);
    Scene s;
    // Other threads counting under the lock, each taking it `depth` deep,
    // lose no count.
    constexpr int kThreads = 4, kCounts = 5000;
    int count = 0;
    std::vector<std::thread> counters;
    for (int t = 0; t < kThreads; ++t)
      counters.emplace_back([&] {
        for (int i = 0; i < kCounts; ++i) {
          for (int d = 0; d < depth; ++d) NewtonWorldCriticalSectionLock(s.world);
          count = count + 1;
          for (int d = 0; d < depth; ++d) NewtonWorldCriticalSectionUnlock(s.world);
        }
      });
    for (std::thread& t : counters) t.join();
    EXPECT_EQ(count, kThreads * kCounts);
    // Taken `depth` deep here, it lets another thread in only after the
    // last of those takes is given back.
    for (int d = 0; d < depth; ++d) NewtonWorldCriticalSectionLock(s.world);
    std::atomic<bool> entered{false};
    std::thread other([&] {
      NewtonWorldCriticalSectionLock(s.world);
      entered = true;
      NewtonWorldCriticalSectionUnlock(s.world);
    });
    for (int d = 0; d < depth; ++d) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(entered) << "after " << d << " of " << depth << " unlocks";
      NewtonWorldCriticalSectionUnlock(s.world);
    }
    other.join();
    EXPECT_TRUE(entered);
  }
}
