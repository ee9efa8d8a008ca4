// Number to text conversion: the integer texts, ScanInt, NumToInt32 and NumToText.
//
// NumToText takes a value by pointer with its numeric type code and a conversion code:
//
//   CODE      TEXT
//   64        decimal: unsigned for the unsigned types (5 to 8), signed for the others
//   65        unsigned decimal
//   66        hexadecimal, upper-case digits, no prefix
//   67        octal
//   68        base 2
//
// The integer codes read the value through NumToInt32; for 66 to 68 an 8-bit value is
// masked to 8 bits and a 16-bit value to 16 bits, so a signed 8-bit -1 prints FF. The
// floating codes (exponent, fixed, engineering and polar forms) are not built yet: any
// code but 64 to 68 ends with the assertion report rather than print a wrong text.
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

// Reads a signed decimal integer from the len bytes at *cursor: skips blanks (32 only),
// takes one optional - or +, then decimal digits. Answers the value (32-bit, wrapping on
// overflow, negated after a minus) and leaves *cursor behind the last digit read, or
// behind the blanks and sign when no digit follows. Nothing at or past len is read.
int32_t ScanInt(const char** cursor, int32_t len);

// The value of the integer type code at value as a signed 32-bit integer: 8- and 16-bit
// values sign- or zero-extended, 32-bit values as they are, 64-bit values their low half.
// A null value gives 0. The floating, complex and empty codes are not built yet and end
// with the assertion report.
int32_t NumToInt32(int32_t code, const void* value);

// Writes the text of the value at value (numeric type typeCode, low 4 bits looked at) for
// the conversion code at dst, zero-terminated, and answers its length. A text that does
// not fit capacity (terminator included), or an unsupported code, ends with the
// assertion report; nothing is ever written past capacity.
int32_t NumToText(const void* value, int32_t typeCode, int32_t code, char* dst, int32_t capacity);
