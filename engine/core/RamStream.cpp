/*
 * Presents memory as a stream, either a fixed block or a bank that grows on writing. Both kinds
 * keep a byte position that reads and writes advance, and transfers return the bytes actually
 * moved, 0 once closed.
 */
#include "core/RamStream.h"

#include <algorithm>
#include <cstring>

TRamStream::TRamStream(void* data, int64_t size, bool readable, bool writeable, Object* owner)
    : data_(static_cast<uint8_t*>(data)), size_(std::max<int64_t>(size, 0)),
      readable_(readable), writeable_(writeable), owner_(owner) {}

// own_ is declared before data_ and size_, so it is built first and can supply both; reordering
// the members would break this.
TRamStream::TRamStream(int64_t size, bool readable, bool writeable)
    : own_(size_t(std::max<int64_t>(size, 0))), data_(own_.data()), size_(int64_t(own_.size())),
      readable_(readable), writeable_(writeable) {}

int64_t TRamStream::Read(void* buf, int64_t count) {
  if (!data_ || !readable_ || count <= 0) return 0;
  // Cuts the transfer at the end: with size 10 and position 8, asking for 5 bytes yields 2.
  const int64_t n = std::min(count, size_ - pos_);
  if (n <= 0) return 0;
  std::memcpy(buf, data_ + pos_, size_t(n));
  pos_ += n;
  return n;
}

int64_t TRamStream::Write(const void* buf, int64_t count) {
  if (!data_ || !writeable_ || count <= 0) return 0;
  const int64_t n = std::min(count, size_ - pos_);
  if (n <= 0) return 0;
  std::memcpy(data_ + pos_, buf, size_t(n));
  pos_ += n;
  return n;
}

int64_t TRamStream::Seek(int64_t pos) {
  pos_ = std::clamp<int64_t>(pos, 0, size_);
  return pos_;
}

void TRamStream::Close() {
  // A null data_ is what makes later reads and writes return 0.
  data_ = nullptr;
  size_ = 0;
  pos_ = 0;
  own_.clear();
  own_.shrink_to_fit();
  owner_ = nullptr;
}

TStream* CreateRamStream(void* data, int64_t size, bool readable, bool writeable) {
  if (size < 0 || (!data && size > 0)) return nullptr;
  return new TRamStream(data, size, readable, writeable);
}

TBankStream::TBankStream(TBank* bank) : bank_(bank ? bank : new TBank) {}

int64_t TBankStream::Read(void* buf, int64_t count) {
  if (!bank_ || count <= 0) return 0;
  // The size is asked for afresh because the bank can change outside the stream; a position past
  // its end reads 0 bytes.
  const int64_t n = std::min(count, int64_t(bank_->Size()) - pos_);
  if (n <= 0) return 0;
  std::memcpy(buf, bank_->Buf() + pos_, size_t(n));
  pos_ += n;
  return n;
}

int64_t TBankStream::Write(const void* buf, int64_t count) {
  if (!bank_ || count <= 0) return 0;
  // Size 4, position 3 and count 5 grow the bank to 8. Buf() is fetched only afterwards, so the
  // copy uses the resized storage.
  if (pos_ + count > int64_t(bank_->Size())) bank_->Resize(size_t(pos_ + count));
  std::memcpy(bank_->Buf() + pos_, buf, size_t(count));
  pos_ += count;
  return count;
}

int64_t TBankStream::Seek(int64_t pos) {
  pos_ = std::clamp<int64_t>(pos, 0, Size());
  return pos_;
}

TStream* CreateBankStream(TBank* bank) { return new TBankStream(bank); }
