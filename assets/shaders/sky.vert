// The sky: the inward-facing cube around the sky camera, drawn into the
// geometry buffer before the scene. The cube's own vertex directions look the
// cube map up, so the sky lies at infinity however small the cube is.
//
// The sky materials switch depth writes off, so wherever only sky shows the
// geometry buffer keeps its cleared depth 1: the post filter knows sky pixels
// by that depth and shows them unlit. The mirrored camera of the water
// reflection cuts the sky below the horizon away with a user clip plane.

include "abstract::instancematrix.glsl"

varying vec3 skydirection;

void main() {
  mat4 entity = EntityMatrix();
  vec4 world = entity * gl_Vertex;
  gl_Position = gl_ModelViewProjectionMatrix * world;
  gl_ClipVertex = gl_ModelViewMatrix * world;
  skydirection = mat3(entity[0].xyz, entity[1].xyz, entity[2].xyz) * gl_Vertex.xyz;
  gl_FrontColor = gl_Color;
}
