// A spot light, drawn as its cone (lightvolume.vert): the light inside its
// cone up to its range, full inside the inner angle and fading smoothly to
// nothing at the outer angle, falling off with distance like a point light
// (QN_INVERSESQUAREFALLOFF: with the inverse square of the distance).
//
// Uniforms:
//   lightposition0   the light in camera space
//   lightdirection   its axis (where the light goes) in camera space
//   coneanglecos     (cos inner angle, cos outer angle), half angles
//   coneangle        the same angles in degrees (unused)
//   lightmatrix0     camera-space offsets to the light's projection frame:
//                    x / z and y / z run from +1 to -1 across the outer cone
//   shadowsoftness   spread of the shadow filter in texels
// With QN_LIGHTTEXTURE the picture on unit 4 tints the light, projected
// along the cone: s runs along the light's +x, t along its +y. The shadow
// map on unit 3 (QN_SHADOWQUALITY > 0) is the light's perspective depth view
// out to its range, of the resolution in GL_LIGHT0's quadratic attenuation.

include "lightcommon.glsl"
include "lightshadow.glsl"

uniform vec3 lightposition0;
uniform vec3 lightdirection;
uniform vec2 coneanglecos;
uniform vec2 coneangle;
#if QN_SHADOWQUALITY > 0 || defined(QN_LIGHTTEXTURE)
uniform mat3 lightmatrix0;
#endif
#ifdef QN_LIGHTTEXTURE
uniform sampler2D texture4;
#endif

void main() {
  vec2 tc = SceneCoord();
  float depth = texture2D(texture1, tc).r;
#ifdef QN_WRITEDEPTH
  gl_FragDepth = depth;
#endif
  if (depth >= 1.0) discard;
  vec4 albedo = texture2D(texture0, tc);
  vec4 encoded = texture2D(texture2, tc);
  vec3 p = ScenePosition(tc, depth);
  vec3 n = SceneNormal(encoded);
  vec3 l = lightposition0 - p;
  float dist = length(l);
  l /= max(dist, 0.00001);
  float band = max(coneanglecos.x - coneanglecos.y, 0.0001);
  float cone = clamp((dot(-l, normalize(lightdirection)) - coneanglecos.y) / band, 0.0, 1.0);
  cone = cone * cone * (3.0 - 2.0 * cone);
  vec3 light = gl_LightSource[0].diffuse.rgb * (Falloff(dist, gl_LightSource[0].linearAttenuation) * cone);
#if QN_SHADOWQUALITY > 0 || defined(QN_LIGHTTEXTURE)
  vec3 q = lightmatrix0 * (p - lightposition0);
  vec2 uv = -q.xy / max(q.z, 0.00001) * 0.5 + 0.5;
#endif
#ifdef QN_LIGHTTEXTURE
  light *= texture2D(texture4, uv).rgb;
#endif
#if QN_SHADOWQUALITY > 0
  float res = max(gl_LightSource[0].quadraticAttenuation, 1.0);
  vec2 texel = vec2(1.0 / res);
  // A texel spans about 2 z tan(outer) / res at this distance; compare a
  // texel and a half nearer, which keeps lit surfaces clear of their own
  // shadow.
  float t = sqrt(max(1.0 - coneanglecos.y * coneanglecos.y, 0.0)) / max(coneanglecos.y, 0.0001);
  float bias = 3.0 * q.z * t / res;
  float d = PerspectiveDepth(q.z - bias, LIGHT_NEAR, gl_LightSource[0].linearAttenuation);
  light *= Shadow2D(uv, d, texel, texel * 0.5, 1.0 - texel * 0.5);
#endif
  gl_FragColor = vec4(Reflected(albedo.rgb, encoded, p, n, l, light), 0.0);
}
