// The post filter with screen-space ambient occlusion.

#define USE_SSAO
include "abstract::postfilter_distancefog_bloom.frag"
