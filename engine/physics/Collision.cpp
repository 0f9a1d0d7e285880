/*
 * Stores one response byte per unordered pair of types: reads and writes both put the smaller type
 * first, so they meet in the same cell.
 */
#include "physics/Collision.h"

#include <algorithm>
#include <vector>


namespace {
constexpr int kTypes = 1000;

// 1000 x 1000 bytes, made on first use and never destroyed.
std::vector<unsigned char>& Table() {
  static auto* table = new std::vector<unsigned char>(size_t(kTypes) * kTypes, 0);
  return *table;
}

bool InRange(int t) { return t >= 1 && t < kTypes; }
}  // namespace

int TCollision::GetResponse(int type1, int type2) {
  if (!InRange(type1) || !InRange(type2)) return 0;
  if (type1 > type2) std::swap(type1, type2);
  // The smaller type picks the row: for 5 and 2 the swap gives index 2 * 1000 + 5 = 2005.
  return Table()[size_t(type1) * kTypes + size_t(type2)];
}

int TCollision::SetResponse(int type1, int type2, int response) {
  if (!InRange(type1) || !InRange(type2)) return 0;
  if (type1 > type2) std::swap(type1, type2);
  // Only the low byte survives: 257 reads back as 1, and 256 as 0, no collision.
  Table()[size_t(type1) * kTypes + size_t(type2)] = static_cast<unsigned char>(response);
  return 0;
}

void TCollision::ClearResponses() { std::fill(Table().begin(), Table().end(), 0); }

int Collisions(int src_type, int dst_type, int response) {
  return TCollision::SetResponse(src_type, dst_type, response);
}

int ClearCollisions() {
  TCollision::ClearResponses();
  return 0;
}
