// Scene processing over scenes built in code: a root pivot with models that
// carry the keys a scene file would give them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DemoTestSupport.h"
#include "ProcessScene.h"
#include "audio/Sound.h"
#include "core/FileSystem.h"
#include "core/Maths.h"
#include "core/Random.h"
#include "loaders/QmpReader.h"
#include "mesh/Model.h"
#include "physics/Joint.h"
#include "physics/Motor.h"
#include "physics/Shape.h"
#include "render/Corona.h"
#include "render/Emitter.h"
#include "render/Light.h"
#include "support/LogCapture.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"
#include "world/World.h"

namespace {

using Keys = std::map<std::string, std::string>;

// Compares channel by channel with a tolerance of 1e-5, so an expected value can be written
// rounded: 128 / 255 at half intensity is 0.2509804, written as 0.25098.
void ExpectColour(const TVec4& c, float r, float g, float b, float a) {
  EXPECT_NEAR(c.x, r, 1e-5f);
  EXPECT_NEAR(c.y, g, 1e-5f);
  EXPECT_NEAR(c.z, b, 1e-5f);
  EXPECT_NEAR(c.w, a, 1e-5f);
}

// Builds a scene of keyed models below root, which the tests pass to ProcessScene before looking
// at both worlds, the markers and the scene globals. The tests count on main being the current
// world while models are made and processed, so it is created after foreground.
class ProcessSceneTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Fog, water, sky and player start are globals that outlive a test. Resetting them first lets
    // a test check defaults whatever ran before it.
    ResetSceneGlobals();
    foreground = CreateWorld();
    main = CreateWorld();
    // A failure here skips the test body, but TearDown still runs and may then meet a world that
    // is null.
    ASSERT_TRUE(foreground && main);
    root = CreatePivot();
  }
  void TearDown() override {
    // The global and the fixture's references let go of their entities before the worlds that
    // contain them are freed.
    playerstart = nullptr;
    root = nullptr;
    held.clear();
    for (Ref<TWorld>* w : {&foreground, &main}) {
      if (*w) FreeWorld(*w);
      *w = nullptr;
    }
  }

  // A model with a box body below parent (the root when Null), at position
  // turned by rotation, carrying keys; held by the test, so that it can be
  // asked about after it was freed.
  TModel* Model(const Keys& keys, TEntity* parent = nullptr, const TVec3& position = {},
                const TVec3& rotation = {}) {
    // The local reference owns the model until held takes it over below. The raw pointer returned
    // stays valid because held keeps its own reference until TearDown.
    Ref<TModel> model = new TModel();
    // Joints, mass and collision type are checked on the model's body, so even plain markers get
    // one.
    model->CreateNewtonBody(CreateShapeBox(1, 1, 1));
    EntityParent(model, parent ? parent : root.Get(), 0);
    PositionEntity(model, position);
    RotateEntity(model, rotation);
    // The map hands out its keys in alphabetical order, not in the order a test lists them.
    for (const auto& [k, v] : keys) SetEntityKey(model, k, v);
    held.push_back(model);
    return model;
  }

  // The children of an entity.
  static std::vector<TEntity*> Kids(TEntity* e) {
    // Gathers the children in a list of its own, leaving out null entries, so callers can use each
    // pointer without checking it.
    std::vector<TEntity*> kids;
    for (TEntity* k : e->kids)
      if (k) kids.push_back(k);
    return kids;
  }

  // Declared first and therefore destroyed last, after the references below it. Of the sounds the
  // tests name, these two are expected to load; the gone_ files are not among them.
  DemoAssets assets{"hum.wav", "thud.wav"};
  Ref<TWorld> foreground, main;
  Ref<TEntity> root;
  // Keeps models in memory after ProcessScene frees them, so that EntityExists and the checks on
  // their fields still have an object to look at.
  std::vector<Ref<TEntity>> held;
};

// Global because RecordUnknown, a plain function, has nowhere else to put its finds. It keeps its
// contents between tests, so a test clears it before passing the callback.
std::vector<TEntity*> gUnknown;
void RecordUnknown(TEntity* e) { gUnknown.push_back(e); }

