// The water surface, drawn over the lit scene (so it writes the finished
// colour, not geometry-buffer values):
//   gl_FragData[0] colour buffer 0: the water's colour, alpha 1
//   gl_FragData[1] normal buffer (not attached where water is drawn): the
//                  wave normal in eye space * 0.5 + 0.5, specular 1
//   gl_FragData[2] colour buffer 1: the sun's glint as bloom source, which
//                  also hides the bloom of what lies under the water
//   gl_FragData[3] colour buffer 2: unused, written as 0
//
// Texture units, filled by the frame renderer every frame:
//   0 the lit reflection (a mirrored camera's view, seen at the same screen
//     coordinates as the surface)
//   2 the depth of the scene, to know how much water lies in front of it
//   4 the lit scene, seen through the water
// Uniforms: sunposition (set by the frame renderer: the camera's position plus
// 10000 units the way the sun's light goes), the engine's CameraPosition,
// camerarange, buffersize and AppTime (milliseconds); the material colour
// (gl_Color) is the water colour.
//
// Waves are four directional sine waves moving at deep-water speed; their
// slopes tilt the normal, which bends reflection and refraction. A wave
// shorter than a few pixels' worth of water (far away, towards the horizon)
// is faded out: sampled once a pixel it would alias into rings, so far water
// turns smooth instead. The ground seen through the water takes on the
// water's colour as the water in front of it deepens, deep water turns to a
// dark water colour, and reflection grows towards grazing angles (Fresnel).
// At the shore, where the scene lies just behind the surface, tint,
// reflection and glint all fade out, so the waterline is a gradient from the
// dry ground into the water rather than a step.
// Seen from below, the surface is a flat darkened water colour.

uniform sampler2D texture0;
uniform sampler2D texture2;
uniform sampler2D texture4;
uniform vec3 sunposition;
uniform vec3 CameraPosition;
uniform vec2 camerarange;
uniform vec2 buffersize;
uniform float AppTime;

varying vec3 worldposition;

float ViewDepth(float depth) {
  float n = camerarange.x;
  float f = camerarange.y;
  return n * f / max(f - depth * (f - n), 0.000001);
}

// Slope (dh/dx, dh/dz) of one wave of the given direction, length and height;
// footprint is the length of water one pixel spans. Full strength from eight
// pixels a wave length on, none at three or fewer.
vec2 Wave(vec2 p, float t, vec2 direction, float wavelength, float amplitude, float footprint) {
  float k = 6.2831853 / wavelength;
  float speed = sqrt(9.81 / k);
  float resolved = clamp((wavelength / max(footprint, 0.000001) - 3.0) / 5.0, 0.0, 1.0);
  return direction * (resolved * amplitude * k * cos(k * (dot(direction, p) - speed * t)));
}

vec2 WaveSlope(vec2 p, float t, float footprint) {
  return Wave(p, t, vec2(0.8, 0.6), 9.0, 0.06, footprint) + Wave(p, t, vec2(-0.3, 0.954), 4.3, 0.03, footprint) +
         Wave(p, t, vec2(0.995, -0.1), 2.1, 0.015, footprint) + Wave(p, t, vec2(-0.6, -0.8), 0.9, 0.006, footprint);
}

// Water this thick (view depth from the surface to the scene behind it)
// shows its full colour and reflection; from DEEP_WATER on only the dark
// water colour remains of the ground.
const float SHORE_WATER = 0.5;
const float DEEP_WATER = 10.0;
// The water also fades in over this many pixels from the waterline on
// screen: seen at a grazing angle it can deepen by metres from one pixel to
// the next, and where a bank drops away steeply the ground behind the first
// pixel of water already lies deep, so the thickness alone would leave a
// one-pixel step. Dry ground is the scene in front of the surface by at
// most SHORE_NEAR of its distance: what stands well in front of the water
// (a tree, a blade of grass closer to the eye) is no shore.
const int SHORE_PIXELS = 4;
const float SHORE_NEAR = 0.25;

// The step to the sample of direction i (of 8, a turn of 45 degrees each,
// counter-clockwise from +x) on ring r: on a pixel's centre, since between
// pixels the depth and the colour would be blends of the bank and of the bed
// beside it. The axes' samples lie r pixels out, the diagonals' at
// floor(r cos 45 degrees + 0.5) pixels along each axis. Written without sin
// and cos, which cost the software rasteriser as much as the rest of the
// search.
vec2 ShoreStep(int i, int r) {
  float k = float(i);
  vec2 axis = vec2(k <= 1.0 || k == 7.0 ? 1.0 : (k >= 3.0 && k <= 5.0 ? -1.0 : 0.0),
                   k >= 1.0 && k <= 3.0 ? 1.0 : (k >= 5.0 ? -1.0 : 0.0));
  return axis * (mod(k, 2.0) > 0.5 ? floor(0.7071068 * float(r) + 0.5) : float(r));
}

