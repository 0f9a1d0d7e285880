#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes a file whole or not at all (ReplaceFile, the folder resolved as
// for any write). A URL with a protocol ("proto::...") is written through
// the stream layer instead, checking every write. 1 on success; 0, with the
// old file left as it was, otherwise.
int WriteWholeFile(const std::string& url, const void* data, size_t size);
inline int WriteWholeFile(const std::string& url, const std::vector<uint8_t>& bytes) {
  return bytes.empty() ? 0 : WriteWholeFile(url, bytes.data(), bytes.size());
}
