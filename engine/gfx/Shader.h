#pragma once
#include <cstdint>
#include <string>

#include "core/Map.h"
#include "core/Mat4.h"
#include "core/Object.h"

// A uniform handle record: the GL location plus 1, 0 when the program lacks it.
class TUniform : public Object {
public:
  int32_t index = 0;
};

// A vertex attribute record; the engine keeps the map but creates none.
class TAttribute : public Object {
public:
  int32_t index = 0;
};

// The hardware switches that select the defines every shader variant gets.
// The renderer's start-up sets them once it knows the device.
struct TShaderHardware {
  int32_t instancing = 0;    // GPU instancing in use
  int32_t shaderModel4 = 0;  // shader model 4 features available
  int32_t maxPassSize = 0;   // instances per instanced draw
  int32_t instanceBuffer = 0;  // GL buffer of the instance matrices
};
// The program-wide shader capabilities, filled in by the renderer start-up.
TShaderHardware& ShaderHardware();

// The camera values the built-in uniforms send on every bind.
struct TShaderCameraState {
  float nearRange = 0, farRange = 0, zoom = 0;
  TVec3 position{0, 0, 0};  // translation of the camera's global matrix
  TMat4 inverseMatrix;      // the inverse camera matrix as loaded for OpenGL
};
// What the built-in uniforms read of the renderer above this layer. The
// engine's start-up fills in these entries (FillHookTables); until then an
// entry raises FatalError("Attempt to call uninitialized function pointer").
struct TBuiltInUniformSource {
  // Fills state from the camera being rendered; false when none is.
  bool (*currentCamera)(TShaderCameraState& state);
  // Writes the light matrices of the current world's active lights (16
  // floats each, directional cascades first, then point, then spot lights)
  // into block, at most maxRows; returns the rows written (0 without a
  // current world).
  int (*lightMatrices)(float* block, int maxRows);
};
// The one table; constant-initialised, so it is usable before any start-up.
extern TBuiltInUniformSource BuiltInUniformSource;
// Written by the vegetation drawing, sent on every bind (0 until then).
extern int32_t CurrentMeshLayerRange;
extern float CurrentMeshLayerHeight;

// One GLSL program: a vertex and a fragment stage compiled from source,
// linked and bound through SetShader. Uniform handles asked for by name are
// kept per shader, misses included.
class TShader : public Object {
public:
  TShader();
  ~TShader() override;

  std::string name;  // cache key when LoadShader made it
  TMap<Ref<TUniform>> uniforms;
  TMap<Ref<TAttribute>> attributes;
  int32_t program = 0;
  int32_t vertObject = 0;
  int32_t fragObject = 0;
  std::string fragSource;
  std::string vertSource;
  std::string vertpath;
  std::string fragpath;
  int32_t compiled = 0;  // 0 never, -1 started or failed, 1 compiled and linked
  int32_t time = 0;
  int32_t attribute_BoneArray = -1;
  // The location of the "TerrainHeight" attribute plus 1; 0 when the
  // program has none.
  int32_t attribute_TerrainHeight = 0;

  // Handles of the engine's built-in uniforms, 0 until looked up.
  int32_t uniform_RotationSpeed = 0, uniform_particlecycle = 0, uniform_particlecount = 0,
          uniform_particletick = 0, uniform_particleradius = 0, uniform_TerrainSectorOffset = 0,
          uniform_TerrainSize = 0, uniform_CameraPosition = 0, uniform_LightMatrix = 0,
          uniform_distanceface = 0, uniform_apptime = 0, uniform_ignorenormals = 0,
          uniform_CameraMatrix = 0, uniform_InstanceMatrix = 0, uniform_options = 0,
          uniform_MeshMatrix = 0, uniform_terrainAltitude = 0, uniform_animMatrix = 0,
          uniform_buffersize = 0, uniform_buffertexsize = 0, uniform_camerarange = 0,
          uniform_layerconstraints = 0, uniform_TerrainAspect = 0, uniform_LayerScale = 0,
          uniform_LayerRotation = 0, uniform_MeshLayerRange = 0, uniform_MeshLayerHeight = 0,
          uniform_camerazoom = 0;

