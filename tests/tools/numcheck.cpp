// Cross-check of the number conversions against the C library's correctly rounded ones.
//
//   numcheck [-d DOUBLES] [-x EXTENDEDS] [-t TEXTS] [-p POWER_STEP] [-s SEED]
//
// (defaults 20,000, 2,000, 20,000, every power of ten, seed 19; the full run is
// numcheck -d 1000000 -x 100000 -t 1000000)
//
// Number to text: random doubles, extended and single values over all bit patterns, every
// power of ten with its neighbours one unit of the last place either side, and values
// whose digits end in a 5 (ties at some digit count), each with the exponent codes 1 to
// 17 and the fixed codes 0 to -64, against snprintf("%.*Le") and snprintf("%.*Lf") over
// the digits the layout keeps (18 significant ones in fixed format, then 0s; a fixed text
// of more than 60 digits as 17 digits of the 18-digit rounding in exponent format).
// Text to number: random texts of 1 to 40 significant digits with exponents over the
// range of each format, and the texts of points halfway between neighbouring values (and
// just beside them), read as single, double and extended against strtof, strtod and
// strtold. Prints the counts and the first differences; exits with 1 when there is one.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "memory/memory.h"
#include "support/decrec.h"
#include "support/numtext.h"
#include "support/numtype.h"
#include "support/textnum.h"

namespace {

constexpr int kMinFixed = -64;
constexpr int kMaxDigits = 17;
constexpr int kKeptDigits = 18;
constexpr int kFixedMax = 60;
constexpr int kReportMax = 20;

long gChecks = 0;
long gDiffs = 0;

void Report(const char* what, const std::string& ours, const std::string& want) {
  ++gDiffs;
  if (gDiffs <= kReportMax) {
    std::printf("DIFF %s: ours '%s', expected '%s'\n", what, ours.c_str(), want.c_str());
  }
}

// The significant digits and the exponent of the first of them, from "%.*Le" text.
struct Digits {
  bool negative = false;
  std::string digits;
  int exp = 0;
};

Digits ExpDigits(long double x, int count) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.*Le", count - 1, x);
  Digits d;
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; *p != 'e'; ++p) {
    if (*p != '.') d.digits += *p;
  }
  d.exp = std::atoi(p + 1);
  return d;
}

// The exponent-format text the layout writes for n digits of d.
std::string ExpText(const Digits& d, int n) {
  std::string t = d.negative ? "-" : "";
  t += d.digits[0];
  if (n > 1) t += "." + d.digits.substr(1, static_cast<size_t>(n - 1));
  t += "E";
  t += d.exp < 0 ? "-" : "+";
  t += std::to_string(std::abs(d.exp));
  return t;
}

// The fixed text with dec decimals of the digits of d, 0 beyond them.
std::string FixedText(const Digits& d, int dec) {
  auto digit = [&](int pos) {  // pos: the power of ten
    int i = d.exp - pos;
    return i >= 0 && i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<size_t>(i)] : '0';
  };
  std::string t = d.negative ? "-" : "";
  if (d.exp >= 0) {
    std::string whole;
    for (int pos = d.exp; pos >= 0; --pos) {
      char c = digit(pos);
      if (c != '0' || !whole.empty()) whole += c;
    }
    t += whole.empty() ? "0" : whole;
  } else {
    t += "0";
  }
  if (dec > 0) {
    t += ".";
    for (int pos = -1; pos >= -dec; --pos) t += digit(pos);
  }
  return t;
}

// A text that is only 0s (and a separator) reads the same with or without its sign: the
// layout drops the sign of a value below half a unit of two decimals and more.
bool SameText(const std::string& ours, const std::string& want) {
  if (ours == want) return true;
  auto unsign = [](const std::string& s) { return s[0] == '-' ? s.substr(1) : s; };
  std::string a = unsign(ours);
  return a == unsign(want) && a.find_first_not_of("0.") == std::string::npos;
}

