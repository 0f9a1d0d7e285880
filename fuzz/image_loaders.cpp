// Feeds arbitrary bytes to the pixel-map loaders (PNG, JPEG, TGA, BMP, chosen
// by signature), from memory and through a stream (which reads only what the
// image needs, and decodes JPEG scans as it reads them). Every result must be
// Null or a pixel map of a sane size.
#include <cstdint>
#include <cstdlib>

#include "core/AppLog.h"
#include "core/RamStream.h"
#include "gfx/ImageCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (AppLogMode(0), true);
  (void)quiet;
  auto sane = [](const TPixmap* p) {
    return !p || (p->Width() >= 1 && p->Height() >= 1 && int64_t(p->Width()) * p->Height() <= kMaxPixmapPixels);
  };
  if (!sane(LoadPixmap(data, size))) std::abort();
  Ref<TStream> stream = CreateRamStream(const_cast<uint8_t*>(data), int64_t(size), true, false);
  if (!sane(LoadPixmap(stream))) std::abort();
  return 0;
}
