include "mesh_transform.glsl"

// Shadow-map pass of surfaces whose material names no shadow shader: depth
// only, through the fixed-function fragment stage. The first texture
// coordinates and the colour go along for alpha-tested materials.

void main() {
  bool skinned = MeshSkinned();
  vec4 world = MeshEntityMatrix(skinned) * gl_Vertex;
  gl_Position = gl_ModelViewProjectionMatrix * world;
  gl_ClipVertex = gl_ModelViewMatrix * world;
  gl_TexCoord[0] = gl_MultiTexCoord0;
  gl_FrontColor = skinned ? vec4(1.0) : gl_Color;
}
