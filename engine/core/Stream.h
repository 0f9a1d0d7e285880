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
