// StrList: short strings kept back to back in a handle. The operations that take the
// handle resize it through the memory manager; they sit above it.
//
// StrList, a handle of the application zone, in the host's byte order:
//   OFFSET  SIZE      MEANING
//   0       4         count: number of entries (signed 32)
//   4       variable  count entries packed, each an SStr (count byte, then the bytes)
// The list's size is 4 + sum(length + 1); every operation that changes the list resizes
// the handle to exactly that size.
#pragma once

#include <cstdint>

#include "../mgtypes.h"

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
