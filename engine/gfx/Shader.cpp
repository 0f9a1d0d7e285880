#include "gfx/Shader.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <vector>

#include "gfx/Buffer.h"
#include "gfx/Texture.h"
#include "gfx/Uniform.h"
#include "core/FileSystem.h"
#include "core/Library.h"
#include "core/Text.h"
#include "gfx/detail/GfxFiles.h"
#include "gfx/detail/ShaderLoad.h"
#include "resources/AbstractStream.h"
#include "core/AppLog.h"
#include "core/AppTiming.h"
#include "gfx/OpenGLHelper.h"
#include "platform/Window.h"

int32_t ATTRIBUTE_BONEARRAY = -1;
int32_t TShader::readFailed = 0;

namespace {

// Globals that hold GL objects live on the heap and are never destroyed by a
// static destructor: the context is gone by then.
struct ShaderGlobals {
  TMap<Ref<TShader>> cache;
  Ref<TShader> active;
  TShaderHardware hardware;
};

ShaderGlobals& G() {
  static ShaderGlobals* g = new ShaderGlobals;
  return *g;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    size_t b = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > b) out.push_back(line.substr(b, i - b));
  }
  return out;
}

void WarnIfSoftware(int32_t obj) {
  std::string log = TrimBlank(TShader::GLShaderObjectLog(obj));
  if (LowerAscii(log).find("software") != std::string::npos)
    AppLog("Shader may be running in software mode.", APPLOG_WARNING);
}

// The expansion of one program's sources: the files now being read (to
// refuse an include that leads back into one of them), and what has been
// spent of the program's budget. Include trees that branch (a file that
// includes the next twice, over and over) grow exponentially, so the budget
// counts every include and every byte read, not just the nesting.
struct SourceExpansion {
  std::vector<std::string> open;
  int64_t bytes = 0;
  int32_t includes = 0;
};
SourceExpansion*& CurrentExpansion() {
  static SourceExpansion* current = nullptr;
  return current;
}
constexpr size_t kMaxIncludeDepth = 64;
// Far above what any real program needs (the engine's largest expands to a
// few tens of kilobytes through a handful of includes), far below what would
// stall a load.
constexpr int64_t kMaxProgramSourceBytes = 4 << 20;
constexpr int32_t kMaxProgramIncludes = 256;

// The text of a file with its includes expanded, or "" with readFailed set;
// read tells how reading the file itself went.
std::string ExpandSource(const std::string& location, const TAssetScope& scope, SourceExpansion& x,
                         GfxRead* read = nullptr);

// The text an include line names, or "" with readFailed set.
std::string ExpandInclude(const std::string& name, const std::string& dir, const std::string& from,
                          const TAssetScope& scope, SourceExpansion& x) {
  // Each failure names the include and the file that holds it, not only the
  // top file whose load fails.
  auto fail = [&](const std::string& what) {
    AppLog("Shader include \"" + name + "\" in \"" + from + "\" " + what, APPLOG_WARNING);
    TShader::readFailed = 1;
    return std::string();
  };
  auto refuse = [&](const std::string& why) { return fail(why + "; include refused."); };
  if (++x.includes > kMaxProgramIncludes)
    return refuse("passes " + std::to_string(kMaxProgramIncludes) + " includes in one program");
  // An absolute name is no asset; names with a protocol (abstract::) stand
  // alone, others are relative to the including file.
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return refuse("is an absolute path");
  std::string url = name;
  if (name.find(':') == std::string::npos && !dir.empty()) url = dir + "\\" + name;
  const TAssetLocation resolved = LocateAsset(url);
  if (!resolved) return fail("was not found.");
  const TAssetLocation location = scope.Confine(resolved);
  if (!location) return refuse("lies outside the shader's folder and the asset folders");
  GfxRead read = GfxRead::Ok;
  std::string text = ExpandSource(location.Url(), scope, x, &read);
  if (read == GfxRead::Missing) return fail("was not found.");
  return text;
}

