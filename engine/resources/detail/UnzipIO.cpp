#include "resources/detail/UnzipIO.h"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/AppLog.h"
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

std::string Folded(std::string s) {
  for (char& c : s) c = Fold(c);
  return s;
}

// Where each entry of an archive sits in its central directory, by its exact
// name and by its name folded as SameEntryName compares; the first entry in
// directory order wins both, as in LocateEntry's walk.
struct Directory {
  TFileStamp stamp;
  ZPOS64_T count = 0;  // entries the end record claims
  std::unordered_map<std::string, unz64_file_pos> exact, folded;
  uint64_t lastUse = 0;
};

// A few archives' directories; an archive with a hostile number of entries
// must not make them take unbounded memory.
constexpr size_t kMaxKeptArchives = 64;
constexpr size_t kMaxKeptEntries = size_t(1) << 20;

struct Kept {
  std::map<std::string, Directory> byKey;
  size_t entries = 0;
  uint64_t clock = 0;

  void Erase(std::map<std::string, Directory>::iterator it) {
    entries -= it->second.exact.size();
    byKey.erase(it);
  }
};

Kept& KeptDirectories() {
  static Kept kept;
  return kept;
}

// The name of the current entry; false when it cannot be read.
bool CurrentName(unzFile zip, std::vector<char>& buf, std::string& name) {
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(zip, &info, buf.data(), uLong(buf.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
    return false;
  name.assign(buf.data(), std::min<size_t>(info.size_filename, buf.size()));
  return true;
}

// Walks the whole central directory; nullopt when it breaks off before the
// end or holds more entries than may be kept.
std::optional<Directory> Walk(unzFile zip) {
  Directory d;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK || global.number_entry > kMaxKeptEntries) return std::nullopt;
  d.count = global.number_entry;
  std::vector<char> buf(65536);  // names are at most 65535 bytes
  std::string name;
  int err = unzGoToFirstFile(zip);
  for (; err == UNZ_OK; err = unzGoToNextFile(zip)) {
    unz64_file_pos pos;
    if (!CurrentName(zip, buf, name) || unzGetFilePos64(zip, &pos) != UNZ_OK) return std::nullopt;
    d.exact.emplace(name, pos);
    d.folded.emplace(Folded(name), pos);
  }
  if (err != UNZ_END_OF_LIST_OF_FILE) return std::nullopt;
  return d;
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

bool LocateEntryKept(unzFile zip, const std::string& name, const std::string& key, const TFileStamp& stamp) {
  if (!zip || name.size() >= 65536) return false;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return false;
  Kept& kept = KeptDirectories();
  auto it = kept.byKey.find(key);
  if (it != kept.byKey.end() && (!(it->second.stamp == stamp) || it->second.count != global.number_entry)) {
    kept.Erase(it);
    it = kept.byKey.end();
  }
  if (it == kept.byKey.end()) {
    std::optional<Directory> walked = Walk(zip);
    if (!walked) return LocateEntry(zip, name);
    walked->stamp = stamp;
    // Make room: the least recently used archives go first.
    while (!kept.byKey.empty() && (kept.byKey.size() >= kMaxKeptArchives ||
                                   kept.entries + walked->exact.size() > kMaxKeptEntries)) {
      auto oldest = kept.byKey.begin();
      for (auto i = kept.byKey.begin(); i != kept.byKey.end(); ++i)
        if (i->second.lastUse < oldest->second.lastUse) oldest = i;
      kept.Erase(oldest);
    }
    kept.entries += walked->exact.size();
    it = kept.byKey.insert_or_assign(key, std::move(*walked)).first;
  }
  Directory& d = it->second;
  d.lastUse = ++kept.clock;
  const unz64_file_pos* pos = nullptr;
  bool exact = true;
  if (auto e = d.exact.find(name); e != d.exact.end()) {
    pos = &e->second;
  } else if (auto f = d.folded.find(Folded(name)); f != d.folded.end()) {
    pos = &f->second;
    exact = false;
  }
  // The stamp can miss a rewrite of the same size within one tick of the
  // file system's clock: an entry found must still carry the name, and a
  // name not found is looked for the slow way, which costs no more than
  // before for the rare miss.
  std::vector<char> buf(name.size() + 1);
  std::string found;
  if (pos && unzGoToFilePos64(zip, pos) == UNZ_OK && CurrentName(zip, buf, found) &&
      (exact ? found == name : SameEntryName(found, name)))
    return true;
  const bool there = LocateEntry(zip, name);
  if (there || pos) kept.Erase(it);
  return there;
}

void ForgetDirectories() {
  Kept& kept = KeptDirectories();
  kept.byKey.clear();
  kept.entries = 0;
}

void WarnEntry(const std::string& archive, const std::string& entry, const std::string& problem) {
  AppLog("Zip entry \"" + entry + "\" in \"" + archive + "\" " + problem + ".", APPLOG_WARNING);
}

std::string FinishEntry(unzFile zip, int64_t delivered, int64_t size) {
  const int closed = unzCloseCurrentFile(zip);
  if (delivered < size)
    return "is damaged: it ends after " + std::to_string(delivered) + " of its " + std::to_string(size) + " bytes";
  if (closed == UNZ_CRCERROR) return "is damaged: its data does not match its CRC";
  return "";
}

}  // namespace zipio
