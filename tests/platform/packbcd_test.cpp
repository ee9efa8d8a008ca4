// Tests of the packed-decimal store and load and the extended-precision helpers.
#include "platform/packbcd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/bigint.h"

namespace {

std::string Hex(const uint8_t* b) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (int i = kPackedDecSize - 1; i >= 0; --i) {
    s += kDigits[b[i] >> 4];
    s += kDigits[b[i] & 0xF];
  }
  return s;
}

std::string Stored(long double x) {
  uint8_t b[kPackedDecSize];
  std::memset(b, 0x5A, sizeof b);
  PackedDecStore(x, b);
  return Hex(b);
}

TEST(PackedDecTest, StoreRoundsHalfToEvenAndKeepsSign) {
  const long double inf = std::numeric_limits<long double>::infinity();
  const char* indefinite = "FFFFC000000000000000";
  struct {
    long double x;
    const char* bytes;  // byte 9 (sign) first
  } cases[] = {
      {0.0L, "00000000000000000000"},
      {1234.0L, "00000000000000001234"},
      {-1234.0L, "80000000000000001234"},
      {2.5L, "00000000000000000002"},
      {3.5L, "00000000000000000004"},
      {-2.5L, "80000000000000000002"},
      {2.5000000000000000005L, "00000000000000000003"},
      {-0.3L, "80000000000000000000"},  // rounds to zero, keeps its sign like the x87
      {999999999999999999.0L, "00999999999999999999"},
      {999999999999999999.5L, indefinite},  // rounds to 10^18: one digit too many
      {1e18L, indefinite},
      {-1e30L, indefinite},
      {inf, indefinite},
      {-inf, indefinite},
      {std::numeric_limits<long double>::quiet_NaN(), indefinite},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Stored(c.x), c.bytes) << static_cast<double>(c.x);
  }
}

TEST(PackedDecTest, LoadReadsWhatStoreWrote) {
  for (long double x : {0.0L, 7.0L, -42.0L, 123456789012345678.0L, -999999999999999999.0L}) {
    uint8_t b[kPackedDecSize];
    PackedDecStore(x, b);
    EXPECT_EQ(PackedDecLoad(b), x);
  }
  uint8_t negZero[kPackedDecSize] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
  EXPECT_TRUE(std::signbit(PackedDecLoad(negZero)));
}

TEST(ExtPowerOfTenTest, ExactWhereRepresentableAndCloseElsewhere) {
  long double p = 1.0L;
  for (int k = 0; k <= 27; ++k) {  // 10^27 = 2^27 * 5^27 and 5^27 < 2^64: exact
    EXPECT_EQ(ExtPowerOfTen(k), p) << k;
    p *= 10.0L;
  }
  // Against the library's correctly rounded decimal conversion of the same power.
  for (int k : {-4900, -400, -300, -28, -1, 28, 100, 308, 1000, 4900}) {
    char text[16];
    std::snprintf(text, sizeof text, "1e%d", k);
    long double want = std::strtold(text, nullptr);
    EXPECT_LT(static_cast<double>(std::fabs(ExtPowerOfTen(k) / want - 1.0L)), 1e-18) << k;
  }
  EXPECT_TRUE(std::isinf(ExtPowerOfTen(5001)));
  EXPECT_EQ(ExtPowerOfTen(-5001), 0.0L);
}

TEST(ExtPowerOfTenTest, FloorLog10) {
  EXPECT_EQ(ExtFloorLog10(1.0L), 0);
  EXPECT_EQ(ExtFloorLog10(999.0L), 2);
  EXPECT_EQ(ExtFloorLog10(1000.0L), 3);
  EXPECT_EQ(ExtFloorLog10(-0.5L), -1);
  EXPECT_EQ(ExtFloorLog10(1e-300L), -300);
}

// The fast paths of the conversions take ExtPowerOfTen to be within one unit of the last
// place of the exact power: check every power that is a normal extended value.
TEST(ExtPowerOfTenTest, WithinOneUnitOfTheExactPowerEverywhere) {
  double worst = 0;
  for (int32_t k = -4931; k <= 4932; ++k) {
    uint64_t m = 0;
    int32_t q = 0;
    ExtSplit(ExtPowerOfTen(k), &m, &q);
    // 10^k / 2^q to 8 bits below the point, against m.
    BigUInt num(1);
    BigUInt den(1);
    if (k >= 0) {
      num.CopyFrom(BigUInt::PowerOfFive(k));
    } else {
      den.CopyFrom(BigUInt::PowerOfFive(-k));
    }
    bool inexact = false;
    unsigned __int128 exact = BigUInt::DivShifted(num, den, k - q + 8, &inexact);
    auto diff = static_cast<__int128>((static_cast<unsigned __int128>(m) << 8) - exact);
    double ulps = static_cast<double>(diff < 0 ? -diff : diff) / 256.0;
    if (ulps > worst) worst = ulps;
    ASSERT_LE(ulps, 1.0) << k;
  }
  std::printf("largest error of ExtPowerOfTen: %.3f units of the last place\n", worst);
}

TEST(ExtPowerOfTenTest, ScaledProductsAgainstTheLibrary) {
  // Within the stated bound of the correctly rounded product, also beyond the two-step
  // limit of 10^4000 and at the exact small powers.
  for (int32_t k : {-4960, -4100, -300, -27, -1, 0, 5, 27, 28, 400, 4100, 4920}) {
    long double x = k < -4931 ? 0x1p16000L : 1.2345678901234567891L;
    char text[64];
    std::snprintf(text, sizeof text, "%.30Le", x);
    std::string s = text;
    s = s.substr(0, s.find('e')) + "e" + std::to_string(std::stoi(s.substr(s.find('e') + 1)) + k);
    long double want = std::strtold(s.c_str(), nullptr);
    long double got = ExtTimesPowerOfTen(x, k);
    EXPECT_LE(std::fabs(got / want - 1.0L), kExtScaleMaxRelErr) << k;
  }
}

TEST(ExtPowerOfTenTest, ExactFloorLog10AtEveryPowerOfTen) {
  // The nearest extended value to 10^k may lie on either side of it; its neighbours lie
  // on known sides.
  for (int32_t k = -4950; k <= 4932; ++k) {
    char text[16];
    std::snprintf(text, sizeof text, "1e%d", k);
    long double p = std::strtold(text, nullptr);
    long double below = std::nextafter(p, 0.0L);
    long double above = std::nextafter(p, HUGE_VALL);
    // Whether p itself is below 10^k: its 30-digit text starts with 9.
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.30Le", p);
    int32_t atP = digits[0] == '9' ? k - 1 : k;
    ASSERT_EQ(ExtExactFloorLog10(p), atP) << k;
    ASSERT_EQ(ExtExactFloorLog10(-below), k - 1) << k;
    if (std::isfinite(above)) {
      ASSERT_EQ(ExtExactFloorLog10(above), k) << k;
    }
  }
  EXPECT_EQ(ExtExactFloorLog10(1e-300L), -301);  // 9.99...97e-301
  EXPECT_EQ(ExtExactFloorLog10(1000.0L), 3);
  EXPECT_EQ(ExtExactFloorLog10(999.0L), 2);
  EXPECT_EQ(ExtExactFloorLog10(0x1p-16445L), -4951);
  EXPECT_EQ(ExtExactFloorLog10(std::numeric_limits<long double>::max()), 4932);
}

}  // namespace
