// The engine's hot math operations against glm, in the same run:
// 4x4 product, affine inverse, point transform between two spaces, slerp.
// Prints the time ratios (engine / glm) at the end.
//   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/release --target bench_math && build/release/bin/bench_math
// What still differs: the engine's inverse checks that the matrix is affine
// (raising "Assert failed" otherwise), glm's affineInverse checks nothing;
// glm's point transform multiplies the full 4x4 matrix by a four-component
// vector, the engine's uses the affine part only.
#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "core/Mat4.h"
#include "core/Quat.h"
#include "core/TForm.h"

namespace {
constexpr size_t kCount = 256;  // inputs cycled through, so nothing folds to a constant

struct Inputs {
  std::vector<TMat4> mats;
  std::vector<glm::mat4> gmats;
  std::vector<TVec3> points;
  std::vector<glm::vec3> gpoints;
  std::vector<TQuat> quats;
  std::vector<glm::quat> gquats;
  std::vector<float> weights;

  Inputs() {
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> u(-1, 1);
    for (size_t n = 0; n < kCount; ++n) {
      const TVec3 euler{u(gen) * 89, u(gen) * 180, u(gen) * 180};
      const TMat4 m = TMat4::FromTransRotScale(TVec3{u(gen) * 50, u(gen) * 50, u(gen) * 50},
                                               euler.ToQuat(), TVec3{1.5f + u(gen), 1, 2 + u(gen)});
      mats.push_back(m);
      gmats.push_back(glm::make_mat4(m.Pointer()));
      points.push_back(TVec3{u(gen) * 10, u(gen) * 10, u(gen) * 10});
      gpoints.push_back(glm::vec3(points.back().x, points.back().y, points.back().z));
      const TQuat q = TVec3{u(gen) * 89, u(gen) * 180, u(gen) * 180}.ToQuat();
      quats.push_back(q);
      gquats.push_back(glm::quat(q.w, q.x, q.y, q.z));
      weights.push_back((u(gen) + 1) / 2);
    }
  }
};

const Inputs& In() {
  static const Inputs inputs;
  return inputs;
}

void Mat4Times_Engine(benchmark::State& state) {
  const auto& in = In();
  size_t n = 0;
  for (auto _ : state) {
    TMat4 r = in.mats[n].Times(in.mats[(n + 1) % kCount]);
    benchmark::DoNotOptimize(r);
    n = (n + 1) % kCount;
  }
}
void Mat4Times_Glm(benchmark::State& state) {
  const auto& in = In();
  size_t n = 0;
  for (auto _ : state) {
    glm::mat4 r = in.gmats[n] * in.gmats[(n + 1) % kCount];
    benchmark::DoNotOptimize(r);
    n = (n + 1) % kCount;
  }
}

void AffineInverse_Engine(benchmark::State& state) {
  const auto& in = In();
  TMat4 r;
  size_t n = 0;
  for (auto _ : state) {
    in.mats[n].Inverse(&r);
    benchmark::DoNotOptimize(r);
    n = (n + 1) % kCount;
  }
}
void AffineInverse_Glm(benchmark::State& state) {
  const auto& in = In();
  size_t n = 0;
  for (auto _ : state) {
    glm::mat4 r = glm::affineInverse(in.gmats[n]);
    benchmark::DoNotOptimize(r);
    n = (n + 1) % kCount;
  }
}

// A point from one matrix's space into another's: into world space, then
// through the destination's affine inverse.
void TFormPoint_Engine(benchmark::State& state) {
  const auto& in = In();
  TVec3 r;
  size_t n = 0;
  for (auto _ : state) {
    TFormPointm(in.points[n], &in.mats[n], &in.mats[(n + 1) % kCount], &r);
    benchmark::DoNotOptimize(r);
    n = (n + 1) % kCount;
  }
}
void TFormPoint_Glm(benchmark::State& state) {
  const auto& in = In();
  size_t n = 0;
  for (auto _ : state) {
    const glm::vec4 world = in.gmats[n] * glm::vec4(in.gpoints[n], 1);
    glm::vec3 r = glm::vec3(glm::affineInverse(in.gmats[(n + 1) % kCount]) * world);
    benchmark::DoNotOptimize(r);
    n = (n + 1) % kCount;
  }
}

void Slerp_Engine(benchmark::State& state) {
  const auto& in = In();
  TQuat r;
  size_t n = 0;
  for (auto _ : state) {
    in.quats[n].Slerp(in.quats[(n + 1) % kCount], in.weights[n], &r);
    benchmark::DoNotOptimize(r);
    n = (n + 1) % kCount;
  }
}
void Slerp_Glm(benchmark::State& state) {
  const auto& in = In();
  size_t n = 0;
  for (auto _ : state) {
    glm::quat r = glm::slerp(in.gquats[n], in.gquats[(n + 1) % kCount], in.weights[n]);
    benchmark::DoNotOptimize(r);
    n = (n + 1) % kCount;
  }
}
}  // namespace

BENCHMARK(Mat4Times_Engine);
BENCHMARK(Mat4Times_Glm);
BENCHMARK(AffineInverse_Engine);
BENCHMARK(AffineInverse_Glm);
BENCHMARK(TFormPoint_Engine);
BENCHMARK(TFormPoint_Glm);
BENCHMARK(Slerp_Engine);
BENCHMARK(Slerp_Glm);

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv,
                       {{"Mat4 product ratio engine / glm", "Mat4Times_Engine", "Mat4Times_Glm"},
                        {"Affine inverse ratio engine / glm", "AffineInverse_Engine", "AffineInverse_Glm"},
                        {"Point transform ratio engine / glm", "TFormPoint_Engine", "TFormPoint_Glm"},
                        {"Slerp ratio engine / glm", "Slerp_Engine", "Slerp_Glm"}});
}
