// Feeds arbitrary text to the OBJ reader's parser and surface builder (no
// material libraries). Every surface built must pass its own check and hold
// at most 65,535 vertices.
#include <cstdint>
#include <cstdlib>

#include "core/AppLog.h"
#include "loaders/detail/ObjParse.h"
#include "mesh/Surface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (AppLogMode(0), true);
  (void)quiet;
  obj_detail::ObjData parsed;
  obj_detail::Parser parser(parsed, nullptr);
  // Two pieces, so that a line may cross them.
  const size_t half = size / 2;
  parser.Feed(reinterpret_cast<const char*>(data), half);
  parser.Feed(reinterpret_cast<const char*>(data) + half, size - half);
  parser.Finish();
  for (TSurface* s : obj_detail::BuildSurfaces(parsed))
    if (s->CountVertices() > 65535 || !s->Check()) std::abort();
  return 0;
}
