// Whole scenes through the world update: stacking, the collision-type table
// and the impact sound, with the real physics library and OpenAL.
#include <vector>

#include "PhysicsTestSupport.h"
#include "audio/AudioTestSupport.h"
#include "audio/Listener.h"
#include "core/AppTiming.h"
#include "core/TempDir.h"
#include "support/Voices.h"

// The table is not cleared between rows, so each row reads it with the earlier pairs still stored.
// A pair with type 0, 1000 or -3 must read back 0, while 999 still works as a type. Of a response
// only the low byte counts: 256 reads back as 0 and 257 as 1.
TEST(CollisionTypes, ResponsesBelongToPairsOfTypesInEitherOrder) {
  ClearCollisions();
  struct Case {
    int a, b, response;  // stored with Collisions (a, b, response)
    int c, d, expect;    // GetResponse (c, d) afterwards
  } cases[] = {{2, 1, 1, 1, 2, 1},       {2, 1, 1, 2, 1, 1},     {0, 5, 1, 5, 0, 0},
               {1000, 5, 1, 5, 1000, 0}, {5, -3, 1, -3, 5, 0},   {999, 999, 7, 999, 999, 7},
               {3, 4, 256, 4, 3, 0},     {3, 4, 257, 4, 3, 1},   {7, 8, 1, 8, 9, 0}};
  for (const Case& c : cases) {
    Collisions(c.a, c.b, c.response);
    EXPECT_EQ(TCollision::GetResponse(c.c, c.d), c.expect) << c.a << "," << c.b;
  }
  // Both pairs held a response from the rows above (1 and 7), so a 0 now can only come from the
  // clearing.
  ClearCollisions();
  EXPECT_EQ(TCollision::GetResponse(1, 2), 0);
  EXPECT_EQ(TCollision::GetResponse(999, 999), 0);
}

TEST_F(PhysicsTest, AStackOfBoxesSettlesOnAStaticBoxAndFallsAsleep) {
  Floor();
  std::vector<TBody*> boxes;
  // Box i starts 0.02 + 0.05 * i above its place in the settled stack; the top one starts at 5.77
  // and comes to rest at 5.5. Odd boxes stand 0.03 to the side, so the stack is not perfectly
  // straight.
  for (int i = 0; i < 6; ++i) boxes.push_back(Box(Vec3(0.03f * float(i % 2), 0.52f + 1.05f * float(i), 0), Vec3(1, 1, 1), 1));
  constexpr int kMaxSteps = 900;  // 15 seconds
  int steps = 0;
  float lowest = 1e9f;
  for (; steps < kMaxSteps; ++steps) {
    UpdateWorld(1);
    bool asleep = true;
    for (TBody* b : boxes) {
      // Taken after each step rather than once at the end, so a box pressed into the floor for a
      // moment counts too.
      lowest = std::min(lowest, b->nextmat.ty - 0.5f);
      asleep = asleep && b->Active() == 0;
    }
    // All six must be asleep after the same step. Leaving here keeps steps below kMaxSteps; a
    // stack that stays awake runs the count up to 900, which the check below reports.
    if (asleep) break;
  }
  EXPECT_LT(steps, kMaxSteps) << "the stack never fell asleep";
  EXPECT_GT(lowest, -0.05f) << "a box sank below the floor";
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(boxes[size_t(i)]->nextmat.ty, 0.5f + float(i), 0.05f) << i;
}

TEST_F(PhysicsTest, TypesWithoutAResponsePassThroughEachOther) {
  struct Case {
    int boxType, response12;
    bool rests;
  } cases[] = {{1, 0, true}, {2, 0, false}, {2, 1, true}, {0, 1, false}};
  for (const Case& c : cases) {
    world->Clear();
    Collisions(1, 2, c.response12);
    Floor();
    TBody* box = Box(Vec3(0, 1, 0), Vec3(1, 1, 1), 1);
    box->SetCollisionType(c.boxType, 0);
    // One second. With gravity 10 a box that meets nothing falls about 5, from 1 to about -4, well
    // past the -1 limit; one that lands has only 0.5 to fall.
    UpdateWorld(60);
    if (c.rests)
      EXPECT_NEAR(box->nextmat.ty, 0.5f, 0.05f) << c.boxType << "/" << c.response12;
    else
      EXPECT_LT(box->nextmat.ty, -1.0f) << c.boxType << "/" << c.response12;
  }
}

TEST_F(PhysicsTest, AHardLandingPlaysTheImpactSoundOnce) {
  if (!InitOpenAL()) GTEST_SKIP() << "OpenAL is not available";
  TempDir dir;
  const std::vector<uint8_t> wav = audiotest::MakeWav(16, 1, 22050, 44100);
  dir.Write("thud.wav", std::string(wav.begin(), wav.end()));
  Ref<TSound> sound = TSound::Load(dir / "thud.wav");
  ASSERT_NE(sound, nullptr);
  // Static, so the clock function can read it without a capture.
  static double now;
  now = 1000;
  SetAppClock([] { return now; });
  struct Case {
    float height;  // of the box's bottom above the floor
    int voices;
  } cases[] = {{3, 1}, {0.1f, 0}};  // landing at about 7.7 and 1.4 units per second
  for (const Case& c : cases) {
    world->Clear();
    CreateListener();
    Floor();
    TBody* box = Box(Vec3(0, 0.5f + c.height, 0), Vec3(1, 1, 1), 1);
    SetBodyElasticity(box, 0);  // no bounce, so one landing
    SetBodyImpactSound(box, {sound});
    lastimpactnoisetime = 0;
    // Two seconds: the fall of 3 takes about 47 frames, and the remaining ones would show a sound
    // started again by the resting box. The app clock advances a sixtieth of a second with each
    // physics step.
    for (int frame = 0; frame < 120; ++frame) {
      now += 1000.0 / 60;
      UpdateAppTime();
      UpdateWorld(1);
    }
    int playing = 0;
    EXPECT_EQ(VoicesOf(sound, &playing), c.voices) << c.height;
    EXPECT_EQ(playing, c.voices) << c.height;
    // Voices left over from this row would be counted in the next one.
    StopVoicesOf(sound);
  }
  SetAppClock({});
  world->Clear();
}
