// Depth copy: writes the depth texture on unit 0 as the fragment's depth.
// Colour writes are switched off while it draws.

uniform sampler2D texture0;

varying vec2 texcoord0;

void main() {
  gl_FragDepth = texture2D(texture0, texcoord0).r;
  gl_FragColor = vec4(0.0);
}
