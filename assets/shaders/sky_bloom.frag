// The sky of the main view: sky.frag with its brightest part as bloom source.

#define SKY_BLOOM
include "abstract::sky.frag"
