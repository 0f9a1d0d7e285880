// Feeds arbitrary text to the QMP scene reader: the parser, which must keep
// nesting within its cap, then the whole LoadScene into the harness's world,
// building its models and terrains, which are freed again and must leave
// the world empty. Scenes asking for terrains above 256 tiles a side only
// parse: a terrain of the full 8192 is valid and would only spend the
// fuzzer's memory. Runs under a display (see README.md here).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "SceneFuzzSupport.h"
#include "core/Text.h"
#include "loaders/QmpReader.h"
#include "loaders/detail/QmpParse.h"
#include "terrain/Terrain.h"

namespace {

// The deepest nesting below o (o itself is level 1); false when a terrain
// asks for more than 256 tiles.
int Depth(const qmp_detail::Object& o, bool& small) {
  if (o.name == "terrain") {
    auto it = o.keys.find("resolution");
    if (it != o.keys.end() && TextToInt(it->second) > 256) small = false;
  }
  int deepest = 0;
  for (const qmp_detail::Object& c : o.children) deepest = std::max(deepest, Depth(c, small));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scenefuzz::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qmp_detail::Scene scene;
  if (!qmp_detail::Parse(reinterpret_cast<const char*>(data), size, scene)) return 0;
  bool small = true;
  for (const qmp_detail::Object& o : scene.objects)
    if (Depth(o, small) > qmp_detail::kMaxNesting) std::abort();
  TWorld* world = scenefuzz::World();
  if (!small) return 0;
  const std::string path = scenefuzz::InputFile(data, size, "qmp");
  if (path.empty()) return 0;
  if (TEntity* root = LoadScene(path)) root->Free();
  std::vector<TEntity*> terrains;
  for (TEntity* t : world->terrains) terrains.push_back(t);
  for (TEntity* t : terrains) t->Free();
  if (world->entities.Count() != 0) std::abort();
  return 0;
}
