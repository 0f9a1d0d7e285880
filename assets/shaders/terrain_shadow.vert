// Terrain sectors in the shadow-map pass: the position of terrain.vert only;
// depth is written by the fixed-function fragment stage.

#define TERRAIN_SHADOW
include "abstract::terrain.vert"
