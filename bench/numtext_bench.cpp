// Number text against the C library: NumToText's exponent codes beside snprintf("%.*Le"),
// its fixed codes beside snprintf("%.*Lf") and snprintf("%.*Le"), and TextToNum of
// doubles beside strtold, all on the same values and texts.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
  if (MInitMemory(1 << 20) != 0) return 1;
  SupportInit();
  if (!SameValues()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
