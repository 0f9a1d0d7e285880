// Debug lines and wire views: fixed-function transform, vertex colour; the
// clip vertex lets the camera's user clip planes cut them as they cut the scene.

void main() {
  gl_Position = ftransform();
  gl_ClipVertex = gl_ModelViewMatrix * gl_Vertex;
  gl_FrontColor = gl_Color;
}
