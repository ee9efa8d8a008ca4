// The formatted text engine and its front ends.
#pragma once

#include <cstdint>

#include "support/fmtargs.h"

// Formats fmt (fmtLen bytes, no terminator needed) with the slots behind args.
// With a buffer, writes at most capacity characters (no terminator) and answers the
// number written; with buf == nullptr only counts and answers the full length.
int32_t PrintfCore(char* buf, int32_t capacity, const char* fmt, int32_t fmtLen,
                   FmtArgCursor& args);
