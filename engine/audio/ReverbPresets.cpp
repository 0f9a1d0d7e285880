#include "audio/ReverbPresets.h"

#include <utility>

// The EFX preset header describes each environment as a brace list in the EFX
// layout (linear gains); its own struct is not needed, only the lists.
#define EFXEAXREVERBPROPERTIES_DEFINED
#include <AL/efx-presets.h>

Ref<EAXREVERBPROPERTIES> EAXREVERBPROPERTIES::Create(
    int environment, float environmentSize, float environmentDiffusion, int room, int roomHF,
    int roomLF, float decayTime, float decayHFRatio, float decayLFRatio, int reflections,
    float reflectionsDelay, float reflectionsPanX, float reflectionsPanY, float reflectionsPanZ,
    int reverb, float reverbDelay, float reverbPanX, float reverbPanY, float reverbPanZ,
    float echoTime, float echoDepth, float modulationTime, float modulationDepth,
    float airAbsorptionHF, float hfReference, float lfReference, float roomRolloffFactor,
    int flags) {
  Ref<EAXREVERBPROPERTIES> p(new EAXREVERBPROPERTIES);
  p->ulEnvironment = environment;
  p->flEnvironmentSize = environmentSize;
  p->flEnvironmentDiffusion = environmentDiffusion;
  p->lRoom = room;
  p->lRoomHF = roomHF;
  p->lRoomLF = roomLF;
  p->flDecayTime = decayTime;
  p->flDecayHFRatio = decayHFRatio;
  p->flDecayLFRatio = decayLFRatio;
  p->lReflections = reflections;
  p->flReflectionsDelay = reflectionsDelay;
  p->vReflectionsPan = {reflectionsPanX, reflectionsPanY, reflectionsPanZ};
  p->lReverb = reverb;
  p->flReverbDelay = reverbDelay;
  p->vReverbPan = {reverbPanX, reverbPanY, reverbPanZ};
  p->flEchoTime = echoTime;
  p->flEchoDepth = echoDepth;
  p->flModulationTime = modulationTime;
  p->flModulationDepth = modulationDepth;
  p->flAirAbsorptionHF = airAbsorptionHF;
  p->flHFReference = hfReference;
  p->flLFReference = lfReference;
  p->flRoomRolloffFactor = roomRolloffFactor;
  p->ulFlags = flags;
  return p;
}

#define REVERB_DEFINE_PRESET(name, efx) Ref<EAXREVERBPROPERTIES> name;
REVERB_PRESETS(REVERB_DEFINE_PRESET)
#undef REVERB_DEFINE_PRESET

