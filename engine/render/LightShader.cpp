#include "render/LightShader.h"

#include <array>
#include <string>

#include "core/AppLog.h"
#include "core/Error.h"
#include "gfx/Uniform.h"

namespace {

// Extents of the variant cache, in index order: light kind, shadow quality,
// specular, light texture, depth write, cube shadow map, inverse-square falloff.
constexpr int kStyles = 3, kQualities = 4;
constexpr int kVariants = kStyles * kQualities * 2 * 2 * 2 * 2 * 2;

// Made by the first request and kept for the run; on the heap so that no
// static destructor deletes GL programs after the context is gone.
std::array<Ref<TLightShader>, kVariants>* Shader_Light = nullptr;

std::string Defines(int shadowquality, int specular, int usetexture, int writedepth, int cubemode,
                    int inversesquarefalloff) {
  std::string d;
  if (inversesquarefalloff) d += "#define QN_INVERSESQUAREFALLOFF\n";
  if (cubemode) d += "#define QN_CUBESHADOWMAP\n";
  d += "#define QN_SHADOWQUALITY " + std::to_string(shadowquality) + "\n";
  if (specular) d += "#define QN_SPECULAR\n";
  if (writedepth) d += "#define QN_WRITEDEPTH\n";
  if (usetexture) d += "#define QN_LIGHTTEXTURE\n";
  return d;
}

bool Switch(int v) { return v == 0 || v == 1; }

}  // namespace

void TLightShader::SetBuiltInUniforms() { TShader::SetBuiltInUniforms(); }

void TLightShader::GetBuiltInUniforms() {
  TShader::GetBuiltInUniforms();
  for (int i = 0; i < 4; ++i) uniform_lightposition[i] = GetUniform("lightposition" + std::to_string(i));
  for (int i = 0; i < 4; ++i) uniform_lightmatrix[i] = GetUniform("lightmatrix" + std::to_string(i));
  uniform_coneangle = GetUniform("coneangle");
  uniform_coneanglecos = GetUniform("coneanglecos");
  uniform_lightdirection = GetUniform("lightdirection");
  uniform_mappingaxis = GetUniform("mappingaxis");
  uniform_shadowsoftness = GetUniform("shadowsoftness");
  uniform_shadowrange = GetUniform("shadowrange");
}

int32_t TLightShader::Compile() {
  if (compiled == 0 && loadFailed) {
    // Half a program would link (a vertex stage alone draws with the fixed
    // pipeline's colours) and light the scene with nonsense.
    compiled = -1;
    AppLog("Failed to link shader program.\nA shader file of the light variant could not be read: \"" +
               vertpath + "\", \"" + fragpath + "\".",
           APPLOG_ERROR);
    return 1;
  }
  return TShader::Compile();
}

Ref<TLightShader> GetLightShader(int lightstyle, int shadowquality, int specular, int usetexture, int writedepth,
                                 int cubemode, int inversesquarefalloff) {
  if (lightstyle < 1 || lightstyle > kStyles || shadowquality < 0 || shadowquality >= kQualities ||
      !Switch(specular) || !Switch(usetexture) || !Switch(writedepth) || !Switch(cubemode) ||
      !Switch(inversesquarefalloff))
    throw FatalError("GetLightShader: a light shader switch is out of range.");
  if (!Shader_Light) Shader_Light = new std::array<Ref<TLightShader>, kVariants>();
  const int index =
      ((((((lightstyle - 1) * kQualities + shadowquality) * 2 + specular) * 2 + usetexture) * 2 + writedepth) * 2 +
       cubemode) * 2 + inversesquarefalloff;
  Ref<TLightShader>& entry = (*Shader_Light)[size_t(index)];
  if (entry) return entry;

  static const char* const vertex[kStyles] = {"abstract::lightvolume.vert", "abstract::postfilter.vert",
                                              "abstract::lightvolume.vert"};
  static const char* const fragment[kStyles] = {"abstract::pointlight.frag", "abstract::directionallight.frag",
                                                "abstract::spotlight.frag"};
  // Cached before it is loaded: a variant whose files are missing is still
  // built only once.
  entry = new TLightShader();
  Ref<TLightShader> shader = entry;
  const std::string defines =
      Defines(shadowquality, specular, usetexture, writedepth, cubemode, inversesquarefalloff);
  if (!shader->Load(vertex[lightstyle - 1], fragment[lightstyle - 1], defines, 120)) {
    shader->loadFailed = 1;
    shader->vertpath = vertex[lightstyle - 1];
    shader->fragpath = fragment[lightstyle - 1];
  }
  return shader;
}
