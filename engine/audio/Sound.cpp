#include "audio/Sound.h"

#include "core/Error.h"
#include <AL/efx.h>

#include "audio/AudioSample.h"
#include "audio/OpenAL.h"
#include "audio/Reverb.h"
#include "audio/ReverbPresets.h"
#include "entity/Entity.h"
#include "entity/WorldBase.h"
#include "physics/Body.h"


TList<TSource>* LiveSources = nullptr;

// The entity layer's sound entries (see EntityHooks.h).
ForwardRef<TSource> EmitEntitySound(TEntity* entity, TSound* sound, float range, float volume, int flags) {
  Ref<TSource> source = sound->Cue(flags);
  if (source) {
    source->SetVolume(volume);
    source->SetRange(range);
    if (range > 0) source->SetPosition(&entity->mat.tx);
    source->Play();
    if (!entity->sources) entity->sources = new TList<TSource>();
    entity->sources->AddFirst(source.Get());
  }
  if (!entity->emitsoundlistlink && entity->world)
    entity->emitsoundlistlink = entity->world->emitsoundlist.AddFirst(entity);
  return source;
}

Ref<TSource> EmitSound(TEntity* entity, TSound* sound, float range, float volume, int flags) {
  return NotNull(entity, "EmitSound")->EmitSound(sound, range, volume, flags).Get();
}

int SetBodyImpactSound(TBody* body, std::vector<Ref<TSound>> sounds) {
  return NotNull(body, "SetBodyImpactSound")->SetImpactSound(std::vector<ForwardRef<TSound>>(sounds.begin(), sounds.end()));
}

void UpdateEntitySources(TList<TSource>& sources, const float* position) {
  Ref<TLink<TSource>> l = sources.FirstLink();
  while (l) {
    Ref<TLink<TSource>> next = l->NextLink();
    TSource* s = l->Value();
    // Held by this list and the list of live sources only: nobody will play
    // it again.
    if (s && s->GetState() == SOURCE_STOPPED && RefCount(s) <= 2)
      l->Remove();
    else if (s)
      s->SetPosition(position);
    l = next;
  }
}

void StopEntitySources(TList<TSource>& sources) {
  for (TSource* s : sources)
    if (s) s->Stop();
}

void InitAudio() {
  static bool done = false;
  if (done) return;
  done = true;
  InitReverbPresets();
  // Never released: the sources it holds must not be destroyed by a static
  // destructor after OpenAL has gone.
  LiveSources = new TList<TSource>;
  LiveSources->Retain();
}

// ---- TSound -------------------------------------------------------------------

TSound::TSound() {
  StartOpenAL();
  if (ALContext) {
    openal::alGenBuffers(1, &buffer);
    generation = AudioGeneration();
  }
}

// Audio stopped since the buffer was made: the number may now name another
// sound's buffer, which must not be touched.
TSound::~TSound() {
  if (InRunningAudio()) openal::alDeleteBuffers(1, &buffer);
}

bool TSound::InRunningAudio() const { return buffer && ALContext && generation == AudioGeneration(); }

namespace {
// The OpenAL format of each playable sample format (big-endian ones after
// their conversion); 0 for a format that cannot be played.
ALenum OpenALFormat(int format) {
  switch (format) {
    case SF_MONO8: return AL_FORMAT_MONO8;
    case SF_MONO16LE:
    case SF_MONO16BE: return AL_FORMAT_MONO16;
    case SF_STEREO8: return AL_FORMAT_STEREO8;
    case SF_STEREO16LE:
    case SF_STEREO16BE: return AL_FORMAT_STEREO16;
    default: return 0;
  }
}
}  // namespace

Ref<TSound> TSound::Load(const std::string& url) {
  Ref<TAudioSample> sample = LoadAudioSample(url);
  if (!sample) return nullptr;
  const ALenum alFormat = OpenALFormat(sample->format);
  // A format outside the table would give a buffer without data: refuse it,
  // so that the caller reports the sound as not loaded.
  if (alFormat == 0) return nullptr;
  if (sample->format == SF_MONO16BE) sample = ConvertAudioSample(sample, SF_MONO16LE);
  else if (sample->format == SF_STEREO16BE) sample = ConvertAudioSample(sample, SF_STEREO16LE);
  if (!sample) return nullptr;

  Ref<TSound> sound(new TSound);
  if (sound->InRunningAudio()) {
    const int64_t bytes = int64_t(sample->length) * SampleFormatBytes(sample->format);
    openal::alBufferData(sound->buffer, alFormat, sample->samples(), ALsizei(bytes), sample->hertz);
  }
  return sound;
}

Ref<TSource> TSound::Cue(int flags) { return TSource::Create(this, flags); }

Ref<TSource> TSound::Play(int flags) {
  Ref<TSource> source = Cue(flags);
  if (source) source->Play();
  return source;
}

// ---- TSource ------------------------------------------------------------------

TSource::TSource() {
  StartOpenAL();
  InitAudio();
  // Drop the sources that only the list still holds and that are not playing
  // (finished, never played, or paused and forgotten). Removing the link
  // releases the last reference, which deletes the OpenAL source.
  for (auto it = LiveSources->begin(); it != LiveSources->end(); ++it) {
    TSource* s = *it;
    if (s && RefCount(s) == 1 && s->GetState() != SOURCE_PLAYING) it.link()->Remove();
  }
  link = LiveSources->AddFirst(this);
}

