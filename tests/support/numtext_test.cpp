// Tests of the integer texts, ScanInt, NumToInt32, NumToText for every kind of code and
// AdjustEngExponent.
#include "support/numtext.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "common/capture.h"
#include "support/decrec.h"
#include "support/numtype.h"
#include "support/textnum.h"

namespace {

using TextFn = int32_t (*)(uint32_t, char*);

// Runs an integer text into a buffer of # bytes; the text must be terminated at its
// length and nothing behind the terminator touched.
std::string Text(TextFn fn, uint32_t v) {
  char buf[40];
  std::memset(buf, '#', sizeof buf);
  int32_t n = fn(v, buf);
  EXPECT_EQ(buf[n], 0);
  EXPECT_EQ(buf[n + 1], '#');
  return std::string(buf, static_cast<size_t>(n));
}

int32_t SignedDec(uint32_t v, char* dst) { return IntToDecText(static_cast<int32_t>(v), dst); }

TEST(IntTextTest, Cases) {
  const std::string ones(32, '1');
  struct {
    TextFn fn;
    uint32_t v;
    const char* text;
  } cases[] = {
      {SignedDec, 0, "0"},
      {SignedDec, 7, "7"},
      {SignedDec, static_cast<uint32_t>(-7), "-7"},
      {SignedDec, static_cast<uint32_t>(INT32_MIN), "-2147483648"},
      {SignedDec, INT32_MAX, "2147483647"},
      {UIntToDecText, 0, "0"},
      {UIntToDecText, 1000000, "1000000"},
      {UIntToDecText, UINT32_MAX, "4294967295"},
      {UIntToHexText, 0, "0"},
      {UIntToHexText, 0xDEADBEEF, "DEADBEEF"},
      {UIntToHexText, 0x0A0, "A0"},
      {UIntToOctText, 0, "0"},
      {UIntToOctText, 8, "10"},
      {UIntToOctText, UINT32_MAX, "37777777777"},
      {UIntToBinText, 0, "0"},
      {UIntToBinText, 6, "110"},
      {UIntToBinText, UINT32_MAX, ones.c_str()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.fn, c.v), c.text) << c.v;
  }
}

struct Scanned {
  int32_t value;
  long used;
};
Scanned Scan(const std::string& text, int32_t len = -1) {
  const char* p = text.data();
  int32_t v = ScanInt(&p, len == -1 ? static_cast<int32_t>(text.size()) : len);
  return {v, p - text.data()};
}

