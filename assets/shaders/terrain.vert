// Terrain sectors: every sector of a detail level is the level's shared flat
// patch (positions x, z from the sector's minimum corner, in gl_Vertex.xy),
// moved to the sector by TerrainSectorOffset (world x, z of that corner) and
// lifted by the sector's own heights, which arrive unnormalised in the
// TerrainHeight attribute (0..65535 for 0 up to TerrainAltitude metres).
// TerrainSize and TerrainResolution (tiles a side) place every vertex on
// the terrain's grid (below). The camera's view and projection are the
// fixed-function matrices.
//
// terrain_shadow.vert defines TERRAIN_SHADOW: the shadow-map pass needs only
// the position.

attribute float TerrainHeight;
uniform vec2 TerrainSectorOffset;
uniform float TerrainAltitude;
uniform float TerrainSize;
uniform float TerrainResolution;

#ifndef TERRAIN_SHADOW
varying vec3 worldposition;
#endif

void main() {
  vec2 xz = gl_Vertex.xy + TerrainSectorOffset;
  if (TerrainResolution > 0.0 && TerrainSize > 0.0) {
    // Two sectors on a seam reach their shared vertices by different sums
    // (one from its own corner, one across its whole side), which differ in
    // the last bits and open hairline cracks. The sum lies far closer than
    // half a tile to the vertex's grid column and row; those integers, put
    // through the one formula of the terrain's grid, give every sector the
    // same bits for the same vertex.
    vec2 grid = floor(xz / TerrainSize * TerrainResolution + (0.5 * TerrainResolution + 0.5));
    xz = (grid / TerrainResolution - 0.5) * TerrainSize;
  }
  vec4 world = vec4(xz.x, TerrainHeight / 65535.0 * TerrainAltitude, xz.y, 1.0);
  gl_Position = gl_ModelViewProjectionMatrix * world;
  gl_ClipVertex = gl_ModelViewMatrix * world;
  gl_FrontColor = gl_Color;
#ifndef TERRAIN_SHADOW
  worldposition = world.xyz;
#endif
}