// Puts one marker of each kind into a single scene, so the checks also show that the kinds do not
// disturb each other. Class names in mixed case, such as Info_PlayerStart and INFO_WORLD, must be
// recognised too.
TEST_F(ProcessSceneTest, EachClassBecomesItsGameObjectAndTheRootIsDissolved) {
  // The plane's height is the marker's y, 3. Its colour is scaled by 50 percent: 0, 128 / 255 *
  // 0.5 = 0.25098 and 0.5, while alpha stays 1.
  TModel* water = Model({{"classname", "env_waterplane"}, {"color", "0 128 255"}, {"intensity", "50"}}, nullptr,
                        TVec3{4, 3, 2});
  // Two numbers give the two radii separately; the emitter below gives one number, which must set
  // both of its radii.
  TModel* halo = Model({{"classname", "env_halo"}, {"radius", "0.5 2"}}, nullptr, TVec3{1, 2, 3});
  TModel* start = Model({{"classname", "Info_PlayerStart"}, {"flashlight", "1"}});
  Model({{"classname", "INFO_WORLD"}, {"fogcolor", "255 0 0 128"}, {"fogrange", "5 50"}, {"skybox", "0"}});
  TModel* emitter = Model({{"classname", "env_emitter"}, {"particles", "7"}, {"lifetime", "300"},
                           {"velocity", "1 2 3"}, {"radius", "0.2"}, {"area", "1 2  3"}},
                          nullptr, TVec3{0, 5, 0});
  TModel* ambient = Model({{"classname", "light_ambient"}, {"color", "255 0 128"}, {"intensity", "50"}});
  TModel* sound = Model({{"classname", "env_sound"}, {"sound", "abstract::hum.wav"}, {"range", "12"},
                         {"volume", "50"}, {"loop", "1"}});
  // A class the processing does not know is reported through the callback, whereas the next model,
  // without a classname, must not be.
  TModel* monster = Model({{"classname", "monster"}});
  TModel* plain = Model({});
  // Remembers where the fog colour lives, to show later that processing writes into the same
  // object and does not move it elsewhere.
  const TVec4* fog = &FogColor;

  gUnknown.clear();
  ProcessScene(root, foreground, RecordUnknown);

  // The emitter goes into the foreground world, yet main must be current again when processing
  // returns.
  EXPECT_EQ(CurrentWorld(), main.Get());
  EXPECT_FLOAT_EQ(WaterHeight, 3);
  EXPECT_EQ(UseWater, 1);
  ExpectColour(watercolor, 0, 0.25098f, 0.5f, 1);

  ASSERT_EQ(main->coronas.Count(), 1u);
  auto* corona = static_cast<TCorona*>(main->coronas.First());
  EXPECT_EQ(corona->parent.Get(), static_cast<TEntity*>(halo));
  EXPECT_EQ(corona->mat.Translation(), (TVec3{1, 2, 3})) << "the proxy takes the marker's place";
  EXPECT_FLOAT_EQ(corona->radius1, 0.5f);
  EXPECT_FLOAT_EQ(corona->radius2, 2);
  ASSERT_TRUE(corona->material);
  ExpectColour(corona->color, 1, 1, 1, 1);

  EXPECT_EQ(playerstart.Get(), static_cast<TEntity*>(start));
  EXPECT_EQ(flashlightmode, 1);

  EXPECT_EQ(&FogColor, fog);
  ExpectColour(FogColor, 1, 0, 0, 128 / 255.0f);
  EXPECT_EQ(FogRange, (TVec2{5, 50}));
  EXPECT_EQ(SkyMode, 0);

  ASSERT_EQ(foreground->emitters.Count(), 1u);
  EXPECT_TRUE(main->emitters.IsEmpty());
  auto* e = static_cast<TEmitter*>(foreground->emitters.First());
  EXPECT_EQ(e->parent.Get(), static_cast<TEntity*>(emitter)) << "in the foreground, following its marker";
  EXPECT_EQ(e->mat.Translation(), (TVec3{0, 5, 0}));
  EXPECT_EQ(e->intensity, 7);
  EXPECT_EQ(e->lifetime, 300);
  EXPECT_EQ(e->cyclemode, 0);
  EXPECT_EQ(e->velocity, (TVec3{1, 2, 3}));
  EXPECT_FLOAT_EQ(e->radius1, 0.2f);
  EXPECT_FLOAT_EQ(e->radius2, 0.2f);
  EXPECT_EQ(e->area, (TVec3{1, 2, 3}));
  EXPECT_FLOAT_EQ(e->rotationspeed, 1.0f) << "absent keys leave the emitter's values";
  EXPECT_FLOAT_EQ(e->waver, 0.0001f);

  // The ambient marker is used up: its colour moves to the world, 255 0 128 at 50 percent becoming
  // 0.5, 0, 0.25098, and the marker itself is freed.
  EXPECT_FALSE(EntityExists(ambient));
  EXPECT_NEAR(main->ambientlight.x, 0.5f, 1e-5f);
  EXPECT_NEAR(main->ambientlight.y, 0, 1e-5f);
  EXPECT_NEAR(main->ambientlight.z, 0.25098f, 1e-5f);

  ASSERT_TRUE(sound->sources);
  ASSERT_EQ(sound->sources->Count(), 1u);
  // The sound is stored under its resolved path, so the expected name goes through AbstractPath as
  // well.
  EXPECT_EQ(sound->sources->First()->sound->name, AbstractPath("abstract::hum.wav"));

  EXPECT_EQ(gUnknown, std::vector<TEntity*>{monster}) << "only a class the table lacks; none for no class";

  // The root is gone and nothing hangs below it any more.
  EXPECT_FALSE(EntityExists(root));
  for (TEntity* kept : {static_cast<TEntity*>(water), static_cast<TEntity*>(halo), static_cast<TEntity*>(start),
                        static_cast<TEntity*>(emitter), static_cast<TEntity*>(monster), static_cast<TEntity*>(plain)}) {
    EXPECT_TRUE(EntityExists(kept));
    EXPECT_FALSE(kept->parent);
  }
  // The fixture's reference keeps the freed root readable, so its list of children can still be
  // examined.
  EXPECT_TRUE(Kids(root).empty());
}

