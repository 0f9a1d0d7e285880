// A directional light over the whole target (postfilter.vert), with the
// ambient term while GL_LIGHT0's ambient is set (the camera's first
// full-screen pass, whose alpha 1 also lets the sky (depth 1) through
// unlit; later passes add nothing to the sky).
//
// Uniforms:
//   lightdirection   the light's forward axis in camera space sent as
//                    (-x, -y, z): the direction towards the light is
//                    (x, y, -z) of it
//   lightmatrix0..2  stage n: camera-space offsets to the stage's light
//                    frame, where the stage's square is -0.5..0.5 in x and y
//                    and z is the distance along the light (world units)
//   lightposition0..2  stage n: the frame's origin in camera space
//   shadowrange      how far ahead of the camera stages 0, 1, 2 (and 3) reach
//   shadowsoftness   spread of the shadow filter in texels
//   mappingaxis      two camera-space planes for a projected texture (unused)
// Shadow atlas on unit 3 (QN_SHADOWQUALITY > 0): 2 x 2 tiles of the
// resolution in GL_LIGHT0's quadratic attenuation; stage 0 at the lower
// left, 1 at the lower right, 2 at the upper left. Stored depths run from
// the near range to the far range (GL_LIGHT0's linear attenuation), taken
// a little behind the frame, which keeps lit surfaces clear of their own
// shadow.

include "lightcommon.glsl"
include "lightshadow.glsl"

uniform vec3 lightdirection;
uniform vec4 shadowrange;
uniform vec4 mappingaxis[2];
#if QN_SHADOWQUALITY > 0
uniform mat3 lightmatrix0;
uniform mat3 lightmatrix1;
uniform mat3 lightmatrix2;
uniform vec3 lightposition0;
uniform vec3 lightposition1;
uniform vec3 lightposition2;
#endif

varying vec2 texcoord0;

#if QN_SHADOWQUALITY > 0
// The lit share of camera-space point p: the nearest stage that reaches it,
// fading out over the last tenth of stage 2; beyond it everything is lit.
float SunShadow(vec3 p) {
  vec3 q;
  vec2 tile;
  if (p.z < shadowrange.x) {
    q = lightmatrix0 * (p - lightposition0);
    tile = vec2(0.0, 0.0);
  } else if (p.z < shadowrange.y) {
    q = lightmatrix1 * (p - lightposition1);
    tile = vec2(0.5, 0.0);
  } else if (p.z < shadowrange.z) {
    q = lightmatrix2 * (p - lightposition2);
    tile = vec2(0.0, 0.5);
  } else {
    return 1.0;
  }
  vec2 uv = q.xy + 0.5;
  if (uv.x < 0.0 || uv.y < 0.0 || uv.x > 1.0 || uv.y > 1.0) return 1.0;
  float res = max(gl_LightSource[0].quadraticAttenuation, 1.0);
  float far = max(gl_LightSource[0].linearAttenuation, LIGHT_NEAR * 2.0);
  vec2 texel = vec2(0.5 / res);
  float depth = (q.z - LIGHT_NEAR) / (far - LIGHT_NEAR);
  float lit = Shadow2D(tile + uv * 0.5, depth, texel, tile + texel * 0.5, tile + 0.5 - texel * 0.5);
  return mix(lit, 1.0, smoothstep(shadowrange.z * 0.9, shadowrange.z, p.z));
}
#endif

void main() {
  vec2 tc = SceneCoord();
  vec4 albedo = texture2D(texture0, tc);
  float depth = texture2D(texture1, tc).r;
#ifdef QN_WRITEDEPTH
  gl_FragDepth = depth;
#endif
  float first = gl_LightSource[0].ambient.a;
  if (depth >= 1.0) {
    gl_FragColor = vec4(albedo.rgb * first, first);
    return;
  }
  vec4 encoded = texture2D(texture2, tc);
  vec3 p = ScenePosition(tc, depth);
  vec3 n = SceneNormal(encoded);
  vec3 l = normalize(vec3(lightdirection.x, lightdirection.y, -lightdirection.z));
  vec3 light = gl_LightSource[0].diffuse.rgb;
#if QN_SHADOWQUALITY > 0
  light *= SunShadow(p);
#endif
  vec3 colour = albedo.rgb * gl_LightSource[0].ambient.rgb + Reflected(albedo.rgb, encoded, p, n, l, light);
  gl_FragColor = vec4(colour, first);
}
