// Debug guides: fixed-function transform, vertex colour passed through.
void main() {
  gl_Position = ftransform();
  gl_FrontColor = gl_Color;
}
