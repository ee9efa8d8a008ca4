// Randomized test: tens of thousands of mixed operations on both zones against a simple
// model of the live blocks and their bytes, with heap checks along the way. Each run is
// made three times: with the zones walking their free lists, with their indexes always
// built, and as in the program (the index built while a list is long); all three must
// leave the zones byte for byte the same at every check.
#include <random>
#include <vector>

#include "memfixture.h"
#include "support/report.h"

namespace {

using memfix::BlockOf;
using memfix::FreeList;
using memfix::Layout;

struct LiveHandle {
  Handle h;
  bool inApp;
  std::vector<uint8_t> bytes;
  bool locked;
};

struct LivePtr {
  Ptr p;
  bool inApp;
  std::vector<uint8_t> bytes;
};

struct ModelParams {
  uint32_t seed;
  int32_t blapping;
  bool faults;      // also make random allocations fail
  bool heapChecks;  // every zone-level operation runs the full heap check
  int64_t steps;
};

void PrintTo(const ModelParams& p, std::ostream* os) {
  *os << "seed " << p.seed << (p.blapping ? ", filled" : "") << (p.faults ? ", faults" : "")
      << (p.heapChecks ? ", heap checks" : "");
}

class ModelTest : public memfix::MemTest, public testing::WithParamInterface<ModelParams> {
 protected:
  void SetUp() override {
    MemTest::SetUp();
    gMsg.msgEnabled = 0;  // "Memory full!" is expected often here
  }

  enum Lookup { kWalk, kIndexAlways, kAsInTheProgram };

  // A fresh manager whose zones find their free blocks as lookup says.
  void Start(Lookup lookup) {
    MTestTeardown();
    MTestSetFreeListBlapping(GetParam().blapping);
    MTestUseLinearWalk(lookup == kWalk);
    MTestIndexAlways(lookup == kIndexAlways);
    Init();
    if (GetParam().heapChecks) MTestSetHeapCheck(1);
    rng_.seed(GetParam().seed);
    handles_.clear();
    ptrs_.clear();
    prints_.clear();
    linear_ = lookup == kWalk;
  }
  void TearDown() override {
    gMsg.msgEnabled = 1;
    MemTest::TearDown();
  }

  int32_t Rand(int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng_);
  }
  int32_t RandSize() {
    int32_t k = Rand(0, 99);
    if (k < 60) return Rand(0, 64);
    if (k < 95) return Rand(65, 1500);
    return Rand(1500, 12000);
  }
  void RandomBytes(std::vector<uint8_t>& v, size_t from) {
    for (size_t i = from; i < v.size(); ++i) v[i] = static_cast<uint8_t>(rng_());
  }
  void Store(const LiveHandle& l) {
    if (!l.bytes.empty()) std::memcpy(AZDeref(l.h), l.bytes.data(), l.bytes.size());
  }
  MAddr Zone(bool inApp) { return inApp ? MAppZone() : MDSZone(); }
  int32_t Size(const LiveHandle& l) {
    return l.inApp ? AZGetHandleSize(l.h) : DSGetHandleSize(l.h);
  }

  // Every live block still has its size and bytes, and both zones pass every check.
  void Verify(int64_t step) {
    for (const LiveHandle& l : handles_) {
      ASSERT_EQ(Size(l), static_cast<int32_t>(l.bytes.size())) << "step " << step;
      ASSERT_EQ(MIsInZone(Zone(l.inApp), MRd(l.h.addr)), 1);
      ASSERT_TRUE(l.bytes.empty() || std::memcmp(AZDeref(l.h), l.bytes.data(), l.bytes.size()) == 0)
          << "handle bytes lost at step " << step;
    }
    for (const LivePtr& l : ptrs_) {
      ASSERT_TRUE(l.bytes.empty() || std::memcmp(l.p, l.bytes.data(), l.bytes.size()) == 0)
          << "pointer bytes lost at step " << step;
    }
    ASSERT_EQ(AZMemCheck(0), 0);
    ASSERT_EQ(DSMemCheck(0), 0);
    Layout(MAppZone());
    Layout(MDSZone());
    ASSERT_FALSE(testing::Test::HasFailure()) << "step " << step;
    // An index that gave up would make the comparison of the runs hollow.
    ASSERT_EQ(MTestZoneIndexed(MAppZone()), linear_ ? 0 : 1);
    ASSERT_EQ(MTestZoneIndexed(MDSZone()), linear_ ? 0 : 1);
    prints_.push_back(Fingerprint(MAppZone()));
  }

