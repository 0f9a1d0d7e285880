// Occlusion-query geometry: fixed-function transform. Where the compiler
// needs it (NVIDIA's Cg front end), the clip vertex is set so that user clip
// planes also cut the query geometry.

void main() {
  gl_Position = ftransform();
#ifdef __GLSL_CG_DATA_TYPES
  gl_ClipVertex = gl_ModelViewMatrix * gl_Vertex;
#endif
}
