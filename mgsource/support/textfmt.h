// The formatted text engine and its front ends.
//
// A conversion is '%', then an optional '-' (left-justify), an optional '0' (pad with
// zeros; it is also the first digit of the width), a width, '.' and a precision, a type
// modifier "{iB}" .. "{cX}" or "{*}", or else an optional 'l', and the conversion
// character:
//
//   CONV   SLOT                       OUTPUT
//   c      integer                    width 2 or 4: that many low bytes in memory order;
//                                     otherwise the low byte (width/precision ignored)
//   s      pointer to AscStr          text field, cut to a precision above 0
//   p      pointer to SStr            text field; with 'l' or a type modifier the
//                                     pointer is to an LStr
//   P      pointer to LStr            text field (32-bit count, then the bytes)
//   H      LStr handle                text field of its characters
//   d u x  integer                    number field: the low 16 bits (signed) unless 'l'
//   o b                               (then all 32), as decimal, unsigned decimal, hex,
//                                     octal or base 2; with a type modifier the slot is
//                                     a pointer to a value of that type
//   e E    double by value            number field in exponent format; with a type
//                                     modifier a pointer to a value of that type
//   f F    as e                       fixed format when NumFitsFixed says so, else as e
//   r R    pointer to a rectangle     (top, left, bottom, right); R with "tlbr" before
//   q Q    integer: two 16-bit halves (high,low); Q with "hv" before
//   z      Path                       the path's text, "<path too long>" above 252
//                                     characters, nothing for a non-record
//
// The type codes of a modifier: iB iW iL iQ (1-4), uB uW uL uQ (5-8), fS fD fX (9-11),
// cS cD cX (12-14); "{*}" takes the code from the low 16 bits of the next slot, before
// the value's pointer. The closing '}' may be left out.
//
// In a text field the precision is a budget for the whole field, padding included; in a
// number field only the width counts. %e uses precision + 1 significant digits (else
// width - 5 when the width is above 6, else 7; at most 17), %f precision decimals (6
// when absent, at most 64). r R q Q z ignore width, precision and flags. A backslash in
// the format starts an escape, and an escaped line feed comes out as CR LF. "%%" and a
// '%' ending the format give one '%'. Any other conversion character, or a type
// modifier not in the list, ends with the assertion report "Unknown Conversion".
#pragma once

#include <cstdint>

#include "../mgtypes.h"
#include "fmtargs.h"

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

// Answers 1 when the value of typeCode at value fits fixed notation within limit
// characters of integer part, 0 for exponent notation. A null value fits. A real value v
// (read as a double through ConvertNum) counts |trunc(log10 |v|)| (1 for 0), plus 1 when
// negative; a complex value counts 4, plus 1 for a negative imaginary part, plus that
// part's logarithm, plus the count of its real part. An infinity or a NaN never fits.
int32_t NumFitsFixed(int32_t typeCode, const void* value, int32_t limit);

// The %z conversion's printer: the text of the Path at manager address path, written to
// buf when it has at most capacity characters. Answers the text's length (more than
// capacity: nothing written), or -1 when path is no Path record. The file manager
// installs it at its set-up (FInit); until then %z prints nothing.
using PathTextProc = int32_t (*)(MAddr path, char* buf, int32_t capacity);
void SetPathTextProc(PathTextProc proc);

// The %H conversion's access to handles: the data of handle h and, in *size, its size,
// or nullptr when h is no handle. The memory manager installs it when it starts; until
// then %H prints nothing.
using HandleBytesProc = const uint8_t* (*)(Handle h, int32_t* size);
void SetHandleBytesProc(HandleBytesProc proc);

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
