// The first-person player on a fake clock with scripted keys and mouse: what
// it hands the controller, jumps, the mouse look, footsteps and the
// flashlight.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "DemoTestSupport.h"
#include "Player.h"
#include "audio/Sound.h"
#include "core/AppTiming.h"
#include "gfx/Buffer.h"
#include "gfx/Material.h"
#include "physics/BodyFunctions.h"
#include "physics/Collision.h"
#include "physics/Controller.h"
#include "platform/Input.h"
#include "render/Camera.h"
#include "render/Light.h"
#include "entity/EntityFunctions.h"
#include "entity/EntitySpace.h"
#include "world/LinePick.h"
#include "world/World.h"

namespace {

// The letter keys' codes are the ASCII codes of their capitals. The two shift keys have separate
// codes, so a test can hold either one.
constexpr int kW = 87, kS = 83, kA = 65, kD = 68, kShift = 160, kRightShift = 161, kSpace = 32, kF = 70;

// Degrees between two directions.
float Angle(const TVec3& a, const TVec3& b) {
  // The clamp is needed because rounding can push the cosine of two parallel vectors just past 1,
  // where acos returns NaN. Neither vector may have zero length. Example: (1,0,0) and (0,0,1) give
  // a cosine of 0 and so 90 degrees.
  const double c = a.Dot(b) / (double(a.Length()) * double(b.Length()));
  return float(std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / M_PI);
}

// Each test gets a new world with a floor, a camera and a player, and drives them through Frame on
// a clock that moves only when Frame moves it. Keys, mouse and clock are state of the whole
// program, so SetUp and TearDown both reset them.
class PlayerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The clock reads a member of this fixture, so TearDown has to take it away again before the
    // object is gone.
    SetAppClock([this] { return now; });
    ResetInput();
    SetBuffer(BackBuffer());
    world = CreateWorld();
    ASSERT_TRUE(world);
    // Lets entities of type 1 collide with each other: the floor is given that type below, and the
    // player's controller has it from its creation. Without this the controller would not stand on
    // the floor.
    Collisions(1, 1, 1);
    TBody* floor = CreateBodyBox(60, 1, 60);
    // The box is one unit high, so its centre at -0.5 puts the top of the floor at height 0, just
    // under the controller's start at 0.05.
    PositionEntity(floor, TVec3{0, -0.5f, 0});
    EntityType(floor, 1);
    camera = CreateCamera();
    player = TPlayer::Create(camera, nullptr);
    ASSERT_TRUE(player && player->controller && player->flashlight);
    PositionEntity(player->controller, TVec3{0, 0.05f, 0});
    player->ResetCamera(camera);
    centreX = BufferWidth(BackBuffer()) / 2;
    centreY = BufferHeight(BackBuffer()) / 2;
    // The look is measured from the centre of the window, so a pointer resting there turns nothing
    // in the first frame.
    InputMouseMove(centreX, centreY);
  }
  // The player and the camera are let go before their world is freed, and the clock is removed
  // last.
  void TearDown() override {
    player = nullptr;
    camera = nullptr;
    PickResult = nullptr;  // the controller's ground probe holds the ground
    TCollision::ClearResponses();
    if (world) FreeWorld(world);
    world = nullptr;
    ResetInput();
    SetAppClock({});
  }

  // One frame of the main loop, the clock moved on by ms milliseconds; with
  // physics, the world is updated before the player.
  void Frame(double ms = 1000.0 / 60.0, bool physics = true) {
    // The order matters: the clock moves first, UpdateAppTime takes the new time, and only then is
    // AppSpeed read for the world's step. Without physics the controller stays where the test put
    // it and keeps the values the player's update gave it.
    now += ms;
    UpdateAppTime();
    if (physics) UpdateWorld(AppSpeed());
    player->Update(camera);
  }
  // Frames until the controller stands on the floor.
  void Land() {
    // The limit of 600 frames, ten seconds on the fake clock, turns a controller that never lands
    // into a failure instead of an endless loop.
    for (int i = 0; i < 600 && ControllerAirborne(player->controller); ++i) Frame();
    ASSERT_EQ(ControllerAirborne(player->controller), 0);
  }
  // The newest voice, or Null.
  static TSound* NewestVoice() {
    TSource* s = LiveSources->First();
    return s ? s->sound.Get() : nullptr;
  }
  static bool IsFootstep(const TSound* sound) {
    // A null sound has to be turned away here, as it would otherwise match a footstep slot that is
    // empty.
    for (int i = 0; i < 4; ++i)
      if (sound && FootstepSounds()[i].Get() == sound) return true;
    return false;
  }

  double now = 0;
  // Built with the fixture, before SetUp runs, so the files can already be found when the player
  // is created.
  DemoAssets assets{"footstep_dirt1.wav", "footstep_dirt2.wav", "footstep_dirt3.wav", "footstep_dirt4.wav",
                    "flashlightswitch.wav", "flashlight.bmp"};
  Ref<TWorld> world;
  Ref<TCamera> camera;
  Ref<TPlayer> player;
  int centreX = 0, centreY = 0;
};

