// LStr text held in a handle. These operations sit above the memory manager, which
// they ask for the handle's size.
#pragma once

#include <cstdint>

#include "../mgtypes.h"

// The characters of the LStr held by handle h (a handle of either zone) and, in *len,
// their count. The count is bounded by the handle's size, so no byte past the block is
// ever reached; a handle that is no valid handle, is empty, is smaller than the count
// word or holds a negative count gives nullptr and 0. Valid until a block may move.
uint8_t* LStrHChars(Handle h, int32_t* len);

// Map every character of the LStr in handle h in place by ToUpperChar / ToLowerChar.
// A handle that LStrHChars finds no text in is left alone.
void LStrHToUpper(Handle h);
void LStrHToLower(Handle h);
