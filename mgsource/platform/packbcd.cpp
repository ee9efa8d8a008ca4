#include "platform/packbcd.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/bigint.h"

namespace {

// 10^18 - 1, the largest magnitude 18 packed digits hold (exact in extended precision).
constexpr long double kPackedDecMax = 999999999999999999.0L;

// log2 10 split so that k * kLog2TenHi is exact for |k| < 2^14: the high part has 40
// significant bits, the low part carries the next 64.
constexpr long double kLog2TenHi = 3.32192809488697093911468982696533203125L;
constexpr long double kLog2TenLo = 3.91408755629602524058144614831393024581e-13L;

// 10^0 to 10^27, exact: 10^27 = 2^27 * 5^27 and 5^27 < 2^64.
constexpr int32_t kExactMax = 27;
constexpr int32_t kExtBias = 16383;
constexpr auto kExactTens = [] {
  std::array<long double, kExactMax + 1> t{};
  t[0] = 1.0L;
  for (int32_t i = 1; i <= kExactMax; ++i) t[i] = t[i - 1] * 10.0L;
  return t;
}();

}  // namespace

long double RoundHalfEvenExt(long double x) {
  if (!std::isfinite(x)) return x;
  long double t = std::trunc(x);  // from 2^63 on every value is already an integer
  long double frac = x - t;       // exact
  long double away = std::signbit(x) ? -1.0L : 1.0L;
  long double half = std::fabs(frac);
  // A fraction of one half leaves |t| below 2^63, where its parity is that of an integer.
  if (half > 0.5L || (half == 0.5L && (static_cast<int64_t>(t) & 1) != 0)) t += away;
  return t;
}

void PackedDecStore(long double x, uint8_t* out) {
  long double r = RoundHalfEvenExt(x);
  if (!(std::fabs(r) <= kPackedDecMax)) {
    PackedDecStoreUInt(~0ull, false, out);  // the indefinite pattern
    return;
  }
  PackedDecStoreUInt(static_cast<uint64_t>(std::fabs(r)), std::signbit(r), out);
}

void PackedDecStoreUInt(uint64_t n, bool negative, uint8_t* out) {
  if (n > static_cast<uint64_t>(kPackedDecMax)) {
    std::memset(out, 0, kPackedDecSize);
    out[7] = 0xC0;
    out[8] = 0xFF;
    out[9] = 0xFF;
    return;
  }
  // Two digits a step: the byte of each value 0 to 99.
  static constexpr auto kPairs = [] {
    std::array<uint8_t, 100> t{};
    for (int32_t i = 0; i < 100; ++i) t[i] = static_cast<uint8_t>(i % 10 | (i / 10) << 4);
    return t;
  }();
  // Digits 0 to 8 and 9 to 17 as two 32-bit halves, worked on side by side.
  auto lo = static_cast<uint32_t>(n % 1000000000u);
  auto hi = static_cast<uint32_t>(n / 1000000000u);
  const uint32_t digit9 = hi % 10;
  hi /= 10;
  for (int32_t i = 0; i < 4; ++i) {
    out[i] = kPairs[lo % 100];
    out[5 + i] = kPairs[hi % 100];
    lo /= 100;
    hi /= 100;
  }
  out[4] = static_cast<uint8_t>(lo | digit9 << 4);
  out[9] = negative ? 0x80 : 0;
}

long double PackedDecLoad(const uint8_t* in) {
  // Nine digit pairs of at most 15 * 16 + 15 fit an unsigned 64-bit sum exactly.
  uint64_t n = 0;
  for (int32_t i = kPackedDecDigits / 2 - 1; i >= 0; --i) {
    n = n * 10 + (in[i] >> 4);
    n = n * 10 + (in[i] & 0xF);
  }
  long double v = static_cast<long double>(n);
  return (in[9] & 0x80) ? -v : v;
}

long double ExtPowerOfTen(int32_t k) {
  if (k > 5000) return std::numeric_limits<long double>::infinity();
  if (k < -5000) return 0.0L;
  // k * log2 10 = whole + frac: the high product is exact, so the integer part is split
  // off without error and only the small fraction carries rounding.
  long double hi = static_cast<long double>(k) * kLog2TenHi;
  long double whole = std::floor(hi);
  long double frac = (hi - whole) + static_cast<long double>(k) * kLog2TenLo;
  return std::ldexp(std::exp2(frac), static_cast<int>(whole));
}

