// Number to text conversion: the integer texts, NumToInt32, NumToText and the
// engineering rewrite AdjustEngExponent.
//
// NumToText takes a value by pointer with its numeric type code and a conversion code:
//
//   CODE          TEXT
//   64            decimal: unsigned for the unsigned types (5 to 8), signed for the others
//   65            unsigned decimal
//   66            hexadecimal, upper-case digits, no prefix
//   67            octal
//   68            base 2
//   1 to 17       exponent format with that many significant digits (1.2346E+3)
//   0 to -64      fixed format with -code digits after the decimal separator
//   100 + k       engineering format: an exponent that is a multiple of 3 and k digits
//   (k 0..16)     after the separator (12.35E+3)
//   below -64     complex types: polar form, magnitude and angle each with code + 100
//
// The integer codes read the value through NumToInt32 (64-bit values print their low
// half, floating values rounded); for 66 to 68 an 8-bit value is masked to 8 bits and a
// 16-bit value to 16 bits, so a signed 8-bit -1 prints FF. The floating codes go through
// the decimal record (support/decrec.h). A complex value prints as "1.5 +2.5 i" (or
// "1.5 -2.5 i"), in polar form as "2.0 arg 1.6". Codes outside the table are taken as
// the nearest code of their kind: 69 to 99 and 200 up as 17 digits, 117 to 199 as
// engineering with k = 16, below -64 for a real type as -64.
#pragma once

#include <cstdint>

// Conversion codes of NumToText for the integer texts.
inline constexpr int32_t kNumTextDec = 64;
inline constexpr int32_t kNumTextUDec = 65;
inline constexpr int32_t kNumTextHex = 66;
inline constexpr int32_t kNumTextOct = 67;
inline constexpr int32_t kNumTextBin = 68;

// Numeric type codes of the integer types.
inline constexpr int32_t kTypeIB = 1;  // signed 8-bit
inline constexpr int32_t kTypeIW = 2;  // signed 16-bit
inline constexpr int32_t kTypeIL = 3;  // signed 32-bit
inline constexpr int32_t kTypeIQ = 4;  // signed 64-bit
inline constexpr int32_t kTypeUB = 5;  // unsigned 8-bit
inline constexpr int32_t kTypeUW = 6;  // unsigned 16-bit
inline constexpr int32_t kTypeUL = 7;  // unsigned 32-bit
inline constexpr int32_t kTypeUQ = 8;  // unsigned 64-bit

// Integer texts: each writes the zero-terminated text of v at dst and answers its length.
// No leading zeros; zero is the single digit 0. dst takes the text and its terminator:
// at most 12 bytes for the decimal and octal texts, 9 for hex, 33 for base 2.
int32_t IntToDecText(int32_t v, char* dst);  // a minus sign before negative values
int32_t UIntToDecText(uint32_t v, char* dst);
int32_t UIntToHexText(uint32_t v, char* dst);
int32_t UIntToOctText(uint32_t v, char* dst);
int32_t UIntToBinText(uint32_t v, char* dst);

// The value of type code at value as a signed 32-bit integer: 8- and 16-bit values
// sign- or zero-extended, 32-bit values as they are, 64-bit values their low half; every
// other code (0, 9 to 15) through ConvertNum to a signed 32-bit value (rounded to
// nearest even; out of range or NaN gives -2147483648, no type 0). A null value gives 0.
int32_t NumToInt32(int32_t code, const void* value);

// Conversion codes of the floating texts.
inline constexpr int32_t kNumTextEng = 100;  // 100 + k: engineering, k decimals
inline constexpr int32_t kNumTextEngMaxK = 16;
inline constexpr int32_t kNumTextPolarBelow = -64;  // complex codes below: polar form

// Writes the text of the value at value (numeric type typeCode, low 4 bits looked at) for
// the conversion code at dst, zero-terminated, and answers its length. A null value is
// the text 0, or 0 + 0i for a complex type. A text that does not fit capacity (its
// terminator included) ends with the assertion report "buffer overflow"; nothing is
// ever written past capacity.
int32_t NumToText(const void* value, int32_t typeCode, int32_t code, char* dst, int32_t capacity);

// Rewrites the zero-terminated exponent-format text at dst (made from the value at value
// of typeCode with k + 1 digits) into engineering form with k digits after the separator
// and an exponent that is a multiple of 3, and answers the new length. A text without
// an exponent (NaN, Inf) or with a multiple of 3 already is left as it is. The value is
// formatted again with more digits, and when that text holds no exponent the assertion
// report "Bad result from NumToText recursion." ends the program; a result that would
// not fit capacity ends it with "buffer overflow imminent" before anything is written.
int32_t AdjustEngExponent(const void* value, int32_t typeCode, int32_t k, int32_t capacity,
                          char* dst);
