#include "support/numtext.h"

#include <cmath>
#include <cstring>

#include "support/decrec.h"
#include "support/numtype.h"
#include "support/report.h"
#include "support/textnum.h"

namespace {

// Room for the widest integer text (32 binary digits) and its terminator.
constexpr int32_t kIntTextRoom = 33;

// Every text is built in a scratch buffer of this size first; the longest (a complex
// value with two engineering parts) needs about 160 characters.
constexpr int32_t kScratchSize = 256;

// Room an engineering exponent needs behind its E: a sign, 4 digits and the terminator.
constexpr int32_t kEngExponentRoom = 6;

// Builds the digits of v in the given power-of-two or decimal base right-aligned in a
// scratch buffer, then moves them with a terminator to dst. Answers the digit count.
int32_t UIntToBaseText(uint32_t v, uint32_t base, char* dst) {
  static const char kDigits[] = "0123456789ABCDEF";
  char scratch[kIntTextRoom];
  int32_t pos = kIntTextRoom;
  do {
    scratch[--pos] = kDigits[v % base];
    v /= base;
  } while (v != 0);
  int32_t len = kIntTextRoom - pos;
  std::memcpy(dst, scratch + pos, static_cast<size_t>(len));
  dst[len] = 0;
  return len;
}

}  // namespace

int32_t IntToDecText(int32_t v, char* dst) {
  if (v >= 0) return UIntToDecText(static_cast<uint32_t>(v), dst);
  // The magnitude in unsigned arithmetic, so that -2147483648 has one too.
  dst[0] = '-';
  return 1 + UIntToDecText(0u - static_cast<uint32_t>(v), dst + 1);
}

int32_t UIntToDecText(uint32_t v, char* dst) { return UIntToBaseText(v, 10, dst); }
int32_t UIntToHexText(uint32_t v, char* dst) { return UIntToBaseText(v, 16, dst); }
int32_t UIntToOctText(uint32_t v, char* dst) { return UIntToBaseText(v, 8, dst); }
int32_t UIntToBinText(uint32_t v, char* dst) { return UIntToBaseText(v, 2, dst); }

