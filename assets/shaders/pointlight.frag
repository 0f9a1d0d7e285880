// A point light, drawn as its volume (lightvolume.vert): the light that
// reaches each scene point inside its range, falling off towards the range
// (QN_INVERSESQUAREFALLOFF: with the inverse square of the distance).
//
// Uniforms:
//   lightposition0   the light in camera space
//   lightmatrix0     camera-space directions to world space (the camera's
//                    turn): the shadow faces are laid out by world axes
//   shadowsoftness   spread of the shadow filter in texels
// Shadow map on unit 3 (QN_SHADOWQUALITY > 0), faces of the resolution in
// GL_LIGHT0's quadratic attenuation, each a 90-degree perspective view from
// the light out to 0.96 of its range:
//   QN_CUBESHADOWMAP  a depth cube map, looked up with the world direction
//   otherwise         one 2D map of 4 x 2 faces: the bottom row -x, +z, +x,
//                     -z, the top row -y, +y; each face camera is the
//                     light turned to look along its axis (+y up, or +z up
//                     for -y and -z up for +y)

#ifdef QN_CUBESHADOWMAP
#extension GL_EXT_gpu_shader4 : require
#endif

include "lightcommon.glsl"
include "lightshadow.glsl"

uniform vec3 lightposition0;
#if QN_SHADOWQUALITY > 0
uniform mat3 lightmatrix0;
#ifdef QN_CUBESHADOWMAP
uniform samplerCubeShadow texture3;
uniform float shadowsoftness;
#endif
#endif

// The far range of a point light's shadow faces, as a share of its range.
const float POINT_FAR = 0.96;

#if QN_SHADOWQUALITY > 0
#ifdef QN_CUBESHADOWMAP
float CubeTap(vec3 w, float depth) {
  return shadowCube(texture3, vec4(w, depth)).r;
}
#endif

// The lit share of camera-space point p.
float PointShadow(vec3 p) {
  vec3 w = lightmatrix0 * (p - lightposition0);
  vec3 a = abs(w);
  float z = max(a.x, max(a.y, a.z));
  float res = max(gl_LightSource[0].quadraticAttenuation, 1.0);
  float far = gl_LightSource[0].linearAttenuation * POINT_FAR;
  // A texel spans 2 z / res across the face at this distance; comparing a
  // texel and a half nearer keeps lit surfaces clear of their own shadow.
  float texelsize = 2.0 * z / res;
  float depth = PerspectiveDepth(z - 1.5 * texelsize, LIGHT_NEAR, far);
#ifdef QN_CUBESHADOWMAP
  vec3 t1, t2;
  if (a.x >= a.y && a.x >= a.z) {
    t1 = vec3(0.0, 1.0, 0.0);
    t2 = vec3(0.0, 0.0, 1.0);
  } else if (a.y >= a.z) {
    t1 = vec3(1.0, 0.0, 0.0);
    t2 = vec3(0.0, 0.0, 1.0);
  } else {
    t1 = vec3(1.0, 0.0, 0.0);
    t2 = vec3(0.0, 1.0, 0.0);
  }
  t1 *= texelsize * shadowsoftness;
  t2 *= texelsize * shadowsoftness;
#if QN_SHADOWQUALITY == 1
  float sum = 0.0;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j) sum += CubeTap(w + t1 * float(i) + t2 * float(j), depth);
  return sum / 9.0;
#elif QN_SHADOWQUALITY == 2
  return 0.25 * (CubeTap(w - 0.5 * t1 - 0.5 * t2, depth) + CubeTap(w + 0.5 * t1 - 0.5 * t2, depth) +
                 CubeTap(w - 0.5 * t1 + 0.5 * t2, depth) + CubeTap(w + 0.5 * t1 + 0.5 * t2, depth));
#else
  return CubeTap(w, depth);
#endif
#else
  // The face, and the point in its camera's axes (x right, y up, z ahead).
  vec3 q;
  vec2 face;
  if (a.x >= a.y && a.x >= a.z) {
    if (w.x < 0.0) {
      q = vec3(w.z, w.y, -w.x);
      face = vec2(0.0, 0.0);
    } else {
      q = vec3(-w.z, w.y, w.x);
      face = vec2(2.0, 0.0);
    }
  } else if (a.z >= a.y) {
    if (w.z > 0.0) {
      q = w;
      face = vec2(1.0, 0.0);
    } else {
      q = vec3(-w.x, w.y, -w.z);
      face = vec2(3.0, 0.0);
    }
  } else {
    if (w.y < 0.0) {
      q = vec3(w.x, w.z, -w.y);
      face = vec2(0.0, 1.0);
    } else {
      q = vec3(w.x, -w.z, w.y);
      face = vec2(1.0, 1.0);
    }
  }
  vec2 scale = vec2(0.25, 0.5);
  vec2 uv = q.xy / q.z * 0.5 + 0.5;
  vec2 texel = scale / res;
  return Shadow2D((face + uv) * scale, depth, texel, face * scale + texel * 0.5, (face + 1.0) * scale - texel * 0.5);
#endif
}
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
  vec3 light = gl_LightSource[0].diffuse.rgb * Falloff(dist, gl_LightSource[0].linearAttenuation);
#if QN_SHADOWQUALITY > 0
  light *= PointShadow(p);
#endif
  gl_FragColor = vec4(Reflected(albedo.rgb, encoded, p, n, l, light), 0.0);
}