// Two markers lack the key they depend on: a sound without a file and an ambient light without a
// colour. Processing must carry on and leave the globals as they were. It also runs here without a
// callback.
TEST_F(ProcessSceneTest, WithoutInfoWorldOrSoundTheGlobalsKeepTheirDefaults) {
  Model({{"classname", "env_sound"}});
  TModel* noColour = Model({{"classname", "light_ambient"}});
  // A copy taken beforehand, as the world's own value is what processing might change.
  const TVec3 ambient = main->ambientlight;
  LogCapture log;
  ProcessScene(root, foreground);
  ExpectColour(FogColor, 1, 1, 1, 1);
  EXPECT_EQ(FogRange, (TVec2{0, 1000}));
  EXPECT_EQ(SkyMode, 1);
  EXPECT_EQ(UseWater, 0);
  EXPECT_FALSE(playerstart);
  EXPECT_EQ(main->ambientlight, ambient);
  EXPECT_FALSE(EntityExists(noColour)) << "freed whether or not it set anything";
  EXPECT_TRUE(log.HasPrefix("Warning: ")) << "the sound loader says it found nothing";
  // Searches the whole world, since no entity may have ended up with a sounding source. The list
  // can contain null slots.
  for (TEntity* e : main->entities) {
    if (!e) continue;
    EXPECT_TRUE(!e->sources || e->sources->IsEmpty());
  }
}

