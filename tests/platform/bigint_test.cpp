// Tests of the big integers behind the exact number conversions.
#include "platform/bigint.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

unsigned __int128 Div(uint64_t num, int32_t shift, uint64_t den, bool* inexact) {
  BigUInt n(num);
  BigUInt d(den);
  return BigUInt::DivShifted(n, d, shift, inexact);
}

TEST(BigUIntTest, DivisionAgainstMachineArithmetic) {
  struct {
    uint64_t num;
    int32_t shift;
    uint64_t den;
  } cases[] = {
      {1000, 0, 7},
      {1, 100, 3},  // 2^100 / 3: a three-limb quotient
      {0xFFFFFFFFFFFFFFFFull, 40, 0xFFFFFFFFFFFFFFFFull},
      {0xFFFFFFFFFFFFFFFFull, 60, 0x100000001ull},  // two-limb divisor, long quotient
      {0x8000000000000000ull, 63, 0x8000000000000001ull},
      {12345, -3, 1},  // a negative shift moves the divisor
      {5, 0, 9},       // quotient 0, remainder left
      {0, 10, 9},
  };
  for (const auto& c : cases) {
    unsigned __int128 n = c.num;
    unsigned __int128 d = c.den;
    if (c.shift >= 0) {
      n <<= c.shift;
    } else {
      d <<= -c.shift;
    }
    bool inexact = true;
    unsigned __int128 q = Div(c.num, c.shift, c.den, &inexact);
    EXPECT_TRUE(q == n / d) << c.num << " " << c.shift << " " << c.den;
    EXPECT_EQ(inexact, n % d != 0) << c.num << " " << c.shift << " " << c.den;
  }
}

TEST(BigUIntTest, PowersOfFiveDividedBack) {
  // 5^k * 2^s / 5^(k - 20) is exactly 5^20 * 2^s, whatever the sizes of the operands.
  for (int32_t k : {20, 27, 28, 100, 1000, 16000}) {
    for (int32_t s : {0, 7, 33}) {
      BigUInt num(1);
      num.MulPow5(k);
      BigUInt den;
      den.CopyFrom(BigUInt::PowerOfFive(k - 20));
      bool inexact = true;
      unsigned __int128 q = BigUInt::DivShifted(num, den, s, &inexact);
      EXPECT_TRUE(q == static_cast<unsigned __int128>(95367431640625ull) << s) << k << " " << s;
      EXPECT_FALSE(inexact) << k;
    }
  }
  // One more in the numerator leaves a remainder and the same quotient.
  BigUInt num(1);
  num.MulPow5(300);
  num.MulAddSmall(1, 1);
  BigUInt den;
  den.CopyFrom(BigUInt::PowerOfFive(299));
  bool inexact = false;
  EXPECT_TRUE(BigUInt::DivShifted(num, den, 0, &inexact) == 5);
  EXPECT_TRUE(inexact);
}

TEST(BigUIntTest, CompareScaled) {
  BigUInt three(3);
  BigUInt six(6);
  BigUInt zero(0);
  EXPECT_EQ(BigUInt::CompareScaled(three, 1, six, 0), 0);
  EXPECT_EQ(BigUInt::CompareScaled(three, 0, six, 0), -1);
  EXPECT_EQ(BigUInt::CompareScaled(six, -1, three, 0), 0);
  EXPECT_EQ(BigUInt::CompareScaled(three, 100, six, 99), 0);
  EXPECT_EQ(BigUInt::CompareScaled(three, 101, six, 99), 1);
  EXPECT_EQ(BigUInt::CompareScaled(zero, 5, three, 0), -1);
  // Equal bit lengths, differing only in a low limb after the shift.
  BigUInt a(0xFFFFFFFF00000001ull);
  BigUInt b(0xFFFFFFFF00000002ull);
  EXPECT_EQ(BigUInt::CompareScaled(a, 77, b, 77), -1);
  EXPECT_EQ(BigUInt::CompareScaled(b, 45, a, 45), 1);
}

TEST(BigUIntTest, GrowthPastTheCapacityIsMarkedNotWritten) {
  BigUInt n(1);
  n.ShiftLeft(BigUInt::kLimbs * 32 - 2);
  EXPECT_FALSE(n.Overflowed());
  n.ShiftLeft(64);
  EXPECT_TRUE(n.Overflowed());
  BigUInt m(1);
  for (int32_t i = 0; i < 2000 && !m.Overflowed(); ++i) m.MulPow5(27);
  EXPECT_TRUE(m.Overflowed());
  EXPECT_LE(m.Size(), BigUInt::kLimbs);
}

}  // namespace
