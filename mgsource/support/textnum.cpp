#include "support/textnum.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "support/report.h"
#include "platform/packbcd.h"
#include "support/numtext.h"
#include "support/numtype.h"

namespace {

constexpr int32_t kKeptDigits = 18;
// An exponent read from text is held at this magnitude: far beyond what any extended
// value needs (10^4933 overflows, 10^-4970 with 18 digits is 0), far inside int16.
constexpr int64_t kExpLimit = 30000;
// A chunk of a power of ten that the table covers: bits 0 to 11.
constexpr int32_t kPowerChunk = 4095;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

const char* SkipSpaces(const char* p, const char* end) {
  while (p < end && *p == ' ') ++p;
  return p;
}

bool OnlySpaces(const char* p, const char* end) { return SkipSpaces(p, end) == end; }

// Whether the three letters of word (lower case) start at p, in either case.
bool MatchWord(const char* p, const char* end, const char* word) {
  if (end - p < 3) return false;
  for (int32_t i = 0; i < 3; ++i) {
    if (Lower(p[i]) != word[i]) return false;
  }
  return true;
}

// The value of c as a digit of base, or -1.
int32_t DigitValue(char c, uint32_t base) {
  int32_t v = -1;
  if (IsDigit(c)) {
    v = c - '0';
  } else if (Lower(c) >= 'a' && Lower(c) <= 'f') {
    v = Lower(c) - 'a' + 10;
  }
  return v >= 0 && static_cast<uint32_t>(v) < base ? v : -1;
}

uint32_t ScanBase(const char** cursor, int32_t len, uint32_t base) {
  const char* p = *cursor;
  const char* end = p + (len > 0 ? len : 0);
  p = SkipSpaces(p, end);
  uint32_t v = 0;
  for (int32_t d; p < end && (d = DigitValue(*p, base)) >= 0; ++p) {
    v = v * base + static_cast<uint32_t>(d);
  }
  *cursor = p;
  return v;
}

int64_t Saturate(int64_t v, int64_t lo, int64_t hi, int32_t* result) {
  if (v < lo || v > hi) *result = 0;
  return v < lo ? lo : v > hi ? hi : v;
}

// Reads one part of a complex text (or a floating text) at *p: its number text, read
// through the decimal record. Answers false when there is no number text.
bool ReadPart(const char** p, const char* end, long double* v) {
  const char* e = NumTextEnd(*p, static_cast<int32_t>(end - *p));
  if (e == *p) return false;
  DecRec rec;
  if (!TextToDecRec(*p, static_cast<int32_t>(e - *p), &rec)) return false;
  *v = DecRecToExt(&rec);
  *p = e;
  return true;
}

bool IsLetterI(const char* p, const char* end) { return p < end && Lower(*p) == 'i'; }

// The four complex forms; answers false when the text is none of them.
bool ReadComplex(const char* p, const char* end, long double* re, long double* im) {
  long double x = 0.0L;
  long double y = 0.0L;
  if (!ReadPart(&p, end, &x)) return false;
  p = SkipSpaces(p, end);
  if (p == end) {
    *re = x;
    *im = 0.0L;
    return true;
  }
  if (MatchWord(p, end, "arg")) {
    p += 3;
    if (!ReadPart(&p, end, &y) || !OnlySpaces(p, end)) return false;
    *re = x * std::cos(y);
    *im = x * std::sin(y);
    return true;
  }
  if (IsLetterI(p, end) && OnlySpaces(p + 1, end)) {
    *re = 0.0L;
    *im = x;
    return true;
  }
  bool negate = false;
  if (*p == '+' || *p == '-') negate = *p++ == '-';
  if (!ReadPart(&p, end, &y)) return false;
  p = SkipSpaces(p, end);
  if (!IsLetterI(p, end) || !OnlySpaces(p + 1, end)) return false;
  *re = x;
  *im = negate ? -y : y;
  return true;
}

}  // namespace

uint32_t ScanUDec(const char** cursor, int32_t len) { return ScanBase(cursor, len, 10); }
uint32_t ScanHex(const char** cursor, int32_t len) { return ScanBase(cursor, len, 16); }
uint32_t ScanOct(const char** cursor, int32_t len) { return ScanBase(cursor, len, 8); }
uint32_t ScanBin(const char** cursor, int32_t len) { return ScanBase(cursor, len, 2); }

