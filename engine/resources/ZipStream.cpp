#include "resources/ZipStream.h"

#include <algorithm>
#include <climits>

#include "core/FileStream.h"
#include "core/FileSystem.h"
#include "core/Map.h"
#include "core/Startup.h"
#include "resources/BufferedStream.h"
#include "resources/detail/UnzipIO.h"

namespace {
TMap<std::string>& Passwords() {
  static TMap<std::string> passwords;
  return passwords;
}

uint8_t discardBuffer[1024];
}  // namespace

TZipStream::~TZipStream() { Close(); }

TZipStream* TZipStream::Open_(const std::string& zipUrl, const std::string& fileUrl, TStream* inner) {
  zipio::Archive archive;
  if (!zipio::OpenArchive(inner, archive, GetCanonicalZipPath(zipUrl))) return nullptr;
  return Open_(zipUrl, fileUrl, std::move(archive));
}

TZipStream* TZipStream::Open_(std::string zipUrl, std::string fileUrl, zipio::Archive archive) {
  zipUrl_ = std::move(zipUrl);
  std::string name = std::move(fileUrl);
  const size_t colons = name.rfind("::");
  if (colons != std::string::npos) name.erase(0, colons + 2);
  archive_ = std::move(archive);
  unz_file_info64 info;
  bool opened = zipio::LocateEntry(archive_, name, info);
  // Without its password an encrypted entry would come out as ciphertext.
  if (opened && zipio::Encrypted(info) && GetPassword(zipUrl_).empty()) {
    zipio::WarnEntry(zipUrl_, name, "is encrypted; not read");
    opened = false;
  }
  unzfile_ = archive_.zip;
  const int err = opened ? OpenCurrentFile_() : UNZ_OK;
  if (const std::string problem = zipio::OpenProblem(err); !problem.empty()) zipio::WarnEntry(zipUrl_, name, problem);
  if (!opened || err != UNZ_OK) {
    // A handle that located nothing (or an entry it may not open) can serve
    // the next entry; one whose entry failed to open is not trusted.
    zipio::CloseArchive(archive_, !opened);
    unzfile_ = nullptr;
    return nullptr;
  }
  const std::string problem = zipio::CheckExtent(unzfile_, zipio::ArchiveSize(archive_), info, pastEnd_);
  if (!problem.empty()) {
    zipio::WarnEntry(zipUrl_, name, problem);
    unzCloseCurrentFile(unzfile_);
    zipio::CloseArchive(archive_, true);
    unzfile_ = nullptr;
    return nullptr;
  }
  size_ = int64_t(std::min<ZPOS64_T>(info.uncompressed_size, ZPOS64_T(INT64_MAX)));
  pos_ = 0;
  entry_ = std::move(name);
  ended_ = false;
  sound_ = true;
  return this;
}

int TZipStream::OpenCurrentFile_() {
  const std::string password = GetPassword(zipUrl_);
  return password.empty() ? unzOpenCurrentFile(unzfile_) : unzOpenCurrentFilePassword(unzfile_, password.c_str());
}

int64_t TZipStream::Read(void* buf, int64_t count) {
  if (!unzfile_) throw TStreamException("Attempt to read from closed stream");
  if (count <= 0 || ended_) return 0;
  const unsigned chunk = unsigned(std::min<int64_t>(count, INT_MAX));
  const int n = unzReadCurrentFile(unzfile_, buf, chunk);
  if (n < 0) sound_ = false;
  // Deflate data cut short inside the archive stops for want of input, and
  // compressed data that runs past the archive fails minizip's read of it:
  // either way the entry ends early, after what its data made.
  if (n == Z_BUF_ERROR) pos_ = int64_t(unztell64(unzfile_));
  if (n < 0 && (!pastEnd_.empty() || n == Z_BUF_ERROR)) FinishEntry_();
  CheckZLibError(n);
  // minizip's own failures (-100 and below) are no byte counts.
  if (n < 0) throw TZipStreamReadException("Zip archive error (" + std::to_string(n) + ")");
  pos_ += n;
  // The entry is checked as soon as its data is out, so that a reader that
  // takes exactly its size (and never asks past it) has it checked too.
  if (n == 0 || pos_ >= size_) FinishEntry_();
  return n;
}

void TZipStream::FinishEntry_() {
  ended_ = true;
  const std::string problem = zipio::FinishEntry(unzfile_, pos_, size_, pastEnd_);
  if (problem.empty()) return;
  sound_ = false;
  zipio::WarnEntry(zipUrl_, entry_, problem);
  throw TZipStreamReadException(pos_ < size_ ? "Zip data ends early" : "Zip CRC error");
}

