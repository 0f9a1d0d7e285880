#pragma once
#include <dirent.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Test archives: written with minizip's writer, or byte by byte when a test
// needs what the writer never produces (data descriptors, lying headers).

struct ZipItem {
  std::string name;
  std::string data;
};

// Writes a normal archive through minizip (deflated entries, sizes in the
// local headers). Returns false when it could not be written.
inline bool WriteZip(const std::string& path, const std::vector<ZipItem>& items, int level = Z_DEFAULT_COMPRESSION) {
  zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!z) return false;
  bool ok = true;
  for (const auto& it : items) {
    zip_fileinfo info{};
    const bool folder = !it.name.empty() && it.name.back() == '/';
    ok = ok && zipOpenNewFileInZip64(z, it.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                     folder ? 0 : Z_DEFLATED, folder ? 0 : level, 0) == ZIP_OK;
    if (!it.data.empty()) ok = ok && zipWriteInFileInZip(z, it.data.data(), unsigned(it.data.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(z) == ZIP_OK;
  }
  return zipClose(z, nullptr) == ZIP_OK && ok;
}

// Raw deflate data (no zlib header), as zip entries hold it.
inline std::string Deflate(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, uLong(data.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = uInt(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// What raw deflate data inflates to, as far as it goes (a stream cut short
// gives the bytes it still makes).
inline std::string Inflate(const std::string& packed) {
  z_stream zs{};
  inflateInit2(&zs, -15);
  std::string out, buf(65536, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = uInt(packed.size());
  int err = Z_OK;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = uInt(buf.size());
    err = inflate(&zs, Z_NO_FLUSH);
    out.append(buf.data(), buf.size() - zs.avail_out);
  } while (err == Z_OK && zs.avail_out == 0);
  inflateEnd(&zs);
  return out;
}

// An archive built byte by byte.
class RawZip {
public:
  struct Entry {
    Entry(std::string name, std::string data) : name(std::move(name)), data(std::move(data)) {}
    Entry& Stored() { deflate = false; return *this; }
    Entry& Descriptor() { descriptor = true; return *this; }
    Entry& Extra(std::string e) { extra = std::move(e); return *this; }
    Entry& Compressed(std::string c) { stored = std::move(c); return *this; }
    Entry& LocalSize(uint32_t n) { localSize = n; return *this; }
    // Claims another uncompressed size in both headers (the data stays).
    Entry& ClaimedSize(uint32_t n) { claimedSize = n; return *this; }
    // Claims another compressed size in both headers (the data stays).
    Entry& PackedSize(uint32_t n) { packedSize = n; return *this; }
    // Marks the entry encrypted (general-purpose flag bit 0); the stored
    // bytes are whatever Compressed gives, as a writer's ciphertext would be.
    Entry& Encrypted() { encrypted = true; return *this; }
    // Stores this CRC instead of the data's (for data given only compressed).
    Entry& Crc(uint32_t c) { crc = c; return *this; }

    std::string name;
    std::string data;          // uncompressed
    bool deflate = true;
    bool descriptor = false;   // bit 3: sizes and CRC after the data
    std::string extra;         // extra field of the local header
    std::string stored;        // compressed bytes to store instead of the real ones
    uint32_t localSize = 0xFFFFFFFF;  // overrides the local compressed size when set
    uint32_t claimedSize = 0xFFFFFFFF;  // overrides the uncompressed size when set
    uint32_t packedSize = 0xFFFFFFFF;   // overrides the compressed size of both headers when set
    bool encrypted = false;
    std::optional<uint32_t> crc;
  };

  void Add(Entry e) { entries_.push_back(std::move(e)); }
  // Overrides the entry count of the end record.
  void SetCount(uint16_t n) { count_ = n; countSet_ = true; }

  std::string Bytes() const {
    std::string out, central;
    for (const auto& e : entries_) {
      const std::string comp = !e.stored.empty() ? e.stored : e.deflate ? Deflate(e.data) : e.data;
      const uint32_t crc =
          e.crc ? *e.crc : uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
      const uint16_t flags = uint16_t((e.descriptor ? 8 : 0) | (e.encrypted ? 1 : 0));
      const uint16_t method = e.deflate ? 8 : 0;
      const uint32_t offset = uint32_t(out.size());
      U32(out, 0x04034b50); U16(out, 20); U16(out, flags); U16(out, method); U16(out, 0); U16(out, 0x21);
      const uint32_t csize = e.packedSize != 0xFFFFFFFF ? e.packedSize : uint32_t(comp.size());
      const uint32_t lsize = e.localSize != 0xFFFFFFFF ? e.localSize : e.descriptor ? 0 : csize;
      const uint32_t usize = e.claimedSize != 0xFFFFFFFF ? e.claimedSize : uint32_t(e.data.size());
      U32(out, e.descriptor ? 0 : crc); U32(out, lsize); U32(out, e.descriptor ? 0 : usize);
      U16(out, uint16_t(e.name.size())); U16(out, uint16_t(e.extra.size()));
      out += e.name + e.extra + comp;
      if (e.descriptor) {
        U32(out, 0x08074b50); U32(out, crc); U32(out, uint32_t(comp.size())); U32(out, uint32_t(e.data.size()));
      }
      U32(central, 0x02014b50); U16(central, 20); U16(central, 20); U16(central, flags); U16(central, method);
      U16(central, 0); U16(central, 0x21); U32(central, crc); U32(central, csize);
      U32(central, usize); U16(central, uint16_t(e.name.size())); U16(central, 0);
      U16(central, 0); U16(central, 0); U16(central, 0); U32(central, 0); U32(central, offset);
      central += e.name;
    }
    const uint32_t cdOffset = uint32_t(out.size());
    out += central;
    const uint16_t n = countSet_ ? count_ : uint16_t(entries_.size());
    U32(out, 0x06054b50); U16(out, 0); U16(out, 0); U16(out, n); U16(out, n);
    U32(out, uint32_t(central.size())); U32(out, cdOffset); U16(out, 0);
    return out;
  }

private:
  static void U16(std::string& s, uint16_t v) { s.push_back(char(v & 0xFF)); s.push_back(char(v >> 8)); }
  static void U32(std::string& s, uint32_t v) { U16(s, uint16_t(v & 0xFFFF)); U16(s, uint16_t(v >> 16)); }
  std::vector<Entry> entries_;
  uint16_t count_ = 0;
  bool countSet_ = false;
};

// Deterministic, moderately compressible bytes.
inline std::string Pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = char('a' + (x >> 16) % 7 + (i % 13 == 0 ? 10 : 0));
  }
  return s;
}

// The number of file descriptors this process holds open (entries of
// /proc/self/fd), for checks that every path releases its files.
inline int OpenFds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}
