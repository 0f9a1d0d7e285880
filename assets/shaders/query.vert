// Occlusion-query geometry: fixed-function transform; where the compiler
// needs it, the clip vertex makes user clip planes apply too.
void main() {
  gl_Position = ftransform();
#ifdef __GLSL_CG_DATA_TYPES
  gl_ClipVertex = gl_ModelViewMatrix * gl_Vertex;
#endif
}
