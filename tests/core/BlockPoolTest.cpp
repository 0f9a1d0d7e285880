#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "core/BlockPool.h"

namespace {
using Block = std::pair<uintptr_t, size_t>;  // address, size asked for

// Fails when two of the blocks overlap.
void ExpectDisjoint(std::vector<Block> blocks) {
  std::sort(blocks.begin(), blocks.end());
  for (size_t i = 1; i < blocks.size(); ++i)
    EXPECT_LE(blocks[i - 1].first + blocks[i - 1].second, blocks[i].first) << "blocks " << i - 1 << " and " << i;
}
}  // namespace

TEST(BlockPool, BlocksAreAlignedDisjointAndReusedBySize) {
  TBlockPool pool;
  const size_t sizes[] = {0, 1, 63, 64, 65, 960, 1216, TBlockPool::kLargest, TBlockPool::kLargest + 1, 100000};
  std::vector<Block> live;
  for (int round = 0; round < 3; ++round)
    for (size_t size : sizes) {
      void* p = pool.Allocate(size);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % TBlockPool::kAlign, 0u) << size;
      // The whole block is the caller's.
      std::memset(p, 0xAB, size);
      live.emplace_back(reinterpret_cast<uintptr_t>(p), std::max<size_t>(size, 1));
    }
  ExpectDisjoint(live);
  // A freed block serves the next request of its size class (65..128 here),
  // and a large one goes back to the heap.
  void* a = pool.Allocate(100);
  pool.Free(a);
  EXPECT_EQ(pool.Allocate(128), a);
  void* big = pool.Allocate(TBlockPool::kLargest * 2);
  pool.Free(big);
  for (const Block& b : live) pool.Free(reinterpret_cast<void*>(b.first));
  pool.Free(nullptr);
}

TEST(BlockPool, BlocksNeverStraddleChunks) {
  TBlockPool pool;
  const size_t size = 3000;  // does not divide the chunk
  std::vector<Block> live;
  while (pool.ChunkCount() < 3) {
    void* p = pool.Allocate(size);
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    EXPECT_LE(at % TBlockPool::kChunk + size, TBlockPool::kChunk);
    live.emplace_back(at, size);
  }
  ExpectDisjoint(live);
  for (const Block& b : live) pool.Free(reinterpret_cast<void*>(b.first));
}

TEST(BlockPool, ThreadsShareOnePool) {
  TBlockPool pool;
  constexpr int kThreads = 4, kBlocks = 2000;
  std::vector<std::vector<Block>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&pool, &kept, t] {
      for (int i = 0; i < kBlocks; ++i) {
        const size_t size = 64 + size_t((i * 37 + t) % 900);
        void* p = pool.Allocate(size);
        std::memset(p, t, size);
        if (i % 3 == 0)
          pool.Free(p);
        else
          kept[size_t(t)].emplace_back(reinterpret_cast<uintptr_t>(p), size);
      }
    });
  for (std::thread& th : threads) th.join();
  std::vector<Block> all;
  for (const auto& k : kept) all.insert(all.end(), k.begin(), k.end());
  ExpectDisjoint(all);
  for (const Block& b : all) pool.Free(reinterpret_cast<void*>(b.first));
}

namespace {
TBlockPool* gThrowingPool = nullptr;
// Made in a pool, as entities are; its constructor always throws.
struct Throwing {
  static void* operator new(size_t size) { return gThrowingPool->Allocate(size); }
  static void operator delete(void* p) noexcept { gThrowingPool->Free(p); }
  Throwing() { throw 1; }
  char bytes[200];
};
}  // namespace

TEST(BlockPool, AConstructorThatThrowsGivesItsBlockBack) {
  TBlockPool pool;
  gThrowingPool = &pool;
  void* first = pool.Allocate(sizeof(Throwing));
  pool.Free(first);
  EXPECT_THROW(new Throwing(), int);
  // The block went back: the next one of that size is the same again.
  EXPECT_EQ(pool.Allocate(sizeof(Throwing)), first);
  gThrowingPool = nullptr;
}

// Large arrays take whole 2 MiB chunks; small ones keep their element
// alignment; a vector growing across the threshold keeps its contents.
TEST(BlockPool, LargeArraysTakeWholeChunksAndSmallOnesKeepTheirAlignment) {
  struct alignas(128) Wide {
    uint32_t v[32];
  };
  std::vector<Wide, THugePageAllocator<Wide>> wide(3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.data()) % 128, 0u);
  std::vector<uint32_t, THugePageAllocator<uint32_t>> values;
  for (uint32_t i = 0; i < 300000; ++i) values.push_back(i);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(values.data()) % TBlockPool::kChunk, 0u);
  for (uint32_t i = 0; i < 300000; i += 997) ASSERT_EQ(values[i], i);
  values.clear();
  values.shrink_to_fit();
  EXPECT_THROW(THugePageAllocator<uint64_t>().allocate(size_t(-1) / 4), std::bad_alloc);
}
