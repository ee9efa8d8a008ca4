// Tests of text to number conversion: the base scanners, TextToInt, NumTextEnd,
// TextToDecRec / DecRecToExt, TextToNum, ScanExt and ScanNum.
#include "support/textnum.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "common/capture.h"
#include "support/numtype.h"

namespace {

int32_t Len(const char* s) { return static_cast<int32_t>(std::strlen(s)); }

// Each row checks the value and how far the pointer moved. Leading blanks count as consumed even
// when no digit follows, so three blanks give 0 and a move of 3, while "-5" gives 0 and no move
// because these scanners take no sign. Overflow drops the high bits: the nine hex digits DEADbeef1
// leave 0xEADBEEF1.
TEST(ScanBaseTest, DigitsOfEachBase) {
  using ScanFn = uint32_t (*)(const char**, int32_t);
  struct {
    ScanFn fn;
    const char* text;
    uint32_t value;
    int32_t consumed;
  } cases[] = {
      {ScanUDec, "  123x", 123, 5},    {ScanUDec, "-5", 0, 0},
      {ScanUDec, "4294967296", 0, 10},  // wraps
      {ScanHex, " 1fG", 31, 3},        {ScanHex, "DEADbeef1", 0xEADBEEF1, 9},
      {ScanOct, "778", 63, 2},         {ScanBin, "10102", 10, 4},
      {ScanBin, "   ", 0, 3},
  };
  for (const auto& c : cases) {
    const char* p = c.text;
    EXPECT_EQ(c.fn(&p, Len(c.text)), c.value) << c.text;
    EXPECT_EQ(p - c.text, c.consumed) << c.text;
  }
  // The length bounds the read: no digit past it is looked at.
  const char* p = "12345";
  EXPECT_EQ(ScanUDec(&p, 3), 123u);
}

// TextToInt into a target that starts as 0xA5 bytes.
struct IntCase {
  const char* text;
  int32_t type;
  int32_t code;
  // The whole 64-bit target, not just the bytes of the type, so a store that is too wide shows up
  // as a mismatch.
  uint64_t stored;
  // 1 needs the value to fit and nothing but blanks to follow it. A 0 does not mean that nothing
  // was stored: "12a" stores 12 and "300" into kTypeIB stores 127, both with result 0.
  int32_t result;
};

// No byte of the pattern is 0x00 or 0xFF, so an untouched byte cannot be mistaken for a zero or
// sign extension.
constexpr uint64_t kKept = 0xA5A5A5A5A5A5A5A5ull;

// Builds the expected target: the low size bytes from v, the rest still kKept. Low(127, 1) is
// 0xA5A5A5A5A5A5A57F. This matches memory only on a little-endian machine, where a narrow store at
// the target's address changes its low-order bytes.
uint64_t Low(uint64_t v, int32_t size) {
  // For size 8 the shift below would be by 64 bits, which is undefined for a 64-bit value.
  if (size == 8) return v;
  uint64_t mask = (1ull << (8 * size)) - 1;
  return (kKept & ~mask) | (v & mask);
}

TEST(TextToIntTest, SaturationAndStores) {
  // The 64-bit rows pin down how a 32-bit result is widened: "-1" read as signed decimal fills
  // kTypeIQ with ones but gives kTypeUQ only 0xFFFFFFFF, and hex FFFFFFFF is zero-extended even
  // into the signed kTypeIQ.
  const IntCase cases[] = {
      {"300", kTypeIB, 64, Low(127, 1), 0},
      {"-300", kTypeIB, 64, Low(0x80, 1), 0},
      {"-5", kTypeUW, 64, Low(0, 2), 0},
      {"1F", kTypeIL, 66, Low(31, 4), 1},
      {"12  ", kTypeIL, 64, Low(12, 4), 1},
      {"12a", kTypeIL, 64, Low(12, 4), 0},
      {"70000", kTypeIW, 64, Low(32767, 2), 0},
      {"255", kTypeUB, 64, Low(255, 1), 1},
      {"65536", kTypeUW, 65, Low(65535, 2), 0},
      {"4000000000", kTypeIW, 65, Low(32767, 2), 0},  // unsigned reads saturate upward
      {"-1", kTypeIQ, 64, ~0ull, 1},
      {"-1", kTypeIQ, 3, ~0ull, 1},  // any code read as signed decimal
      {"FFFFFFFF", kTypeIQ, 66, 0xFFFFFFFFull, 1},
      {"-1", kTypeUQ, 64, 0xFFFFFFFFull, 1},
      {"-1", kTypeUL, 64, Low(0xFFFFFFFF, 4), 1},
      {"777", kTypeUW, 67, Low(511, 2), 1},
      {"101", kTypeUB, 68, Low(5, 1), 1},
      {"  -  ", kTypeIL, 64, kKept, 0},  // no digit: nothing stored
      {"-1", kTypeIQ, 65, kKept, 0},
      {"", kTypeIL, 64, kKept, 0},
      {"x", kTypeIL, 66, kKept, 0},
  };
  for (const auto& c : cases) {
    // Refilled for each row, so the rows that expect kKept prove that this very call stored
    // nothing.
    uint64_t target = kKept;
    EXPECT_EQ(TextToInt(c.text, Len(c.text), c.type, &target, c.code), c.result) << c.text;
    EXPECT_EQ(target, c.stored) << c.text << " type " << c.type;
  }
  // Floating targets take the value as a signed 32-bit integer.
  double d = 0;
  EXPECT_EQ(TextToInt("FFFFFFFF", 8, kTypeFD, &d, 66), 1);
  EXPECT_EQ(d, -1.0);
  float f = 0;
  EXPECT_EQ(TextToInt(" 42", 3, kTypeFS, &f, 64), 1);
  EXPECT_EQ(f, 42.0f);
}

// An exponent counts only if it has a digit: "1.5e" ends at 3 and "5E+" at 1, before the letter.
// Blanks are allowed after the sign and around the exponent's sign, so "1e - 5z" runs to 6. A lone
// "." still gives 1 although it holds no digit.
TEST(NumTextEndTest, Ends) {
  struct {
    const char* text;
    int32_t end;  // offset of the end; 0 is no number
  } cases[] = {
      {"1.5e", 3},     {"1.5e+3", 6},  {".5", 2},  {"+", 0},     {"", 0},
      {"  -  12x", 7}, {"1e - 5z", 6}, {"12.", 3}, {".", 1},     {"-inf", 4},
      {" NaN1", 4},    {"in", 0},      {"e5", 0},  {"1.2.3", 3}, {"5E+", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumTextEnd(c.text, Len(c.text)) - c.text, c.end) << c.text;
  }
}

// The digits are packed two to a byte, lowest pair first, and exp scales them as an integer.
// "123.45" becomes 12345 with exp -2, m[0] 0x45 and m[1] 0x23. A result of 0 still leaves what was
// read in the record: "1e" keeps the digit 1, "infinity" keeps the infinite exponent.
TEST(TextToDecRecTest, Records) {
  struct {
    const char* text;
    int32_t result;
    uint8_t sign;
    int16_t exp;
    // One less than the number of significant digits: 4 for 12345, and 0 for "+007", whose leading
    // zeros are dropped.
    int16_t mdigits;
    uint8_t m0, m1;
  } cases[] = {
      {"123.45", 1, 0, -2, 4, 0x45, 0x23}, {"-0.00123", 1, 0x80, -5, 2, 0x23, 0x01},
      {"  +007", 1, 0, 0, 0, 0x07, 0},     {"1.5E+3", 1, 0, 2, 1, 0x15, 0},
      {"1.5e - 3", 1, 0, -4, 1, 0x15, 0},  {"-Inf", 1, 0x80, kDecExpInf, 0, 0, 0},
      {"nan", 1, 0, kDecExpNaN, 0, 0, 0},  {"infinity", 0, 0, kDecExpInf, 0, 0, 0},
      {"1.5 ", 0, 0, -1, 1, 0x15, 0},      {"", 0, 0, 0, 0, 0, 0},
      {"-", 0, 0x80, 0, 0, 0, 0},          {"1e", 0, 0, 0, 0, 0x01, 0},
      {"1e00005", 1, 0, 5, 0, 0x01, 0},  // every exponent digit counts
  };
  for (const auto& c : cases) {
    DecRec rec;
    EXPECT_EQ(TextToDecRec(c.text, Len(c.text), &rec), c.result) << c.text;
    EXPECT_EQ(rec.sign, c.sign) << c.text;
    EXPECT_EQ(rec.exp, c.exp) << c.text;
    // With an exponent of kDecExpNaN or above the record stands for no finite number, so its digit
    // fields are not compared.
    if (rec.exp < kDecExpNaN) {
      EXPECT_EQ(rec.mdigits, c.mdigits) << c.text;
      EXPECT_EQ(rec.m[0], c.m0) << c.text;
      EXPECT_EQ(rec.m[1], c.m1) << c.text;
    }
  }
}

TEST(TextToDecRecTest, KeepsEighteenDigits) {
  DecRec rec;
  // 20 significant digits: the fraction is cut, not rounded.
  ASSERT_EQ(TextToDecRec("1.2345678901234567899", 21, &rec), 1);
  // 17 stands for 18 digits, which fill the nine bytes m[0] to m[8].
  EXPECT_EQ(rec.mdigits, 17);
  EXPECT_EQ(rec.exp, -17);
  EXPECT_EQ(rec.m[0], 0x78);  // ...78, the 9s dropped
  EXPECT_EQ(rec.m[8], 0x12);
  // Integer digits beyond the 18th raise the exponent.
  ASSERT_EQ(TextToDecRec("12345678901234567899", 20, &rec), 1);
  // Two of the 20 integer digits were dropped, so the 18 kept ones are scaled by 10^2, which puts
  // zeros in their place.
  EXPECT_EQ(rec.exp, 2);
  EXPECT_EQ(rec.m[0], 0x78);
  EXPECT_EQ(DecRecToExt(&rec), 12345678901234567800.0L);
}

// The row with e-4966 needs care in the scaling: 10^-4966 alone is below the smallest extended
// value, yet times 1.2e17 the result is a representable subnormal. A zero mantissa must stay zero
// whatever the exponent, so "0e9999" must not become infinite.
TEST(DecRecToExtTest, PowersAndLargeExponents) {
  struct {
    const char* text;
    long double value;
  } cases[] = {
      {"2.5e-3", 0.0025L},
      {"1e4932", 1e4932L},
      {"1e-4950", 1e-4950L},
      {"1e600", 1e600L},
      {"123456789012345678e-4966", 1.23456789012345678e-4949L},
      {"1e4933", std::numeric_limits<long double>::infinity()},
      {"-1e9999", -std::numeric_limits<long double>::infinity()},
      {"1e-5000", 0.0L},
      {"0e9999", 0.0L},
  };
  for (const auto& c : cases) {
    DecRec rec;
    ASSERT_EQ(TextToDecRec(c.text, Len(c.text), &rec), 1) << c.text;
    long double v = DecRecToExt(&rec);
    // The ratio used below would be 0/0 or inf/inf here, a NaN that fails every comparison, so
    // these values are compared directly.
    if (c.value == 0 || std::isinf(c.value)) {
      EXPECT_EQ(v, c.value) << c.text;
    } else {
      // For the subnormal rows this amounts to equality: 1e-4950 is about three steps of the
      // smallest extended value, so a neighbour would be off by a third.
      EXPECT_LT(static_cast<double>(std::fabs(v / c.value - 1)), 1e-17) << c.text;
    }
  }
  // Kept out of the table because a NaN equals nothing, itself included.
  DecRec rec = {{0}, 0, kDecExpNaN, 0};
  EXPECT_TRUE(std::isnan(DecRecToExt(&rec)));
}

TEST(TextToNumTest, Floating) {
  double d = 0;
  EXPECT_EQ(TextToNum("2.5e-3", 6, kTypeFD, &d, -1), 1);
  EXPECT_EQ(d, 0.0025);
  // Unlike TextToInt, which leaves its target alone when it finds no digit, a failed floating read
  // overwrites the target with NaN.
  EXPECT_EQ(TextToNum("abc", 3, kTypeFD, &d, -1), 0);
  EXPECT_TRUE(std::isnan(d));
  EXPECT_EQ(TextToNum("-INF", 4, kTypeFD, &d, -1), 1);
  EXPECT_EQ(d, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(TextToNum("1e600", 5, kTypeFD, &d, -1), 1);
  EXPECT_EQ(d, std::numeric_limits<double>::infinity());
  EXPECT_EQ(TextToNum("-1e-600", 7, kTypeFD, &d, -1), 1);
  EXPECT_EQ(d, 0.0);
  // -0.0 compares equal to 0.0, so the sign kept through underflow needs its own check.
  EXPECT_TRUE(std::signbit(d));
  float f = 0;
  EXPECT_EQ(TextToNum(" 7.5  ", 6, kTypeFS, &f, 2), 1);
  EXPECT_EQ(f, 7.5f);
  EXPECT_EQ(TextToNum("7.5 x", 5, kTypeFD, &d, 2), 0);
  EXPECT_TRUE(std::isnan(d));
  long double e = 0;
  EXPECT_EQ(TextToNum("0.1", 3, kTypeFX, &e, 3), 1);
  EXPECT_EQ(e, 0.1L);
  // An integer code reads an integer even into a floating type.
  EXPECT_EQ(TextToNum("10", 2, kTypeFD, &d, 66), 1);
  EXPECT_EQ(d, 16.0);
  // No type stores nothing.
  uint64_t none = kKept;
  EXPECT_EQ(TextToNum("1", 1, kTypeNone15, &none, 2), 0);
  EXPECT_EQ(none, kKept);
}

TEST(TextToNumTest, CorrectlyRoundedForEachFormat) {
  struct {
    const char* text;
    double d;
  } doubles[] = {
      {".40e127", 4e126},
      {"9007199254740993", 9007199254740992.0},  // 2^53 + 1: a tie, to even
      {"9007199254740995", 9007199254740996.0},
      // Rounded to extended first this would land on the tie and go down.
      {"9007199254740993.00000000001", 9007199254740994.0},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},  // just below the normals
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"2.4703282292062328e-324", 4.9406564584124654e-324},  // above half the smallest
      {"1.7976931348623158e308", 1.7976931348623158e308},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
  };
  for (const auto& c : doubles) {
    double d = 0;
    EXPECT_EQ(TextToNum(c.text, Len(c.text), kTypeFD, &d, 0), 1) << c.text;
    EXPECT_EQ(d, c.d) << c.text;
  }
  float f = 0;
  // 16777217 is 2^24 + 1, halfway between two floats. The far 1 breaks the tie upward, but it is
  // too small for a double or an extended value to hold, so going through either would give
  // 16777216.
  EXPECT_EQ(TextToNum("16777217.0000000000000000001", 28, kTypeFS, &f, 0), 1);
  EXPECT_EQ(f, 16777218.0f);
  EXPECT_EQ(TextToNum("16777217", 8, kTypeFS, &f, 0), 1);
  EXPECT_EQ(f, 16777216.0f);
  float cs[2] = {0, 0};  // complex parts round to the component's format
  // -16777219 is a tie between -16777218 and -16777220 and goes to the latter, whose significand
  // is even.
  EXPECT_EQ(TextToNum("16777217.0000000000000000001 -16777219 i", 40, kTypeCS, cs, 0), 1);
  EXPECT_EQ(cs[0], 16777218.0f);
  EXPECT_EQ(cs[1], -16777220.0f);
  // 1 + 2^-64 lies halfway between 1 and the next extended value.
  const char* half = "1.0000000000000000000542101086242752217003726400434970855712890625";
  long double x = 0;
  EXPECT_EQ(TextToNum(half, Len(half), kTypeFX, &x, 0), 1);
  EXPECT_EQ(x, 1.0L);
  // Puts a 1 behind the exact tie, after 23 more zeros, which must be enough to move the result up
  // to the next extended value.
  std::string above = std::string(half) + "000000000000000000000001";
  EXPECT_EQ(TextToNum(above.data(), static_cast<int32_t>(above.size()), kTypeFX, &x, 0), 1);
  EXPECT_EQ(x, std::nextafter(1.0L, 2.0L));
}

