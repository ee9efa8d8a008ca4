// Strings and byte utilities: AscStr, SStr and LStr operations, ASCII classes and case
// mapping, the backslash escape codec, block moves, byte swaps and small integer helpers.
//
// The three string shapes:
//
//   AscStr (char*): bytes ended by a NUL byte; lengths never count the NUL.
//
//   SStr (uint8_t*): a buffer that must take any SStr is 256 bytes.
//     OFFSET  SIZE     MEANING
//     0       1        count, 0 to 255 (unsigned)
//     1       count    the bytes; no terminator
//
//   LStr (uint8_t*, normally the data of a handle whose size is 4 + count):
//     OFFSET  SIZE     MEANING
//     0       4        count, signed 32-bit, in the host's byte order
//     4       count    the bytes; no terminator
//   The count is read and written with LStrLen/LStrSetLen, which make no alignment
//   demand on the pointer. A negative count is treated as 0 wherever bytes are read.
//
// Every result that would be longer than 255 bytes as an SStr is cut to 255. Apart from
// that the operations here trust their arguments: buffer sizes are the caller's.
#pragma once

#include <cstdint>
#include <cstring>

#include "../mgtypes.h"

// ---- AscStr ----------------------------------------------------------------------------

int32_t AscStrLen(const char* s);

// Copies src with its NUL to the end of dst; answers the new length of dst.
int32_t AscStrAppend(char* dst, const char* src);

// Copies src with its NUL to dst; answers dst.
char* AscStrCopy(char* dst, const char* src);

// Copies at most n bytes of src to dst. After a NUL has been copied, the rest of the n
// bytes are set to NUL; when src has n or more bytes before its NUL, exactly n bytes are
// copied and no NUL is added. Answers dst.
char* AscStrCopyN(char* dst, const char* src, int32_t n);

// Compares as unsigned bytes: at the first difference a's byte minus b's byte; when a
// ends first minus b's byte there; when b ends first 1; equal strings 0.
int32_t AscStrCompare(const char* a, const char* b);

// As AscStrCompare, looking at no more than n positions (n <= 0 gives 0).
int32_t AscStrCompareN(const char* a, const char* b, int32_t n);

// As AscStrCompareN with both bytes lower-cased (ASCII) before the difference is taken;
// the end rules look at the bytes as they are.
int32_t AscStrCaseCompareN(const char* a, const char* b, int32_t n);

// Compares n bytes; answers a's byte minus b's byte (unsigned) at the first difference,
// else 0.
int32_t BytesCompare(const void* a, const void* b, int32_t n);

// The value of the run of ASCII letters and digits at pos (base 'h'; a letter counts its
// small letter's code minus 87, so a-f and A-F are 10-15) or of decimal digits
// (base 'd'), modulo 2^32; any other base prints "AscStrToNum error" and gives 0.
uint32_t AscStrToNum(const char* pos, const char* end, char base);

// ---- SStr and LStr ---------------------------------------------------------------------

inline constexpr int32_t kSStrMaxLen = 255;
inline constexpr int32_t kLStrCountSize = 4;

// Copies the count byte and count bytes of src to dst; answers dst.
uint8_t* SStrCopy(uint8_t* dst, const uint8_t* src);

// Appends src's bytes to dst, taking only 255 minus dst's count when the two would
// exceed 255; answers the new count.
int32_t SStrAppend(uint8_t* dst, const uint8_t* src);

// size is the destination buffer's size including the count byte. Copies the smaller of
// src's count + 1 and size bytes and sets dst's count to that number minus 1; answers
// dst. A size below 1 leaves dst untouched, as not even the count byte fits.
uint8_t* SStrCopyMax(uint8_t* dst, const uint8_t* src, int32_t size);

// Compares up to the shorter count: the first difference (a minus b, unsigned bytes),
// else a's count minus b's count. The same address twice gives 0 without reading.
int32_t SStrCompare(const uint8_t* a, const uint8_t* b);

// As SStrCompare with both bytes lower-cased (ASCII) before they are compared.
int32_t SStrCaseCompare(const uint8_t* a, const uint8_t* b);

// Sort comparators: a and b each point to a host pointer (const uint8_t*) to an SStr.
int32_t SStrPtrCompare(const void* a, const void* b);
int32_t SStrPtrCaseCompare(const void* a, const void* b);

// Copies src's bytes to buf and adds a NUL (buf takes count + 1 bytes); answers count.
int32_t SStrToAscStr(const uint8_t* src, char* buf);

// Makes an SStr of s, cut to 255 bytes; answers the count.
int32_t AscStrToSStr(const char* s, uint8_t* dst);