  // Sets one uniform of this shader by name, whatever shader is bound; the
  // binding is restored afterwards.
  virtual void SetInt(const std::string& name, int32_t x);
  virtual void SetFloat(const std::string& name, float x);
  virtual void SetVec2(const std::string& name, const TVec2& v);
  virtual void SetVec3(const std::string& name, const TVec3& v);
  virtual void SetVec4(const std::string& name, const TVec4& v);
  // Matrices go in field order, not transposed.
  virtual void SetMat3(const std::string& name, const TMat3& m);
  virtual void SetMat4(const std::string& name, const TMat4& m);
  // The cached handle record for name, asked of the driver on first use;
  // never Null. A missing uniform logs a warning once.
  virtual TUniform* FindUniform(const std::string& name);
  // Sends the per-bind built-in uniforms; called on every bind.
  virtual void SetBuiltInUniforms();
  // Looks up the built-in uniform handles after linking (with this shader
  // bound) and sets the fixed ones: samplers textureN read unit N.
  virtual void GetBuiltInUniforms();
  // Sends AppTime in whole milliseconds when it changed.
  virtual void UpdateTime();
  // Sends the current render target's size and its first texture's size.
  virtual void SetBufferSize();
  // Sends the camera's position and inverse matrix (when the shader has
  // "CameraPosition").
  virtual void SetCameraPosition(const TShaderCameraState& camera);
  // Sends the active lights' matrices to "LightMatrix" (48 rows at most).
  virtual void UpdateLightMatrices();
  // Compiles and links once; 1 when it did the work, 0 when already tried.
  // A compile or link error is logged as an error (which ends the program).
  // The shader bound before stays bound.
  virtual int32_t Compile();
  // Reads both sources with defines in front; 1 on success, 0 when a file
  // (or one of its includes) cannot be read.
  virtual int32_t Load(const std::string& vertpath, const std::string& fragpath,
                       const std::string& defines, int32_t version);

  // The driver's information log of a shader or program object.
  static std::string GLShaderObjectLog(int32_t obj);
  // One integer parameter of a shader or program object (0 when rejected).
  static int32_t GLGetObjectParameteriARB(int32_t obj, int32_t pname);
  // The text of a shader file with its include lines expanded; "" and
  // readFailed = 1 when it or an include cannot be read.
  static std::string ReadSource(const std::string& path);
  // The cached shader under the key built from the arguments as given.
  static TShader* Find(const std::string& vertpath, const std::string& fragpath,
                       const std::string& defines, int32_t version);
  // The shader cache, keyed by vertex path|fragment path|defines|version.
  static TMap<Ref<TShader>>& map();
  static int32_t readFailed;

protected:
  // Sets a vec2/vec3/vec4 (n = 2 to 4) or mat3/mat4 (n = 9, 16) uniform.
  void SetFloats(const std::string& name, int32_t n, const float* v);
};

// The shader now bound, or Null.
TShader* ActiveShader();
// Binds shader (Null: the fixed-function pipeline). A shader never compiled is
// compiled first; one that failed to compile is not bound.
void SetShader(TShader* shader);
// The bone-index attribute of the bound shader, -1 when none.
extern int32_t ATTRIBUTE_BONEARRAY;

// Loads (or finds in the cache) the program made of the two files with the
// defines in front; Null and a warning when a file is missing or unreadable.
// The bound shader stays bound.
Ref<TShader> LoadShader(const std::string& vertpath, const std::string& fragpath,
                        const std::string& defines = "", int32_t version = 0);

// Unbinds and drops every cached shader; call before the context goes.
void ClearShaderCache();
