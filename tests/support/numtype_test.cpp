// Tests of the numeric type codes, LoadNumAsExt / StoreExtAsNum and ConvertNum.
#include "support/numtype.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "common/capture.h"

namespace {

// Both are doubles; assigning them to the long double field re of an ExtValue widens them and
// keeps them infinite or NaN.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The index into both tables is the type code. Adding 0x30 changes only bits above the low four,
// so code 3 and 0x33 must give the same size 4 and class 0. The class tells signed integers (0),
// unsigned integers (1), floating (2) and complex types (3) apart; 64 marks the two codes without
// a type.
TEST(NumTypeTest, SizesAndClassesLookAtTheLowFourBits) {
  const int32_t sizes[16] = {0, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 10, 8, 16, 20, 0};
  const int32_t classes[16] = {64, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 64};
  for (int32_t code = 0; code < 16; ++code) {
    EXPECT_EQ(NumTypeSize(code), sizes[code]) << code;
    EXPECT_EQ(NumTypeClass(code), classes[code]) << code;
    EXPECT_EQ(NumTypeSize(code + 0x30), sizes[code]) << code;
    EXPECT_EQ(NumTypeClass(code + 0x30), classes[code]) << code;
  }
}

// One StoreExtAsNum row: the target starts as 0xA5 bytes, so "kept" is visible.
struct StoreCase {
  double x;
  int32_t code;
  uint64_t stored;  // the target's first 8 bytes after the store, little-endian
  // The expected return value. 0 does not imply an untouched target: 300.0 as kTypeUB returns 0
  // and still stores 0xFF.
  int32_t fits;
};

constexpr uint64_t kKept = 0xA5A5A5A5A5A5A5A5ull;

// Builds the expected 8 bytes after a store of size bytes: the low ones come from the value, the
// rest stay 0xA5. Keep(0x80, 1) is 0xA5A5A5A5A5A5A580, so a store wider than its type fails the
// comparison.
uint64_t Keep(uint64_t low, int32_t size) {
  // A shift by 64 bits would be undefined, so the full width has to return before the mask is
  // formed.
  if (size == 8) return low;
  uint64_t mask = (1ull << (8 * size)) - 1;
  return (kKept & ~mask) | (low & mask);
}

// Values are rounded, ties to even, before the range check: 127.5 becomes 128 and misses the
// signed 8-bit range, while 254.5 becomes 254 and fits the unsigned one. For kTypeUL, 1e10 leaves
// 10000000000 - 2 * 4294967296 = 1410065408.
TEST(StoreExtAsNumTest, EveryIntegerTargetRow) {
  const StoreCase cases[] = {
      // signed 8-bit: out of range or NaN keeps the old content
      {-128.0, kTypeIB, Keep(0x80, 1), 1},
      {127.4, kTypeIB, Keep(0x7F, 1), 1},
      {127.5, kTypeIB, kKept, 0},
      {-300.0, kTypeIB, kKept, 0},
      {kNaN, kTypeIB, kKept, 0},
      {kInf, kTypeIB, kKept, 0},
      // signed 16/32/64-bit: out of range or NaN stores the most negative value
      {-2.5, kTypeIW, Keep(0xFFFE, 2), 1},
      {32767.0, kTypeIW, Keep(0x7FFF, 2), 1},
      {32768.0, kTypeIW, Keep(0x8000, 2), 0},
      {kNaN, kTypeIW, Keep(0x8000, 2), 0},
      {3.5, kTypeIL, Keep(4, 4), 1},
      {1e10, kTypeIL, Keep(0x80000000, 4), 0},
      {-kInf, kTypeIL, Keep(0x80000000, 4), 0},
      {-9223372036854775808.0, kTypeIQ, 0x8000000000000000ull, 1},
      {9223372036854775808.0, kTypeIQ, 0x8000000000000000ull, 0},
      {-1.0, kTypeIQ, ~0ull, 1},
      {kNaN, kTypeIQ, 0x8000000000000000ull, 0},
      // unsigned 8/16-bit: clamped, NaN stores 0
      {300.0, kTypeUB, Keep(0xFF, 1), 0},
      {-0.6, kTypeUB, Keep(0, 1), 0},
      {-0.4, kTypeUB, Keep(0, 1), 1},  // rounds to (minus) zero: no clamping
      {254.5, kTypeUB, Keep(0xFE, 1), 1},
      {kNaN, kTypeUW, Keep(0, 2), 0},
      {70000.0, kTypeUW, Keep(0xFFFF, 2), 0},
      {-kInf, kTypeUW, Keep(0, 2), 0},
      // unsigned 32-bit: low 32 bits of the signed 64-bit value; outside it nothing
      {4294967295.0, kTypeUL, Keep(0xFFFFFFFF, 4), 1},
      {1e10, kTypeUL, Keep(1410065408, 4), 0},
      {-1.0, kTypeUL, Keep(0xFFFFFFFF, 4), 0},
      {1e19, kTypeUL, kKept, 0},
      {kNaN, kTypeUL, kKept, 0},
      // unsigned 64-bit
      {1e10, kTypeUQ, 10000000000ull, 1},
      {-1.0, kTypeUQ, ~0ull, 0},
      {1e19, kTypeUQ, 10000000000000000000ull, 1},
      {18446744073709551616.0, kTypeUQ, 0x8000000000000000ull, 0},
      {-1e19, kTypeUQ, 0x8000000000000000ull, 0},
      {kNaN, kTypeUQ, 0x8000000000000000ull, 0},
      {kInf, kTypeUQ, 0x8000000000000000ull, 0},
  };
  for (const auto& c : cases) {
    uint64_t target = kKept;
    ExtValue x;
    x.re = c.x;
    // A count of 1 marks the real part as loaded; with the default ExtValue the store would refuse
    // and return 0.
    x.count = 1;
    EXPECT_EQ(StoreExtAsNum(x, c.code, &target), c.fits) << c.x << " code " << c.code;
    EXPECT_EQ(target, c.stored) << std::hex << c.x << " code " << std::dec << c.code;
  }
}

TEST(StoreExtAsNumTest, FloatingAndComplexTargets) {
  ExtValue x;
  x.count = 1;
  // The values reach the limits of the narrower types: 1e300 is too large for a float, and -1e-320
  // is subnormal as a double and rounds to zero as a float. The store still returns 1 for these,
  // unlike integer targets that are out of range.
  for (long double v : {1.0L / 3, 1e300L, -1e-320L, static_cast<long double>(kInf),
                        -static_cast<long double>(kInf)}) {
    x.re = v;
    float f = 0;
    double d = 0;
    long double e = 0;
    EXPECT_EQ(StoreExtAsNum(x, kTypeFS, &f), 1);
    EXPECT_EQ(StoreExtAsNum(x, kTypeFD, &d), 1);
    EXPECT_EQ(StoreExtAsNum(x, kTypeFX, &e), 1);
    EXPECT_EQ(f, static_cast<float>(v));  // 1e300 overflows to an infinity
    EXPECT_EQ(d, static_cast<double>(v));
    EXPECT_EQ(e, v);
  }
  uint32_t bits;
  x.re = -static_cast<long double>(kInf);
  StoreExtAsNum(x, kTypeFS, &bits);
  // The sign bit and all exponent bits set over a zero fraction is negative infinity in single
  // precision.
  EXPECT_EQ(bits, 0xFF800000u);
  x.re = kNaN;
  double d = 0;
  EXPECT_EQ(StoreExtAsNum(x, kTypeFD, &d), 1);
  // NaN compares unequal to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(d));

  // A real value stored as complex gets an imaginary part of 0.
  double pair[2] = {9, 9};
  // The pair starts as nines, so the zero in its second half must come from the store.
  x.re = 2.5L;
  EXPECT_EQ(StoreExtAsNum(x, kTypeCD, pair), 1);
  EXPECT_EQ(pair[0], 2.5);
  EXPECT_EQ(pair[1], 0.0);
  // No type, nothing loaded, or no target: nothing stored, 0.
  uint64_t target = kKept;
  EXPECT_EQ(StoreExtAsNum(x, kTypeNone, &target), 0);
  EXPECT_EQ(StoreExtAsNum(x, kTypeNone15, &target), 0);
  // The code and target are valid here; the refusal comes from the count of the default ExtValue.
  EXPECT_EQ(StoreExtAsNum(ExtValue(), kTypeIL, &target), 0);
  EXPECT_EQ(StoreExtAsNum(x, kTypeIL, nullptr), 0);
  EXPECT_EQ(target, kKept);
}

TEST(LoadNumAsExtTest, IntegersExactComplexBothParts) {
  const uint64_t big = ~0ull;
  ExtValue x = LoadNumAsExt(kTypeUQ, &big);
  EXPECT_EQ(x.count, 1);
  // This value needs 64 significant bits. A detour through double would round it to 2^64, and the
  // INT64_MIN + 1 below to -2^63.
  EXPECT_EQ(x.re, 18446744073709551615.0L);
  const int64_t neg = INT64_MIN + 1;
  EXPECT_EQ(LoadNumAsExt(kTypeIQ, &neg).re, -9223372036854775807.0L);
  const float cs[2] = {1.5f, -2.0f};
  x = LoadNumAsExt(kTypeCS, cs);
  EXPECT_EQ(x.count, 2);
  EXPECT_EQ(x.re, 1.5L);
  EXPECT_EQ(x.im, -2.0L);
  const int32_t v = 5;
  EXPECT_EQ(LoadNumAsExt(kTypeNone, &v).count, 0);
  EXPECT_EQ(LoadNumAsExt(kTypeNone15, &v).count, 0);
  EXPECT_EQ(LoadNumAsExt(kTypeIL, nullptr).count, 0);
  // fX is the first 10 bytes; whatever follows is not read.
  uint8_t ext[16];
  std::memset(ext, 0xEE, sizeof ext);
  long double third = 1.0L / 3;
  // Only the 10 value bytes are copied, so the 0xEE filler stays behind them and would show up if
  // it were read as part of the number.
  std::memcpy(ext, &third, 10);
  EXPECT_EQ(LoadNumAsExt(kTypeFX, ext).re, third);
}

TEST(ConvertNumTest, ThroughExtended) {
  struct {
    double x;
    int32_t code;
    int64_t stored;
    int32_t fits;
  } cases[] = {
      {2.5, kTypeIL, 2, 1},           {3.5, kTypeIL, 4, 1},
      {-2.5, kTypeIL, -2, 1},         {300.0, kTypeUB, 255, 0},
      {300.0, kTypeIW, 300, 1},       {1e10, kTypeIL, INT32_MIN, 0},
      {1e10, kTypeUL, 1410065408, 0}, {1e10, kTypeUQ, 10000000000, 1},
      {kNaN, kTypeUW, 0, 0},
  };
  for (const auto& c : cases) {
    int64_t to = 0;
    EXPECT_EQ(ConvertNum(kTypeFD, &c.x, c.code, &to), c.fits) << c.x << " " << c.code;
    // The result is read back with the target's own code, since only its low bytes were written
    // and their sign depends on the type.
    EXPECT_EQ(LoadNumAsExt(c.code, &to).re, c.stored) << c.x << " " << c.code;
  }
  const double d300 = 300.0;
  int8_t b = 17;
  // A signed 8-bit target keeps its old value on overflow, so the check needs a known start value,
  // here 17.
  EXPECT_EQ(ConvertNum(kTypeFD, &d300, kTypeIB, &b), 0);
  EXPECT_EQ(b, 17);

  const uint64_t max = ~0ull;
  long double e = 0;
  EXPECT_EQ(ConvertNum(kTypeUQ, &max, kTypeFX, &e), 1);
  EXPECT_EQ(e, 18446744073709551615.0L);
  uint64_t back = 0;
  EXPECT_EQ(ConvertNum(kTypeFX, &e, kTypeUQ, &back), 1);
  EXPECT_EQ(back, max);

  const double cd[2] = {1.5, -2.0};
  float cs[2] = {0, 0};
  EXPECT_EQ(ConvertNum(kTypeCD, cd, kTypeCS, cs), 1);
  EXPECT_EQ(cs[0], 1.5f);
  EXPECT_EQ(cs[1], -2.0f);
  double re = 0;
  // Complex to real drops the imaginary part and still counts as fitting.
  EXPECT_EQ(ConvertNum(kTypeCD, cd, kTypeFD, &re), 1);
  EXPECT_EQ(re, 1.5);
  const int16_t i16 = -7;
  double cx[2] = {9, 9};
  EXPECT_EQ(ConvertNum(kTypeIW, &i16, kTypeCD, cx), 1);
  EXPECT_EQ(cx[0], -7.0);
  EXPECT_EQ(cx[1], 0.0);
}

// Between integer types the bits are truncated or extended without a range check, so the result is
// 1 even where 200 turns into -56. Bytes beyond the target's width keep their initial ones: the
// 16-bit store of 0xDEF0 leaves 0xFFFFFFFFFFFFDEF0.
TEST(ConvertNumTest, IntegerToIntegerIsModular) {
  struct {
    int32_t from;
    uint64_t value;
    int32_t to;
    uint64_t stored;  // the target starts as all ones bits
  } cases[] = {
      {kTypeUB, 200, kTypeIB, 0xFFFFFFFFFFFFFFC8ull},     // -56
      {kTypeIB, 0xFF, kTypeUW, 0xFFFFFFFFFFFFFFFFull},    // -1 -> 65535
      {kTypeIW, 0xFFFF, kTypeUL, 0xFFFFFFFFFFFFFFFFull},  // -1 -> 4294967295
      {kTypeUL, 0xFFFFFFFF, kTypeIW, 0xFFFFFFFFFFFFFFFFull},
      {kTypeIB, 0x80, kTypeIQ, 0xFFFFFFFFFFFFFF80ull},  // sign-extended to 64 bits
      {kTypeUB, 0x80, kTypeUQ, 0x80ull},                // zero-extended
      {kTypeIL, 0x80000000, kTypeUQ, 0xFFFFFFFF80000000ull},
      {kTypeUQ, 0x123456789ABCDEF0ull, kTypeIW, 0xFFFFFFFFFFFFDEF0ull},
      {kTypeIQ, 0x123456789ABCDEF0ull, kTypeUQ, 0x123456789ABCDEF0ull},
  };
  for (const auto& c : cases) {
    uint64_t to = ~0ull;
    // The source is read from the low bytes of the 64-bit value, which relies on little-endian
    // storage.
    EXPECT_EQ(ConvertNum(c.from, &c.value, c.to, &to), 1);
    EXPECT_EQ(to, c.stored) << c.from << " -> " << c.to;
  }
}

TEST(ConvertNumTest, NoTypeStoresNothing) {
  const int32_t v = 5;
  uint64_t to = kKept;
  for (int32_t none : {kTypeNone, kTypeNone15}) {
    EXPECT_EQ(ConvertNum(none, &v, kTypeIL, &to), 0);
    EXPECT_EQ(ConvertNum(kTypeIL, &v, none, &to), 0);
    EXPECT_EQ(ConvertNum(none, &v, kTypeCD, &to), 0);
  }
  EXPECT_EQ(to, kKept);
  // Negative codes pass the check and are reduced to their low 4 bits (-13 is code 3).
  EXPECT_EQ(ConvertNum(-13, &v, kTypeIL, &to), 1);
  // Only four bytes were written; the upper half of the variable still holds 0xA5 bytes, hence the
  // cast.
  EXPECT_EQ(static_cast<uint32_t>(to), 5u);
}

std::filesystem::path SourceRoot() {
  if (const char* env = std::getenv("KT_SOURCE_DIR")) return env;
  // Three steps up from tests/support/numtype_test.cpp give the root. If the compiler was given a
  // relative path, this resolves against the working directory, and KT_SOURCE_DIR can override it.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// "ASSERT msg: line N, numtype" with N the line of numtype.cpp holding the message.
std::string NumTypeAssert(const std::string& msg) {
  std::ifstream in(SourceRoot() / "mgsource/support/numtype.cpp");
  std::string line;
  // Counting starts at 1 and grows per line without the quoted message, so n is the line of its
  // first occurrence. Looking it up keeps the expected report right when numtype.cpp gains or
  // loses lines above it.
  int n = 1;
  while (std::getline(in, line) && line.find("\"" + msg + "\"") == std::string::npos) ++n;
  return "ASSERT " + msg + ": line " + std::to_string(n) + ", numtype\n";
}

TEST(ConvertNumDeathTest, CodeAbove15) {
  const int32_t v = 1;
  int32_t to = 0;
  // The pairs put the bad code on the source side, then on the target side, then at the largest
  // int32_t.
  for (auto [from, dst] : {std::pair{16, 3}, std::pair{3, 16}, std::pair{3, 0x7FFFFFFF}}) {
    EXPECT_FATAL_REPORT_EXACTLY(ConvertNum(from, &v, dst, &to), NumTypeAssert("ConvertNum"));
  }
}

}  // namespace
