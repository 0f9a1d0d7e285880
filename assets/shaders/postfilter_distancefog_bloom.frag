// The post filter of the main view: the lit scene with bloom added, under
// distance fog with a glow around the sun; with USE_SSAO the scene is darkened
// by screen-space ambient occlusion first, with USE_GODRAYS light shafts from
// the sun are added last. Drawn over the whole post buffer with
// postfilter.vert, so texcoord0 is the coordinate of the pixel in every
// full-size texture below.
//
// Texture units:
//   0 the lit scene with the water surface (colour)
//   1 its depth (pixels still at depth 1 show only sky)
//   2 the geometry buffer's normals: eye-space normal * 0.5 + 0.5, z towards
//     the viewer
//   3 the smallest, blurred bloom level; 4 the full-size bloom source. Both
//     are left empty while bloom is off, and an empty unit reads black.
//   5 the geometry buffer's unlit surface colour: the sky's own colour, which
//     the light pass does not light
//
// Uniforms set by the frame renderer:
//   camerarange     (near, far) range of the camera
//   FogRange        distances along the view axis where fog starts and where
//                   it is complete
//   FogColor        fog colour; alpha is the largest share of fog
//   exposure        gain of the light that bloom and god rays add
//   lightvector     the sun's light direction (where its light goes) in camera
//                   space: +x right, +y up, +z forward
//   screenlightpos  the sun on screen: x and y as texture coordinates of the
//                   target, z the cosine between the view axis and the
//                   direction to the sun (negative behind the camera)
//   screenlightposn screenlightpos normalised
// and by the engine: buffersize (the target's size in pixels) and camerazoom
// (0 when no camera is being drawn, which stands for the default zoom 1).
//
// The fog is a haze over the ground, and the sky lies above it: sky pixels
// take the fog of the far range, but never more than SKY_HAZE of it, so the
// sky's gradient, clouds and sun stay seen through the thickest fog. Under
// water the water surface, drawn from below, covers the sky and fogs as the
// scenery does.

uniform sampler2D texture0;
uniform sampler2D texture1;
uniform sampler2D texture2;
uniform sampler2D texture3;
uniform sampler2D texture4;
uniform sampler2D texture5;

uniform vec2 camerarange;
uniform vec2 FogRange;
uniform vec4 FogColor;
uniform float exposure;
uniform vec3 lightvector;
uniform vec3 screenlightpos;
uniform vec3 screenlightposn;
uniform vec2 buffersize;
uniform float camerazoom;

varying vec2 texcoord0;

// The largest share of fog over the sky.
const float SKY_HAZE = 0.25;

// Distance along the view axis of a depth-buffer value; the far range at 1.
float ViewDepth(float depth) {
  float n = camerarange.x;
  float f = camerarange.y;
  return n * f / max(f - depth * (f - n), 0.000001);
}

float Aspect() {
  return buffersize.x / max(buffersize.y, 1.0);
}

// How strongly the sun lights the haze around it: by how squarely the camera
// faces the light, falling off with the distance from the sun on screen.
float SunHaze(vec2 tc) {
  float infront = clamp(screenlightposn.z * 4.0, 0.0, 1.0);
  float facing = max(-lightvector.z, 0.0);
  vec2 d = (tc - screenlightpos.xy) * vec2(Aspect(), 1.0);
  return infront * facing * exp(-dot(d, d) * 4.0);
}

#ifdef USE_SSAO
const float AO_RADIUS = 0.5;  // world units around the surface that occlude
const int AO_SAMPLES = 12;
// How far above a point's tangent plane, as a share of the radius, scenery
// must rise to occlude it: more than the error of the stored normals.
const float AO_RISE = 0.05;

float Noise(vec2 pixel) {
  return fract(sin(dot(pixel, vec2(12.9898, 78.233))) * 43758.5453);
}

float TanHalfAngle() {
  return 1.0 / (camerazoom > 0.0 ? camerazoom : 1.0);
}

// Camera-space point (+z forward) seen at target coordinate tc, z ahead.
vec3 ViewPosition(vec2 tc, float z) {
  float t = TanHalfAngle();
  return vec3((tc.x * 2.0 - 1.0) * t * z, (tc.y * 2.0 - 1.0) * t / Aspect() * z, z);
}

// Target coordinate at which the camera-space point p is seen.
vec2 ScreenCoord(vec3 p) {
  float t = TanHalfAngle() * max(p.z, 0.0001);
  return vec2(p.x / t, p.y * Aspect() / t) * 0.5 + 0.5;
}

