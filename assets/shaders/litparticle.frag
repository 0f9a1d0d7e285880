// Particles lit by the scene (the demo's smoke): the sprite (unit 0) times
// the particle's colour, times the light the deferred pass left on the scene
// behind the particle (the light buffer on unit 1, set by the demo) plus a
// quarter for the light the smoke scatters itself, so smoke darkens in the
// dark and brightens in light. buffersize is the size of the target, which
// is the size of the light buffer.

uniform sampler2D texture0;
uniform sampler2D texture1;
uniform vec2 buffersize;

varying vec2 texcoord0;

void main() {
  vec4 colour = texture2D(texture0, texcoord0) * gl_Color;
  vec3 light = texture2D(texture1, gl_FragCoord.xy / max(buffersize, vec2(1.0))).rgb;
  gl_FragColor = vec4(colour.rgb * (light + 0.25), colour.a);
}
