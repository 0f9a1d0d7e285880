#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/AppLog.h"
#include "core/Stream.h"
#include "core/TempDir.h"
#include "gfx/Pixmap.h"

// A stream over bytes in memory that counts the bytes read from it (bytes
// skipped by seeking are not read).
class CountingStream : public TStream {
public:
  explicit CountingStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  int64_t Read(void* buf, int64_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, int64_t(bytes_.size()) - pos_));
    if (n > 0) std::memcpy(buf, bytes_.data() + pos_, size_t(n));
    pos_ += n;
    read += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Pos() override { return pos_; }
  int64_t Seek(int64_t pos) override { return pos_ = std::clamp<int64_t>(pos, 0, int64_t(bytes_.size())); }
  int64_t Size() override { return int64_t(bytes_.size()); }
  void Close() override {}
  int64_t read = 0;  // bytes read so far

private:
  std::vector<uint8_t> bytes_;
  int64_t pos_ = 0;
};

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

// Bytes from a list of small numbers.
inline std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

inline std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

inline void PutBe32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}

// Appends a PNG chunk with its length and a correct CRC.
inline void AppendChunk(std::vector<uint8_t>& f, const char* type, const std::vector<uint8_t>& data) {
  PutBe32(f, uint32_t(data.size()));
  const size_t start = f.size();
  f.insert(f.end(), type, type + 4);
  f.insert(f.end(), data.begin(), data.end());
  PutBe32(f, uint32_t(crc32(0, f.data() + start, uInt(f.size() - start))));
}

// A PNG signature and an IHDR chunk (8-bit RGBA unless told otherwise),
// nothing more.
inline std::vector<uint8_t> PngHeaderOnly(uint32_t w, uint32_t h, uint8_t interlace = 0, uint8_t depth = 8,
                                          uint8_t colourType = 6) {
  std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  PutBe32(ihdr, w);
  PutBe32(ihdr, h);
  ihdr.insert(ihdr.end(), {depth, colourType, 0, 0, interlace});
  AppendChunk(f, "IHDR", ihdr);
  return f;
}