void CheckValue(const void* value, int type, long double x) {
  char ours[256];
  if (!std::isfinite(x)) {
    std::string want = std::isnan(x) ? "NaN" : x < 0 ? "-Inf" : "Inf";
    for (int code : {5, -2}) {
      NumToText(value, type, code, ours, sizeof ours);
      ++gChecks;
      if (want != ours) Report("special", ours, want);
    }
    return;
  }
  for (int n = 1; n <= kMaxDigits; ++n) {
    NumToText(value, type, n, ours, sizeof ours);
    std::string want = ExpText(ExpDigits(x, n), n);
    ++gChecks;
    if (want != ours) Report("exp", ours, want);
  }
  Digits kept = ExpDigits(x, kKeptDigits);
  int e10 = x == 0 ? 0 : ExpDigits(x, 40).exp;  // of the value itself, before rounding
  for (int dec = 0; dec >= kMinFixed; --dec) {
    int d = -dec;
    NumToText(value, type, dec, ours, sizeof ours);
    std::string want;
    if (x == 0 || e10 + d < -1) {
      // The record of 0s has its first digit at 10^0, so past 60 decimals the layout
      // switches to exponent format for it too.
      if (d > kFixedMax) {
        want = "0." + std::string(kMaxDigits - 1, '0') + "E+0";
      } else {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*Lf", d, x);
        want = buf;
      }
    } else if (e10 + d > kMaxDigits) {
      // 18 significant digits, then 0s; beyond 60 digits 17 of them in exponent format.
      want = kept.exp + d > kFixedMax ? ExpText(kept, kMaxDigits) : FixedText(kept, d);
    } else {
      char buf[512];
      std::snprintf(buf, sizeof buf, "%.*Lf", d, x);
      want = buf;
    }
    ++gChecks;
    if (!SameText(ours, want)) Report(("fixed " + std::to_string(dec)).c_str(), ours, want);
  }
}

void CheckDouble(double v) { CheckValue(&v, kTypeFD, v); }
void CheckSingle(float v) { CheckValue(&v, kTypeFS, v); }
void CheckExtended(long double v) { CheckValue(&v, kTypeFX, v); }

// A random extended value of any valid bit pattern (the integer bit set exactly for the
// normal ones).
long double RandomExtended(std::mt19937_64& rng) {
  uint64_t m = rng();
  auto e = static_cast<uint16_t>(rng() % 32768);
  if ((e & 0x7FFF) == 0) {
    m &= ~(1ull << 63);
  } else {
    m |= 1ull << 63;
  }
  if ((e & 0x7FFF) == 0x7FFF && rng() % 64 != 0) e &= 0x7FFE;  // few infinities and NaNs
  if (rng() & 1) e |= 0x8000;
  long double x = 0;
  std::memcpy(&x, &m, 8);
  std::memcpy(reinterpret_cast<char*>(&x) + 8, &e, 2);
  return x;
}

// Values whose decimal expansion ends in a 5 within 18 digits: odd multiples of 2^-j
// and multiples of powers of ten ending in 5; rounding one digit short of the end is a
// tie.
template <class T>
T TieValue(std::mt19937_64& rng) {
  int j = static_cast<int>(rng() % 26);
  int digitsLeft = 18 - static_cast<int>(std::ceil(j * std::log10(5.0)));
  uint64_t limit = 1;
  for (int i = 0; i < digitsLeft && i < 18; ++i) limit *= 10;
  // The odd factor must be exact in T.
  const uint64_t exactMax =
      1ull << (std::numeric_limits<T>::digits < 64 ? std::numeric_limits<T>::digits : 63);
  if (limit > exactMax) limit = exactMax;
  uint64_t a = (rng() % (limit / 2 + 1)) * 2 + 1;
  T v = std::ldexp(static_cast<T>(a), -j);
  if (rng() & 1) v = static_cast<T>((rng() % 100000000) * 10 + 5) * std::pow(T(10), rng() % 10);
  return rng() & 1 ? -v : v;
}

void CheckOutput(long nDouble, long nExtended, int powerStep, std::mt19937_64& rng) {
  for (long i = 0; i < nDouble; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    CheckDouble(v);
  }
  for (long i = 0; i < nDouble / 10; ++i) {
    auto bits = static_cast<uint32_t>(rng());
    float f;
    std::memcpy(&f, &bits, sizeof f);
    CheckSingle(f);
  }
  for (long i = 0; i < nExtended; ++i) CheckExtended(RandomExtended(rng));
  long ties = nDouble / 20 + 1;
  for (long i = 0; i < ties; ++i) {
    CheckDouble(TieValue<double>(rng));
    CheckExtended(TieValue<long double>(rng));
  }
  // Every power of ten (every powerStep-th) and its neighbours.
  for (int k = -4951; k <= 4932; k += powerStep) {
    char text[32];
    std::snprintf(text, sizeof text, "1e%d", k);
    long double p = std::strtold(text, nullptr);
    for (long double v : {std::nextafter(p, 0.0L), p, std::nextafter(p, HUGE_VALL)}) {
      CheckExtended(v);
    }
    if (k >= -324 && k <= 308) {
      double d = std::strtod(text, nullptr);
      for (double v : {std::nextafter(d, 0.0), d, std::nextafter(d, HUGE_VAL)}) CheckDouble(v);
    }
    if (k >= -46 && k <= 38) {
      float f = std::strtof(text, nullptr);
      for (float v : {std::nextafter(f, 0.0f), f, std::nextafter(f, HUGE_VALF)}) CheckSingle(v);
    }
  }
}

