#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/FileStream.h"

// Writes a map file whole or not at all (WriteWholeFile). 1 on success; 0,
// with the old file left as it was, otherwise (also for no bytes).
inline int WriteWholeFile(const std::string& url, const std::vector<uint8_t>& bytes) {
  return !bytes.empty() && WriteWholeFile(url, bytes.data(), bytes.size()) ? 1 : 0;
}
