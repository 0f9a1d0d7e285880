// Soft particles (the demo's drifting dust): the sprite (unit 0) times the
// particle's colour, fading out where the scene lies just behind the
// particle, over the particle's larger radius, so the sprite does not cut a
// hard line into the ground. The scene's depth is on unit 1 (the geometry
// buffer's depth, set by the demo), camerarange is the camera's (near, far)
// range and buffersize the size of the target, which is the size of the
// geometry buffer.

uniform sampler2D texture0;
uniform sampler2D texture1;
uniform vec2 camerarange;
uniform vec2 buffersize;
uniform vec2 ParticleRadius;

varying vec2 texcoord0;
varying float eyedepth;

float ViewDepth(float depth) {
  float n = camerarange.x;
  float f = camerarange.y;
  return n * f / max(f - depth * (f - n), 0.000001);
}

void main() {
  float scene = ViewDepth(texture2D(texture1, gl_FragCoord.xy / max(buffersize, vec2(1.0))).r);
  float soft = clamp((scene - eyedepth) / max(max(ParticleRadius.x, ParticleRadius.y), 0.001), 0.0, 1.0);
  vec4 colour = texture2D(texture0, texcoord0) * gl_Color;
  gl_FragColor = vec4(colour.rgb, colour.a * soft);
}