std::string ExpandSource(const std::string& location, const TAssetScope& scope, SourceExpansion& x,
                         GfxRead* read) {
  std::vector<std::string>& open = x.open;
  if (std::find(open.begin(), open.end(), location) != open.end()) {
    AppLog("Shader file \"" + location + "\" includes itself; include refused.", APPLOG_WARNING);
    TShader::readFailed = 1;
    return "";
  }
  if (open.size() >= kMaxIncludeDepth) {
    AppLog("Shader includes nest too deep at \"" + location + "\".", APPLOG_WARNING);
    TShader::readFailed = 1;
    return "";
  }
  std::vector<uint8_t> bytes;
  const GfxRead how = GfxReadFileUpTo(location, kMaxProgramSourceBytes - x.bytes, bytes);
  if (read) *read = how;
  if (how == GfxRead::TooLarge)
    AppLog("Shader source grows past " + std::to_string(kMaxProgramSourceBytes >> 20) + " MB at \"" +
               location + "\"; not read.",
           APPLOG_WARNING);
  if (how != GfxRead::Ok) {
    TShader::readFailed = 1;
    return "";
  }
  x.bytes += int64_t(bytes.size());
  std::vector<std::string> lines;
  GfxSplitLines(bytes, lines);
  bytes = {};
  open.push_back(location);
  // Leave the stack as found even when an error unwinds through here.
  struct PopOnExit {
    std::vector<std::string>& open;
    ~PopOnExit() { open.pop_back(); }
  } pop{open};
  const std::string dir = ExtractDir(location);
  std::string result;
  for (std::string& line : lines) {
    std::vector<std::string> tokens = Tokens(LowerAscii(line));
    if (tokens.size() >= 2 && tokens[0] == "include") {
      std::string inc;
      for (char c : tokens[1])
        if (c != '"') inc += c;
      result += ExpandInclude(inc, dir, location, scope, x);
      // The load fails as a whole: reading on would only repeat the failure
      // (and its warning) for every include still to come.
      if (TShader::readFailed) return "";
      line.clear();
    }
    result += line;
    result += '\n';
  }
  return result;
}

// Puts the defines in front of a source, above nothing but a leading #version
// line, which GLSL requires to come first.
std::string WithDefines(const std::string& defines, const std::string& source) {
  size_t i = 0;
  while (i < source.size() && IsBlank(source[i])) ++i;
  if (source.compare(i, 8, "#version") == 0) {
    size_t end = source.find('\n', i);
    if (end == std::string::npos) return source + "\n" + defines;
    return source.substr(0, end + 1) + defines + source.substr(end + 1);
  }
  return defines + source;
}

std::string CacheKey(const std::string& vertpath, const std::string& fragpath,
                     const std::string& defines, int32_t version) {
  return vertpath + "|" + fragpath + "|" + defines + "|" + std::to_string(version);
}

}  // namespace

TShaderHardware& ShaderHardware() { return G().hardware; }

TMap<Ref<TShader>>& TShader::map() { return G().cache; }

TShader::TShader() {
  RequireGLContext();
  program = int32_t(glCreateProgramObjectARB());
  // Drop the cached shaders that nothing but the cache holds any more.
  std::vector<std::string> unused;
  for (auto& [key, shader] : map())
    if (RefCount(shader.Get()) == 1) unused.push_back(key);
  for (const std::string& key : unused) map().erase(key);
}

TShader::~TShader() {
  if (!name.empty()) AppLog("Deleting shader \"" + name + "\".");
  if (!GLContextCurrent()) return;
  if (program) glDeleteObjectARB(GLhandleARB(program));
  if (fragObject) glDeleteObjectARB(GLhandleARB(fragObject));
  if (vertObject) glDeleteObjectARB(GLhandleARB(vertObject));
}

std::string TShader::GLShaderObjectLog(int32_t obj) {
  std::vector<char> buf(10204, 0);
  GLsizei length = 0;
  glGetInfoLogARB(GLhandleARB(obj), 10203, &length, buf.data());
  length = std::clamp<GLsizei>(length, 0, 10203);
  return std::string(buf.data(), size_t(length));
}

