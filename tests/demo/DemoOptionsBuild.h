#pragma once
// Demo options spelt out field by field, for tables of test cases.
#include "DemoOptions.h"

inline TDemoOptions MakeDemoOptions(int width, int height, int depth, int shadowQuality, int highResShadows,
                                    bool godrays, bool ambientOcclusion, bool motionBlur, bool grassShadows) {
  TDemoOptions o;
  o.width = width;
  o.height = height;
  o.depth = depth;
  o.shadowQuality = shadowQuality;
  o.highResShadows = highResShadows;
  o.godrays = godrays;
  o.ambientOcclusion = ambientOcclusion;
  o.motionBlur = motionBlur;
  o.grassShadows = grassShadows;
  return o;
}
