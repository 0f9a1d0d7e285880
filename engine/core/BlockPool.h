#pragma once
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

// Storage for many long-lived objects of a few sizes that are walked often
// (entities): blocks cut one after another from 2 MiB chunks that the kernel
// is asked to back with huge pages. A deep hierarchy updated every frame then
// lies on a few pages, where separate heap allocations would spread it over
// thousands of small ones, each costing the walk a page-table lookup once it
// no longer fits the translation cache.
//
// Blocks are 64-byte aligned and rounded up to 64 bytes; a block larger than
// kLargest comes from the ordinary heap. Each chunk starts with a byte per
// 64 bytes of it, naming the size of the block that starts there, so that a
// block is given back without its size (a constructor that throws frees its
// object without one). A freed block is kept for the next allocation of its
// size; chunks are given back only when the pool goes. Thread-safe.
class TBlockPool {
public:
  static constexpr size_t kAlign = 64;
  static constexpr size_t kChunk = size_t(2) << 20;
  static constexpr size_t kLargest = 16 * 1024;

  TBlockPool() = default;
  TBlockPool(const TBlockPool&) = delete;
  TBlockPool& operator=(const TBlockPool&) = delete;
  ~TBlockPool();

  // A block of at least size bytes (size 0 counts as 1); throws
  // std::bad_alloc when no memory is left.
  void* Allocate(size_t size);
  // Gives back a block from Allocate (Null: nothing).
  void Free(void* p) noexcept;

  // The chunks taken so far.
  size_t ChunkCount() const;

private:
  static constexpr size_t kClasses = kLargest / kAlign;
  // The size map at the start of each chunk: one byte per kAlign bytes.
  static constexpr size_t kMapBytes = kChunk / kAlign;
  struct FreeBlock {
    FreeBlock* next;
  };
  mutable std::mutex mutex_;
  std::vector<char*> chunks_;  // in address order
  char* cursor_ = nullptr;  // the unused rest of the newest chunk
  size_t left_ = 0;
  FreeBlock* free_[kClasses] = {};
};

// The pool entities are made in.
TBlockPool& EntityPool();

// Storage for large arrays walked in bulk every frame (a scene graph's
// records and cells, the node-update queue): from 256 KiB on, an array takes
// whole 2 MiB chunks that the kernel is asked to back with huge pages, for
// the reason the pool above gives. Smaller arrays come from the ordinary
// heap. align: the element type's alignment (at most 2 MiB).
void* AllocateLargeArray(size_t bytes, size_t align);
void FreeLargeArray(void* p, size_t bytes, size_t align) noexcept;

template <class T>
struct THugePageAllocator {
  using value_type = T;
  THugePageAllocator() = default;
  template <class U>
  THugePageAllocator(const THugePageAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateLargeArray(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { FreeLargeArray(p, n * sizeof(T), alignof(T)); }
  template <class U>
  bool operator==(const THugePageAllocator<U>&) const noexcept {
    return true;
  }
};
