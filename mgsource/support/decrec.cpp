#include "support/decrec.h"

#include <array>
#include <cmath>
#include <cstring>

#include "platform/bigint.h"
#include "platform/packbcd.h"
#include "support/report.h"

SupportNumState gSupportNum;

namespace {

constexpr int32_t kTopPosition = 17;  // the highest digit position of m
constexpr int32_t kFixedMaxDigits = 60;
constexpr int32_t kMinCode = -64;
constexpr int32_t kMaxCode = 17;

void BuildTenPowers(SupportNumState& s) {
  s.tenPowers[0] = 1.0L;
  s.tenPowers[1] = ExtPowerOfTen(1);
  for (int32_t i = 2; i < kTenPowerCount; ++i)
    s.tenPowers[i] = s.tenPowers[i - 1] * s.tenPowers[i - 1];
  s.tenPowersReady = 1;
}

// |x| * 10^k rounded to an integer, ties to even, from the value's bits: m * 2^q * 10^k
// as a quotient of big integers, taken to two bits below the point and a remainder flag.
uint64_t RoundScaledExact(long double x, int32_t k) {
  uint64_t m = 0;
  int32_t q = 0;
  ExtSplit(x, &m, &q);
  BigUInt num;
  BigUInt den(1);
  if (k >= 0) {
    num.CopyFrom(BigUInt::PowerOfFive(k));
    num.MulU64(m);
  } else {
    num.Set(m);
    den.CopyFrom(BigUInt::PowerOfFive(-k));
  }
  bool inexact = false;
  auto quarters = static_cast<uint64_t>(BigUInt::DivShifted(num, den, q + k + 2, &inexact));
  uint64_t n = quarters >> 2;
  bool half = (quarters & 2) != 0;
  bool below = (quarters & 1) != 0 || inexact;  // anything below the half
  if (half && (below || (n & 1) != 0)) ++n;
  return n;
}

// |x| * 10^k rounded to an integer, ties to even, for a result of at most 10^19. The
// product of x's 64 bits and the first 128 of 5^k decides unless the value lies within
// its error bound of a half; there the value's bits decide.
uint64_t RoundScaled(long double x, int32_t k) {
  using U128 = unsigned __int128;
  if (k < -kPow5ApproxMax || k > kPow5ApproxMax) return RoundScaledExact(x, k);
  uint64_t m = 0;
  int32_t q = 0;
  ExtSplit(x, &m, &q);
  const Pow5Approx p = ApproxPowerOfFive(k);
  // m * t in 192 bits, its upper 128 in h: |x| * 10^k = (h + r) * 2^-s with r in [0, 1)
  // for an exact power, else below h + 1 + m * err / 2^64 <= h + 7.
  constexpr U128 kLow64 = ~static_cast<uint64_t>(0);
  const U128 low = static_cast<U128>(m) * static_cast<uint64_t>(p.t & kLow64);
  const U128 h = static_cast<U128>(m) * static_cast<uint64_t>(p.t >> 64) + (low >> 64);
  const bool restBits = (low & kLow64) != 0;
  const int32_t s = -(p.exp2 + q + k + 64);
  if (s >= 130) return 0;  // below a quarter
  if (s < 64 || s > 127) return RoundScaledExact(x, k);
  const U128 one = 1;
  const U128 rest = h & ((one << s) - 1);
  const U128 half = one << (s - 1);
  auto n = static_cast<uint64_t>(h >> s);
  if (p.err == 0) {
    return rest > half || (rest == half && (restBits || (n & 1) != 0)) ? n + 1 : n;
  }
  if (rest > half) return n + 1;  // up to 7 more rounds to n + 1 as well
  if (rest + 7 < half) return n;
  return RoundScaledExact(x, k);
}

void SetZeroRec(int32_t n, DecRec* rec) {
  std::memset(rec->m, 0, sizeof rec->m);
  rec->sign = 0;
  rec->mdigits = static_cast<int16_t>(n >= 1 ? n - 1 : -n);
  rec->exp = static_cast<int16_t>(-rec->mdigits);
}

// The scaled integer has mdigits + 1 digits, or one more when rounding carried into a new
// digit (at 18 digits it then does not fit the packed store), or none when a value below
// one unit of the last decimal rounded to 0 (the 9 put there prints as the same 0s). Only
// the byte holding position mdigits is looked at.
void CorrectDigitCount(long double x, DecRec* rec) {
  int32_t md = rec->mdigits;
  uint8_t& b = rec->m[md / 2];
  if (md % 2 == 1) {
    if (b >= 0xF0 || b == 0) {
      std::memset(rec->m, 0, sizeof rec->m);
      rec->m[md / 2] = 0x10;
      rec->sign = std::signbit(x) ? kDecSignNeg : 0;
      rec->exp = static_cast<int16_t>(rec->exp + 1);
    } else if ((b >> 4) == 0) {
      b = static_cast<uint8_t>(b | 0x90);
      rec->exp = static_cast<int16_t>(rec->exp - 1);
    }
  } else if ((b & 0x0F) == 0) {
    if ((b >> 4) != 0) {
      b = static_cast<uint8_t>(b | 0x01);
      rec->exp = static_cast<int16_t>(rec->exp + 1);
    } else {
      b = static_cast<uint8_t>(b | 0x09);
      rec->exp = static_cast<int16_t>(rec->exp - 1);
    }
  }
}

// Lays out the digits of one record; every digit read goes through Digit(), which
// checks it and gives 0 for positions the record does not hold.
class DecWriter {
 public:
  // fault and line name the assertion report of a bad digit.
  DecWriter(const DecRec* rec, char* dst, const char* fault, int32_t line)
      : rec_(rec), dst_(dst), fault_(fault), line_(line), pos_(rec->mdigits) {}

