// Sorting and searching of arrays of fixed-size elements.
#include "support/sortlist.h"

#include <cstring>

#include "support/report.h"

namespace {

using SwapProc = void (*)(uint8_t* a, uint8_t* b);

// What one SortArray call shares with its helpers. Kept for the length of the call only.
struct SortState {
  SortCompareProc compare = nullptr;
  int32_t size = 0;
  SwapProc swap = nullptr;
};
SortState gSort;

// Exchanges one element in units of T; memcpy keeps unaligned elements well defined.
template <typename T>
void SwapUnits(uint8_t* a, uint8_t* b) {
  for (int32_t off = 0; off < gSort.size; off += static_cast<int32_t>(sizeof(T))) {
    T ta, tb;
    std::memcpy(&ta, a + off, sizeof ta);
    std::memcpy(&tb, b + off, sizeof tb);
    std::memcpy(a + off, &tb, sizeof tb);
    std::memcpy(b + off, &ta, sizeof ta);
  }
}

int32_t Cmp(const uint8_t* a, const uint8_t* b) { return gSort.compare(a, b); }

// Orders lo, the middle element and hi among themselves; answers the middle's address
// (the lower middle for an even count).
uint8_t* MedianOfThree(uint8_t* lo, uint8_t* hi) {
  int32_t size = gSort.size;
  uint8_t* mid = lo + ((hi - lo) / size / 2) * size;
  if (Cmp(lo, mid) > 0) gSort.swap(lo, mid);
  if (Cmp(lo, hi) > 0) gSort.swap(lo, hi);
  if (Cmp(mid, hi) > 0) gSort.swap(mid, hi);
  return mid;
}

// Partitions lo ... hi (four elements or more) around the median of three, parked just
// before hi while the scans run; answers the pivot's final address.
uint8_t* Partition(uint8_t* lo, uint8_t* hi) {
  int32_t size = gSort.size;
  uint8_t* mid = MedianOfThree(lo, hi);
  uint8_t* pivot = hi - size;
  if (mid != pivot) gSort.swap(mid, pivot);
  uint8_t* i = lo;
  uint8_t* j = pivot;
  for (;;) {
    // lo holds no more than the pivot and hi no less, so both scans stop in range.
    i += size;
    while (i < pivot && Cmp(i, pivot) < 0) i += size;
    j -= size;
    while (j > lo && Cmp(j, pivot) > 0) j -= size;
    if (i >= j) break;
    gSort.swap(i, j);
  }
  if (i != pivot) gSort.swap(i, pivot);
  return i;
}

}  // namespace

int32_t SortSwapUnit(int32_t size) {
  if (size % 2 != 0) return 1;
  if (size % 4 != 0) return 2;
  return 4;
}

void SortArray(void* base, int32_t count, int32_t size, SortCompareProc compare) {
  if (count < 2) return;
  gSort.compare = compare;
  gSort.size = size;
  switch (SortSwapUnit(size)) {
    case 1:
      gSort.swap = SwapUnits<uint8_t>;
      break;
    case 2:
      gSort.swap = SwapUnits<uint16_t>;
      break;
    default:
      gSort.swap = SwapUnits<uint32_t>;
      break;
  }

  // Pending ranges as (lo, hi) pairs. The larger part is the one pushed, so the stack
  // holds at most about log2(count) ranges.
  constexpr int32_t kMaxPending = 49;
  uint8_t* stack[2 * kMaxPending];
  int32_t depth = 0;
  uint8_t* lo = static_cast<uint8_t*>(base);
  uint8_t* hi = lo + static_cast<intptr_t>(count - 1) * size;
  for (;;) {
    intptr_t n = (hi - lo) / size + 1;
    if (n == 2) {
      if (Cmp(lo, hi) > 0) gSort.swap(lo, hi);
    } else if (n == 3) {
      MedianOfThree(lo, hi);
    } else if (n >= 4) {
      uint8_t* m = Partition(lo, hi);
      if (m - lo > hi - m) {
        if (m - size != lo && depth < kMaxPending) {
          stack[2 * depth] = lo;
          stack[2 * depth + 1] = m - size;
          ++depth;
        }
        lo = m;
      } else {
        if (m + size != hi && depth < kMaxPending) {
          stack[2 * depth] = m + size;
          stack[2 * depth + 1] = hi;
          ++depth;
        }
        hi = m;
      }
      continue;
    }
    if (depth == 0) break;
    --depth;
    lo = stack[2 * depth];
    hi = stack[2 * depth + 1];
  }
}

int32_t SearchSorted(const void* base, int32_t count, int32_t size, const void* key,
                     SortCompareProc compare) {
  const uint8_t* b = static_cast<const uint8_t*>(base);
  int32_t lo = 0;
  int32_t hi = count - 1;
  int32_t mid = 0;
  int32_t d = 0;
  while (lo <= hi) {
    mid = lo + (hi - lo) / 2;
    d = compare(key, b + static_cast<intptr_t>(mid) * size);
    if (d == 0) return mid;
    if (d < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  int32_t insertAt = d > 0 ? mid + 1 : mid;
  return -insertAt - 1;
}
