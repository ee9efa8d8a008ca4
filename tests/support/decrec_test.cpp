// Tests of the decimal record: ExtToDecRec, DecRecToText, SupportInit, the bad-record
// reports, and a randomized cross-check against the C library's decimal conversion.
#include "support/decrec.h"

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

#include "common/capture.h"
#include "support/numtype.h"
#include "support/textnum.h"

namespace {

// The text of x for a floating code, as NumToText lays it out.
std::string Fmt(long double x, int32_t n) {
  DecRec rec;
  std::memset(&rec, 0, sizeof rec);
  ExtToDecRec(x, n, &rec);
  char buf[kDecTextMax + 8];
  std::memset(buf, '#', sizeof buf);
  int32_t len = DecRecToText(&rec, n, buf);
  EXPECT_LE(len, kDecTextMax);
  EXPECT_EQ(buf[len], '#');  // no terminator, nothing behind the text
  return std::string(buf, static_cast<size_t>(len));
}

TEST(DecRecTest, RecordLayout) {
  DecRec rec;
  ExtToDecRec(-1234.5L, 5, &rec);
  EXPECT_EQ(rec.m[0], 0x45);  // digits 12345, lowest pair first
  EXPECT_EQ(rec.m[1], 0x23);
  EXPECT_EQ(rec.m[2], 0x01);
  EXPECT_EQ(rec.sign, 0x80);
  EXPECT_EQ(rec.exp, -1);
  EXPECT_EQ(rec.mdigits, 4);
  ExtToDecRec(0.0L, -3, &rec);
  EXPECT_EQ(rec.mdigits, 3);
  EXPECT_EQ(rec.exp, -3);
  EXPECT_EQ(rec.sign, 0);
}

TEST(DecRecTest, Texts) {
  const long double inf = std::numeric_limits<long double>::infinity();
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  struct {
    long double x;
    int32_t n;
    const char* text;
  } cases[] = {
      {0.0L, -2, "0.00"},
      {0.0L, 3, "0.00E+0"},
      {-0.0L, -1, "0.0"},
      {-0.004L, -2, "-0.00"},  // rounds to a signed zero at the last decimal
      {-0.0004L, -2, "0.00"},  // below half of it: no sign
      {0.3L, 0, "0"},
      {-0.3L, 0, "-0"},
      {0.06L, -1, "0.1"},
      {0.0123L, -3, "0.012"},
      {999.96L, -1, "1000.0"},
      {99.96L, -1, "100.0"},
      {9.99L, 2, "1.0E+1"},
      {9.6L, 1, "1E+1"},
      {1234.56L, 5, "1.2346E+3"},
      {0.0000005L, 1, "5E-7"},
      {-2.5L, 1, "-2E+0"},  // ties to even
      {1e-300L, 3, "1.00E-300"},
      {1e70L, -2, "1.0000000000000000E+70"},
      {1e58L, -2, "10000000000000000000000000000000000000000000000000000000000.00"},
      {123456789012345678901234.0L, -1, "123456789012345679000000.0"},
      {0.5L, -59, "0.50000000000000000000000000000000000000000000000000000000000"},
      {0.5L, -64, "5.0000000000000000E-1"},  // 65 digits: exponent format
      {0.0L, -62, "0.0000000000000000E+0"},  // a zero of 63 digits switches too
      {-1.5L, -100, "-1.5000000000000000E+0"},
      {1.0L / 3, -60, "0.333333333333333333000000000000000000000000000000000000000000"},
      {2.0L / 3, -70, "6.6666666666666666E-1"},  // 17 of the record's 18 digits, cut
      {1.0L / 3, 40, "3.3333333333333333E-1"},
      {inf, 3, "Inf"},
      {-inf, -2, "-Inf"},
      {nan, 5, "NaN"},
      {-nan, -1, "NaN"},
      {1.18973149535723176502e+4932L, 17, "1.1897314953572318E+4932"},
      {3.64519953188247460253e-4951L, 3, "3.65E-4951"},  // the smallest extended value
      {3.64519953188247460253e-4951L, -2, "0.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fmt(c.x, c.n), c.text) << static_cast<double>(c.x) << " code " << c.n;
  }
}

TEST(DecRecTest, DigitsAreTheCorrectlyRoundedOnes) {
  struct {
    long double x;
    int32_t n;
    const char* text;
  } cases[] = {
      // Just below a power of ten: the exponent is that of the value, not of the power.
      {1e46, 17, "9.9999999999999999E+45"},
      {1e46, -2, "9999999999999999930000000000000000000000000000.00"},
      {1e23, 17, "9.9999999999999992E+22"},
      {1e-5, 17, "1.0000000000000001E-5"},
      {std::nextafter(1e-4000L, 0.0L), 4, "1.000E-4000"},
      {std::nextafter(1e-4000L, 0.0L), -2, "0.00"},
      // Exact ties go to the even digit, also at the full 18 digits of a record.
      {53145295500.0L, 8, "5.3145296E+10"},
      {53145294500.0L, 8, "5.3145294E+10"},
      {0x1p-19L, 13, "1.907348632812E-6"},
      {0x3p-19L, 13, "5.722045898438E-6"},
      {1234567890123456785.0L, -1, "1234567890123456780.0"},
      {1234567890123456795.0L, -1, "1234567890123456800.0"},
      // Within 2^-64 of a tie, on either side.
      {std::nextafter(1234567890123456785.0L, 0.0L), -1, "1234567890123456780.0"},
      {std::nextafter(1234567890123456785.0L, 2e18L), -1, "1234567890123456790.0"},
      {-4.4789871476312289e249, 0, "-4.4789871476312289E+249"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fmt(c.x, c.n), c.text) << static_cast<double>(c.x) << " code " << c.n;
  }
}

TEST(DecRecTest, DigitCountCorrection) {
  DecRec rec;
  // Rounded away at one digit: the missing top digit becomes 9 one place lower.
  ExtToDecRec(0.004L, -2, &rec);
  EXPECT_EQ(rec.mdigits, 0);
  EXPECT_EQ(rec.exp, -3);
  EXPECT_EQ(rec.m[0], 0x09);
  // Carry into a new digit, odd and even top positions.
  ExtToDecRec(999.96L, -1, &rec);
  EXPECT_EQ(rec.mdigits, 3);
  EXPECT_EQ(rec.exp, 0);
  EXPECT_EQ(rec.m[1], 0x10);
  ExtToDecRec(99.96L, -1, &rec);
  EXPECT_EQ(rec.mdigits, 2);
  EXPECT_EQ(rec.exp, 0);
  EXPECT_EQ(rec.m[1] & 0x0F, 1);
  // 18 digits: the largest count a record holds; more are taken as 18.
  ExtToDecRec(1.0L / 3, 30, &rec);
  EXPECT_EQ(rec.mdigits, 17);
  EXPECT_EQ(rec.exp, -18);
  EXPECT_EQ(rec.m[8], 0x33);
}

TEST(DecRecTest, SupportInitSetsSeparatorTableAndPatterns) {
  gSupportNum.decimalSep = ',';
  EXPECT_EQ(Fmt(1.5L, 2), "1,5E+0");
  EXPECT_EQ(Fmt(0.25L, -2), "0,25");
  gSupportNum.infPosD = 0;
  SupportInit();
  EXPECT_EQ(Fmt(1.5L, 2), "1.5E+0");
  EXPECT_EQ(gSupportNum.infPosS, 0x7F800000u);
  EXPECT_EQ(gSupportNum.infNegS, 0xFF800000u);
  EXPECT_EQ(gSupportNum.infPosD, 0x7FF0000000000000ull);
  EXPECT_EQ(gSupportNum.infNegD, 0xFFF0000000000000ull);
  const long double* t = SupportTenPowers();
  EXPECT_EQ(t[0], 1.0L);
  EXPECT_EQ(t[1], 10.0L);
  EXPECT_EQ(t[5], 1e16L);
  EXPECT_LT(static_cast<double>(std::fabs(t[9] / 1e256L - 1)), 1e-17);
}

// ---- Bad records ---------------------------------------------------------------------

std::filesystem::path SourceRoot() {
  if (const char* env = std::getenv("KT_SOURCE_DIR")) return env;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

int LineOf(const std::string& quoted) {
  std::ifstream in(SourceRoot() / "mgsource/support/decrec.cpp");
  std::string line;
  int n = 1;
  while (std::getline(in, line) && line.find(quoted) == std::string::npos) ++n;
  return n;
}

std::string BadPdr(const std::string& dump, const std::string& msg) {
  return dump + "\nASSERT " + msg + ": line " + std::to_string(LineOf("\"" + msg + "\"")) +
         ", decrec\n";
}

TEST(DecRecDeathTest, DigitAboveNineIsReported) {
  // 1A3 with exp -1: the digit A is read in every format.
  DecRec rec = {
      {0xA3, 0x01, 0, 0, 0, 0, 0, 0, 0},
      0x80,
      -1,
      2,
  };
  const std::string dump = "sign 128, exp -1, mdigits 2, m A3 1 0 0 0 0 0 0 0";
  char buf[kDecTextMax];
  EXPECT_FATAL_REPORT_EXACTLY(DecRecToText(&rec, 3, buf), BadPdr(dump, "bad pdr, exp fmt"));
  EXPECT_FATAL_REPORT_EXACTLY(DecRecToText(&rec, -1, buf), BadPdr(dump, "bad pdr, dec fmt"));
  rec.exp = -5;
  const std::string dump5 = "sign 128, exp -5, mdigits 2, m A3 1 0 0 0 0 0 0 0";
  EXPECT_FATAL_REPORT_EXACTLY(DecRecToText(&rec, -4, buf),
                              BadPdr(dump5, "bad pdr, dec fmt, exp < 0"));
  // Digits never read are not checked: -0.0 with two decimals shows none of them.
  rec.exp = -20;
  EXPECT_EQ(DecRecToText(&rec, -2, buf), 5);
}

// ---- Cross-check against the C library ---------------------------------------------

// The C library's "%.*Le" in this system's exponent layout (E, sign, no leading zeros).
std::string LibExp(long double x, int32_t digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*Le", digits - 1, x);
  std::string s(buf);
  size_t e = s.find('e');
  int exp = std::atoi(s.c_str() + e + 1);
  return s.substr(0, e) + "E" + (exp < 0 ? "-" : "+") + std::to_string(std::abs(exp));
}

// The exact decimal digits of x from its first significant digit (at least count).
std::string ExactDigits(long double x, int32_t count, int* exp10) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.*Le", count - 1, std::fabs(x));
  std::string s(buf);
  size_t e = s.find('e');
  *exp10 = std::atoi(s.c_str() + e + 1);
  std::string digits;
  for (size_t i = 0; i < e; ++i) {
    if (s[i] != '.') digits += s[i];
  }
  return digits;
}

// The fixed text of x with d decimals when its significant digits are cut at 18 as
// the record does: the C library's 18 rounded digits, zeros behind them.
std::string LibFixed18(long double x, int32_t d) {
  int exp10 = 0;
  std::string digits = ExactDigits(x, 18, &exp10);
  auto digitAt = [&](int pos) {
    int i = exp10 - pos;
    return i >= 0 && i < 18 ? digits[static_cast<size_t>(i)] : '0';
  };
  std::string s = x < 0 ? "-" : "";
  for (int pos = exp10 > 0 ? exp10 : 0; pos >= 0; --pos) s += digitAt(pos);
  if (d > 0) s += '.';
  for (int pos = -1; pos >= -d; --pos) s += digitAt(pos);
  return s;
}

// The expected text of x for a fixed code with d decimals, from the C library's
// correctly rounded conversions and the record's rules: at most 18 significant digits
// (zeros behind them), a value below a tenth of the last decimal is an unsigned zero,
// and a text of more than 60 digits is the exponent form of the first 17 of the 18.
std::string LibFixed(long double x, int32_t d) {
  int e10 = 0;
  ExactDigits(x, 40, &e10);
  int32_t t = e10 + d;
  if (t < -1) return "0" + (d > 0 ? "." + std::string(static_cast<size_t>(d), '0') : "");
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*Lf", d, x);
  if (t == -1) return buf;
  int32_t kept = (t < 17 ? t : 17) + 1;
  int e = 0;
  std::string digits = ExactDigits(x, kept, &e);
  if (e + d > 60) {
    std::string s = x < 0 ? "-" : "";
    s += digits.substr(0, 1) + "." + digits.substr(1, 16) + "E" + (e < 0 ? "-" : "+");
    return s + std::to_string(std::abs(e));
  }
  if (t + 1 > 18) return LibFixed18(x, d);
  return buf;
}

// Whether a difference between our text and the library's is one the scaling implies:
// the exact scaled value lies so close to a rounding midpoint that the extended
// product x * 10^-exp (64 bits, with a power good to about one unit in its last place)
// may round to either side. The bound is 2^-61 of the scaled integer, in units.
bool NearMidpoint(long double x, int32_t n) {
  DecRec rec;
  ExtToDecRec(x, n, &rec);
  int32_t kept = rec.mdigits + 1;  // significant digits the record was rounded to
  int exp10 = 0;
  std::string digits = ExactDigits(x, kept + 40, &exp10);
  // The digit positions of the record: rec.exp is the power of its lowest digit.
  int32_t cut = exp10 - rec.exp + 1;  // digits of the exact value above the cut
  if (cut < 0 || cut + 6 > static_cast<int32_t>(digits.size())) return false;
  int rest = std::atoi(digits.substr(static_cast<size_t>(cut), 6).c_str());
  long double bound = std::pow(10.0L, kept) * 0x1p-61L * 1e6L;
  return std::abs(rest - 500000) <= (bound > 1 ? bound : 1);
}

TEST(DecRecCrossCheck, HundredThousandDoublesAgainstTheCLibrary) {
  std::mt19937_64 rng(20240605);
  int32_t compared = 0;
  int32_t differences = 0;
  int32_t roundTripFailures = 0;
  int32_t byDigits[19] = {};  // differences by the digit count of the record
  for (int32_t i = 0; i < 100000; ++i) {
    // Uniform over the bit patterns of finite doubles: every magnitude, subnormals too.
    uint64_t bits;
    do {
      bits = rng();
    } while (((bits >> 52) & 0x7FF) == 0x7FF);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    long double x = d;
    int32_t n = static_cast<int32_t>(rng() % 38) - 20;  // codes -20 .. 17
    if (n == 0 && rng() % 2) n = 17;
    std::string ours = Fmt(x, n);
    std::string want = n >= 1 ? LibExp(x, n) : LibFixed(x, -n);
    ++compared;
    if (ours != want) {
      ++differences;
      DecRec rec;
      ExtToDecRec(x, n, &rec);
      ++byDigits[rec.mdigits + 1];
      EXPECT_TRUE(NearMidpoint(x, n))
          << "x " << LibExp(x, 20) << " code " << n << ": " << ours << " vs " << want;
    }
    // Read back: the 17-digit exponent text of both conversions gives the double again.
    for (const std::string& text : {LibExp(x, 17), Fmt(x, 17)}) {
      double back = 0;
      EXPECT_EQ(TextToNum(text.data(), static_cast<int32_t>(text.size()), kTypeFD, &back, 17), 1);
      if (std::memcmp(&back, &d, sizeof d) != 0) {
        ++roundTripFailures;
        ADD_FAILURE() << text << " read back as " << LibExp(back, 17);
      }
    }
  }
  std::printf(
      "cross-check: %d texts compared, %d differ (each at a rounding midpoint), "
      "%d read-back failures\n",
      compared, differences, roundTripFailures);
  for (int32_t k = 1; k <= 18; ++k) {
    if (byDigits[k]) std::printf("  %d with %d-digit records\n", byDigits[k], k);
  }
  EXPECT_LT(differences, compared / 500);
}

}  // namespace
