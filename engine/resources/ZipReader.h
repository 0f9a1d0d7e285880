#pragma once
#include <minizip/unzip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/Stream.h"

// The zip local file header, 30 bytes little-endian; the CRC and sizes are in
// descriptor fields.
struct SZIPFileHeader {
  uint32_t Sig = 0;
  uint16_t VersionToExtract = 0;
  uint16_t GeneralBitFlag = 0;  // bit 3: CRC and sizes follow the data
  uint16_t CompressionMethod = 0;
  uint16_t LastModFileTime = 0;
  uint16_t LastModFileDate = 0;
  struct {
    uint32_t CRC32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
  } DataDescriptor;
  uint16_t FilenameLength = 0;
  uint16_t ExtraFieldLength = 0;
};

// One listed entry of an archive.
class SZipFileEntry : public Object {
public:
  std::string zipFileName;     // as stored, folders included
  std::string simpleFileName;  // lookup and sort name
  std::string path;            // folder part of zipFileName, "" when none
  int64_t fileDataPosition = 0;  // offset of the entry's first data byte
  SZIPFileHeader header;
};

// The entries of an archive, sorted by lookup name (ordinal).
class TZipFileList : public Object {
public:
  // Lists the archive read from stream: local headers from the start of the
  // file, or the central directory when an entry carries its sizes in a data
  // descriptor (so that its local header cannot lead to the next one).
  // Stored names are lower-cased with ignoreCase; lookups use bare names with
  // ignorePaths. Null for a Null stream.
  static TZipFileList* create(TStream* file, bool ignoreCase, bool ignorePaths);

  int getFileCount() const { return int(FileList.size()); }
  // Raises FatalError "TZipReader.getFileInfo(): Invalid index N" outside the list.
  SZipFileEntry* getFileInfo(int index) const;
  // The first entry whose lookup name equals the name (lower-cased and reduced
  // to its bare name as the flags say); Null when none.
  SZipFileEntry* findFile(const std::string& simpleFilename) const;

  std::vector<Ref<SZipFileEntry>> FileList;
  bool IgnoreCase = false;
  bool IgnorePaths = false;

private:
  bool scanLocalHeader(TStream* file, bool& needsCentral);
  void scanCentralDirectory(TStream* file);
  void extractFilename(SZipFileEntry& entry) const;
};

// The largest entry ExtractFile takes into memory: the size of the largest
// file the engine's readers take in one piece.
constexpr int64_t kMaxExtractBytes = int64_t(1) << 30;

// Reads the entry list of an archive on disk and extracts entries.
class ZipReader : public Object {
public:
  ~ZipReader() override;

  // Opens an archive; false (and nothing changed) when it is missing or not a
  // zip archive.
  bool OpenZip(const std::string& name);
  // Releases the archive; the reader can be opened again.
  void CloseZip();

  int getFileCount() const { return m_zipFileList ? m_zipFileList->getFileCount() : 0; }
  SZipFileEntry* getFileInfo(int index) const;
  SZipFileEntry* getFileInfoByName(const std::string& name) const;
  const std::string& getName() const { return m_name; }

  // The whole entry in a read-only memory stream at position 0, holding
  // about the entry's size at the peak (memory is taken as the data arrives:
  // one that ends early costs what it held); Null when it is missing, cannot be
  // opened or is corrupt, and Null with a warning when it states a size
  // above kMaxExtractBytes, ends before its size (its data running past the
  // archive's end included), fails its CRC, has a local header that does not
  // match the central directory or is encrypted without a password.
  TStream* ExtractFile(const std::string& fileName, bool caseSensitive = false, const std::string& password = "");
  // Writes the entry to a file; nothing when either cannot be opened.
  void ExtractFileToDisk(const std::string& fileName, const std::string& outputFileName,
                         bool caseSensitive = false, const std::string& password = "");

private:
  void readFileList();
  std::string m_name;
  Ref<TZipFileList> m_zipFileList;
  Ref<TStream> stream_;
  unzFile m_zipFile = nullptr;
  zlib_filefunc64_def funcs_{};
};

// Unit start-up (run once): nothing beyond making sure its dependencies run.
void InitZipEngine();
