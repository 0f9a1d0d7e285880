#pragma once
#include <memory>
#include <string>

#include "core/Stream.h"

// A read-only stream that keeps a window of an inner stream in memory, so
// that many small reads and short seeks become memory copies. Zip entry
// streams, whose backward seeks restart decompression, always come wrapped in
// one of these.
class TBufferedStream : public TStream {
public:
  // Wraps inner (owned: closed by Close) with a window of bufSize bytes, at
  // least 1024. The window starts empty at the inner stream's position.
  TBufferedStream(TStream* inner, int bufSize);
  ~TBufferedStream() override;

  int64_t Pos() override { return pos_; }
  int64_t Size() override;
  // Moves the read position; a target outside the window refills it at once,
  // keeping look-behind before the target (two thirds of the window for a
  // backward seek, one third for a forward one).
  int64_t Seek(int64_t pos) override;
  void Flush() override;
  void Close() override;
  // Copies up to count bytes; reads of at least a window go straight to the
  // inner stream. Raises TStreamException "Invalid position (...)" when the
  // position lies outside the window (after a seek past the end) and
  // "Negative count" for count < 0.
  int64_t Read(void* dst, int64_t count) override;
  // Raises TStreamException "Stream is not writeable".
  int64_t Write(const void* buf, int64_t count) override;

  int WindowSize() const { return window_; }
  int64_t WindowStart() const { return start_; }
  int64_t WindowEnd() const { return end_; }
  int Bias1() const { return bias1_; }
  int Bias2() const { return bias2_; }
  TStream* Inner() const { return inner_; }

private:
  void Fill(int64_t start);
  Ref<TStream> inner_;
  int64_t pos_ = 0, start_ = 0, end_ = 0;
  int window_;
  // Taken at the first fill and never cleared: an entry read whole in reads
  // of a window or more never needs it, and every byte of it that is read
  // was filled first.
  std::unique_ptr<uint8_t[]> buf_;
  int bias1_, bias2_;
};

// Wraps a stream in a buffered window; a stream that already is buffered is
// returned unchanged. Null for Null.
TStream* CreateBufferedStream(TStream* stream, int bufSize = 4096);
// Opens a URL for reading and wraps it; Null when it cannot be opened.
TStream* CreateBufferedStream(const std::string& url, int bufSize = 4096);

// Opens "buf::<url>" for reading behind a 4096-byte window; writing is not
// taken.
class TBufferedStreamFactory : public TStreamFactory {
public:
  TStream* CreateStream(const std::string& url, const std::string& proto, const std::string& path,
                        bool readable, bool writeable) override;
};

// Unit start-up (run once): registers the "buf" protocol.
void InitBufferedStream();
