// The formatted text engine and its front ends.
//
// A conversion is '%', then an optional '-' (left-justify), an optional '0' (pad with
// zeros; it is also the first digit of the width), a width, '.' and a precision, an
// optional 'l', and the conversion character:
//
//   CONV   SLOT                       OUTPUT
//   c      integer                    width 2 or 4: that many low bytes in memory order;
//                                     otherwise the low byte (width/precision ignored)
//   s      pointer to AscStr          text field, cut to a precision above 0
//   p      pointer to SStr            text field; with 'l' the pointer is to an LStr
//   P      pointer to LStr            text field (32-bit count, then the bytes)
//   d u x  integer                    number field: the low 16 bits (signed) unless 'l'
//   o b                               (then all 32), as decimal, unsigned decimal, hex,
//                                     octal or base 2
//
// In a text field the precision is a budget for the whole field, padding included; in a
// number field only the width counts. A backslash in the format starts an escape, and an
// escaped line feed comes out as CR LF. "%%" and a '%' ending the format give one '%'.
// Every other conversion, a type modifier "{..}" included, ends with the assertion report
// "Unknown Conversion": the floating, rectangle, point, path and handle conversions are
// not built yet.
#pragma once

#include <cstdint>

#include "support/fmtargs.h"

// Formats fmt (fmtLen bytes, no terminator needed) with the slots behind args.
// With a buffer, writes at most capacity characters (no terminator), stopping as soon as
// the buffer is full, and answers the number written; with buf == nullptr only counts and
// answers the full length. A missing slot or one of the wrong kind ends with the
// assertion report.
int32_t PrintfCore(char* buf, int32_t capacity, const char* fmt, int32_t fmtLen,
                   FmtArgCursor& args);

// Formats the zero-terminated fmt into buf without a bound and stores a zero after the
// text; buf == nullptr only measures. Answers the number of characters produced. The
// caller sizes buf, for example by measuring first.
int32_t SPrintfArgs(char* buf, const char* fmt, FmtArgCursor& args);
// As SPrintfArgs with the format given as an SStr.
int32_t SPrintfFromSStrArgs(char* buf, const uint8_t* fmt, FmtArgCursor& args);
// Formats the zero-terminated fmt into the 256-byte SStr buffer sstr, keeping at most 255
// characters; sets and answers its count.
int32_t SStrPrintfArgs(uint8_t* sstr, const char* fmt, FmtArgCursor& args);
// As SStrPrintfArgs with the format given as an SStr.
int32_t SStrPrintfFromSStrArgs(uint8_t* sstr, const uint8_t* fmt, FmtArgCursor& args);

template <typename... A>
int32_t SPrintf(char* buf, const char* fmt, A... a) {
  auto slots = PackFmtArgs(a...);
  FmtArgCursor cur(slots);
  return SPrintfArgs(buf, fmt, cur);
}

template <typename... A>
int32_t SPrintfFromSStr(char* buf, const uint8_t* fmt, A... a) {
  auto slots = PackFmtArgs(a...);
  FmtArgCursor cur(slots);
  return SPrintfFromSStrArgs(buf, fmt, cur);
}

template <typename... A>
int32_t SStrPrintf(uint8_t* sstr, const char* fmt, A... a) {
  auto slots = PackFmtArgs(a...);
  FmtArgCursor cur(slots);
  return SStrPrintfArgs(sstr, fmt, cur);
}

template <typename... A>
int32_t SStrPrintfFromSStr(uint8_t* sstr, const uint8_t* fmt, A... a) {
  auto slots = PackFmtArgs(a...);
  FmtArgCursor cur(slots);
  return SStrPrintfFromSStrArgs(sstr, fmt, cur);
}
