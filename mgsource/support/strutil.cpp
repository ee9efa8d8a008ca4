// Strings and byte utilities. Everything here is stateless except the one shared buffer
// of AscStrToTempSStr, and nothing allocates.
#include "support/strutil.h"

#include <cstring>

#include "support/report.h"

namespace {

// Hex digit value of c for the escape codec: 0-9 and upper-case A-F only, else -1.
int32_t EscapeHexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char kHexDigits[] = "0123456789ABCDEF";

// The one shared result buffer of AscStrToTempSStr.
uint8_t gTempSStr[256];

// The shared walk of the AscStr comparisons: a limit of n positions (n < 0: none) and an
// optional lower-casing of the bytes whose difference is answered.
int32_t CompareAsc(const char* a, const char* b, int32_t n, bool ignoreCase) {
  for (int32_t i = 0; n < 0 || i < n; ++i) {
    int32_t ca = static_cast<uint8_t>(a[i]);
    int32_t cb = static_cast<uint8_t>(b[i]);
    if (ca == 0) return -cb;
    if (cb == 0) return 1;
    if (ignoreCase) {
      ca = ToLowerChar(ca);
      cb = ToLowerChar(cb);
    }
    if (ca != cb) return ca - cb;
  }
  return 0;
}

// The shared walk of the counted comparisons: first difference up to the shorter count,
// else the difference of the counts.
int32_t CompareCounted(const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb,
                       bool ignoreCase) {
  int32_t n = na < nb ? na : nb;
  for (int32_t i = 0; i < n; ++i) {
    int32_t ca = a[i];
    int32_t cb = b[i];
    if (ignoreCase) {
      ca = ToLowerChar(ca);
      cb = ToLowerChar(cb);
    }
    if (ca != cb) return ca - cb;
  }
  return na - nb;
}

// A usable LStr count: a negative one holds no bytes.
int32_t LStrUsableLen(const uint8_t* l) {
  int32_t n = LStrLen(l);
  return n < 0 ? 0 : n;
}

}  // namespace

// ---- AscStr ----------------------------------------------------------------------------

int32_t AscStrLen(const char* s) { return static_cast<int32_t>(std::strlen(s)); }

int32_t AscStrAppend(char* dst, const char* src) {
  int32_t dlen = AscStrLen(dst);
  int32_t slen = AscStrLen(src);
  std::memmove(dst + dlen, src, static_cast<size_t>(slen) + 1);
  return dlen + slen;
}

char* AscStrCopy(char* dst, const char* src) {
  std::memmove(dst, src, std::strlen(src) + 1);
  return dst;
}

