// Instanced batches drawn on Mesa into offscreen targets and read back: one
// draw per instance (Mesa offers no bindable uniforms), the instanced path
// through a driver that plays a device with instancing, shadow passes,
// skinned surfaces and the generic shader's geometry-buffer layout.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "../MeshTestSupport.h"
#include "gfx/Buffer.h"
#include "gfx/OpenGLHelper.h"
#include "gfx/Shader.h"
#include "gfx/VertexArray.h"
#include "mesh/Batch.h"
#include "mesh/MeshFunctions.h"
#include "resources/AbstractStream.h"
#include "world/Renderer.h"
#include "world/detail/RendererStartup.h"

namespace {

constexpr int kCols = 25, kRows = 10, kCell = 8;
constexpr int kWidth = kCols * kCell, kHeight = kRows * kCell;

std::string AssetDir() {
  return (std::filesystem::path(__FILE__).parent_path() / "../../../assets/shaders").lexically_normal().string();
}

// A unit square (0..1 in x and y, z = 0) facing the viewer, indexed.
Ref<TSurface> Square() {
  Ref<TSurface> s(new TSurface());
  s->AddVertex2(0, 0, 0, 0, 0, 1);
  s->AddVertex2(0, 1, 0, 0, 0, 1);
  s->AddVertex2(1, 1, 0, 0, 0, 1);
  s->AddVertex2(1, 0, 0, 0, 0, 1);
  s->AddTriangle(0, 1, 2);
  s->AddTriangle(0, 2, 3);
  s->Update();
  return s;
}

// Instance n of the grid: a 4-pixel square in cell (n % kCols, n / kCols).
TMat4 CellMatrix(int n) {
  TMat4 m = TMat4::Identity();
  m.ix = m.jy = 4;
  m.tx = float((n % kCols) * kCell + 2);
  m.ty = float((n / kCols) * kCell + 2);
  return m;
}

// Plays a device with GPU instancing: the three extensions, bindable
// uniforms of 100 matrices, and instanced draws that Mesa's own entry point
// performs after the uploaded matrices are handed to the program's plain
// InstanceMatrix array (Mesa has no bindable uniforms to hold them).
class InstancingDriver : public TGLDriver {
public:
  std::string String(GLenum name) override {
    if (name == GL_EXTENSIONS) return TGLDriver::String(name) + " GL_EXT_bindable_uniform";
    return TGLDriver::String(name);
  }
  int32_t Integer(GLenum pname) override {
    if (pname == GL_MAX_BINDABLE_UNIFORM_SIZE_EXT) return 100 * 64;
    return TGLDriver::Integer(pname);
  }
  UniformBufferFn UniformBufferEXT() override { return nullptr; }
  void BindUniformBuffer(GLuint) override {}
  void UniformBufferData(GLsizeiptr bytes, const void* data) override {
    if (!data) return;
    uploads.push_back(int(bytes / 64));
    const float* f = static_cast<const float*>(data);
    matrices.assign(f, f + bytes / 4);
  }
  void DrawElementsInstanced(GLenum mode, GLsizei count, GLenum type, const void* indices,
                             GLsizei instances) override {
    draws.push_back(instances);
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    const GLint at = glGetUniformLocation(GLuint(program), "InstanceMatrix");
    glUniformMatrix4fv(at, instances, GL_FALSE, matrices.data());
    glDrawElementsInstancedARB(mode, count, type, indices, instances);
  }
  std::vector<int> uploads, draws;
  std::vector<float> matrices;
};

class BatchTest : public MeshWorldTest {
protected:
  void SetUp() override {
    MeshWorldTest::SetUp();
    RegisterAbstractPath(AssetDir());
    target = CreateBuffer(kWidth, kHeight, BUFFER_COLOR | BUFFER_DEPTH);
    DrawIntoTarget();
    glColor4f(1, 1, 1, 1);
    Clear();
    TrisRendered();
  }
  // The target current, one unit a pixel from its bottom left, no culling
  // and no depth test.
  void DrawIntoTarget() {
    SetBuffer(target);
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, kWidth, 0, kHeight, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
  }
  void TearDown() override {
    SetShader(nullptr);
    SetBuffer(BackBuffer());
    target = nullptr;
    ResetGenericShaders();
    ClearShaderCache();
    ClearAbstractPaths();
    glEnable(GL_CULL_FACE);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    MeshWorldTest::TearDown();
  }
  void Clear() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // The red byte at (x, y) from the bottom left.
  static int Red(int x, int y) {
    uint8_t p[4] = {0, 0, 0, 0};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return p[0];
  }
  // Instances 0..n-1 appear in their cells, and nothing between the cells
  // or in the cells after them.
  void ExpectGrid(int n) {
    for (int i = 0; i < kCols * kRows; ++i) {
      const int x = (i % kCols) * kCell, y = (i / kCols) * kCell;
      EXPECT_EQ(Red(x + 4, y + 4), i < n ? 255 : 0) << "instance " << i;
      EXPECT_EQ(Red(x + 7, y + 7), 0) << "gap after instance " << i;
    }
  }