int32_t TextToInt(const char* text, int32_t len, int32_t typeCode, void* out, int32_t code) {
  int32_t type = typeCode & 0xFF;
  if (type < kTypeIB || type > kTypeFX) MG_ASSERT("invalid typecode");
  const char* p = text;
  const char* end = text + (len > 0 ? len : 0);
  uint32_t base = 10;
  uint32_t u = 0;
  bool isSigned = false;
  switch (code) {
    case kNumTextUDec:
      u = ScanUDec(&p, len);
      break;
    case kNumTextHex:
      u = ScanHex(&p, len), base = 16;
      break;
    case kNumTextOct:
      u = ScanOct(&p, len), base = 8;
      break;
    case kNumTextBin:
      u = ScanBin(&p, len), base = 2;
      break;
    default:
      u = static_cast<uint32_t>(ScanInt(&p, len));
      isSigned = true;
      break;
  }
  // The readers stop behind their last digit, or behind spaces and sign without one.
  if (p == text || DigitValue(p[-1], base) < 0) return 0;
  int32_t result = OnlySpaces(p, end) ? 1 : 0;
  int64_t v = isSigned ? static_cast<int64_t>(static_cast<int32_t>(u)) : static_cast<int64_t>(u);
  switch (type) {
    case kTypeIB:
      *static_cast<int8_t*>(out) = static_cast<int8_t>(Saturate(v, -128, 127, &result));
      break;
    case kTypeIW: {
      int16_t w = static_cast<int16_t>(Saturate(v, -32768, 32767, &result));
      std::memcpy(out, &w, sizeof w);
      break;
    }
    case kTypeUB:
      *static_cast<uint8_t*>(out) = static_cast<uint8_t>(Saturate(v, 0, 255, &result));
      break;
    case kTypeUW: {
      uint16_t w = static_cast<uint16_t>(Saturate(v, 0, 65535, &result));
      std::memcpy(out, &w, sizeof w);
      break;
    }
    case kTypeIL:
    case kTypeUL:
      std::memcpy(out, &u, sizeof u);
      break;
    case kTypeIQ:
    case kTypeUQ: {
      uint64_t q = type == kTypeIQ ? static_cast<uint64_t>(v) : static_cast<uint64_t>(u);
      std::memcpy(out, &q, sizeof q);
      break;
    }
    default: {
      int32_t s = static_cast<int32_t>(u);
      ConvertNum(kTypeIL, &s, type, out);
      break;
    }
  }
  return result;
}

const char* NumTextEnd(const char* text, int32_t len) {
  const char* end = text + (len > 0 ? len : 0);
  const char* p = SkipSpaces(text, end);
  if (p < end && (*p == '-' || *p == '+')) ++p;
  p = SkipSpaces(p, end);
  if (MatchWord(p, end, "inf") || MatchWord(p, end, "nan")) return p + 3;
  bool taken = false;
  for (; p < end && IsDigit(*p); ++p) taken = true;
  if (p < end && *p == gSupportNum.decimalSep) {
    taken = true;
    for (++p; p < end && IsDigit(*p); ++p) {
    }
  }
  if (!taken) return text;
  if (p < end && Lower(*p) == 'e') {
    const char* q = SkipSpaces(p + 1, end);
    if (q < end && (*q == '-' || *q == '+')) ++q;
    q = SkipSpaces(q, end);
    if (q < end && IsDigit(*q)) {
      while (q < end && IsDigit(*q)) ++q;
      return q;
    }
  }
  return p;
}

