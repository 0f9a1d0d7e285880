// 10,000 cubes drawn through one TBatch against two references in the same
// run, on the device the program finds (Mesa under Xvfb: no instancing, so
// the batch takes its one-draw-per-instance path). Each iteration ends with
// glFinish, so the driver's work counts for all three.
//
// - Plain loop: the same generic program, the same uploaded cube streams,
//   enabled once per frame (TSurface::DrawBegin); per cube one glUniformMatrix4fv of "MeshMatrix" and one
//   glDrawElements. What still differs: the batch copies each matrix into
//   its queue (the camera's AddInstance), checks the index stream against
//   the vertex streams before each draw, counts the instances and indices,
//   and applies the shader, its camera uniforms and the bone-index constant
//   once per batch.
// - Merged mesh: the same 10,000 cubes welded into one mesh (four surfaces,
//   as one surface addresses at most 65,535 vertices), each surface drawn
//   through its own batch with one instance. What still differs: the
//   merged geometry cannot move per cube, and costs 10,000 times the
//   vertex memory.
//
// Run under a virtual X server:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/release/bin/bench_batch
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "RatioReporter.h"
#include "core/Error.h"
#include "gfx/Buffer.h"
#include "gfx/Shader.h"
#include "gfx/Uniform.h"
#include "mesh/Batch.h"
#include "mesh/MeshFunctions.h"
#include "mesh/Primitives.h"
#include "physics/NewtonBinding.h"
#include "platform/Window.h"
#include "resources/AbstractStream.h"
#include "startup/Engine.h"
#include "world/World.h"

namespace {
constexpr int kCubes = 10000;
constexpr int kSide = 100;  // cubes per row of the grid
constexpr int kTarget = 128;

struct Scene {
  Ref<TWorld> world;
  Ref<TBuffer> target;
  Ref<TMesh> cube;
  Ref<TMesh> merged;
  std::vector<TMat4> matrices;

  Scene() {
    InitEngine();
    if (!InitNewton()) throw FatalError("the physics library must sit beside the bench");
    if (!CreateGraphicsWindow(64, 64, 0, 60, GRAPHICS_HIDDEN)) throw FatalError("no GL window");
    RegisterAbstractPath(
        (std::filesystem::path(__FILE__).parent_path() / "../assets/shaders").lexically_normal().string());
    world = new TWorld();
    target = CreateBuffer(kTarget, kTarget, BUFFER_COLOR | BUFFER_DEPTH);
    SetBuffer(target);
    glViewport(0, 0, kTarget, kTarget);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, kSide, 0, kSide, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    cube = CreateCube();
    // A grid of small cubes over the whole target.
    for (int n = 0; n < kCubes; ++n) {
      TMat4 m = TMat4::Identity();
      m.ix = m.jy = m.kz = 0.5f;
      m.tx = float(n % kSide) + 0.5f;
      m.ty = float(n / kSide) + 0.5f;
      matrices.push_back(m);
    }
    merged = CreateMesh();
    TSurface* source = GetSurface(cube, 1);
    Ref<TSurface> into;
    for (const TMat4& m : matrices) {
      if (!into || into->CountVertices() + source->CountVertices() > TSurface::kMaxVertexIndex) {
        into = CreateSurface(merged);
      }
      source->Add(into, &m);
    }
    merged->Update();
  }
  ~Scene() {
    SetShader(nullptr);
    SetBuffer(BackBuffer());
    FreeWorld(world);
  }
};

Scene& GetScene() {
  static Scene* scene = new Scene();
  return *scene;
}

void BM_Batch10000Cubes(benchmark::State& state) {
  Scene& s = GetScene();
  TSurface* surface = GetSurface(s.cube, 1);
  for (auto _ : state) {
    for (const TMat4& m : s.matrices) surface->batch->AddInstance(m, nullptr);
    surface->batch->Draw(surface, 0);
    surface->batch->Clear();
    glFinish();
    TrisRendered();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCubes);
}
BENCHMARK(BM_Batch10000Cubes)->Unit(benchmark::kMillisecond);

void BM_PlainUniformDrawLoop(benchmark::State& state) {
  Scene& s = GetScene();
  TSurface* surface = GetSurface(s.cube, 1);
  // The batch's program, loaded once by it.
  surface->batch->AddInstance(s.matrices[0], nullptr);
  surface->batch->Draw(surface, 0);
  surface->batch->Clear();
  TShader* shader = Shader_Generic_Surface;
  if (!shader) throw FatalError("the generic mesh program did not load");
  SetShader(shader);
  const GLint meshMatrix = shader->uniform_MeshMatrix - 1;
  const GLint bones = ATTRIBUTE_BONEARRAY;
  const GLsizei count = GLsizei(surface->CountIndices());
  for (auto _ : state) {
    if (bones >= 0) glVertexAttrib4f(GLuint(bones), -1, -1, -1, -1);
    surface->DrawBegin();  // the same streams, pointed at once
    for (const TMat4& m : s.matrices) {
      glUniformMatrix4fv(meshMatrix, 1, GL_FALSE, m.Pointer());
      glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, nullptr);
    }
    surface->DrawEnd();
    glFinish();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCubes);
}
BENCHMARK(BM_PlainUniformDrawLoop)->Unit(benchmark::kMillisecond);

void BM_MergedMesh(benchmark::State& state) {
  Scene& s = GetScene();
  const TMat4 identity = TMat4::Identity();
  for (auto _ : state) {
    for (TSurface* surface : s.merged->surfaces) {
      surface->batch->AddInstance(identity, nullptr);
      surface->batch->Draw(surface, 0);
      surface->batch->Clear();
    }
    glFinish();
    TrisRendered();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCubes);
}
BENCHMARK(BM_MergedMesh)->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv,
                       {{"batch / plain uniform-and-draw loop", "BM_Batch10000Cubes", "BM_PlainUniformDrawLoop"},
                        {"batch / merged mesh", "BM_Batch10000Cubes", "BM_MergedMesh"}});
}
