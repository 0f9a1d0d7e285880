// Camera motion blur, drawn over the back buffer: the vertex is placed by its
// texture coordinate as in postfilter.vert. The noise texture's coordinate is
// made here: the noise repeats every 64 screen pixels (one texel a pixel for
// a 64 x 64 noise) and shifts by rndS, a new random number every frame, so
// the grain does not stand still.

uniform vec2 buffersize;
uniform float rndS;

varying vec2 texcoord0;
varying vec2 noisecoord;

void main() {
  texcoord0 = gl_MultiTexCoord0.xy;
  noisecoord = gl_MultiTexCoord0.xy * buffersize / 64.0 + vec2(rndS, rndS * 1.618034);
  gl_Position = vec4(gl_MultiTexCoord0.xy * 2.0 - 1.0, 0.0, 1.0);
  gl_FrontColor = gl_Color;
}
