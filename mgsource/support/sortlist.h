// Arrays, sorting and searching: an in-place sort of fixed-size elements and a binary
// search over such an array.
//
// Arrays are plain memory: count elements of size bytes one after another from a base
// address. Comparison functions take the addresses of two elements (SearchSorted: the
// key first, then an element) and answer a negative value, 0 or a positive value.
#pragma once

#include <cstdint>

#include "../mgtypes.h"

using SortCompareProc = int32_t (*)(const void* a, const void* b);

// Sorts count elements of size bytes at base ascending under compare (not stable).
// Fewer than 2 elements call compare never. The comparison must not start another sort:
// the sort keeps its comparison, size and swap routine in shared state for one call.
void SortArray(void* base, int32_t count, int32_t size, SortCompareProc compare);

// The unit in bytes in which SortArray exchanges elements of size bytes: 1 for an odd
// size, 2 for an even size that is not a multiple of 4, else 4.
int32_t SortSwapUnit(int32_t size);

// Binary search of key in the sorted array: the index of an element that compares equal,
// otherwise -(insertion index) - 1. An empty array gives -1.
int32_t SearchSorted(const void* base, int32_t count, int32_t size, const void* key,
                     SortCompareProc compare);
