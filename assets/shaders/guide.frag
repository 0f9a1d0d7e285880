// Debug lines and wire views drawn into the geometry buffer: the colour goes
// to colour buffer 0; the normal buffer gets (1, 1, 1, 0) and colour buffer 1
// nothing, so the lines are neither lit specularly nor blooming.
#extension GL_ARB_draw_buffers : enable

void main() {
  gl_FragData[0] = gl_Color;
  gl_FragData[1] = vec4(1.0, 1.0, 1.0, 0.0);
  gl_FragData[2] = vec4(0.0, 0.0, 0.0, 0.0);
}