  // 12,000 one-pixel squares, 150 to a row over all 80 rows of the target:
  // more than MaxInstances, all queued in one batch and drawn at once.
  static constexpr int kManyCols = 150, kMany = kManyCols * kHeight;
  static_assert(kMany > MaxInstances && kManyCols <= kWidth);
  static TMat4 PixelMatrix(int n) {
    TMat4 m = TMat4::Identity();
    m.tx = float(n % kManyCols);
    m.ty = float(n / kManyCols);
    return m;
  }
  // The instances of PixelMatrix whose pixel is not red, by band of
  // MaxInstances / 10 instances (empty when every one is drawn).
  static std::map<int, int> MissingPixels(int n) {
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::map<int, int> missing;
    for (int i = 0; i < n; ++i)
      if (rgba[(size_t(i / kManyCols) * kWidth + size_t(i % kManyCols)) * 4] != 255) ++missing[i / (MaxInstances / 10)];
    return missing;
  }

  Ref<TBuffer> target;
};

TEST_F(BatchTest, WithoutInstancingEveryInstanceIsOneDrawAtItsOwnMatrix) {
  ASSERT_EQ(ShaderHardware().instancing, 0) << "Mesa offers no bindable uniforms";
  Ref<TSurface> square = Square();
  TBatch* batch = square->batch;
  for (int n = 0; n < 250; ++n) batch->AddInstance(CellMatrix(n), nullptr);
  batch->Draw(square, 0);
  EXPECT_EQ(world->MeshesDrawn, 250);
  EXPECT_EQ(world->BatchesDrawn, 1);
  EXPECT_EQ(world->BatchPassesDrawn, 1);
  EXPECT_EQ(TrisRendered(), 250 * 2) << "one draw of the surface per instance";
  EXPECT_EQ(ActiveShader(), Shader_Generic_Surface.Get());
  ExpectGrid(250);
  // Drawing does not clear; a cleared batch draws nothing.
  EXPECT_EQ(batch->instance_count, 250);
  batch->Clear();
  Clear();
  batch->Draw(square, 0);
  EXPECT_EQ(world->BatchesDrawn, 1);
  ExpectGrid(0);
}

// Mended: a batch kept at most MaxInstances instances and dropped the rest
// without a word, so a band of a large grid was missing.
TEST_F(BatchTest, MoreInstancesThanMaxInstancesAreAllDrawn) {
  Ref<TSurface> square = Square();
  TBatch* batch = square->batch;
  for (int n = 0; n < kMany; ++n) batch->AddInstance(PixelMatrix(n), nullptr);
  EXPECT_EQ(batch->instance_count, kMany);
  batch->Draw(square, 0);
  EXPECT_EQ(MissingPixels(kMany), (std::map<int, int>{})) << "instances missing, by band of 1,000";
  EXPECT_EQ(world->MeshesDrawn, kMany);
  EXPECT_EQ(TrisRendered(), kMany * 2);
  // The grown batch is reused: a smaller pass after it draws only its own.
  batch->Clear();
  Clear();
  for (int n = 0; n < 300; ++n) batch->AddInstance(PixelMatrix(n), nullptr);
  batch->Draw(square, 0);
  EXPECT_EQ(MissingPixels(300), (std::map<int, int>{}));
  int left = 0;
  for (auto [band, missing] : MissingPixels(kMany)) left += missing;
  EXPECT_EQ(left, kMany - 300) << "only the first 300 drawn";
}

TEST_F(BatchTest, ShadowPassesSkipMaterialsThatCastNoShadowsAndKeepTheCullingState) {
  Ref<TSurface> square = Square();
  for (int n = 0; n < 3; ++n) square->batch->AddInstance(CellMatrix(n), nullptr);
  // No material: the generic shadow program under the culling state as it is.
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CW);  // the engine's front faces, which the square shows
  glCullFace(GL_FRONT);
  square->batch->Draw(square, 1);
  EXPECT_EQ(ActiveShader(), Shader_Generic_Shadow.Get());
  ASSERT_TRUE(Shader_Generic_Shadow);
  ExpectGrid(0);
  EXPECT_EQ(world->BatchesDrawn, 1);
  // A material without culling draws both faces and puts culling back.
  Ref<TMaterial> open = ShadowMaterial(1);
  open->cullface = 0;
  square->material = open;
  square->batch->Draw(square, 1);
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  ExpectGrid(3);
  // A material that casts no shadows draws and counts nothing.
  Clear();
  Ref<TMaterial> plain = ShadowMaterial(0);
  plain->cullface = 0;
  square->material = plain;
  const int batches = world->BatchesDrawn, meshes = world->MeshesDrawn, passes = world->BatchPassesDrawn;
  square->batch->Draw(square, 1);
  ExpectGrid(0);
  EXPECT_EQ(world->BatchesDrawn, batches);
  EXPECT_EQ(world->MeshesDrawn, meshes);
  EXPECT_EQ(world->BatchPassesDrawn, passes);
  // The normal pass draws it.
  square->batch->Draw(square, 0);
  ExpectGrid(3);
  glDisable(GL_CULL_FACE);
  glCullFace(GL_BACK);
}

