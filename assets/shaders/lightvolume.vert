// The volume of a point light (a sphere) or spot light (a cone) in the
// deferred light pass, placed by the modelview matrix; the fragment shader
// finds the scene point under each fragment in the geometry buffer.

void main() {
  gl_Position = ftransform();
}
