#include "resources/BufferedStream.h"

#include <algorithm>
#include <cstring>

#include "core/Startup.h"
#include "core/StreamError.h"

TBufferedStream::TBufferedStream(TStream* inner, int bufSize)
    : inner_(inner), window_(std::max(bufSize, 1024)) {
  bias1_ = window_ / 3 * 2;
  bias2_ = window_ / 3;
  // The window starts empty at the wrapped stream's position, so that a
  // stream handed over part-way reads on from where it stands.
  const int64_t p = inner_ ? inner_->Pos() : 0;
  pos_ = start_ = end_ = std::max<int64_t>(p, 0);
}

TBufferedStream::~TBufferedStream() = default;

int64_t TBufferedStream::Size() { return inner_ ? inner_->Size() : 0; }

void TBufferedStream::Fill(int64_t start) {
  // Empty first: an inner stream that raises part-way must not leave a
  // window that claims bytes the buffer does not hold.
  start_ = end_ = start;
  int64_t got = 0;
  if (!buf_) buf_.reset(new uint8_t[size_t(window_)]);
  if (inner_ && inner_->Seek(start_) == start_) {
    while (got < int64_t(window_)) {
      const int64_t n = inner_->Read(buf_.get() + got, int64_t(window_) - got);
      if (n <= 0) break;
      got += n;
    }
  }
  end_ = start_ + got;
}

int64_t TBufferedStream::Seek(int64_t pos) {
  pos_ = pos;
  // Positions come from files and may be wild: the look-behind is taken
  // only where it fits, never by a subtraction that could overflow.
  if (pos < start_)
    Fill(pos > bias1_ ? pos - bias1_ : 0);
  else if (pos > end_)
    Fill(pos > bias2_ ? pos - bias2_ : 0);
  return pos_;
}

void TBufferedStream::Flush() {
  if (inner_) inner_->Flush();
}

void TBufferedStream::Close() {
  if (inner_) inner_->Close();
}

int64_t TBufferedStream::Read(void* dstv, int64_t count) {
  auto* dst = static_cast<uint8_t*>(dstv);
  if (pos_ < start_ || pos_ > end_)
    throw TStreamException("Invalid position (" + std::to_string(pos_) + ", should be in [" +
                           std::to_string(start_) + "," + std::to_string(end_) + "] )");
  if (count < 0) throw TStreamException("Negative count");
  int64_t total = 0;
  const int64_t window = int64_t(window_);
  for (;;) {
    if (count <= end_ - pos_) {
      if (count > 0) std::memcpy(dst, buf_.get() + (pos_ - start_), size_t(count));
      pos_ += count;
      return total + count;
    }
    const int64_t left = end_ - pos_;
    if (left > 0) {
      std::memcpy(dst, buf_.get() + (pos_ - start_), size_t(left));
      dst += left;
      pos_ += left;
      count -= left;
      total += left;
    }
    start_ = end_ = pos_;
    if (!inner_) return total;
    if (count >= window) {
      // A large read bypasses the window: one inner read, no copy.
      if (inner_->Pos() != pos_ && inner_->Seek(pos_) != pos_) return total;
      int64_t n = inner_->Read(dst, count);
      if (n < 0) n = 0;
      dst += n;
      pos_ += n;
      count -= n;
      total += n;
      start_ = end_ = pos_;
      if (n < window) return total;
      continue;
    }
    Fill(pos_);
    const int64_t n = std::min(count, end_ - start_);
    std::memcpy(dst, buf_.get(), size_t(n));
    pos_ += n;
    return total + n;
  }
}

int64_t TBufferedStream::Write(const void*, int64_t) { throw TStreamException("Stream is not writeable"); }

TStream* CreateBufferedStream(TStream* stream, int bufSize) {
  if (!stream) return nullptr;
  if (dynamic_cast<TBufferedStream*>(stream)) return stream;
  return new TBufferedStream(stream, bufSize);
}

TStream* CreateBufferedStream(const std::string& url, int bufSize) {
  return CreateBufferedStream(ReadStream(url), bufSize);
}

TStream* TBufferedStreamFactory::CreateStream(const std::string&, const std::string& proto,
                                              const std::string& path, bool, bool writeable) {
  if (proto != "buf" || writeable) return nullptr;
  return CreateBufferedStream(path, 4096);
}

void InitBufferedStream() {
  static bool done = false;
  if (!RunOnce(done)) return;
  RegisterStreamFactory(new TBufferedStreamFactory);
}
