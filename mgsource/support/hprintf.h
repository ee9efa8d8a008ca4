// The text engine's front ends that format into handles of the memory manager, which
// they sit above: HPrintf, LStrPrintf and TPrintf.
#pragma once

#include <cstdint>

#include "../mgtypes.h"
#include "fmtargs.h"

// Formats into the handle h (or a new handle of the application zone when h is none),
// zero-terminated, the handle's size the text length plus 1. Answers the handle, none
// when a new one cannot be made; a given handle that cannot be resized comes back
// unchanged. The handle's owner stays the caller.
Handle HPrintfArgs(Handle h, const char* fmt, FmtArgCursor& args);
// Appends the formatted text to the LStr in handle h: the handle grows to 4 + the old
// count + the text length, and so does the count. Answers 0, the resize's code with the
// LStr unchanged, or kBadArgErr (LStr unchanged) when h holds no LStr count or a
// negative one. An invalid handle is the memory manager's MGERR report.
int32_t LStrPrintfArgs(Handle h, const char* fmt, FmtArgCursor& args);
// Formats into a temporary handle and hands the text to TWrite for dest (in this
// program a stub that ends it). Answers the text length, 0 when there is no memory.
int32_t TPrintfArgs(void* dest, const char* fmt, FmtArgCursor& args);

template <typename... A>
Handle HPrintf(Handle h, const char* fmt, A... a) {
  auto slots = PackFmtArgs(a...);
  FmtArgCursor cur(slots);
  return HPrintfArgs(h, fmt, cur);
}

template <typename... A>
int32_t LStrPrintf(Handle h, const char* fmt, A... a) {
  auto slots = PackFmtArgs(a...);
  FmtArgCursor cur(slots);
  return LStrPrintfArgs(h, fmt, cur);
}

template <typename... A>
int32_t TPrintf(void* dest, const char* fmt, A... a) {
  auto slots = PackFmtArgs(a...);
  FmtArgCursor cur(slots);
  return TPrintfArgs(dest, fmt, cur);
}
