// Feeds arbitrary bytes to the DDS reader. Every result must be either Null
// or an image whose levels hold exactly the bytes their size calls for.
#include <cstdint>
#include <cstdlib>

#include "core/AppLog.h"
#include "gfx/DdsReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (AppLogMode(0), true);
  (void)quiet;
  auto img = ParseDDS(data, size);
  if (!img) return 0;
  if (img->images.size() != size_t(img->faces) * size_t(img->levels)) std::abort();
  for (const TDDSLevel& l : img->images) {
    size_t expect = 0;
    if (img->Compressed())
      expect = size_t((l.width + 3) / 4) * size_t((l.height + 3) / 4) * (img->format <= DDS_DXT1_ALPHA ? 8 : 16);
    else
      expect = size_t(l.width) * size_t(l.height) * (img->format == DDS_RGBA ? 4 : 3);
    if (l.width < 1 || l.height < 1 || l.data.size() != expect) std::abort();
  }
  return 0;
}
