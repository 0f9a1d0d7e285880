/*
 * Gathers generated assets as loose files under a root folder and as in-memory entries for one zip
 * archive. Both kinds pass the same case-insensitive name check before anything is stored, so a
 * clash throws and leaves the earlier asset as it was. Packed bytes reach the disk only in
 * WritePak, which therefore has to follow the last Pack.
 */
#include "Output.h"

#include <minizip/zip.h>

#include <filesystem>
#include <stdexcept>

#include "assetgen/formats/Bytes.h"
#include "core/Text.h"

namespace demoassets {

void AssetOutput::Reserve(const std::string& bareName) {
  const std::string key = LowerAscii(bareName);
  if (!names_.emplace(key, true).second) throw std::runtime_error("two assets named " + key);
}

std::string AssetOutput::Claim(const std::string& relpath) {
  Reserve(std::filesystem::path(relpath).filename().string());
  files_.push_back(relpath);
  const std::string full = root_ + "/" + relpath;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ec);
  return full;
}

void AssetOutput::Write(const std::string& relpath, const std::vector<uint8_t>& bytes) {
  const std::string full = Claim(relpath);
  if (!assetgen::SaveBytes(full, bytes)) throw std::runtime_error("cannot write " + full);
}

void AssetOutput::Pack(const std::string& name, std::vector<uint8_t> bytes) {
  Reserve(name);
  files_.push_back("data.pak//" + name);
  pak_[name] = std::move(bytes);
}

void AssetOutput::WritePak(const std::string& relpath) {
  const std::string full = Claim(relpath);
  zipFile zip = zipOpen64(full.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("cannot write " + full);
  bool ok = true;
  for (const auto& [name, bytes] : pak_) {
    // Zeroed fields give midnight; tm_mon counts from 0, so 0 is January.
    zip_fileinfo info{};
    info.tmz_date.tm_mday = 1;
    info.tmz_date.tm_mon = 0;
    info.tmz_date.tm_year = 2010;
    // Negative window bits select raw deflate, as zip entries carry no zlib header.
    ok = zipOpenNewFileInZip3_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0,
                                 -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0) == ZIP_OK;
    if (!ok) break;
    ok = bytes.empty() || zipWriteInFileInZip(zip, bytes.data(), unsigned(bytes.size())) == ZIP_OK;
    // The close stands left of && so that it still runs after a failed write.
    ok = zipCloseFileInZip(zip) == ZIP_OK && ok;
    if (!ok) break;
  }
  ok = zipClose(zip, nullptr) == ZIP_OK && ok;
  if (!ok) throw std::runtime_error("cannot write " + full);
}

}  // namespace demoassets