TEST_F(ProcessSceneTest, ProxiesTakeTheColourViewRangeMaterialAndShadowKeys) {
  struct Case {
    Keys keys;
    TVec4 colour;
  };
  // Traced through: 255 128 0 at 50 percent gives 0.5, 0.25098, 0 and leaves alpha at 1. A fourth
  // number is alpha, 51 / 255 = 0.2. Runs of blanks and tabs count as one separator, and an
  // intensity of 200 gives a red of 2, so brightness is not cut off at 1.
  const std::vector<Case> cases = {
      {{{"color", "255 128 0"}, {"intensity", "50"}}, {0.5f, 0.25098f, 0, 1}},
      {{{"color", "255 255 255 51"}}, {1, 1, 1, 0.2f}},
      {{{"color", "255 0"}}, {1, 1, 1, 1}},  // too few parts: left as it was
      {{{"color", "255  0\t0"}, {"intensity", "200"}}, {2, 0, 0, 1}},
  };
  // Runs parallel to cases: markers[i] was built from cases[i], and the loop after processing
  // relies on that.
  std::vector<TModel*> markers;
  for (const Case& c : cases) {
    Keys keys = c.keys;
    keys["classname"] = "env_halo";
    markers.push_back(Model(keys));
  }
  TModel* shaded = Model({{"classname", "env_halo"}, {"castshadows", "0"}, {"material", "abstract::dust.mat"},
                          {"viewrange", "2 30"}});
  TModel* single = Model({{"classname", "env_halo"}, {"viewrange", "7"}});
  ProcessScene(root, foreground);

  // Finds the corona that processing hung below a marker, or null if there is none; the callers
  // assert on the result before using it.
  auto proxyOf = [&](TEntity* marker) -> TEntity* {
    for (TEntity* k : Kids(marker))
      if (dynamic_cast<TCorona*>(k)) return k;
    return nullptr;
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    TEntity* p = proxyOf(markers[i]);
    ASSERT_TRUE(p);
    const TVec4& want = cases[i].colour;
    ExpectColour(p->color, want.x, want.y, want.z, want.w);
    EXPECT_EQ(p->castShadows, 1);
    EXPECT_EQ(p->material->name, AbstractPath("abstract::flare1.mat"));
  }
  TEntity* p = proxyOf(shaded);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->castShadows, 0);
  EXPECT_EQ(p->material->name, AbstractPath("abstract::dust.mat"));
  EXPECT_FLOAT_EQ(p->viewDistance1, 2);
  EXPECT_FLOAT_EQ(p->viewDistance2, 30);
  // With two numbers the range goes to the marker as well as to its proxy, unlike the single
  // number checked next.
  EXPECT_FLOAT_EQ(shaded->viewDistance2, 30);

  // One number: near and far of the marker; the proxy keeps its own range.
  TEntity* q = proxyOf(single);
  ASSERT_TRUE(q);
  EXPECT_FLOAT_EQ(single->viewDistance1, 7);
  EXPECT_FLOAT_EQ(single->viewDistance2, 7);
  EXPECT_FLOAT_EQ(q->viewDistance1, 75);
  EXPECT_FLOAT_EQ(q->viewDistance2, 100);
}

// Bodies that share an impact sound that does not load: said once for the
// file, not once for each body.
TEST_F(ProcessSceneTest, AMissingImpactSoundIsReportedOncePerFile) {
  // Three crates naming the same two files make six failed lookups, but the log may hold just one
  // line for each file.
  std::vector<TModel*> crates;
  for (int i = 0; i < 3; ++i)
    crates.push_back(Model({{"impactsound", "abstract::gone_impact.wav,abstract::gone_thud.wav"}}));
  LogCapture log;
  ProcessScene(root, foreground);
  EXPECT_EQ(log.Count("Warning: Failed to load sound \"abstract::gone_impact.wav\": Path not found."), 1) << log.Text();
  EXPECT_EQ(log.Count("Warning: Failed to load sound \"abstract::gone_thud.wav\": Path not found."), 1) << log.Text();
  for (TModel* crate : crates) {
    // A sound that fails to load still takes up its place as a null entry, so positions in the
    // list match those in the key.
    ASSERT_EQ(crate->impactsound.size(), 2u);
    EXPECT_FALSE(crate->impactsound[0]);
    EXPECT_FALSE(crate->impactsound[1]);
  }
}

