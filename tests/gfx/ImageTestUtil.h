#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/AppLog.h"
#include "core/TempDir.h"
#include "gfx/Pixmap.h"

// Collects the engine log's warnings while alive; the log file goes to a
// temporary folder.
class WarningLog {
public:
  WarningLog() {
    ResetAppLog();
    SetAppLogPath(dir_ / "test.log");
    AppLogMode(1, [this](const std::string& line) {
      if (line.rfind("Warning: ", 0) == 0) lines.push_back(line);
      return 0;
    });
  }
  ~WarningLog() {
    ResetAppLog();
    SetAppLogPath(DefaultAppLogPath());
  }
  size_t Count() const { return lines.size(); }
  std::vector<std::string> lines;

private:
  TempDir dir_;
};

// A deterministic test picture: smooth gradients with some hard edges and,
// for formats with alpha, a varying alpha.
inline Ref<TPixmap> TestPicture(int w, int h, int format, uint32_t seed = 1) {
  Ref<TPixmap> p = CreatePixmap(w, h, format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t r = uint32_t(x * 255 / (w > 1 ? w - 1 : 1));
      const uint32_t g = uint32_t(y * 255 / (h > 1 ? h - 1 : 1));
      const uint32_t b = ((x / 3 + y / 5 + seed) % 2) ? 200u : 40u;
      const uint32_t a = uint32_t((x * 7 + y * 13 + seed * 29) % 256);
      p->WritePixel(x, y, a << 24 | r << 16 | g << 8 | b);
    }
  return p;
}

// Whether two pixel maps hold the same size and the same ARGB pixels.
inline bool SamePixels(const TPixmap* a, const TPixmap* b) {
  if (a->Width() != b->Width() || a->Height() != b->Height()) return false;
  for (int y = 0; y < a->Height(); ++y)
    for (int x = 0; x < a->Width(); ++x)
      if (a->ReadPixel(x, y) != b->ReadPixel(x, y)) return false;
  return true;
}

inline uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

inline uint32_t Le32At(const std::vector<uint8_t>& v, size_t o) {
  return uint32_t(v[o]) | uint32_t(v[o + 1]) << 8 | uint32_t(v[o + 2]) << 16 | uint32_t(v[o + 3]) << 24;
}

inline std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
