/*
 * Reverb runs through a single auxiliary effect slot: EnableEAX binds the extension, then makes
 * the slot and one effect per classic environment, and EAXEffect loads one of those effects into
 * the slot and points the live sources at it. Sources created later join by themselves, because
 * TSource::Create consults EAXEnabled and AL_EFFECT_SLOT. All the state here belongs to one start
 * of audio. EAXEnabled, EAXSupported and EnableEAX therefore first call ForgetStateOfOldContext,
 * so that object names from a destroyed context are not used again.
 */
#include "audio/Reverb.h"

#include <algorithm>
#include <cmath>

#include "audio/OpenAL.h"
#include "audio/Sound.h"
#include "core/Library.h"

namespace openal {
// The stub is instantiated per pointer type, so each pointer can be called with its own signature
// before it is bound.
#define OPENAL_DEFINE_POINTER(name, type) type name = &UnboundEntry<type>::Call;
OPENAL_EFX_FUNCTIONS(OPENAL_DEFINE_POINTER)
#undef OPENAL_DEFINE_POINTER
}  // namespace openal

ALuint AL_EFFECT_SLOT = 0;
int EAXEnabled_ = 0;
int EAXInitialized = 0;

#define REVERB_DEFINE_EFFECT(effect, preset) ALuint effect = 0;
REVERB_CLASSIC_EFFECTS(REVERB_DEFINE_EFFECT)
#undef REVERB_DEFINE_EFFECT

namespace {

// -1 means the device has not been asked yet; 0 and 1 are its kept answer.
int supportedState = -1;
ALuint currentEffect = 0;
float currentGain = 1.0f;
// The start of audio the slot, the effects and the answers above belong to
// (0 while audio is not running). They die with its context, so a new start
// begins the reverb state afresh, even when the new context happens to get
// the old one's address.
int stateGeneration = 0;

// Compares the start this state was built under with the one running now, and resets everything
// when they differ. The names are only zeroed, not deleted: their context is gone, and the same
// numbers may name other objects in the new one.
void ForgetStateOfOldContext() {
  const int running = ALContext ? AudioGeneration() : 0;
  if (stateGeneration == running) return;
  stateGeneration = running;
  supportedState = -1;
  currentEffect = 0;
  currentGain = 1.0f;
  AL_EFFECT_SLOT = 0;
  EAXEnabled_ = 0;
  EAXInitialized = 0;
#define REVERB_RESET_EFFECT(effect, preset) effect = 0;
  REVERB_CLASSIC_EFFECTS(REVERB_RESET_EFFECT)
#undef REVERB_RESET_EFFECT
}

// Linear gain of a level in mB.
float Gain(float millibels) { return float(std::pow(10.0, double(millibels) / 2000.0)); }

// The range check matters because a refused value would leave the effect's default in place
// instead of the nearest legal setting.
void SetFloat(ALuint effect, ALenum param, float value, float lo, float hi) {
  openal::alEffectf(effect, param, std::clamp(value, lo, hi));
}

void SetPan(ALuint effect, ALenum param, const std::array<float, 3>& pan) {
  // EFX accepts pan vectors of length 1 at most.
  float v[3] = {pan[0], pan[1], pan[2]};
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // Only longer vectors are scaled: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8), while a
  // shorter one keeps its length, which carries the strength of the pan.
  if (len > 1.0f)
    for (float& c : v) c /= len;
  openal::alEffectfv(effect, param, v);
}

// Sets send 0 of the live sources, unfiltered; passing AL_EFFECTSLOT_NULL disconnects them.
// Sources from an earlier start are skipped, since their ids may now belong to other sources.
void ConnectLiveSources(ALuint slot) {
  if (!LiveSources) return;
  for (TSource* s : *LiveSources)
    if (s && s->InRunningAudio()) openal::alSource3i(s->id, AL_AUXILIARY_SEND_FILTER, ALint(slot), 0, AL_FILTER_NULL);
}

}  // namespace

int EAXEnabled() {
  ForgetStateOfOldContext();
  return EAXEnabled_;
}

int EAXSupported() {
  ForgetStateOfOldContext();
  // Returns before the answer is stored, so a query made while audio is stopped does not settle
  // the result for a later start.
  if (!ALDevice) return 0;
  if (supportedState == -1)
    supportedState = openal::alcIsExtensionPresent(ALDevice, ALC_EXT_EFX_NAME) ? 1 : 0;
  return supportedState;
}