TEST_F(ProcessSceneTest, CommonKeysSetTheBodyAndItsLevels) {
  TModel* crate = Model({{"collisiontype", "2"}, {"stepmode", "0"}, {"gravitymode", "0"}, {"mass", "3.5"},
                         {"impactsound", "abstract::hum.wav, abstract::thud.wav,abstract::thud.wav"},
                         {"loddistance", "1 2 3 4 5 6 7 8 9 10"}, {"occlusionmode", "0"}});
  // The level distances are stored in the model's shared reference, which a model built in code
  // lacks. It has to be there before processing for the loddistance key to have somewhere to go.
  crate->reference = new TModelRef();
  crate->reference->instancecount = 1;
  // Carries no keys, so it shows the values a body keeps when nothing is set.
  TModel* still = Model({});
  LogCapture log;
  ProcessScene(root, foreground);

  EXPECT_EQ(GetEntityType(crate), 2);
  EXPECT_EQ(crate->stepmode, 0);
  EXPECT_FLOAT_EQ(crate->usegravity, 0);
  EXPECT_FLOAT_EQ(crate->mass, 3.5f);
  // Names stand exactly as between the commas: a blank stays in the name.
  ASSERT_EQ(crate->impactsound.size(), 3u);
  EXPECT_TRUE(crate->impactsound[0]);
  EXPECT_FALSE(crate->impactsound[1]);
  EXPECT_TRUE(crate->impactsound[2]);
  // The table holds eight distances; the rest are ignored without a word.
  for (int n = 0; n < MODEL_LOD_SLOTS; ++n) EXPECT_FLOAT_EQ(crate->reference->LODDistance[n], float(n + 1));
  EXPECT_FALSE(log.HasPrefix("Warning: SetModelLODDistance"));

  EXPECT_EQ(GetEntityType(still), 0);
  EXPECT_EQ(still->stepmode, 1);
  EXPECT_FLOAT_EQ(still->usegravity, 1);
  EXPECT_FLOAT_EQ(still->mass, 0);
  EXPECT_TRUE(still->impactsound.empty());
}

TEST_F(ProcessSceneTest, JointsOnlyJoinTwoDifferentBodies) {
  TModel* door = Model({{"name", "door"}});
  TModel* frame = Model({{"name", "frame"}});
  TModel* wheel = Model({{"name", "wheel"}});
  // A named pivot without a body: its name can be found, but a joint cannot be attached to it.
  Ref<TEntity> post = CreatePivot(root);
  SetEntityKey(post, "name", "post");
  const TVec3 at{1, 2, 3}, turn{0, 90, 0};
  // The first and last markers are valid. Those between must yield no joint: one names the same
  // body twice, one a name that does not exist, one the pivot. The motor stands last because
  // markers.back() is used to reach it.
  std::vector<TModel*> markers = {
      Model({{"classname", "joint_hinge"}, {"parent", "frame"}, {"child", "door"}}, nullptr, at, turn),
      Model({{"classname", "joint_hinge"}, {"parent", "door"}, {"child", "door"}}),
      Model({{"classname", "joint_hinge"}, {"parent", "door"}, {"child", "nowhere"}}),
      Model({{"classname", "joint_hinge"}, {"parent", "door"}, {"child", "post"}}),
      Model({{"classname", "Joint_Motor"}, {"parent", "frame"}, {"child", "wheel"}, {"speed", "90"}}, nullptr, at,
            turn),
  };
  // Read before processing, which frees the marker.
  const TVec3 pin = markers.back()->mat.K();
  ProcessScene(root, foreground);

  for (TModel* m : markers) EXPECT_FALSE(EntityExists(m));
  // Both bodies of a joint list it, so frame counts two, the hinge and the motor. The door has one
  // although four markers name it.
  EXPECT_EQ(door->joints.Count(), 1u);
  EXPECT_EQ(wheel->joints.Count(), 1u);
  EXPECT_EQ(frame->joints.Count(), 2u);
  TJoint* hinge = door->joints.First();
  ASSERT_TRUE(hinge);
  EXPECT_EQ(hinge->parent.Get(), static_cast<TBody*>(frame));
  EXPECT_EQ(hinge->child.Get(), static_cast<TBody*>(door));
  const TVec3 anchor = hinge->Position();
  EXPECT_NEAR(anchor.x, 1, 1e-4f);
  EXPECT_NEAR(anchor.y, 2, 1e-4f);
  EXPECT_NEAR(anchor.z, 3, 1e-4f);
  ASSERT_EQ(main->motors.Count(), 1u);
  TMotor* motor = main->motors.First();
  ASSERT_TRUE(motor);
  EXPECT_EQ(motor->child.Get(), static_cast<TBody*>(wheel));
  EXPECT_FLOAT_EQ(motor->speed, 90);
  EXPECT_FLOAT_EQ(motor->maxtorque, 0);
  // The absolute value leaves open which way the axis points; the two checks below then require
  // the motor's axis to match it, sign included.
  EXPECT_NEAR(std::abs(pin.x), 1, 1e-5f) << "turned about Y, the marker's Z axis lies along X";
  EXPECT_NEAR(motor->axis.x, pin.x, 1e-5f);
  EXPECT_NEAR(motor->axis.z, pin.z, 1e-5f);
}

