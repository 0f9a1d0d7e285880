/*
 * Packs files and streams into a zip archive through minizip. AddFile and AddStream gather an
 * entry's whole content in memory, and AddBytes writes it between minizip's calls that open and
 * close an entry. They share one archive handle, so they return false until OpenZip has succeeded.
 * The destructor and a further OpenZip both finish an open archive through CloseZip.
 */
#include "resources/ZipWriter.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>

#include "core/Error.h"

#include "core/FileStream.h"
#include "core/FileSystem.h"

ZipWriter::~ZipWriter() { CloseZip(); }

bool ZipWriter::OpenZip(const std::string& name, bool append) {
  CloseZip();
  const auto path = append ? ResolvePath(name) : ResolvePathForWrite(name);
  if (!path) return false;
  m_zipFile = zipOpen64(path->c_str(), append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
  if (!m_zipFile) return false;
  m_name = name;
  return true;
}

void ZipWriter::SetCompressionLevel(int level) {
  if (m_zipFile) m_compressionLevel = level;
}

bool ZipWriter::AddFile(const std::string& fileName, const std::string& password) {
  if (!m_zipFile) return false;
  Ref<TStream> in = ReadFile(fileName);
  if (!in) return false;
  std::string data;
  try {
    data = in->ReadString(in->Size());
  } catch (const FatalError&) {
    return false;
  }
  return AddBytes(data, fileName, password, time_t(FileTime(fileName)));
}

bool ZipWriter::AddStream(TStream* stream, const std::string& fileName, const std::string& password) {
  if (!m_zipFile || !stream) return false;
  std::string data;
  char buf[16384];
  while (int64_t n = stream->Read(buf, sizeof buf)) {
    if (n < 0) break;
    data.append(buf, size_t(n));
  }
  return AddBytes(data, fileName, password, std::time(nullptr));
}

bool ZipWriter::AddBytes(const std::string& data, const std::string& fileName, const std::string& password,
                         time_t when) {
  zip_fileinfo info{};
  std::tm local{};
  localtime_r(&when, &local);
  info.tmz_date.tm_sec = uInt(local.tm_sec);
  info.tmz_date.tm_min = uInt(local.tm_min);
  info.tmz_date.tm_hour = uInt(local.tm_hour);
  info.tmz_date.tm_mday = uInt(local.tm_mday);
  info.tmz_date.tm_mon = uInt(local.tm_mon);
  info.tmz_date.tm_year = uInt(local.tm_year + 1900);
  uLong crc = 0;
  // minizip writes an encryption header ahead of the data and puts part of the CRC in it, so an
  // encrypted entry's CRC must be known before the entry is opened.
  if (!password.empty()) crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
  const int err = zipOpenNewFileInZip3_64(m_zipFile, fileName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                          Z_DEFLATED, m_compressionLevel, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                          password.empty() ? nullptr : password.c_str(), crc, data.size() >= 0xFFFFFFFFu);
  if (err != ZIP_OK) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < data.size()) {
    // minizip takes an unsigned length, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    const unsigned chunk = unsigned(std::min<size_t>(data.size() - done, 1u << 30));
    ok = zipWriteInFileInZip(m_zipFile, data.data() + done, chunk) == ZIP_OK;
    done += chunk;
  }
  // The close stands left of ok so that it runs even after a failed write.
  return zipCloseFileInZip(m_zipFile) == ZIP_OK && ok;
}

void ZipWriter::CloseZip(const std::string& description) {
  if (m_zipFile) zipClose(m_zipFile, description.empty() ? nullptr : description.c_str());
  m_zipFile = nullptr;
  m_name.clear();
  // The level lasts for one archive, so it has to be set again after each OpenZip.
  m_compressionLevel = -1;
}
