// The entity matrix of the instance a batch is drawing, for the vertex
// shaders of batch-drawn surfaces (sky, water, vegetation). A batch draws one
// instance at a time with MeshMatrix or, when QN_INSTANCED is defined, many
// at once, each finding its matrix in the InstanceMatrix array by its
// instance number. Included as the first line of a shader, so that its
// extension lines come before any other code.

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

mat4 EntityMatrix() {
#ifdef QN_INSTANCED
  return InstanceMatrix[QN_INSTANCE_ID];
#else
  return MeshMatrix;
#endif
}
