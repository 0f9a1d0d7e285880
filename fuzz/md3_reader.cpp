// Feeds arbitrary bytes to the MD3 reader's parser and welds what it reads.
// Every triangle corner must name a vertex of its surface, and no welded
// surface may pass 65,535 vertices.
#include <cstdint>
#include <cstdlib>

#include "core/AppLog.h"
#include "loaders/detail/Md3Parse.h"
#include "loaders/detail/SurfaceBuilder.h"
#include "mesh/Surface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (AppLogMode(0), true);
  (void)quiet;
  std::vector<md3_detail::Surface> surfaces;
  int64_t offset = 0;
  std::string reason;
  if (md3_detail::Parse(data, size, 1.0f, surfaces, offset, reason) != md3_detail::Result::Ok) return 0;
  for (const md3_detail::Surface& s : surfaces) {
    reader_detail::SurfaceBuilder b(nullptr);
    for (size_t t = 0; t + 2 < s.triangles.size(); t += 3) {
      bool split;
      b.BeginPolygon(3, split);
      int corner[3];
      for (int k = 0; k < 3; ++k) {
        const int32_t v = s.triangles[t + size_t(k)];
        if (v < 0 || size_t(v) >= s.vertices.size()) std::abort();
        corner[k] = b.Vertex(s.vertices[size_t(v)]);
      }
      b.Triangle(corner[0], corner[1], corner[2]);
    }
    for (TSurface* made : b.Finish())
      if (made->CountVertices() > 65535 || !made->Check()) std::abort();
  }
  return 0;
}