TEST(ScanIntTest, Cases) {
  struct {
    const char* text;
    int32_t len;  // -1: the whole text
    int32_t value;
    long used;
  } cases[] = {
      {"   -42x", -1, -42, 6},
      {"+7", -1, 7, 2},
      {"x", -1, 0, 0},
      {"", -1, 0, 0},
      {"  -", -1, 0, 3},
      {"  +x", -1, 0, 3},
      {"123", 2, 12, 2},
      {"   5", 2, 0, 2},
      {"5", 0, 0, 0},
      {"5", -5, 0, 0},
      {" \t5", -1, 0, 1},
      {"--5", -1, 0, 1},
      {"007", -1, 7, 3},
      {"2147483647", -1, INT32_MAX, 10},
      {"-2147483648", -1, INT32_MIN, 11},
      {"2147483648", -1, INT32_MIN, 10},  // wraps
      {"4294967301", -1, 5, 10},
  };
  for (const auto& c : cases) {
    Scanned s = Scan(c.text, c.len);
    EXPECT_EQ(s.value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(s.used, c.used) << '"' << c.text << '"';
  }
}

TEST(ScanIntTest, ReadsBackEveryDecimalText) {
  for (int32_t v : {0, 1, -1, 9, 10, -10, 65535, -32768, 123456789, INT32_MIN, INT32_MAX}) {
    char buf[16];
    int32_t n = IntToDecText(v, buf);
    Scanned s = Scan(std::string(buf, static_cast<size_t>(n)));
    EXPECT_EQ(s.value, v);
    EXPECT_EQ(s.used, n);
  }
}

TEST(NumToInt32Test, IntegerTypes) {
  const int8_t ib = -1;
  const int16_t iw = -2;
  const int32_t il = -3;
  const int64_t iq = (int64_t{1} << 32) + 5;
  const uint8_t ub = 255;
  const uint16_t uw = 65535;
  const uint32_t ul = 0xFFFFFFFF;
  const uint64_t uq = 0x1234567800000009;
  EXPECT_EQ(NumToInt32(kTypeIB, &ib), -1);
  EXPECT_EQ(NumToInt32(kTypeIW, &iw), -2);
  EXPECT_EQ(NumToInt32(kTypeIL, &il), -3);
  EXPECT_EQ(NumToInt32(kTypeIQ, &iq), 5);  // the low half
  EXPECT_EQ(NumToInt32(kTypeUB, &ub), 255);
  EXPECT_EQ(NumToInt32(kTypeUW, &uw), 65535);
  EXPECT_EQ(NumToInt32(kTypeUL, &ul), -1);
  EXPECT_EQ(NumToInt32(kTypeUQ, &uq), 9);
  EXPECT_EQ(NumToInt32(kTypeIL, nullptr), 0);
}

TEST(NumToInt32Test, OtherTypesGoThroughConvertNum) {
  const double half = 7.5, twoHalf = 2.5, big = 1e10, nan = std::nan("");
  const float single = -3.5f;
  const long double ext = -2147483648.0L;
  const double cplx[2] = {1.5, -2.0};
  const uint8_t any[20] = {1, 2, 3, 4};
  EXPECT_EQ(NumToInt32(kTypeFD, &half), 8);
  EXPECT_EQ(NumToInt32(kTypeFD, &twoHalf), 2);  // ties to even
  EXPECT_EQ(NumToInt32(kTypeFS, &single), -4);
  EXPECT_EQ(NumToInt32(kTypeFX, &ext), INT32_MIN);
  EXPECT_EQ(NumToInt32(kTypeFD, &big), INT32_MIN);  // out of range
  EXPECT_EQ(NumToInt32(kTypeFD, &nan), INT32_MIN);
  EXPECT_EQ(NumToInt32(kTypeCD, cplx), 2);   // the real part, rounded
  EXPECT_EQ(NumToInt32(kTypeNone, any), 0);  // no type reads as 0
  EXPECT_EQ(NumToInt32(kTypeNone15, any), 0);
  EXPECT_EQ(NumToInt32(kTypeFD, nullptr), 0);
}

// NumToText with a value of the given integer type; the text must fit capacity.
template <typename T>
std::string NumText(T v, int32_t type, int32_t code, int32_t capacity = 256) {
  char buf[256];
  std::memset(buf, '#', sizeof buf);
  int32_t n = NumToText(&v, type, code, buf, capacity);
  EXPECT_EQ(buf[n], 0);
  return std::string(buf, static_cast<size_t>(n));
}

TEST(NumToTextTest, IntegerCodes) {
  const int8_t minus1 = -1;
  EXPECT_EQ(NumText(minus1, kTypeIB, kNumTextDec), "-1");
  EXPECT_EQ(NumText(minus1, kTypeIB, kNumTextUDec), "4294967295");
  EXPECT_EQ(NumText(minus1, kTypeIB, kNumTextHex), "FF");
  EXPECT_EQ(NumText(minus1, kTypeIB, kNumTextOct), "377");
  EXPECT_EQ(NumText(minus1, kTypeIB, kNumTextBin), "11111111");
  EXPECT_EQ(NumText(int16_t{-1}, kTypeIW, kNumTextHex), "FFFF");
  EXPECT_EQ(NumText(int16_t{-1}, kTypeIW, kNumTextDec), "-1");
  EXPECT_EQ(NumText(uint16_t{65535}, kTypeUW, kNumTextOct), "177777");
  EXPECT_EQ(NumText(int32_t{-1}, kTypeIL, kNumTextHex), "FFFFFFFF");
  EXPECT_EQ(NumText(int64_t{-1}, kTypeIQ, kNumTextHex), "FFFFFFFF");  // low 32 bits
  EXPECT_EQ(NumText(int64_t{-1}, kTypeIQ, kNumTextDec), "-1");
  // Decimal is unsigned for the unsigned types.
  EXPECT_EQ(NumText(uint32_t{0xFFFFFFFF}, kTypeUL, kNumTextDec), "4294967295");
  EXPECT_EQ(NumText(uint64_t{0xFFFFFFFF}, kTypeUQ, kNumTextDec), "4294967295");
  EXPECT_EQ(NumText(uint8_t{200}, kTypeUB, kNumTextDec), "200");
  EXPECT_EQ(NumText(uint8_t{200}, 0x10 | kTypeIB, kNumTextDec), "-56");  // low 4 bits
  char buf[4] = "###";
  EXPECT_EQ(NumToText(nullptr, kTypeIL, kNumTextDec, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "0");
  // The text and its terminator exactly fill the capacity.
  EXPECT_EQ(NumText(int32_t{-12}, kTypeIL, kNumTextDec, 4), "-12");
}

TEST(NumToTextTest, IntegerCodesOfFloatingTypes) {
  EXPECT_EQ(NumText(7.5, kTypeFD, kNumTextDec), "8");
  EXPECT_EQ(NumText(-1.0, kTypeFD, kNumTextHex), "FFFFFFFF");
  EXPECT_EQ(NumText(1e10, kTypeFD, kNumTextDec), "-2147483648");
  EXPECT_EQ(NumText(-2.5f, kTypeFS, kNumTextDec), "-2");
}

// One floating case: a value of type code type, the conversion code and the text.
struct FloatCase {
  long double x;
  int32_t type;
  int32_t code;
  const char* text;
};

// The value x stored as the type, formatted with the code.
std::string FloatText(const FloatCase& c, int32_t capacity = 256) {
  uint8_t value[20] = {};
  ExtValue v;
  v.re = c.x;
  v.count = 1;
  StoreExtAsNum(v, c.type, value);
  char buf[256];
  std::memset(buf, '#', sizeof buf);
  int32_t n = NumToText(value, c.type, c.code, buf, capacity);
  EXPECT_EQ(buf[n], 0);
  EXPECT_EQ(static_cast<int32_t>(std::strlen(buf)), n);
  return std::string(buf, static_cast<size_t>(n));
}

TEST(NumToTextTest, FloatingCodes) {
  const long double inf = std::numeric_limits<long double>::infinity();
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  const FloatCase cases[] = {
      // Fixed and exponent formats through the decimal record.
      {0.0L, kTypeFD, -2, "0.00"},
      {0.0L, kTypeFD, 3, "0.00E+0"},
      {-0.004L, kTypeFD, -2, "-0.00"},
      {-0.0004L, kTypeFD, -2, "0.00"},
      {0.3L, kTypeFD, 0, "0"},
      {-0.3L, kTypeFD, 0, "-0"},
      {0.06L, kTypeFD, -1, "0.1"},
      {0.0123L, kTypeFD, -3, "0.012"},
      {999.96L, kTypeFD, -1, "1000.0"},
      {9.99L, kTypeFD, 2, "1.0E+1"},
      {1e70L, kTypeFD, -2, "1.0000000000000000E+70"},
      {1234.56L, kTypeFD, 5, "1.2346E+3"},
      {0.0000005L, kTypeFD, 1, "5E-7"},
      {1e17L, kTypeFD, -6, "100000000000000000.000000"},
      {0.1L, kTypeFS, 17, "1.0000000149011612E-1"},  // the single's own value
      {0.1L, kTypeFD, 17, "1.0000000000000001E-1"},
      {1e4000L, kTypeFX, 3, "1.00E+4000"},
      {-12.0L, kTypeIL, -2, "-12.00"},
      {18446744073709551615.0L, kTypeUQ, 17, "1.8446744073709552E+19"},
      {200.0L, kTypeUB, 2, "2.0E+2"},
      {inf, kTypeFD, 3, "Inf"},
      {-inf, kTypeFD, -2, "-Inf"},
      {nan, kTypeFD, 1, "NaN"},
      {-inf, kTypeFS, 102, "-Inf"},
      {nan, kTypeFX, 100, "NaN"},
      // Engineering: 100 + k, an exponent that is a multiple of 3 and k decimals.
      {12346.0L, kTypeFD, 102, "12.35E+3"},
      {12346.0L, kTypeFD, 100, "12.E+3"},
      {0.00012345L, kTypeFD, 102, "123.45E-6"},
      {-12346.0L, kTypeFD, 101, "-12.3E+3"},
      {1000.0L, kTypeFD, 101, "1.0E+3"},  // already a multiple of 3
      {1.0L, kTypeFD, 100, "1E+0"},
      {0.0L, kTypeFD, 102, "0.00E+0"},
      {0.5L, kTypeFD, 101, "500.0E-3"},
      {1e-300L, kTypeFD, 103, "1.000E-300"},
      {5e-324L, kTypeFD, 102, "4.94E-324"},
      {1.7976931348623157e308L, kTypeFD, 116, "179.76931348623157E+306"},  // 17 digits
      // A first text rounded up to a new power of ten that the longer one is not: the
      // exponent of the more precise text counts.
      {99996.0L, kTypeFD, 102, "100.00E+3"},
      {99950.0L, kTypeFD, 102, "99.95E+3"},
      {9940.0L, kTypeFD, 100, "10.E+3"},
      {-99.7L, kTypeFD, 101, "-99.7E+0"},
      {-99.96L, kTypeFD, 101, "-100.0E+0"},
      {0.0099996L, kTypeFD, 102, "10.00E-3"},
      // Codes outside the table act as the nearest code of their kind.
      {1.5L, kTypeFD, 69, "1.5000000000000000E+0"},
      {1.5L, kTypeFD, 250, "1.5000000000000000E+0"},
      {1.5L, kTypeFD, -70, "1.5000000000000000E+0"},  // -64: more than 60 digits
      {123456.0L, kTypeFD, 150, "123.45600000000000E+3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatText(c), c.text)
        << static_cast<double>(c.x) << " type " << c.type << " code " << c.code;
  }
}

TEST(NumToTextTest, NullValueAndNoType) {
  char buf[8];
  EXPECT_EQ(NumToText(nullptr, kTypeFD, -2, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(NumToText(nullptr, kTypeFD, 102, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(NumToText(nullptr, kTypeCD, -1, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "0 + 0i");
  EXPECT_EQ(NumToText(nullptr, kTypeCS, kNumTextDec, buf, sizeof buf), 1);  // integer code
  EXPECT_STREQ(buf, "0");
  // A code without a type loads nothing: the text of 0.
  const double d = 5.0;
  EXPECT_EQ(NumToText(&d, kTypeNone, -1, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "0.0");
}

// One complex case: the real and imaginary parts (as the type), code and text.
struct ComplexCase {
  long double re, im;
  int32_t type;
  int32_t code;
  const char* text;
};

TEST(NumToTextTest, ComplexRectangularAndPolar) {
  const long double inf = std::numeric_limits<long double>::infinity();
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  const ComplexCase cases[] = {
      {1.5L, 2.5L, kTypeCD, 2, "1.5E+0 +2.5E+0 i"},
      {1.5L, 2.5L, kTypeCD, -1, "1.5 +2.5 i"},
      {1.5L, -2.5L, kTypeCD, -1, "1.5 -2.5 i"},
      {1.5L, -2.0L, kTypeCS, -1, "1.5 -2.0 i"},
      {-1e4000L, 0.25L, kTypeCX, 3, "-1.00E+4000 +2.50E-1 i"},
      {1.0L, -0.0004L, kTypeCD, -2, "1.00 +0.00 i"},  // no sign on a zero record
      {1.0L, -0.004L, kTypeCD, -2, "1.00 -0.00 i"},
      {1.0L, nan, kTypeCD, -1, "1.0 +NaN i"},
      {1.0L, -inf, kTypeCD, -1, "1.0 -Inf i"},
      {12346.0L, -0.00012345L, kTypeCD, 102, "12.35E+3 -123.45E-6 i"},
      {99996.0L, 2.0L, kTypeCD, 102, "100.00E+3 +2.00E+0 i"},
      // Polar: magnitude and angle, each with code + 100.
      {0.0L, 2.0L, kTypeCD, -101, "2.0 arg 1.6"},
      {0.0L, 2.0L, kTypeCD, -97, "2.00E+0 arg 1.57E+0"},
      {-1.0L, 0.0L, kTypeCD, -102, "1.00 arg 3.14"},
      {3.0L, -4.0L, kTypeCS, -100, "5 arg -1"},
      {0.0L, 0.0L, kTypeCD, -101, "0.0 arg 0.0"},
      {1e4000L, 1e4000L, kTypeCX, -97, "1.41E+4000 arg 7.85E-1"},  // no square overflows
      {nan, 1.0L, kTypeCD, -101, "NaN arg NaN"},
  };
  for (const auto& c : cases) {
    uint8_t value[20] = {};
    ExtValue v;
    v.re = c.re;
    v.im = c.im;
    v.count = 2;
    StoreExtAsNum(v, c.type, value);
    char buf[256];
    int32_t n = NumToText(value, c.type, c.code, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.text)
        << static_cast<double>(c.re) << ", " << static_cast<double>(c.im) << " code " << c.code;
  }
}

TEST(NumToTextTest, TextExactlyFillsTheCapacity) {
  EXPECT_EQ(FloatText({12346.0L, kTypeFD, 3, ""}, 8), "1.23E+4");
  EXPECT_EQ(FloatText({1.5L, kTypeFD, -1, ""}, 4), "1.5");
  // Engineering asks for room for the longest exponent behind its E ("1.235E" + 6).
  EXPECT_EQ(FloatText({12346.0L, kTypeFD, 102, ""}, 12), "12.35E+3");
}

TEST(AdjustEngExponentTest, RewritesTheTextAtDst) {
  const double v = 12346.0;
  char text[32] = "1.23E+4";
  EXPECT_EQ(AdjustEngExponent(&v, kTypeFD, 2, sizeof text, text), 8);
  EXPECT_STREQ(text, "12.35E+3");
  // No exponent, or one that is a multiple of 3 already: nothing changes.
  std::strcpy(text, "NaN");
  EXPECT_EQ(AdjustEngExponent(&v, kTypeFD, 2, sizeof text, text), 3);
  EXPECT_STREQ(text, "NaN");
  std::strcpy(text, "1.23e+3");
  EXPECT_EQ(AdjustEngExponent(&v, kTypeFD, 2, sizeof text, text), 7);
  EXPECT_STREQ(text, "1.23e+3");
  // The rewrite moves a custom decimal separator too.
  gSupportNum.decimalSep = ',';
  std::strcpy(text, "1,23E+4");
  AdjustEngExponent(&v, kTypeFD, 2, sizeof text, text);
  EXPECT_STREQ(text, "12,35E+3");
  SupportInit();
}

// Engineering texts of values of every magnitude: the exponent is a multiple of 3, the
// mantissa lies in 1 to below 1000 with k decimals, and the text read back lies within
// half a unit of its last place of the value. Values just below powers of ten are
// drawn often, since that is where a first pass rounds into a new exponent.
TEST(AdjustEngExponentTest, RandomValuesMeetTheEngineeringContract) {
  SupportInit();
  std::mt19937_64 rng(20240517);
  std::uniform_int_distribution<int> expDist(-300, 300);
  std::uniform_real_distribution<double> mantDist(1.0, 10.0);
  std::uniform_int_distribution<int> kDist(0, 6);
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    int k = kDist(rng);
    double x = mantDist(rng) * std::pow(10.0, expDist(rng));
    if (i % 3 == 0) {
      // Just below a power of ten, within a few units of the k + 1 digit's place.
      int e = expDist(rng);
      x = std::pow(10.0, e) * (1.0 - mantDist(rng) * std::pow(10.0, -(k + 2 + i % 3)));
    }
    if (i % 2) x = -x;
    if (!std::isfinite(x) || x == 0.0 || std::fabs(x) < 1e-290) continue;
    char buf[256];
    int32_t n = NumToText(&x, kTypeFD, kNumTextEng + k, buf, sizeof buf);
    std::string text(buf, static_cast<size_t>(n));
    size_t ePos = text.find('E');
    ASSERT_NE(ePos, std::string::npos) << text;
    int exp = std::atoi(text.c_str() + ePos + 1);
    EXPECT_EQ(((exp % 3) + 3) % 3, 0) << text;
    std::string mant = text.substr(0, ePos);
    size_t sep = mant.find('.');
    size_t decimals = sep == std::string::npos ? 0 : mant.size() - sep - 1;
    EXPECT_EQ(decimals, static_cast<size_t>(k)) << text;
    long double m = std::fabs(std::strtold(mant.c_str(), nullptr));
    EXPECT_TRUE(m >= 1.0L && m < 1000.0L) << text;
    double back = 0;
    ASSERT_EQ(TextToNum(buf, n, kTypeFD, &back, 1), 1) << text;
    long double unit = std::pow(10.0L, exp - k);
    EXPECT_LE(std::fabs(static_cast<long double>(back) - x), unit * 0.5000001L)
        << text << " for " << x;
    ++checked;
  }
  EXPECT_GT(checked, 19000);
}

// Exponent texts of 17 digits read back to the same double, for every kind of type that
// holds one.
TEST(NumToTextTest, SeventeenDigitsReadBack) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (!std::isfinite(x)) continue;
    char buf[256];
    int32_t n = NumToText(&x, kTypeFD, 17, buf, sizeof buf);
    double back = 0;
    ASSERT_EQ(TextToNum(buf, n, kTypeFD, &back, 17), 1) << buf;
    EXPECT_EQ(back, x) << buf;
  }
}

// ---- Fatal reports -------------------------------------------------------------------

std::filesystem::path SourceRoot() {
  if (const char* env = std::getenv("KT_SOURCE_DIR")) return env;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// "ASSERT msg: line N, file" with N the first line of mgsource/support/<file>.cpp that
// holds the message in quotes.
std::string AssertAt(const std::string& file, const std::string& msg) {
  std::ifstream in(SourceRoot() / ("mgsource/support/" + file + ".cpp"));
  std::string line;
  int n = 1;
  while (std::getline(in, line) && line.find("\"" + msg + "\"") == std::string::npos) ++n;
  return "ASSERT " + msg + ": line " + std::to_string(n) + ", " + file + "\n";
}
std::string NumTextAssert(const std::string& msg) { return AssertAt("numtext", msg); }

TEST(NumToTextDeathTest, ContractViolations) {
  const int32_t v = -12;
  const double d = 12346.0;
  const double nan = std::nan("");
  char buf[8];
  // A text that leaves no room for its terminator is refused before anything is written.
  EXPECT_FATAL_REPORT_EXACTLY(NumToText(&v, kTypeIL, kNumTextDec, buf, 3),
                              NumTextAssert("buffer overflow"));
  EXPECT_FATAL_REPORT_EXACTLY(NumToText(&v, kTypeIL, kNumTextDec, nullptr, 0),
                              NumTextAssert("buffer overflow"));
  EXPECT_FATAL_REPORT_EXACTLY(NumToText(&d, kTypeFD, 3, buf, 7), NumTextAssert("buffer overflow"));
  EXPECT_FATAL_REPORT_EXACTLY(NumToText(nullptr, kTypeCD, 3, buf, 6),
                              NumTextAssert("buffer overflow"));
  // Engineering checks its room before it writes the exponent: "1.235E" and 6 more.
  char eleven[11];
  EXPECT_FATAL_REPORT_EXACTLY(NumToText(&d, kTypeFD, 102, eleven, sizeof eleven),
                              NumTextAssert("buffer overflow imminent"));
  const double cplx[2] = {12346.0, 12346.0};  // the second part has no room
  char big[16];
  EXPECT_FATAL_REPORT_EXACTLY(NumToText(cplx, kTypeCD, 102, big, sizeof big),
                              NumTextAssert("buffer overflow imminent"));
  // A text with an exponent for a value that formats without one.
  char text[16] = "1.2E+4";
  EXPECT_FATAL_REPORT_EXACTLY(AdjustEngExponent(&nan, kTypeFD, 1, sizeof text, text),
                              NumTextAssert("Bad result from NumToText recursion."));
  EXPECT_FATAL_REPORT_EXACTLY(NumToInt32(16 | kTypeFD, &d), AssertAt("numtype", "ConvertNum"));
}
}  // namespace