int32_t NumToInt32(int32_t code, const void* value) {
  if (value == nullptr) return 0;
  switch (code) {
    case kTypeIB: {
      int8_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case kTypeIW: {
      int16_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case kTypeUB: {
      uint8_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case kTypeUW: {
      uint16_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case kTypeIL:
    case kTypeIQ:
    case kTypeUL:
    case kTypeUQ: {
      // The first 32 bits: for the 64-bit types the low half on this little-endian host.
      int32_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    default: {
      // No type stores nothing, so it reads as 0.
      int32_t v = 0;
      ConvertNum(code, value, kTypeIL, &v);
      return v;
    }
  }
}

namespace {

// The integer text of the value for a code 64 to 68 at text (kIntTextRoom bytes).
int32_t IntegerText(const void* value, int32_t typeCode, int32_t code, char* text) {
  int32_t v = NumToInt32(typeCode, value);
  uint32_t u = static_cast<uint32_t>(v);
  if (code >= kNumTextHex) {
    if (typeCode == kTypeIB || typeCode == kTypeUB) u &= 0xFFu;
    if (typeCode == kTypeIW || typeCode == kTypeUW) u &= 0xFFFFu;
  }
  bool isUnsignedType = typeCode >= kTypeUB && typeCode <= kTypeUQ;
  switch (code) {
    case kNumTextDec:
      return isUnsignedType ? UIntToDecText(u, text) : IntToDecText(v, text);
    case kNumTextUDec:
      return UIntToDecText(u, text);
    case kNumTextHex:
      return UIntToHexText(u, text);
    case kNumTextOct:
      return UIntToOctText(u, text);
    default:
      return UIntToBinText(u, text);
  }
}

// Writes the record's text for code at dst and terminates it; answers its length.
int32_t PartText(long double x, int32_t code, char* dst, uint8_t* sign) {
  DecRec rec{};
  ExtToDecRec(x, code, &rec);
  int32_t len = DecRecToText(&rec, code, dst);
  dst[len] = 0;
  if (sign != nullptr) *sign = rec.sign;
  return len;
}

int32_t Append(char* dst, int32_t len, const char* text) {
  int32_t n = static_cast<int32_t>(std::strlen(text));
  std::memcpy(dst + len, text, static_cast<size_t>(n) + 1);
  return len + n;
}

// The text of a floating conversion code at text (kScratchSize bytes, terminated).
// capacity is the caller's, which the engineering rewrite checks against.
int32_t FloatText(const void* value, int32_t typeCode, int32_t code, int32_t capacity, char* text) {
  bool complex = NumTypeClass(typeCode) == kClassComplex;
  if (value == nullptr) return Append(text, 0, complex ? "0 + 0i" : "0");
  bool eng = code >= kNumTextEng && code < kNumTextEng + 100;
  int32_t k = code - kNumTextEng;
  if (eng) {
    if (k > kNumTextEngMaxK) k = kNumTextEngMaxK;
    code = k + 1;
  }
  if (capacity > kScratchSize) capacity = kScratchSize;
  ExtValue x = LoadNumAsExt(typeCode, value);
  if (!complex) {
    int32_t len = PartText(x.re, code, text, nullptr);
    return eng ? AdjustEngExponent(value, typeCode, k, capacity, text) : len;
  }
  int32_t partType = typeCode - 3;
  const uint8_t* imValue = static_cast<const uint8_t*>(value) + NumTypeSize(partType);
  long double first = x.re;
  long double second = x.im;
  bool polar = code < kNumTextPolarBelow;
  if (polar) {
    // hypot keeps the magnitude finite where the squares of extended parts would not be.
    first = std::hypot(x.re, x.im);
    second = std::atan2(x.im, x.re);
    code += 100;
  }
  int32_t len = PartText(first, code, text, nullptr);
  if (eng) len = AdjustEngExponent(value, partType, k, capacity, text);
  uint8_t secondSign = 0;
  char part[kScratchSize];
  int32_t partLen = PartText(second, code, part, &secondSign);
  if (polar) {
    len = Append(text, len, " arg ");
  } else {
    len = Append(text, len, secondSign == kDecSignNeg ? " " : " +");
  }
  int32_t start = len;
  std::memcpy(text + start, part, static_cast<size_t>(partLen) + 1);
  len = start + partLen;
  if (eng) len = start + AdjustEngExponent(imValue, partType, k, capacity - start, text + start);
  if (!polar) len = Append(text, len, " i");
  return len;
}

// The first exponent letter of the terminated text, or nullptr.
const char* FindExponent(const char* text) {
  for (const char* p = text; *p != 0; ++p) {
    if (*p == 'E' || *p == 'e') return p;
  }
  return nullptr;
}

// The exponent written behind the letter at ePos.
int32_t ExponentAfter(const char* ePos) {
  const char* p = ePos + 1;
  return ScanInt(&p, static_cast<int32_t>(std::strlen(p)));
}

// Writes the mantissa text mant (mantLen characters, its E included) and the exponent
// e at dst, then moves the separator r places to the right. Answers the length.
int32_t WriteEngText(const char* mant, int32_t mantLen, int32_t r, int32_t e, int32_t capacity,
                     char* dst) {
  if (mantLen + kEngExponentRoom > capacity) MG_ASSERT("buffer overflow imminent");
  std::memcpy(dst, mant, static_cast<size_t>(mantLen));
  int32_t len = mantLen;
  dst[len++] = e < 0 ? '-' : '+';
  char digits[kIntTextRoom];
  int32_t n =
      UIntToDecText(e < 0 ? 0u - static_cast<uint32_t>(e) : static_cast<uint32_t>(e), digits);
  std::memcpy(dst + len, digits, static_cast<size_t>(n) + 1);
  len += n;
  char* sep =
      static_cast<char*>(std::memchr(dst, gSupportNum.decimalSep, static_cast<size_t>(mantLen)));
  if (sep != nullptr && r > 0 && sep + r < dst + mantLen - 1) {
    std::memmove(sep, sep + 1, static_cast<size_t>(r));
    sep[r] = gSupportNum.decimalSep;
  }
  return len;
}

// Formats the value with the given number of digits into tmp (kScratchSize bytes) and
// answers the position of its exponent letter; a text without one is a fault.
const char* FormatWithDigits(const void* value, int32_t typeCode, int32_t digits, char* tmp) {
  NumToText(value, typeCode, digits, tmp, kScratchSize);
  const char* ePos = FindExponent(tmp);
  if (ePos == nullptr) MG_ASSERT("Bad result from NumToText recursion.");
  return ePos;
}

}  // namespace

int32_t AdjustEngExponent(const void* value, int32_t typeCode, int32_t k, int32_t capacity,
                          char* dst) {
  int32_t len = static_cast<int32_t>(std::strlen(dst));
  const char* ePos = FindExponent(dst);
  if (ePos == nullptr) return len;
  int32_t e = ExponentAfter(ePos);
  int32_t r = ((e % 3) + 3) % 3;
  if (r == 0) return len;
  char tmp[kScratchSize];
  const char* tE = FormatWithDigits(value, typeCode, k + 1 + r, tmp);
  if (ExponentAfter(tE) == e - 1) {
    // The first text was rounded up to 10^e and the longer one is not: the value lies
    // just below 10^e. Its exponent is e - 1, which needs one place less to shift.
    tE = FormatWithDigits(value, typeCode, k + r, tmp);
    if (ExponentAfter(tE) == e - 1) {
      return WriteEngText(tmp, static_cast<int32_t>(tE - tmp) + 1, r - 1, e - r, capacity, dst);
    }
    // At the engineering precision it still rounds up to 10^e: 1 and k + r zeros.
    char* p = tmp;
    if (tmp[0] == '-') ++p;
    *p++ = '1';
    *p++ = gSupportNum.decimalSep;
    for (int32_t i = 0; i < k + r; ++i) *p++ = '0';
    *p++ = 'E';
    return WriteEngText(tmp, static_cast<int32_t>(p - tmp), r, e - r, capacity, dst);
  }
  return WriteEngText(tmp, static_cast<int32_t>(tE - tmp) + 1, r, e - r, capacity, dst);
}

int32_t NumToText(const void* value, int32_t typeCode, int32_t code, char* dst, int32_t capacity) {
  typeCode &= 0xF;
  char text[kScratchSize];
  int32_t len = code >= kNumTextDec && code <= kNumTextBin
                    ? IntegerText(value, typeCode, code, text)
                    : FloatText(value, typeCode, code, capacity, text);
  if (dst == nullptr || len >= capacity) MG_ASSERT("buffer overflow");
  std::memcpy(dst, text, static_cast<size_t>(len) + 1);
  return len;
}