// Reads text as the three floating types and compares each with the C library.
void CheckText(const std::string& text) {
  auto len = static_cast<int32_t>(text.size());
  float f = 0;
  double d = 0;
  long double x = 0;
  TextToNum(text.data(), len, kTypeFS, &f, 0);
  TextToNum(text.data(), len, kTypeFD, &d, 0);
  TextToNum(text.data(), len, kTypeFX, &x, 0);
  float wf = std::strtof(text.c_str(), nullptr);
  double wd = std::strtod(text.c_str(), nullptr);
  long double wx = std::strtold(text.c_str(), nullptr);
  gChecks += 3;
  char a[64];
  char b[64];
  std::string shown = text.size() > 60 ? text.substr(0, 40) + "..." : text;
  if (std::memcmp(&f, &wf, sizeof f) != 0) {
    std::snprintf(a, sizeof a, "%.9g", f);
    std::snprintf(b, sizeof b, "%.9g", wf);
    Report(("single " + shown).c_str(), a, b);
  }
  if (std::memcmp(&d, &wd, sizeof d) != 0) {
    std::snprintf(a, sizeof a, "%.17g", d);
    std::snprintf(b, sizeof b, "%.17g", wd);
    Report(("double " + shown).c_str(), a, b);
  }
  if (std::memcmp(&x, &wx, 10) != 0) {
    std::snprintf(a, sizeof a, "%.21Lg", x);
    std::snprintf(b, sizeof b, "%.21Lg", wx);
    Report(("extended " + shown).c_str(), a, b);
  }
}

// Random digits in one of several shapes (1.23e-45, 0.000123, 12300, 123.45).
std::string RandomText(std::mt19937_64& rng, int minExp, int maxExp) {
  int count = 1 + static_cast<int>(rng() % 40);
  std::string digits;
  for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + rng() % 10);
  if (digits[0] == '0') digits[0] = '1';
  int e = minExp + static_cast<int>(rng() % static_cast<uint64_t>(maxExp - minExp + 1));
  std::string t = rng() & 1 ? "-" : "";
  switch (rng() % 4) {
    case 0:
      t += digits.substr(0, 1) + "." + digits.substr(1) + (rng() & 1 ? "e" : "E") +
           std::to_string(e);
      break;
    case 1:
      t += "0." + std::string(rng() % 30, '0') + digits;
      break;
    case 2:
      t += digits + std::string(rng() % 30, '0');
      break;
    default:
      t += digits.substr(0, 1 + rng() % digits.size()) + "." +
           digits.substr(1 + rng() % digits.size() / 2) + "e" + std::to_string(e / 2);
      break;
  }
  return t;
}

// The exact decimal text of the point halfway between a and its next value up, and
// two texts just beside it.
template <class T>
void CheckHalfway(T a) {
  T b = std::nextafter(a, std::numeric_limits<T>::infinity());
  if (!std::isfinite(b)) return;
  long double mid = (static_cast<long double>(a) + static_cast<long double>(b)) / 2;  // exact
  static char buf[16384];
  std::snprintf(buf, sizeof buf, "%.*Le", 12000, mid);
  std::string t = buf;
  size_t e = t.find('e');
  size_t last = t.find_last_not_of('0', e - 1);
  std::string mant = t.substr(0, last + 1);
  std::string exp = t.substr(e);
  CheckText(mant + exp);
  CheckText(mant + "0000000000000000000001" + exp);
  std::string below = mant;
  size_t i = below.size() - 1;
  while (below[i] == '0' || below[i] == '.') --i;
  below[i] = static_cast<char>(below[i] - 1);
  CheckText(below + "9999999999999999999" + exp);
}