int32_t TShader::GLGetObjectParameteriARB(int32_t obj, int32_t pname) {
  GLint v = 0;
  glGetObjectParameterivARB(GLhandleARB(obj), GLenum(pname), &v);
  return v;
}

int32_t TShader::Compile() {
  if (compiled != 0) return 0;
  compiled = -1;
  bool ok = true;
  auto stage = [&](const std::string& source, GLenum type, int32_t& object, const char* failure) {
    if (source.empty()) return;
    object = int32_t(glCreateShaderObjectARB(type));
    const GLcharARB* text = source.c_str();
    glShaderSourceARB(GLhandleARB(object), 1, &text, nullptr);
    glCompileShaderARB(GLhandleARB(object));
    if (GLGetObjectParameteriARB(object, GL_OBJECT_COMPILE_STATUS_ARB) != 0) {
      glAttachObjectARB(GLhandleARB(program), GLhandleARB(object));
      WarnIfSoftware(object);
    } else {
      ok = false;
      AppLog(std::string(failure) + "\n" + GLShaderObjectLog(object), APPLOG_ERROR);
    }
  };
  stage(fragSource, GL_FRAGMENT_SHADER_ARB, fragObject, "Failed to compile fragment shader object.");
  stage(vertSource, GL_VERTEX_SHADER_ARB, vertObject, "Failed to compile vertex shader object.");
  glLinkProgramARB(GLhandleARB(program));
  if (GLGetObjectParameteriARB(program, GL_OBJECT_LINK_STATUS_ARB) != 0) {
    // Attribute locations exist only in a linked program; asking an unlinked
    // one leaves a GL error behind.
    attribute_BoneArray = glGetAttribLocationARB(GLhandleARB(program), "BoneIndices");
    // Location 0 is a real location: the handle keeps the location plus 1,
    // as uniform handles do, so that 0 means "no such attribute".
    attribute_TerrainHeight = glGetAttribLocationARB(GLhandleARB(program), "TerrainHeight") + 1;
    WarnIfSoftware(program);
  } else {
    ok = false;
    AppLog("Failed to link shader program.\n" + GLShaderObjectLog(program), APPLOG_ERROR);
  }
  // A broken program is never bound: it stays at -1 and SetShader refuses it.
  if (!ok) return 1;
  compiled = 1;
  // The handles are asked of the bound program; the previous program is bound
  // again afterwards, so the caller's first SetShader of this shader really
  // binds it and sends the per-bind values (time, target size, camera) as
  // they are at that moment, not as they were when the shader was loaded.
  Ref<TShader> previous(ActiveShader());
  SetShader(this);
  GetBuiltInUniforms();
  SetShader(previous);
  return 1;
}

void SetShader(TShader* shader) {
  ShaderGlobals& g = G();
  if (shader == g.active.Get()) return;
  ATTRIBUTE_BONEARRAY = -1;
  if (!shader) {
    glUseProgramObjectARB(0);
  } else {
    Ref<TShader> keep(shader);
    // Compile leaves the previous program bound; the bind below is the one
    // that sends this shader's built-in values.
    if (shader->compiled == 0) shader->Compile();
    if (shader->compiled != 1) return;
    glUseProgramObjectARB(GLhandleARB(shader->program));
    ATTRIBUTE_BONEARRAY = shader->attribute_BoneArray;
    g.active = shader;
    shader->SetBuiltInUniforms();
    return;
  }
  g.active = shader;
}

TShader* ActiveShader() { return G().active.Get(); }

TUniform* TShader::FindUniform(const std::string& uname) {
  auto it = uniforms.find(uname);
  if (it != uniforms.end()) return it->second.Get();
  Ref<TShader> previous(ActiveShader());
  SetShader(this);
  Ref<TUniform> u(new TUniform);
  // A program that never linked has no uniforms, and asking it queues a GL
  // error that would end the program at the next error check.
  if (compiled == 1) u->index = glGetUniformLocation(GLuint(program), uname.c_str()) + 1;
  uniforms[uname] = u;
  SetShader(previous);
  if (u->index == 0) AppLog("Uniform \"" + uname + "\" does not exist in shader.", APPLOG_WARNING);
  return u.Get();
}

