include "mesh_transform.glsl"

// Geometry pass of surfaces whose material names no shader: the surface
// colour (vertex colours times the material colour) and its normal.
//
// Render-target layout and encoding read by the deferred light pass:
//   gl_FragData[0] colour buffer 0: rgb = surface colour (vertex colour x
//                  material colour), a = its alpha (the alpha test reads it)
//   gl_FragData[1] normal buffer:   rgb = eye-space normal * 0.5 + 0.5 (the
//                  space of gl_NormalMatrix; z points towards the viewer),
//                  a = specular intensity 0..1
//   gl_FragData[2] colour buffer 1: rgb = bloom source (glow), a = 0
//   gl_FragData[3] colour buffer 2: unused, written as 0
//
// The camera's view and projection are the fixed-function matrices.

varying vec3 eyenormal;

void main() {
  bool skinned = MeshSkinned();
  mat4 entity = MeshEntityMatrix(skinned);
  vec4 world = entity * gl_Vertex;
  gl_Position = gl_ModelViewProjectionMatrix * world;
  gl_ClipVertex = gl_ModelViewMatrix * world;
  mat3 rotation = mat3(entity[0].xyz, entity[1].xyz, entity[2].xyz);
  eyenormal = gl_NormalMatrix * (rotation * gl_Normal);
  // The colour array of a skinned surface holds its bone weights.
  gl_FrontColor = skinned ? vec4(1.0) : gl_Color;
}
