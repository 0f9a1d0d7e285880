// Debug lines and wire views: fixed-function transform, vertex colour.

void main() {
  gl_Position = ftransform();
  gl_FrontColor = gl_Color;
}
