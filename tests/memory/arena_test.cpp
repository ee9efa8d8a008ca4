// The arena check beneath every word the memory manager reads or writes: ranges at the
// arena's edges, counts up to its whole size, and addresses and counts that wrap.
#include "memfixture.h"

namespace {

using ArenaTest = memfix::MemTest;

constexpr const char* kOutside = "ASSERT address outside the memory arena";

TEST_F(ArenaTest, RangesInsideAreTakenAndAllOthersEndTheProgram) {
  Init(0);
  const MAddr lo = gMem.arenaLo, hi = gMem.arenaHi;
  struct Case {
    const char* name;
    MAddr a;
    uint32_t count;
    bool inside;
  };
  const Case cases[] = {
      {"first word", lo, 4, true},
      {"last word", hi - 4, 4, true},
      {"no bytes at the end", hi, 0, true},
      {"the whole arena", lo, hi - lo, true},
      {"a word from the byte below", lo - 1, 4, false},
      {"a word over the end", hi - 3, 4, false},
      {"no bytes past the end", hi + 1, 0, false},
      {"one byte more than the arena", lo, hi - lo + 1, false},
      {"a word whose address wraps", 0xFFFFFFFEu, 4, false},
      {"a count that wraps past the end", hi - 4, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.inside) {
      EXPECT_EQ(MBytes(c.a, c.count), reinterpret_cast<uint8_t*>(gMem.base + c.a));
    } else {
      EXPECT_FATAL(MBytes(c.a, c.count), kOutside);
    }
  }
}

TEST_F(ArenaTest, BeforeSetUpNoWordIsTaken) {
  EXPECT_FATAL(MRd(0), kOutside);
  EXPECT_FATAL(MWr(16, 1), kOutside);
}

TEST_F(ArenaTest, AHandleWhoseBlockLiesPastTheArenaEndsTheProgram) {
  Init(0);
  Handle h = AZNewHandle(8);
  ASSERT_TRUE(h);
  MWr(h.addr, gMem.arenaHi + 16);
  EXPECT_FATAL(AZGetHandleSize(h), kOutside);
}

}  // namespace
