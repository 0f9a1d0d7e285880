// Where a mesh vertex lands, shared by the generic mesh programs (included
// first, so that the extension lines lead the source).
//
// The entity matrix of an instance comes from MeshMatrix (one draw per
// instance), or from the InstanceMatrix array by instance number when
// QN_INSTANCED is defined (QN_MAX_PASS_SIZE matrices per instanced draw).
// Skinned vertices carry up to four bone numbers in BoneIndices and their
// weights in the colour array; their bones' matrices (AnimMatrix, QN_MAXBONES
// = 59 slots) carry the rest pose straight into world space, so they replace
// the entity matrix. Skinned surfaces are always drawn one instance per
// draw. A surface without bone indices reads BoneIndices as -1, and a slot
// no bone has written (all zeros) does not count as a bone.

#ifdef QN_INSTANCED
#extension GL_EXT_gpu_shader4 : enable
#extension GL_ARB_draw_instanced : enable
#extension GL_EXT_bindable_uniform : enable
#ifdef GL_EXT_bindable_uniform
bindable uniform mat4 InstanceMatrix[QN_MAX_PASS_SIZE];
#else
uniform mat4 InstanceMatrix[QN_MAX_PASS_SIZE];
#endif
#if defined(QN_SM4) || defined(GL_EXT_gpu_shader4)
#define QN_INSTANCE_ID gl_InstanceID
#else
#define QN_INSTANCE_ID gl_InstanceIDARB
#endif
#endif

uniform mat4 MeshMatrix;
uniform mat4 AnimMatrix[59];
attribute vec4 BoneIndices;

// The bone slot of a bone number, kept inside the table whatever a file says.
int MeshBoneSlot(float index) {
  return int(clamp(index, 0.0, 58.0));
}

// Whether the vertex is skinned: it names a bone, the bone's slot has been
// written, and its weights add up to something.
bool MeshSkinned() {
  if (BoneIndices.x < 0.0) return false;
  if (AnimMatrix[MeshBoneSlot(BoneIndices.x)][3][3] == 0.0) return false;
  return dot(gl_Color, vec4(1.0)) > 0.0;
}

// The matrix that carries the vertex into world space.
mat4 MeshEntityMatrix(bool skinned) {
  if (skinned) {
    vec4 w = gl_Color / dot(gl_Color, vec4(1.0));
    return AnimMatrix[MeshBoneSlot(BoneIndices.x)] * w.x + AnimMatrix[MeshBoneSlot(BoneIndices.y)] * w.y +
           AnimMatrix[MeshBoneSlot(BoneIndices.z)] * w.z + AnimMatrix[MeshBoneSlot(BoneIndices.w)] * w.w;
  }
#ifdef QN_INSTANCED
  return InstanceMatrix[QN_INSTANCE_ID];
#else
  return MeshMatrix;
#endif
}