int32_t TextToDecRec(const char* text, int32_t len, DecRec* rec) {
  std::memset(rec, 0, sizeof *rec);
  if (len <= 0) return 0;
  const char* end = text + len;
  const char* p = SkipSpaces(text, end);
  if (p < end && (*p == '-' || *p == '+')) rec->sign = *p++ == '-' ? kDecSignNeg : 0;
  p = SkipSpaces(p, end);
  if (MatchWord(p, end, "inf") || MatchWord(p, end, "nan")) {
    rec->exp = Lower(*p) == 'i' ? kDecExpInf : kDecExpNaN;
    return p + 3 == end ? 1 : 0;
  }
  uint8_t kept[kKeptDigits];
  int32_t nKept = 0;
  int64_t intDigits = 0;  // significant integer digits, kept or not
  int64_t fracZeros = 0;  // zeros after the separator before the first significant digit
  int64_t expRead = 0;
  bool inFraction = false;
  bool seen = false;  // a significant (nonzero-led) digit was read
  bool number = false;
  bool valid = true;
  while (p < end && valid) {
    char c = *p++;
    if (IsDigit(c)) {
      number = true;
      if (!seen && c == '0') {
        if (inFraction) ++fracZeros;
        continue;
      }
      seen = true;
      if (!inFraction) ++intDigits;
      if (nKept < kKeptDigits) kept[nKept++] = static_cast<uint8_t>(c - '0');
    } else if (c == gSupportNum.decimalSep && !inFraction) {
      inFraction = true;
      number = true;
    } else if (Lower(c) == 'e' && number) {
      p = SkipSpaces(p, end);
      bool negative = false;
      if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
      p = SkipSpaces(p, end);
      if (p == end || !IsDigit(*p)) valid = false;
      for (; p < end && IsDigit(*p); ++p) {
        expRead = expRead * 10 + (*p - '0');
        if (expRead > kExpLimit) expRead = kExpLimit;
      }
      if (negative) expRead = -expRead;
      if (p != end) valid = false;
      break;
    } else {
      valid = false;
    }
  }
  if (nKept > 0) {
    int64_t firstPos = intDigits > 0 ? intDigits - 1 : -(fracZeros + 1);
    int64_t exp = expRead + firstPos - nKept + 1;
    if (exp > kExpLimit) exp = kExpLimit;
    if (exp < -kExpLimit) exp = -kExpLimit;
    rec->exp = static_cast<int16_t>(exp);
    rec->mdigits = static_cast<int16_t>(nKept - 1);
    for (int32_t i = 0; i < nKept; ++i) {
      int32_t pos = nKept - 1 - i;
      rec->m[pos / 2] = static_cast<uint8_t>(rec->m[pos / 2] | kept[i] << (pos % 2 ? 4 : 0));
    }
  }
  return valid && number ? 1 : 0;
}

long double DecRecToExt(const DecRec* rec) {
  if (rec->exp == kDecExpInf) {
    long double inf = std::numeric_limits<long double>::infinity();
    return rec->sign & kDecSignNeg ? -inf : inf;
  }
  if (rec->exp == kDecExpNaN) return std::numeric_limits<long double>::quiet_NaN();
  long double v = PackedDecLoad(rec->m);
  int32_t e = rec->exp;
  if (v == 0.0L) return v;
  const long double* table = SupportTenPowers();
  int32_t rest = e < 0 ? -e : e;
  while (rest > 0) {
    int32_t chunk = rest < kPowerChunk ? rest : kPowerChunk;
    long double power = 1.0L;
    for (int32_t i = 0; i + 1 < kTenPowerCount; ++i) {
      if (chunk >> i & 1) power *= table[i + 1];
    }
    v = e > 0 ? v * power : v / power;
    rest -= chunk;
  }
  return v;
}

int32_t TextToNum(const char* text, int32_t len, int32_t typeCode, void* out, int32_t code) {
  int32_t cls = NumTypeClass(typeCode);
  if (cls <= kClassUnsigned || (code >= kNumTextDec && code <= kNumTextBin)) {
    return TextToInt(text, len, typeCode, out, code);
  }
  const char* end = text + (len > 0 ? len : 0);
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  ExtValue x;
  bool ok = false;
  if (cls == kClassFloat) {
    const char* p = text;
    x.count = 1;
    ok = ReadPart(&p, end, &x.re) && OnlySpaces(p, end);
    if (!ok) x.re = nan;
  } else if (cls == kClassComplex) {
    x.count = 2;
    ok = ReadComplex(text, end, &x.re, &x.im);
    if (!ok) x.re = x.im = nan;
  } else {
    return 0;  // no type: nothing to store
  }
  int32_t fits = StoreExtAsNum(x, typeCode, out);
  return ok && fits ? 1 : 0;
}

int32_t ScanExt(const char** cursor, int32_t len, long double* out) {
  const char* p = *cursor;
  *out = 0.0L;
  if (!ReadPart(&p, p + (len > 0 ? len : 0), out)) return 0;
  *cursor = p;
  return 1;
}

int32_t ScanNum(const char** cursor, int32_t len, int32_t typeCode, void* out) {
  ExtValue x;
  x.count = 1;
  int32_t found = ScanExt(cursor, len, &x.re);
  int32_t fits = StoreExtAsNum(x, typeCode, out);
  return found ? fits : 0;
}
