// Feeds arbitrary bytes to the pixel-map loaders (PNG, JPEG, TGA, BMP, chosen
// by signature). Every result must be Null or a pixel map of a sane size.
#include <cstdint>
#include <cstdlib>

#include "core/AppLog.h"
#include "gfx/ImageCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (AppLogMode(0), true);
  (void)quiet;
  Ref<TPixmap> p = LoadPixmap(data, size);
  if (p && (p->Width() < 1 || p->Height() < 1 || int64_t(p->Width()) * p->Height() > kMaxPixmapPixels))
    std::abort();
  return 0;
}