char* AscStrCopyN(char* dst, const char* src, int32_t n) {
  int32_t i = 0;
  for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

int32_t AscStrCompare(const char* a, const char* b) { return CompareAsc(a, b, -1, false); }

int32_t AscStrCompareN(const char* a, const char* b, int32_t n) {
  return n <= 0 ? 0 : CompareAsc(a, b, n, false);
}

int32_t AscStrCaseCompareN(const char* a, const char* b, int32_t n) {
  return n <= 0 ? 0 : CompareAsc(a, b, n, true);
}

int32_t BytesCompare(const void* a, const void* b, int32_t n) {
  const uint8_t* pa = static_cast<const uint8_t*>(a);
  const uint8_t* pb = static_cast<const uint8_t*>(b);
  for (int32_t i = 0; i < n; ++i) {
    if (pa[i] != pb[i]) return pa[i] - pb[i];
  }
  return 0;
}

// ---- SStr and LStr ---------------------------------------------------------------------

uint8_t* SStrCopy(uint8_t* dst, const uint8_t* src) {
  std::memmove(dst, src, static_cast<size_t>(src[0]) + 1);
  return dst;
}

int32_t SStrAppend(uint8_t* dst, const uint8_t* src) {
  int32_t have = dst[0];
  int32_t take = src[0];
  if (have + take > kSStrMaxLen) take = kSStrMaxLen - have;
  std::memmove(dst + 1 + have, src + 1, static_cast<size_t>(take));
  dst[0] = static_cast<uint8_t>(have + take);
  return have + take;
}

uint8_t* SStrCopyMax(uint8_t* dst, const uint8_t* src, int32_t size) {
  if (size < 1) return dst;
  int32_t n = src[0] + 1;
  if (n > size) n = size;
  std::memmove(dst, src, static_cast<size_t>(n));
  dst[0] = static_cast<uint8_t>(n - 1);
  return dst;
}

int32_t SStrCompare(const uint8_t* a, const uint8_t* b) {
  if (a == b) return 0;
  return CompareCounted(a + 1, a[0], b + 1, b[0], false);
}

int32_t SStrCaseCompare(const uint8_t* a, const uint8_t* b) {
  if (a == b) return 0;
  return CompareCounted(a + 1, a[0], b + 1, b[0], true);
}

int32_t SStrPtrCompare(const void* a, const void* b) {
  return SStrCompare(*static_cast<const uint8_t* const*>(a),
                     *static_cast<const uint8_t* const*>(b));
}

int32_t SStrPtrCaseCompare(const void* a, const void* b) {
  return SStrCaseCompare(*static_cast<const uint8_t* const*>(a),
                         *static_cast<const uint8_t* const*>(b));
}

int32_t SStrToAscStr(const uint8_t* src, char* buf) {
  int32_t n = src[0];
  std::memmove(buf, src + 1, static_cast<size_t>(n));
  buf[n] = 0;
  return n;
}

int32_t AscStrToSStr(const char* s, uint8_t* dst) {
  // Bounded scan: only the first 255 bytes can be taken, so look no further.
  int32_t n = 0;
  while (n < kSStrMaxLen && s[n] != 0) ++n;
  std::memmove(dst + 1, s, static_cast<size_t>(n));
  dst[0] = static_cast<uint8_t>(n);
  return n;
}

uint8_t* AscStrToTempSStr(const char* s) {
  AscStrToSStr(s, gTempSStr);
  return gTempSStr;
}

int32_t LStrToSStr(const uint8_t* l, uint8_t* dst) {
  int32_t n = LStrUsableLen(l);
  if (n > kSStrMaxLen) n = kSStrMaxLen;
  std::memmove(dst + 1, LStrBuf(l), static_cast<size_t>(n));
  dst[0] = static_cast<uint8_t>(n);
  return n;
}

int32_t SStrToLStr(const uint8_t* src, uint8_t* l) {
  int32_t n = src[0];
  std::memmove(LStrBuf(l), src + 1, static_cast<size_t>(n));
  LStrSetLen(l, n);
  return n;
}

int32_t LStrCompare(const uint8_t* a, const uint8_t* b) {
  if (a == b) return 0;
  return CompareCounted(LStrBuf(a), LStrUsableLen(a), LStrBuf(b), LStrUsableLen(b), false);
}

// ---- Escapes ---------------------------------------------------------------------------

// Decodes one character: a plain byte, a backslash followed by a control letter or any
// byte standing for itself, or a backslash and one or two upper-case hex digits. A
// backslash that is the last byte stands for itself. An empty range answers 0 and leaves
// the cursor where it is, so that nothing is read past end.
int32_t DecodeEscapedChar(const char** cursor, const char* end) {
  const char* p = *cursor;
  if (p >= end) return 0;
  uint8_t c = static_cast<uint8_t>(*p++);
  if (c != '\\' || p == end) {
    *cursor = p;
    return c;
  }
  c = static_cast<uint8_t>(*p++);
  int32_t value = EscapeHexValue(c);
  if (value >= 0) {
    if (p < end) {
      int32_t second = EscapeHexValue(static_cast<uint8_t>(*p));
      if (second >= 0) {
        value = value * 16 + second;
        ++p;
      }
    }
  } else {
    switch (c) {
      case 'b':
        value = 8;
        break;
      case 'f':
        value = 12;
        break;
      case 'n':
        value = 10;
        break;
      case 'r':
        value = 13;
        break;
      case 's':
        value = 32;
        break;
      case 't':
        value = 9;
        break;
      default:
        value = c;
        break;
    }
  }
  *cursor = p;
  return value;
}

// Encodes b so that DecodeEscapedChar gives it back: named control letters and a doubled
// backslash take 2 bytes, other printable bytes 1, everything else a backslash and two
// upper-case hex digits.
int32_t EncodeEscapedChar(char** cursor, uint8_t b) {
  char out[3];
  int32_t n;
  char named = 0;
  switch (b) {
    case 8:
      named = 'b';
      break;
    case 9:
      named = 't';
      break;
    case 10:
      named = 'n';
      break;
    case 12:
      named = 'f';
      break;
    case 13:
      named = 'r';
      break;
    case 32:
      named = 's';
      break;
    case '\\':
      named = '\\';
      break;
    default:
      break;
  }
  if (named) {
    out[0] = '\\';
    out[1] = named;
    n = 2;
  } else if (b >= 33 && b <= 126) {
    out[0] = static_cast<char>(b);
    n = 1;
  } else {
    out[0] = '\\';
    out[1] = kHexDigits[b >> 4];
    out[2] = kHexDigits[b & 15];
    n = 3;
  }
  if (cursor) {
    std::memcpy(*cursor, out, static_cast<size_t>(n));
    *cursor += n;
  }
  return n;
}

// ---- Characters and integers -----------------------------------------------------------

int32_t IsDigitChar(int32_t c) {
  uint8_t low = static_cast<uint8_t>(c);
  return low >= '0' && low <= '9';
}

int32_t IsLetterChar(int32_t c) { return IsLowerChar(c) || IsUpperChar(c); }

int32_t IsLowerChar(int32_t c) {
  uint8_t low = static_cast<uint8_t>(c);
  return low >= 'a' && low <= 'z';
}

int32_t IsUpperChar(int32_t c) {
  uint8_t low = static_cast<uint8_t>(c);
  return low >= 'A' && low <= 'Z';
}

// The low byte decides, but the rest of the argument is kept, so callers that pass a
// wider value get it back with only its low byte mapped.
int32_t ToLowerChar(int32_t c) {
  uint8_t low = static_cast<uint8_t>(c);
  return (low >= 'A' && low <= 'Z') ? c + 32 : c;
}

int32_t ToUpperChar(int32_t c) {
  uint8_t low = static_cast<uint8_t>(c);
  return (low >= 'a' && low <= 'z') ? c - 32 : c;
}

char HexDigitChar(int32_t v) { return kHexDigits[v & 15]; }

int32_t AbsInt(int32_t v) {
  // Negating through unsigned keeps the most negative value defined (it maps to itself).
  return v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v;
}

int32_t ModNonNegative(int32_t a, int32_t b) {
  if (b == 0) return 0;
  // 64-bit arithmetic keeps INT32_MIN % -1 and abs(INT32_MIN) defined.
  int64_t r = static_cast<int64_t>(a) % b;
  if (r < 0) r += b < 0 ? -static_cast<int64_t>(b) : b;
  return static_cast<int32_t>(r);
}

int32_t MinInt(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t MaxInt(int32_t a, int32_t b) { return a > b ? a : b; }

int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) {
  if (hi <= lo || v < lo) return lo;
  return v < hi ? v : hi;
}

// ---- Byte order and blocks -------------------------------------------------------------

void Swap16(void* p) {
  uint8_t* b = static_cast<uint8_t*>(p);
  uint8_t t = b[0];
  b[0] = b[1];
  b[1] = t;
}

void Swap32(void* p) {
  uint8_t* b = static_cast<uint8_t*>(p);
  uint8_t t0 = b[0], t1 = b[1];
  b[0] = b[3];
  b[1] = b[2];
  b[2] = t1;
  b[3] = t0;
}

// Each 32-bit half reversed, then the halves exchanged: a full reversal of 8 bytes.
void Swap64(void* p) {
  uint8_t* b = static_cast<uint8_t*>(p);
  uint8_t hi[4];
  Swap32(b);
  Swap32(b + 4);
  std::memcpy(hi, b, 4);
  std::memcpy(b, b + 4, 4);
  std::memcpy(b + 4, hi, 4);
}

void SwapWords32(void* p) {
  uint8_t* b = static_cast<uint8_t*>(p);
  uint8_t t0 = b[0], t1 = b[1];
  b[0] = b[2];
  b[1] = b[3];
  b[2] = t0;
  b[3] = t1;
}

// memmove already copies downward when the destination lies above an overlapping source.
void MoveBytes(const void* src, void* dst, int32_t count) {
  if (count <= 0 || src == dst) return;
  std::memmove(dst, src, static_cast<size_t>(count));
}

void ClearBytes(void* p, int32_t count) {
  if (count <= 0) return;
  std::memset(p, 0, static_cast<size_t>(count));
}

void SwapBytes(void* a, void* b, int32_t count) {
  if (count <= 0) return;
  uint8_t* pa = static_cast<uint8_t*>(a);
  uint8_t* pb = static_cast<uint8_t*>(b);
  bool words = (reinterpret_cast<uintptr_t>(pa) | reinterpret_cast<uintptr_t>(pb) |
                static_cast<uint32_t>(count)) %
                   4 ==
               0;
  if (words) {
    // Whole aligned words: the common case of swapping array elements.
    for (int32_t i = 0; i < count; i += 4) {
      uint32_t wa, wb;
      std::memcpy(&wa, pa + i, 4);
      std::memcpy(&wb, pb + i, 4);
      std::memcpy(pa + i, &wb, 4);
      std::memcpy(pb + i, &wa, 4);
    }
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    uint8_t t = pa[i];
    pa[i] = pb[i];
    pb[i] = t;
  }
}

uint8_t* LStrCharsWithin(const uint8_t* block, int32_t size, int32_t* len) {
  *len = 0;
  if (block == nullptr || size < kLStrCountSize) return nullptr;
  int32_t n = LStrLen(block);
  if (n < 0) return nullptr;
  *len = n < size - kLStrCountSize ? n : size - kLStrCountSize;
  return const_cast<uint8_t*>(LStrBuf(block));
}

uint32_t AscStrToNum(const char* pos, const char* end, char base) {
  uint32_t weight;
  const char* runEnd = pos;
  if (base == 'h') {
    weight = 16;
    while (runEnd < end && (IsDigitChar(static_cast<uint8_t>(*runEnd)) ||
                            IsLetterChar(static_cast<uint8_t>(*runEnd)))) {
      ++runEnd;
    }
  } else if (base == 'd') {
    weight = 10;
    while (runEnd < end && IsDigitChar(static_cast<uint8_t>(*runEnd))) ++runEnd;
  } else {
    MsgPrintf("AscStrToNum error\n");
    return 0;
  }
  uint32_t value = 0;
  uint32_t place = 1;
  for (const char* p = runEnd; p > pos;) {
    uint8_t c = static_cast<uint8_t>(*--p);
    // Letters count without regard to case, so a map written in capitals (000001F0) reads
    // as one in small letters.
    uint32_t digit = IsDigitChar(c) ? static_cast<uint32_t>(c - '0')
                                    : static_cast<uint32_t>(ToLowerChar(c)) - 87u;
    value += digit * place;
    place *= weight;
  }
  return value;
}
