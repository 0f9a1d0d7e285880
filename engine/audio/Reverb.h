#pragma once
#include <AL/al.h>
#include <AL/efx.h>

#include "audio/ReverbPresets.h"

// Environmental reverb through OpenAL's EFX extension: one auxiliary effect
// slot, one reverb effect per classic environment, and a switch that connects
// every live source's first auxiliary send to the slot.

// The 33 entry points of the EFX extension: X(name, pointer type). They hold
// the unbound stub until EnableEAX binds them through alGetProcAddress.
#define OPENAL_EFX_FUNCTIONS(X) \
  X(alGenEffects, LPALGENEFFECTS) \
  X(alDeleteEffects, LPALDELETEEFFECTS) \
  X(alIsEffect, LPALISEFFECT) \
  X(alEffecti, LPALEFFECTI) \
  X(alEffectiv, LPALEFFECTIV) \
  X(alEffectf, LPALEFFECTF) \
  X(alEffectfv, LPALEFFECTFV) \
  X(alGetEffecti, LPALGETEFFECTI) \
  X(alGetEffectiv, LPALGETEFFECTIV) \
  X(alGetEffectf, LPALGETEFFECTF) \
  X(alGetEffectfv, LPALGETEFFECTFV) \
  X(alGenFilters, LPALGENFILTERS) \
  X(alDeleteFilters, LPALDELETEFILTERS) \
  X(alIsFilter, LPALISFILTER) \
  X(alFilteri, LPALFILTERI) \
  X(alFilteriv, LPALFILTERIV) \
  X(alFilterf, LPALFILTERF) \
  X(alFilterfv, LPALFILTERFV) \
  X(alGetFilteri, LPALGETFILTERI) \
  X(alGetFilteriv, LPALGETFILTERIV) \
  X(alGetFilterf, LPALGETFILTERF) \
  X(alGetFilterfv, LPALGETFILTERFV) \
  X(alGenAuxiliaryEffectSlots, LPALGENAUXILIARYEFFECTSLOTS) \
  X(alDeleteAuxiliaryEffectSlots, LPALDELETEAUXILIARYEFFECTSLOTS) \
  X(alIsAuxiliaryEffectSlot, LPALISAUXILIARYEFFECTSLOT) \
  X(alAuxiliaryEffectSloti, LPALAUXILIARYEFFECTSLOTI) \
  X(alAuxiliaryEffectSlotiv, LPALAUXILIARYEFFECTSLOTIV) \
  X(alAuxiliaryEffectSlotf, LPALAUXILIARYEFFECTSLOTF) \
  X(alAuxiliaryEffectSlotfv, LPALAUXILIARYEFFECTSLOTFV) \
  X(alGetAuxiliaryEffectSloti, LPALGETAUXILIARYEFFECTSLOTI) \
  X(alGetAuxiliaryEffectSlotiv, LPALGETAUXILIARYEFFECTSLOTIV) \
  X(alGetAuxiliaryEffectSlotf, LPALGETAUXILIARYEFFECTSLOTF) \
  X(alGetAuxiliaryEffectSlotfv, LPALGETAUXILIARYEFFECTSLOTFV)

namespace openal {
#define OPENAL_DECLARE_POINTER(name, type) extern type name;
OPENAL_EFX_FUNCTIONS(OPENAL_DECLARE_POINTER)
#undef OPENAL_DECLARE_POINTER
}  // namespace openal

// The auxiliary effect slot; 0 until EnableEAX makes it.
extern ALuint AL_EFFECT_SLOT;
// 1 while new and live sources send to the slot.
extern int EAXEnabled_;
// 1 once EnableEAX has bound the extension and made the slot and effects.
extern int EAXInitialized;

// The classic environments' effects, 0 until EnableEAX makes them.
#define REVERB_CLASSIC_EFFECTS(X) \
  X(AL_EAXEFFECT_GENERIC, REVERB_PRESET_GENERIC) \
  X(AL_EAXEFFECT_PADDEDCELL, REVERB_PRESET_PADDEDCELL) \
  X(AL_EAXEFFECT_ROOM, REVERB_PRESET_ROOM) \
  X(AL_EAXEFFECT_BATHROOM, REVERB_PRESET_BATHROOM) \
  X(AL_EAXEFFECT_LIVINGROOM, REVERB_PRESET_LIVINGROOM) \
  X(AL_EAXEFFECT_STONEROOM, REVERB_PRESET_STONEROOM) \
  X(AL_EAXEFFECT_AUDITORIUM, REVERB_PRESET_AUDITORIUM) \
  X(AL_EAXEFFECT_CONCERTHALL, REVERB_PRESET_CONCERTHALL) \
  X(AL_EAXEFFECT_CAVE, REVERB_PRESET_CAVE) \
  X(AL_EAXEFFECT_ARENA, REVERB_PRESET_ARENA) \
  X(AL_EAXEFFECT_HANGAR, REVERB_PRESET_HANGAR) \
  X(AL_EAXEFFECT_CARPETTEDHALLWAY, REVERB_PRESET_CARPETTEDHALLWAY) \
  X(AL_EAXEFFECT_HALLWAY, REVERB_PRESET_HALLWAY) \
  X(AL_EAXEFFECT_STONECORRIDOR, REVERB_PRESET_STONECORRIDOR) \
  X(AL_EAXEFFECT_ALLEY, REVERB_PRESET_ALLEY) \
  X(AL_EAXEFFECT_FOREST, REVERB_PRESET_FOREST) \
  X(AL_EAXEFFECT_CITY, REVERB_PRESET_CITY) \
  X(AL_EAXEFFECT_MOUNTAINS, REVERB_PRESET_MOUNTAINS) \
  X(AL_EAXEFFECT_QUARRY, REVERB_PRESET_QUARRY) \
  X(AL_EAXEFFECT_PLAIN, REVERB_PRESET_PLAIN) \
  X(AL_EAXEFFECT_PARKINGLOT, REVERB_PRESET_PARKINGLOT) \
  X(AL_EAXEFFECT_SEWERPIPE, REVERB_PRESET_SEWERPIPE) \
  X(AL_EAXEFFECT_UNDERWATER, REVERB_PRESET_UNDERWATER) \
  X(AL_EAXEFFECT_DRUGGED, REVERB_PRESET_DRUGGED) \
  X(AL_EAXEFFECT_DIZZY, REVERB_PRESET_DIZZY) \
  X(AL_EAXEFFECT_PSYCHOTIC, REVERB_PRESET_PSYCHOTIC)

#define REVERB_DECLARE_EFFECT(effect, preset) extern ALuint effect;
REVERB_CLASSIC_EFFECTS(REVERB_DECLARE_EFFECT)
#undef REVERB_DECLARE_EFFECT

// 1 while reverb sends are on.
int EAXEnabled();
// 1 when the open device offers "ALC_EXT_EFX", else 0 (also while audio is
// disabled). Asked of the device once; later answers are kept.
int EAXSupported();
// Binds the extension and makes the slot (holding no effect, silent) and the
// effects of the classic environments, once. Nothing without the extension.
void EnableEAX();
// A new EAX-reverb effect holding the environment, its levels converted from
// millibels to linear gains; 0 when no effect could be generated.
ALuint CreateEAXEffect(const EAXREVERBPROPERTIES* environment);
// Switches reverb on with an effect (such as AL_EAXEFFECT_HANGAR) and slot
// gain, connecting every live source to the slot; effect 0 switches it off
// and disconnects them. A call repeating the last effect and gain does
// nothing. Nothing without the extension.
void EAXEffect(ALuint effect, float gain);