// Requires the EFX pointers to be bound, as EnableEAX does before calling it; otherwise
// alGenEffects is still the raising stub. The caller owns the returned name.
ALuint CreateEAXEffect(const EAXREVERBPROPERTIES* e) {
  if (!e || !ALContext) return 0;
  ALuint effect = 0;
  openal::alGenEffects(1, &effect);
  if (effect == 0) return 0;
  openal::alEffecti(effect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
  // Values outside the extension's ranges would be refused (and leave an
  // error behind), so each is held to its range.
  const float size = e->flEnvironmentSize;
  // Inverse of EnvironmentSize in the preset table: size 2 gives 8 / 16 = 0.5, while size 7.5
  // gives about 26.4 and is held to 1.
  SetFloat(effect, AL_EAXREVERB_DENSITY, size * size * size / 16.0f, AL_EAXREVERB_MIN_DENSITY,
           AL_EAXREVERB_MAX_DENSITY);
  SetFloat(effect, AL_EAXREVERB_DIFFUSION, e->flEnvironmentDiffusion, AL_EAXREVERB_MIN_DIFFUSION,
           AL_EAXREVERB_MAX_DIFFUSION);
  // Levels go from mB to linear: -1000 mB becomes 10^-0.5, about 0.316.
  SetFloat(effect, AL_EAXREVERB_GAIN, Gain(float(e->lRoom)), AL_EAXREVERB_MIN_GAIN,
           AL_EAXREVERB_MAX_GAIN);
  SetFloat(effect, AL_EAXREVERB_GAINHF, Gain(float(e->lRoomHF)), AL_EAXREVERB_MIN_GAINHF,
           AL_EAXREVERB_MAX_GAINHF);
  SetFloat(effect, AL_EAXREVERB_GAINLF, Gain(float(e->lRoomLF)), AL_EAXREVERB_MIN_GAINLF,
           AL_EAXREVERB_MAX_GAINLF);
  SetFloat(effect, AL_EAXREVERB_DECAY_TIME, e->flDecayTime, AL_EAXREVERB_MIN_DECAY_TIME,
           AL_EAXREVERB_MAX_DECAY_TIME);
  SetFloat(effect, AL_EAXREVERB_DECAY_HFRATIO, e->flDecayHFRatio, AL_EAXREVERB_MIN_DECAY_HFRATIO,
           AL_EAXREVERB_MAX_DECAY_HFRATIO);
  SetFloat(effect, AL_EAXREVERB_DECAY_LFRATIO, e->flDecayLFRatio, AL_EAXREVERB_MIN_DECAY_LFRATIO,
           AL_EAXREVERB_MAX_DECAY_LFRATIO);
  SetFloat(effect, AL_EAXREVERB_REFLECTIONS_GAIN, Gain(float(e->lReflections)),
           AL_EAXREVERB_MIN_REFLECTIONS_GAIN, AL_EAXREVERB_MAX_REFLECTIONS_GAIN);
  SetFloat(effect, AL_EAXREVERB_REFLECTIONS_DELAY, e->flReflectionsDelay,
           AL_EAXREVERB_MIN_REFLECTIONS_DELAY, AL_EAXREVERB_MAX_REFLECTIONS_DELAY);
  SetPan(effect, AL_EAXREVERB_REFLECTIONS_PAN, e->vReflectionsPan);
  SetFloat(effect, AL_EAXREVERB_LATE_REVERB_GAIN, Gain(float(e->lReverb)),
           AL_EAXREVERB_MIN_LATE_REVERB_GAIN, AL_EAXREVERB_MAX_LATE_REVERB_GAIN);
  SetFloat(effect, AL_EAXREVERB_LATE_REVERB_DELAY, e->flReverbDelay,
           AL_EAXREVERB_MIN_LATE_REVERB_DELAY, AL_EAXREVERB_MAX_LATE_REVERB_DELAY);
  SetPan(effect, AL_EAXREVERB_LATE_REVERB_PAN, e->vReverbPan);
  SetFloat(effect, AL_EAXREVERB_ECHO_TIME, e->flEchoTime, AL_EAXREVERB_MIN_ECHO_TIME,
           AL_EAXREVERB_MAX_ECHO_TIME);
  SetFloat(effect, AL_EAXREVERB_ECHO_DEPTH, e->flEchoDepth, AL_EAXREVERB_MIN_ECHO_DEPTH,
           AL_EAXREVERB_MAX_ECHO_DEPTH);
  SetFloat(effect, AL_EAXREVERB_MODULATION_TIME, e->flModulationTime,
           AL_EAXREVERB_MIN_MODULATION_TIME, AL_EAXREVERB_MAX_MODULATION_TIME);
  SetFloat(effect, AL_EAXREVERB_MODULATION_DEPTH, e->flModulationDepth,
           AL_EAXREVERB_MIN_MODULATION_DEPTH, AL_EAXREVERB_MAX_MODULATION_DEPTH);
  SetFloat(effect, AL_EAXREVERB_AIR_ABSORPTION_GAINHF, Gain(e->flAirAbsorptionHF),
           AL_EAXREVERB_MIN_AIR_ABSORPTION_GAINHF, AL_EAXREVERB_MAX_AIR_ABSORPTION_GAINHF);
  SetFloat(effect, AL_EAXREVERB_HFREFERENCE, e->flHFReference, AL_EAXREVERB_MIN_HFREFERENCE,
           AL_EAXREVERB_MAX_HFREFERENCE);
  SetFloat(effect, AL_EAXREVERB_LFREFERENCE, e->flLFReference, AL_EAXREVERB_MIN_LFREFERENCE,
           AL_EAXREVERB_MAX_LFREFERENCE);
  SetFloat(effect, AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, e->flRoomRolloffFactor,
           AL_EAXREVERB_MIN_ROOM_ROLLOFF_FACTOR, AL_EAXREVERB_MAX_ROOM_ROLLOFF_FACTOR);
  openal::alEffecti(effect, AL_EAXREVERB_DECAY_HFLIMIT,
                    (e->ulFlags & EAXREVERBFLAGS_DECAYHFLIMIT) ? AL_TRUE : AL_FALSE);
  return effect;
}

void EnableEAX() {
  ForgetStateOfOldContext();
  if (EAXEnabled_ || EAXInitialized) return;
  StartOpenAL();
  // StartOpenAL may just have opened a new context. Adopting its generation now keeps a later
  // check from wiping the slot and effects made below.
  ForgetStateOfOldContext();
  if (!EAXSupported()) return;
  EAXEnabled_ = 1;
  EAXInitialized = 1;
// Binding must precede the first EFX call below. A name the library lacks goes back to the stub,
// so no pointer from an earlier load survives.
#define EFX_BIND_POINTER(name, type)                                   \
  if (void* p = openal::alGetProcAddress(#name)) openal::name = reinterpret_cast<type>(p); \
  else openal::name = &UnboundEntry<type>::Call;
  OPENAL_EFX_FUNCTIONS(EFX_BIND_POINTER)
#undef EFX_BIND_POINTER
  openal::alGenAuxiliaryEffectSlots(1, &AL_EFFECT_SLOT);
#define REVERB_CREATE_EFFECT(effect, preset) effect = CreateEAXEffect(preset);
  REVERB_CLASSIC_EFFECTS(REVERB_CREATE_EFFECT)
#undef REVERB_CREATE_EFFECT
  // The slot holds no effect and is silent until EAXEffect picks one.
  openal::alAuxiliaryEffectSloti(AL_EFFECT_SLOT, AL_EFFECTSLOT_EFFECT, AL_EFFECTSLOT_NULL);
  openal::alAuxiliaryEffectSlotf(AL_EFFECT_SLOT, AL_EFFECTSLOT_GAIN, 0.0f);
}

void EAXEffect(ALuint effect, float gain) {
  StartOpenAL();
  if (!EAXSupported()) return;
  // Compared only after EAXSupported has dropped the state of an old context; otherwise a repeat
  // of the last call after a restart would be skipped, leaving the new context without reverb.
  if (effect == currentEffect && gain == currentGain) return;
  if (effect != 0) {
    EnableEAX();
    openal::alAuxiliaryEffectSloti(AL_EFFECT_SLOT, AL_EFFECTSLOT_EFFECT, ALint(effect));
    openal::alAuxiliaryEffectSlotf(AL_EFFECT_SLOT, AL_EFFECTSLOT_GAIN, gain);
    ConnectLiveSources(AL_EFFECT_SLOT);
    // EnableEAX returns early once initialized, so switching back on after an effect 0 call relies
    // on this line to make new sources connect too.
    EAXEnabled_ = 1;
  } else {
    // The slot keeps its effect and gain; reverb stops because no live source feeds it any more.
    ConnectLiveSources(AL_EFFECTSLOT_NULL);
    EAXEnabled_ = 0;
  }
  currentEffect = effect;
  currentGain = gain;
}
