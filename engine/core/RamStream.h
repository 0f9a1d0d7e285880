#pragma once
#include <vector>

#include "core/Bank.h"
#include "core/Stream.h"

// A stream over a fixed block of memory; it never grows. The memory is either
// borrowed (the caller keeps it alive, optionally through owner) or owned.
class TRamStream : public TStream {
public:
  // Over borrowed memory; owner, when given, is held until the stream closes.
  TRamStream(void* data, int64_t size, bool readable, bool writeable, Object* owner = nullptr);
  // Over its own zero-filled block of size bytes.
  TRamStream(int64_t size, bool readable, bool writeable);

  int64_t Read(void* buf, int64_t count) override;
  int64_t Write(const void* buf, int64_t count) override;
  int64_t Pos() override { return pos_; }
  // Positions are clamped to [0, size].
  int64_t Seek(int64_t pos) override;
  int64_t Size() override { return size_; }
  void Close() override;

  // The first byte of the memory (Null after Close).
  uint8_t* Data() { return data_; }

private:
  std::vector<uint8_t> own_;
  uint8_t* data_;
  int64_t size_;
  int64_t pos_ = 0;
  bool readable_, writeable_;
  Ref<Object> owner_;
};

// Opens a stream over memory the caller keeps alive; Null for a negative size.
TStream* CreateRamStream(void* data, int64_t size, bool readable, bool writeable);

// A stream over a bank; writing past the end grows the bank.
class TBankStream : public TStream {
public:
  explicit TBankStream(TBank* bank);

  int64_t Read(void* buf, int64_t count) override;
  int64_t Write(const void* buf, int64_t count) override;
  int64_t Pos() override { return pos_; }
  // Positions are clamped to [0, size].
  int64_t Seek(int64_t pos) override;
  int64_t Size() override { return bank_ ? int64_t(bank_->Size()) : 0; }
  void Close() override { bank_ = nullptr; }

  TBank* Bank() const { return bank_; }

private:
  Ref<TBank> bank_;
  int64_t pos_ = 0;
};

// Opens a read and write stream over a bank (a new empty one when Null).
TStream* CreateBankStream(TBank* bank);