// The exact decimal text of mid (an extended value) with trailing zeros dropped, and
// the same with a 1 put after `gap` more zeros.
std::pair<std::string, std::string> ExactText(long double mid, int32_t gap) {
  // Static to keep 20,000 bytes off the stack; each call overwrites it, so the text is copied into
  // a string at once.
  static char text[20000];
  std::snprintf(text, sizeof text, "%.12000Le", mid);
  std::string t = text;
  size_t e = t.find('e');
  // The search starts just before the 'e', so zeros inside the exponent are left alone.
  // "5.000e-01" is cut to "5.", and the exponent is put back behind the mantissa below.
  std::string mant = t.substr(0, t.find_last_not_of('0', e - 1) + 1);
  return {mant + t.substr(e),
          mant + std::string(static_cast<size_t>(gap), '0') + "1" + t.substr(e)};
}

// Widening a float or double to long double is exact, so one return type serves all three formats
// without hiding a rounding error.
long double ReadAs(const std::string& s, int32_t type) {
  float f = 0;
  double d = 0;
  long double x = 0;
  void* out = type == kTypeFS   ? static_cast<void*>(&f)
              : type == kTypeFD ? static_cast<void*>(&d)
                                : static_cast<void*>(&x);
  EXPECT_EQ(TextToNum(s.data(), static_cast<int32_t>(s.size()), type, out, 0), 1);
  return type == kTypeFS ? f : type == kTypeFD ? d : x;
}

