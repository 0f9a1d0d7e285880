#include "resources/ZipReader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "core/ByteOrder.h"
#include "core/Error.h"
#include "core/FileStream.h"
#include "core/FileSystem.h"
#include "core/Map.h"
#include "core/RamStream.h"
#include "core/Startup.h"
#include "resources/detail/UnzipIO.h"

namespace {
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;

// An extracted entry: read-only memory in pieces taken as the entry's data
// arrives.
class ExtractedStream : public TStream {
public:
  // Room for more data: the free end of the last piece, or a new piece of
  // up to kPiece bytes (no more than left, the bytes still to come).
  uint8_t* Room(int64_t left) {
    if (Free() == 0) {
      const int64_t n = std::min(left, kPiece);
      pieces_.emplace_back(new uint8_t[size_t(n)]);
      lastSize_ = n;
      lastUsed_ = 0;
    }
    return pieces_.back().get() + lastUsed_;
  }
  int64_t Free() const { return pieces_.empty() ? 0 : lastSize_ - lastUsed_; }
  // n more bytes were written at Room.
  void Took(int64_t n) {
    lastUsed_ += n;
    size_ += n;
  }

  int64_t Read(void* buf, int64_t count) override {
    auto* out = static_cast<uint8_t*>(buf);
    int64_t done = 0;
    while (done < count && pos_ < size_) {
      const int64_t off = pos_ % kPiece;
      const int64_t n = std::min({count - done, kPiece - off, size_ - pos_});
      std::memcpy(out + done, pieces_[size_t(pos_ / kPiece)].get() + off, size_t(n));
      done += n;
      pos_ += n;
    }
    return done;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Pos() override { return pos_; }
  // Positions are clamped to [0, size].
  int64_t Seek(int64_t pos) override { return pos_ = std::clamp<int64_t>(pos, 0, size_); }
  int64_t Size() override { return size_; }
  void Close() override {
    pieces_.clear();
    size_ = pos_ = 0;
  }

private:
  static constexpr int64_t kPiece = int64_t(1) << 20;
  std::vector<std::unique_ptr<uint8_t[]>> pieces_;
  int64_t size_ = 0, pos_ = 0, lastSize_ = 0, lastUsed_ = 0;
};

// Reads exactly n bytes at the current position; false when fewer remain.
bool ReadExact(TStream* s, void* buf, int64_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  int64_t got = 0;
  while (got < n) {
    const int64_t r = s->Read(p + got, n - got);
    if (r <= 0) return false;
    got += r;
  }
  return true;
}

bool ReadHeader(TStream* s, SZIPFileHeader& h) {
  uint8_t b[30];
  const int64_t size = s->Size(), pos = s->Pos();
  if (size >= 0 && size - pos < 30) return false;
  if (!ReadExact(s, b, 30)) return false;
  h.Sig = Le32(b);
  h.VersionToExtract = Le16(b + 4);
  h.GeneralBitFlag = Le16(b + 6);
  h.CompressionMethod = Le16(b + 8);
  h.LastModFileTime = Le16(b + 10);
  h.LastModFileDate = Le16(b + 12);
  h.DataDescriptor.CRC32 = Le32(b + 14);
  h.DataDescriptor.CompressedSize = Le32(b + 18);
  h.DataDescriptor.UncompressedSize = Le32(b + 22);
  h.FilenameLength = Le16(b + 26);
  h.ExtraFieldLength = Le16(b + 28);
  return true;
}

std::string BareName(const std::string& name) {
  const size_t i = name.find_last_of('/');
  return i == std::string::npos ? name : name.substr(i + 1);
}
}  // namespace

void TZipFileList::extractFilename(SZipFileEntry& e) const {
  if (e.zipFileName.empty()) return;
  if (IgnoreCase) e.zipFileName = LowerAscii(e.zipFileName);
  const size_t i = e.zipFileName.find_last_of('/');
  e.path = i == std::string::npos ? std::string() : e.zipFileName.substr(0, i);
  e.simpleFileName = IgnorePaths ? BareName(e.zipFileName) : e.zipFileName;
}

bool TZipFileList::scanLocalHeader(TStream* file, bool& needsCentral) {
  Ref<SZipFileEntry> e = new SZipFileEntry;
  if (!ReadHeader(file, e->header) || e->header.Sig != kLocalSig) return false;
  if (e->header.GeneralBitFlag & 8) {
    needsCentral = true;
    return false;
  }
  std::string name(e->header.FilenameLength, '\0');
  if (!name.empty() && !ReadExact(file, name.data(), int64_t(name.size()))) return false;
  e->zipFileName = name;
  extractFilename(*e);
  const int64_t data = file->Pos() + e->header.ExtraFieldLength;
  e->fileDataPosition = data;
  // The compressed size is unsigned: a lying value can only move forward, so
  // the walk always ends.
  const int64_t next = data + int64_t(e->header.DataDescriptor.CompressedSize);
  FileList.push_back(e);
  const int64_t size = file->Size();
  if (size >= 0 && next > size) return false;
  return file->Seek(next) == next;
}

// Entries written with data descriptors have no sizes in their local headers;
// the central directory lists them (in the same order as the file).
void TZipFileList::scanCentralDirectory(TStream* file) {
  FileList.clear();
  const int64_t size = file->Size();
  if (size < 22) return;
  // The end record sits in the last 22 + 65535 bytes (its comment can be that long).
  const int64_t tail = std::min<int64_t>(size, 22 + 65535);
  std::vector<uint8_t> buf(static_cast<size_t>(tail));
  if (file->Seek(size - tail) != size - tail || !ReadExact(file, buf.data(), tail)) return;
  int64_t end = -1;
  for (int64_t i = tail - 22; i >= 0; --i)
    if (Le32(&buf[size_t(i)]) == kEndSig) {
      end = i;
      break;
    }
  if (end < 0) return;
  const uint8_t* eocd = &buf[size_t(end)];
  const uint32_t count = Le16(eocd + 10);
  const int64_t cdSize = Le32(eocd + 12), cdOffset = Le32(eocd + 16);
  if (cdOffset + cdSize > size) return;
  // Every central record takes at least 46 bytes: a lying count cannot make
  // the walk longer than the directory allows.
  const int64_t maxCount = std::min<int64_t>(count, cdSize / 46);
  int64_t at = cdOffset;
  for (int64_t n = 0; n < maxCount; ++n) {
    uint8_t c[46];
    if (file->Seek(at) != at || !ReadExact(file, c, 46) || Le32(c) != kCentralSig) break;
    Ref<SZipFileEntry> e = new SZipFileEntry;
    SZIPFileHeader& h = e->header;
    h.VersionToExtract = Le16(c + 6);
    h.GeneralBitFlag = Le16(c + 8);
    h.CompressionMethod = Le16(c + 10);
    h.LastModFileTime = Le16(c + 12);
    h.LastModFileDate = Le16(c + 14);
    h.DataDescriptor.CRC32 = Le32(c + 16);
    h.DataDescriptor.CompressedSize = Le32(c + 20);
    h.DataDescriptor.UncompressedSize = Le32(c + 24);
    const uint16_t nameLen = Le16(c + 28), extraLen = Le16(c + 30), commentLen = Le16(c + 32);
    const int64_t localOffset = Le32(c + 42);
    std::string name(nameLen, '\0');
    if (nameLen && !ReadExact(file, name.data(), nameLen)) break;
    at += 46 + nameLen + extraLen + commentLen;
    SZIPFileHeader local;
    if (file->Seek(localOffset) != localOffset || !ReadHeader(file, local) || local.Sig != kLocalSig) continue;
    h.Sig = local.Sig;
    h.FilenameLength = local.FilenameLength;
    h.ExtraFieldLength = local.ExtraFieldLength;
    e->fileDataPosition = localOffset + 30 + local.FilenameLength + local.ExtraFieldLength;
    e->zipFileName = name;
    extractFilename(*e);
    FileList.push_back(e);
  }
}

TZipFileList* TZipFileList::create(TStream* file, bool ignoreCase, bool ignorePaths) {
  if (!file) return nullptr;
  auto* list = new TZipFileList;
  list->IgnoreCase = ignoreCase;
  list->IgnorePaths = ignorePaths;
  bool needsCentral = false;
  try {
    while (list->scanLocalHeader(file, needsCentral)) {
    }
    if (needsCentral) list->scanCentralDirectory(file);
  } catch (const FatalError&) {
    // A stream that fails part-way leaves the entries listed so far.
  }
  std::stable_sort(list->FileList.begin(), list->FileList.end(),
                   [](const Ref<SZipFileEntry>& a, const Ref<SZipFileEntry>& b) {
                     return a->simpleFileName < b->simpleFileName;
                   });
  return list;
}

SZipFileEntry* TZipFileList::getFileInfo(int index) const {
  if (index < 0 || index >= getFileCount())
    throw FatalError("TZipReader.getFileInfo(): Invalid index " + std::to_string(index));
  return FileList[size_t(index)];
}

SZipFileEntry* TZipFileList::findFile(const std::string& simpleFilename) const {
  std::string name = IgnoreCase ? LowerAscii(simpleFilename) : simpleFilename;
  if (IgnorePaths) name = BareName(name);
  for (const auto& e : FileList)
    if (e->simpleFileName == name) return e;
  return nullptr;
}

ZipReader::~ZipReader() { CloseZip(); }

bool ZipReader::OpenZip(const std::string& name) {
  TStream* s = ReadFile(name);
  if (!s) return false;
  Ref<TStream> stream(s);
  zlib_filefunc64_def funcs{};
  unzFile zip = zipio::Open(s, funcs);
  if (!zip) return false;
  CloseZip();
  m_zipFile = zip;
  funcs_ = funcs;
  stream_ = stream;
  m_name = name;
  readFileList();
  return true;
}

void ZipReader::readFileList() {
  m_zipFileList = nullptr;
  if (m_name.empty() || FileSize(m_name) <= 0) return;
  Ref<TStream> s = ReadFile(m_name);
  if (!s) return;
  m_zipFileList = TZipFileList::create(s, false, false);
  s->Close();
}

void ZipReader::CloseZip() {
  if (m_zipFile) unzClose(m_zipFile);
  m_zipFile = nullptr;
  if (stream_) stream_->Close();
  stream_ = nullptr;
  m_name.clear();
  m_zipFileList = nullptr;
}

SZipFileEntry* ZipReader::getFileInfo(int index) const {
  if (!m_zipFileList) throw FatalError("TZipReader.getFileInfo(): Invalid index " + std::to_string(index));
  return m_zipFileList->getFileInfo(index);
}

SZipFileEntry* ZipReader::getFileInfoByName(const std::string& name) const {
  return m_zipFileList ? m_zipFileList->findFile(name) : nullptr;
}

TStream* ZipReader::ExtractFile(const std::string& fileName, bool caseSensitive, const std::string& password) {
  if (!m_zipFile || !zipio::LocateEntry(m_zipFile, fileName, caseSensitive)) return nullptr;
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(m_zipFile, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return nullptr;
  // A few megabytes of deflated zeros can state, and hold, gigabytes.
  if (info.uncompressed_size > uint64_t(kMaxExtractBytes)) {
    zipio::WarnEntry(m_name, fileName,
                     "is larger than " + std::to_string(kMaxExtractBytes >> 20) + " MB; not extracted");
    return nullptr;
  }
  // Without its password an encrypted entry would come out as ciphertext.
  if (zipio::Encrypted(info) && password.empty()) {
    zipio::WarnEntry(m_name, fileName, "is encrypted; not read");
    return nullptr;
  }
  const int err = password.empty() ? unzOpenCurrentFile(m_zipFile)
                                   : unzOpenCurrentFilePassword(m_zipFile, password.c_str());
  if (err != UNZ_OK) {
    if (const std::string problem = zipio::OpenProblem(err); !problem.empty())
      zipio::WarnEntry(m_name, fileName, problem);
    return nullptr;
  }
  std::string pastEnd;
  if (const std::string problem = zipio::CheckExtent(m_zipFile, stream_->Size(), info, pastEnd); !problem.empty()) {
    unzCloseCurrentFile(m_zipFile);
    zipio::WarnEntry(m_name, fileName, problem);
    return nullptr;
  }
  // The stated size is a claim: memory is taken in pieces as the data
  // arrives, so an entry that ends early costs what it held, not what it
  // stated, and a whole one its own size (plus part of a piece), never copied.
  std::unique_ptr<ExtractedStream> s(new ExtractedStream);
  const int64_t size = int64_t(info.uncompressed_size);
  int64_t got = 0;
  while (got < size) {
    uint8_t* at = s->Room(size - got);
    const unsigned ask = unsigned(std::min<int64_t>(s->Free(), INT_MAX));
    const int n = unzReadCurrentFile(m_zipFile, at, ask);
    // Compressed data that runs past the archive fails minizip's read of
    // it, and deflate data cut short inside it stops for want of input:
    // either way the entry ends early (as FinishEntry says below), after
    // what its data made.
    if (n == Z_BUF_ERROR) got = int64_t(unztell64(m_zipFile));
    if (n < 0 && (!pastEnd.empty() || n == Z_BUF_ERROR)) break;
    if (n < 0) {
      unzCloseCurrentFile(m_zipFile);
      return nullptr;
    }
    if (n == 0) break;
    got += n;
    s->Took(n);
  }
  const std::string problem = zipio::FinishEntry(m_zipFile, got, size, pastEnd);
  if (!problem.empty()) {
    zipio::WarnEntry(m_name, fileName, problem);
    return nullptr;
  }
  return s.release();
}

void ZipReader::ExtractFileToDisk(const std::string& fileName, const std::string& outputFileName,
                                  bool caseSensitive, const std::string& password) {
  Ref<TStream> out = WriteFile(outputFileName);
  Ref<TStream> in = ExtractFile(fileName, caseSensitive, password);
  if (out && in) CopyStream(in, out, 4096);
  if (out) out->Close();
}

void InitZipEngine() {
  static bool done = false;
  if (!RunOnce(done)) return;
}
