/*
 * Checks the reverb presets at three stages: the table read through ReverbPreset, the integer and
 * float fields of each property block, and the OpenAL effect objects that EnableEAX fills from
 * them. The table tests need only InitAudio, while those using the Reverb fixture render sound and
 * measure its level. EFX calls, including those for the fixture's own filter, work only after
 * EnableEAX, so each fixture test switches on before it touches an effect or calls WetOnly. The
 * switching test is one long sequence in which each step depends on the on or off state left by
 * the step before.
 */
#include <gtest/gtest.h>

#include <set>

#include "AudioTestSupport.h"
#include "audio/Reverb.h"

using namespace audiotest;

TEST(ReverbPresets, TableHoldsEveryPresetInOrder) {
  InitAudio();
  const char* expected[] = {
    "REVERB_PRESET_GENERIC",
    "REVERB_PRESET_PADDEDCELL",
    "REVERB_PRESET_ROOM",
    "REVERB_PRESET_BATHROOM",
    "REVERB_PRESET_LIVINGROOM",
    "REVERB_PRESET_STONEROOM",
    "REVERB_PRESET_AUDITORIUM",
    "REVERB_PRESET_CONCERTHALL",
    "REVERB_PRESET_CAVE",
    "REVERB_PRESET_ARENA",
    "REVERB_PRESET_HANGAR",
    "REVERB_PRESET_CARPETTEDHALLWAY",
    "REVERB_PRESET_HALLWAY",
    "REVERB_PRESET_STONECORRIDOR",
    "REVERB_PRESET_ALLEY",
    "REVERB_PRESET_FOREST",
    "REVERB_PRESET_CITY",
    "REVERB_PRESET_MOUNTAINS",
    "REVERB_PRESET_QUARRY",
    "REVERB_PRESET_PLAIN",
    "REVERB_PRESET_PARKINGLOT",
    "REVERB_PRESET_SEWERPIPE",
    "REVERB_PRESET_UNDERWATER",
    "REVERB_PRESET_DRUGGED",
    "REVERB_PRESET_DIZZY",
    "REVERB_PRESET_PSYCHOTIC",
    "REVERB_PRESET_CASTLE_SMALLROOM",
    "REVERB_PRESET_CASTLE_SHORTPASSAGE",
    "REVERB_PRESET_CASTLE_MEDIUMROOM",
    "REVERB_PRESET_CASTLE_LONGPASSAGE",
    "REVERB_PRESET_CASTLE_LARGEROOM",
    "REVERB_PRESET_CASTLE_HALL",
    "REVERB_PRESET_CASTLE_CUPBOARD",
    "REVERB_PRESET_CASTLE_COURTYARD",
    "REVERB_PRESET_CASTLE_ALCOVE",
    "REVERB_PRESET_FACTORY_ALCOVE",
    "REVERB_PRESET_FACTORY_SHORTPASSAGE",
    "REVERB_PRESET_FACTORY_MEDIUMROOM",
    "REVERB_PRESET_FACTORY_LONGPASSAGE",
    "REVERB_PRESET_FACTORY_LARGEROOM",
    "REVERB_PRESET_FACTORY_HALL",
    "REVERB_PRESET_FACTORY_CUPBOARD",
    "REVERB_PRESET_FACTORY_COURTYARD",
    "REVERB_PRESET_FACTORY_SMALLROOM",
    "REVERB_PRESET_ICEPALACE_ALCOVE",
    "REVERB_PRESET_ICEPALACE_SHORTPASSAGE",
    "REVERB_PRESET_ICEPALACE_MEDIUMROOM",
    "REVERB_PRESET_ICEPALACE_LONGPASSAGE",
    "REVERB_PRESET_ICEPALACE_LARGEROOM",
    "REVERB_PRESET_ICEPALACE_HALL",
    "REVERB_PRESET_ICEPALACE_CUPBOARD",
    "REVERB_PRESET_ICEPALACE_COURTYARD",
    "REVERB_PRESET_ICEPALACE_SMALLROOM",
    "REVERB_PRESET_SPACESTATION_ALCOVE",
    "REVERB_PRESET_SPACESTATION_MEDIUMROOM",
    "REVERB_PRESET_SPACESTATION_SHORTPASSAGE",
    "REVERB_PRESET_SPACESTATION_LONGPASSAGE",
    "REVERB_PRESET_SPACESTATION_LARGEROOM",
    "REVERB_PRESET_SPACESTATION_HALL",
    "REVERB_PRESET_SPACESTATION_CUPBOARD",
    "REVERB_PRESET_SPACESTATION_SMALLROOM",
    "REVERB_PRESET_WOODEN_ALCOVE",
    "REVERB_PRESET_WOODEN_SHORTPASSAGE",
    "REVERB_PRESET_WOODEN_MEDIUMROOM",
    "REVERB_PRESET_WOODEN_LONGPASSAGE",
    "REVERB_PRESET_WOODEN_LARGEROOM",
    "REVERB_PRESET_WOODEN_HALL",
    "REVERB_PRESET_WOODEN_CUPBOARD",
    "REVERB_PRESET_WOODEN_SMALLROOM",
    "REVERB_PRESET_WOODEN_COURTYARD",
    "REVERB_PRESET_SPORT_EMPTYSTADIUM",
    "REVERB_PRESET_SPORT_SQUASHCOURT",
    "REVERB_PRESET_SPORT_SMALLSWIMMINGPOOL",
    "REVERB_PRESET_SPORT_LARGESWIMMINGPOOL",
    "REVERB_PRESET_SPORT_GYMNASIUM",
    "REVERB_PRESET_SPORT_FULLSTADIUM",
    "REVERB_PRESET_SPORT_STADIUMTANNOY",
    "REVERB_PRESET_PREFAB_WORKSHOP",
    "REVERB_PRESET_PREFAB_SCHOOLROOM",
    "REVERB_PRESET_PREFAB_PRACTISEROOM",
    "REVERB_PRESET_PREFAB_OUTHOUSE",
    "REVERB_PRESET_PREFAB_CARAVAN",
    "REVERB_PRESET_DOME_TOMB",
    "REVERB_PRESET_PIPE_SMALL",
    "REVERB_PRESET_DOME_SAINTPAULS",
    "REVERB_PRESET_PIPE_LONGTHIN",
    "REVERB_PRESET_PIPE_LARGE",
    "REVERB_PRESET_PIPE_RESONANT",
    "REVERB_PRESET_OUTDOORS_BACKYARD",
    "REVERB_PRESET_OUTDOORS_ROLLINGPLAINS",
    "REVERB_PRESET_OUTDOORS_DEEPCANYON",
    "REVERB_PRESET_OUTDOORS_CREEK",
    "REVERB_PRESET_OUTDOORS_VALLEY",
    "REVERB_PRESET_MOOD_HEAVEN",
    "REVERB_PRESET_MOOD_HELL",
    "REVERB_PRESET_MOOD_MEMORY",
    "REVERB_PRESET_DRIVING_COMMENTATOR",
    "REVERB_PRESET_DRIVING_PITGARAGE",
    "REVERB_PRESET_DRIVING_INCAR_RACER",
    "REVERB_PRESET_DRIVING_INCAR_SPORTS",
    "REVERB_PRESET_DRIVING_INCAR_LUXURY",
    "REVERB_PRESET_DRIVING_FULLGRANDSTAND",
    "REVERB_PRESET_DRIVING_EMPTYGRANDSTAND",
    "REVERB_PRESET_DRIVING_TUNNEL",
    "REVERB_PRESET_CITY_STREETS",
    "REVERB_PRESET_CITY_SUBWAY",
    "REVERB_PRESET_CITY_MUSEUM",
    "REVERB_PRESET_CITY_LIBRARY",
    "REVERB_PRESET_CITY_UNDERPASS",
    "REVERB_PRESET_CITY_ABANDONED",
    "REVERB_PRESET_DUSTYROOM",
    "REVERB_PRESET_CHAPEL",
    "REVERB_PRESET_SMALLWATERROOM"
  };
  // Ties the list to the table at compile time: both must hold 113 entries, so a preset added on
  // one side alone stops the build.
  static_assert(sizeof expected / sizeof expected[0] == ReverbPresetCount);
  for (int i = 0; i < ReverbPresetCount; ++i) {
    // Entries come back by value as a name and a pointer to the properties. An index equal to the
    // count gives a null name, which the check after the loop relies on.
    ReverbPresetEntry e = ReverbPreset(i);
    EXPECT_STREQ(e.name, expected[i]);
    ASSERT_NE(e.properties, nullptr) << expected[i];
    // The first 26 presets, GENERIC (0) to PSYCHOTIC (25), carry their own index as environment
    // number. From CASTLE_SMALLROOM (26) on, all of them share the value 26.
    EXPECT_EQ(e.properties->ulEnvironment, i < 26 ? i : 26) << expected[i];
  }
  EXPECT_EQ(ReverbPreset(ReverbPresetCount).name, nullptr);
  // The first and last entries must point at the very objects the named presets hold, not at equal
  // copies. SMALLWATERROOM is last, at index 112.
  EXPECT_EQ(ReverbPreset(0).properties, REVERB_PRESET_GENERIC.Get());
  EXPECT_EQ(ReverbPreset(112).properties, REVERB_PRESET_SMALLWATERROOM.Get());
}