  // Every byte of the application zone (DSMemZone lies inside it).
  static uint64_t Fingerprint(MAddr zone) {
    uint64_t h = 1469598103934665603ull;
    uint32_t size = ZRd(zone, kZZoneSize) & ~3u;
    for (uint32_t off = 0; off < size; off += 4) h = (h ^ MRd(zone + off)) * 1099511628211ull;
    return h;
  }

  // The steps of one run; the fingerprints taken at each check.
  std::vector<uint64_t> Run(Lookup lookup) {
    Start(lookup);
    const int64_t kSteps = GetParam().steps;
    for (int64_t step = 1; step <= kSteps; ++step) {
      Step();
      if (testing::Test::HasFatalFailure()) {
        ADD_FAILURE() << "step " << step;
        return prints_;
      }
      if (!linear_) {
        EXPECT_EQ(MTestIndexAgrees(MAppZone()), 1) << "step " << step;
        EXPECT_EQ(MTestIndexAgrees(MDSZone()), 1) << "step " << step;
        if (testing::Test::HasFailure()) return prints_;
      }
      if (step % 300 == 0) {
        Verify(step);
        if (testing::Test::HasFatalFailure()) return prints_;
      }
    }
    Verify(kSteps);
    EXPECT_GT(MTestAllocCount(), 0);
    return prints_;
  }

  void Step() {
    if (GetParam().faults && Rand(0, 40) == 0) MTestFailNthAlloc(Rand(1, 3));
    size_t live = handles_.size() + ptrs_.size();
    int32_t k = Rand(0, 99);
    if (live > 180 && k < 40) k += 40;  // keep the population from filling the zones
    if (k < 22) {
      NewHandle();
    } else if (k < 30) {
      NewPtr();
    } else if (k < 55) {
      FreeOne();
    } else if (k < 75) {
      Resize();
    } else if (k < 82) {
      Append();
    } else if (k < 86) {
      Duplicate();
    } else if (k < 96) {
      LockOrUnlock();
    } else {
      Compact();
    }
  }

  // The data address first fit must give a fixed block of n bytes in zone, or 0.
  MAddr FirstFit(MAddr zone, int32_t n) {
    for (auto [f, size] : FreeList(zone)) {
      if (size >= RawSizeFor(n)) return f + kBlockHeaderSize;
    }
    return 0;
  }

  void NewHandle() {
    LiveHandle l{Handle(), Rand(0, 3) != 0, {}, false};
    l.bytes.resize(static_cast<size_t>(RandSize()));
    l.h = l.inApp ? AZNewHandle(static_cast<int32_t>(l.bytes.size()))
                  : DSNewHandle(static_cast<int32_t>(l.bytes.size()));
    if (!l.h) return;
    RandomBytes(l.bytes, 0);
    Store(l);
    handles_.push_back(std::move(l));
  }

  void NewPtr() {
    LivePtr l{nullptr, Rand(0, 3) != 0, {}};
    l.bytes.resize(static_cast<size_t>(RandSize() / 4));
    int32_t n = static_cast<int32_t>(l.bytes.size());
    MAddr expect = FirstFit(Zone(l.inApp), n);
    l.p = l.inApp ? AZNewPtrClear(n) : DSNewPtrClear(n);
    if (!GetParam().faults) {
      ASSERT_EQ(MAddrOf(l.p), expect) << "first fit";
    }
    if (l.p == nullptr) return;
    for (uint8_t b : std::vector<uint8_t>(l.p, l.p + n)) ASSERT_EQ(b, 0);
    RandomBytes(l.bytes, 0);
    if (n > 0) std::memcpy(l.p, l.bytes.data(), l.bytes.size());
    ptrs_.push_back(std::move(l));
  }

