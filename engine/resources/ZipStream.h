#pragma once
#include <minizip/unzip.h>

#include <string>

#include "core/Stream.h"
#include "core/StreamError.h"
#include "resources/detail/UnzipIO.h"

// An error of zlib while an entry is decompressed ("Zip data error" for a
// corrupt deflate stream and the like); msg is the text.
class TZipStreamReadException : public TStreamReadException {
public:
  explicit TZipStreamReadException(const std::string& msg) : TStreamReadException(msg), msg(msg) {}
  std::string msg;
};

// One entry of a zip archive, read-only and decompressed on the fly. The
// archive is read through any stream, so archives inside archives can be
// reached through "abstract::" names. Forward seeks decompress and discard;
// backward seeks restart the entry. Opened through "zip::" URLs, which wrap it
// in a 4096-byte buffered window.
class TZipStream : public TStream {
public:
  TZipStream() = default;
  ~TZipStream() override;

  // Opens the entry fileUrl (the text after its last "::" when it holds one;
  // the name compared ignoring ASCII case) of the archive read from inner,
  // which this stream then owns. Returns this stream, or Null when the
  // archive or entry cannot be opened, in which case inner has been closed;
  // an encrypted entry without a password for its archive, one whose local
  // header does not match the central directory, and a stored one whose
  // data runs past the archive's end, are not opened (with a warning).
  TZipStream* Open_(const std::string& zipUrl, const std::string& fileUrl, TStream* inner);
  // The same over an archive already opened (taken over): for an archive on
  // disk the factory opens it through zipio::OpenArchive, which keeps its
  // handle between entries.
  TZipStream* Open_(std::string zipUrl, std::string fileUrl, zipio::Archive archive);

  int64_t Pos() override { return pos_; }
  int64_t Size() override { return size_; }
  // Raises the seek error "TZipStream.Seek : Pos() should be N but is M"
  // when the entry ends before the target.
  int64_t Seek(int64_t newPos) override;
  void Flush() override {}
  // Releases the entry and the archive (whose handle may be kept for the
  // next entry of the same file, see zipio::CloseArchive); a second call
  // does nothing.
  void Close() override;
  // Decompresses up to count bytes. Raises TStreamException "Attempt to read
  // from closed stream" after Close and TZipStreamReadException on zlib and
  // archive errors, and at the end of the entry when its data ended before
  // its size or ran past the archive's end ("Zip data ends early") or does
  // not match its CRC ("Zip CRC error"), each with a warning naming the
  // entry.
  int64_t Read(void* buf, int64_t count) override;
  // Raises TStreamException "Stream is not writeable".
  int64_t Write(const void* buf, int64_t count) override;

  // The key of the password table: a path without "::" made absolute
  // (lexically), then lower-cased, with "/" separators.
  static std::string GetCanonicalZipPath(const std::string& zipPath);
  static void SetPassword(const std::string& zipPath, const std::string& password);
  static void ClearPassword(const std::string& zipPath);
  // The password stored for an archive, "" when none.
  static std::string GetPassword(const std::string& zipPath);
  // Raises TZipStreamReadException for zlib's error codes -1 to -6; any other
  // code passes.
  static void CheckZLibError(int64_t code);

private:
  int OpenCurrentFile_();
  void DiscardBytes_(int64_t count);
  // Checks the entry once its data has all come out (see Read).
  void FinishEntry_();

  zipio::Archive archive_;
  unzFile unzfile_ = nullptr;  // archive_.zip while open
  bool sound_ = true;          // no error met: the handle may serve another entry
  int64_t size_ = 0;
  int64_t pos_ = 0;
  std::string zipUrl_;
  std::string entry_;
  bool ended_ = false;  // the entry's data has all come out and was checked
  std::string pastEnd_;  // what is wrong when its stated compressed data runs past the archive's end
};

// Opens "zip::<archive url>//<entry>" and "zip?::..." for reading. The URL may
// use "\" or "/" separators; the archive URL ends at the first "//". For
// "zip?", an archive that opens without the entry gives the entry text opened
// as a URL of its own.
class TZipStreamFactory : public TStreamFactory {
public:
  TStream* CreateStream(const std::string& url, const std::string& proto, const std::string& path,
                        bool readable, bool writeable) override;
};

// Stores or clears the password of an archive (by any form of its path).
void SetZipStreamPasssword(const std::string& zipUrl, const std::string& password);
void ClearZipStreamPasssword(const std::string& zipUrl);

// Unit start-up (run once): starts the buffered streams and registers "zip"
// and "zip?".
void InitZipStream();
