// The build: code image and map file in, the three blocks of the code resource out.
#pragma once

#include <cstdint>

#include "filemgr/filemgr.h"
#include "mgtypes.h"

// Subroutine list (the KIsb resource), every number big-endian. L = length of resName,
// S = L + 2 rounded down to even:
//   OFFSET   SIZE   MEANING
//   0        2      tag 1
//   2        4      "KRSB"
//   6        L + 1  resName as an SStr, then a zero pad byte when L is even
//   6 + S    2      zero
//   8 + S    4      number of subroutine records
//   12 + S   ...    the records, in map order
//   end - 2  2      tag 3
// A record, N = name length, T = N + 2 rounded down to even, 24 + T bytes:
//   0 tag 2 (2) | 2 "KRSB" (4) | 6 N, name, zero pad (T) | 6 + T 1 (4) |
//   10 + T address (4) | 14 + T zero (2) | 16 + T zero (4) | 20 + T zero (4)
inline constexpr int32_t kSubrTagHeader = 1;
inline constexpr int32_t kSubrTagRecord = 2;
inline constexpr int32_t kSubrTagEnd = 3;

// Code image header fields, at these offsets plus 16n, n the signed 16-bit value at 8.
inline constexpr int32_t kImageSelectorOffset = 8;
inline constexpr int32_t kImageTypeOffset = 8;
inline constexpr int32_t kImageVersionOffset = 12;
inline constexpr int32_t kImageSizeOffset = 24;
inline constexpr int32_t kImageZeroOffset = 28;

// The whole build for the version; 0 on success, else nonzero after printing why.
int32_t BuildCodeResource(int32_t version);

// Reads <name>.tmp from the code directory into a new handle; none after a message.
// heldBytes (the map text the build keeps) counts in the -m size named when memory fails.
Handle ReadCodeImage(int32_t heldBytes = 0);

// Stamps type, version and size into the image's header. 0, or 1 after a message when
// the image cannot hold the fields n selects.
int32_t PatchImageHeader(Handle image, int32_t version);

// A new subroutine list holding its header; none when memory fails.
Handle NewSubrList();
// Appends the record of the marker whose name starts at name (map text ends at end).
// Answers the list, or none when it could not grow.
Handle AddSubrRecord(const char* name, const char* end, const char* mapStart, Handle list);
// Appends the end tag and writes the record count; none after a message.
Handle TackOnKIsbEnd(Handle list);
