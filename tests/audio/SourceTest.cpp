#include <gtest/gtest.h>

#include "AudioTestSupport.h"

using namespace audiotest;

namespace {

class SourceMix : public LoopbackAudio {
protected:
  // Lets the mixer settle, then measures a block.
  std::vector<float> Measure() {
    Render(1024);
    return Render(4800);
  }
  void ExpectClean() { EXPECT_EQ(openal::alGetError(), AL_NO_ERROR); }
};

}  // namespace

TEST_F(SourceMix, LinearRangeGivesFullHalfAndNoLevel) {
  Ref<TSound> tone = Tone(MixRate * 2);
  ASSERT_NE(tone, nullptr);
  ExpectClean();
  // The listener hears along its j axis (+Y) from the identity matrix.
  struct Case {
    float distance;
    double level;
  };
  const Case cases[] = {{0.0f, 1.0}, {5.0f, 0.5}, {10.0f, 0.0}, {15.0f, 0.0}};
  double reference = 0;
  for (const Case& c : cases) {
    Ref<TSource> s = tone->Cue();
    s->SetRange(10.0f);
    const float at[3] = {0.0f, c.distance, 0.0f};
    s->SetPosition(at);
    s->Play();
    ExpectClean();
    const double level = Level(Measure());
    if (c.distance == 0.0f) reference = level;
    ASSERT_GT(reference, 0.05);
    EXPECT_NEAR(level / reference, c.level, 0.03) << "at distance " << c.distance;
    s->Stop();
    ExpectClean();
  }
}

TEST_F(SourceMix, SourceOnPositiveXIsLouderOnTheRight) {
  Ref<TSound> tone = Tone(MixRate);
  Ref<TSource> s = tone->Cue();
  s->SetRange(100.0f);
  const float right[3] = {5.0f, 0.0f, 0.0f};
  s->SetPosition(right);
  s->Play();
  auto mix = Measure();
  EXPECT_GT(Level(mix, 1), 2 * Level(mix, 0));
  const float left[3] = {-5.0f, 0.0f, 0.0f};
  s->SetPosition(left);
  mix = Measure();
  EXPECT_GT(Level(mix, 0), 2 * Level(mix, 1));
  ExpectClean();
}

TEST_F(SourceMix, LoopingKeepsPlayingOneShotEndsAndStopSilences) {
  Ref<TSound> tone = Tone(4800);  // 0.1 s
  Ref<TSource> loop = tone->Play(SOURCE_LOOP);
  Render(MixRate / 2);  // five lengths
  EXPECT_EQ(loop->GetState(), SOURCE_PLAYING);
  EXPECT_GT(Level(Render(2400)), 0.05);
  loop->Stop();
  EXPECT_EQ(loop->GetState(), SOURCE_STOPPED);
  Render(256);
  EXPECT_EQ(Level(Render(2400)), 0.0);

  // Flag 2 alone gives a one-shot source.
  Ref<TSource> once = tone->Play(SOURCE_EAX);
  Render(MixRate / 2);
  EXPECT_EQ(once->GetState(), SOURCE_STOPPED);
  EXPECT_EQ(Level(Render(2400)), 0.0);
  ExpectClean();
}

TEST_F(SourceMix, StatesPauseResumeAndPlayRestarts) {
  Ref<TSound> tone = Tone(MixRate);
  Ref<TSource> s = tone->Cue();
  EXPECT_EQ(s->GetState(), SOURCE_STOPPED);  // never played
  s->Play();
  EXPECT_EQ(GetSourceState(s), SOURCE_PLAYING);
  Render(MixRate / 2);
  ALint offset = 0;
  openal::alGetSourcei(s->id, AL_SAMPLE_OFFSET, &offset);
  EXPECT_GT(offset, MixRate / 4);
  PlaySource(s);  // from the beginning again
  openal::alGetSourcei(s->id, AL_SAMPLE_OFFSET, &offset);
  EXPECT_LT(offset, 1024);
  PauseSource(s);
  EXPECT_EQ(s->GetState(), SOURCE_PAUSED);
  ResumeSource(s);
  EXPECT_EQ(s->GetState(), SOURCE_PLAYING);
  StopSource(s);
  EXPECT_EQ(s->GetState(), SOURCE_STOPPED);
  ExpectClean();
}

TEST_F(SourceMix, NewSourceStandsAtListenerUntilPositioned) {
  Ref<TSound> tone = Tone(4800);
  Ref<TSource> s = CreateSource(tone, 0);
  auto relative = [&] {
    ALint v = -1;
    openal::alGetSourcei(s->id, AL_SOURCE_RELATIVE, &v);
    return v;
  };
  ALfloat ref = -1, rolloff = -1;
  openal::alGetSourcef(s->id, AL_REFERENCE_DISTANCE, &ref);
  openal::alGetSourcef(s->id, AL_ROLLOFF_FACTOR, &rolloff);
  EXPECT_EQ(ref, 0.0f);
  EXPECT_EQ(rolloff, 1.0f);
  EXPECT_EQ(relative(), AL_TRUE);
  const float p[3] = {1, 2, 3};
  SetSourcePosition(s, p);
  EXPECT_EQ(relative(), AL_FALSE);
  float q[3];
  openal::alGetSource3f(s->id, AL_POSITION, &q[0], &q[1], &q[2]);
  EXPECT_EQ(std::vector<float>(q, q + 3), (std::vector<float>{1, 2, 3}));
  SetSourcePosition(s, nullptr);
  EXPECT_EQ(relative(), AL_TRUE);
  openal::alGetSource3f(s->id, AL_POSITION, &q[0], &q[1], &q[2]);
  EXPECT_EQ(std::vector<float>(q, q + 3), (std::vector<float>{0, 0, 0}));
  SetSourceVolume(s, 0.25f);
  SetSourcePitch(s, 1.5f);
  SetSourceRange(s, 42.0f);
  ALfloat gain, pitch, range;
  openal::alGetSourcef(s->id, AL_GAIN, &gain);
  openal::alGetSourcef(s->id, AL_PITCH, &pitch);
  openal::alGetSourcef(s->id, AL_MAX_DISTANCE, &range);
  EXPECT_EQ(gain, 0.25f);
  EXPECT_EQ(pitch, 1.5f);
  EXPECT_EQ(range, 42.0f);
  EXPECT_EQ(CreateSource(nullptr, 0), nullptr);
  ExpectClean();
}

