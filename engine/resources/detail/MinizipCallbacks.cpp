// minizip's file callbacks: over any of our streams (which may raise, and
// whose exceptions must not cross into minizip's C code), and over an
// archive file of our own (which raises nothing and is read without going
// through the stream layer).
#include <exception>

#include "resources/detail/ArchiveFile.h"
#include "resources/detail/UnzipIO.h"

namespace zipio {
namespace {
// Lets minizip read an archive through a TStream: Open fills the caller's table and passes it to
// unzOpen2_64, which then calls back with the stream as opaque. FillFuncs picks the set of
// callbacks, a direct one for an ArchiveFile and one that catches exceptions for other streams;
// both seek through SeekIn. The stream is open beforehand, so the open callback only hands it back
// as the file handle.
TStream* S(voidpf opaque) { return static_cast<TStream*>(opaque); }

voidpf ZCALLBACK OpenFn(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK ReadFn(voidpf opaque, voidpf, void* buf, uLong size) {
  try {
    int64_t got = 0;
    auto* p = static_cast<uint8_t*>(buf);
    // A stream may return less than asked, which minizip would take for a failed read, so a read
    // of 100 that yields 60 goes on for the other 40.
    while (got < int64_t(size)) {
      const int64_t n = S(opaque)->Read(p + got, int64_t(size) - got);
      if (n <= 0) break;
      got += n;
    }
    return uLong(got);
  } catch (const std::exception&) {
    // Bytes already copied before the exception are not counted.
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

// minizip's seek on a stream: 0 when it lands where asked, else -1.
template <class Stream>
long SeekIn(Stream* s, ZPOS64_T offset, int origin) {
  // A step back arrives wrapped in the unsigned offset: 2^64 - 4 becomes -4 here, so from position
  // 100 the target is 96.
  const int64_t off = int64_t(offset);
  int64_t target;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: target = off; break;
    case ZLIB_FILEFUNC_SEEK_CUR: target = s->Pos() + off; break;
    case ZLIB_FILEFUNC_SEEK_END: target = s->Size() + off; break;
    default: return -1;  // an invalid origin
  }
  // Also refuses a Pos or Size of -1 when the offset is 0.
  if (target < 0) return -1;
  return s->Seek(target) == target ? 0 : -1;
}

long ZCALLBACK SeekFn(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
  try {
    return SeekIn(S(opaque), offset, origin);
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

ArchiveFile* ArchiveFileOf(voidpf opaque) { return static_cast<ArchiveFile*>(opaque); }

uLong ZCALLBACK FileReadFn(voidpf opaque, voidpf, void* buf, uLong size) {
  const int64_t n = ArchiveFileOf(opaque)->Read(buf, int64_t(size));
  // One call is enough, as ArchiveFile's Read itself loops until count is met or the file gives no
  // more.
  return n > 0 ? uLong(n) : 0;
}

ZPOS64_T ZCALLBACK FileTellFn(voidpf opaque, voidpf) {
  const int64_t p = ArchiveFileOf(opaque)->Pos();
  return p < 0 ? ZPOS64_T(-1) : ZPOS64_T(p);
}

long ZCALLBACK FileSeekFn(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
  return SeekIn(ArchiveFileOf(opaque), offset, origin);
}

int ZCALLBACK FileCloseFn(voidpf opaque, voidpf) {
  ArchiveFileOf(opaque)->Close();
  return 0;
}
}  // namespace

void FillFileFuncs(zlib_filefunc64_def& t, ArchiveFile* file) {
  t.zopen64_file = OpenFn;
  t.zread_file = FileReadFn;
  t.zwrite_file = WriteFn;
  t.ztell64_file = FileTellFn;
  t.zseek64_file = FileSeekFn;
  t.zclose_file = FileCloseFn;
  t.zerror_file = TestErrorFn;
  // Stored as an ArchiveFile pointer because ArchiveFileOf casts the void pointer straight back to
  // that type.
  t.opaque = file;
}

void FillFuncs(zlib_filefunc64_def& t, TStream* stream) {
  if (auto* file = dynamic_cast<ArchiveFile*>(stream)) return FillFileFuncs(t, file);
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

}  // namespace zipio
