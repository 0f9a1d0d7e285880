// The sky's colour from the cube map on unit 0 (looked up with the world
// direction as it is: +y up, +z forward, faces in OpenGL's order and
// orientation), times the material colour, written to the geometry buffer as
// an unlit surface:
//   gl_FragData[0] colour buffer 0: the sky, alpha 1
//   gl_FragData[1] normal buffer:   a normal facing the viewer, no specular
//   gl_FragData[2] colour buffer 1: with SKY_BLOOM (sky_bloom.frag) the part
//                  of the sky brighter than 0.7 in a channel, tripled, as
//                  bloom source (sun and lit clouds glow); else nothing
//   gl_FragData[3] colour buffer 2: unused, written as 0

uniform samplerCube texture0;

varying vec3 skydirection;

void main() {
  vec3 sky = (textureCube(texture0, skydirection) * gl_Color).rgb;
  gl_FragData[0] = vec4(sky, 1.0);
  gl_FragData[1] = vec4(0.5, 0.5, 1.0, 0.0);
#ifdef SKY_BLOOM
  gl_FragData[2] = vec4(max(sky - 0.7, 0.0) * 3.0, 0.0);
#else
  gl_FragData[2] = vec4(0.0);
#endif
  gl_FragData[3] = vec4(0.0);
}
