// The water surface. The water plane is a ground: a unit square of 40 x 40
// cells at the entity's height. It is drawn as a square three far ranges wide
// centred under the camera (the square the ground's occlusion query uses),
// so the water reaches the horizon wherever the camera goes; the entity's x,
// z, turn and scale are not used. The water world's camera copies the main
// camera, so CameraPosition and camerarange are those of the view.

include "abstract::instancematrix.glsl"

uniform vec3 CameraPosition;
uniform vec2 camerarange;

varying vec3 worldposition;

void main() {
  mat4 entity = EntityMatrix();
  float span = camerarange.y * 3.0;
  vec4 world = vec4(CameraPosition.x + gl_Vertex.x * span, entity[3].y, CameraPosition.z + gl_Vertex.z * span, 1.0);
  worldposition = world.xyz;
  gl_Position = gl_ModelViewProjectionMatrix * world;
  gl_ClipVertex = gl_ModelViewMatrix * world;
  gl_FrontColor = gl_Color;
}