TSource::~TSource() {
  if (InRunningAudio()) openal::alDeleteSources(1, &id);
}

bool TSource::InRunningAudio() const { return id && ALContext && generation == AudioGeneration(); }

Ref<TSource> TSource::Create(TSound* sound, int flags) {
  if (!sound) return nullptr;
  Ref<TSource> source(new TSource);
  source->sound = sound;
  if (!ALContext) return source;
  openal::alGenSources(1, &source->id);
  source->generation = AudioGeneration();
  const ALuint id = source->id;
  // Head-relative at (0, 0, 0): the source plays at the listener until it is
  // given a position.
  openal::alSourcei(id, AL_SOURCE_RELATIVE, AL_TRUE);
  openal::alSourcef(id, AL_REFERENCE_DISTANCE, 0.0f);
  openal::alSourcef(id, AL_ROLLOFF_FACTOR, 1.0f);
  // A sound loaded before audio was stopped has no buffer here: silence.
  openal::alSourcei(id, AL_BUFFER, sound->InRunningAudio() ? ALint(sound->buffer) : 0);
  if (flags & SOURCE_LOOP) openal::alSourcei(id, AL_LOOPING, AL_TRUE);
  if (EAXEnabled() && AL_EFFECT_SLOT)
    openal::alSource3i(id, AL_AUXILIARY_SEND_FILTER, ALint(AL_EFFECT_SLOT), 0, AL_FILTER_NULL);
  return source;
}

void TSource::Play() {
  if (!InRunningAudio()) return;
  openal::alSourceStop(id);
  openal::alSourceRewind(id);
  openal::alSourcePlay(id);
}

void TSource::Resume() {
  if (InRunningAudio()) openal::alSourcePlay(id);
}

void TSource::Pause() {
  if (InRunningAudio()) openal::alSourcePause(id);
}

void TSource::Stop() {
  if (InRunningAudio()) openal::alSourceStop(id);
}

int TSource::GetState() {
  if (!InRunningAudio()) return SOURCE_STOPPED;
  ALint state = AL_INITIAL;
  openal::alGetSourcei(id, AL_SOURCE_STATE, &state);
  if (state == AL_PLAYING) return SOURCE_PLAYING;
  if (state == AL_PAUSED) return SOURCE_PAUSED;
  return SOURCE_STOPPED;
}

void TSource::SetVolume(float volume) {
  if (InRunningAudio()) openal::alSourcef(id, AL_GAIN, volume);
}

void TSource::SetPitch(float pitch) {
  if (InRunningAudio()) openal::alSourcef(id, AL_PITCH, pitch);
}

void TSource::SetRange(float range) {
  if (InRunningAudio()) openal::alSourcef(id, AL_MAX_DISTANCE, range);
}

void TSource::SetLooping(int mode) {
  if (InRunningAudio()) openal::alSourcei(id, AL_LOOPING, mode);
}

void TSource::SetPosition(const float* position) {
  if (!InRunningAudio()) return;
  if (!position) {
    openal::alSourcei(id, AL_SOURCE_RELATIVE, AL_TRUE);
    openal::alSource3f(id, AL_POSITION, 0.0f, 0.0f, 0.0f);
    return;
  }
  const float p[3] = {position[0], position[1], position[2]};
  openal::alSourcei(id, AL_SOURCE_RELATIVE, AL_FALSE);
  openal::alSource3f(id, AL_POSITION, p[0], p[1], p[2]);
}

void TSource::SetVelocity(const float* velocity) {
  if (!InRunningAudio() || !velocity) return;
  const float v[3] = {velocity[0], velocity[1], velocity[2]};
  openal::alSource3f(id, AL_VELOCITY, v[0], v[1], v[2]);
}

// ---- Free functions -------------------------------------------------------------

Ref<TSource> PlaySound(TSound* sound, int flags) { return sound ? sound->Play(flags) : nullptr; }
Ref<TSource> CreateSource(TSound* sound, int flags) { return TSource::Create(sound, flags); }
int SetSourceRange(TSource* source, float range) {
  NotNull(source, "SetSourceRange")->SetRange(range);
  return 0;
}
int SetSourceVolume(TSource* source, float volume) {
  NotNull(source, "SetSourceVolume")->SetVolume(volume);
  return 0;
}
int SetSourcePitch(TSource* source, float pitch) {
  NotNull(source, "SetSourcePitch")->SetPitch(pitch);
  return 0;
}
int SetSourcePosition(TSource* source, const float* position) {
  NotNull(source, "SetSourcePosition")->SetPosition(position);
  return 0;
}
int GetSourceState(TSource* source) { return NotNull(source, "GetSourceState")->GetState(); }
int PlaySource(TSource* source) { NotNull(source, "PlaySource")->Play(); return 0; }
int PauseSource(TSource* source) { NotNull(source, "PauseSource")->Pause(); return 0; }
int ResumeSource(TSource* source) { NotNull(source, "ResumeSource")->Resume(); return 0; }
int StopSource(TSource* source) { NotNull(source, "StopSource")->Stop(); return 0; }
