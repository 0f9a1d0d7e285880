// Coronas: the flare square, drawn with the corona's matrix (turned toward
// the camera) on the modelview stack; texture coordinates on unit 0 and the
// corona's colour, whose alpha carries its fade.

varying vec2 texcoord0;

void main() {
  vec4 eye = gl_ModelViewMatrix * gl_Vertex;
  gl_Position = gl_ProjectionMatrix * eye;
  gl_ClipVertex = eye;
  texcoord0 = gl_MultiTexCoord0.xy;
  gl_FrontColor = gl_Color;
}
