/*
 * Builds typed and exact-length transfers on the virtual Read and Write, and picks the opener for
 * a URL. The numeric helpers go through ReadLE or WriteLE into ReadBytes or WriteBytes, whose
 * loops turn a stalled transfer into an exception; ReadLine and CopyStream call Read directly and
 * take a result of nothing as the end. OpenStream sends plain paths to OpenFile and offers other
 * URLs to the registered factories, which are kept in one function-local list.
 */
#include "core/Stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/FileStream.h"
#include "core/Map.h"
#include "core/StreamError.h"

bool TStream::Eof() {
  const int64_t size = Size();
  // An unknown size (-1) does not count as the end, so loops on such a stream must stop by what
  // Read returns.
  return size >= 0 && Pos() >= size;
}

void TStream::ReadBytes(void* buf, int64_t count) {
  auto* p = static_cast<uint8_t*>(buf);
  while (count > 0) {
    const int64_t n = Read(p, count);
    // A transfer of 0 would otherwise loop forever. Bytes already moved stay consumed when this
    // throws.
    if (n <= 0) throw TStreamReadException();
    p += n;
    count -= n;
  }
}

void TStream::WriteBytes(const void* buf, int64_t count) {
  auto* p = static_cast<const uint8_t*>(buf);
  while (count > 0) {
    const int64_t n = Write(p, count);
    if (n <= 0) throw TStreamWriteException();
    p += n;
    count -= n;
  }
}

namespace {
// Little-endian on every host: assembled byte by byte.
template <class U> U ReadLE(TStream& s) {
  uint8_t b[sizeof(U)];
  s.ReadBytes(b, sizeof(U));
  U v = 0;
  // Byte i lands at bit 8 * i: the bytes 0x34, 0x12 give 0x1234.
  for (size_t i = 0; i < sizeof(U); ++i) v |= U(b[i]) << (8 * i);
  return v;
}
template <class U> void WriteLE(TStream& s, U v) {
  uint8_t b[sizeof(U)];
  for (size_t i = 0; i < sizeof(U); ++i) b[i] = uint8_t(v >> (8 * i));
  s.WriteBytes(b, sizeof(U));
}
}  // namespace

uint8_t TStream::ReadByte() { return ReadLE<uint8_t>(*this); }
int16_t TStream::ReadShort() { return int16_t(ReadLE<uint16_t>(*this)); }
int32_t TStream::ReadInt() { return int32_t(ReadLE<uint32_t>(*this)); }
int64_t TStream::ReadLong() { return int64_t(ReadLE<uint64_t>(*this)); }
float TStream::ReadFloat() {
  const uint32_t u = ReadLE<uint32_t>(*this);
  float f;
  // Reinterprets the bits without breaking the aliasing rules, as a pointer cast would.
  std::memcpy(&f, &u, 4);
  return f;
}
double TStream::ReadDouble() {
  const uint64_t u = ReadLE<uint64_t>(*this);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

std::string TStream::ReadString(int64_t count) {
  if (count <= 0) return {};
  // Grow as data arrives, so that a lying count cannot make us allocate more
  // than the stream actually holds.
  std::string s;
  char buf[4096];
  while (count > 0) {
    const int64_t want = std::min<int64_t>(count, sizeof buf);
    ReadBytes(buf, want);
    s.append(buf, size_t(want));
    count -= want;
  }
  return s;
}

std::string TStream::ReadLine() {
  std::string s;
  char c;
  // A final line without LF is still returned. An empty line and the end of the data both give "",
  // so the result alone cannot tell them apart.
  while (Read(&c, 1) == 1) {
    if (c == '\n') break;
    s.push_back(c);
  }
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

void TStream::WriteByte(uint8_t v) { WriteLE<uint8_t>(*this, v); }
void TStream::WriteShort(int16_t v) { WriteLE<uint16_t>(*this, uint16_t(v)); }
void TStream::WriteInt(int32_t v) { WriteLE<uint32_t>(*this, uint32_t(v)); }
void TStream::WriteLong(int64_t v) { WriteLE<uint64_t>(*this, uint64_t(v)); }
void TStream::WriteFloat(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  WriteLE(*this, u);
}
void TStream::WriteDouble(double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  WriteLE(*this, u);
}
void TStream::WriteString(const std::string& s) { WriteBytes(s.data(), int64_t(s.size())); }
void TStream::WriteLine(const std::string& s) {
  WriteString(s);
  WriteBytes("\r\n", 2);
}

namespace {
std::vector<Ref<TStreamFactory>>& Factories() {
  // Created on first use, so a factory can be registered even during another file's static
  // initialisation.
  static std::vector<Ref<TStreamFactory>> factories;
  return factories;
}
}  // namespace

void RegisterStreamFactory(TStreamFactory* factory) {
  if (factory) Factories().push_back(factory);
}

void UnregisterStreamFactory(TStreamFactory* factory) {
  auto& f = Factories();
  // Drops every entry for this factory, since registering it twice stores it twice.
  f.erase(std::remove_if(f.begin(), f.end(), [&](const Ref<TStreamFactory>& r) { return r.Get() == factory; }),
          f.end());
}

std::string ExtractProtocol(const std::string& url) {
  const size_t i = url.find("::");
  return i == std::string::npos ? std::string() : LowerAscii(url.substr(0, i));
}

std::string StripProtocol(const std::string& url) {
  const size_t i = url.find("::");
  // Only the first mark splits: "ZIP::a::b" has the protocol "zip" and leaves "a::b" here.
  return i == std::string::npos ? url : url.substr(i + 2);
}

TStream* OpenStream(const std::string& url, bool readable, bool writeable) {
  if (url.find("::") == std::string::npos) return OpenFile(url, readable, writeable);
  const std::string proto = ExtractProtocol(url);
  const std::string path = StripProtocol(url);
  // Newest first; a copy, so that a factory may register another while opening.
  const auto factories = Factories();
  for (auto it = factories.rbegin(); it != factories.rend(); ++it)
    if (TStream* s = (*it)->CreateStream(url, proto, path, readable, writeable)) return s;
  return nullptr;
}

TStream* ReadStream(const std::string& url) { return OpenStream(url, true, false); }
TStream* WriteStream(const std::string& url) { return OpenStream(url, false, true); }

int64_t CopyStream(TStream* from, TStream* to, int bufSize) {
  // At least one byte: with an empty buffer the first Read could move nothing and the copy would
  // end at once.
  std::vector<uint8_t> buf(size_t(std::max(bufSize, 1)));
  int64_t total = 0;
  for (;;) {
    const int64_t n = from->Read(buf.data(), int64_t(buf.size()));
    if (n <= 0) break;
    to->WriteBytes(buf.data(), n);
    total += n;
  }
  return total;
}

void CopyBytes(TStream* from, TStream* to, int64_t count) {
  uint8_t buf[4096];
  while (count > 0) {
    // Asks for no more than remains, so from is left right after the copied bytes: 10000 bytes go
    // as 4096, 4096 and 1808.
    const int64_t n = std::min<int64_t>(count, sizeof buf);
    from->ReadBytes(buf, n);
    to->WriteBytes(buf, n);
    count -= n;
  }
}