TEST_F(PlayerTest, CreateBuildsTheControllerTheFlashlightAndTheSharedSounds) {
  TController* ctl = player->controller;
  EXPECT_FLOAT_EQ(ctl->height, 1.7f);
  EXPECT_FLOAT_EQ(ctl->radius, 0.2f);
  EXPECT_FLOAT_EQ(ctl->stepheight, 0.5f);
  EXPECT_FLOAT_EQ(ctl->maxslope, 35);
  EXPECT_EQ(GetEntityType(ctl), 1);
  EXPECT_EQ(ctl->world.Get(), world.Get());

  auto* light = dynamic_cast<TSpotLight*>(player->flashlight.Get());
  ASSERT_TRUE(light);
  EXPECT_FLOAT_EQ(light->range, 10);
  EXPECT_FLOAT_EQ(light->innerconeangle, 30);
  EXPECT_FLOAT_EQ(light->outerconeangle, 35);
  ASSERT_TRUE(light->material);
  EXPECT_EQ(light->material->name, AbstractPath("abstract::flashlight.bmp"));

  // The sounds are loaded by the first player of the program, which may
  // have been made in another test's folder: only their file names count.
  auto fileName = [](const TSound* sound) { return std::filesystem::path(sound->name).filename().string(); };
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(FootstepSounds()[i]) << i;
    EXPECT_EQ(fileName(FootstepSounds()[i]), "footstep_dirt" + std::to_string(i + 1) + ".wav");
  }
  ASSERT_TRUE(FlashlightSwitchSound());
  EXPECT_EQ(fileName(FlashlightSwitchSound()), "flashlightswitch.wav");
  // Later players share them.
  TSound* first = FootstepSounds()[0];
  Ref<TPlayer> second = TPlayer::Create(camera, nullptr);
  EXPECT_EQ(FootstepSounds()[0].Get(), first);
  // Takes the second player's controller and flashlight out of the world again.
  second->Free();
}

