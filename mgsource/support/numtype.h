// Numeric type codes, their sizes and classes, and conversion between them.
//
//   CODE  NAME  TYPE                               SIZE  CLASS
//   0           none                               0     64 (no type)
//   1-4   iB iW iL iQ  signed 8, 16, 32, 64-bit    1-8   0 signed integer
//   5-8   uB uW uL uQ  unsigned 8, 16, 32, 64-bit  1-8   1 unsigned integer
//   9     fS    IEEE single                        4     2 floating
//   10    fD    IEEE double                        8     2
//   11    fX    x87 extended (its first 10 bytes)  10    2
//   12-14 cS cD cX  complex: real part, then       8-20  3 complex
//               imaginary part, of code - 3
//   15          none                               0     64 (no type)
//
// Values are in the host's (little-endian) order. Floating work goes through an
// extended value; integer-to-integer conversions are done directly and are modular.
#pragma once

#include <cstdint>

#include "numtext.h"  // the integer type codes kTypeIB .. kTypeUQ

inline constexpr int32_t kTypeNone = 0;
inline constexpr int32_t kTypeFS = 9;
inline constexpr int32_t kTypeFD = 10;
inline constexpr int32_t kTypeFX = 11;
inline constexpr int32_t kTypeCS = 12;
inline constexpr int32_t kTypeCD = 13;
inline constexpr int32_t kTypeCX = 14;
inline constexpr int32_t kTypeNone15 = 15;

inline constexpr int32_t kClassSigned = 0;
inline constexpr int32_t kClassUnsigned = 1;
inline constexpr int32_t kClassFloat = 2;
inline constexpr int32_t kClassComplex = 3;
inline constexpr int32_t kClassNone = 64;

// Size in bytes and class of a type code; only its low 4 bits are looked at.
int32_t NumTypeSize(int32_t code);
int32_t NumTypeClass(int32_t code);

// The extended values a load leaves for a store: count is 0 (nothing loaded), 1 (a real
// value in re) or 2 (a complex value: re, then im). This record stands for the
// floating-point register stack, on which the first value is the current one.
struct ExtValue {
  long double re = 0.0L;
  long double im = 0.0L;
  int32_t count = 0;
};

// Loads the value of type code (low 4 bits) at value as extended precision. Integers
// are exact (unsigned 64-bit values from 2^63 up too), floating values are widened
// exactly, a complex code loads both parts. Codes 0 and 15, and a null value, load
// nothing (count 0).
ExtValue LoadNumAsExt(int32_t code, const void* value);

// Stores x into value as type code (low 4 bits) and answers 1 when it fitted, else 0:
//
//   TARGET   STORED                                              FITS WHEN
//   iB       rounded (ties to even); out of range or NaN:        in range, not NaN
//            nothing, the old content stays
//   iW, iL,  rounded; out of range or NaN: the most negative     in range, not NaN
//   iQ       value of the type
//   uB, uW   rounded and clamped to the range; NaN stores 0      no clamping needed
//   uL       low 32 bits of the value rounded to signed 64-bit;  0 .. 4294967295
//            outside the signed 64-bit range or NaN: nothing
//   uQ       below 2^63 rounded to signed 64-bit; up to 2^64     0 .. below 2^64
//            the exact integer; 2^64 and up or NaN (and below
//            -2^63): the bits 0x8000000000000000
//   fS, fD   rounded to the format; infinities stay infinities   always
//   fX       unchanged                                           always
//   cS cD cX re and im into the halves as the component type;    always
//            a real value gets an imaginary part of 0
//   0, 15    nothing                                             never (answers 0)
//
// A complex value stored into a non-complex type keeps its real part. Storing a count-0
// value or into a null value stores nothing and answers 0.
int32_t StoreExtAsNum(const ExtValue& x, int32_t code, void* value);

// Converts the value of type fromCode at from into type toCode at to. A code above 15
// ends the program with the assertion report "ConvertNum"; the others are reduced to
// their low 4 bits. When either side is floating, complex or no type, the value goes
// through LoadNumAsExt / StoreExtAsNum and the store's 1 or 0 is the answer (so codes 0
// and 15 store nothing and answer 0). Integer to integer is modular: the source is
// sign- or zero-extended to 64 bits and its low bits are stored; it answers 1.
int32_t ConvertNum(int32_t fromCode, const void* from, int32_t toCode, void* to);
