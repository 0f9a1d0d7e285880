#pragma once
#include <cstdint>

#include "core/Object.h"
#include "gfx/Shader.h"

// The program of one variant of the deferred light pass: a shader that also
// keeps the handles of the light uniforms (location + 1, 0 when the linked
// program lacks the uniform; setting a 0 handle does nothing). The handles
// are resolved once, right after linking, while the program is bound.
class TLightShader : public TShader {
public:
  TLightShader() = default;

  // "lightposition0" .. "lightposition3"
  int32_t uniform_lightposition[4] = {0, 0, 0, 0};
  // "lightmatrix0" .. "lightmatrix3"
  int32_t uniform_lightmatrix[4] = {0, 0, 0, 0};
  int32_t uniform_coneangle = 0;
  int32_t uniform_coneanglecos = 0;
  int32_t uniform_lightdirection = 0;
  int32_t uniform_mappingaxis = 0;
  int32_t uniform_shadowsoftness = 0;
  int32_t uniform_shadowrange = 0;
  // 1 when a shader file of the variant could not be read (the variant is
  // cached all the same and fails at its first bind).
  int32_t loadFailed = 0;

  // The shader's own per-bind values; the light pass sets the light uniforms.
  void SetBuiltInUniforms() override;
  // The built-in handles, then the light uniforms in the order
  // lightposition0..3, lightmatrix0..3, coneangle, coneanglecos,
  // lightdirection, mappingaxis, shadowsoftness, shadowrange.
  void GetBuiltInUniforms() override;
  // As the base; a variant whose files could not be read logs a link
  // failure as an error (which ends the program) instead of linking
  // whatever part of it was read.
  int32_t Compile() override;
};

// The light pass's variants, by kind and switches. Each argument must lie in
// its range, else FatalError naming the function:
//   lightstyle 1 point, 2 directional, 3 spot (the light's style)
//   shadowquality 0 (no shadow lookup) to 3
//   specular, usetexture (projects the texture on unit 4), writedepth,
//   cubemode (the shadow map is a cube map), inversesquarefalloff: 0 or 1.
// The first request of a variant loads its files with the defines in front
// ("#define QN_INVERSESQUAREFALLOFF", "#define QN_CUBESHADOWMAP",
// "#define QN_SHADOWQUALITY n" always, "#define QN_SPECULAR",
// "#define QN_WRITEDEPTH", "#define QN_LIGHTTEXTURE", in that order, each set
// switch one line) and keeps it for the rest of the run, also when a file is
// missing (a warning now; the first bind then fails). Compiling waits for the
// first SetShader. Needs a GL context.
Ref<TLightShader> GetLightShader(int lightstyle, int shadowquality, int specular, int usetexture,
                                 int writedepth, int cubemode, int inversesquarefalloff);
