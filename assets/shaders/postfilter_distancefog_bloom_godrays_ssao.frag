// The post filter with ambient occlusion and god rays.

#define USE_GODRAYS
#define USE_SSAO
include "abstract::postfilter_distancefog_bloom.frag"
