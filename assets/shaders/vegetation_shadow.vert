// Vegetation in the shadow-map pass: the sway of vegetation.vert, without
// the distance fade (a shadow caster is placed relative to the viewing camera,
// not the light).

#define VEGETATION_SHADOW
include "abstract::vegetation.vert"