TEST(TextToNumTest, HalfwayTextsAtTheEdgesOfTheRange) {
  // Points halfway between neighbours: the exact text is a tie and goes to even; with a
  // 1 far behind it goes up, however many digits lie between.
  const long double inf = std::numeric_limits<long double>::infinity();
  const long double doubleMax = std::numeric_limits<double>::max();
  const long double doubleMaxHalfway = std::ldexp(static_cast<long double>((1ull << 54) - 1), 970);
  struct {
    long double mid;
    int32_t type;
    long double tie;
    long double above;
  } cases[] = {
      {0x1p-1075L, kTypeFD, 0.0L, 0x1p-1074L},
      {0x3p-1075L, kTypeFD, 0x2p-1074L, 0x2p-1074L},
      {0x1p-150L, kTypeFS, 0.0L, 0x1p-149L},
      {doubleMaxHalfway, kTypeFD, inf, inf},
      {std::nextafter(doubleMaxHalfway, 0.0L), kTypeFD, doubleMax, doubleMax},
  };
  for (const auto& c : cases) {
    auto [tie, above] = ExactText(c.mid, 30);
    EXPECT_EQ(ReadAs(tie, c.type), c.tie) << tie.substr(0, 30);
    EXPECT_EQ(ReadAs(above, c.type), c.above) << tie.substr(0, 30);
  }
  // A single's midpoint is compared in a few words up to 120 significant digits, with
  // big integers beyond: the 1 behind it as the 120th and as the 121st.
  struct {
    long double mid;
    float tie;
    float above;
  } singles[] = {
      {0x1p-150L, 0.0f, 0x1p-149f},
      {0x1.000001p0L, 1.0f, 0x1.000002p0f},
      {0x3.fffff4p-128L, 0x1.fffff8p-127f, 0x1.fffffcp-127f},  // subnormals, near the normals
  };
  for (const auto& c : singles) {
    const auto digits = static_cast<int32_t>(ExactText(c.mid, 0).first.find('e')) - 1;
    for (int32_t count : {120, 121}) {
      auto [tie, above] = ExactText(c.mid, count - digits - 1);
      EXPECT_EQ(ReadAs(tie, kTypeFS), c.tie) << tie;
      EXPECT_EQ(ReadAs(above, kTypeFS), c.above) << above;
    }
  }
  // Half the smallest extended subnormal has 11,496 significant digits; a 1 behind
  // 200 more zeros lies past the digits read exactly and still rounds up.
  std::string tie = "0.";
  {
    static char text[20000];
    std::snprintf(text, sizeof text, "%.16500Lf", 0x1p-16445L);
    std::string t = text;  // halve the decimal text of the smallest subnormal
    int rest = 0;
    for (char ch : t.substr(2) + "0") {
      int v = rest * 10 + (ch - '0');
      tie += static_cast<char>('0' + v / 2);
      rest = v % 2;
    }
    tie.erase(tie.find_last_not_of('0') + 1);
  }
  EXPECT_EQ(ReadAs(tie, kTypeFX), 0.0L);
  EXPECT_EQ(ReadAs(tie + std::string(200, '0') + "1", kTypeFX), 0x1p-16445L);
  EXPECT_EQ(ReadAs(tie.substr(0, tie.size() - 1) + "4" + std::string(200, '9'), kTypeFX), 0.0L);
}

