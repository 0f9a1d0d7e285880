// Terrain sectors: every sector of a detail level is the level's shared flat
// patch (positions x, z from the sector's minimum corner, in gl_Vertex.xy),
// moved to the sector by TerrainSectorOffset (world x, z of that corner) and
// lifted by the sector's own heights, which arrive unnormalised in the
// TerrainHeight attribute (0..65535 for 0 up to TerrainAltitude metres).
// The camera's view and projection are the fixed-function matrices.
//
// terrain_shadow.vert defines TERRAIN_SHADOW: the shadow-map pass needs only
// the position.

attribute float TerrainHeight;
uniform vec2 TerrainSectorOffset;
uniform float TerrainAltitude;

#ifndef TERRAIN_SHADOW
varying vec3 worldposition;
#endif

void main() {
  vec4 world = vec4(gl_Vertex.x + TerrainSectorOffset.x, TerrainHeight / 65535.0 * TerrainAltitude,
                    gl_Vertex.y + TerrainSectorOffset.y, 1.0);
  gl_Position = gl_ModelViewProjectionMatrix * world;
  gl_ClipVertex = gl_ModelViewMatrix * world;
  gl_FrontColor = gl_Color;
#ifndef TERRAIN_SHADOW
  worldposition = world.xyz;
#endif
}
