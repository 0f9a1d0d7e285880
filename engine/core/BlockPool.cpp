#include "core/BlockPool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

TBlockPool::~TBlockPool() {
  for (char* chunk : chunks_) std::free(chunk);
}

void* TBlockPool::Allocate(size_t size) {
  if (size > kLargest) return ::operator new(size, std::align_val_t(kAlign));
  const size_t k = size == 0 ? 0 : (size - 1) / kAlign;
  const size_t bytes = (k + 1) * kAlign;
  std::lock_guard<std::mutex> lock(mutex_);
  if (FreeBlock* b = free_[k]) {
    free_[k] = b->next;
    return b;
  }
  if (left_ < bytes) {
    // What is left of the chunk stays unused: blocks never straddle chunks.
    char* chunk = static_cast<char*>(std::aligned_alloc(kChunk, kChunk));
    if (!chunk) throw std::bad_alloc();
    // A hint: without huge pages the chunk works the same on small ones.
    madvise(chunk, kChunk, MADV_HUGEPAGE);
    try {
      chunks_.insert(std::upper_bound(chunks_.begin(), chunks_.end(), chunk), chunk);
    } catch (...) {
      std::free(chunk);
      throw;
    }
    cursor_ = chunk + kMapBytes;
    left_ = kChunk - kMapBytes;
  }
  char* p = cursor_;
  cursor_ += bytes;
  left_ -= bytes;
  // The chunk of any block is its address rounded down to the chunk size.
  char* chunk = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kChunk - 1));
  chunk[size_t(p - chunk) / kAlign] = char(k);
  return p;
}

void TBlockPool::Free(void* p) noexcept {
  if (!p) return;
  char* at = static_cast<char*>(p);
  char* chunk = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kChunk - 1));
  std::lock_guard<std::mutex> lock(mutex_);
  if (!std::binary_search(chunks_.begin(), chunks_.end(), chunk)) {
    // Not cut from a chunk: a large block from the heap.
    ::operator delete(p, std::align_val_t(kAlign));
    return;
  }
  const size_t k = static_cast<unsigned char>(chunk[size_t(at - chunk) / kAlign]);
  FreeBlock* b = static_cast<FreeBlock*>(p);
  b->next = free_[k];
  free_[k] = b;
}

size_t TBlockPool::ChunkCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return chunks_.size();
}

TBlockPool& EntityPool() {
  // Never destroyed: entities held by other static objects may go after it.
  static TBlockPool* pool = new TBlockPool();
  return *pool;
}

namespace {
constexpr size_t kLargeArray = size_t(256) << 10;
}

void* AllocateLargeArray(size_t bytes, size_t align) {
  if (bytes < kLargeArray) return ::operator new(bytes, std::align_val_t(align));
  const size_t rounded = (bytes + TBlockPool::kChunk - 1) / TBlockPool::kChunk * TBlockPool::kChunk;
  void* p = std::aligned_alloc(TBlockPool::kChunk, rounded);
  if (!p) throw std::bad_alloc();
  madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void FreeLargeArray(void* p, size_t bytes, size_t align) noexcept {
  if (bytes < kLargeArray)
    ::operator delete(p, std::align_val_t(align));
  else
    std::free(p);
}
