// Number text against the C library: NumToText's exponent codes beside snprintf("%.*Le"),
// its fixed codes beside snprintf("%.*Lf") and snprintf("%.*Le"), and TextToNum of
// doubles beside strtold, all on the same values and texts. Then the conversion sets:
// TextToNum into single, double and extended beside strtof, strtod and strtold on four
// kinds of text each, single texts that are slow to decide, and NumToText of 17 digits
// beside snprintf("%.16e") on four kinds of value.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "memory/memory.h"
#include "support/decrec.h"
#include "support/numtext.h"
#include "support/numtype.h"
#include "support/textnum.h"

namespace {

// Values over the whole extended range, both signs, with long fractions.
std::vector<long double> ExpValues() {
  std::vector<long double> v;
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 64; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    long double m = 1.0L + static_cast<long double>(seed >> 11) / 9007199254740992.0L;
    int e = static_cast<int>((seed >> 3) % 600) - 300;
    v.push_back((i % 2 ? -m : m) * std::pow(10.0L, e));
  }
  return v;
}

// Values a fixed format is used for: magnitudes from 1e-6 to 1e12.
std::vector<long double> FixedValues() {
  std::vector<long double> v;
  uint64_t seed = 0x2545F4914F6CDD1Dull;
  for (int i = 0; i < 64; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    long double m = 1.0L + static_cast<long double>(seed >> 11) / 9007199254740992.0L;
    int e = static_cast<int>((seed >> 3) % 18) - 6;
    v.push_back((i % 2 ? -m : m) * std::pow(10.0L, e));
  }
  return v;
}

const std::vector<long double> kExp = ExpValues();
const std::vector<long double> kFixed = FixedValues();

// Exponent codes: significant digits. Fixed codes: decimals (the code is -decimals).
constexpr int kDigits[] = {7, 17};
constexpr int kDecimals[] = {2, 6};

void BM_NumToTextExp(benchmark::State& state) {
  const int digits = kDigits[state.range(0)];
  char buf[128];
  for (auto _ : state) {
    for (const long double& x : kExp) {
      benchmark::DoNotOptimize(NumToText(&x, kTypeFX, digits, buf, sizeof buf));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kExp.size()));
}
BENCHMARK(BM_NumToTextExp)->Arg(0)->Arg(1);

