/*
 * Turns the stored settings into typed start-up options, a list of post filter shaders and a
 * verdict on a window size. A part of the resolution that is no number is not refused here; it
 * goes through as 0 and fails WindowSizeAllowed later.
 */
#include "DemoOptions.h"

#include "AppSettings.h"

namespace {

// The text split at every occurrence of sep (n separators give n + 1 parts).
std::vector<std::string> Split(const std::string& text, char sep) {
  // Starting from one empty part keeps the count right at the edges: "800x" gives "800" and an
  // empty part.
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == sep)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

}  // namespace

TDemoOptions ReadDemoOptions() {
  TDemoOptions o;
  std::vector<std::string> sarr = Split(GetApp("screenres", "1024x768"), 'x');
  // "1024X768" has no lower-case separator and so gives one part, which lands here.
  if (sarr.size() != 2) sarr = {"1024", "768"};
  o.width = SettingInt(sarr[0]);
  o.height = SettingInt(sarr[1]);
  o.depth = SettingInt(GetApp("fullscreen", "")) != 0 ? 32 : 0;
  switch (SettingInt(GetApp("shadowquality", "1"))) {
    case 0:
      o.shadowQuality = 0;
      break;
    case 1:
      o.shadowQuality = 3;
      break;
    case 3:
      o.shadowQuality = 1;
      o.highResShadows = 1;
      break;
    default:
      o.shadowQuality = 2;
  }
  o.godrays = SettingInt(GetApp("godrays", "")) == 1;
  o.ambientOcclusion = SettingInt(GetApp("ambient_occlusion", "")) == 1;
  o.motionBlur = SettingInt(GetApp("motionblur", "")) != 0;
  o.grassShadows = SettingInt(GetApp("grassshadows", "")) != 0;
  return o;
}

std::vector<std::string> PostFilterFragments(const TDemoOptions& options) {
  std::vector<std::string> fragments;
  if (options.godrays) fragments.push_back("abstract::postfilter_distancefog_bloom_godrays.frag");
  if (options.ambientOcclusion) fragments.push_back("abstract::postfilter_distancefog_bloom_ssao.frag");
  // With both effects on the list has three names, and the combined shader must stay last to be
  // the one kept.
  if (options.godrays && options.ambientOcclusion)
    fragments.push_back("abstract::postfilter_distancefog_bloom_godrays_ssao.frag");
  return fragments;
}

bool WindowSizeAllowed(int width, int height, int limit) {
  return width >= 1 && height >= 1 && width <= limit && height <= limit;
}
