// Text to number conversion: integers in a base, floating and complex numbers.
//
// Text is a pointer and a length (no terminator needed); a cursor is a pointer that a
// scanner advances past what it consumed. Spaces are the character 32 only; letters in
// number text (hex digits, inf, nan, e, i, arg) match in either case; the decimal
// separator of the support library is the only decimal point.
#pragma once

#include <cstdint>

#include "decrec.h"

// Reads a signed decimal integer from the len bytes at *cursor: skips blanks (32 only),
// takes one optional - or +, then decimal digits. Answers the value (32-bit, wrapping on
// overflow, negated after a minus) and leaves *cursor behind the last digit read, or
// behind the blanks and sign when no digit follows. Nothing at or past len is read.
int32_t ScanInt(const char** cursor, int32_t len);

// Skip spaces, then read digits of base 10 (no sign), 16 (no prefix), 8 or 2. Answer the
// value (32-bit, wrapping) and leave *cursor behind the last digit; a character that is
// not a digit of the base ends the number and is not consumed.
uint32_t ScanUDec(const char** cursor, int32_t len);
uint32_t ScanHex(const char** cursor, int32_t len);
uint32_t ScanOct(const char** cursor, int32_t len);
uint32_t ScanBin(const char** cursor, int32_t len);

// Reads one integer from text in the base of the conversion code (65 unsigned decimal,
// 66 hex, 67 octal, 68 base 2, any other code signed decimal through ScanInt) and stores
// it into out as typeCode (low 8 bits):
//
//   TYPE    STORED
//   1 2     saturated to -128 .. 127, -32768 .. 32767
//   5 6     saturated to 0 .. 255, 0 .. 65535
//   3 7     the 32 bits read
//   4       the 32 bits, the high half -1 when the code is signed decimal and the value
//           negative, else 0
//   8       the 32 bits, the high half 0
//   9 10 11 ConvertNum of the 32 bits as a signed value
//
// The signed decimal reader gives a signed value, the others an unsigned one; saturation
// compares that value. Answers 1 for a clean read; 0 when saturation was needed or
// anything but spaces follows the number (the value is still stored), and 0 with nothing
// stored when no digit was read. Any other type code ends the program with the
// assertion report "invalid typecode".
int32_t TextToInt(const char* text, int32_t len, int32_t typeCode, void* out, int32_t code);

// The end of the floating number text at the start of text (spaces, a sign and spaces,
// then inf, nan, or digits with an optional separator and fraction, then an exponent
// when one with at least one digit follows), or text itself when there is none.
const char* NumTextEnd(const char* text, int32_t len);

// Reads floating number text (exactly len bytes) into rec; answers 1 when the whole text
// was a valid number, else 0. At most 18 significant digits are kept: further integer
// digits raise the exponent, further fraction digits are dropped without rounding. An
// exponent of any length is read; one beyond the range any extended value needs is
// held at +-30000, which still reads as infinity or 0.
int32_t TextToDecRec(const char* text, int32_t len, DecRec* rec);

// The extended value of rec: its packed digits times 10^exp, correctly rounded (to
// nearest, ties to even; subnormals and overflow to infinity as the format has them).
// exp 32767 gives an infinity, 32766 a NaN.
long double DecRecToExt(const DecRec* rec);

// Reads a number of any type code from text and stores it into out. Integer types, and
// any type with an integer code 64 to 68, go through TextToInt. Floating types read one
// number (a NaN when there is none) followed only by spaces; it is read with all its
// digits and rounded once, correctly, to the type's own format (single, double or
// extended; for a complex type that of its parts). Complex types read x, x i,
// x y i (a + or - between x and y, a - negating y) or x arg y (magnitude and angle in
// radians), with spaces between the parts and only spaces behind; on failure both parts
// are NaN. Answers 1 when the text was read and the value fitted, else 0. No type (0,
// 15) stores nothing and answers 0.
int32_t TextToNum(const char* text, int32_t len, int32_t typeCode, void* out, int32_t code);

// Reads one floating number at *cursor into *out (0 when there is none), correctly
// rounded to extended, and advances the cursor past its text; answers 1 when number
// text was found.
int32_t ScanExt(const char** cursor, int32_t len, long double* out);

// ScanExt, then the value stored into out as typeCode with StoreExtAsNum. Answers the
// store's result, or 0 when no number text was found (0 is stored then).
int32_t ScanNum(const char** cursor, int32_t len, int32_t typeCode, void* out);
