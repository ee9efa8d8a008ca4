// The decimal record and the conversion of extended values to decimal text.
//
// DecRec (14 bytes; messages call a pointer to it pdr):
//
//   OFFSET  SIZE  FIELD    MEANING
//   0       9     m        18 decimal digits, packed two per byte: byte 0 holds the two
//                          lowest, position 2i in the low nibble of byte i, 2i+1 in its
//                          high nibble
//   9       1     sign     0x80 when the value is negative, else 0
//   10      2     exp      signed: the power of ten of digit position 0; 32767 marks an
//                          infinity, 32766 a NaN
//   12      2     mdigits  signed: the position of the most significant digit that
//                          counts; the record holds mdigits + 1 digits
//
// Bytes 0 to 9 are the x87 packed decimal format, so a scaled integer is stored into
// them with one packed-decimal store (platform/packbcd.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct DecRec {
  uint8_t m[9];
  uint8_t sign;
  int16_t exp;
  int16_t mdigits;
};
static_assert(sizeof(DecRec) == 14);
static_assert(offsetof(DecRec, sign) == 9);
static_assert(offsetof(DecRec, exp) == 10);
static_assert(offsetof(DecRec, mdigits) == 12);

inline constexpr int16_t kDecExpInf = 32767;
inline constexpr int16_t kDecExpNaN = 32766;
inline constexpr uint8_t kDecSignNeg = 0x80;

// Longest text DecRecToText writes for any record and code: a sign, "0", the
// separator and 64 decimals.
inline constexpr int32_t kDecTextMax = 67;

// Entries of the table of extended powers of ten: 1, then 10^(2^i) at index i + 1 for
// i = 0 to 11 (up to 10^2048).
inline constexpr int32_t kTenPowerCount = 13;

// The number state of the support library. It starts with the values SupportInit sets,
// except the table of powers, which SupportInit (or the first reader) builds.
struct SupportNumState {
  char decimalSep = '.';
  uint32_t infPosS = 0x7F800000u;  // the patterns the floating stores write for infinities
  uint32_t infNegS = 0xFF800000u;
  uint64_t infPosD = 0x7FF0000000000000ull;
  uint64_t infNegD = 0xFFF0000000000000ull;
  int32_t tenPowersReady = 0;
  long double tenPowers[kTenPowerCount] = {};
};
extern SupportNumState gSupportNum;

// The support library's set-up, run once after the memory manager's: the decimal
// separator '.', the table of powers of ten (1, then 10 as 2^(log2 10), then successive
// squares) and the four infinity patterns.
void SupportInit();

// The table of powers of ten, built on first use if SupportInit has not run.
const long double* SupportTenPowers();

// Converts x into rec rounded (ties to even) to n significant digits for n >= 1 (n above
// 18 counts as 18), or to -n digits after the decimal point for n <= 0 (n below -64
// counts as -64). The digits are the correctly rounded ones of the exact value of x. An infinity
// sets exp 32767 and a NaN 32766, and leaves m and mdigits as they were; a zero, or a fixed-format
// value below half a unit of the last decimal, is all zero digits without sign.
void ExtToDecRec(long double x, int32_t n, DecRec* rec);

// Writes the text of rec for code n (clamped to -64 .. 17) at dst, no terminator, and
// answers its length, at most kDecTextMax. n >= 1 is exponent format with n digits
// (1.2346E+3), n <= 0 fixed format with -n decimals; a fixed text of more than 60
// digits is written in exponent format instead. A digit above 9 in a valid record
// prints the record through the message printer and ends with the assertion report.
int32_t DecRecToText(const DecRec* rec, int32_t n, char* dst);
