// A corona's flare shades as a particle does: the flare texture (unit 0)
// times the corona's colour into colour buffer 0, zeros into the other
// outputs of the geometry buffer, which the flare material's blending leaves
// as they were.

include "abstract::particles.frag"
