/*
 * Finds font files, turns their glyphs into OpenGL display lists and draws text with them.
 * LoadFont picks a file through Locate, opens it with FreeType and has CompileGlyph record one
 * list per character code; DrawText then calls those lists with the text's bytes as list numbers.
 * The current font, the search folders and the FreeType library sit in one set of globals.
 * Loading, setting and drawing need a current GL context, and ClearFonts has to run before that
 * context goes.
 */
#include "gfx/Font.h"

#include <GL/glew.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

#include "core/AppLog.h"
#include "core/Map.h"
#include "gfx/Graphics2D.h"
#include "gfx/OpenGLHelper.h"
#include "platform/Window.h"

namespace {

// The flags record attempts already made: dirsSet tells a folder list the caller emptied from one
// not yet filled, and the two failure flags stop a failed library start or default font from being
// tried again on each call.
struct FontGlobals {
  Ref<TFont> current;
  std::vector<std::string> dirs;
  bool dirsSet = false;
  bool defaultFailed = false;
  FT_Library library = nullptr;
  bool libraryFailed = false;
};

// Lives on the heap for the whole run: the current font holds display lists.
FontGlobals& G() {
  static auto* g = new FontGlobals;
  return *g;
}

FT_Library Library() {
  FontGlobals& g = G();
  if (!g.library && !g.libraryFailed && FT_Init_FreeType(&g.library) != 0) {
    g.library = nullptr;
    g.libraryFailed = true;
  }
  return g.library;
}

// Windows-1252 code points of the bytes 0x80 to 0x9F (0 where undefined); the
// other bytes are their own code points.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// 0 means no glyph, for control codes, 127 and the undefined bytes; CompileGlyph leaves such a
// list empty. Code 0x80 gives 0x20AC.
uint32_t CodePoint(int code) {
  if (code < 32 || code == 127) return 0;
  if (code >= 0x80 && code <= 0x9F) return kCp1252High[code - 0x80];
  return uint32_t(code);
}

// A face or file name reduced for matching: lower case, no blanks, "-" or "_".
std::string Reduce(const std::string& s) {
  std::string out;
  // "DejaVuSans-Bold" becomes "dejavusansbold", the same key Locate builds from a family and a
  // style suffix.
  for (char c : LowerAscii(s))
    if (c != ' ' && c != '-' && c != '_') out += c;
  return out;
}

// Families to try for a face name, most faithful first.
std::vector<std::string> Families(const std::string& name) {
  std::string n = Reduce(name);
  if (n.empty() || n == "arial" || n == "helvetica" || n == "sans" || n == "sansserif")
    return {"liberationsans", "dejavusans"};
  if (n == "timesnewroman" || n == "times" || n == "serif") return {"liberationserif", "dejavuserif"};
  if (n == "couriernew" || n == "courier" || n == "monospace" || n == "mono")
    return {"liberationmono", "dejavusansmono"};
  return {n, "dejavusans"};
}

// Suffixes in order of preference. Underline plays no part, since CompileGlyph draws it; the empty
// suffix matches a regular file named after its family alone.
std::vector<std::string> StyleSuffixes(int32_t flags) {
  bool bold = flags & FONT_BOLD, italic = flags & FONT_ITALIC;
  if (bold && italic) return {"bolditalic", "boldoblique"};
  if (bold) return {"bold"};
  if (italic) return {"italic", "oblique"};
  return {"", "regular", "book", "roman"};
}

// Every font file below the font folders by reduced file stem (first found wins).
std::map<std::string, std::string> FontIndex() {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> index;
  for (const std::string& dir : FontDirectories()) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      // Entries directly in the folder have depth 0, so files down to depth 8 are indexed and
      // deeper folders are not entered.
      if (it.depth() > 8) {
        it.disable_recursion_pending();
        continue;
      }
      // A separate error code, so that one unreadable entry is skipped without ending the walk
      // that ec controls.
      std::error_code fec;
      if (!it->is_regular_file(fec)) continue;
      std::string ext = LowerAscii(it->path().extension().string());
      if (ext != ".ttf" && ext != ".otf") continue;
      index.emplace(Reduce(it->path().stem().string()), it->path().string());
    }
  }
  return index;
}

