// The engine's particle fragment program: the sprite (unit 0) times the
// particle's colour, in the geometry-buffer layout of the mesh shaders:
//   gl_FragData[0] colour buffer 0: rgb = sprite x colour, a = its alpha
//   gl_FragData[1] normal buffer:   0
//   gl_FragData[2] colour buffer 1: 0 (no bloom source)
//   gl_FragData[3] colour buffer 2: unused, written as 0
// Under the alpha or additive blending of particle materials the zero
// outputs leave the normals and the bloom source of the scene behind as
// they were.

uniform sampler2D texture0;

varying vec2 texcoord0;

void main() {
  gl_FragData[0] = texture2D(texture0, texcoord0) * gl_Color;
  gl_FragData[1] = vec4(0.0);
  gl_FragData[2] = vec4(0.0);
  gl_FragData[3] = vec4(0.0);
}
