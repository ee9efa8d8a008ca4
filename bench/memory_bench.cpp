// Handle churn in the application zone against the host allocator: one trace of
// allocations, resizes and frees over 10,000 live blocks, replayed through
// AZNewHandle / AZSetHandleSize / AZFreeHandle and through malloc / realloc / free.
// Each iteration fills the 10,000 slots, runs the trace and frees everything; both sides
// touch the first and last byte of every block they get. A second trace mixes short and
// long lifetimes over sizes from 16 B to 64 KiB (below).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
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

// ---- Mixed lifetimes ------------------------------------------------------------------
//
// One million operations on blocks of 16 B to 64 KiB, log-uniform: every block gets a
// lifetime when it is made, nine in ten short (up to 64 operations), the rest long (up to
// 50,000), and dies at its time; between, a tenth of the operations resize a live block
// to a new log-uniform size. About 1,000 blocks live at once (some 8 MB).

constexpr int32_t kMixedOps = 1000000;

struct MixedOp {
  enum Kind : uint8_t { kNew, kFree, kResize } kind;
  int32_t slot;
  int32_t size;
};

struct MixedTrace {
  std::vector<MixedOp> ops;
  int32_t slots = 0;
};

MixedTrace MakeMixedTrace() {
  MixedTrace t;
  uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  // 2^(4 + 12 u) for u uniform in [0, 1): 16 to 65,536 bytes, as many of each octave.
  auto logSize = [&] {
    double u = static_cast<double>(next() >> 11) / 9007199254740992.0;
    int32_t n = static_cast<int32_t>(std::exp2(4.0 + 12.0 * u));
    return n < 16 ? 16 : (n > 65536 ? 65536 : n);
  };
  std::multimap<int64_t, int32_t> deaths;  // time -> slot
  std::vector<int32_t> freeSlots, live;
  std::vector<int32_t> where;  // slot -> index in live
  for (int64_t now = 0; static_cast<int64_t>(t.ops.size()) < kMixedOps; ++now) {
    auto d = deaths.begin();
    if (d != deaths.end() && d->first <= now) {
      int32_t s = d->second;
      deaths.erase(d);
      t.ops.push_back({MixedOp::kFree, s, 0});
      int32_t at = where[static_cast<size_t>(s)];
      live[static_cast<size_t>(at)] = live.back();
      where[static_cast<size_t>(live.back())] = at;
      live.pop_back();
      freeSlots.push_back(s);
      continue;
    }
    if (!live.empty() && next() % 10 == 0) {
      int32_t s = live[next() % live.size()];
      t.ops.push_back({MixedOp::kResize, s, logSize()});
      continue;
    }
    int32_t s;
    if (freeSlots.empty()) {
      s = t.slots++;
      where.push_back(0);
    } else {
      s = freeSlots.back();
      freeSlots.pop_back();
    }
    where[static_cast<size_t>(s)] = static_cast<int32_t>(live.size());
    live.push_back(s);
    t.ops.push_back({MixedOp::kNew, s, logSize()});
    int64_t life = next() % 10 != 0 ? 1 + static_cast<int64_t>(next() % 64)
                                    : 1 + static_cast<int64_t>(next() % 50000);
    deaths.emplace(now + life, s);
  }
  return t;
}

const MixedTrace kMixed = MakeMixedTrace();

void BM_HandleMixed(benchmark::State& state) {
  std::vector<Handle> slot(static_cast<size_t>(kMixed.slots));
  for (auto _ : state) {
    for (const MixedOp& op : kMixed.ops) {
      Handle& h = slot[static_cast<size_t>(op.slot)];
      if (op.kind == MixedOp::kFree) {
        AZFreeHandle(h);
        h = Handle();
        continue;
      }
      if (op.kind == MixedOp::kNew) {
        h = AZNewHandle(op.size);
        if (!h) state.SkipWithError("zone full");
      } else if (AZSetHandleSize(h, op.size) != 0) {
        state.SkipWithError("resize failed");
      }
      Touch(AZDeref(h), op.size);
    }
    for (Handle& h : slot) {
      if (h) AZFreeHandle(h);
      h = Handle();
    }
  }
  state.SetItemsProcessed(state.iterations() * kMixedOps);
}
BENCHMARK(BM_HandleMixed)->Unit(benchmark::kMillisecond);

void BM_MallocMixed(benchmark::State& state) {
  std::vector<void*> slot(static_cast<size_t>(kMixed.slots));
  for (auto _ : state) {
    for (const MixedOp& op : kMixed.ops) {
      void*& p = slot[static_cast<size_t>(op.slot)];
      if (op.kind == MixedOp::kFree) {
        std::free(p);
        p = nullptr;
        continue;
      }
      p = op.kind == MixedOp::kNew ? std::malloc(static_cast<size_t>(op.size))
                                   : std::realloc(p, static_cast<size_t>(op.size));
      Touch(static_cast<uint8_t*>(p), op.size);
    }
    for (void*& p : slot) {
      std::free(p);
      p = nullptr;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kMixedOps);
}
BENCHMARK(BM_MallocMixed)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Room for the largest live sets (10,000 blocks of up to 1 KiB; the mixed trace's
  // thousand or so of up to 64 KiB) and their fragments.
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