// Random number texts of every kind the fast paths split into: short and long digit
// strings, separators anywhere, exponents near and far, and texts a hair beside the
// points halfway between two doubles or singles. Each is read into the three formats
// and compared with the C library's correctly rounded readers. KT_NUM_SWEEP=N reads N
// times as many.
std::string RandomNumberText(std::mt19937_64& rng) {
  char buf[128];
  switch (rng() % 4) {
    case 0: {
      // Halfway between a double (or single) and its neighbour above, exact, then
      // cut short or given a 1 far behind.
      uint64_t bits = rng() >> 2;
      long double lo, hi;
      if (rng() % 2) {
        double d;
        std::memcpy(&d, &bits, sizeof d);
        lo = d;
        hi = std::nextafter(d, HUGE_VAL);
      } else {
        float f;
        auto b32 = static_cast<uint32_t>(bits >> 32) & 0x7F7FFFFFu;
        std::memcpy(&f, &b32, sizeof f);
        lo = f;
        hi = std::nextafter(f, HUGE_VALF);
      }
      std::snprintf(buf, sizeof buf, "%.60Le", (lo + hi) / 2);  // exact: 54 bits or fewer
      std::string t = buf;
      size_t e = t.find('e');
      std::string mant = t.substr(0, e);
      size_t keep = 2 + rng() % (mant.size() - 2);
      if (rng() % 2) mant = mant.substr(0, keep);
      if (rng() % 3 == 0) mant += "000000000000000000001";
      return mant + t.substr(e);
    }
    case 1: {
      // Printed doubles and extended values, 1 to 21 digits.
      uint64_t bits = rng();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (!std::isfinite(d)) d = 1.5;
      std::snprintf(buf, sizeof buf, "%.*e", static_cast<int>(rng() % 21), d);
      return buf;
    }
    default: {
      std::string t;
      int digits = 1 + static_cast<int>(rng() % 40);
      for (int i = 0; i < digits; ++i) t += static_cast<char>('0' + rng() % 10);
      if (rng() % 2) t.insert(rng() % (t.size() + 1), ".");
      int range = rng() % 3 == 0 ? 10000 : rng() % 2 ? 700 : 60;
      int e = static_cast<int>(rng() % static_cast<uint64_t>(range)) - range / 2;
      if (rng() % 4) t += (rng() % 2 ? "e" : "E") + std::to_string(e);
      return (rng() % 5 == 0 ? "-" : "") + t;
    }
  }
}