TEST_F(PlayerTest, KeysGiveTheControllerItsSpeeds) {
  struct Case {
    std::vector<int> keys;
    float move, strafe;
    int run;
  };
  // Each key adds or takes 1.4 on its axis, and either shift doubles the result: W, D and shift
  // give 2.8 on both axes. The run mode follows shift alone, so it is 1 even where A and D cancel.
  const std::vector<Case> cases = {
      {{}, 0, 0, 0},
      {{kW}, 1.4f, 0, 0},
      {{kS}, -1.4f, 0, 0},
      {{kW, kS}, 0, 0, 0},
      {{kD}, 0, 1.4f, 0},
      {{kA}, 0, -1.4f, 0},
      {{kW, kD}, 1.4f, 1.4f, 0},  // diagonals are not normalised
      {{kW, kD, kShift}, 2.8f, 2.8f, 1},
      {{kS, kA, kRightShift}, -2.8f, -2.8f, 1},
      {{kA, kD, kShift}, 0, 0, 1},
  };
  // A yaw other than 0 shows that the controller's angle comes from the camera and is not just a
  // default.
  RotateEntity(camera, TVec3{0, 30, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    // Lets go of the last case's keys. The pointer then goes back to the centre, so that the yaw
    // is still 30 in every case.
    ResetInput();
    InputMouseMove(centreX, centreY);
    for (int k : c.keys) InputKey(k, true);
    Frame(1000.0 / 60.0, false);
    EXPECT_FLOAT_EQ(player->move, c.move);
    EXPECT_FLOAT_EQ(player->strafe, c.strafe);
    EXPECT_EQ(player->runmode, c.run);
    TController* ctl = player->controller;
    EXPECT_FLOAT_EQ(ctl->move, c.move);
    EXPECT_FLOAT_EQ(ctl->strafe, c.strafe);
    EXPECT_FLOAT_EQ(ctl->angle, 30) << "the way the camera faces";
    EXPECT_FLOAT_EQ(ctl->smoothing, 0.8f);
    EXPECT_FLOAT_EQ(ctl->maxacceleration, 1.0f);
  }
}

TEST_F(PlayerTest, JumpsOnlyOnTheFrameOfTheHitAndOnlyFromTheGround) {
  Land();
  InputKey(kSpace, true);
  Frame();
  EXPECT_FLOAT_EQ(player->jump, 4.5f);
  Frame();
  EXPECT_FLOAT_EQ(player->jump, 0) << "held, not hit again";

  // In the air a hit does nothing.
  InputKey(kSpace, false);
  // High above the floor, the controller may need a few frames to notice that it has no ground, so
  // the loop below gives it up to ten.
  PositionEntity(player->controller, TVec3{0, 20, 0});
  for (int i = 0; i < 10 && !ControllerAirborne(player->controller); ++i) Frame();
  ASSERT_EQ(ControllerAirborne(player->controller), 1);
  // The key was released before, so this is a new hit, and the jump of 0 comes from being airborne
  // rather than from a held key.
  InputKey(kSpace, true);
  Frame();
  EXPECT_FLOAT_EQ(player->jump, 0);
}

TEST_F(PlayerTest, TheCameraFollowsTheControllerAtEyeHeight) {
  Land();
  // A second of standing still lets the smoothed eye height settle before it is compared.
  for (int i = 0; i < 60; ++i) Frame();
  const TVec3 feet = player->controller->mat.Translation();
  const TVec3 eye = EntityPosition(camera, 1);
  EXPECT_NEAR(eye.x, feet.x, 1e-4f);
  EXPECT_NEAR(eye.z, feet.z, 1e-4f);
  EXPECT_NEAR(eye.y, feet.y + 1.7f, 1e-3f);
  // A step down: the eye closes half its distance per frame at 60 a second.
  PositionEntity(player->controller, TVec3{feet.x, feet.y - 1, feet.z});
  const float before = EntityPosition(camera, 0).y;
  // Physics is off, so the controller stays one unit lower and the eye covers exactly half of
  // that, 0.5.
  Frame(1000.0 / 60.0, false);
  EXPECT_NEAR(EntityPosition(camera, 0).y, before - 0.5f, 1e-3f);
}

TEST_F(PlayerTest, MouseLookIsSmoothedRecentredAndStopsShortOfStraightUp) {
  // A quick move to the right, then a still mouse: the look keeps turning
  // for a few frames, less each time.
  InputMouseMove(centreX + 40, centreY);
  Frame();
  // Half of the 40 pixels is taken in the first frame, and those 20 turn the view by 2 degrees.
  // Turning right lowers the yaw.
  EXPECT_FLOAT_EQ(player->mx, 20);
  EXPECT_NEAR(EntityRotation(camera).y, -2, 1e-4f);
  EXPECT_EQ(MouseX(), centreX) << "back to the centre";
  EXPECT_EQ(MouseY(), centreY);
  float last = EntityRotation(camera).y, lastStep = 2;
  for (int i = 0; i < 4; ++i) {
    Frame();
    const float step = last - EntityRotation(camera).y;
    EXPECT_GT(step, 0);
    EXPECT_LT(step, lastStep);
    last = EntityRotation(camera).y;
    lastStep = step;
  }

  for (int sign : {1, -1}) {
    for (int i = 0; i < 10; ++i) {
      // Ten moves this large go well past the limit, the second round from one end of the range to
      // the other. A pointer below the centre gives a positive pitch.
      InputMouseMove(centreX, centreY + sign * 2000);
      Frame();
    }
    EXPECT_FLOAT_EQ(EntityRotation(camera).x, sign * 89.5f);
  }

  // In the background the mouse is neither read nor moved.
  for (int i = 0; i < 30; ++i) Frame();
  const TVec3 turned = EntityRotation(camera);
  const float mx = player->mx;
  InputFocus(false);
  // An offset in both directions would show in the rotation if the mouse were read, and MouseX
  // would be back at the centre if it were moved.
  InputMouseMove(centreX + 30, centreY + 30);
  Frame();
  EXPECT_EQ(EntityRotation(camera), turned);
  EXPECT_EQ(player->mx, mx);
  EXPECT_EQ(MouseX(), centreX + 30);
}

// Footsteps with the controller's state set by hand: walking on the ground
// at speed v; the clock runs in steps of 2 ms.
class FootstepTest : public PlayerTest {
protected:
  // Step times over ms milliseconds of walking with keys held.
  std::vector<double> Steps(std::vector<int> keys, float v, int airborne, double ms) {
    ResetInput();
    InputMouseMove(centreX, centreY);
    for (int k : keys) InputKey(k, true);
    // Setting the velocity once is enough, since the frames below run without physics and the
    // world never changes it.
    SetBodyVelocity(player->controller, TVec3{v, 0, 0});
    std::vector<double> steps;
    for (double t = 0; t < ms; t += 2) {
      player->controller->isairborne = airborne;
      // A changed footsteptime is the sign of a step. The check of the voice is waived when the
      // sound slots are empty, so that the timing can be tested without sounds.
      const int before = player->footsteptime;
      Frame(2, false);
      if (player->footsteptime != before) {
        steps.push_back(AppTime());
        EXPECT_TRUE(IsFootstep(NewestVoice()) || !FootstepSounds()[0]);
      }
    }
    return steps;
  }
  static void ExpectIntervals(const std::vector<double>& steps, double lo, double hi) {
    ASSERT_GE(steps.size(), 5u);
    for (size_t i = 1; i < steps.size(); ++i) {
      EXPECT_GE(steps[i] - steps[i - 1], lo);
      // A step is noticed only in the next 2 ms frame, so one due after 650 ms may show up at 652.
      EXPECT_LE(steps[i] - steps[i - 1], hi + 2) << "one frame late at most";
    }
  }
};

TEST_F(FootstepTest, StepsComeEvery550To650MsWalkingAnd350To450Running) {
  ExpectIntervals(Steps({kW}, 2, 0, 6000), 550, 650);
  ExpectIntervals(Steps({kD, kShift}, 3, 0, 4000), 350, 450);
}

TEST_F(FootstepTest, NoStepsInTheAirAgainstAWallOrWithoutWalkingKeys) {
  EXPECT_TRUE(Steps({kW}, 2, 1, 2000).empty()) << "airborne";
  // The key is held as before, but a speed of 1.5 is too low for steps while 2 is enough.
  EXPECT_TRUE(Steps({kW}, 1.5f, 0, 2000).empty()) << "held against a wall";
  EXPECT_TRUE(Steps({kW, kS}, 2, 0, 2000).empty()) << "W and S cancel";
  EXPECT_FALSE(Steps({kA}, 2, 0, 2000).empty()) << "strafing walks";
}

TEST_F(FootstepTest, StepSoundsThatDidNotLoadAreSkippedAndTheTimingGoesOn) {
  // The slots are shared by the whole program, so the sounds are kept here and put back at the
  // end. The checks in between are EXPECTs, which let the test reach that loop even when they
  // fail.
  Ref<TSound> kept[4];
  for (int i = 0; i < 4; ++i) {
    kept[i] = FootstepSounds()[i];
    FootstepSounds()[i] = nullptr;
  }
  Ref<TSource> marker = PlaySound(kept[0]);  // stays the newest voice if no step plays
  const std::vector<double> steps = Steps({kW}, 2, 0, 3000);
  EXPECT_GE(steps.size(), 3u);
  EXPECT_EQ(LiveSources->First(), marker.Get());
  for (int i = 0; i < 4; ++i) FootstepSounds()[i] = kept[i];
}

TEST_F(PlayerTest, WalkingOnTheFloorMovesTheWayTheCameraFacesWithFootsteps) {
  Land();
  const TVec3 start = player->controller->mat.Translation();
  InputKey(kW, true);
  InputKey(kD, true);
  for (int i = 0; i < 180; ++i) Frame();
  const TVec3 end = player->controller->mat.Translation();
  EXPECT_GT(end.z - start.z, 1.5f) << "forward is +Z at yaw 0";
  EXPECT_GT(end.x - start.x, 1.5f) << "right is +X";
  EXPECT_GT(player->footsteptime, 0) << "fast enough on the ground to step";
}

TEST_F(PlayerTest, FSwitchesTheFlashlightWithAClickAndItSwingsIn) {
  RotateEntity(camera, TVec3{10, 40, 0});
  // Time for the hidden light to finish swinging to the camera's right after the camera was
  // turned.
  for (int i = 0; i < 30; ++i) Frame(1000.0 / 60.0, false);
  TLight* light = player->flashlight;
  EXPECT_EQ(player->flashlightmode, 0);
  EXPECT_TRUE(light->Hidden());
  EXPECT_LT(Angle(light->mat.K(), camera->mat.I()), 0.5f) << "off, it points to the camera's right";

  InputKey(kF, true);
  Frame(1000.0 / 60.0, false);
  EXPECT_EQ(player->flashlightmode, 1);
  EXPECT_FALSE(light->Hidden());
  EXPECT_EQ(NewestVoice(), FlashlightSwitchSound().Get()) << "a click";
  const TVec3 beside = TFormPoint(TVec3{0.25f, -0.25f, -0.25f}, camera, nullptr);
  EXPECT_NEAR(PointDistance(light->mat.Translation(), beside), 0, 1e-3f);
  // Half of the remaining turn per frame toward the view.
  float angle = Angle(light->mat.K(), camera->mat.K());
  // The light starts 90 degrees off the view, so the first frame leaves 45. The loop then expects
  // about 22.5, 11.3, 5.6 and 2.8, each within a quarter of the expected value.
  EXPECT_NEAR(angle, 45, 5);
  for (int i = 0; i < 4; ++i) {
    Frame(1000.0 / 60.0, false);
    const float next = Angle(light->mat.K(), camera->mat.K());
    EXPECT_NEAR(next, angle / 2, angle / 8);
    angle = next;
  }
  for (int i = 0; i < 10; ++i) Frame(1000.0 / 60.0, false);
  EXPECT_LT(Angle(light->mat.K(), camera->mat.K()), 0.5f);
  EXPECT_TRUE(light->material) << "it projects the flashlight's image";

  // A second press, a frame later: off again, with its own click.
  InputKey(kF, false);
  // Makes a footstep the newest voice, so that finding the switch sound there afterwards proves a
  // second click and not the first one still playing.
  Ref<TSource> marker = PlaySound(FootstepSounds()[0]);
  InputKey(kF, true);
  Frame(1000.0 / 60.0, false);
  EXPECT_EQ(player->flashlightmode, 0);
  EXPECT_TRUE(light->Hidden());
  EXPECT_EQ(NewestVoice(), FlashlightSwitchSound().Get());
}

TEST_F(PlayerTest, FreeLetsGoOfTheControllerAndTheFlashlight) {
  // These references keep both objects alive past Free, so they can still be asked whether they
  // exist as entities.
  Ref<TController> controller = player->controller;
  Ref<TLight> light = player->flashlight;
  player->Free();
  EXPECT_FALSE(player->controller);
  EXPECT_FALSE(player->flashlight);
  EXPECT_FALSE(EntityExists(controller));
  EXPECT_FALSE(EntityExists(light));
  // A second Free finds both references empty and must get by without them.
  player->Free();
}

}  // namespace
