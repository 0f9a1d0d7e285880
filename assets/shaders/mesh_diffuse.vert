// Geometry pass of meshes with a diffuse texture (unit 0).
//
// Render-target layout and encoding read by the deferred light pass:
//   gl_FragData[0] colour buffer 0: rgb = surface colour (texture x material
//                  colour), a = its alpha (the alpha test reads it)
//   gl_FragData[1] normal buffer:   rgb = eye-space normal * 0.5 + 0.5 (the
//                  space of gl_NormalMatrix; z points towards the viewer),
//                  a = specular intensity 0..1
//   gl_FragData[2] colour buffer 1: rgb = bloom source (glow), a = 0
//   gl_FragData[3] colour buffer 2: unused, written as 0
//
// The entity matrix comes from MeshMatrix (one draw per instance), or from
// the InstanceMatrix array by instance number when QN_INSTANCED is defined;
// the camera's view and projection are the fixed-function matrices.

#ifdef QN_INSTANCED
#extension GL_EXT_gpu_shader4 : enable
#extension GL_ARB_draw_instanced : enable
#extension GL_EXT_bindable_uniform : enable
#ifdef GL_EXT_bindable_uniform
bindable uniform mat4 InstanceMatrix[QN_MAX_PASS_SIZE];
#else
uniform mat4 InstanceMatrix[QN_MAX_PASS_SIZE];
#endif
#ifdef GL_EXT_gpu_shader4
#define QN_INSTANCE_ID gl_InstanceID
#else
#define QN_INSTANCE_ID gl_InstanceIDARB
#endif
#else
uniform mat4 MeshMatrix;
#endif

varying vec2 texcoord0;
varying vec3 eyenormal;

void main() {
#ifdef QN_INSTANCED
  mat4 entity = InstanceMatrix[QN_INSTANCE_ID];
#else
  mat4 entity = MeshMatrix;
#endif
  vec4 world = entity * gl_Vertex;
  gl_Position = gl_ModelViewProjectionMatrix * world;
  gl_ClipVertex = gl_ModelViewMatrix * world;
  mat3 rotation = mat3(entity[0].xyz, entity[1].xyz, entity[2].xyz);
  eyenormal = gl_NormalMatrix * (rotation * gl_Normal);
  texcoord0 = gl_MultiTexCoord0.xy;
  gl_FrontColor = gl_Color;
}
