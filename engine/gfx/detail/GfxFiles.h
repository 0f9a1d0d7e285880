#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "resources/AbstractStream.h"

// The largest text asset (shader source, material file) read whole; larger
// ones are refused rather than read without bound.
inline constexpr int64_t kMaxGfxFileBytes = 16 << 20;

// How reading a text asset ended.
enum class GfxRead {
  Ok,
  Missing,   // the url does not open
  TooLarge,  // more bytes than allowed (nothing kept)
  Damaged,   // the stream failed while reading (a damaged archive entry); warned
};

// Reads at most maxBytes of a stream URL whole. A stream error (a damaged
// archive entry) is a warning and GfxRead::Damaged, never an exception.
GfxRead GfxReadFileUpTo(const std::string& url, int64_t maxBytes, std::vector<uint8_t>& bytes);
// Reads a whole stream URL; false when it cannot be opened or read, with a
// warning when it is larger than kMaxGfxFileBytes or damaged.
bool GfxReadFile(const std::string& url, std::vector<uint8_t>& bytes);
// Splits text into lines without their terminators (LF, or CR LF; the last
// line needs none).
void GfxSplitLines(const std::vector<uint8_t>& bytes, std::vector<std::string>& lines);
// Reads a stream URL as text lines; false when GfxReadFile fails.
bool GfxReadLines(const std::string& url, std::vector<std::string>& lines);
// The lower-cased extension of a path, without the dot.
std::string GfxExtension(const std::string& path);

// Where a text asset may take the files it names (shader includes, a
// material's shaders and textures) from: its own folder, or the archive it
// lies in, and the registered asset folders. Hostile text must not reach the
// rest of the file system through an absolute path, ".." or another
// protocol, nor through a link: an unpacked download can carry links. A path
// is in scope when its text lies in one of the folders and, opened beneath
// that folder's descriptor, it does not lead out; while the scope lives, the
// file's own folder is a confinement root, so the open that reads the file
// later is made beneath it too (and an asset folder's file beneath that).
class TAssetScope {
public:
  // The scope of the file at a location.
  explicit TAssetScope(const TAssetLocation& owner);
  ~TAssetScope();
  TAssetScope(const TAssetScope&) = delete;
  TAssetScope& operator=(const TAssetScope&) = delete;
  // A location as it is to be opened (archive entry names with "." and
  // ".." worked out), or an empty one when it lies outside the scope. Files
  // embedded in the program are always inside; a location that names
  // nothing is returned as it stands, to fail as a missing file when opened.
  TAssetLocation Confine(const TAssetLocation& location) const;

private:
  // Whether a canonical path lies in one of the folders by its text, or
  // reaches an asset folder on disk, and, opened beneath that folder, does
  // not lead out (a missing file counts as inside).
  bool Inside(const std::string& path) const;

  std::vector<std::string> folders_;  // lower-cased absolute paths
  std::string archive_;               // the owner's archive, "" when it is a loose file
  int root_ = 0;                      // the owner's folder as a confinement root, 0 when none
};