TEST(TextToNumCrossCheck, RandomTextsAgainstTheCLibrary) {
  std::mt19937_64 rng(20270104);
  int64_t count = 30000;
  if (const char* env = std::getenv("KT_NUM_SWEEP")) count *= std::atoll(env);
  int32_t failures = 0;
  for (int64_t i = 0; i < count && failures < 20; ++i) {
    const std::string t = RandomNumberText(rng);
    const auto n = static_cast<int32_t>(t.size());
    float f = 0;
    double d = 0;
    long double x = 0;
    ASSERT_EQ(TextToNum(t.data(), n, kTypeFS, &f, 0), 1) << t;
    ASSERT_EQ(TextToNum(t.data(), n, kTypeFD, &d, 0), 1) << t;
    ASSERT_EQ(TextToNum(t.data(), n, kTypeFX, &x, 0), 1) << t;
    float wantF = std::strtof(t.c_str(), nullptr);
    double wantD = std::strtod(t.c_str(), nullptr);
    long double wantX = std::strtold(t.c_str(), nullptr);
    if (std::memcmp(&f, &wantF, sizeof f) != 0 || std::memcmp(&d, &wantD, sizeof d) != 0 ||
        std::memcmp(&x, &wantX, 10) != 0) {
      ++failures;
      ADD_FAILURE() << t << ": " << f << " " << d << " " << static_cast<double>(x);
    }
  }
}