void TShader::SetInt(const std::string& uname, int32_t x) {
  Ref<TShader> previous(ActiveShader());
  SetShader(this);
  SetUniformi(FindUniform(uname)->index, x);
  SetShader(previous);
}

void TShader::SetFloat(const std::string& uname, float x) {
  Ref<TShader> previous(ActiveShader());
  SetShader(this);
  SetUniformf(FindUniform(uname)->index, x);
  SetShader(previous);
}

void TShader::SetFloats(const std::string& uname, int32_t n, const float* v) {
  Ref<TShader> previous(ActiveShader());
  SetShader(this);
  int32_t h = FindUniform(uname)->index;
  switch (n) {
    case 2: SetUniform2fv(h, 1, v); break;
    case 3: SetUniform3fv(h, 1, v); break;
    case 4: SetUniform4fv(h, 1, v); break;
    case 9: SetUniformMatrix3fv(h, 1, v); break;
    default: SetUniformMatrix4fv(h, 1, v); break;
  }
  SetShader(previous);
}

void TShader::SetVec2(const std::string& uname, const TVec2& v) {
  const float f[2] = {v.x, v.y};
  SetFloats(uname, 2, f);
}

void TShader::SetVec3(const std::string& uname, const TVec3& v) {
  const float f[3] = {v.x, v.y, v.z};
  SetFloats(uname, 3, f);
}

void TShader::SetVec4(const std::string& uname, const TVec4& v) {
  const float f[4] = {v.x, v.y, v.z, v.w};
  SetFloats(uname, 4, f);
}

void TShader::SetMat3(const std::string& uname, const TMat3& m) {
  const float f[9] = {m.ix, m.iy, m.iz, m.jx, m.jy, m.jz, m.kx, m.ky, m.kz};
  SetFloats(uname, 9, f);
}

void TShader::SetMat4(const std::string& uname, const TMat4& m) { SetFloats(uname, 16, m.Pointer()); }

void TShader::GetBuiltInUniforms() {
  uniform_apptime = GetUniform("AppTime");
  // Samplers named texture0 to texture31 always read the unit of their number.
  for (int i = 0; i < 32; ++i) SetUniformi(GetUniform("texture" + std::to_string(i)), i);
  uniform_camerarange = GetUniform("camerarange");
  static const float corners[8] = {1, 1, 1, -1, -1, -1, -1, 1};
  SetUniform2fv(GetUniform("ParticleOffset"), 4, corners);
  uniform_RotationSpeed = GetUniform("RotationSpeed");
  uniform_particlecycle = GetUniform("ParticleCycle");
  uniform_particlecount = GetUniform("ParticleCount");
  uniform_particletick = GetUniform("ParticleTick");
  uniform_TerrainSectorOffset = GetUniform("TerrainSectorOffset");
  uniform_TerrainSize = GetUniform("TerrainSize");
  uniform_CameraPosition = GetUniform("CameraPosition");
  uniform_LightMatrix = GetUniform("LightMatrix");
  uniform_ignorenormals = GetUniform("IgnoreNormals");
  uniform_MeshLayerRange = GetUniform("meshlayerrange");
  uniform_CameraMatrix = GetUniform("CameraMatrix");
  uniform_TerrainAspect = GetUniform("TerrainAspect");
  uniform_options = GetUniform("options");
  uniform_MeshMatrix = GetUniform("MeshMatrix");
  uniform_particleradius = GetUniform("ParticleRadius");
  uniform_layerconstraints = GetUniform("LayerConstraints");
  uniform_LayerRotation = GetUniform("LayerRotation");
  uniform_MeshLayerHeight = GetUniform("MeshLayerHeight");
  uniform_terrainAltitude = GetUniform("TerrainAltitude");
  uniform_buffersize = GetUniform("buffersize");
  uniform_buffertexsize = GetUniform("buffertexsize");
  uniform_animMatrix = GetUniform("AnimMatrix");
  uniform_LayerScale = GetUniform("LayerScale");
  uniform_camerazoom = GetUniform("camerazoom");
  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int j = 0; j < 32; ++j) SetUniformMatrix4fv(GetUniform("LightMat" + std::to_string(j)), 1, identity);
  uniform_InstanceMatrix = GetUniform("InstanceMatrix");
  // The instancing buffer attaches through bindable uniforms, which some
  // drivers (Mesa) lack: there the uniform is left as it is.
  if (uniform_InstanceMatrix != 0 && GLDriver().UniformBufferEXT()) {
    glGetError();
    SetUniformBuffer(uniform_InstanceMatrix, ShaderHardware().instanceBuffer);
  }
}

