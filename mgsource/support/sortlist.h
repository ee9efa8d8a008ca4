// Handle arrays, sorting and searching: an in-place sort of fixed-size elements, a binary
// search over such an array, and the StrList, short strings kept back to back in a handle.
//
// Arrays are plain memory: count elements of size bytes one after another from a base
// address. Comparison functions take the addresses of two elements (SearchSorted: the
// key first, then an element) and answer a negative value, 0 or a positive value.
//
// StrList, a handle of the application zone, in the host's byte order:
//   OFFSET  SIZE      MEANING
//   0       4         count: number of entries (signed 32)
//   4       variable  count entries packed, each an SStr (count byte, then the bytes)
// The list's size is 4 + sum(length + 1); every operation that changes the list resizes
// the handle to exactly that size.
#pragma once

#include <cstdint>

#include "mgtypes.h"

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

// The size in bytes of the list whose block starts at list, found from its entries.
int32_t StrListSize(const uint8_t* list);

// 0 when the two lists hold the same entry bytes and have the same size, else nonzero
// (1 to 255 at the first differing entry byte, else the difference of the sizes). An
// equality test, not an ordering.
int32_t StrListCompare(const uint8_t* a, const uint8_t* b);

// Inserts the SStr s as entry index (clamped to 0 ... count). 0, or the resize's error
// with the list unchanged.
int32_t StrListInsert(Handle list, const uint8_t* s, int32_t index);

// Deletes entry index (clamped to 0 ... count - 1). An empty list is a broken contract.
void StrListDelete(Handle list, int32_t index);

// Makes the list hold one empty string (5 bytes).
void StrListReset(Handle list);

// The address of entry index (clamped to 0 ... count - 1), good until the block moves.
uint8_t* StrListItem(Handle list, int32_t index);

// Replaces entry index (clamped to 0 ... count - 1) by the SStr s. 0, or the resize's
// error with the list unchanged. An empty list is a broken contract.
int32_t StrListReplace(Handle list, const uint8_t* s, int32_t index);

// The index of the first entry equal (case respected) to an earlier one, or 0 when none.
int32_t StrListFindDuplicate(const uint8_t* list);