// Fixed text with the same number of decimals as the plain decimal sum of two of them.
std::string AddFixed(std::string x, std::string y) {
  size_t dx = x.find('.');
  size_t dy = y.find('.');
  if (dx < dy) x.insert(0, dy - dx, '0');
  if (dy < dx) y.insert(0, dx - dy, '0');
  int carry = 0;
  for (size_t i = x.size(); i-- > 0;) {
    if (x[i] == '.') continue;
    int s = (x[i] - '0') + (y[i] - '0') + carry;
    x[i] = static_cast<char>('0' + s % 10);
    carry = s / 10;
  }
  return carry ? "1" + x : x;
}

// Half of a fixed text, one decimal longer.
std::string HalveFixed(const std::string& x) {
  std::string r;
  int rest = 0;
  for (char c : x + "0") {
    if (c == '.') {
      r += c;
      continue;
    }
    int v = rest * 10 + (c - '0');
    r += static_cast<char>('0' + v / 2);
    rest = v % 2;
  }
  return r;
}

// The point halfway between a positive extended value and its next one up, which no
// extended value holds: the decimal text of a plus half its unit of the last place,
// and a text just above it.
void CheckExtendedHalfway(long double a) {
  if (!(a > 0) || !std::isfinite(std::nextafter(a, HUGE_VALL))) return;
  static char lo[32768];
  static char unit[32768];
  int e = 0;
  std::frexp(a, &e);
  long double ulp = std::ldexp(1.0L, e - 64 < -16445 ? -16445 : e - 64);
  std::snprintf(lo, sizeof lo, "%.16500Lf", a);
  std::snprintf(unit, sizeof unit, "%.16500Lf", ulp);
  std::string x = AddFixed(std::string(lo) + "0", HalveFixed(unit));
  x.erase(x.find_last_not_of('0') + 1);
  if (x.back() == '.') x.pop_back();
  CheckText(x);
  CheckText(x + (x.find('.') == std::string::npos ? ".000000000000001" : "000000000000001"));
}

void CheckInput(long nTexts, std::mt19937_64& rng) {
  for (long i = 0; i < nTexts; ++i) {
    switch (i % 10) {
      case 0:
      case 1:
      case 2:
        CheckText(RandomText(rng, -50, 40));
        break;
      case 3:
      case 4:
      case 5:
        CheckText(RandomText(rng, -340, 320));
        break;
      case 6:
      case 7:
        CheckText(RandomText(rng, -4970, 4940));
        break;
      case 8: {
        uint64_t bits = rng() & 0x7FFFFFFFFFFFFFFFull;
        double a;
        std::memcpy(&a, &bits, sizeof a);
        if (std::isfinite(a)) CheckHalfway(a);
        auto fb = static_cast<uint32_t>(rng()) & 0x7FFFFFFFu;
        float fa;
        std::memcpy(&fa, &fb, sizeof fa);
        if (std::isfinite(fa)) CheckHalfway(fa);
        break;
      }
      default:
        // Extended midpoints take long texts: one in ten of these slots, over the range.
        if (i % 100 == 9) {
          CheckExtendedHalfway(std::fabs(RandomExtended(rng)));
        } else {
          CheckText(RandomText(rng, -4970, 4940));
        }
        break;
    }
  }
}

long ArgValue(int argc, char** argv, const char* name, long fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::strtol(argv[i + 1], nullptr, 10);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (MInitMemory(1 << 20) != 0) return 2;
  SupportInit();
  long nDouble = ArgValue(argc, argv, "-d", 20000);
  long nExtended = ArgValue(argc, argv, "-x", 2000);
  long nTexts = ArgValue(argc, argv, "-t", 20000);
  auto powerStep = static_cast<int>(ArgValue(argc, argv, "-p", 1));
  std::mt19937_64 rng(static_cast<uint64_t>(ArgValue(argc, argv, "-s", 19)));
  CheckOutput(nDouble, nExtended, powerStep < 1 ? 1 : powerStep, rng);
  long outChecks = gChecks;
  long outDiffs = gDiffs;
  std::printf("number to text: %ld checks, %ld differences\n", outChecks, outDiffs);
  CheckInput(nTexts, rng);
  std::printf("text to number: %ld checks, %ld differences\n", gChecks - outChecks,
              gDiffs - outDiffs);
  return gDiffs == 0 ? 0 : 1;
}