  void FreeOne() {
    if (!ptrs_.empty() && Rand(0, 3) == 0) {
      size_t i = static_cast<size_t>(Rand(0, static_cast<int32_t>(ptrs_.size()) - 1));
      ASSERT_EQ(ptrs_[i].inApp ? AZFreePtr(ptrs_[i].p) : DSFreePtr(ptrs_[i].p), 0);
      ptrs_.erase(ptrs_.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (!handles_.empty()) {
      size_t i = PickHandle();
      LiveHandle& l = handles_[i];
      ASSERT_EQ(l.inApp ? AZFreeHandle(l.h) : DSFreeHandle(l.h), 0);
      handles_.erase(handles_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  size_t PickHandle() {
    return static_cast<size_t>(Rand(0, static_cast<int32_t>(handles_.size()) - 1));
  }

  void Resize() {
    if (handles_.empty()) return;
    LiveHandle& l = handles_[PickHandle()];
    size_t old = l.bytes.size();
    int32_t n = Rand(0, 2) == 0 ? static_cast<int32_t>(old / 2) : RandSize();
    bool clear = Rand(0, 1) == 0;
    int32_t r;
    if (l.inApp) {
      r = clear ? AZSetHandleSizeClear(l.h, n) : AZSetHandleSize(l.h, n);
    } else {
      r = clear ? DSSetHandleSizeClear(l.h, n) : DSSetHandleSize(l.h, n);
    }
    if (r != 0) {
      ASSERT_EQ(r, kMemFullErr);
      return;  // Verify checks that nothing changed
    }
    l.bytes.resize(static_cast<size_t>(n));
    if (static_cast<size_t>(n) > old) {
      if (clear) {
        for (size_t i = old; i < l.bytes.size(); ++i) ASSERT_EQ(AZDeref(l.h)[i], 0) << "cleared";
      }
      RandomBytes(l.bytes, old);
      Store(l);
    }
  }

  void Append() {
    if (handles_.empty()) return;
    LiveHandle& l = handles_[PickHandle()];
    std::vector<uint8_t> extra(static_cast<size_t>(Rand(0, 300)));
    RandomBytes(extra, 0);
    int32_t n = static_cast<int32_t>(extra.size());
    int32_t r = l.inApp ? AZAppendBytes(extra.data(), l.h, n) : DSAppendBytes(extra.data(), l.h, n);
    if (r == 0) l.bytes.insert(l.bytes.end(), extra.begin(), extra.end());
  }

  void Duplicate() {
    if (handles_.empty()) return;
    LiveHandle copy = handles_[PickHandle()];
    Handle var = copy.h;
    int32_t r = copy.inApp ? AZDuplicateHandle(&var) : DSDuplicateHandle(&var);
    if (r != 0) {
      ASSERT_EQ(var, copy.h);
      return;
    }
    copy.h = var;
    copy.locked = false;
    handles_.push_back(std::move(copy));
  }

  void LockOrUnlock() {
    if (handles_.empty()) return;
    LiveHandle& l = handles_[PickHandle()];
    if (!l.inApp) return;
    l.locked = !l.locked;
    ASSERT_EQ(l.locked ? AZLockHandle(l.h) : AZUnlockHandle(l.h), 0);
  }

  // Compaction moves no locked handle and no Ptr and leaves one free block per barrier
  // run at most.
  void Compact() {
    std::vector<MAddr> lockedAt;
    for (const LiveHandle& l : handles_) lockedAt.push_back(l.locked ? BlockOf(l.h) : 0);
    int32_t r = MCompactZone(MAppZone());
    int32_t best = 0;
    for (auto [f, size] : FreeList(MAppZone()))
      best = std::max(best, static_cast<int32_t>(size) - 12);
    ASSERT_EQ(r, best);
    for (size_t i = 0; i < handles_.size(); ++i) {
      if (lockedAt[i] != 0) {
        ASSERT_EQ(BlockOf(handles_[i].h), lockedAt[i]) << "a locked handle moved";
      }
    }
  }

  std::mt19937 rng_;
  std::vector<LiveHandle> handles_;
  std::vector<LivePtr> ptrs_;
  std::vector<uint64_t> prints_;
  bool linear_ = false;
};

TEST_P(ModelTest, MixedOperationsKeepEveryByte) {
  std::vector<uint64_t> walked = Run(kWalk);
  if (testing::Test::HasFailure()) FAIL() << "with the free lists walked";
  const std::pair<Lookup, const char*> others[] = {{kIndexAlways, "always indexed"},
                                                   {kAsInTheProgram, "indexed while long"}};
  for (auto [lookup, name] : others) {
    std::vector<uint64_t> prints = Run(lookup);
    if (testing::Test::HasFailure()) FAIL() << "with the free lists " << name;
    ASSERT_EQ(walked.size(), prints.size()) << name;
    for (size_t i = 0; i < walked.size(); ++i) {
      ASSERT_EQ(walked[i], prints[i]) << name << ": the zones first differ at check " << i + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, ModelTest,
    testing::Values(ModelParams{1, 0, false, false, 40000}, ModelParams{2, 1, false, false, 40000},
                    ModelParams{3, 0, true, false, 40000}, ModelParams{4, 1, true, false, 40000},
                    ModelParams{5, 1, true, true, 4000}),
    [](const testing::TestParamInfo<ModelParams>& info) {
      return "seed" + std::to_string(info.param.seed) + (info.param.blapping ? "_filled" : "") +
             (info.param.faults ? "_faults" : "") + (info.param.heapChecks ? "_checked" : "");
    });

}  // namespace
