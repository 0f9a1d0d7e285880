// Full-target passes (depth copies, light passes, post filters). They draw
// the 2D rectangle of DrawRect or DrawImage over the whole target, sometimes
// with a camera's matrices in force, so the vertex is placed by its texture
// coordinate alone: (0, 0) is the bottom left corner of the target, (1, 1)
// the top right. texcoord0 is therefore also the target's own texture
// coordinate of the fragment, which samples the geometry buffer directly.

varying vec2 texcoord0;

void main() {
  texcoord0 = gl_MultiTexCoord0.xy;
  gl_Position = vec4(gl_MultiTexCoord0.xy * 2.0 - 1.0, 0.0, 1.0);
  gl_FrontColor = gl_Color;
}
