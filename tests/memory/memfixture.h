// Shared fixture of the memory manager tests: a fresh manager per test, captured output
// and a walk of a zone's layout that checks the allocator's invariants independently of
// MemCheck.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/capture.h"
#include "memory/memory.h"
#include "memory/memory_internal.h"
#include "memory/memtest.h"

// Expects statement to end the program with status 1 and its standard output (where the
// reports go) to match the regular expression.
#define EXPECT_FATAL(statement, regex)      \
  EXPECT_EXIT(                              \
      {                                     \
        std::fflush(stdout);                \
        dup2(STDERR_FILENO, STDOUT_FILENO); \
        statement;                          \
      },                                    \
      testing::ExitedWithCode(1), regex)

namespace memfix {

using testutil::Captured;

// One block of a zone as the walk finds it.
struct Blk {
  MAddr addr;
  uint32_t raw;
  uint32_t slack;  // 0 for a free block
  bool free;
  uint32_t flags;  // 0 for a free block
  bool operator==(const Blk&) const = default;
};

inline std::vector<std::pair<MAddr, uint32_t>> FreeList(MAddr zone) {
  std::vector<std::pair<MAddr, uint32_t>> out;
  for (MAddr f = ZRd(zone, kZFirstFree); f != 0; f = MRd(f + kFNext)) {
    out.push_back({f, MRd(f + kFSize)});
    if (out.size() > 100000) break;
  }
  return out;
}

// Walks the zone block by block and checks every layout invariant: the blocks tile the
// zone, the free list is ascending and holds exactly the free blocks, no two free blocks
// touch, every handle block's master pointer points back, blockCount is right.
inline std::vector<Blk> Layout(MAddr zone) {
  std::vector<Blk> out;
  auto freeList = FreeList(zone);
  size_t nextFree = 0;
  MAddr end = ZoneEnd(zone);
  uint32_t allocated = 0;
  bool prevFree = false;
  for (MAddr x = zone + kZoneHeaderSize; x < end;) {
    Blk b{};
    b.addr = x;
    if (nextFree < freeList.size() && freeList[nextFree].first == x) {
      b.free = true;
      b.raw = freeList[nextFree].second;
      ++nextFree;
      EXPECT_FALSE(prevFree) << "two adjacent free blocks at " << x;
      EXPECT_EQ(b.raw % 16, 0u);
      EXPECT_GE(b.raw, 16u);
    } else {
      uint32_t w = MRd(x + kBSizeWord);
      b.raw = w & ~15u;
      b.slack = w & 15;
      b.flags = MRd(x + kBFlagsWord);
      ++allocated;
      if (!(b.flags & kBlockIsPtr)) {
        EXPECT_EQ(MRd(MRd(x + kBBackLink)), x + kBlockHeaderSize) << "handle block " << x;
      }
    }
    EXPECT_GE(b.raw, 16u) << "block at " << x;
    if (b.raw < 16) break;
    prevFree = b.free;
    out.push_back(b);
    x += b.raw;
  }
  EXPECT_EQ(nextFree, freeList.size()) << "free list holds blocks the walk did not find";
  EXPECT_EQ(allocated, ZRd(zone, kZBlockCount));
  return out;
}

// The block header address of a handle's data.
inline MAddr BlockOf(Handle h) { return MRd(h.addr) - kBlockHeaderSize; }
inline MAddr DataOf(Handle h) { return MRd(h.addr); }

// Fills a handle's bytes with a pattern derived from seed, and checks it.
inline void Fill(Handle h, int32_t n, uint8_t seed) {
  Ptr p = AZDeref(h);
  for (int32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
}
inline bool HasFill(Handle h, int32_t n, uint8_t seed) {
  Ptr p = AZDeref(h);
  for (int32_t i = 0; i < n; ++i) {
    if (p[i] != static_cast<uint8_t>(seed + i * 7)) return false;
  }
  return true;
}

// A fresh manager for every test, torn down afterwards.
class MemTest : public testing::Test {
 protected:
  void SetUp() override { MTestTeardown(); }
  void TearDown() override { MTestTeardown(); }

  // MInitMemory with captured output (it prints nothing when all goes well).
  void Init(int32_t size = 0) {
    int32_t r = -1;
    std::string out = Captured([&] { r = MInitMemory(size); });
    ASSERT_EQ(r, 0);
    ASSERT_EQ(out, "");
  }

  // A zone of usable bytes (after its header) laid over a fixed block of the
  // application zone, so that zone-level layouts start from nothing.
  MAddr FreshZone(uint32_t usable) {
    usable &= ~15u;
    MAddr p = MNewPtr(MAppZone(), static_cast<int32_t>(usable + kZoneHeaderSize + 16));
    EXPECT_NE(p, 0u);
    MAddr zone = p + 8;
    MInitZone(zone, static_cast<int32_t>(usable + kZoneHeaderSize));
    return zone;
  }
};

}  // namespace memfix
