#pragma once
#include <minizip/zip.h>

#include <string>

#include "core/Object.h"
#include "core/Stream.h"

// Builds zip archives through minizip's writer (deflated entries). Tools use
// it to pack assets; the engine itself only reads archives.
class ZipWriter : public Object {
public:
  ~ZipWriter() override;

  // Creates an archive, or adds to an existing one with append; false when
  // it cannot be opened.
  bool OpenZip(const std::string& name, bool append = false);
  // zlib's level 0 to 9, -1 for its default; kept only while an archive is open.
  void SetCompressionLevel(int level);
  // Adds a file's content as an entry named fileName, dated with the file's
  // modification time; false when the file cannot be read or written.
  bool AddFile(const std::string& fileName, const std::string& password = "");
  // Adds the rest of a stream as an entry named fileName, dated now.
  bool AddStream(TStream* data, const std::string& fileName, const std::string& password = "");
  // Finishes the archive with an optional comment.
  void CloseZip(const std::string& description = "");

  const std::string& getName() const { return m_name; }
  bool IsOpen() const { return m_zipFile != nullptr; }

private:
  bool AddBytes(const std::string& data, const std::string& fileName, const std::string& password, time_t when);
  zipFile m_zipFile = nullptr;
  int m_compressionLevel = -1;
  std::string m_name;
};