// The share of the sky a surface point sees: samples of the hemisphere above
// its normal that lie behind nearer scenery count as hidden, when that
// scenery rises above the point's own tangent plane and lies within the
// radius of it. The plane test keeps open ground clear: seen at a grazing
// angle one pixel of depth buffer spans metres of depth, so a sample just
// above the ground often reads ground that is nearer than the sample,
// though nothing there occludes. The pattern turns from pixel to pixel by a
// hash of the pixel position.
float AmbientOcclusion(vec2 tc, float z) {
  vec3 p = ViewPosition(tc, z);
  vec3 e = texture2D(texture2, tc).xyz * 2.0 - 1.0;
  vec3 n = normalize(vec3(e.x, e.y, -e.z));
  float turn = Noise(gl_FragCoord.xy) * 6.2831853;
  float hidden = 0.0;
  for (int i = 0; i < AO_SAMPLES; ++i) {
    float k = (float(i) + 0.5) / float(AO_SAMPLES);
    float a = float(i) * 2.3999632 + turn;
    float c = fract(float(i) * 0.618034 + turn * 0.1591549) * 2.0 - 1.0;
    float s = sqrt(1.0 - c * c);
    vec3 d = vec3(cos(a) * s, sin(a) * s, c);
    if (dot(d, n) < 0.0) d = -d;
    vec3 q = p + d * (AO_RADIUS * mix(0.2, 1.0, k * k));
    // The centre of the pixel the sample falls in: the depth read there
    // belongs to that centre, not to the sample's own position.
    vec2 qc = (floor(clamp(ScreenCoord(q), 0.0, 0.9999) * buffersize) + 0.5) / buffersize;
    float sz = ViewDepth(texture2D(texture1, qc).r);
    vec3 o = ViewPosition(qc, sz) - p;
    float behind = step(sz, q.z - 0.02) * step(AO_RISE * max(length(o), AO_RADIUS), dot(o, n));
    float reach = clamp(AO_RADIUS / max(abs(p.z - sz), 0.0001), 0.0, 1.0);
    hidden += behind * reach;
  }
  return 1.0 - hidden / float(AO_SAMPLES);
}
#endif

#ifdef USE_GODRAYS
const int RAY_SAMPLES = 32;
// The share of the shafts' light that open sky takes: the sky already shows
// the sun and its glow, so over it the shafts are only a modest bloom.
const float SKY_RAYS = 0.25;

// Sunlight scattered towards the viewer along the line from the pixel to the
// sun on screen: the sky seen along that line (its unlit colour, brightest
// around the sun; scenery in between blocks it) summed with weights that fall
// towards the sun, so light passes the gaps between occluders as shafts.
vec3 GodRays(vec2 tc) {
  vec2 delta = (screenlightpos.xy - tc) / float(RAY_SAMPLES);
  vec2 q = tc;
  float weight = 1.0;
  vec3 sum = vec3(0.0);
  for (int i = 0; i < RAY_SAMPLES; ++i) {
    q += delta;
    vec2 qc = clamp(q, 0.0, 1.0);
    vec2 d = (qc - screenlightpos.xy) * vec2(Aspect(), 1.0);
    float source = step(1.0, texture2D(texture1, qc).r) * exp(-dot(d, d) * 3.0);
    sum += texture2D(texture5, qc).rgb * (source * weight);
    weight *= 0.96;
  }
  return sum / float(RAY_SAMPLES);
}
#endif

void main() {
  vec2 tc = texcoord0;
  float depth = texture2D(texture1, tc).r;
  float z = ViewDepth(depth);
  bool sky = depth >= 1.0;
  vec3 colour = sky ? texture2D(texture5, tc).rgb : texture2D(texture0, tc).rgb;
#ifdef USE_SSAO
  // The occlusion is blurred over each 2 x 2 block of pixels before it is
  // applied, which evens out the turning sample pattern: each pixel takes
  // its neighbours' terms from the differences across the block.
  float ao = sky ? 1.0 : AmbientOcclusion(tc, z);
  vec2 side = 1.0 - 2.0 * mod(floor(gl_FragCoord.xy), 2.0);
  ao += 0.5 * side.x * dFdx(ao);
  ao += 0.5 * side.y * dFdy(ao);
  if (!sky) colour *= clamp(ao, 0.0, 1.0);
#endif
  // The blurred level spreads the glow, the full-size source keeps it crisp.
  colour += (texture2D(texture3, tc).rgb * 4.0 + texture2D(texture4, tc).rgb) * exposure;
  float haze = SunHaze(tc);
  float fog = clamp((z - FogRange.x) / max(FogRange.y - FogRange.x, 0.0001), 0.0, 1.0);
  if (sky) fog = min(fog, SKY_HAZE);
  fog *= FogColor.a;
  vec3 fogcolour = FogColor.rgb + (1.0 - FogColor.rgb) * (haze * 0.6);
  colour = mix(colour, fogcolour, fog);
#ifdef USE_GODRAYS
  colour += GodRays(tc) * (exposure * 4.0 * max(-lightvector.z, 0.0) * clamp(screenlightposn.z * 4.0, 0.0, 1.0) *
                           (sky ? SKY_RAYS : 1.0));
#endif
  gl_FragColor = vec4(colour, 1.0);
}
