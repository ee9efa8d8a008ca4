// SortArray against std::sort: the same 100,000 random 4-byte keys sorted from the same
// unsorted order in every iteration (the copy into the work array is in both timings).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/sortlist.h"

namespace {

constexpr int32_t kCount = 100000;

// Xorshift generator with a fixed nonzero seed, so every run sorts the same keys; a zero state
// would stay zero and make all keys equal.
std::vector<int32_t> Keys() {
  std::vector<int32_t> k(kCount);
  uint32_t x = 2463534242u;
  for (int32_t& v : k) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Values from 2^31 up become negative, so the keys cover both signs.
    v = static_cast<int32_t>(x);
  }
  return k;
}

const std::vector<int32_t> kKeys = Keys();

int32_t CompareKeys(const void* a, const void* b) {
  int32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  // Compares instead of returning x - y, which can overflow: 2000000000 - (-2000000000) does not
  // fit in 32 bits.
  return x < y ? -1 : x > y ? 1 : 0;
}

void BM_SortArray(benchmark::State& state) {
  std::vector<int32_t> work(kCount);
  for (auto _ : state) {
    // Restores the unsorted order; without it, every iteration after the first would sort sorted
    // keys.
    std::memcpy(work.data(), kKeys.data(), kCount * sizeof(int32_t));
    SortArray(work.data(), kCount, 4, CompareKeys);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_SortArray)->Unit(benchmark::kMicrosecond);

void BM_StdSort(benchmark::State& state) {
  std::vector<int32_t> work(kCount);
  for (auto _ : state) {
    std::memcpy(work.data(), kKeys.data(), kCount * sizeof(int32_t));
    std::sort(work.begin(), work.end());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_StdSort)->Unit(benchmark::kMicrosecond);

// std::sort through the same comparison function, for the cost of the indirect call.
void BM_StdSortSameCompare(benchmark::State& state) {
  std::vector<int32_t> work(kCount);
  for (auto _ : state) {
    std::memcpy(work.data(), kKeys.data(), kCount * sizeof(int32_t));
    std::sort(work.begin(), work.end(), [](const int32_t& a, const int32_t& b) {
      SortCompareProc cmp = CompareKeys;
      // Hides the pointer's value from the compiler, which could otherwise inline CompareKeys and
      // remove the indirect call being measured.
      benchmark::DoNotOptimize(cmp);
      // The three-way result becomes a strict less-than: equal keys give false, as std::sort
      // requires.
      return cmp(&a, &b) < 0;
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_StdSortSameCompare)->Unit(benchmark::kMicrosecond);

// Equal int32_t keys are indistinguishable, so the two results must match even if the sorts order
// ties differently.
bool SameOrder() {
  std::vector<int32_t> a = kKeys, b = kKeys;
  SortArray(a.data(), kCount, 4, CompareKeys);
  std::sort(b.begin(), b.end());
  if (a != b) std::fprintf(stderr, "SortArray and std::sort disagree\n");
  return a == b;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before any timing, so a wrong sort ends the program with 1 and reports no figures.
  if (!SameOrder()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
