/*
 * Replaces the global operator new and delete so that each request through them updates four
 * shared atomic counters. The new forms go through Allocate or AllocateAligned, which call Note
 * before trying for memory and Held once they have it; the delete forms all end in Release.
 * Relaxed ordering is enough because the counters publish no other data between threads.
 */
#include "support/AllocCounter.h"

#include <atomic>
#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {
std::atomic<int64_t> allocations{0};
std::atomic<int64_t> largest{0};
std::atomic<int64_t> live{0};
std::atomic<int64_t> peakLive{0};

void Held(void* p) {
  // fetch_add returns the total before the addition, so the size is added again: 100 held plus a
  // block of 24 gives 124.
  const int64_t now = live.fetch_add(int64_t(malloc_usable_size(p)), std::memory_order_relaxed) +
                      int64_t(malloc_usable_size(p));
  int64_t seen = peakLive.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once another thread has stored a peak at
  // least as high.
  while (now > seen && !peakLive.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void Release(void* p) {
  // The size must be read before free, and by the same measure as in Held, or live would drift.
  if (p) live.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

void Note(std::size_t size) {
  // Counted before the allocation is tried, so a request that fails still shows in Count and
  // Largest.
  allocations.fetch_add(1, std::memory_order_relaxed);
  int64_t seen = largest.load(std::memory_order_relaxed);
  while (int64_t(size) > seen && !largest.compare_exchange_weak(seen, int64_t(size), std::memory_order_relaxed)) {
  }
}

void* Allocate(std::size_t size) {
  Note(size);
  // malloc(0) may return null, which would look like a failure here; Note still records the size
  // as 0.
  if (void* p = std::malloc(size ? size : 1)) {
    Held(p);
    return p;
  }
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  Note(size);
  std::size_t a = static_cast<std::size_t>(align);
  // posix_memalign refuses an alignment below the size of a pointer: with 8-byte pointers, 4
  // becomes 8.
  if (a < sizeof(void*)) a = sizeof(void*);
  void* p = nullptr;
  if (posix_memalign(&p, a, size ? size : 1) != 0) throw std::bad_alloc();
  Held(p);
  return p;
}
}  // namespace

int64_t AllocCounter::Count() { return allocations.load(std::memory_order_relaxed); }
int64_t AllocCounter::Largest() { return largest.load(std::memory_order_relaxed); }
void AllocCounter::ResetLargest() { largest.store(0, std::memory_order_relaxed); }
int64_t AllocCounter::Live() { return live.load(std::memory_order_relaxed); }
int64_t AllocCounter::PeakLive() { return peakLive.load(std::memory_order_relaxed); }
// Starts from the bytes held now, not zero, since blocks already live still count towards the next
// peak.
void AllocCounter::ResetPeakLive() { peakLive.store(live.load(std::memory_order_relaxed), std::memory_order_relaxed); }

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try { return Allocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try { return Allocate(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  try { return AllocateAligned(size, a); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  try { return AllocateAligned(size, a); } catch (...) { return nullptr; }
}

void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
// The size passed in is ignored; Release asks malloc instead.
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
// Memory from posix_memalign is also given back with free, so aligned blocks need no separate
// path.
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