// 0 where a pixel beside this one shows dry ground, rising by 1 /
// SHORE_PIXELS a pixel to 1 from SHORE_PIXELS pixels on. waterz is the
// surface's view depth here, dinverse the change of its inverse from one
// pixel to the next along x and y (the inverse depth of a plane changes
// evenly across the screen). dry is the lit scene of the nearest dry
// pixels: the fade runs from the dry ground's own colour into the water's,
// so no pixel of it is brighter than both. (This pixel's own scene lies
// under the surface: a bright bed seen untinted would draw a light line
// along every bank and every tuft standing over the water.)
//
// The rings are searched by depth alone, and the colour is read only on
// the nearest ring with dry ground, at its dry pixels: most water has no
// shore within SHORE_PIXELS, and reading the colour of every sample made
// the search cost as much again. The dry directions of that ring are kept
// as the bits of a whole number (exact in a float).
float FromWaterline(vec2 screen, float waterz, vec2 dinverse, out vec3 dry) {
  vec2 pixel = 1.0 / max(buffersize, vec2(1.0));
  dry = vec3(0.0);
  int ring = 0;
  float dirs = 0.0;
  float found = 0.0;
  for (int r = 1; r <= SHORE_PIXELS; ++r) {
    float bit = 1.0;
    for (int i = 0; i < 8; ++i) {
      vec2 d = ShoreStep(i, r);
      float inverse = 1.0 / waterz + dot(d, dinverse);
      float surface = inverse > 0.0 ? 1.0 / inverse : camerarange.y * 1000.0;
      float scene = ViewDepth(texture2D(texture2, clamp(screen + d * pixel, 0.0, 1.0)).r);
      if (scene < surface && scene > surface * (1.0 - SHORE_NEAR)) {
        dirs += bit;
        found += 1.0;
      }
      bit *= 2.0;
    }
    if (found > 0.0) {
      ring = r;
      break;
    }
  }
  if (ring == 0) return 1.0;
  // Summed in the order of the directions, as found.
  vec3 sum = vec3(0.0);
  for (int i = 0; i < 8; ++i) {
    if (mod(dirs, 2.0) > 0.5) sum += texture2D(texture4, clamp(screen + ShoreStep(i, ring) * pixel, 0.0, 1.0)).rgb;
    dirs = floor(dirs * 0.5);
  }
  dry = sum / found;
  return float(ring - 1) / float(SHORE_PIXELS);
}

void main() {
  vec2 screen = gl_FragCoord.xy / max(buffersize, vec2(1.0));
  // The water one pixel spans, along its longer side (across the view it is
  // short, along it towards the horizon long).
  float footprint = max(length(dFdx(worldposition.xz)), length(dFdy(worldposition.xz)));
  vec2 slope = WaveSlope(worldposition.xz, AppTime * 0.001, footprint);
  vec3 n = normalize(vec3(-slope.x, 1.0, -slope.y));
  vec3 toeye = normalize(CameraPosition - worldposition);
  vec3 tint = gl_Color.rgb;
  float waterz = ViewDepth(gl_FragCoord.z);
  float thickness = max(ViewDepth(texture2D(texture2, screen).r) - waterz, 0.0);
  vec2 dinverse = vec2(dFdx(1.0 / waterz), dFdy(1.0 / waterz));
  vec3 dry = vec3(0.0);
  float waterline = gl_FrontFacing ? FromWaterline(screen, waterz, dinverse, dry) : 1.0;
  float shore = clamp(thickness / SHORE_WATER, 0.0, 1.0);
  vec2 ripple = slope * (0.25 * shore);

  vec3 colour;
  vec3 glint = vec3(0.0);
  if (gl_FrontFacing) {
    vec3 reflection = texture2D(texture0, screen + ripple).rgb;
    // Refraction must not pull in what stands in front of the water.
    vec2 below = screen + ripple;
    if (ViewDepth(texture2D(texture2, below).r) < waterz) below = screen;
    vec3 ground = texture2D(texture4, below).rgb;
    vec3 refraction = mix(ground * mix(vec3(1.0), tint, shore), tint * 0.25, clamp(thickness / DEEP_WATER, 0.0, 1.0));
    float fresnel = (0.02 + 0.98 * pow(1.0 - max(dot(toeye, n), 0.0), 5.0)) * shore;
    colour = mix(refraction, reflection, fresnel);
    if (dot(sunposition, sunposition) > 0.0) {
      vec3 tosun = normalize(CameraPosition - sunposition);
      vec3 h = normalize(tosun + toeye);
      glint = vec3(pow(max(dot(n, h), 0.0), 300.0) * 1.5 * shore * waterline);
    }
    // Beside dry ground the ground goes on, and the water comes in evenly
    // over the next pixels.
    colour = mix(dry, colour, waterline) + glint;
  } else {
    colour = mix(texture2D(texture4, screen + ripple).rgb * tint, tint * 0.45, 0.5);
    n = -n;
  }
  vec3 eyenormal = normalize((gl_ModelViewMatrix * vec4(n, 0.0)).xyz);
  gl_FragData[0] = vec4(colour, 1.0);
  gl_FragData[1] = vec4(eyenormal * 0.5 + 0.5, 1.0);
  gl_FragData[2] = vec4(glint, 0.0);
  gl_FragData[3] = vec4(0.0);
}