// A second number needs a trailing i or a leading arg, so "1 2" fails. The sign between the parts
// combines with the number's own: "1 - -2 i" has the imaginary part +2. A number alone gets the
// imaginary part 0.
TEST(TextToNumTest, ComplexForms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct {
    const char* text;
    int32_t result;
    double re, im;
  } cases[] = {
      {"1 -2 i", 1, 1, -2},
      {"3 i", 1, 0, 3},
      {"2 arg 0", 1, 2, 0},
      {"1.5", 1, 1.5, 0},
      {" 1+2i ", 1, 1, 2},
      {"1 - 2 i", 1, 1, -2},
      {"1 - -2 i", 1, 1, 2},
      {"-1.5e1 +2.5E-1 I", 1, -15, 0.25},
      {"1 inf i", 1, 1, std::numeric_limits<double>::infinity()},
      {"2 ARG 3.14159265358979323846", 1, -2,
       static_cast<double>(2 * std::sin(3.14159265358979323846L))},
      {"1 2", 0, nan, nan},
      {"1 2 i x", 0, nan, nan},
      {"i", 0, nan, nan},
      {"1 arg", 0, nan, nan},
      {"", 0, nan, nan},
  };
  for (const auto& c : cases) {
    // Starting from 7 shows that both parts are written, also the 0 of "1.5" and the NaNs of a
    // failure.
    double v[2] = {7, 7};
    EXPECT_EQ(TextToNum(c.text, Len(c.text), kTypeCD, v, -2), c.result) << c.text;
    if (c.result) {
      EXPECT_EQ(v[0], c.re) << c.text;
      // EXPECT_NEAR would subtract infinity from infinity and fail on the NaN.
      if (std::isinf(c.im)) {
        EXPECT_EQ(v[1], c.im) << c.text;
      } else {
        EXPECT_NEAR(v[1], c.im, 1e-15) << c.text;
      }
    } else {
      EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[1])) << c.text;
    }
  }
  float cs[2];
  EXPECT_EQ(TextToNum("0.5 0.25i", 9, kTypeCS, cs, 3), 1);
  EXPECT_EQ(cs[0], 0.5f);
  EXPECT_EQ(cs[1], 0.25f);
}

