// The post filter with god rays from the sun.

#define USE_GODRAYS
include "abstract::postfilter_distancefog_bloom.frag"