void TShader::UpdateTime() {
  // `time` records what the program holds: nothing is recorded while the
  // handle is unknown, or a whole-millisecond time would never be sent.
  if (uniform_apptime == 0) return;
  float now = AppTime();
  if (now != float(time)) {
    time = int32_t(now);
    SetUniformf(uniform_apptime, float(time));
  }
}

int32_t CurrentMeshLayerRange = 0;
float CurrentMeshLayerHeight = 0;

TBuiltInUniformSource BuiltInUniformSource = {
    .currentCamera = UnboundEntry<decltype(TBuiltInUniformSource::currentCamera)>::Call,
    .lightMatrices = UnboundEntry<decltype(TBuiltInUniformSource::lightMatrices)>::Call,
};

void TShader::SetBuiltInUniforms() {
  UpdateTime();
  SetBufferSize();
  SetUniformf(uniform_MeshLayerRange, float(CurrentMeshLayerRange));
  SetUniformf(uniform_MeshLayerHeight, CurrentMeshLayerHeight);
  TShaderCameraState camera;
  if (BuiltInUniformSource.currentCamera(camera)) {
    SetUniform2f(uniform_camerarange, camera.nearRange, camera.farRange);
    SetCameraPosition(camera);
    SetUniformf(uniform_camerazoom, camera.zoom);
  }
}

void TShader::SetBufferSize() {
  TBuffer* b = TBuffer::current();
  if (!b) return;
  if (uniform_buffersize != 0) SetUniform2f(uniform_buffersize, float(b->width()), float(b->height()));
  if (uniform_buffertexsize != 0) {
    for (const Ref<TTexture>& t : b->colorbuffer)
      if (t) {
        SetUniform2f(uniform_buffertexsize, float(t->Width(0)), float(t->Height(0)));
        return;
      }
    if (b->depthbuffer)
      SetUniform2f(uniform_buffertexsize, float(b->depthbuffer->Width(0)), float(b->depthbuffer->Height(0)));
  }
}

void TShader::SetCameraPosition(const TShaderCameraState& camera) {
  if (uniform_CameraPosition == 0) return;
  SetUniform3f(uniform_CameraPosition, camera.position.x, camera.position.y, camera.position.z);
  SetUniformMatrix4f(uniform_CameraMatrix, camera.inverseMatrix.Pointer());
}

void TShader::UpdateLightMatrices() {
  if (uniform_LightMatrix == 0) return;
  constexpr int kRows = 48;
  // On the stack: this runs on the render path.
  std::array<float, size_t(kRows) * 16> block{};
  const int n = BuiltInUniformSource.lightMatrices(block.data(), kRows);
  if (n > 0) SetUniformMatrix4fv(uniform_LightMatrix, std::min(n, kRows), block.data());
}

// --- Loading and the cache ---

std::string TShader::ReadSource(const std::string& path) {
  const TAssetLocation apath = LocateAsset(path);
  if (!apath) {
    readFailed = 1;
    return "";
  }
  // The stages of one program share its budget (Load opens it); a file read
  // on its own has one of its own.
  SourceExpansion own;
  SourceExpansion* x = CurrentExpansion() ? CurrentExpansion() : &own;
  return ExpandSource(apath.Url(), TAssetScope(apath), *x);
}