// Runs the same lights with normal and high resolution shadows, where the map sizes are expected
// to double.
TEST_F(ProcessSceneTest, LightsTakeTheirKeysAndDefaults) {
  for (int highRes : {0, 1}) {
    SCOPED_TRACE(highRes);
    HighResShadows = highRes;
    // The round before dissolved its root, so each round needs a new one for Model to attach to.
    root = CreatePivot();
    TModel* point = Model({{"classname", "light_point"}}, nullptr, TVec3{1, 2, 3});
    // A map size of 300 comes down to the power of two 256, or 512 with high resolution shadows.
    // In shadowoffset the first number is the offset and the second its multiplier.
    TModel* spot = Model({{"classname", "Light_Spot"}, {"range", "25"}, {"innerconeangle", "20"},
                          {"outerconeangle", "40"}, {"shadowoffset", "0.5 2"}, {"shadowmapsize", "300"},
                          {"shadowsoftness", "2.5"}, {"inversesquarefalloff", "1"}, {"style", "1"},
                          {"color", "255 128 0"}, {"intensity", "50"}, {"castshadows", "0"}});
    TModel* flickers = Model({{"classname", "light_point"}, {"style", "1"}, {"shadowmapsize", "-4"}});
    TModel* sun = Model({{"classname", "light_directional"}}, nullptr, TVec3{4, 5, 6}, TVec3{30, 60, 0});
    ProcessScene(root, foreground);
    // Put back before the assertions, so that a failing one cannot leave the setting on for later
    // tests.
    HighResShadows = 0;

    auto lightOf = [&](TEntity* marker) -> TLight* {
      for (TEntity* k : Kids(marker))
        if (auto* l = dynamic_cast<TLight*>(k)) return l;
      return nullptr;
    };
    const int twice = highRes ? 2 : 1;
    TLight* p = lightOf(point);
    ASSERT_TRUE(dynamic_cast<TPointLight*>(p));
    EXPECT_EQ(p->world.Get(), main.Get());
    EXPECT_EQ(p->mat.Translation(), (TVec3{1, 2, 3}));
    EXPECT_FLOAT_EQ(p->range, 10);
    EXPECT_EQ(p->shadowMapResolution, 256 * twice);
    EXPECT_FLOAT_EQ(p->shadowsoftness, 1);
    EXPECT_EQ(p->inversesquarefalloff, 0);
    EXPECT_EQ(p->castShadows, 1);
    EXPECT_EQ(p->intensityCallback, nullptr);
    ExpectColour(p->color, 1, 1, 1, 1);

    TLight* s = lightOf(spot);
    ASSERT_TRUE(dynamic_cast<TSpotLight*>(s));
    EXPECT_FLOAT_EQ(s->range, 25);
    EXPECT_FLOAT_EQ(s->innerconeangle, 20);
    EXPECT_FLOAT_EQ(s->outerconeangle, 40);
    EXPECT_FLOAT_EQ(s->offset[0], 0.5f);
    EXPECT_FLOAT_EQ(s->muloffset[0], 2);
    EXPECT_EQ(s->shadowMapResolution, 256 * twice) << "a power of two";
    EXPECT_FLOAT_EQ(s->shadowsoftness, 2.5f);
    EXPECT_EQ(s->inversesquarefalloff, 1);
    EXPECT_EQ(s->castShadows, 0);
    ExpectColour(s->color, 0.5f, 0.25098f, 0, 1);

    // Every flickering light shares the one callback and its one value.
    TLight* f = lightOf(flickers);
    ASSERT_TRUE(f);
    EXPECT_EQ(s->intensityCallback, &LightIntensityCallbackFlicker);
    EXPECT_EQ(f->intensityCallback, &LightIntensityCallbackFlicker);
    EXPECT_EQ(f->shadowMapResolution, 16) << "no smaller map, doubled or not";

    // The sun leaves its marker, keeping the marker's turn.
    TDirectionalLight* d = nullptr;
    // The sun is no child of its marker, so it is looked for in the world's list. The last match
    // wins, and a null entry simply fails the cast.
    for (TEntity* l : main->lights)
      if (auto* dl = dynamic_cast<TDirectionalLight*>(l)) d = dl;
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->parent);
    EXPECT_TRUE(Kids(sun).empty());
    const TVec3 turn = EntityRotation(d, 0);
    EXPECT_NEAR(turn.x, 30, 1e-3f);
    EXPECT_NEAR(turn.y, 60, 1e-3f);
    EXPECT_EQ(d->shadowMapResolution, 1024 * twice);
    // Empties the world before the next round, so that its search for the sun cannot find this
    // round's.
    ClearWorld();
  }
}

