// Extended-precision helpers of the host layer: the x87 packed-decimal store and load,
// rounding to nearest with ties to even, and powers of ten as powers of two.
//
// Packed decimal (10 bytes, the x87 format):
//
//   OFFSET  SIZE  MEANING
//   0       9     18 decimal digits, two per byte, lowest first: digit 2i in the low
//                 nibble of byte i, digit 2i+1 in its high nibble
//   9       1     sign: 0x80 negative, 0 otherwise (the other bits are 0)
//
// A value that does not fit 18 digits (or is not a number) is stored as the pattern the
// x87 stores with its invalid-operation exception masked: bytes 0-6 zero, byte 7 0xC0,
// bytes 8 and 9 0xFF.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the x87 80-bit extended format");

inline constexpr int32_t kPackedDecSize = 10;
inline constexpr int32_t kPackedDecDigits = 18;

// x rounded to the nearest integer, ties to even, whatever the floating-point unit's
// rounding mode. Infinities and NaNs come back unchanged; the sign of a zero is kept.
long double RoundHalfEvenExt(long double x);

// Stores x rounded to the nearest integer (ties to even) as packed decimal at out[0..9].
// A rounded value of 10^18 or more in magnitude, an infinity or a NaN stores the
// indefinite pattern. A negative value that rounds to zero keeps its sign byte 0x80.
void PackedDecStore(long double x, uint8_t* out);

// Stores the integer n, negated when negative is set, as packed decimal at out[0..9]; n
// of 10^18 or more stores the indefinite pattern.
void PackedDecStoreUInt(uint64_t n, bool negative, uint8_t* out);

// The value of the packed decimal at in[0..9]: its 18 digits read as an integer, negated
// when bit 7 of the sign byte is set. A nibble above 9 counts with its nibble value, so
// any bytes give a defined (if meaningless) result.
long double PackedDecLoad(const uint8_t* in);

// 10^k computed as 2^(k log2 10) in extended precision. The product k log2 10 is carried
// in two parts, so that the result lies within one unit of the last place of the exact
// power for every k whose power is a normal extended value (checked for all of them by
// the tests); beyond the extended range the result is an infinity or 0.
long double ExtPowerOfTen(int32_t k);

// x * 10^k in extended precision for |k| up to 5000, with a relative error of at most
// kExtScaleMaxRelErr as long as the result and x are normal: powers up to 10^27 are exact,
// so there one rounding is all; larger ones take ExtPowerOfTen, in two steps beyond
// 10^4000 so that no step leaves the range while the product stays inside it.
long double ExtTimesPowerOfTen(long double x, int32_t k);
inline constexpr long double kExtScaleMaxRelErr = 0x1p-60L;

// |x| = *m * 2^*q exactly, for a finite x, read from its bits; *m is 0 for a zero.
inline void ExtSplit(long double x, uint64_t* m, int32_t* q) {
  uint16_t se = 0;
  std::memcpy(m, &x, sizeof *m);
  std::memcpy(&se, reinterpret_cast<const char*>(&x) + 8, sizeof se);
  int32_t biased = se & 0x7FFF;
  // A subnormal has the exponent of the smallest normal and no integer bit.
  *q = (biased == 0 ? 1 : biased) - 16383 - 63;
  if (*m == 0) *q = 0;
}

// 2^q exactly, for q from -16382 to 16383 (the normal range).
long double ExtPowerOfTwo(int32_t q);

// The floor of log10 |x| for a finite nonzero x, from the extended logarithm rounded
// toward minus infinity. Just below a power of ten the logarithm may round up to the
// integer, so the answer may be one too high there; ExtExactFloorLog10 is not.
int32_t ExtFloorLog10(long double x);

// The floor of log10 |x| for a finite nonzero x, exactly. The extended logarithm decides
// where its fraction is clear of an integer; at or near a power of ten, where it may
// round to the integer, the value is compared with the power exactly.
int32_t ExtExactFloorLog10(long double x);
