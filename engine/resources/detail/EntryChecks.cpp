// What an entry's read says about the entry: the warnings that name it and
// the checks of its extent, its end and its CRC.
#include <exception>
#include <string>

#include "core/AppLog.h"
#include "resources/detail/UnzipIO.h"

namespace zipio {

void WarnEntry(const std::string& archive, const std::string& entry, const std::string& problem) {
  AppLog("Zip entry \"" + entry + "\" in \"" + archive + "\" " + problem + ".", APPLOG_WARNING);
}

namespace {
std::string EndsEarly(int64_t delivered, int64_t size) {
  return "is damaged: it ends after " + std::to_string(delivered) + " of its " + std::to_string(size) + " bytes";
}
}  // namespace

std::string FinishEntry(unzFile zip, int64_t delivered, int64_t size, const std::string& pastEnd) {
  const int closed = unzCloseCurrentFile(zip);
  if (delivered < size) return pastEnd.empty() ? EndsEarly(delivered, size) : pastEnd;
  if (closed == UNZ_CRCERROR) return "is damaged: its data does not match its CRC";
  return "";
}

std::string OpenProblem(int err) {
  return err == UNZ_BADZIPFILE ? "is damaged: its local header does not match the central directory" : "";
}

int64_t ArchiveSize(Archive& a) {
  if (!a.key.empty()) return a.state.stamp.size;
  try {
    return a.stream ? a.stream->Size() : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

std::string CheckExtent(unzFile zip, int64_t archive, const unz_file_info64& info, std::string& pastEnd) {
  pastEnd.clear();
  const ZPOS64_T start = unzGetCurrentFileZStreamPos64(zip);
  if (archive < 0 || start > ZPOS64_T(archive) || info.compressed_size <= ZPOS64_T(archive) - start) return "";
  // What is wrong is the stated size, whatever the archive holds of the
  // data: a stored entry whose bytes are all there but whose compressed size
  // runs on would otherwise read as ending after all of its bytes.
  pastEnd = "is damaged: its stated data size of " + std::to_string(info.compressed_size) +
            " bytes runs past the end of the archive";
  return info.compression_method == 0 ? pastEnd : "";
}

}  // namespace zipio
