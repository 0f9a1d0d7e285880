// Debug guides into the geometry buffer: colour, a flat white normal slot
// with zero alpha, and nothing in the third target.
#extension GL_ARB_draw_buffers : enable
void main() {
  gl_FragData[0] = gl_Color;
  gl_FragData[1] = vec4(1.0, 1.0, 1.0, 0.0);
  gl_FragData[2] = vec4(0.0, 0.0, 0.0, 0.0);
}