TEST(ReverbPresets, LevelsAreMillibelsOfThePublishedGains) {
  InitAudio();
  const EAXREVERBPROPERTIES& g = *REVERB_PRESET_GENERIC;
  // A level is 2000 * log10(gain). A gain of 0.3162 gives -1000, 0.8913 gives -100, 0.05 gives
  // -2602 after rounding, and 1.2589 gives +200, so a level may be above zero.
  EXPECT_EQ(g.lRoom, -1000);
  EXPECT_EQ(g.lRoomHF, -100);
  EXPECT_EQ(g.lRoomLF, 0);
  EXPECT_EQ(g.lReflections, -2602);
  EXPECT_EQ(g.lReverb, 200);
  EXPECT_FLOAT_EQ(g.flDecayTime, 1.49f);
  EXPECT_FLOAT_EQ(g.flDecayHFRatio, 0.83f);
  EXPECT_FLOAT_EQ(g.flReflectionsDelay, 0.007f);
  EXPECT_FLOAT_EQ(g.flReverbDelay, 0.011f);
  // This level is a float and is not rounded to a whole number: a gain of 0.9943 gives about
  // -4.97, hence the tolerance of 0.05.
  EXPECT_NEAR(g.flAirAbsorptionHF, -5.0f, 0.05f);
  EXPECT_FLOAT_EQ(g.flHFReference, 5000.0f);
  EXPECT_FLOAT_EQ(g.flLFReference, 250.0f);
  // Masked so that the other flag bits do not matter here.
  EXPECT_EQ(g.ulFlags & EAXREVERBFLAGS_DECAYHFLIMIT, EAXREVERBFLAGS_DECAYHFLIMIT);
  // The padded cell's near-silent highs: 0.001 is -6000 mB.
  EXPECT_EQ(REVERB_PRESET_PADDEDCELL->lRoomHF, -6000);
  // A density below 1 gives back its room size: 0.1715 is about 1.4 m.
  EXPECT_NEAR(REVERB_PRESET_PADDEDCELL->flEnvironmentSize, 1.4f, 0.01f);
}

