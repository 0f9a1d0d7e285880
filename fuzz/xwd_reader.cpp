// Feeds arbitrary bytes to the XWD brush-map reader: the parser, whose every
// name, object and corner number must be in range, then the whole load into
// a mesh of the harness's world, which is freed again and must leave the
// world empty. Runs under a display (see README.md here).
#include <cstdint>
#include <cstdlib>

#include "SceneFuzzSupport.h"
#include "loaders/XwdReader.h"
#include "loaders/detail/XwdParse.h"
#include "mesh/Mesh.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scenefuzz::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xwd_detail::Map map;
  int version = 0;
  int64_t offset = 0;
  std::string reason;
  if (xwd_detail::Parse(data, size, map, version, offset, reason) == xwd_detail::Result::Ok) {
    const int32_t objects = int32_t(map.objects.size());
    for (const xwd_detail::Object& o : map.objects) {
      if (o.kind == xwd_detail::Kind::Mesh && (o.meshReference < 1 || o.meshReference > objects)) std::abort();
      for (const xwd_detail::Face& f : o.brush.faces) {
        if (f.material < 0 || f.material > objects) std::abort();
        for (const xwd_detail::Corner& c : f.corners)
          if (size_t(c.vertex) * 3 >= o.brush.vertices.size()) std::abort();
      }
    }
  } else if (offset < 0 || offset > int64_t(size)) {
    std::abort();
  }
  const std::string path = scenefuzz::InputFile(data, size, "xwd");
  if (path.empty()) return 0;
  if (Ref<TMesh> mesh = LoadMeshXWD(path)) mesh->Free();
  if (scenefuzz::World()->entities.Count() != 0) std::abort();
  return 0;
}
