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
// turns smooth instead. Deep water
// turns from the tinted ground to a dark water colour, and reflection grows
// towards grazing angles (Fresnel). At the shore, where the scene lies just
// behind the surface, both fade into the scene, so the waterline is soft.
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
  float shore = clamp(thickness * 2.0, 0.0, 1.0);
  vec2 ripple = slope * (0.25 * shore);

  vec3 colour;
  vec3 glint = vec3(0.0);
  if (gl_FrontFacing) {
    vec3 reflection = texture2D(texture0, screen + ripple).rgb;
    // Refraction must not pull in what stands in front of the water.
    vec2 below = screen + ripple;
    if (ViewDepth(texture2D(texture2, below).r) < waterz) below = screen;
    vec3 ground = texture2D(texture4, below).rgb * tint;
    vec3 refraction = mix(ground, tint * 0.25, clamp(thickness / 10.0, 0.0, 1.0));
    float fresnel = (0.02 + 0.98 * pow(1.0 - max(dot(toeye, n), 0.0), 5.0)) * shore;
    colour = mix(refraction, reflection, fresnel);
    if (dot(sunposition, sunposition) > 0.0) {
      vec3 tosun = normalize(CameraPosition - sunposition);
      vec3 h = normalize(tosun + toeye);
      glint = vec3(pow(max(dot(n, h), 0.0), 300.0) * 1.5 * shore);
    }
    colour += glint;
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