// The file for a name and style; `exact` tells whether it carries the style
// itself (else the style is synthesized from the regular file).
std::string Locate(const std::string& name, int32_t flags, bool& exact) {
  // Rebuilt from disk on each call, so changes to the folder list or its files take effect at the
  // next load.
  std::map<std::string, std::string> index = FontIndex();
  for (const std::string& family : Families(name)) {
    for (const std::string& suffix : StyleSuffixes(flags)) {
      auto it = index.find(family + suffix);
      if (it != index.end()) {
        exact = true;
        return it->second;
      }
    }
    // A family's regular file beats the next family's styled one: bold Arial with only
    // LiberationSans-Regular and DejaVuSans-Bold present takes the first and synthesizes the
    // weight.
    if (flags & (FONT_BOLD | FONT_ITALIC)) {
      for (const std::string& suffix : StyleSuffixes(0)) {
        auto it = index.find(family + suffix);
        if (it != index.end()) {
          exact = false;
          return it->second;
        }
      }
    }
  }
  return "";
}

// One glyph as a coverage grid in pixel rows above the baseline (y = 0 is the
// row the raster position stands on), packed for glBitmap.
struct GlyphBits {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  std::vector<uint8_t> on;  // w * h, row y0 first
  void Set(int x, int y) {
    if (x >= x0 && x < x0 + w && y >= y0 && y < y0 + h) on[size_t(y - y0) * size_t(w) + size_t(x - x0)] = 1;
  }
};

// Records the list for one code. The list is opened and closed even when no glyph loads, so
// calling it then draws nothing and does not advance.
void CompileGlyph(GLuint list, FT_Face face, int code, int32_t size, int32_t flags, bool synthBold,
                  bool synthItalic) {
  uint32_t cp = CodePoint(code);
  glNewList(list, GL_COMPILE);
  if (cp != 0 && FT_Load_Char(face, cp, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO) == 0) {
    FT_GlyphSlot slot = face->glyph;
    // Outline units are 1/64 pixel, so the strength is size / 16 pixels but at least one: size 32
    // gives 128, two pixels. Both style changes must come before FT_Render_Glyph, which makes the
    // bitmap from the outline.
    if (synthBold && slot->format == FT_GLYPH_FORMAT_OUTLINE)
      FT_Outline_Embolden(&slot->outline, std::max<FT_Pos>(64, FT_Pos(size) * 4));
    if (synthItalic && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      // In 16.16 fixed point, x grows by 0x3800 / 0x10000 = 0.21875 of y: a point 32 pixels above
      // the baseline moves 7 to the right, and the baseline stays put.
      FT_Matrix shear{0x10000, 0x3800, 0, 0x10000};
      FT_Outline_Transform(&slot->outline, &shear);
    }
    FT_Render_Glyph(slot, FT_RENDER_MODE_MONO);
    const FT_Bitmap& bm = slot->bitmap;
    // Rounds 1/64 pixels to whole ones: 480 (7.5 pixels) gives 8.
    int advance = int((slot->advance.x + 32) >> 6);
    int left = slot->bitmap_left, top = slot->bitmap_top;
    int rows = int(bm.rows), cols = int(bm.width);
    // At size 28 the underline is 2 rows thick with its top at -3, filling rows -4 and -3.
    int ulThick = std::max(1, int(std::lround(size / 14.0)));
    int ulTop = -std::max(1, int(std::lround(size / 10.0)));
    bool underline = flags & FONT_UNDERLINE;
    GlyphBits g;
    // The grid includes the origin column and spans both glyph and underline; x1 and y1 are
    // exclusive. A glyph with top 7 and 9 rows covers rows -2 to 6.
    g.x0 = std::min(0, left);
    int x1 = std::max(left + cols, underline ? advance : 0);
    g.y0 = std::min(top - rows, underline ? ulTop - ulThick + 1 : 0);
    int y1 = std::max(top, underline ? ulTop + 1 : 0);
    g.w = std::max(0, x1 - g.x0);
    g.h = std::max(0, y1 - g.y0);
    g.on.assign(size_t(g.w) * size_t(g.h), 0);
    if (bm.pixel_mode == FT_PIXEL_MODE_MONO && bm.buffer) {
      for (int r = 0; r < rows; ++r) {
        // FreeType's rows start at the top, so row 0 lands on y = top - 1.
        const uint8_t* src = bm.buffer + ptrdiff_t(r) * bm.pitch;
        for (int c = 0; c < cols; ++c)
          if (src[c >> 3] & (0x80 >> (c & 7))) g.Set(left + c, top - 1 - r);
      }
    }
    if (underline)
      for (int y = ulTop - ulThick + 1; y <= ulTop; ++y)
        for (int x = 0; x < advance; ++x) g.Set(x, y);
    // Rows are padded to whole bytes only, as the unpack alignment of 1 set in LoadFont expects.
    // The extra byte below keeps the buffer non-empty for a blank glyph.
    int stride = (g.w + 7) / 8;
    std::vector<uint8_t> packed(size_t(stride) * size_t(g.h) + 1, 0);
    for (int j = 0; j < g.h; ++j)
      for (int x = 0; x < g.w; ++x)
        if (g.on[size_t(j) * size_t(g.w) + size_t(x)]) packed[size_t(j) * size_t(stride) + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
    // The bits are copied into the list here, so packed may go afterwards. A space has an empty
    // grid but still advances.
    glBitmap(g.w, g.h, float(-g.x0), float(-g.y0), float(advance), 0, packed.data());
  }
  glEndList();
}

}  // namespace

