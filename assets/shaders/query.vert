// Occlusion-query geometry: fixed-function transform. The clip vertex is set
// so that user clip planes also cut the query geometry (some drivers, Mesa
// among them, clip nothing right without it).

void main() {
  gl_Position = ftransform();
  gl_ClipVertex = gl_ModelViewMatrix * gl_Vertex;
}
