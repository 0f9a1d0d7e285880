#pragma once
#include <AL/al.h>

#include <string>
#include <vector>

#include "core/ForwardRef.h"
#include "core/List.h"
#include "core/Object.h"

class TSound;
class TSource;
class TEntity;


// Flags of a new source: bit 0 loops. SOURCE_EAX is accepted and ignored
// (reverb sends follow the reverb switch, not the flag).
constexpr int SOURCE_LOOP = 1;
constexpr int SOURCE_EAX = 2;
// Answers of TSource::GetState.
constexpr int SOURCE_STOPPED = 0;
constexpr int SOURCE_PLAYING = 1;
constexpr int SOURCE_PAUSED = 2;

// One OpenAL buffer filled from a WAV or Ogg Vorbis file.
class TSound : public Object {
public:
  // Starts audio and generates the buffer (none while audio is disabled).
  TSound();
  // Deletes the buffer while audio runs.
  ~TSound() override;

  // Decodes a sound file (a path or stream URL); Null when it cannot be read
  // or decoded, or its sample format cannot be played. Logs nothing.
  static Ref<TSound> Load(const std::string& url);
  // A new source of this sound, already playing.
  virtual Ref<TSource> Play(int flags = 0);
  // A new source of this sound, set up but silent until played, so that its
  // volume, range and position can be set first.
  virtual Ref<TSource> Cue(int flags = 0);

  // True while `buffer` names this sound's buffer: made under the running
  // start of audio (not under one that was stopped since).
  bool InRunningAudio() const;

  ALuint buffer = 0;
  // The cache key once the engine's LoadSound has cached it; "" otherwise.
  std::string name;
  // The start of audio the buffer was made under (AudioGeneration).
  int generation = 0;
};

// One voice playing a sound once or in a loop, at the listener or at a point
// of the world. While audio is disabled a source has no OpenAL source and
// every method does nothing (GetState answers SOURCE_STOPPED); so it is for a
// source made before audio was stopped and started again.
class TSource : public Object {
public:
  TSource();
  ~TSource() override;

  // A new source for sound, head-relative at the listener; Null for a Null
  // sound. Bit 0 of flags (SOURCE_LOOP) makes it loop.
  static Ref<TSource> Create(TSound* sound, int flags = 0);

  // Continues a paused source (or starts a stopped one).
  virtual void Resume();
  // Starts from the beginning, also when playing or paused.
  virtual void Play();
  virtual void Pause();
  virtual void Stop();
  // SOURCE_PLAYING, SOURCE_PAUSED or SOURCE_STOPPED (also never played).
  virtual int GetState();
  // Linear gain, 1.0 as recorded.
  virtual void SetVolume(float volume);
  // Speed factor, 1.0 normal.
  virtual void SetPitch(float pitch);
  // A world position (x, y, z), or null to follow the listener again.
  virtual void SetPosition(const float* position);
  // The distance at which the source has faded linearly to silence.
  virtual void SetRange(float range);
  // Velocity (x, y, z) for the Doppler effect.
  virtual void SetVelocity(const float* velocity);
  // 1 loops, 0 plays once.
  virtual void SetLooping(int mode);

  // True while `id` names this source: made under the running start of audio.
  bool InRunningAudio() const;

  // The source's link in LiveSources.
  Ref<TLink<TSource>> link;
  Ref<TSound> sound;
  ALuint id = 0;
  // The start of audio the OpenAL source was made under (AudioGeneration).
  int generation = 0;
};

// Every source created and not yet dropped, newest first. A new source drops
// the listed sources that nobody else holds and that are not playing.
extern TList<TSource>* LiveSources;

// The audio module's start-up: builds the reverb presets and the list of live
// sources. Runs once; later calls return at once.
void InitAudio();

// The entity layer's sound entries (EntityHooks.emitSound, updateSources and
// stopSources; see entity/EntityHooks.h), filled in by the engine's start-up.
ForwardRef<TSource> EmitEntitySound(TEntity* entity, TSound* sound, float range, float volume, int flags);
class TBody;
// Keeps sounds as the body's impact sounds (TBody::SetImpactSound). Returns 0.
int SetBodyImpactSound(TBody* body, std::vector<Ref<TSound>> sounds);
// TEntity::EmitSound, the new source handed out as one.
Ref<TSource> EmitSound(TEntity* entity, TSound* sound, float range = 0, float volume = 1, int flags = 0);
void UpdateEntitySources(TList<TSource>& sources, const float* position);
void StopEntitySources(TList<TSource>& sources);

// Plays a sound; the new source, or Null for a Null sound.
Ref<TSource> PlaySound(TSound* sound, int flags = 0);
// A new source of sound (TSource::Create).
Ref<TSource> CreateSource(TSound* sound, int flags = 0);
int SetSourceRange(TSource* source, float range);
int SetSourceVolume(TSource* source, float volume);
int SetSourcePitch(TSource* source, float pitch);
int SetSourcePosition(TSource* source, const float* position);
int GetSourceState(TSource* source);
int PlaySource(TSource* source);
int PauseSource(TSource* source);
int ResumeSource(TSource* source);
int StopSource(TSource* source);
