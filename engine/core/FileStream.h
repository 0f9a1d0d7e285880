#pragma once
#include <cstdio>
#include <string>

#include "core/FileSystem.h"
#include "core/Stream.h"

// A stream over a file on disk.
class TFileStream : public TStream {
public:
  // Takes ownership of an open C file.
  TFileStream(std::FILE* file, bool readable, bool writeable);
  ~TFileStream() override;

  int64_t Read(void* buf, int64_t count) override;
  int64_t Write(const void* buf, int64_t count) override;
  int64_t Pos() override;
  int64_t Seek(int64_t pos) override;
  int64_t Size() override;
  void Flush() override;
  void Close() override;
  // The open file's stamp; nullopt after Close.
  std::optional<TFileStamp> Stamp() const;

private:
  std::FILE* file_;
  bool readable_, writeable_;
  // C streams need a seek between a read and a following write (and back).
  enum class Last { None, Read, Write } last_ = Last::None;
};

// Opens a file: for reading (it must exist), writing (created or emptied) or
// both (it must exist). The path is resolved ignoring ASCII case where the
// exact one is missing. Only a regular file is opened (a link to one is
// followed; for writing, only a link that the running user owns, as
// FileSystem.h says): a FIFO, device, socket or folder there is not even
// opened, and a dangling link does not make the file it names. A file inside
// a confinement root (an asset folder) is read only from beneath that
// folder's descriptor (ConfinedOpen.h). Null on failure.
TStream* OpenFile(const std::string& path, bool readable = true, bool writeable = true);
// Creates or empties, for writing, a file the program keeps for itself (its
// log) at exactly path: no case is matched, so a case twin beside a missing
// file is never taken for it, and a link there is followed only when the
// running user owns it (FileSystem.h). Null with why (when given) set to
// what stood at the path otherwise.
TStream* WriteOwnFile(const std::string& path, TOwnPath* why = nullptr);
// Opens an existing file for reading; Null on failure.
TStream* ReadFile(const std::string& path);
// Creates or empties a file for writing; Null on failure.
TStream* WriteFile(const std::string& path);
