// Feeds arbitrary text to the OBJ reader's parser (no material libraries).
// Every face it keeps must name entries that exist, and fit a surface.
// (Building the surfaces is exercised on damaged files by the loaders' GL
// tests.)
#include <cstdint>
#include <cstdlib>

#include "core/AppLog.h"
#include "loaders/detail/ObjParse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (AppLogMode(0), true);
  (void)quiet;
  obj_detail::ObjData d;
  obj_detail::Parser parser(d, nullptr);
  // Two pieces, so that a line may cross them.
  const size_t half = size / 2;
  parser.Feed(reinterpret_cast<const char*>(data), half);
  parser.Feed(reinterpret_cast<const char*>(data) + half, size - half);
  parser.Finish();
  const size_t v = d.positions.size() / 3, t = d.texcoords.size() / 2, n = d.normals.size() / 3;
  for (const obj_detail::Face& f : d.faces) {
    if (f.count > 65535 || size_t(f.first) + f.count > d.corners.size()) std::abort();
    if (f.group < 0 || f.group > d.groups) std::abort();
    if (f.material >= int32_t(d.materials.size())) std::abort();
    for (uint32_t k = 0; k < f.count; ++k) {
      const obj_detail::Corner& c = d.corners[f.first + k];
      if (c.p < 0 || size_t(c.p) >= v || c.t >= int32_t(t) || c.n >= int32_t(n)) std::abort();
    }
  }
  return 0;
}
