// Tests of the packed-decimal store and load and the extended-precision helpers.
#include "platform/packbcd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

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

}  // namespace