int64_t TZipStream::Seek(int64_t newPos) {
  if (newPos != pos_) {
    if (!unzfile_) throw TStreamException("Attempt to read from closed stream");
    if (newPos < pos_) {
      unzCloseCurrentFile(unzfile_);
      const int err = OpenCurrentFile_();
      pos_ = 0;
      ended_ = false;
      if (err != UNZ_OK) {
        sound_ = false;
        CheckZLibError(err);
        throw TZipStreamReadException("Zip archive error (" + std::to_string(err) + ")");
      }
    }
    DiscardBytes_(newPos - pos_);
  }
  if (pos_ != newPos)
    throw TStreamException("TZipStream.Seek : Pos() should be " + std::to_string(newPos) + " but is " +
                           std::to_string(pos_));
  return pos_;
}

void TZipStream::DiscardBytes_(int64_t count) {
  if (count < 0) throw TStreamException("TZipStream.DiscardBytes_ : negative count (" + std::to_string(count) + ")");
  while (count > 1024) {
    // A short read means the end; reading on would only return 0 again.
    if (Read(discardBuffer, 1024) == 0) return;
    count -= 1024;
  }
  if (count > 0) Read(discardBuffer, count);
}

void TZipStream::Close() {
  if (!unzfile_) return;
  if (!ended_) unzCloseCurrentFile(unzfile_);
  unzfile_ = nullptr;
  zipio::CloseArchive(archive_, sound_);
}

int64_t TZipStream::Write(const void*, int64_t) { throw TStreamException("Stream is not writeable"); }

std::string TZipStream::GetCanonicalZipPath(const std::string& zipPath) {
  std::string p = zipPath.find("::") == std::string::npos ? RealPath(zipPath) : zipPath;
  return ForwardSlashes(LowerAscii(p));
}

void TZipStream::SetPassword(const std::string& zipPath, const std::string& password) {
  Passwords()[GetCanonicalZipPath(zipPath)] = password;
}

void TZipStream::ClearPassword(const std::string& zipPath) { Passwords().erase(GetCanonicalZipPath(zipPath)); }

std::string TZipStream::GetPassword(const std::string& zipPath) {
  // Asked at every open and backward seek of an entry; nothing to look up
  // (nor any path to work out) while no archive has a password.
  if (Passwords().empty()) return {};
  auto it = Passwords().find(GetCanonicalZipPath(zipPath));
  return it == Passwords().end() ? std::string() : it->second;
}

void TZipStream::CheckZLibError(int64_t code) {
  switch (code) {
    case -1: throw TZipStreamReadException("Zip file error");
    case -2: throw TZipStreamReadException("Zip stream error");
    case -3: throw TZipStreamReadException("Zip data error");
    case -4: throw TZipStreamReadException("Zip memory error");
    case -5: throw TZipStreamReadException("Zip buffer error");
    case -6: throw TZipStreamReadException("Zip version error");
    default: break;
  }
}

TStream* TZipStreamFactory::CreateStream(const std::string&, const std::string& proto, const std::string& rawPath,
                                         bool, bool writeable) {
  if ((proto != "zip" && proto != "zip?") || writeable) return nullptr;
  // Both separators are accepted: a doubled backslash separates like "//".
  // A canonical URL (AbstractPath's) has none to turn.
  const bool slashed = rawPath.find('\\') == std::string::npos;
  const std::string turned = slashed ? std::string() : ForwardSlashes(rawPath);
  const std::string& path = slashed ? rawPath : turned;
  const size_t split = path.find("//");
  if (split == std::string::npos) return nullptr;
  std::string zipUrl = path.substr(0, split);
  std::string entry = path.substr(split + 2);
  zipio::Archive archive;
  const zipio::Opened opened = zipio::OpenArchive(zipUrl, archive);
  if (opened == zipio::Opened::NoStream) return nullptr;
  const bool fallback = proto == "zip?";
  Ref<TZipStream> zip = new TZipStream;
  // The stream takes the names over; "zip?" keeps the entry text for its fallback.
  if (opened == zipio::Opened::Open &&
      zip->Open_(std::move(zipUrl), fallback ? std::string(entry) : std::move(entry), std::move(archive)))
    return new TBufferedStream(zip.Get(), 4096);
  if (fallback) return ReadStream(entry);
  return nullptr;
}

void SetZipStreamPasssword(const std::string& zipUrl, const std::string& password) {
  TZipStream::SetPassword(zipUrl, password);
}

void ClearZipStreamPasssword(const std::string& zipUrl) { TZipStream::ClearPassword(zipUrl); }

void InitZipStream() {
  static bool done = false;
  if (!RunOnce(done)) return;
  InitBufferedStream();
  RegisterStreamFactory(new TZipStreamFactory);
}