// AscStrToSStr into one shared 256-byte buffer, which the next call overwrites; answers
// the buffer.
uint8_t* AscStrToTempSStr(const char* s);

// A value in the host's order at any alignment (the records the managers keep in memory).
template <typename T>
inline T LoadHost(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void StoreHost(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The count of an LStr (any alignment).
inline int32_t LStrLen(const uint8_t* l) { return LoadHost<int32_t>(l); }
inline void LStrSetLen(uint8_t* l, int32_t n) { StoreHost(l, n); }
inline uint8_t* LStrBuf(uint8_t* l) { return l + kLStrCountSize; }
inline const uint8_t* LStrBuf(const uint8_t* l) { return l + kLStrCountSize; }

// Makes an SStr of the LStr l, cut to 255 bytes; answers the count.
int32_t LStrToSStr(const uint8_t* l, uint8_t* dst);

// Makes an LStr of the SStr src at l (which takes 4 + count bytes); answers the count.
int32_t SStrToLStr(const uint8_t* src, uint8_t* l);

// As SStrCompare for two LStr; the same address twice gives 0.
int32_t LStrCompare(const uint8_t* a, const uint8_t* b);

// The characters of the LStr at the start of a block of size bytes and, in *len, their
// count, bounded by the block so no byte past it is reached. A null block, one smaller
// than the count word or holding a negative count gives nullptr and 0.
uint8_t* LStrCharsWithin(const uint8_t* block, int32_t size, int32_t* len);

// ---- Escapes ---------------------------------------------------------------------------

// Reads one possibly escaped character at *cursor (never at or past end), advances the
// cursor past what it read and answers the decoded byte (0 to 255). An empty range
// (*cursor == end) answers 0 and leaves the cursor where it is.
int32_t DecodeEscapedChar(const char** cursor, const char* end);

// Writes the escaped form of byte b at *cursor (when cursor is given) and advances it;
// answers the number of bytes of the form (1, 2 or 3).
int32_t EncodeEscapedChar(char** cursor, uint8_t b);

// ---- Characters and integers -----------------------------------------------------------

// ASCII classes of the low byte of c: 1 or 0. Bytes 128 to 255 are in no class.
int32_t IsDigitChar(int32_t c);
int32_t IsLetterChar(int32_t c);
int32_t IsLowerChar(int32_t c);
int32_t IsUpperChar(int32_t c);

// ASCII case mapping: only the low byte is looked at; everything else, bytes 128 to 255
// included, comes back unchanged.
int32_t ToLowerChar(int32_t c);
int32_t ToUpperChar(int32_t c);

// The upper-case hex digit of the low 4 bits of v.
char HexDigitChar(int32_t v);

// Absolute value; the most negative value, which has none, comes back unchanged.
int32_t AbsInt(int32_t v);

// a modulo b in 0 to abs(b) - 1: the truncating remainder, plus abs(b) when negative.
// b = 0 answers 0.
int32_t ModNonNegative(int32_t a, int32_t b);

int32_t MinInt(int32_t a, int32_t b);
int32_t MaxInt(int32_t a, int32_t b);

// Answers lo when hi is not above lo or v is below lo; otherwise the smaller of v and hi.
int32_t ClampInt(int32_t v, int32_t lo, int32_t hi);

// ---- Byte order and blocks -------------------------------------------------------------

// Reverse the bytes of the 2-, 4- or 8-byte value at p in place (any alignment).
void Swap16(void* p);
void Swap32(void* p);
void Swap64(void* p);

// Exchanges the high and low 16-bit halves of the 32-bit value at p in place.
void SwapWords32(void* p);

// Copies count bytes from src to dst (note the order: source first). The two ranges may
// overlap. A count of 0 or less copies nothing.
void MoveBytes(const void* src, void* dst, int32_t count);

// Sets count bytes at p to 0. A count of 0 or less clears nothing.
void ClearBytes(void* p, int32_t count);

// Exchanges the contents of two ranges of count bytes: 32 bits at a time when both
// addresses and count are multiples of 4, else byte by byte.
void SwapBytes(void* a, void* b, int32_t count);

// Big-endian fields of byte buffers (resource files, subroutine lists, flattened paths).
inline uint16_t ReadBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t ReadBE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}
inline uint64_t ReadBE64(const uint8_t* p) {
  return static_cast<uint64_t>(ReadBE32(p)) << 32 | ReadBE32(p + 4);
}
inline void WriteBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void WriteBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void WriteBE64(uint8_t* p, uint64_t v) {
  WriteBE32(p, static_cast<uint32_t>(v >> 32));
  WriteBE32(p + 4, static_cast<uint32_t>(v));
}

// Little-endian fields (the header of an x86 code image).
inline uint16_t ReadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void WriteLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
