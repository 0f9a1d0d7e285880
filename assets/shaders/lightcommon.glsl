// What every shader of the deferred light pass shares: the geometry buffer,
// the scene point under a fragment and the light's reflection off it.
//
// Texture units (the light pass binds them once):
//   0 colour: rgb = the surface's own colour (albedo), a = its alpha
//   1 depth of the scene; 1.0 where nothing was drawn (the sky)
//   2 normals: rgb = eye-space normal * 0.5 + 0.5 (z towards the viewer),
//     a = specular intensity 0..1
// The geometry buffer and the light target have the same size (buffersize,
// sent by the engine), and the viewing camera covers the whole target; its
// projection is the fixed-function projection matrix while the pass draws.
//
// The GL_LIGHT0 parameters carry the light:
//   ambient              the world's ambient light for the camera's first
//                        full-screen pass (alpha 1 there), zero afterwards
//   diffuse              rgb = colour x intensity; a > 0: specular on
//   linearAttenuation    the light's range (a directional light's far range)
//   quadraticAttenuation the shadow map's resolution in texels
//
// Positions and directions are in camera space: +x right, +y up, +z forward
// (eye space with z turned round).

uniform sampler2D texture0;
uniform sampler2D texture1;
uniform sampler2D texture2;
uniform vec2 buffersize;

// The near range of every light's shadow camera.
const float LIGHT_NEAR = 0.1;
// Sharpness of the specular highlight.
const float SPECULAR_POWER = 32.0;

// The geometry buffer's coordinate of this fragment.
vec2 SceneCoord() {
  return gl_FragCoord.xy / buffersize;
}

// The camera-space point of the scene at coordinate tc with depth value depth.
vec3 ScenePosition(vec2 tc, float depth) {
  vec4 eye = gl_ProjectionMatrixInverse * vec4(tc * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
  eye.xyz /= eye.w;
  return vec3(eye.x, eye.y, -eye.z);
}

// The camera-space unit normal of a normal-buffer texel.
vec3 SceneNormal(vec4 encoded) {
  vec3 n = encoded.xyz * 2.0 - 1.0;
  return normalize(vec3(n.x, n.y, -n.z));
}

// How much of a point light's or spot light's colour reaches distance dist:
// 1 at the light, falling to 0 at its range and staying 0 beyond.
float Falloff(float dist, float range) {
  float x = clamp(dist / max(range, 0.0001), 0.0, 1.0);
#ifdef QN_INVERSESQUAREFALLOFF
  // The inverse square of the distance (in quarters of the range), faded
  // to 0 towards the range so the light ends at its volume.
  float fade = 1.0 - x * x * x * x;
  return fade * fade / (1.0 + 16.0 * x * x);
#else
  return 1.0 - x;
#endif
}

// The light of colour `light` reaching camera-space point p (unit normal n,
// colour albedo, normal-buffer texel encoded) from direction l (unit,
// towards the light), as seen from the camera: diffuse, and with
// QN_SPECULAR a highlight of the point's specular intensity.
vec3 Reflected(vec3 albedo, vec4 encoded, vec3 p, vec3 n, vec3 l, vec3 light) {
  float ndotl = max(dot(n, l), 0.0);
  vec3 result = albedo * light * ndotl;
#ifdef QN_SPECULAR
  vec3 h = normalize(l + normalize(-p));
  float s = pow(max(dot(n, h), 0.0), SPECULAR_POWER) * encoded.a;
  if (ndotl > 0.0) result += light * s;
#endif
  return result;
}

// The depth value a perspective shadow camera with near range n and far
// range f stores for a point z ahead of it.
float PerspectiveDepth(float z, float n, float f) {
  return (f + n) / (2.0 * (f - n)) - f * n / ((f - n) * max(z, n)) + 0.5;
}