namespace {

// ExtPowerOfTen(k) for |k| <= 4000, each computed once on first use: the exponential
// is the slow part of scaling.
long double CachedPowerOfTen(int32_t k) {
  constexpr int32_t kRange = 4000;
  static long double powers[2 * kRange + 1];
  static bool ready[2 * kRange + 1];
  if (k < -kRange || k > kRange) return ExtPowerOfTen(k);
  int32_t i = k + kRange;
  if (!ready[i]) {
    powers[i] = ExtPowerOfTen(k);
    ready[i] = true;
  }
  return powers[i];
}

int32_t ExactFloorLog10Slow(long double x);

}  // namespace

long double ExtTimesPowerOfTen(long double x, int32_t k) {
  constexpr int32_t kStep = 4000;
  const auto& exact = kExactTens;
  if (k >= 0 && k <= kExactMax) return x * exact[k];
  if (k < 0 && k >= -kExactMax) return x / exact[-k];
  if (k > kStep) return (x * CachedPowerOfTen(kStep)) * CachedPowerOfTen(k - kStep);
  if (k < -kStep) return (x * CachedPowerOfTen(-kStep)) * CachedPowerOfTen(k + kStep);
  return x * CachedPowerOfTen(k);
}

long double ExtPowerOfTwo(int32_t q) {
  long double p = 0.0L;
  uint64_t m = 1ull << 63;
  auto se = static_cast<uint16_t>(q + kExtBias);
  std::memcpy(&p, &m, sizeof m);
  std::memcpy(reinterpret_cast<char*>(&p) + 8, &se, sizeof se);
  return p;
}

int32_t ExtFloorLog10(long double x) {
  return static_cast<int32_t>(std::floor(std::log10(std::fabs(x))));
}

int32_t ExtExactFloorLog10(long double x) {
  uint64_t m = 0;
  int32_t q = 0;
  ExtSplit(x, &m, &q);
  // |x| lies in [2^e2, 2^(e2 + 1)), so its decimal logarithm's floor is k - 1 or k with
  // k - 1 = floor(e2 log10 2), taken with a 64-bit fraction of log10 2 (exact for every
  // e2 of the format); it is k when |x| >= 10^k.
  constexpr int64_t kLog10TwoFrac = 5553023288523357132ll;  // floor(2^64 log10 2)
  int32_t e2 = q + 63 - std::countl_zero(m);
  auto k = static_cast<int32_t>((static_cast<__int128>(e2) * kLog10TwoFrac) >> 64) + 1;
  long double a = std::fabs(x);
  if (k >= 0 && k <= kExactMax) return a >= kExactTens[k] ? k : k - 1;
  // Elsewhere 10^k is not an extended value and the cached power lies within one unit of
  // the last place of it: a value other than the power itself is on the same side of
  // both. Near the ends of the range the power may leave the normal values.
  if (k > -4900 && k < 4900) {
    long double p = CachedPowerOfTen(k);
    if (a != p) return a > p ? k : k - 1;
  }
  return ExactFloorLog10Slow(x);
}

namespace {

int32_t ExactFloorLog10Slow(long double x) {
  long double l = std::log10(std::fabs(x));
  long double whole = std::floor(l);
  long double frac = l - whole;
  // The logarithm is good to a few units of its last place, far inside this margin.
  constexpr long double kMargin = 1e-9L;
  if (frac > kMargin && frac < 1.0L - kMargin) return static_cast<int32_t>(whole);
  int32_t k = static_cast<int32_t>(std::round(l));
  uint64_t m = 0;
  int32_t q = 0;
  ExtSplit(x, &m, &q);
  // |x| >= 10^k: m * 2^q against 5^k * 2^k, both sides times 5^-k when k < 0.
  BigUInt one(1);
  BigUInt a(m);
  if (k >= 0) return BigUInt::CompareScaled(a, q, BigUInt::PowerOfFive(k), k) >= 0 ? k : k - 1;
  a.CopyFrom(BigUInt::PowerOfFive(-k));
  a.MulU64(m);
  return BigUInt::CompareScaled(a, q - k, one, 0) >= 0 ? k : k - 1;
}

}  // namespace
