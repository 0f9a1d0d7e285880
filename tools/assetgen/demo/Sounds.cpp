#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "Generator.h"
#include "Output.h"
#include "Random.h"
#include "assetgen/formats/Ogg.h"
#include "assetgen/formats/Wav.h"

// The demo's sounds, synthesised from seeded noise and decaying partials:
// four footsteps on dirt, the flashlight's click, three impacts of wooden
// crates (two WAV, one Ogg), the wind (an Ogg loop) and the stream (a WAV
// loop). The loops are seamless: their filters run twice round the loop, so
// the second pass starts in the state the end of the loop leaves.
namespace demoassets {

namespace {

constexpr int kRate = 22050;
constexpr float kTau = 6.2831853f;

float Seconds(size_t i) { return float(i) / float(kRate); }

// A one-pole low-pass filter with a cut-off in hertz.
struct LowPass {
  explicit LowPass(float hz) : a(1.0f - std::exp(-kTau * hz / float(kRate))) {}
  float operator()(float x) { return s += a * (x - s); }
  void SetCutoff(float hz) { a = 1.0f - std::exp(-kTau * hz / float(kRate)); }
  float a, s = 0.0f;
};

assetgen::SoundData Mono(std::vector<float> samples) {
  assetgen::SoundData s;
  s.channels = 1;
  s.rate = kRate;
  s.samples = std::move(samples);
  return s;
}

// Scales the samples so that the loudest reaches `peak`.
void Normalise(std::vector<float>& v, float peak) {
  float m = 0.0f;
  for (float x : v) m = std::max(m, std::fabs(x));
  if (m > 0.0f)
    for (float& x : v) x *= peak / m;
}

std::vector<float> Footstep(uint64_t seed) {
  Rng rng(seed);
  const size_t n = size_t(0.3f * kRate);
  std::vector<float> v(n);
  LowPass crunchLow(rng.Range(1800.0f, 2800.0f)), crunchHigh(rng.Range(250.0f, 400.0f));
  const float thump = rng.Range(70.0f, 110.0f), decay = rng.Range(0.04f, 0.07f);
  float click = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const float t = Seconds(i);
    const float env = std::min(t / 0.004f, 1.0f) * std::exp(-t / decay);
    const float noise = rng.Range(-1.0f, 1.0f);
    const float low = crunchLow(noise);
    float x = (low - crunchHigh(low)) * env * 2.5f;
    x += 0.7f * std::sin(kTau * thump * t) * std::exp(-t / 0.03f);
    // Grit: small stones giving way under the foot.
    if (rng.Float() < 0.006f * env) click = rng.Range(-0.6f, 0.6f);
    x += click;
    click *= 0.6f;
    v[i] = x;
  }
  Normalise(v, 0.8f);
  return v;
}

std::vector<float> SwitchClick() {
  Rng rng(0xC11C);
  const size_t n = size_t(0.1f * kRate);
  std::vector<float> v(n);
  LowPass body(900.0f);
  for (size_t i = 0; i < n; ++i) {
    const float t = Seconds(i);
    float x = 0.0f;
    for (float at : {0.0f, 0.034f}) {
      const float dt = t - at;
      if (dt < 0.0f) continue;
      const float noise = rng.Range(-1.0f, 1.0f);
      x += (noise - body(noise)) * std::exp(-dt / 0.0015f);
      x += 0.6f * std::sin(kTau * 3100.0f * dt) * std::exp(-dt / 0.005f);
    }
    v[i] = x;
  }
  Normalise(v, 0.7f);
  return v;
}

// A wooden box hitting the ground: a knock and the box's ringing partials.
std::vector<float> WoodImpact(uint64_t seed) {
  Rng rng(seed);
  const size_t n = size_t(0.5f * kRate);
  std::vector<float> v(n);
  const float base = rng.Range(150.0f, 230.0f);
  const float ratio[4] = {1.0f, 2.17f, 3.6f, 5.9f};
  const float decay[4] = {0.12f, 0.075f, 0.045f, 0.025f};
  const float amp[4] = {1.0f, 0.6f, 0.4f, 0.25f};
  float phase[4];
  for (float& p : phase) p = rng.Range(0.0f, kTau);
  LowPass knock(3000.0f);
  for (size_t i = 0; i < n; ++i) {
    const float t = Seconds(i);
    float x = knock(rng.Range(-1.0f, 1.0f)) * std::exp(-t / 0.006f) * 3.0f;
    for (int k = 0; k < 4; ++k) x += amp[k] * std::sin(kTau * base * ratio[k] * t + phase[k]) * std::exp(-t / decay[k]);
    v[i] = x;
  }
  Normalise(v, 0.9f);
  return v;
}

// Runs `sample` twice round a loop of n samples and keeps the second pass,
// in which every filter starts where the first pass left it.
std::vector<float> Loop(size_t n, const std::function<float(size_t i)>& sample) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) sample(i);
  for (size_t i = 0; i < n; ++i) v[i] = sample(i);
  return v;
}

