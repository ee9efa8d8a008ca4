// The layout of a code resource, the one place it is written down: the three resources
// codepack writes into a resource file (the code image, its subroutine list and the
// platform block), read again by ksbdump's decoder and ksbrun's loader. Header only, with
// nothing but mgtypes.h below it, so that a program built without the library (ksbrun,
// a 32-bit program) can include it.
//
// Code image ('KRSB'): n, a signed 16-bit little-endian value at offset 8, selects the
// group of header fields that codepack stamps:
//   OFFSET    SIZE   MEANING
//   8 + 16n   4      code type, the four characters in reading order
//   12 + 16n  4      version, big-endian
//   16 + 16n  4      memory end, little-endian: where the code resource's memory ends,
//                    its zeroed data (.bss, _BSS) included, as an offset from the image's
//                    start; written by the link (the start-up object), never by codepack.
//                    A loader gives memory end - image size bytes of zeros behind the
//                    image (none when the value is not above the image size).
//   24 + 16n  4      size of the whole image, little-endian
//   28 + 16n  4      zero
// The group needs 32 + 16n bytes of image. With n = 0 the code type lies over n itself.
//
// Subroutine list ('KIsb'), every number big-endian. L = length of the resource name,
// S = L + 2 rounded down to even:
//   OFFSET   SIZE   MEANING
//   0        2      tag 1
//   2        4      "KRSB"
//   6        L + 1  the resource name as an SStr, then a zero pad byte when L is even
//   6 + S    2      zero
//   8 + S    4      number of subroutine records
//   12 + S   ...    the records, in map order
//   end - 2  2      tag 3
// A record, N = name length, T = N + 2 rounded down to even, 24 + T bytes:
//   0 tag 2 (2) | 2 "KRSB" (4) | 6 N, name, zero pad (T) | 6 + T 1 (4) |
//   10 + T address (4) | 14 + T zero (2) | 16 + T zero (4) | 20 + T zero (4)
// The address is the image offset of the subroutine's 32-bit slot, which holds the
// glue's initial value, the bytes "KRSB", until a loader fills it.
//
// Platform block ('PLAT'): the four bytes "i386".
#pragma once

#include <cstdint>

#include "../mgtypes.h"

// ---- Types --------------------------------------------------------------------------------

inline constexpr OSType kCodeImageType = MakeOSType("KRSB");
inline constexpr OSType kSubrListType = MakeOSType("KIsb");
inline constexpr OSType kPlatformType = MakeOSType("PLAT");
// The file type and creator of the resource files codepack creates.
inline constexpr OSType kCodeFileType = MakeOSType("KRSB");
inline constexpr OSType kCodeFileCreator = MakeOSType("KRNX");

// The mark in the subroutine list's header and records, and the glue's initial value in
// every slot: the four bytes "KRSB".
inline constexpr char kCodeMark[] = "KRSB";
inline constexpr int32_t kCodeMarkSize = 4;

// A subroutine's slot in the image: a 32-bit address, holding the mark until a loader
// fills it.
inline constexpr int32_t kSubrSlotSize = 4;
static_assert(kSubrSlotSize == kCodeMarkSize);

// The platform block's bytes.
inline constexpr char kPlatformText[] = "i386";
inline constexpr int32_t kPlatformTextSize = 4;

// ---- Code image header --------------------------------------------------------------------

// n, the group selector (signed 16-bit little-endian).
inline constexpr int32_t kImageSelectorOffset = 8;
inline constexpr int32_t kImageSelectorSize = 2;
// The fields, at these offsets plus ImageGroupBase(n).
inline constexpr int32_t kImageTypeOffset = 8;
inline constexpr int32_t kImageVersionOffset = 12;
inline constexpr int32_t kImageMemEndOffset = 16;
inline constexpr int32_t kImageSizeOffset = 24;
inline constexpr int32_t kImageZeroOffset = 28;
// The group of n ends here (plus ImageGroupBase(n)).
inline constexpr int32_t kImageGroupEnd = 32;
inline constexpr int32_t kImageGroupStride = 16;
static_assert(kImageZeroOffset + 4 == kImageGroupEnd);
static_assert(kImageSelectorOffset == kImageTypeOffset, "n = 0 puts the code type over n");

// How far the group of n lies from the group of n = 0; 64 bits, so no n can wrap it.
constexpr int64_t ImageGroupBase(int32_t n) { return int64_t{kImageGroupStride} * n; }

// ---- Subroutine list ----------------------------------------------------------------------

inline constexpr uint16_t kSubrTagHeader = 1;
inline constexpr uint16_t kSubrTagRecord = 2;
inline constexpr uint16_t kSubrTagEnd = 3;
inline constexpr int32_t kSubrTagSize = 2;

// The fields the header and the records begin with.
inline constexpr int32_t kSubrTag = 0;
inline constexpr int32_t kSubrMark = 2;
inline constexpr int32_t kSubrName = 6;  // the SStr: its length byte, then the name

// The size of a name field, its length byte and zero pad included: the name length plus
// 2, rounded down to even (S or T above).
constexpr int64_t SubrNameFieldSize(int64_t len) { return (len + 2) & ~int64_t{1}; }

// The header's fields behind the name, at these offsets plus S.
inline constexpr int32_t kSubrListZero = 6;
inline constexpr int32_t kSubrListCount = 8;
inline constexpr int32_t kSubrListRecords = 12;  // the first record

// A record's fields behind the name, at these offsets plus T.
inline constexpr int32_t kSubrRecOne = 6;  // holds 1
inline constexpr int32_t kSubrRecAddress = 10;
inline constexpr int32_t kSubrRecZero16 = 14;  // a zero 16-bit word
inline constexpr int32_t kSubrRecZero1 = 16;   // then two zero 32-bit words
inline constexpr int32_t kSubrRecZero2 = 20;
inline constexpr int32_t kSubrRecSize = 24;  // plus T
static_assert(kSubrRecAddress == kSubrRecOne + 4 && kSubrRecZero16 == kSubrRecAddress + 4);
static_assert(kSubrRecZero1 == kSubrRecZero16 + 2 && kSubrRecSize == kSubrRecZero2 + 4);
static_assert(kSubrListRecords == kSubrListCount + 4 && kSubrListCount == kSubrListZero + 2);
