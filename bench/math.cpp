// The engine's hot math operations against glm, in the same run:
// 4x4 product and affine inverse, each both as latency (a dependent chain:
// every result is the next operation's input) and as throughput (256
// independent operations back to back into an output array); point
// transform between two spaces; slerp. Prints the time ratios (engine / glm)
// at the end.
//   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/release --target bench_math && build/release/bin/bench_math
// The product chain carries the result as the left factor (a parent's global
// matrix times a child's local one) through rigid transforms, so that it
// stays bounded; the inverse chain inverts its own result. A chain's matrix
// lives in a local during a pass (registers, for both sides) and is handed
// to the next pass through memory.
// What still differs: the engine's inverse checks that the matrix is affine
// (raising "Assert failed" otherwise) and leaves the result's iw, jw and kw
// as they were, glm's affineInverse checks nothing and writes all sixteen;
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
  std::vector<TMat4> mats, rigid;
  std::vector<glm::mat4> gmats, grigid;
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
      const TVec3 move{u(gen) * 50, u(gen) * 50, u(gen) * 50};
      const TMat4 m = TMat4::FromTransRotScale(move, euler.ToQuat(), TVec3{1.5f + u(gen), 1, 2 + u(gen)});
      mats.push_back(m);
      gmats.push_back(glm::make_mat4(m.Pointer()));
      rigid.push_back(TMat4::FromTransRotScale(move, euler.ToQuat(), TVec3{1, 1, 1}));
      grigid.push_back(glm::make_mat4(rigid.back().Pointer()));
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

// Throughput: 256 products of independent pairs per pass.
void Mat4Times_Engine(benchmark::State& state) {
  const auto& in = In();
  std::vector<TMat4> out(kCount);
  for (auto _ : state) {
    for (size_t n = 0; n < kCount; ++n) out[n] = in.mats[n].Times(in.mats[(n + 1) % kCount]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
}
void Mat4Times_Glm(benchmark::State& state) {
  const auto& in = In();
  std::vector<glm::mat4> out(kCount);
  for (auto _ : state) {
    for (size_t n = 0; n < kCount; ++n) out[n] = in.gmats[n] * in.gmats[(n + 1) % kCount];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
}

// Latency: 256 chained products per pass, the result the next left factor.
void Mat4TimesChain_Engine(benchmark::State& state) {
  const auto& in = In();
  TMat4 carried = TMat4::Identity();
  for (auto _ : state) {
    TMat4 r = carried;
    for (size_t n = 0; n < kCount; ++n) r = r.Times(in.rigid[n]);
    carried = r;
    benchmark::DoNotOptimize(carried);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
}
void Mat4TimesChain_Glm(benchmark::State& state) {
  const auto& in = In();
  glm::mat4 carried(1.0f);
  for (auto _ : state) {
    glm::mat4 r = carried;
    for (size_t n = 0; n < kCount; ++n) r = r * in.grigid[n];
    carried = r;
    benchmark::DoNotOptimize(carried);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
}

// Throughput: 256 inverses of independent matrices per pass.
void AffineInverse_Engine(benchmark::State& state) {
  const auto& in = In();
  std::vector<TMat4> out(kCount);
  for (auto _ : state) {
    for (size_t n = 0; n < kCount; ++n) in.mats[n].Inverse(&out[n]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
}
void AffineInverse_Glm(benchmark::State& state) {
  const auto& in = In();
  std::vector<glm::mat4> out(kCount);
  for (auto _ : state) {
    for (size_t n = 0; n < kCount; ++n) out[n] = glm::affineInverse(in.gmats[n]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
}

// Latency: 256 chained inverses per pass (each inverts the last result, so
// the chain swings between a matrix and its inverse).
void AffineInverseChain_Engine(benchmark::State& state) {
  const auto& in = In();
  TMat4 carried = in.mats[0];
  for (auto _ : state) {
    TMat4 r = carried;
    for (size_t n = 0; n < kCount; ++n) r.Inverse(&r);
    carried = r;
    benchmark::DoNotOptimize(carried);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
}
void AffineInverseChain_Glm(benchmark::State& state) {
  const auto& in = In();
  glm::mat4 carried = in.gmats[0];
  for (auto _ : state) {
    glm::mat4 r = carried;
    for (size_t n = 0; n < kCount; ++n) r = glm::affineInverse(r);
    carried = r;
    benchmark::DoNotOptimize(carried);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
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
BENCHMARK(Mat4TimesChain_Engine);
BENCHMARK(Mat4TimesChain_Glm);
BENCHMARK(AffineInverse_Engine);
BENCHMARK(AffineInverse_Glm);
BENCHMARK(AffineInverseChain_Engine);
BENCHMARK(AffineInverseChain_Glm);
BENCHMARK(TFormPoint_Engine);
BENCHMARK(TFormPoint_Glm);
BENCHMARK(Slerp_Engine);
BENCHMARK(Slerp_Glm);

int main(int argc, char** argv) {
  return RunWithRatios(
      argc, argv,
      {{"Mat4 product throughput engine / glm (target <= 1.05)", "Mat4Times_Engine", "Mat4Times_Glm"},
       {"Mat4 product latency engine / glm (target <= 1.05)", "Mat4TimesChain_Engine", "Mat4TimesChain_Glm"},
       {"Affine inverse throughput engine / glm (target <= 1.05)", "AffineInverse_Engine", "AffineInverse_Glm"},
       {"Affine inverse latency engine / glm (target <= 1.05)", "AffineInverseChain_Engine",
        "AffineInverseChain_Glm"},
       {"Point transform ratio engine / glm", "TFormPoint_Engine", "TFormPoint_Glm"},
       {"Slerp ratio engine / glm", "Slerp_Engine", "Slerp_Glm"}});
}