// The nested model has keys that would show if they were applied: a player start and a collision
// type. Processing handles the root's direct children and must not descend further.
TEST_F(ProcessSceneTest, NestedModelsAreLeftAlone) {
  TModel* outer = Model({});
  TModel* nested = Model({{"classname", "info_playerstart"}, {"collisiontype", "3"}}, outer);
  ProcessScene(root, foreground);
  EXPECT_FALSE(playerstart);
  EXPECT_EQ(GetEntityType(nested), 0);
  EXPECT_EQ(nested->parent.Get(), static_cast<TEntity*>(outer)) << "only the root is dissolved";
  EXPECT_FALSE(outer->parent);
}

// A count above the limit is cut to kMaxSceneParticles, while negative numbers and text that is no
// number give 0. The case of 100000 passes unchanged, so the limit must not drop below it.
TEST_F(ProcessSceneTest, EmitterParticleCountsStayWithinWhatAScenesMayAsk) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"5000000", kMaxSceneParticles}, {"-3", 0}, {"junk", 0}, {"100000", 100000}};
  for (const auto& c : cases) Model({{"classname", "env_emitter"}, {"particles", c.first}});
  ProcessScene(root, foreground);
  std::vector<int> counts;
  // The list starts with the emitter made last, hence the expected counts are built from the cases
  // in reverse: 100000, 0, 0, then the limit.
  for (TEntity* e : foreground->emitters) counts.push_back(static_cast<TEmitter*>(e)->intensity);
  std::vector<int> want;
  for (auto it = cases.rbegin(); it != cases.rend(); ++it) want.push_back(it->second);  // newest first
  EXPECT_EQ(counts, want);
}

TEST(SceneLightFlicker, StaysWithinItsRangeAndEveryCallTakesOneSharedStep) {
  // A fixed seed makes the random steps, and so a failure, repeatable.
  SeedRnd(7);
  flicker = 1.0f;
  // One starts at the top of the flicker's range and the other well below it, to show that both
  // are drawn to the shared value wherever they begin.
  float a = 1.0f, b = 0.2f;  // two lights that share the flicker
  for (int i = 0; i < 20000; ++i) {
    const float before = flicker;
    // Even steps call for a and odd ones for b, so each light gets 10000 calls while flicker moves
    // on with every one.
    float& intensity = i % 2 ? b : a;
    const float old = intensity;
    intensity = LightIntensityCallbackFlicker(intensity);
    ASSERT_GE(flicker, 0.7f);
    ASSERT_LE(flicker, 1.0f);
    ASSERT_LE(std::abs(flicker - before), 0.01f + 1e-6f);
    // Uses flicker as it stands after the call: the callback moves the shared value first, then
    // eases the light's old intensity towards it.
    ASSERT_FLOAT_EQ(intensity, Curve(flicker, old, 10.0f));
  }
  EXPECT_NEAR(a, flicker, 0.1f);
  EXPECT_NEAR(b, flicker, 0.1f);
}

