#include "support/textnum.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/bigint.h"
#include "platform/packbcd.h"
#include "support/numtext.h"
#include "support/numtype.h"
#include "support/report.h"

namespace {

constexpr int32_t kKeptDigits = 18;
// An exponent read from text is held at this magnitude: far beyond what any extended
// value needs (10^4933 overflows, 10^-4970 with 18 digits is 0), far inside int16.
constexpr int64_t kExpLimit = 30000;
// Significant digits a text is read with exactly; any nonzero digit beyond them only
// marks the value as a little larger. More than the longest exact decimal expansion of a
// point halfway between two extended values (11,516 digits), so the mark decides every
// rounding the same way all digits would.
constexpr int64_t kExactDigits = 11600;
// Digits of the leading part of a text read into a 64-bit integer for the fast path.
constexpr int32_t kHeadDigits = 38;
// An exponent read for the exact value is held at this magnitude.
constexpr int64_t kExpReadLimit = 1000000000000ll;

constexpr uint64_t kTens64[] = {1ull,
                                10ull,
                                100ull,
                                1000ull,
                                10000ull,
                                100000ull,
                                1000000ull,
                                10000000ull,
                                100000000ull,
                                1000000000ull,
                                10000000000ull,
                                100000000000ull,
                                1000000000000ull,
                                10000000000000ull,
                                100000000000000ull,
                                1000000000000000ull,
                                10000000000000000ull,
                                100000000000000000ull,
                                1000000000000000000ull,
                                10000000000000000000ull};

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

// A binary floating format: significand bits and the exponents of the unit of the last
// place for the smallest subnormal and for the largest finite values.
// Beyond leadMax for the power of ten of the first digit every value is an infinity of
// the format, below leadMin it is below half the smallest subnormal, so 0.
struct BinFormat {
  int32_t bits;
  int32_t qmin;
  int32_t qmax;
  int32_t leadMax;
  int32_t leadMin;
};
constexpr BinFormat kSingleFormat{24, -149, 104, 38, -46};
constexpr BinFormat kDoubleFormat{53, -1074, 971, 308, -325};
constexpr BinFormat kExtendedFormat{64, -16445, 16320, 4932, -4952};

// The format a floating or complex type code rounds to.
const BinFormat& FormatOfType(int32_t typeCode) {
  switch (typeCode & 0xF) {
    case kTypeFS:
    case kTypeFS + 3:
      return kSingleFormat;
    case kTypeFD:
    case kTypeFD + 3:
      return kDoubleFormat;
    default:
      return kExtendedFormat;
  }
}

// Floating number text as read: its value is head * 10^headExp, exactly or (cut) a little
// more, and lead is the power of ten of its first significant digit. The parts of the
// text are kept for the exact path.
struct DecimalText {
  uint8_t sign = 0;
  int16_t special = 0;  // kDecExpInf, kDecExpNaN, or 0 for a number
  bool zero = true;
  bool cut = false;
  unsigned __int128 head = 0;  // at most kHeadDigits digits
  int64_t headExp = 0;
  int64_t lead = 0;
  const char* intStart = nullptr;  // the digits before the separator
  const char* intEnd = nullptr;
  const char* fracStart = nullptr;  // the digits behind it
  const char* fracEnd = nullptr;
  int64_t expRead = 0;
};

// The significant digits of a nonzero text: from the first nonzero one (at *digits, a
// separator may follow) to the last, count of them, the last one's power of ten exp10.
void SignificantDigits(const DecimalText& d, const char** digits, int64_t* count, int64_t* exp10) {
  const int64_t nInt = d.intEnd - d.intStart;
  const int64_t nFrac = d.fracEnd - d.fracStart;
  const char* first = d.intStart;
  while (first < d.intEnd && *first == '0') ++first;
  int64_t firstIndex = first - d.intStart;
  if (first == d.intEnd) {
    first = d.fracStart;
    while (*first == '0') ++first;  // a nonzero digit is in the fraction
    firstIndex = nInt + (first - d.fracStart);
  }
  const char* last = d.fracEnd;
  int64_t lastIndex = 0;
  while (last > d.fracStart && last[-1] == '0') --last;
  if (last > d.fracStart) {
    lastIndex = nInt + (last - 1 - d.fracStart);
  } else {
    last = d.intEnd;
    while (last[-1] == '0') --last;  // a nonzero digit is in the integer part
    lastIndex = last - 1 - d.intStart;
  }
  *digits = first;
  *count = lastIndex - firstIndex + 1;
  *exp10 = d.expRead - nFrac + (nInt + nFrac - 1 - lastIndex);
}

// Decimal digits of v > 0.
int32_t DigitCount(uint64_t v) {
  int32_t n = ((64 - std::countl_zero(v)) * 1233) >> 12;  // floor(bits * log10 2)
  return n + (n < 19 && v >= kTens64[n + 1] ? 2 : 1) - (v < kTens64[n] ? 1 : 0);
}

// Whether the 8 bytes at p are all decimal digits: each byte is 0x30 to 0x39 when its
// high half is 3 and adding 6 leaves that so.
bool EightDigits(const char* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull;
  return ((v & kHigh) | (((v + 0x0606060606060606ull) & kHigh) >> 4)) == 0x3333333333333333ull;
}

// The value of the 8 decimal digits at p: pairs of digits, then pairs of pairs, then the
// two halves, each step one multiplication for all lanes (the first digit is the lowest
// byte).
inline uint64_t EightDigitValue(const char* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  v -= 0x3030303030303030ull;
  v = v * 10 + (v >> 8);
  v = (v & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
      ((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32));
  return v >> 32;
}

// The value of the n (at most 19) decimal digits at p.
inline uint64_t DigitsValue(const char* p, int64_t n) {
  uint64_t v = 0;
  for (; n >= 8; n -= 8, p += 8) v = v * 100000000ull + EightDigitValue(p);
  for (; n > 0; --n) v = v * 10 + static_cast<uint64_t>(*p++ - '0');
  return v;
}

// Moves p past the digits at it, adding up to budget of them (counted down) to w. A
// text with more digits than the budget stops at the first one left out.
inline const char* GatherShort(const char* p, const char* end, uint64_t& w, int32_t& budget) {
  for (; budget >= 8 && end - p >= 8 && EightDigits(p); p += 8, budget -= 8) {
    w = w * 100000000ull + EightDigitValue(p);
  }
  for (; p < end && IsDigit(*p) && budget > 0; ++p, --budget) {
    w = w * 10 + static_cast<uint64_t>(*p - '0');
  }
  return p;
}

// The first kHeadDigits significant digits of a long text as they are read, 19 to a
// word, and whether a nonzero digit came behind them.
struct HeadDigits {
  uint64_t high = 0;
  uint64_t low = 0;
  int32_t n = 0;
  bool cut = false;
};

// Whether the 8 bytes at p are all '0'.
bool EightZeros(const char* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v == 0x3030303030303030ull;
}

// Adds digits at p to w until the head holds limit of them or the digits end.
inline const char* TakeDigits(const char* p, const char* end, uint64_t& w, int32_t& n,
                              int32_t limit) {
  for (; n + 8 <= limit && end - p >= 8 && EightDigits(p); p += 8, n += 8) {
    w = w * 100000000ull + EightDigitValue(p);
  }
  for (; n < limit && p < end && IsDigit(*p); ++p, ++n)
    w = w * 10 + static_cast<uint64_t>(*p - '0');
  return p;
}

// Moves p past the digits at it, adding them to the head (zeros before the first
// significant digit left out); *inHead is the count of them up to the head's last one,
// all of them while the head is not full. The digits behind a full head are only looked
// at for a nonzero one. Kept inline, the head stays in registers.
[[gnu::always_inline]] inline const char* GatherHead(const char* p, const char* end, HeadDigits& h,
                                                     int64_t* inHead) {
  const char* start = p;
  if (h.n == 0) {
    while (end - p >= 8 && EightZeros(p)) p += 8;
    while (p < end && *p == '0') ++p;
  }
  p = TakeDigits(p, end, h.high, h.n, 19);
  if (h.n >= 19) p = TakeDigits(p, end, h.low, h.n, kHeadDigits);
  *inHead = p - start;
  if (h.n == kHeadDigits) {
    bool nonzero = false;
    for (; end - p >= 8 && EightDigits(p); p += 8) nonzero = nonzero || !EightZeros(p);
    for (; p < end && IsDigit(*p); ++p) nonzero = nonzero || *p != '0';
    h.cut = h.cut || nonzero;
  }
  return p;
}

// The rest of a text of more than 19 digits, from p where the first 19 were read into w
// (in the fraction when inFraction): their parts and the head (value, exponent without
// the one read, cut). Answers their end.
const char* ScanLongDigits(const char* p, const char* end, uint64_t w, bool inFraction,
                           DecimalText* d) {
  HeadDigits h;
  h.high = w;
  h.n = w == 0 ? 0 : DigitCount(w);  // from the first significant digit on
  int64_t intInHead = 0;
  int64_t fracInHead = 0;
  if (!inFraction) {
    const char* read = p;
    p = GatherHead(p, end, h, &intInHead);
    intInHead += read - d->intStart;
    d->intEnd = d->fracStart = d->fracEnd = p;
    if (p < end && *p == gSupportNum.decimalSep) {
      d->fracStart = ++p;
      p = GatherHead(p, end, h, &fracInHead);
      d->fracEnd = p;
    }
  } else {
    intInHead = d->intEnd - d->intStart;
    const char* read = p;
    p = GatherHead(p, end, h, &fracInHead);
    fracInHead += read - d->fracStart;
    d->fracEnd = p;
  }
  d->zero = h.n == 0;
  d->head = h.n > 19 ? static_cast<unsigned __int128>(h.high) * kTens64[h.n - 19] + h.low : h.high;
  d->headExp = (d->intEnd - d->intStart - intInHead) - fracInHead;
  d->cut = h.cut;
  d->lead = h.n;  // digits in the head, until the exponent is known
  return p;
}

// Reads the number text at the start of [text, end) in one pass and answers its end (as
// NumTextEnd delimits it), or nullptr when there is none.
const char* ScanDecimalText(const char* text, const char* end, DecimalText* d) {
  const char* p = SkipSpaces(text, end);
  if (p < end && (*p == '-' || *p == '+')) d->sign = *p++ == '-' ? kDecSignNeg : 0;
  p = SkipSpaces(p, end);
  if (MatchWord(p, end, "inf") || MatchWord(p, end, "nan")) {
    d->special = Lower(*p) == 'i' ? kDecExpInf : kDecExpNaN;
    d->zero = false;
    return p + 3;
  }
  // The first 19 digits gathered as they come: the value when there are no more.
  uint64_t w = 0;
  int32_t budget = 19;
  d->intStart = p;
  p = GatherShort(p, end, w, budget);
  bool longText = budget == 0 && p < end && IsDigit(*p);
  if (longText) {
    p = ScanLongDigits(p, end, w, false, d);
  } else {
    d->intEnd = d->fracStart = d->fracEnd = p;
    if (p < end && *p == gSupportNum.decimalSep) {
      d->fracStart = ++p;
      p = GatherShort(p, end, w, budget);
      d->fracEnd = p;
      longText = budget == 0 && p < end && IsDigit(*p);
      if (longText) p = ScanLongDigits(p, end, w, true, d);
    } else if (d->intEnd == d->intStart) {
      return nullptr;
    }
  }
  if (p < end && Lower(*p) == 'e') {
    const char* q = SkipSpaces(p + 1, end);
    bool negative = false;
    if (q < end && (*q == '-' || *q == '+')) negative = *q++ == '-';
    q = SkipSpaces(q, end);
    if (q < end && IsDigit(*q)) {
      int64_t expRead = 0;
      for (; q < end && IsDigit(*q); ++q) {
        // Held far beyond any exponent that can matter, far inside 64 bits.
        if (expRead < kExpReadLimit) expRead = expRead * 10 + (*q - '0');
      }
      d->expRead = negative ? -expRead : expRead;
      p = q;
    }
  }
  if (longText) {
    d->headExp += d->expRead;
    d->lead += d->headExp - 1;
    return p;
  }
  d->zero = w == 0;
  d->head = w;
  d->headExp = d->expRead - (d->fracEnd - d->fracStart);
  d->lead = w == 0 ? 0 : d->headExp + DigitCount(w) - 1;
  return p;
}

using U128 = unsigned __int128;

// A value rounded to a format: c * 2^u, an infinity when u is above the format's qmax. A
// normal value has the top bit of c set, a subnormal the format's qmin.
struct Rounded {
  uint64_t c = 0;
  int32_t u = 0;
  bool operator==(const Rounded&) const = default;
};

// The next value of the format above r.
Rounded NextUp(Rounded r, const BinFormat& f) {
  // A carry into a new bit (at 64 bits c wraps to 0) moves to the next binade.
  if (++r.c == (f.bits == 64 ? 0 : 1ull << f.bits)) {
    r.c = 1ull << (f.bits - 1);
    ++r.u;
  }
  return r;
}

// The value num * 10^e, and a little more when sticky, rounded to the format (to
// nearest, ties to even), from big integers: the quotient to two or three bits below the
// last place, and a remainder flag.
Rounded ExactRound(BigUInt& num, int32_t e, bool sticky, const BinFormat& f) {
  BigUInt den(1);
  if (e >= 0) {
    num.MulPow5(e);
  } else {
    den.CopyFrom(BigUInt::PowerOfFive(-e));
  }
  // num * 2^e / den lies in [2^(bn - bd - 1 + e), 2^(bn - bd + 1 + e)): with q0 as below
  // the quotient has bits + 2 or bits + 3 bits.
  int32_t q0 = num.BitLength() - den.BitLength() + e - f.bits - 2;
  if (q0 < f.qmin - 2) q0 = f.qmin - 2;
  bool inexact = false;
  U128 quotient = BigUInt::DivShifted(num, den, e - q0, &inexact);
  inexact = inexact || sticky;
  int32_t length = 0;
  for (U128 t = quotient; t != 0; t >>= 1) ++length;
  int32_t q = q0 + length - f.bits;
  if (q < f.qmin) q = f.qmin;
  int32_t shift = q - q0;  // at least 2
  Rounded r{static_cast<uint64_t>(quotient >> shift), q};
  U128 rest = quotient & ((static_cast<U128>(1) << shift) - 1);
  U128 half = static_cast<U128>(1) << (shift - 1);
  if (rest > half || (rest == half && (inexact || (r.c & 1) != 0))) r = NextUp(r, f);
  return r;
}

// The same value rounded to lo or the next value up, whichever is nearer (ties to even):
// it is compared exactly with the point halfway between them.
Rounded MidpointRound(BigUInt& num, int32_t e, bool sticky, const Rounded& lo, const BinFormat& f) {
  BigUInt mid(lo.c);
  mid.MulAddSmall(2, 1);  // (2c + 1) * 2^(u - 1)
  int32_t cmp = 0;
  if (e >= 0) {
    num.MulPow5(e);
    cmp = BigUInt::CompareScaled(num, e, mid, lo.u - 1);
  } else {
    mid.MulPow5(-e);
    cmp = BigUInt::CompareScaled(num, 0, mid, lo.u - 1 - e);
  }
  bool up = cmp > 0 || (cmp == 0 && (sticky || (lo.c & 1) != 0));
  return up ? NextUp(lo, f) : lo;
}

// c * 2^u exactly, for a c below 2^64 and a value inside the extended range (normal or,
// at u = -16445, subnormal): its bits put together.
long double ComposeExt(uint64_t c, int32_t u) {
  if (c == 0) return 0.0L;
  constexpr int32_t kBias = 16383;
  int32_t lz = std::countl_zero(c);
  int32_t biased = u + 63 - lz + kBias;
  uint64_t m = c << lz;
  if (biased <= 0) {
    m = c << (u + kBias + 62);  // a subnormal: the value is m * 2^-16445
    biased = 0;
  }
  long double v = 0.0L;
  auto se = static_cast<uint16_t>(biased);
  std::memcpy(&v, &m, sizeof m);
  std::memcpy(reinterpret_cast<char*>(&v) + 8, &se, sizeof se);
  return v;
}

long double RoundedToExt(const Rounded& r, const BinFormat& f) {
  return r.u > f.qmax ? std::numeric_limits<long double>::infinity() : ComposeExt(r.c, r.u);
}

// What the 128-bit product tells of a rounding.
enum class Approx { kDecided, kNearMidpoint, kUnknown };

// w * 10^q rounded to the format (cut: a little more than that, below (w + 1) * 10^q),
// from the product of w and 5^q's first 128 bits. Answers kDecided with the result;
// kNearMidpoint where the value may lie on either side of the point halfway between *out
// and the next value up; kUnknown outside the table's range.
Approx ApproxRound(U128 w, int32_t q, bool cut, const BinFormat& f, Rounded* out) {
  if (q < -kPow5ApproxMax || q > kPow5ApproxMax || w == 0) return Approx::kUnknown;
  const Pow5Approx p = ApproxPowerOfFive(q);
  const auto hiWord = static_cast<uint64_t>(w >> 64);
  constexpr U128 kLow64 = ~static_cast<uint64_t>(0);
  const U128 b0 = p.t & kLow64;
  const U128 b1 = p.t >> 64;
  // wn * t, wn being w shifted to its top bit, in 192 bits (one word of w) or 256 bits
  // (two); only the upper 128 are kept, the lower ones count as a remainder.
  U128 h = 0;
  bool restBits = false;
  int32_t e0 = p.exp2 + q;
  if (hiWord == 0) {
    const int32_t lz = std::countl_zero(static_cast<uint64_t>(w));
    const U128 a = static_cast<uint64_t>(w) << lz;
    const U128 low = a * b0;
    h = a * b1 + (low >> 64);
    restBits = (low & kLow64) != 0;
    e0 += 64 - lz;
  } else {
    const int32_t lz = std::countl_zero(hiWord);
    const U128 wn = w << lz;
    const U128 a0 = wn & kLow64;
    const U128 a1 = wn >> 64;
    const U128 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0;
    const U128 mid = (p00 >> 64) + (p01 & kLow64) + (p10 & kLow64);
    h = a1 * b1 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
    restBits = (mid & kLow64) != 0 || (p00 & kLow64) != 0;
    e0 += 128 - lz;
  }
  // The value is (h + r) * 2^e0 with r in [0, 1) when the power is exact and w all of the
  // digits, else below h + 1 + wn * err / 2^(64 or 128) <= h + 7; the digits left out of
  // a cut w (38 of them, so w >= 10^37) add less than (h + 7) / w < 35 more.
  const U128 slack = cut ? 48 : 7;
  const int32_t top = (h >> 127) != 0 ? 127 : 126;
  int32_t u = top + e0 - (f.bits - 1);
  if (u < f.qmin) u = f.qmin;
  const int32_t shift = u - e0;  // bits of h below the last place: at least 63
  if (shift > 127) {
    if (shift < 130) return Approx::kUnknown;
    *out = Rounded{0, f.qmin};  // below a quarter of the smallest subnormal
    return Approx::kDecided;
  }
  const U128 one = 1;
  const U128 rest = h & ((one << shift) - 1);
  const U128 half = one << (shift - 1);
  *out = Rounded{static_cast<uint64_t>(h >> shift), u};
  bool up = false;
  if (p.err == 0 && !cut) {
    // Exact but for the remainder: ties go to even.
    up = rest > half || (rest == half && (restBits || (out->c & 1) != 0));
  } else if (rest > half) {
    up = true;  // up to the slack more stays below the next midpoint
  } else if (rest + slack >= half) {
    return Approx::kNearMidpoint;
  }
  if (up) *out = NextUp(*out, f);
  return Approx::kDecided;
}

// head * 10^e rounded to the format (cut: the value lies a little above, below
// (head + 1) * 10^e). The 128-bit product decides; near a midpoint the exact value, which
// load puts into a big integer (load(num, e, sticky): num * 10^e and a little more when
// sticky), is compared with it; where the table ends the exact quotient decides.
template <typename Load>
Rounded RoundExactly(Approx a, const Rounded& lo, const BinFormat& f, Load load) {
  BigUInt num(0);
  int32_t exp = 0;
  bool sticky = false;
  load(num, exp, sticky);
  return a == Approx::kNearMidpoint ? MidpointRound(num, exp, sticky, lo, f)
                                    : ExactRound(num, exp, sticky, f);
}

template <typename Load>
Rounded RoundDecimal(U128 head, int32_t e, bool cut, const BinFormat& f, Load load) {
  Rounded lo;
  const Approx a = ApproxRound(head, e, cut, f, &lo);
  return a == Approx::kDecided ? lo : RoundExactly(a, lo, f, load);
}

// Copies the first used significant digits of the text, from digits on, to run without
// the separator between them.
void JoinDigits(const DecimalText& d, const char* digits, int64_t used, char* run) {
  int64_t n = 0;
  if (digits < d.intEnd) {
    n = std::min<int64_t>(d.intEnd - digits, used);
    std::memcpy(run, digits, static_cast<size_t>(n));
    digits = d.fracStart;
  }
  if (n < used) std::memcpy(run + n, digits, static_cast<size_t>(used - n));
}

// The significant digits of the text as a big integer: num * 10^e, and a little more
// when sticky (digits past kExactDigits were left out).
void TextDigits(const DecimalText& d, BigUInt& num, int32_t& e, bool& sticky) {
  const char* digits = nullptr;
  int64_t count = 0;
  int64_t exp10 = 0;
  SignificantDigits(d, &digits, &count, &exp10);
  int64_t used = count < kExactDigits ? count : kExactDigits;
  // The digits in one run, then added nine at a time.
  char run[kExactDigits];
  JoinDigits(d, digits, used, run);
  num.Set(0);
  int64_t i = 0;
  for (; i + 9 <= used; i += 9) {
    const uint64_t nine = EightDigitValue(run + i) * 10 + static_cast<uint64_t>(run[i + 8] - '0');
    num.MulAddSmall(1000000000u, static_cast<uint32_t>(nine));
  }
  if (i < used) {
    num.MulAddSmall(static_cast<uint32_t>(kTens64[used - i]),
                    static_cast<uint32_t>(DigitsValue(run + i, used - i)));
  }
  e = static_cast<int32_t>(exp10 + (count - used));
  sticky = used < count;
}

// An unsigned number of a few 64-bit words, for the exact decisions of the single
// format: its midpoints and the texts near them need at most about 420 bits.
struct SmallNum {
  static constexpr int32_t kWords = 8;
  uint64_t w[kWords] = {};
  int32_t size = 0;

  // this = this * m + add.
  void MulAdd(uint64_t m, uint64_t add) {
    U128 carry = add;
    for (int32_t i = 0; i < size; ++i) {
      const U128 t = static_cast<U128>(w[i]) * m + carry;
      w[i] = static_cast<uint64_t>(t);
      carry = t >> 64;
    }
    if (carry != 0) w[size++] = static_cast<uint64_t>(carry);
  }
  void MulPow5(int64_t k) {
    constexpr uint64_t kPow5To27 = 7450580596923828125ull;  // the largest below 2^63
    for (; k >= 27; k -= 27) MulAdd(kPow5To27, 0);
    uint64_t m = 1;
    for (; k > 0; --k) m *= 5;
    if (m != 1) MulAdd(m, 0);
  }
  int32_t BitLength() const { return size == 0 ? 0 : size * 64 - std::countl_zero(w[size - 1]); }
  void ShiftLeft(int32_t bits) {
    const int32_t words = bits / 64;
    const int32_t rest = bits % 64;
    const int32_t length = BitLength() + bits;
    const int32_t newSize = (length + 63) / 64;
    for (int32_t i = newSize - 1; i >= 0; --i) {
      const int32_t j = i - words;
      const uint64_t hi = j >= 0 && j < size ? w[j] : 0;
      const uint64_t lo = j - 1 >= 0 && j - 1 < size ? w[j - 1] : 0;
      w[i] = rest == 0 ? hi : hi << rest | lo >> (64 - rest);
    }
    size = newSize;
  }
};

// Compares a * 2^ea with b * 2^eb (both nonzero): -1, 0 or 1.
int32_t CompareScaled(SmallNum& a, int64_t ea, SmallNum& b, int64_t eb) {
  const int64_t la = a.BitLength() + ea;
  const int64_t lb = b.BitLength() + eb;
  if (la != lb) return la < lb ? -1 : 1;
  // Of equal length the shifted one is no longer than the other.
  if (ea > eb) a.ShiftLeft(static_cast<int32_t>(ea - eb));
  if (eb > ea) b.ShiftLeft(static_cast<int32_t>(eb - ea));
  for (int32_t i = a.size - 1; i >= 0; --i) {
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  }
  return 0;
}

// Significant digits a single text is compared with exactly in a few words; a longer
// one goes the way of the big integers.
constexpr int64_t kSingleExactDigits = 120;

// For the single format: the text's value rounded to lo or the next value up, whichever
// is nearer, from its digits compared exactly with the midpoint between them. Answers
// false, leaving *out, for a text of more than kSingleExactDigits significant digits.
bool SingleMidpointRound(const DecimalText& d, const Rounded& lo, Rounded* out) {
  SmallNum x;
  int64_t q = d.headExp;
  if (!d.cut) {
    x.w[0] = static_cast<uint64_t>(d.head);
    x.w[1] = static_cast<uint64_t>(d.head >> 64);
    x.size = x.w[1] != 0 ? 2 : 1;
  } else {
    const char* digits = nullptr;
    int64_t count = 0;
    SignificantDigits(d, &digits, &count, &q);
    if (count > kSingleExactDigits) return false;
    // The digits in one run, then added 19 at a time.
    char run[kSingleExactDigits];
    JoinDigits(d, digits, count, run);
    for (int64_t i = 0; i < count; i += 19) {
      const int64_t k = std::min<int64_t>(count - i, 19);
      x.MulAdd(kTens64[k], DigitsValue(run + i, k));
    }
  }
  // x * 10^q against (2c + 1) * 2^(u - 1), the powers of five moved to one side.
  SmallNum mid;
  mid.w[0] = 2 * lo.c + 1;
  mid.size = 1;
  if (q >= 0) {
    x.MulPow5(q);
  } else {
    mid.MulPow5(-q);
  }
  const int32_t cmp = CompareScaled(x, q, mid, lo.u - 1);
  *out = cmp > 0 || (cmp == 0 && (lo.c & 1) != 0) ? NextUp(lo, kSingleFormat) : lo;
  return true;
}

// The text's value rounded where the 128-bit product left it open (a, lo as it answered).
Rounded RoundTextExactly(const DecimalText& d, const BinFormat& f, Approx a, const Rounded& lo) {
  Rounded r;
  if (f.bits == kSingleFormat.bits && a == Approx::kNearMidpoint &&
      SingleMidpointRound(d, lo, &r)) {
    return r;
  }
  return RoundExactly(a, lo, f, [&d](BigUInt& num, int32_t& exp, bool& sticky) {
    TextDigits(d, num, exp, sticky);
  });
}

Rounded RoundText(const DecimalText& d, const BinFormat& f) {
  Rounded lo;
  const Approx a = ApproxRound(d.head, static_cast<int32_t>(d.headExp), d.cut, f, &lo);
  return a == Approx::kDecided ? lo : RoundTextExactly(d, f, a, lo);
}

// powers of ten a double or single holds exactly
constexpr double kDoubleTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr float kSingleTens[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Where head and the power of ten are both values of the format (head not cut), one
// operation of the format rounds once, correctly: *out is that value, and the answer
// true.
bool OneOperation(U128 head, int64_t e, const BinFormat& f, long double* out) {
  if (f.bits == 64 && (head >> 64) == 0 && e <= 27 && e >= -27) {
    *out = ExtTimesPowerOfTen(static_cast<long double>(static_cast<uint64_t>(head)),
                              static_cast<int32_t>(e));
    return true;
  }
  if (f.bits == 53 && head <= (1ull << 53) && e <= 22 && e >= -22) {
    auto v = static_cast<double>(static_cast<uint64_t>(head));
    *out = e >= 0 ? v * kDoubleTens[e] : v / kDoubleTens[-e];
    return true;
  }
  if (f.bits == 24 && head <= (1ull << 24) && e <= 10 && e >= -10) {
    auto v = static_cast<float>(static_cast<uint64_t>(head));
    *out = e >= 0 ? v * kSingleTens[e] : v / kSingleTens[-e];
    return true;
  }
  return false;
}

// The value of the text rounded to the format, as an extended value (which holds every
// single and double exactly, so that storing it rounds no further).
long double DecimalToBinary(const DecimalText& d, const BinFormat& f) {
  long double v = 0.0L;
  if (d.special == kDecExpNaN) return std::numeric_limits<long double>::quiet_NaN();
  if (d.special == kDecExpInf || (!d.zero && d.lead > f.leadMax)) {
    v = std::numeric_limits<long double>::infinity();
  } else if (!d.zero && d.lead >= f.leadMin && (d.cut || !OneOperation(d.head, d.headExp, f, &v))) {
    v = RoundedToExt(RoundText(d, f), f);
  }
  return d.sign == kDecSignNeg ? -v : v;
}

// Reads a whole single or double text (type kTypeFS or kTypeFD) into out along the fast
// paths, as the general path stores it: the format's bits, its infinity patterns.
// Answers false, storing nothing, for what is not plain number text (NaN, Inf, no
// number, more behind it).
bool FastReadReal(const char* text, const char* end, int32_t type, void* out) {
  DecimalText d;
  const char* e = ScanDecimalText(text, end, &d);
  if (e == nullptr || d.special != 0 || !OnlySpaces(e, end)) return false;
  const bool single = type == kTypeFS;
  const BinFormat& f = single ? kSingleFormat : kDoubleFormat;
  const bool negative = d.sign == kDecSignNeg;
  Rounded r{0, f.qmin};
  if (d.zero || d.lead < f.leadMin) {
    // zero
  } else if (d.lead > f.leadMax) {
    r.u = f.qmax + 1;
  } else if (!d.cut && d.head <= (1ull << f.bits) && d.headExp >= -22 && d.headExp <= 22 &&
             (!single || (d.headExp >= -10 && d.headExp <= 10))) {
    // Both operands are values of the format: one operation rounds once.
    const auto w = static_cast<uint64_t>(d.head);
    const auto k = static_cast<int32_t>(d.headExp);
    if (single) {
      float v =
          k >= 0 ? static_cast<float>(w) * kSingleTens[k] : static_cast<float>(w) / kSingleTens[-k];
      if (negative) v = -v;
      std::memcpy(out, &v, sizeof v);
    } else {
      double v = k >= 0 ? static_cast<double>(w) * kDoubleTens[k]
                        : static_cast<double>(w) / kDoubleTens[-k];
      if (negative) v = -v;
      std::memcpy(out, &v, sizeof v);
    }
    return true;
  } else {
    r = RoundText(d, f);
  }
  // c * 2^u: a normal value has the top bit of c set, a subnormal the smallest u.
  const bool inf = r.u > f.qmax;
  const bool normal = (r.c >> (f.bits - 1)) != 0;
  const uint64_t biased = normal ? static_cast<uint64_t>(r.u - f.qmin + 1) : 0;
  const uint64_t fraction = r.c & ((1ull << (f.bits - 1)) - 1);
  if (single) {
    auto bits = static_cast<uint32_t>(biased << 23 | fraction) | (negative ? 0x80000000u : 0);
    if (inf) bits = negative ? gSupportNum.infNegS : gSupportNum.infPosS;
    std::memcpy(out, &bits, sizeof bits);
  } else {
    uint64_t bits = biased << 52 | fraction | (negative ? 1ull << 63 : 0);
    if (inf) bits = negative ? gSupportNum.infNegD : gSupportNum.infPosD;
    std::memcpy(out, &bits, sizeof bits);
  }
  return true;
}

// Reads one part of a complex text (or a floating text) at *p: its number text, with
// all its digits, rounded to the format. Answers false when there is no number text.
bool ReadPart(const char** p, const char* end, const BinFormat& f, long double* v) {
  DecimalText d;
  const char* e = ScanDecimalText(*p, end, &d);
  if (e == nullptr) return false;
  *v = DecimalToBinary(d, f);
  *p = e;
  return true;
}

bool IsLetterI(const char* p, const char* end) { return p < end && Lower(*p) == 'i'; }

// The four complex forms; answers false when the text is none of them.
bool ReadComplex(const char* p, const char* end, const BinFormat& f, long double* re,
                 long double* im) {
  long double x = 0.0L;
  long double y = 0.0L;
  if (!ReadPart(&p, end, f, &x)) return false;
  p = SkipSpaces(p, end);
  if (p == end) {
    *re = x;
    *im = 0.0L;
    return true;
  }
  if (MatchWord(p, end, "arg")) {
    p += 3;
    if (!ReadPart(&p, end, kExtendedFormat, &y) || !OnlySpaces(p, end)) return false;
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
  if (!ReadPart(&p, end, f, &y)) return false;
  p = SkipSpaces(p, end);
  if (!IsLetterI(p, end) || !OnlySpaces(p + 1, end)) return false;
  *re = x;
  *im = negate ? -y : y;
  return true;
}

}  // namespace

int32_t ScanInt(const char** cursor, int32_t len) {
  const char* p = *cursor;
  const char* end = p + (len > 0 ? len : 0);
  while (p < end && *p == ' ') ++p;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  uint32_t v = 0;
  while (p < end && *p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  *cursor = p;
  return static_cast<int32_t>(negative ? 0u - v : v);
}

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
  // The digits as an integer, a nibble above 9 counting with its value (as the packed
  // load reads it): at most 15 * (10^18 - 1) / 9, inside 64 bits.
  uint64_t n = 0;
  int32_t count = 0;
  for (int32_t i = kKeptDigits / 2 - 1; i >= 0; --i) {
    for (int32_t nibble : {rec->m[i] >> 4, rec->m[i] & 0xF}) {
      n = n * 10 + static_cast<uint64_t>(nibble);
      if (n != 0) ++count;
    }
  }
  bool negative = (rec->sign & kDecSignNeg) != 0;
  long double v = 0.0L;
  int64_t lead = rec->exp + count - 1;
  if (n != 0 && lead > kExtendedFormat.leadMax) {
    v = std::numeric_limits<long double>::infinity();
  } else if (n != 0 && lead >= kExtendedFormat.leadMin &&
             !OneOperation(n, rec->exp, kExtendedFormat, &v)) {
    const int32_t e = rec->exp;
    auto load = [n, e](BigUInt& num, int32_t& exp, bool& sticky) {
      num.Set(n);
      exp = e;
      sticky = false;
    };
    v = RoundedToExt(RoundDecimal(n, e, false, kExtendedFormat, load), kExtendedFormat);
  }
  return negative ? -v : v;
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
  if (cls == kClassFloat && (typeCode & 0xF) != kTypeFX &&
      FastReadReal(text, end, typeCode & 0xF, out)) {
    return 1;
  }
  if (cls == kClassFloat) {
    const char* p = text;
    x.count = 1;
    ok = ReadPart(&p, end, FormatOfType(typeCode), &x.re) && OnlySpaces(p, end);
    if (!ok) x.re = nan;
  } else if (cls == kClassComplex) {
    x.count = 2;
    ok = ReadComplex(text, end, FormatOfType(typeCode), &x.re, &x.im);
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
  if (!ReadPart(&p, p + (len > 0 ? len : 0), kExtendedFormat, out)) return 0;
  *cursor = p;
  return 1;
}

int32_t ScanNum(const char** cursor, int32_t len, int32_t typeCode, void* out) {
  ExtValue x;
  x.count = 1;
  // Without number text the value is 0, stored like any other: the answer is the store's.
  ScanExt(cursor, len, &x.re);
  return StoreExtAsNum(x, typeCode, out);
}