TFont::~TFont() {
  // Without a current context no GL call may be made, so the lists are then left alone.
  if (listbase != 0 && GLContextCurrent()) glDeleteLists(GLuint(listbase), 256);
  listbase = 0;
}

TFont* TFont::current() { return G().current.Get(); }

std::vector<std::string>& FontDirectories() {
  FontGlobals& g = G();
  if (!g.dirsSet) {
    g.dirsSet = true;
    g.dirs = {"/usr/share/fonts", "/usr/local/share/fonts"};
    if (const char* home = std::getenv("HOME")) {
      g.dirs.push_back(std::string(home) + "/.local/share/fonts");
      g.dirs.push_back(std::string(home) + "/.fonts");
    }
  }
  return g.dirs;
}

std::string FindFontFile(const std::string& name, int32_t flags) {
  bool exact = false;
  return Locate(name, flags, exact);
}

Ref<TFont> LoadFont(const std::string& name, int32_t size, int32_t flags) {
  RequireGLContext();
  if (size > kMaxFontSize) {
    AppLog("Failed to load font \"" + name + "\": size " + std::to_string(size) + " is larger than " +
               std::to_string(kMaxFontSize) + " pixels.",
           APPLOG_WARNING);
    return nullptr;
  }
  bool exact = false;
  std::string file = Locate(name, flags, exact);
  FT_Library lib = Library();
  FT_Face face = nullptr;
  // Like the platform's font call, a font that cannot be made is a quiet Null.
  if (file.empty() || !lib || size <= 0 || FT_New_Face(lib, file.c_str(), 0, &face) != 0) return nullptr;
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(size)) != 0) {
    FT_Done_Face(face);
    return nullptr;
  }
  Ref<TFont> font(new TFont);
  font->size = size;
  font->listbase = int32_t(glGenLists(256));
  // glBitmap reads its data under these settings while the lists compile; the push and pop give
  // the caller's values back.
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
  bool synthBold = !exact && (flags & FONT_BOLD);
  bool synthItalic = !exact && (flags & FONT_ITALIC);
  // Codes 0 to 254 get glyphs; list 255 stays empty and draws nothing.
  for (int code = 0; code < 255; ++code)
    CompileGlyph(GLuint(font->listbase + code), face, code, size, flags, synthBold, synthItalic);
  glPopClientAttrib();
  // The lists hold their own bitmaps, so the face is no longer needed.
  FT_Done_Face(face);
  return font;
}

void SetFont(TFont* font) {
  // The list base lets DrawText pass plain character bytes: "A" calls list listbase + 65.
  G().current = font;
  glListBase(font ? GLuint(font->listbase) : 0);
}

void DrawText(const std::string& text, int32_t x, int32_t y) {
  FontGlobals& g = G();
  if (!g.current && !g.defaultFailed) {
    Ref<TFont> font = LoadFont("Arial", 12, 0);
    if (font) {
      SetFont(font);
    } else {
      // Text then draws nothing; say why once instead of on every frame.
      g.defaultFailed = true;
      AppLog("Failed to load the default font \"Arial\": no usable font file found.", APPLOG_WARNING);
    }
  }
  TFont* font = g.current.Get();
  if (!font) return;
  SetBlendMode(DrawBlend);
  // The colour must be set before glRasterPos2i, which latches it for the bitmaps that follow.
  glColor4f(DrawColor.x, DrawColor.y, DrawColor.z, DrawColor.w);
  glRasterPos2i(x, y + font->size);
  glCallLists(GLsizei(text.size()), GL_UNSIGNED_BYTE, text.data());
  glDisable(GL_BLEND);
  glDisable(GL_ALPHA_TEST);
  glColor4f(1, 1, 1, 1);
}

void ClearFonts() {
  // Releasing the font while the context is current lets its destructor delete the lists. Clearing
  // the flag lets DrawText try the default font again.
  G().current = nullptr;
  G().defaultFailed = false;
}
