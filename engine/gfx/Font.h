#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Object.h"

// Font style flags of LoadFont.
constexpr int32_t FONT_BOLD = 1;
constexpr int32_t FONT_ITALIC = 2;
constexpr int32_t FONT_UNDERLINE = 4;

// A bitmap font: 256 GL display lists, one per 8-bit character code (codes
// read as Windows-1252), each drawing its glyph at the raster position and
// advancing it. Glyphs are rasterised with FreeType from a TrueType or
// OpenType file found in the font folders.
class TFont : public Object {
public:
  // Deletes the display lists.
  ~TFont() override;
  int32_t size = 0;      // character height in pixels
  int32_t listbase = 0;  // first of the 256 lists; 0 for none

  // The font set by SetFont, or Null.
  static TFont* current();
};

// The largest character height LoadFont makes, in pixels. Every glyph of the
// 255 codes is rasterised and kept, so a font costs with the square of its
// size: at 512 its glyphs hold about 2^24 pixels, the most a texture may have
// (4096 x 4096); at 4000, some 60 times that, minutes and gigabytes. Text this
// tall takes nearly an eighth of the tallest (8K, 4320 rows) screens' height;
// larger lettering is drawn as an image.
constexpr int32_t kMaxFontSize = 512;

// A font of a face name ("Arial" and other common names map to the metric
// equivalents installed, else DejaVu Sans) with a character height of size
// pixels; bold and italic use the styled file when one exists, else a
// synthesized style. Null (without a message) when no font file is found or
// size is below 1; Null with a warning when size is above kMaxFontSize.
Ref<TFont> LoadFont(const std::string& name, int32_t size, int32_t flags = 0);
// Makes a font current (Null: none, text draws nothing).
void SetFont(TFont* font);
// Draws text with its top at y (baseline at y + the font size), starting at
// x. Without a current font, loads Arial at 12 pixels first; when that fails
// too, draws nothing (the warning is logged once).
void DrawText(const std::string& text, int32_t x, int32_t y);

// The folders searched (recursively) for font files; tests and packagers may
// replace them.
std::vector<std::string>& FontDirectories();
// The font file LoadFont would use for a name and style, or "" when none.
std::string FindFontFile(const std::string& name, int32_t flags);

// Drops the current font; call before the context goes.
void ClearFonts();
