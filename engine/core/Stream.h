#pragma once
#include <cstdint>
#include <string>

#include "core/Object.h"

// The engine's byte stream. Concrete streams implement the six primitives
// (Read, Write, Pos, Seek, Size, Close); the typed helpers are little-endian
// and raise the stream exceptions (FatalError subclasses, see
// core/StreamError.h) when fewer bytes than asked could be moved.
class TStream : public Object {
public:
  ~TStream() override = default;

  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual int64_t Read(void* buf, int64_t count) = 0;
  // Writes up to count bytes; returns how many were written.
  virtual int64_t Write(const void* buf, int64_t count) = 0;
  // The position, or -1 for a stream that cannot tell.
  virtual int64_t Pos() = 0;
  // Moves to pos; returns the new position, or -1 when the stream cannot seek.
  virtual int64_t Seek(int64_t pos) = 0;
  // The size in bytes, or -1 when unknown.
  virtual int64_t Size() = 0;
  virtual void Flush() {}
  // Releases the stream's resources; later calls read and write nothing.
  virtual void Close() = 0;
  // True at the end of the data.
  virtual bool Eof();

  // Reads exactly count bytes or raises the stream read exception.
  void ReadBytes(void* buf, int64_t count);
  // Writes exactly count bytes or raises the stream write exception.
  void WriteBytes(const void* buf, int64_t count);

  // Little-endian reads of the fixed-size types; each raises the stream read
  // exception when the stream ends first.
  uint8_t ReadByte();
  int16_t ReadShort();
  int32_t ReadInt();
  int64_t ReadLong();
  float ReadFloat();
  double ReadDouble();
  // Reads count bytes as a string.
  std::string ReadString(int64_t count);
  // Reads up to the next LF (a preceding CR is dropped) or the end.
  std::string ReadLine();

  // Little-endian writes of the fixed-size types; each raises the stream
  // write exception when the stream takes fewer bytes. WriteString writes the
  // bytes alone, without length or terminator.
  void WriteByte(uint8_t v);
  void WriteShort(int16_t v);
  void WriteInt(int32_t v);
  void WriteLong(int64_t v);
  void WriteFloat(float v);
  void WriteDouble(double v);
  void WriteString(const std::string& s);
  // Writes s followed by CR LF.
  void WriteLine(const std::string& s);
};

// Opens streams for one or more URL protocols ("zip::...", "buf::..."). The
// stream layer hands CreateStream the whole URL, the protocol lower-cased and
// the text after the first "::".
class TStreamFactory : public Object {
public:
  // The opened stream, or Null when this factory does not take the URL.
  virtual TStream* CreateStream(const std::string& url, const std::string& proto,
                                const std::string& path, bool readable, bool writeable) = 0;
};

// Adds a factory; factories are asked newest first and the first stream
// returned wins.
void RegisterStreamFactory(TStreamFactory* factory);
// Removes a factory (tests use this to undo a registration).
void UnregisterStreamFactory(TStreamFactory* factory);

// The lower-cased text before the first "::"; "" when the URL holds none.
std::string ExtractProtocol(const std::string& url);
// The text after the first "::"; the URL unchanged when it holds none.
std::string StripProtocol(const std::string& url);

// Opens a URL: a plain file path when it holds no "::", otherwise through the
// registered factories. Null when nothing could open it. Openers return a new
// stream that nobody holds yet: keep it in a Ref<TStream>, which closes and
// frees it when the last holder lets go.
// Streams are opened, used and closed on one thread, the one that runs the
// engine: reference counts are plain integers, and the factory list, the
// file layer's remembered spellings, the asset folders and the zip layer's
// kept archives are shared without locks. A program that loads on another
// thread hands it bytes, not streams.
TStream* OpenStream(const std::string& url, bool readable = true, bool writeable = true);
// Opens a URL for reading; Null on failure.
TStream* ReadStream(const std::string& url);
// Opens a URL for writing (a file is created or emptied); Null on failure.
TStream* WriteStream(const std::string& url);

// Copies the rest of from into to in blocks of bufSize bytes; returns the
// number of bytes copied. Raises the write exception on a short write.
int64_t CopyStream(TStream* from, TStream* to, int bufSize = 4096);
// Copies exactly count bytes; raises the read or write exception when the
// streams fall short.
void CopyBytes(TStream* from, TStream* to, int64_t count);
