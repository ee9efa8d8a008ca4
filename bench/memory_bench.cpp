// Handle churn in the application zone against the host allocator: one trace of
// allocations, resizes and frees over 10,000 live blocks, replayed through
// AZNewHandle / AZSetHandleSize / AZFreeHandle and through malloc / realloc / free.
// Each iteration fills the 10,000 slots, runs the trace and frees everything; both sides
// touch the first and last byte of every block they get.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "memory/memory.h"

namespace {

constexpr int32_t kLive = 10000;
constexpr int32_t kOps = 50000;

struct Op {
  bool resize;  // resize the slot's block, else free it and allocate a new one
  int32_t slot;
  int32_t size;
};

struct Trace {
  std::vector<int32_t> first;  // the size each slot starts with
  std::vector<Op> ops;
};

Trace MakeTrace() {
  Trace t;
  uint64_t x = 88172645463325252ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int32_t i = 0; i < kLive; ++i) t.first.push_back(8 + static_cast<int32_t>(next() % 505));
  for (int32_t i = 0; i < kOps; ++i) {
    Op op;
    op.resize = next() % 2 == 0;
    op.slot = static_cast<int32_t>(next() % kLive);
    op.size = 8 + static_cast<int32_t>(next() % 1017);
    t.ops.push_back(op);
  }
  return t;
}

const Trace kTrace = MakeTrace();

inline void Touch(uint8_t* p, int32_t n) {
  p[0] = 1;
  p[n - 1] = 2;
}

void BM_HandleChurn(benchmark::State& state) {
  std::vector<Handle> slot(kLive);
  for (auto _ : state) {
    for (int32_t i = 0; i < kLive; ++i) {
      slot[i] = AZNewHandle(kTrace.first[i]);
      if (!slot[i]) state.SkipWithError("zone full");
      Touch(AZDeref(slot[i]), kTrace.first[i]);
    }
    for (const Op& op : kTrace.ops) {
      Handle& h = slot[op.slot];
      if (op.resize) {
        if (AZSetHandleSize(h, op.size) != 0) state.SkipWithError("resize failed");
      } else {
        AZFreeHandle(h);
        h = AZNewHandle(op.size);
        if (!h) state.SkipWithError("zone full");
      }
      Touch(AZDeref(h), op.size);
    }
    for (Handle h : slot) AZFreeHandle(h);
  }
  state.SetItemsProcessed(state.iterations() * (2 * kLive + kOps));
}
BENCHMARK(BM_HandleChurn)->Unit(benchmark::kMillisecond);

void BM_MallocChurn(benchmark::State& state) {
  std::vector<void*> slot(kLive);
  for (auto _ : state) {
    for (int32_t i = 0; i < kLive; ++i) {
      slot[i] = std::malloc(static_cast<size_t>(kTrace.first[i]));
      Touch(static_cast<uint8_t*>(slot[i]), kTrace.first[i]);
    }
    for (const Op& op : kTrace.ops) {
      void*& p = slot[op.slot];
      if (op.resize) {
        p = std::realloc(p, static_cast<size_t>(op.size));
      } else {
        std::free(p);
        p = std::malloc(static_cast<size_t>(op.size));
      }
      Touch(static_cast<uint8_t*>(p), op.size);
    }
    for (void* p : slot) std::free(p);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (2 * kLive + kOps));
}
BENCHMARK(BM_MallocChurn)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Room for the largest live set (10,000 blocks of up to 1 KiB) and its fragments.
  if (MInitMemory(64 << 20) != 0) {
    std::fprintf(stderr, "no arena\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
