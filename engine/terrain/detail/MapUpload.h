#pragma once
#include "gfx/Pixmap.h"
#include "gfx/Texture.h"

// Uploads a whole terrain map into its texture at the map's own size and has
// GL make the mipmaps from it. The texel and rectangle uploads address the
// texture by grid point, so it must keep the map's size even where that is
// no power of two.
void UploadWholeMap(TTexture& texture, const TPixmap& map);