// A square whose four vertices follow bone 0 fully.
Ref<TSurface> SkinnedSquare() {
  Ref<TSurface> s = Square();
  s->boneindicearray = CreateVertexArray(QN_BONE_ARRAY, GL_UNSIGNED_BYTE, 4);
  s->boneweightarray = CreateVertexArray(GL_COLOR_ARRAY, GL_UNSIGNED_BYTE, 4);
  s->boneindicearray->data->Resize(16);
  s->boneweightarray->data->Resize(16);
  for (int v = 0; v < 4; ++v) s->boneweightarray->data->PokeByte(size_t(v * 4), 255);
  s->Lock();
  return s;
}

// Mended: an instance without bones is drawn unposed at its own matrix, not
// with the bones of the instance drawn before it.
TEST_F(BatchTest, SkinnedInstancesFollowTheirBonesAndAnInstanceWithoutBonesStaysPut) {
  Ref<TSurface> square = SkinnedSquare();
  std::vector<float> bones(944, 0.0f);
  const TMat4 posed = CellMatrix(30);  // bone 0 carries the square to cell 30
  std::copy(posed.Pointer(), posed.Pointer() + 16, bones.begin());
  square->batch->AddInstance(CellMatrix(0), bones.data());
  square->batch->AddInstance(CellMatrix(5), nullptr);
  square->batch->Draw(square, 0);
  EXPECT_EQ(world->BatchPassesDrawn, 1);
  EXPECT_EQ(Red(30 % kCols * kCell + 4, 30 / kCols * kCell + 4), 255) << "posed by its bone";
  EXPECT_EQ(Red(4, 4), 0) << "the posed instance left its own place";
  EXPECT_EQ(Red(5 * kCell + 4, 4), 255) << "the instance without bones at its matrix";
  // An unskinned surface drawn after it is not bent by the bones left in the program.
  Ref<TSurface> plain = Square();
  Clear();
  plain->batch->AddInstance(CellMatrix(7), nullptr);
  plain->batch->Draw(plain, 0);
  EXPECT_EQ(Red(7 * kCell + 4, 4), 255);
  EXPECT_EQ(Red(30 % kCols * kCell + 4, 30 / kCols * kCell + 4), 0);
}