std::vector<float> WhiteNoise(size_t n, uint64_t seed) {
  Rng rng(seed);
  std::vector<float> v(n);
  for (float& x : v) x = rng.Range(-1.0f, 1.0f);
  return v;
}

std::vector<float> Wind() {
  const size_t n = size_t(8.0f * kRate);
  const std::vector<float> noise = WhiteNoise(n, 0x3191D);
  LowPass low1(400.0f), low2(400.0f), howl(900.0f), howlBase(500.0f);
  const float loop = float(n) / float(kRate);
  std::vector<float> v = Loop(n, [&](size_t i) {
    // Gusts: slow swells whose periods divide the loop.
    const float t = Seconds(i) / loop;
    const float gust = 0.5f + 0.3f * std::sin(kTau * 2.0f * t) + 0.2f * std::sin(kTau * 5.0f * t + 1.1f);
    low1.SetCutoff(250.0f + 450.0f * gust);
    low2.SetCutoff(250.0f + 450.0f * gust);
    const float rush = low2(low1(noise[i]));
    const float h = howl(noise[i]);
    const float whistle = h - howlBase(h);
    return (rush * 2.2f + whistle * 0.35f * gust) * (0.35f + 0.65f * gust);
  });
  Normalise(v, 0.7f);
  return v;
}

std::vector<float> Stream() {
  const size_t n = size_t(4.0f * kRate);
  Rng rng(0x57EA);
  const std::vector<float> noise = WhiteNoise(n, 0x57EB);
  // Bubbles: short rising tones at random places, wrapped round the loop.
  std::vector<float> bubbles(n, 0.0f);
  for (int b = 0; b < 90; ++b) {
    const size_t at = size_t(rng.Int(0, int(n) - 1));
    const float f0 = rng.Range(350.0f, 800.0f), rise = rng.Range(1.3f, 2.2f);
    const float length = rng.Range(0.015f, 0.045f), amp = rng.Range(0.1f, 0.35f);
    float phase = 0.0f;
    for (size_t k = 0; k < size_t(length * kRate); ++k) {
      const float t = Seconds(k) / length;
      phase += kTau * f0 * (1.0f + (rise - 1.0f) * t) / float(kRate);
      bubbles[(at + k) % n] += amp * std::sin(phase) * std::sin(3.1415927f * t);
    }
  }
  LowPass high(1800.0f), low(220.0f);
  const float loop = float(n) / float(kRate);
  std::vector<float> v = Loop(n, [&](size_t i) {
    const float t = Seconds(i) / loop;
    const float h = high(noise[i]);
    const float swell = 0.8f + 0.2f * std::sin(kTau * 3.0f * t);
    return (h - low(h)) * swell + bubbles[i];
  });
  Normalise(v, 0.6f);
  return v;
}

std::vector<uint8_t> Ogg(std::vector<float> samples, const std::string& title) {
  assetgen::OggOptions options;
  options.comments = {{"TITLE", title}};
  return assetgen::WriteOggVorbis(Mono(std::move(samples)), options);
}

}  // namespace

void WriteSounds(AssetOutput& out) {
  for (int i = 1; i <= 4; ++i)
    out.Pack("footstep_dirt" + std::to_string(i) + ".wav", assetgen::WriteWav(Mono(Footstep(0xF00700u + i))));
  out.Pack("flashlightswitch.wav", assetgen::WriteWav(Mono(SwitchClick())));
  out.Pack("impact_wood1.wav", assetgen::WriteWav(Mono(WoodImpact(0x1A1))));
  out.Pack("impact_wood2.wav", assetgen::WriteWav(Mono(WoodImpact(0x1A2))));
  out.Pack("impact_wood3.ogg", Ogg(WoodImpact(0x1A3), "impact"));
  out.Write("data/sounds/wind_loop.ogg", Ogg(Wind(), "wind"));
  out.Write("data/sounds/stream_loop.wav", assetgen::WriteWav(Mono(Stream())));
}

}  // namespace demoassets
