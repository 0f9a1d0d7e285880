// Feeds arbitrary bytes to the MD3 reader's parser. Every triangle corner it
// passes must name a vertex of its surface. (Welding and the surfaces are
// exercised on damaged files by the loaders' GL tests.)
#include <cstdint>
#include <cstdlib>

#include "loaders/detail/Md3Parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<md3_detail::Surface> surfaces;
  int64_t offset = 0;
  std::string reason;
  if (md3_detail::Parse(data, size, 1.0f, surfaces, offset, reason) != md3_detail::Result::Ok) return 0;
  for (const md3_detail::Surface& s : surfaces) {
    if (s.triangles.size() % 3) std::abort();
    for (int32_t v : s.triangles)
      if (v < 0 || size_t(v) >= s.vertices.size()) std::abort();
  }
  return 0;
}