namespace {

// Fixture for tests that must hear the reverb alone. It owns one muting filter, made on first use
// and shared by each source that WetOnly creates.
class Reverb : public LoopbackAudio {
protected:
  void TearDown() override {
    // The filter goes before the base class tears down, because deleting it needs a current OpenAL
    // context. Zero means WetOnly never ran, and then the EFX functions may not even be bound.
    if (filter_) openal::alDeleteFilters(1, &filter_);
    LoopbackAudio::TearDown();
  }
  // A looping tone whose direct path is muted, so that only its reverb
  // send can be heard.
  Ref<TSource> WetOnly(TSound* sound) {
    // Made here and not in SetUp, since alGenFilters can be called only once EnableEAX has run.
    if (!filter_) {
      openal::alGenFilters(1, &filter_);
      openal::alFilteri(filter_, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
      // A low-pass gain of 0 silences the whole direct path, not just its highs. The auxiliary
      // send is not affected by a direct filter.
      openal::alFilterf(filter_, AL_LOWPASS_GAIN, 0.0f);
    }
    Ref<TSource> s = sound->Cue(SOURCE_LOOP);
    openal::alSourcei(s->id, AL_DIRECT_FILTER, ALint(filter_));
    s->Play();
    return s;
  }
  // The level after the reverb has had time to build up or die away.
  double SettledLevel() {
    // This first stretch is thrown away, so that a tail left from the previous step does not count
    // towards the level measured next.
    Render(MixRate);
    return Level(Render(4800));
  }
  ALuint filter_ = 0;
};

}  // namespace

TEST_F(Reverb, SwitchingOnOffOnReconnectsSourcesWithoutNewEffects) {
  ASSERT_EQ(EAXSupported(), 1);
  // The first call with no effect and gain 1 changes nothing.
  EAXEffect(0, 1.0f);
  // Setup is lazy: a call that asks for the state already in force must not create the slot or the
  // effects.
  EXPECT_EQ(EAXInitialized, 0);
  EXPECT_EQ(EAXEnabled(), 0);

  Ref<TSound> tone = Tone(MixRate);
  // EFX calls are bound once the extension is enabled; the muting filter
  // needs them, so switch on first with a silent slot.
  EnableEAX();
  ASSERT_EQ(EAXInitialized, 1);
  // The slot was given the null effect (a made-up effect name would have
  // been refused with an error) and is silent.
  EXPECT_EQ(openal::alGetError(), AL_NO_ERROR);
  // Starts at -1 so that a query that writes nothing cannot pass for a gain of 0.
  ALfloat slotGain = -1;
  openal::alGetAuxiliaryEffectSlotf(AL_EFFECT_SLOT, AL_EFFECTSLOT_GAIN, &slotGain);
  EXPECT_EQ(slotGain, 0.0f);
  EAXEffect(0, 0.5f);  // off again, but now remembered as (0, 0.5)
  EXPECT_EQ(EAXEnabled(), 0);

  std::set<ALuint> effects;
// REVERB_CLASSIC_EFFECTS applies the macro to each effect and preset pair, and only the effect
// handle is used. As the set drops duplicates, a size of 26 also proves that the handles differ.
#define COLLECT(effect, preset) effects.insert(effect);
  REVERB_CLASSIC_EFFECTS(COLLECT)
#undef COLLECT
  EXPECT_EQ(effects.size(), 26u);
  EXPECT_EQ(effects.count(0), 0u);
  // Slot and effect handles are remembered here and compared at the end, after two more rounds of
  // switching.
  const ALuint slot = AL_EFFECT_SLOT;

  Ref<TSource> early = WetOnly(tone);
  // Silent levels must stay under 1e-4 and audible ones exceed 1e-3, a tenfold gap that keeps
  // borderline values from passing either way.
  EXPECT_LT(SettledLevel(), 1e-4);  // no send yet

  EAXEffect(AL_EAXEFFECT_ROOM, 1.0f);
  EXPECT_EQ(EAXEnabled(), 1);
  EXPECT_GT(SettledLevel(), 1e-3);  // the live source was connected

  EAXEffect(0, 1.0f);
  EXPECT_EQ(EAXEnabled(), 0);
  Ref<TSource> whileOff = WetOnly(tone);
  EXPECT_LT(SettledLevel(), 1e-4);  // disconnected, and no send for new ones

  EAXEffect(AL_EAXEFFECT_ROOM, 1.0f);
  // Stopped before measuring, or this source's own reverb could hide a missing send on whileOff.
  // The same goes for whileOff before whileOn is measured.
  early->Stop();
  EXPECT_GT(SettledLevel(), 1e-3);  // the source made while off is connected
  whileOff->Stop();
  Ref<TSource> whileOn = WetOnly(tone);
  EXPECT_GT(SettledLevel(), 1e-3);  // a new source gets its send at once

  // Nothing was rebuilt.
  EXPECT_EQ(AL_EFFECT_SLOT, slot);
  std::set<ALuint> after;
#define COLLECT(effect, preset) after.insert(effect);
  REVERB_CLASSIC_EFFECTS(COLLECT)
#undef COLLECT
  EXPECT_EQ(after, effects);
  // Equal handles are not enough: the objects behind them must still exist.
  for (ALuint e : effects) EXPECT_EQ(openal::alIsEffect(e), AL_TRUE);
  EXPECT_EQ(openal::alGetError(), AL_NO_ERROR);
}

TEST_F(Reverb, EffectsCarryThePresetLevels) {
  EnableEAX();
  ASSERT_NE(AL_EAXEFFECT_GENERIC, 0u);
  // Reads one float back from an effect object. The -1 start makes a failed query miss the values
  // expected below.
  auto get = [](ALuint effect, ALenum param) {
    ALfloat v = -1;
    openal::alGetEffectf(effect, param, &v);
    return v;
  };
  // The levels turned back into gains by 10^(mB / 2000): -1000 gives 0.3162, 200 gives 1.2589 and
  // -6000 gives 0.001. The tolerances leave room for levels rounded to whole millibels.
  EXPECT_NEAR(get(AL_EAXEFFECT_GENERIC, AL_EAXREVERB_GAIN), 0.3162f, 1e-3f);
  EXPECT_NEAR(get(AL_EAXEFFECT_GENERIC, AL_EAXREVERB_GAINHF), 0.8913f, 1e-3f);
  EXPECT_NEAR(get(AL_EAXEFFECT_GENERIC, AL_EAXREVERB_REFLECTIONS_GAIN), 0.05f, 1e-3f);
  EXPECT_NEAR(get(AL_EAXEFFECT_GENERIC, AL_EAXREVERB_LATE_REVERB_GAIN), 1.2589f, 1e-3f);
  EXPECT_NEAR(get(AL_EAXEFFECT_GENERIC, AL_EAXREVERB_DECAY_TIME), 1.49f, 1e-4f);
  EXPECT_NEAR(get(AL_EAXEFFECT_PADDEDCELL, AL_EAXREVERB_GAINHF), 0.001f, 1e-4f);
  EXPECT_NEAR(get(AL_EAXEFFECT_HANGAR, AL_EAXREVERB_DECAY_TIME), 10.05f, 1e-3f);
  EXPECT_NEAR(get(AL_EAXEFFECT_GENERIC, AL_EAXREVERB_AIR_ABSORPTION_GAINHF), 0.9943f, 1e-3f);
  EXPECT_EQ(openal::alGetError(), AL_NO_ERROR);
}
