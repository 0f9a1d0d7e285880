// The ambient light of a camera that has no directional light: the surface
// colour times the world's ambient light (GL_LIGHT0 ambient). Drawn over
// the whole target with postfilter.vert as the camera's first full-screen
// pass, so it replaces what the target held; the sky (depth 1) keeps its
// own, unlit colour.

include "lightcommon.glsl"

varying vec2 texcoord0;

void main() {
  vec2 tc = SceneCoord();
  vec4 albedo = texture2D(texture0, tc);
  float depth = texture2D(texture1, tc).r;
  vec3 light = depth >= 1.0 ? vec3(1.0) : gl_LightSource[0].ambient.rgb;
  gl_FragColor = vec4(albedo.rgb * light, 1.0);
}