int32_t TShader::Load(const std::string& vpath, const std::string& fpath, const std::string& defines,
                      int32_t) {
  AppLog("Loading shader \"" + vpath + "\", \"" + fpath + "\"...");
  readFailed = 0;
  SourceExpansion program;
  struct Current {
    SourceExpansion*& slot;
    SourceExpansion* previous;
    ~Current() { slot = previous; }
  } current{CurrentExpansion(), CurrentExpansion()};
  CurrentExpansion() = &program;
  std::string all = defines;
  const TShaderHardware& hw = ShaderHardware();
  if (hw.instancing) {
    all += "#define QN_INSTANCED\n";
    all += "#define QN_MAX_PASS_SIZE " + std::to_string(hw.maxPassSize) + "\n";
    if (hw.shaderModel4) all += "#define QN_SM4 \n";
  }
  if (!vpath.empty()) {
    vertSource = WithDefines(all, ReadSource(vpath));
    if (readFailed == 1) {
      AppLog("Failed to load vertex shader file \"" + vpath + "\".", APPLOG_WARNING);
      return 0;
    }
  }
  if (!fpath.empty()) {
    fragSource = WithDefines(all, ReadSource(fpath));
    if (readFailed == 1) {
      AppLog("Failed to load fragment shader file \"" + fpath + "\".", APPLOG_WARNING);
      return 0;
    }
  }
  vertpath = vpath;
  fragpath = fpath;
  return 1;
}

TShader* TShader::Find(const std::string& vpath, const std::string& fpath,
                       const std::string& defines, int32_t version) {
  auto it = map().find(CacheKey(vpath, fpath, defines, version));
  return it == map().end() ? nullptr : it->second.Get();
}

namespace {

Ref<TShader> LoadShaderIn(const TAssetScope* scope, const std::string& vertpath, const std::string& fragpath,
                          const std::string& defines, int32_t version) {
  // A file named by another lies inside that file's scope or is refused.
  auto locate = [&](const std::string& given) {
    TAssetLocation location = LocateAsset(given);
    if (!scope || !location) return location.Url();
    location = scope->Confine(location);
    if (!location) AppLog("Shader file \"" + given + "\" lies outside the asset folders; refused.", APPLOG_WARNING);
    return location.Url();
  };
  const std::string vpath = locate(vertpath);
  const std::string fpath = locate(fragpath);
  // A name that resolves to nothing is a missing file, not a missing stage.
  if (!vertpath.empty() && vpath.empty()) {
    AppLog("Failed to load vertex shader file \"" + vertpath + "\".", APPLOG_WARNING);
    AppLog("Failed to load shader.", APPLOG_WARNING);
    return nullptr;
  }
  if (!fragpath.empty() && fpath.empty()) {
    AppLog("Failed to load fragment shader file \"" + fragpath + "\".", APPLOG_WARNING);
    AppLog("Failed to load shader.", APPLOG_WARNING);
    return nullptr;
  }
  if (TShader* hit = TShader::Find(vpath, fpath, defines, version)) return hit;
  Ref<TShader> shader(new TShader);
  if (!shader->Load(vpath, fpath, defines, version)) {
    AppLog("Failed to load shader.", APPLOG_WARNING);
    return nullptr;
  }
  std::string key = CacheKey(vpath, fpath, defines, version);
  shader->name = key;
  TShader::map()[key] = shader;
  shader->Compile();
  shader->fragSource.clear();
  shader->vertSource.clear();
  return shader;
}

}  // namespace

Ref<TShader> LoadShader(const std::string& vertpath, const std::string& fragpath,
                    const std::string& defines, int32_t version) {
  return LoadShaderIn(nullptr, vertpath, fragpath, defines, version);
}

Ref<TShader> LoadShaderNamedBy(const TAssetScope& scope, const std::string& vertpath, const std::string& fragpath,
                               const std::string& defines, int32_t version) {
  return LoadShaderIn(&scope, vertpath, fragpath, defines, version);
}

void ClearShaderCache() {
  SetShader(nullptr);
  TShader::map().clear();
}