namespace {

// The shape of the EFX header's brace lists.
struct EfxValues {
  float density, diffusion, gain, gainHF, gainLF;
  float decayTime, decayHFRatio, decayLFRatio;
  float reflectionsGain, reflectionsDelay, reflectionsPan[3];
  float lateReverbGain, lateReverbDelay, lateReverbPan[3];
  float echoTime, echoDepth, modulationTime, modulationDepth;
  float airAbsorptionGainHF, hfReference, lfReference, roomRolloffFactor;
  int decayHFLimit;
};

// The same environment in the EAX layout.
struct EaxValues {
  int environment;
  float size, diffusion;
  int room, roomHF, roomLF;
  float decayTime, decayHFRatio, decayLFRatio;
  int reflections;
  float reflectionsDelay, reflectionsPan[3];
  int reverb;
  float reverbDelay, reverbPan[3];
  float echoTime, echoDepth, modulationTime, modulationDepth;
  float airAbsorptionHF, hfReference, lfReference, roomRolloffFactor;
  int flags;
};

// The table is converted at compile time, and the standard cube root and
// logarithm are not constant expressions on every compiler (clang refuses
// them), so these two compute them in plain arithmetic to double precision.

// Natural logarithm of a positive finite x: x = m * 2^e with m in
// [sqrt(1/2), sqrt(2)), then ln m = 2 atanh(s) with s = (m - 1) / (m + 1),
// |s| < 0.172, summed until the terms no longer change the result.
constexpr double ConstLn(double x) {
  constexpr double ln2 = 0.69314718055994530942;
  constexpr double sqrtHalf = 0.70710678118654752440;
  int e = 0;
  while (x >= 2 * sqrtHalf) x *= 0.5, ++e;
  while (x < sqrtHalf) x *= 2.0, --e;
  const double s = (x - 1.0) / (x + 1.0), s2 = s * s;
  double term = s, sum = 0.0;
  for (int k = 1; k < 200; k += 2) {
    const double next = sum + term / k;
    if (next == sum) break;
    sum = next;
    term *= s2;
  }
  return e * ln2 + 2.0 * sum;
}

// Cube root of a positive finite x by Newton's method from the power-of-two
// estimate, until the step stops moving the result.
constexpr double ConstCbrt(double x) {
  if (x <= 0.0) return 0.0;
  double y = 1.0;
  for (double t = x; t > 8.0; t *= 0.125) y *= 2.0;
  for (double t = x; t < 1.0; t *= 8.0) y *= 0.5;
  for (int i = 0; i < 100; ++i) {
    const double next = y - (y * y * y - x) / (3.0 * y * y);
    if (next == y) break;
    y = next;
  }
  return y;
}

// mB of a linear gain, rounded; silence is the EAX floor of -10000 mB.
constexpr double MillibelsExact(float gain) {
  constexpr double ln10 = 2.30258509299404568402;
  return gain <= 1e-5f ? -10000.0 : 2000.0 * (ConstLn(double(gain)) / ln10);
}
constexpr int Millibels(float gain) {
  const double mb = MillibelsExact(gain);
  return int(mb < 0 ? mb - 0.5 : mb + 0.5);
}

// EFX density is (size^3) / 16, capped at 1; the size of a capped density is
// the smallest that reaches it.
constexpr float EnvironmentSize(float density) { return float(ConstCbrt(16.0 * double(density))); }

constexpr EaxValues ToEax(int environment, const EfxValues& e) {
  return EaxValues{
      environment,
      EnvironmentSize(e.density),
      e.diffusion,
      Millibels(e.gain),
      Millibels(e.gainHF),
      Millibels(e.gainLF),
      e.decayTime,
      e.decayHFRatio,
      e.decayLFRatio,
      Millibels(e.reflectionsGain),
      e.reflectionsDelay,
      {e.reflectionsPan[0], e.reflectionsPan[1], e.reflectionsPan[2]},
      Millibels(e.lateReverbGain),
      e.lateReverbDelay,
      {e.lateReverbPan[0], e.lateReverbPan[1], e.lateReverbPan[2]},
      e.echoTime,
      e.echoDepth,
      e.modulationTime,
      e.modulationDepth,
      float(MillibelsExact(e.airAbsorptionGainHF)),
      e.hfReference,
      e.lfReference,
      e.roomRolloffFactor,
      e.decayHFLimit ? EAXREVERBFLAGS_DECAYHFLIMIT : 0,
  };
}

// The whole table, converted by the compiler from the EFX header's lists.
// Environments 0 to 25 are the classic ones in list order, the rest 26.
constexpr int EnvironmentOf(int index) {
  return index < ReverbClassicCount ? index : ReverbClassicCount;
}

#define REVERB_EFX_VALUES(name, efx) EfxValues efx,
constexpr EfxValues efxValues[] = {REVERB_PRESETS(REVERB_EFX_VALUES)};
#undef REVERB_EFX_VALUES
static_assert(sizeof efxValues / sizeof efxValues[0] == ReverbPresetCount);

template <size_t... I>
constexpr std::array<EaxValues, sizeof...(I)> ConvertAll(std::index_sequence<I...>) {
  return {ToEax(EnvironmentOf(int(I)), efxValues[I])...};
}
constexpr auto eaxValues = ConvertAll(std::make_index_sequence<ReverbPresetCount>{});
// The generic room is -1000 mB with -100 mB at high frequencies.
static_assert(eaxValues[0].room == -1000 && eaxValues[0].roomHF == -100);

#define REVERB_TABLE_ENTRY(name, efx) {#name, &name},
struct NamedGlobal {
  const char* name;
  Ref<EAXREVERBPROPERTIES>* global;
};
const NamedGlobal globals[] = {REVERB_PRESETS(REVERB_TABLE_ENTRY)};
#undef REVERB_TABLE_ENTRY

}  // namespace

ReverbPresetEntry ReverbPreset(int i) {
  if (i < 0 || i >= ReverbPresetCount) return {nullptr, nullptr};
  return {globals[i].name, globals[i].global->Get()};
}

void InitReverbPresets() {
  static bool done = false;
  if (done) return;
  done = true;
  for (int i = 0; i < ReverbPresetCount; ++i) {
    const EaxValues& v = eaxValues[size_t(i)];
    *globals[i].global = EAXREVERBPROPERTIES::Create(
        v.environment, v.size, v.diffusion, v.room, v.roomHF, v.roomLF, v.decayTime,
        v.decayHFRatio, v.decayLFRatio, v.reflections, v.reflectionsDelay, v.reflectionsPan[0],
        v.reflectionsPan[1], v.reflectionsPan[2], v.reverb, v.reverbDelay, v.reverbPan[0],
        v.reverbPan[1], v.reverbPan[2], v.echoTime, v.echoDepth, v.modulationTime,
        v.modulationDepth, v.airAbsorptionHF, v.hfReference, v.lfReference,
        v.roomRolloffFactor, v.flags);
  }
}