TEST(ScanExtTest, AdvancesPastTheNumber) {
  const char* text = " 1.5e2, x";
  const char* p = text;
  long double v = -1;
  EXPECT_EQ(ScanExt(&p, Len(text), &v), 1);
  EXPECT_EQ(v, 150.0L);
  EXPECT_EQ(p - text, 6);
  EXPECT_EQ(ScanExt(&p, Len(p), &v), 0);
  EXPECT_EQ(v, 0.0L);
  EXPECT_EQ(p - text, 6);

  p = "300";
  int8_t b = 5;
  EXPECT_EQ(ScanNum(&p, 3, kTypeIB, &b), 0);  // did not fit: the byte keeps 5
  EXPECT_EQ(b, 5);
  p = "-7.5";
  int16_t w = 0;
  EXPECT_EQ(ScanNum(&p, 4, kTypeIW, &w), 1);
  EXPECT_EQ(w, -8);
  p = "none";
  double d = 9;
  EXPECT_EQ(ScanNum(&p, 4, kTypeFD, &d), 1);  // no number: 0 stored, and it fits
  EXPECT_EQ(d, 0.0);
  const char* x = "x";
  p = x;
  int32_t l = 7;
  EXPECT_EQ(ScanNum(&p, 1, kTypeIL, &l), 1);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(p, x) << "the cursor stays";
}