  void Put(char c) { dst_[len_++] = c; }
  // The digit at the current position as a character; the position moves down.
  char NextDigit() { return static_cast<char>('0' + Digit(pos_--)); }
  void PutDigits(int32_t count) {
    for (int32_t i = 0; i < count; ++i) Put(NextDigit());
  }
  int32_t Length() const { return len_; }

 private:
  int32_t Digit(int32_t pos) const {
    if (pos < 0 || pos > kTopPosition) return 0;
    uint8_t b = rec_->m[pos / 2];
    int32_t d = pos % 2 ? b >> 4 : b & 0x0F;
    if (d > 9) BadRecord();
    return d;
  }
  [[noreturn]] void BadRecord() const {
    const uint8_t* m = rec_->m;
    MsgPrintf("sign %d, exp %d, mdigits %d, m %x %x %x %x %x %x %x %x %x", rec_->sign, rec_->exp,
              rec_->mdigits, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
    ReportAssert(__FILE__, line_, fault_);
  }

  const DecRec* rec_;
  char* dst_;
  const char* fault_;
  int32_t line_;
  int32_t pos_;
  int32_t len_ = 0;
};

// The 18 digits of m as characters, the highest position first, when every nibble is a
// decimal digit.
bool UnpackDigits(const DecRec* rec, char* out) {
  static constexpr auto kPairs = [] {
    std::array<std::array<char, 2>, 256> t{};
    for (int32_t b = 0; b < 256; ++b)
      t[b] = {static_cast<char>('0' + (b >> 4)), static_cast<char>('0' + (b & 0xF))};
    return t;
  }();
  bool valid = true;
  for (int32_t i = 0; i < kTopPosition / 2 + 1; ++i) {
    uint8_t b = rec->m[kTopPosition / 2 - i];
    valid = valid && (b & 0x0F) <= 9 && (b >> 4) <= 9;
    std::memcpy(out + 2 * i, kPairs[b].data(), 2);
  }
  return valid;
}

int32_t WriteExponentForm(const DecRec* rec, int32_t n, int32_t e, char* dst) {
  DecWriter w(rec, dst, "bad pdr, exp fmt", __LINE__);
  char digits18[kTopPosition + 1];
  if (rec->mdigits <= kTopPosition && rec->mdigits >= n - 1 && UnpackDigits(rec, digits18)) {
    // Every digit printed lies in the record and is valid: copied as they are.
    const char* top = digits18 + kTopPosition - rec->mdigits;
    w.Put(top[0]);
    if (n > 1) {
      w.Put(gSupportNum.decimalSep);
      for (int32_t i = 1; i < n; ++i) w.Put(top[i]);
    }
  } else {
    w.Put(w.NextDigit());
    if (n > 1) {
      w.Put(gSupportNum.decimalSep);
      w.PutDigits(n - 1);
    }
  }
  w.Put('E');
  w.Put(e < 0 ? '-' : '+');
  char digits[12];
  uint32_t mag = e < 0 ? 0u - static_cast<uint32_t>(e) : static_cast<uint32_t>(e);
  int32_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  while (count > 0) w.Put(digits[--count]);
  return w.Length();
}

int32_t WriteFixedForm(const DecRec* rec, int32_t d, int32_t e, char* dst) {
  if (e >= 0) {
    DecWriter w(rec, dst, "bad pdr, dec fmt", __LINE__);
    bool any = false;
    for (int32_t i = 0; i <= e; ++i) {
      char c = w.NextDigit();
      if (c != '0' || any) {
        w.Put(c);
        any = true;
      }
    }
    if (!any) w.Put('0');
    if (d > 0) {
      w.Put(gSupportNum.decimalSep);
      w.PutDigits(d);
    }
    return w.Length();
  }
  DecWriter w(rec, dst, "bad pdr, dec fmt, exp < 0", __LINE__);
  w.Put('0');
  if (d == 0) return w.Length();
  w.Put(gSupportNum.decimalSep);
  int32_t z = -e - 1 < d ? -e - 1 : d;
  for (int32_t i = 0; i < z; ++i) w.Put('0');
  w.PutDigits(d - z);
  return w.Length();
}

}  // namespace

void SupportInit() {
  gSupportNum.decimalSep = '.';
  BuildTenPowers(gSupportNum);
  gSupportNum.infPosS = 0x7F800000u;
  gSupportNum.infNegS = 0xFF800000u;
  gSupportNum.infPosD = 0x7FF0000000000000ull;
  gSupportNum.infNegD = 0xFFF0000000000000ull;
}

const long double* SupportTenPowers() {
  if (!gSupportNum.tenPowersReady) BuildTenPowers(gSupportNum);
  return gSupportNum.tenPowers;
}

void ExtToDecRec(long double x, int32_t n, DecRec* rec) {
  if (std::isinf(x)) {
    rec->exp = kDecExpInf;
    rec->sign = x < 0 ? kDecSignNeg : 0;
    return;
  }
  if (std::isnan(x)) {
    rec->exp = kDecExpNaN;
    rec->sign = 0;
    return;
  }
  if (n > kTopPosition + 1) n = kTopPosition + 1;
  if (n < kMinCode) n = kMinCode;
  if (x == 0.0L) return SetZeroRec(n, rec);
  int32_t e10 = ExtExactFloorLog10(x);
  int32_t md = 0;
  int32_t exp = 0;
  if (n >= 1) {
    md = n - 1;
    exp = e10 - md;
  } else {
    int32_t d = -n;
    int32_t t = e10 + d;
    if (t < -1) return SetZeroRec(n, rec);
    if (t == -1) {
      md = 0;  // the value may still round up to one unit of the last decimal
      exp = -d;
    } else {
      md = t < kTopPosition ? t : kTopPosition;
      exp = e10 - md;
    }
  }
  rec->mdigits = static_cast<int16_t>(md);
  rec->exp = static_cast<int16_t>(exp);
  // The rounded integer keeps the sign of x, also when it is 0.
  PackedDecStoreUInt(RoundScaled(x, -exp), std::signbit(x), rec->m);  // m and sign: 0 to 9
  CorrectDigitCount(x, rec);
}

int32_t DecRecToText(const DecRec* rec, int32_t n, char* dst) {
  if (rec->exp == kDecExpNaN) {
    std::memcpy(dst, "NaN", 3);
    return 3;
  }
  int32_t len = 0;
  if (rec->sign == kDecSignNeg) dst[len++] = '-';
  if (rec->exp == kDecExpInf) {
    std::memcpy(dst + len, "Inf", 3);
    return len + 3;
  }
  int32_t e = rec->exp + rec->mdigits;
  if (n < kMinCode) n = kMinCode;
  if (n > kMaxCode) n = kMaxCode;
  if (n <= 0 && e - n > kFixedMaxDigits) {
    n = rec->mdigits < kMaxCode ? rec->mdigits : kMaxCode;
    if (n < 1) n = 1;
  }
  if (n >= 1) return len + WriteExponentForm(rec, n, e, dst + len);
  return len + WriteFixedForm(rec, -n, e, dst + len);
}