TEST_F(SourceMix, LiveSourcesDropIdleSourcesNobodyHolds) {
  Ref<TSound> tone = Tone(4800);
  auto listed = [] {
    std::vector<TSource*> v;
    for (TSource* s : *LiveSources) v.push_back(s);
    return v;
  };
  // An unkept one-shot stays while it plays...
  PlaySound(tone, 0);
  Ref<TSource> held = tone->Cue();
  EXPECT_EQ(LiveSources->Count(), 2u);
  EXPECT_EQ(LiveSources->First(), held.Get());  // newest first
  EXPECT_EQ(RefCount(held), 2);                 // the list and this test

  // ...and goes at the first creation after it has finished; a held source
  // stays though idle.
  Render(MixRate / 2);
  Ref<TSource> next = tone->Cue();
  EXPECT_EQ(listed(), (std::vector<TSource*>{next, held}));

  // A cued source that was never played and is not held goes at the next
  // creation, and so does a paused one; a playing one stays.
  tone->Cue();
  EXPECT_EQ(LiveSources->Count(), 3u);
  Ref<TSource> paused = tone->Play();
  EXPECT_EQ(listed(), (std::vector<TSource*>{paused, next, held}));
  paused->Pause();
  paused = nullptr;
  Ref<TSource> playing = PlaySound(tone, SOURCE_LOOP);
  EXPECT_EQ(listed(), (std::vector<TSource*>{playing, next, held}));
  TSource* playing_ = playing;
  playing = nullptr;
  Ref<TSource> last = tone->Cue();
  EXPECT_EQ(listed(), (std::vector<TSource*>{last, playing_, next, held}));
  EXPECT_EQ(playing_->GetState(), SOURCE_PLAYING);
  ExpectClean();
}

TEST_F(SourceMix, SourceKeepsItsSoundAlive) {
  Ref<TSound> tone = Tone(4800);
  Ref<TSource> s = tone->Play();
  const ALuint buffer = tone->buffer;
  tone = nullptr;
  EXPECT_EQ(openal::alIsBuffer(buffer), AL_TRUE);
  Render(MixRate / 2);
  s = nullptr;
  LiveSources->Clear();
  EXPECT_EQ(openal::alIsBuffer(buffer), AL_FALSE);
  ExpectClean();
}

// Sounds and sources can outlive a stop of audio. A later start hands out the
// same OpenAL numbers again, so the old objects must leave those alone: their
// release deletes nothing, their methods do nothing, and the purge of the
// live list drops them.
TEST_F(SourceMix, ObjectsOfAnEarlierStartLeaveTheNewOnesAlone) {
  Ref<TSound> oldTone = Tone(MixRate);
  Ref<TSource> oldSource = oldTone->Play(SOURCE_LOOP);
  StartLoopback();
  Ref<TSound> tone = Tone(MixRate);
  Ref<TSource> source = tone->Play(SOURCE_LOOP);
  ASSERT_TRUE(tone->InRunningAudio());
  EXPECT_FALSE(oldTone->InRunningAudio());
  EXPECT_FALSE(oldSource->InRunningAudio());

  // The old source's methods reach nothing, whatever number it carries.
  oldSource->Stop();
  oldSource->SetVolume(0.0f);
  EXPECT_EQ(oldSource->GetState(), SOURCE_STOPPED);
  EXPECT_EQ(source->GetState(), SOURCE_PLAYING);
  EXPECT_GT(Level(Measure()), 0.1);

  // A source of the old sound plays silence instead of another's buffer.
  Ref<TSource> ofOld = oldTone->Cue();
  EXPECT_TRUE(ofOld->InRunningAudio());
  ALint bound = -1;
  openal::alGetSourcei(ofOld->id, AL_BUFFER, &bound);
  EXPECT_EQ(bound, 0);
  ofOld = nullptr;

  // Releasing the old objects deletes nothing of the new start.
  const ALuint buffer = tone->buffer, id = source->id;
  oldSource = nullptr;
  oldTone = nullptr;
  tone->Cue();  // the purge drops the old source, idle and unheld
  EXPECT_EQ(openal::alIsBuffer(buffer), AL_TRUE);
  EXPECT_EQ(openal::alIsSource(id), AL_TRUE);
  EXPECT_EQ(source->GetState(), SOURCE_PLAYING);
  for (TSource* s : *LiveSources) EXPECT_TRUE(s->InRunningAudio());
  ExpectClean();
}