TEST(TextToNumTest, ReadsBackWhatTheRecordWrites) {
  for (long double x : {1.0L / 3, -2.5e-300L, 6.02214076e23L, 1e-4940L}) {
    DecRec rec;
    ExtToDecRec(x, 17, &rec);
    char text[kDecTextMax];
    int32_t n = DecRecToText(&rec, 17, text);
    long double back = 0;
    ASSERT_EQ(TextToNum(text, n, kTypeFX, &back, 17), 1) << std::string(text, n);
    // The text holds a limited number of digits, so a small relative error is allowed. 1e-4940 is
    // subnormal, with neighbours about 4e-11 apart in relative terms, so it must come back
    // exactly.
    EXPECT_LT(static_cast<double>(std::fabs(back / x - 1)), 1e-16) << std::string(text, n);
  }
}

std::filesystem::path SourceRoot() {
  if (const char* env = std::getenv("KT_SOURCE_DIR")) return env;
  // Three steps up from tests/support/textnum_test.cpp reach the root of the tree. If the compiler
  // was given a relative path, this depends on the working directory, and KT_SOURCE_DIR can be set
  // instead.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// Looks up the line in the source, so edits to textnum.cpp do not break the expected text. The
// first line holding the quoted message counts; if there is none, n ends one past the last line
// and the comparison fails.
std::string TextNumAssert(const std::string& msg) {
  std::ifstream in(SourceRoot() / "mgsource/support/textnum.cpp");
  std::string line;
  int n = 1;
  while (std::getline(in, line) && line.find("\"" + msg + "\"") == std::string::npos) ++n;
  return "ASSERT " + msg + ": line " + std::to_string(n) + ", textnum\n";
}

// Every call expects the same line number, so all these types must end at one and the same
// assertion.
TEST(TextToIntDeathTest, InvalidTypeCode) {
  uint64_t out = 0;
  for (int32_t type : {0, 12, 15, 0x100 + 12}) {
    EXPECT_FATAL_REPORT_EXACTLY(TextToInt("1", 1, type, &out, 64),
                                TextNumAssert("invalid typecode"))
        << type;
  }
  // A complex type with an integer code goes the same way.
  EXPECT_FATAL_REPORT_EXACTLY(TextToNum("1", 1, kTypeCD, &out, 64),
                              TextNumAssert("invalid typecode"));
}

}  // namespace