TEST_F(BatchTest, TheGenericShaderWritesTheGeometryBufferLayout) {
  Ref<TBuffer> gbuffer = CreateBuffer(8, 8, BUFFER_COLOR0 | BUFFER_COLOR1 | BUFFER_NORMAL | BUFFER_DEPTH);
  ASSERT_TRUE(gbuffer);
  SetBuffer(gbuffer);
  glViewport(0, 0, 8, 8);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glClearColor(0.2f, 0.2f, 0.2f, 0.2f);
  glClear(GL_COLOR_BUFFER_BIT);
  Ref<TSurface> square = Square();
  Ref<TMaterial> green = ShadowMaterial(1);
  green->color = Vec4(0, 1, 0, 1);
  square->material = green;
  // The square grown over the whole target (-1..1).
  TMat4 m = TMat4::Identity();
  m.ix = m.jy = 2;
  m.tx = m.ty = -1;
  square->batch->AddInstance(m, nullptr);
  square->batch->Draw(square, 0);
  auto read = [](GLenum attachment) {
    glReadBuffer(attachment);
    uint8_t p[4] = {0, 0, 0, 0};
    glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(read(GL_COLOR_ATTACHMENT0_EXT), (std::vector<int>{0, 255, 0, 255})) << "the material colour";
  const std::vector<int> n = read(GL_COLOR_ATTACHMENT1_EXT);
  EXPECT_NEAR(n[0], 128, 2);
  EXPECT_NEAR(n[1], 128, 2);
  EXPECT_EQ(n[2], 255) << "the normal towards the viewer";
  EXPECT_EQ(n[3], 0) << "no specular";
  EXPECT_EQ(read(GL_COLOR_ATTACHMENT2_EXT), (std::vector<int>{0, 0, 0, 0})) << "no glow";
  glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
  SetBuffer(target);
}

// The instanced path, taken on a played device with instancing: the renderer
// start-up runs against it, the generic shader is built with QN_INSTANCED,
// and each pass uploads its slice of matrices for one instanced draw.
class InstancedBatchTest : public BatchTest {
protected:
  void SetUp() override {
    BatchTest::SetUp();
    SetGLDriver(&driver);
    ASSERT_TRUE(RunRendererStartup());
    ASSERT_EQ(ShaderHardware().instancing, 1);
    ASSERT_EQ(MaxPassSize, 100);
    ResetGenericShaders();
    ClearShaderCache();
    DrawIntoTarget();  // the start-up made the back buffer current
    glGetError();  // the played device's buffer target is not Mesa's
  }
  void TearDown() override {
    SetShader(nullptr);
    ResetGenericShaders();
    ClearShaderCache();
    SetGLDriver(nullptr);
    EndRender();
    // Back to the real device's switches.
    EXPECT_TRUE(RunRendererStartup());
    EXPECT_EQ(ShaderHardware().instancing, 0);
    BatchTest::TearDown();
  }
  InstancingDriver driver;
};

TEST_F(InstancedBatchTest, InstancesAreDrawnInPassesOfMaxPassSize) {
  Ref<TSurface> square = Square();
  for (int n = 0; n < 250; ++n) square->batch->AddInstance(CellMatrix(n), nullptr);
  square->batch->Draw(square, 0);
  EXPECT_EQ(driver.draws, (std::vector<int>{100, 100, 50}));
  EXPECT_EQ(driver.uploads, (std::vector<int>{100, 100, 50}));
  EXPECT_EQ(world->BatchPassesDrawn, 3);
  EXPECT_EQ(world->MeshesDrawn, 250);
  EXPECT_EQ(world->BatchesDrawn, 1);
  EXPECT_EQ(TrisRendered(), 250 * 2);
  ExpectGrid(250);
  // Exactly one pass's worth: one draw.
  Clear();
  driver.draws.clear();
  square->batch->Clear();
  for (int n = 0; n < 100; ++n) square->batch->AddInstance(CellMatrix(n), nullptr);
  square->batch->Draw(square, 0);
  EXPECT_EQ(driver.draws, (std::vector<int>{100}));
  ExpectGrid(100);
}

TEST_F(InstancedBatchTest, MoreInstancesThanMaxInstancesAreAllDrawnInPassesOfMaxPassSize) {
  Ref<TSurface> square = Square();
  for (int n = 0; n < kMany; ++n) square->batch->AddInstance(PixelMatrix(n), nullptr);
  square->batch->Draw(square, 0);
  EXPECT_EQ(driver.draws.size(), size_t(kMany / 100));
  EXPECT_EQ(std::count(driver.draws.begin(), driver.draws.end(), 100), kMany / 100) << "every draw of 100";
  EXPECT_EQ(world->BatchPassesDrawn, kMany / 100);
  EXPECT_EQ(MissingPixels(kMany), (std::map<int, int>{})) << "instances missing, by band of 1,000";
}

TEST_F(InstancedBatchTest, SkinnedSurfacesAreDrawnOneInstanceAtATime) {
  Ref<TSurface> square = SkinnedSquare();
  for (int n = 0; n < 3; ++n) square->batch->AddInstance(CellMatrix(n), nullptr);
  square->batch->Draw(square, 0);
  EXPECT_TRUE(driver.draws.empty());
  EXPECT_EQ(world->BatchPassesDrawn, 1);
  ExpectGrid(3);
}

}  // namespace
