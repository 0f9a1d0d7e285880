#include "resources/detail/UnzipIO.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "core/Error.h"

namespace zipio {
namespace {
TStream* S(voidpf opaque) { return static_cast<TStream*>(opaque); }

voidpf ZCALLBACK OpenFn(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK ReadFn(voidpf opaque, voidpf, void* buf, uLong size) {
  try {
    int64_t got = 0;
    auto* p = static_cast<uint8_t*>(buf);
    while (got < int64_t(size)) {
      const int64_t n = S(opaque)->Read(p + got, int64_t(size) - got);
      if (n <= 0) break;
      got += n;
    }
    return uLong(got);
  } catch (const std::exception&) {
    return 0;
  }
}

uLong ZCALLBACK WriteFn(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellFn(voidpf opaque, voidpf) {
  try {
    const int64_t p = S(opaque)->Pos();
    return p < 0 ? ZPOS64_T(-1) : ZPOS64_T(p);
  } catch (const std::exception&) {
    return ZPOS64_T(-1);
  }
}

long ZCALLBACK SeekFn(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
  try {
    TStream* s = S(opaque);
    const int64_t off = int64_t(offset);
    int64_t target;
    switch (origin) {
      case ZLIB_FILEFUNC_SEEK_SET: target = off; break;
      case ZLIB_FILEFUNC_SEEK_CUR: target = s->Pos() + off; break;
      case ZLIB_FILEFUNC_SEEK_END: target = s->Size() + off; break;
      default: return -1;  // an invalid origin
    }
    if (target < 0) return -1;
    return s->Seek(target) == target ? 0 : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

int ZCALLBACK CloseFn(voidpf opaque, voidpf) {
  try {
    S(opaque)->Close();
  } catch (const std::exception&) {
  }
  return 0;
}

int ZCALLBACK TestErrorFn(voidpf, voidpf) { return 0; }

char Fold(char c) {
  if (c >= 'A' && c <= 'Z') return char(c - 'A' + 'a');
  if (c == '\\') return '/';
  return c;
}
}  // namespace

void FillFuncs(zlib_filefunc64_def& t, TStream* stream) {
  t.zopen64_file = OpenFn;
  t.zread_file = ReadFn;
  t.zwrite_file = WriteFn;
  t.ztell64_file = TellFn;
  t.zseek64_file = SeekFn;
  t.zclose_file = CloseFn;
  t.zerror_file = TestErrorFn;
  t.opaque = stream;
}

unzFile Open(TStream* stream, zlib_filefunc64_def& table) {
  if (!stream) return nullptr;
  FillFuncs(table, stream);
  return unzOpen2_64("", &table);
}

bool SameEntryName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

bool LocateEntry(unzFile zip, const std::string& name, bool caseSensitive) {
  if (!zip || name.size() >= 65536) return false;
  // minizip's own case-insensitive mode is case-sensitive on Unix builds, so
  // the names are compared here, in one pass like minizip's own search.
  char small[512];
  std::vector<char> large;
  char* buf = small;
  uLong bufSize = sizeof small;
  if (name.size() + 1 > sizeof small) {
    large.resize(name.size() + 1);
    buf = large.data();
    bufSize = uLong(large.size());
  }
  unz64_file_pos found{};
  bool have = false;
  for (int err = unzGoToFirstFile(zip); err == UNZ_OK; err = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, buf, bufSize, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    const size_t len = info.size_filename;
    if (len != name.size()) continue;
    if (std::char_traits<char>::compare(buf, name.data(), len) == 0) return true;
    if (!caseSensitive && !have && SameEntryName(std::string(buf, len), name)) {
      have = unzGetFilePos64(zip, &found) == UNZ_OK;
    }
  }
  return have && unzGoToFilePos64(zip, &found) == UNZ_OK;
}

}  // namespace zipio
