// Tests of the big integers behind the exact number conversions.
#include "platform/bigint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

// The 128 bits as a big integer.
BigUInt FromU128(unsigned __int128 t) {
  BigUInt x(static_cast<uint64_t>(t >> 64));
  for (int32_t shift : {48, 32, 16, 0}) {
    x.MulAddSmall(1u << 16, static_cast<uint32_t>(t >> shift) & 0xFFFFu);
  }
  return x;
}

TEST(BigUIntTest, ApproxPowersOfFiveBracketTheExactOnes) {
  // t * 2^exp2 <= 5^q < (t + err) * 2^exp2, equal when err is 0, and t has its top bit
  // set: at the ends, at both sides of every table seam, and a spread between.
  std::vector<int32_t> qs = {0, 1, 27, 55, 56, 63, 64, 127, 128, 349, 350, 351, 352, 4990};
  for (int32_t q = -kPow5ApproxMax; q <= kPow5ApproxMax; q += 97) qs.push_back(q);
  for (int32_t q : std::vector<int32_t>(qs)) qs.push_back(-q);
  for (int32_t q : qs) {
    const Pow5Approx a = ApproxPowerOfFive(q);
    ASSERT_EQ(static_cast<uint64_t>(a.t >> 127), 1u) << q;
    BigUInt lo = FromU128(a.t);
    BigUInt hi = FromU128(a.t + a.err);
    BigUInt one(1);
    int32_t below = 0;
    int32_t above = 0;
    if (q >= 0) {
      BigUInt p(1);
      p.MulPow5(q);
      below = BigUInt::CompareScaled(lo, a.exp2, p, 0);
      above = BigUInt::CompareScaled(hi, a.exp2, p, 0);
    } else {
      // t * 2^exp2 <= 5^q  <=>  t * 5^-q * 2^exp2 <= 1
      lo.MulPow5(-q);
      hi.MulPow5(-q);
      below = BigUInt::CompareScaled(lo, a.exp2, one, 0);
      above = BigUInt::CompareScaled(hi, a.exp2, one, 0);
    }
    if (a.err == 0) {
      EXPECT_EQ(below, 0) << q;
    } else {
      EXPECT_LE(below, 0) << q;
      EXPECT_GT(above, 0) << q;
    }
  }
  EXPECT_EQ(ApproxPowerOfFive(55).err, 0u);  // 5^55 < 2^128
  EXPECT_NE(ApproxPowerOfFive(56).err, 0u);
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