// Sizes round down, not to the nearest: 17 becomes 16 and 300 becomes 256. Anything under 16, zero
// and negatives included, becomes 16, and 8192 or 1 << 30 stop at the limit of 4096.
TEST(SceneShadowmaps, SizesBecomePowersOfTwoWithinTheDeviceLimit) {
  const std::vector<std::pair<int, int>> cases = {{0, 16},      {-5, 16},     {16, 16},   {17, 16},
                                                  {300, 256},   {1024, 1024}, {4096, 4096}, {8192, 4096},
                                                  {1 << 30, 4096}};
  for (const auto& [size, want] : cases) EXPECT_EQ(SceneShadowmapSize(size, 4096), want) << size;
}

}  // namespace

namespace {

// The demo's own scene, generated beside the test programs as beside the
// demo, read and processed as the demo does it.
TEST(DemoSceneProcessing, EveryObjectOfTheDemosSceneIsKnownAndBuilt) {
  // Lets the abstract:: names of the scene and its assets be found in the program's own folder.
  RegisterAbstractPath(AppDir());
  Ref<TWorld> foreground = CreateWorld();
  Ref<TWorld> world = CreateWorld();
  ASSERT_TRUE(foreground && world);
  // Starts before the scene is read, so that warnings from loading count as well as those from
  // processing.
  LogCapture log;
  Ref<TEntity> root = LoadScene("abstract::harrowmere.qmp");
  ASSERT_TRUE(root);
  gUnknown.clear();
  ProcessScene(root, foreground, RecordUnknown);

  EXPECT_TRUE(gUnknown.empty()) << "a class the processing does not know";
  EXPECT_FALSE(EntityExists(root));
  EXPECT_TRUE(playerstart);
  EXPECT_EQ(UseWater, 1);
  int kinds[5] = {0, 0, 0, 0, 0};
  // The style serves as an index into kinds, so values outside its five slots are skipped before
  // counting.
  for (TEntity* e : world->lights)
    if (auto* l = dynamic_cast<TLight*>(e); l && l->style >= 0 && l->style < 5) ++kinds[l->style];
  EXPECT_EQ(kinds[LIGHT_DIRECTIONAL], 1);
  EXPECT_EQ(kinds[LIGHT_POINT], 2);
  EXPECT_EQ(kinds[LIGHT_SPOT], 1);
  EXPECT_EQ(world->coronas.Count(), 1u);
  EXPECT_EQ(foreground->emitters.Count(), 2u);
  EXPECT_TRUE(world->emitters.IsEmpty());
  EXPECT_EQ(world->motors.Count(), 1u);
  // The hinge and the motor, each listed by both of its bodies; the two
  // looping sounds.
  size_t jointEnds = 0, sounding = 0;
  for (TEntity* e : world->entities) {
    if (!e) continue;
    if (TBody* b = e->AsBody()) jointEnds += b->joints.Count();
    if (e->sources && !e->sources->IsEmpty()) ++sounding;
  }
  EXPECT_EQ(jointEnds, 4u);
  EXPECT_EQ(sounding, 2u);
  // Every sound, material and shadow map loads (a machine without a sound
  // card only says so).
  for (const std::string& line : log.lines) {
    if (line.find("audio device") != std::string::npos) continue;
    // Searching backwards from position 0 can match nowhere but at the start, so this rejects
    // lines that begin with Warning and not those that merely contain the word.
    EXPECT_EQ(line.rfind("Warning", 0), std::string::npos) << line;
  }

  // Without the fixture the test tidies up by itself: the player start is let go before its world
  // is freed, then the paths and globals are cleared for the tests that follow.
  playerstart = nullptr;
  FreeWorld(world);
  FreeWorld(foreground);
  ClearAbstractPaths();
  ResetSceneGlobals();
}

}  // namespace
