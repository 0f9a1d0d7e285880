// Vegetation of mesh layers, drawn through the layer's batch like any batch
// mesh (MeshMatrix, or the InstanceMatrix array with QN_INSTANCED).
//
// Plants sway in the wind: a vertex moves by the square of its height above
// the instance's origin over the plant's height (MeshLayerHeight, the height
// of the layer's mesh), so the foot stays put and the top moves most, by up
// to 6% of the plant's height; every instance sways in a phase of its own,
// taken from its place, over AppTime (milliseconds). Plants fade out towards
// the edge of the layer's square (meshlayerrange, half its side) over the
// last fifth of that distance from the camera, so neither the square nor the
// cells that jump to its far side show; the fragment stage dithers them away
// by the varying fade. A layer drawn without a range (0) does not fade.
//
// The normal is the plant's up axis (see below), whatever the mesh's normals.
//
// vegetation_shadow.vert defines VEGETATION_SHADOW: the shadow-map pass
// needs only the sway and the texture coordinate.

include "abstract::instancematrix.glsl"

uniform float AppTime;
uniform float MeshLayerHeight;
#ifndef VEGETATION_SHADOW
uniform float meshlayerrange;
uniform vec3 CameraPosition;

varying vec3 eyenormal;
varying float fade;
#endif

varying vec2 texcoord0;

void main() {
  mat4 entity = EntityMatrix();
  vec4 world = entity * gl_Vertex;
  vec3 origin = entity[3].xyz;
  float height = max(MeshLayerHeight, 0.001);
  float bend = clamp((world.y - origin.y) / height, 0.0, 1.0);
  float t = AppTime * 0.001;
  float phase = origin.x * 0.37 + origin.z * 0.23;
  vec2 wind = vec2(sin(t * 1.3 + phase) + 0.4 * sin(t * 3.1 + phase * 2.1), 0.6 * cos(t * 1.1 + phase * 1.4));
  world.xz += wind * (bend * bend * height * 0.06);
  gl_Position = gl_ModelViewProjectionMatrix * world;
  gl_ClipVertex = gl_ModelViewMatrix * world;
  texcoord0 = gl_MultiTexCoord0.xy;
  gl_FrontColor = gl_Color;
#ifndef VEGETATION_SHADOW
  // A card of grass or leaves stands for foliage, not for a flat sheet:
  // its face normal would leave every card turned from the sun, and the
  // back of every card turned to it, unlit. Plants are lit as the ground
  // they grow from, by the instance's up axis, alike from either side.
  eyenormal = gl_NormalMatrix * entity[1].xyz;
  float range = meshlayerrange;
  float away = length(origin.xz - CameraPosition.xz);
  fade = range > 0.0 ? clamp((range - away) / (range * 0.2), 0.0, 1.0) : 1.0;
#endif
}