void BM_SnprintfExp(benchmark::State& state) {
  const int digits = kDigits[state.range(0)];
  char buf[128];
  for (auto _ : state) {
    for (const long double& x : kExp) {
      benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.*Le", digits - 1, x));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kExp.size()));
}
BENCHMARK(BM_SnprintfExp)->Arg(0)->Arg(1);

void BM_NumToTextFixed(benchmark::State& state) {
  const int decimals = kDecimals[state.range(0)];
  char buf[128];
  for (auto _ : state) {
    for (const long double& x : kFixed) {
      benchmark::DoNotOptimize(NumToText(&x, kTypeFX, -decimals, buf, sizeof buf));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kFixed.size()));
}
BENCHMARK(BM_NumToTextFixed)->Arg(0)->Arg(1);

void BM_SnprintfFixedLf(benchmark::State& state) {
  const int decimals = kDecimals[state.range(0)];
  char buf[128];
  for (auto _ : state) {
    for (const long double& x : kFixed) {
      benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.*Lf", decimals, x));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kFixed.size()));
}
BENCHMARK(BM_SnprintfFixedLf)->Arg(0)->Arg(1);

// The fixed values through "%.*Le" with as many significant digits as the fixed text has.
void BM_SnprintfFixedLe(benchmark::State& state) {
  const int decimals = kDecimals[state.range(0)];
  std::vector<int> precision;
  for (const long double& x : kFixed) {
    int intDigits =
        std::fabs(x) < 1 ? 1 : static_cast<int>(std::floor(std::log10(std::fabs(x)))) + 1;
    precision.push_back(intDigits + decimals - 1);
  }
  char buf[128];
  for (auto _ : state) {
    for (size_t i = 0; i < kFixed.size(); ++i) {
      benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.*Le", precision[i], kFixed[i]));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kFixed.size()));
}
BENCHMARK(BM_SnprintfFixedLe)->Arg(0)->Arg(1);

// Number texts for the readers: the exponent texts of 17 digits and the fixed texts of
// 6 decimals, as NumToText writes them (both readers take "E").
std::vector<std::string> Texts() {
  std::vector<std::string> t;
  char buf[128];
  for (const long double& x : kExp) {
    NumToText(&x, kTypeFX, 17, buf, sizeof buf);
    t.emplace_back(buf);
  }
  for (const long double& x : kFixed) {
    NumToText(&x, kTypeFX, -6, buf, sizeof buf);
    t.emplace_back(buf);
  }
  return t;
}

void BM_TextToNumDouble(benchmark::State& state) {
  const std::vector<std::string> texts = Texts();
  for (auto _ : state) {
    for (const std::string& s : texts) {
      double d;
      benchmark::DoNotOptimize(TextToNum(s.data(), static_cast<int32_t>(s.size()), kTypeFD, &d, 0));
      benchmark::DoNotOptimize(d);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_TextToNumDouble);

void BM_Strtold(benchmark::State& state) {
  const std::vector<std::string> texts = Texts();
  for (auto _ : state) {
    for (const std::string& s : texts) {
      char* end;
      double d = static_cast<double>(std::strtold(s.c_str(), &end));
      benchmark::DoNotOptimize(d);
      benchmark::DoNotOptimize(end);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_Strtold);

// The readers must agree on every text, or the comparison means nothing.
bool SameValues() {
  for (const std::string& s : Texts()) {
    double ours = 0;
    TextToNum(s.data(), static_cast<int32_t>(s.size()), kTypeFD, &ours, 0);
    double theirs = static_cast<double>(std::strtold(s.c_str(), nullptr));
    if (ours != theirs) {
      std::fprintf(stderr, "%s: TextToNum %.17g, strtold %.17g\n", s.c_str(), ours, theirs);
      return false;
    }
  }
  return true;
}

// ---- Conversion sets -------------------------------------------------------------------

// Texts of one kind for one format: 0 printed values over the whole range with all the
// digits that tell them apart, 1 values in [0, 1) likewise, 2 short decimals (prices,
// counts, 1.5), 3 hard texts: a hair beside the points halfway between two values of the
// format, and digit strings of 20 to 40 digits.
std::vector<std::string> TextSet(int32_t type, int32_t kind) {
  std::mt19937_64 rng(0xC0FFEEull + static_cast<uint64_t>(type * 8 + kind));
  std::vector<std::string> out;
  char buf[256];
  const int digits = type == kTypeFS ? 9 : type == kTypeFD ? 17 : 21;
  for (int i = 0; i < 256; ++i) {
    long double x = 0;
    long double next = 0;
    uint64_t bits = rng();
    if (type == kTypeFS) {
      auto b = static_cast<uint32_t>(bits) & 0x7F7FFFFFu;
      float f;
      std::memcpy(&f, &b, sizeof f);
      x = f;
      next = std::nextafter(f, HUGE_VALF);
    } else if (type == kTypeFD) {
      bits &= 0x7FEFFFFFFFFFFFFFull;
      double d;
      std::memcpy(&d, &bits, sizeof d);
      x = d;
      next = std::nextafter(d, HUGE_VAL);
    } else {
      // Extended values of double-like magnitudes and beyond.
      x = std::ldexp(static_cast<long double>(bits | 1ull << 63),
                     static_cast<int>(rng() % 4000) - 2063);
      next = std::nextafter(x, HUGE_VALL);
    }
    switch (kind) {
      case 0:
        std::snprintf(buf, sizeof buf, "%.*Lg", digits, x);
        break;
      case 1: {
        long double u = static_cast<long double>(rng() >> 11) / 9007199254740992.0L;
        if (type == kTypeFS) u = static_cast<float>(u);
        if (type == kTypeFD) u = static_cast<double>(u);
        std::snprintf(buf, sizeof buf, "%.*Lg", digits, u);
        break;
      }
      case 2:
        if (i % 3 == 0) {
          std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(rng() % 10000000) / 100);
        } else if (i % 3 == 1) {
          std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(rng() % 1000000));
        } else {
          std::snprintf(buf, sizeof buf, "%d.%de%d", static_cast<int>(rng() % 10),
                        static_cast<int>(rng() % 1000), static_cast<int>(rng() % 40) - 20);
        }
        break;
      default:
        if (i % 2 == 0 && type != kTypeFX) {
          // The exact midpoint, cut to 26 to 40 digits (just below it) or with a 1 far
          // behind (just above it).
          char mid[128];
          std::snprintf(mid, sizeof mid, "%.60Le", (x + next) / 2);
          const char* e = std::strchr(mid, 'e');
          const int mantLen = static_cast<int>(e - mid);
          if (i % 4 == 0) {
            const int keep = 26 + static_cast<int>(rng() % 15);
            std::snprintf(buf, sizeof buf, "%.*s%s", keep < mantLen ? keep : mantLen, mid, e);
          } else {
            std::snprintf(buf, sizeof buf, "%.*s0000000001%s", mantLen, mid, e);
          }
        } else {
          char t[64];
          const int n = 20 + static_cast<int>(rng() % 21);
          const int dot = 1 + static_cast<int>(rng() % 10);
          int k = 0;
          for (int j = 0; j < n; ++j) {
            if (j == dot) t[k++] = '.';
            t[k++] = static_cast<char>('0' + rng() % 10);
          }
          t[k] = 0;
          int range = type == kTypeFS ? 70 : type == kTypeFD ? 600 : 9000;
          std::snprintf(buf, sizeof buf, "%se%d", t,
                        static_cast<int>(rng() % static_cast<uint64_t>(range)) - range / 2);
        }
        break;
    }
    out.emplace_back(buf);
  }
  return out;
}

constexpr int32_t kSetKinds = 4;

template <int32_t Type>
void BM_TextToNumSet(benchmark::State& state) {
  const std::vector<std::string> texts = TextSet(Type, static_cast<int32_t>(state.range(0)));
  long double out[2];
  for (auto _ : state) {
    for (const std::string& s : texts) {
      benchmark::DoNotOptimize(TextToNum(s.data(), static_cast<int32_t>(s.size()), Type, out, 0));
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_TextToNumSet<kTypeFS>)->DenseRange(0, kSetKinds - 1);
BENCHMARK(BM_TextToNumSet<kTypeFD>)->DenseRange(0, kSetKinds - 1);
BENCHMARK(BM_TextToNumSet<kTypeFX>)->DenseRange(0, kSetKinds - 1);

// The C library's reader of the format.
template <int32_t Type>
long double LibRead(const char* s, char** end) {
  if constexpr (Type == kTypeFS) return std::strtof(s, end);
  if constexpr (Type == kTypeFD) return std::strtod(s, end);
  return std::strtold(s, end);
}

template <int32_t Type>
void BM_LibReadSet(benchmark::State& state) {
  const std::vector<std::string> texts = TextSet(Type, static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    for (const std::string& s : texts) {
      char* end;
      benchmark::DoNotOptimize(LibRead<Type>(s.c_str(), &end));
      benchmark::DoNotOptimize(end);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_LibReadSet<kTypeFS>)->DenseRange(0, kSetKinds - 1);
BENCHMARK(BM_LibReadSet<kTypeFD>)->DenseRange(0, kSetKinds - 1);
BENCHMARK(BM_LibReadSet<kTypeFX>)->DenseRange(0, kSetKinds - 1);

// Single texts that take the longest to decide: far exponents, a tie far down a long
// text, the largest finite values.
struct OneText {
  const char* text;
  int32_t type;
};
const std::string kLongTie = [] {
  char buf[200];
  std::snprintf(buf, sizeof buf, "%.80Le", 1.0L + 0x1p-64L);  // halfway above 1
  return std::string(buf);
}();
const OneText kOneTexts[] = {
    {"1e4000", kTypeFX},
    {"3.1e4895", kTypeFD},
    {"3.1e4895", kTypeFX},
    {"1.18973149535723176502e+4932", kTypeFX},
    {"2.4703282292062328e-324", kTypeFD},
    {"1.7976931348623158e308", kTypeFD},
    {"123456789012345678901234567890e-4950", kTypeFX},
    {kLongTie.c_str(), kTypeFX},
};

void BM_TextToNumOne(benchmark::State& state) {
  const OneText& t = kOneTexts[state.range(0)];
  const auto n = static_cast<int32_t>(std::strlen(t.text));
  long double out[2];
  for (auto _ : state) {
    benchmark::DoNotOptimize(TextToNum(t.text, n, t.type, out, 0));
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(std::string(t.text).substr(0, 24) + (t.type == kTypeFD ? " double" : " extended"));
}
BENCHMARK(BM_TextToNumOne)->DenseRange(0, static_cast<int>(std::size(kOneTexts)) - 1);

void BM_LibReadOne(benchmark::State& state) {
  const OneText& t = kOneTexts[state.range(0)];
  for (auto _ : state) {
    char* end;
    benchmark::DoNotOptimize(t.type == kTypeFD ? std::strtod(t.text, &end)
                                               : std::strtold(t.text, &end));
    benchmark::DoNotOptimize(end);
  }
}
BENCHMARK(BM_LibReadOne)->DenseRange(0, static_cast<int>(std::size(kOneTexts)) - 1);

// Values for 17-digit text: 0 doubles over the whole range, 1 doubles in [0, 1), 2 whole
// numbers up to 2^53, all as doubles beside "%.16e"; 3 extended values over the whole
// range beside "%.16Le".
struct ValueSet {
  std::vector<double> d;
  std::vector<long double> x;
};
ValueSet Values17(int32_t kind) {
  std::mt19937_64 rng(0xBEEFull + static_cast<uint64_t>(kind));
  ValueSet v;
  for (int i = 0; i < 256; ++i) {
    uint64_t bits = rng();
    double d = 0;
    if (kind == 0) {
      bits &= 0x7FEFFFFFFFFFFFFFull;
      std::memcpy(&d, &bits, sizeof d);
    } else if (kind == 1) {
      d = static_cast<double>(bits >> 11) / 9007199254740992.0;
    } else {
      d = static_cast<double>(bits >> (11 + rng() % 40));
    }
    v.d.push_back(i % 2 ? -d : d);
    v.x.push_back(std::ldexp(static_cast<long double>(bits | 1ull << 63),
                             static_cast<int>(rng() % 32000) - 16063));
  }
  return v;
}

void BM_NumToText17Set(benchmark::State& state) {
  const auto kind = static_cast<int32_t>(state.range(0));
  const ValueSet v = Values17(kind);
  char buf[128];
  for (auto _ : state) {
    if (kind == 3) {
      for (const long double& x : v.x)
        benchmark::DoNotOptimize(NumToText(&x, kTypeFX, 17, buf, sizeof buf));
    } else {
      for (const double& d : v.d)
        benchmark::DoNotOptimize(NumToText(&d, kTypeFD, 17, buf, sizeof buf));
    }
  }
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_NumToText17Set)->DenseRange(0, 3);

void BM_Snprintf16eSet(benchmark::State& state) {
  const auto kind = static_cast<int32_t>(state.range(0));
  const ValueSet v = Values17(kind);
  char buf[128];
  for (auto _ : state) {
    if (kind == 3) {
      for (const long double& x : v.x)
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.16Le", x));
    } else {
      for (const double& d : v.d)
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.16e", d));
    }
  }
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_Snprintf16eSet)->DenseRange(0, 3);

// Every set reads to what the C library reads, or the comparison means nothing.
bool SetsAgree() {
  for (int32_t type : {kTypeFS, kTypeFD, kTypeFX}) {
    for (int32_t kind = 0; kind < kSetKinds; ++kind) {
      for (const std::string& s : TextSet(type, kind)) {
        long double out[2] = {0, 0};
        TextToNum(s.data(), static_cast<int32_t>(s.size()), type, out, 0);
        long double want[2] = {0, 0};
        if (type == kTypeFS) {
          float f = std::strtof(s.c_str(), nullptr);
          std::memcpy(want, &f, sizeof f);
        } else if (type == kTypeFD) {
          double d = std::strtod(s.c_str(), nullptr);
          std::memcpy(want, &d, sizeof d);
        } else {
          want[0] = std::strtold(s.c_str(), nullptr);
        }
        if (std::memcmp(out, want, static_cast<size_t>(NumTypeSize(type))) != 0) {
          std::fprintf(stderr, "%s: TextToNum and the C library differ (type %d)\n", s.c_str(),
                       type);
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (MInitMemory(1 << 20) != 0) return 1;
  SupportInit();
  if (!SameValues() || !SetsAgree()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
