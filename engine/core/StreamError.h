#pragma once
#include <string>

#include "core/Error.h"

// Every stream failure is fatal unless the caller catches it: a short read or
// write, a read from a closed stream, a bad seek. The text is the message the
// user sees.
class TStreamException : public FatalError {
public:
  explicit TStreamException(const std::string& text) : FatalError(text) {}
};

// Raised when fewer bytes than required could be read.
class TStreamReadException : public TStreamException {
public:
  TStreamReadException() : TStreamException("Error reading from stream") {}
  explicit TStreamReadException(const std::string& text) : TStreamException(text) {}
};

// Raised when fewer bytes than required could be written.
class TStreamWriteException : public TStreamException {
public:
  TStreamWriteException() : TStreamException("Error writing to stream") {}
  explicit TStreamWriteException(const std::string& text) : TStreamException(text) {}
};
