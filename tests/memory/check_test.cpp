// Heap checks (listing, statistics, every failure with its context), free-list filling,
// DSDiagnose and the shadowing of allocations.
#include <functional>

#include "memfixture.h"

namespace {

using memfix::BlockOf;
using memfix::Captured;
using memfix::Layout;

// Starts each test from a freshly set up memory state: the base fixture's set-up runs first, then
// Init builds the zones whose exact addresses and sizes the tests below expect. Tests that need
// other settings before Init cannot derive from this class, which is why BlapTest has its own
// set-up.
class CheckTest : public memfix::MemTest {
 protected:
  void SetUp() override {
    MemTest::SetUp();
    Init();
  }
  // Formats one expected listing line. A format that uses a single number may be given 0 as b,
  // since printf ignores surplus arguments.
  static std::string Line(const char* fmt, uint32_t a, uint32_t b) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
  }
};

TEST_F(CheckTest, ListingRightAfterSetUp) {
  std::string want =
      "Start    Raw Length     Type    Master Ptr.\n"
      "       8        2C      F\n";
  // Thirty master pointer blocks lie end to end: 0x34 plus 30 times 0x110 is 0x2014, the address
  // of the next line. Each holds 260 bytes, and a 12-byte header brings that to 272, or 0x110.
  for (uint32_t i = 0; i < 30; ++i) want += Line("%8X  %8X      P\n", 0x34 + 0x110 * i, 0x110);
  // The low hex digit of a raw length is the count of spare bytes, not part of the block's extent.
  // 32768 bytes and 12 of header round up to 0x8010 with 4 spare, shown as 8014, so the next block
  // starts at 0xA024. The free total is 4 less than the raw 0x15FD0 (90064), and the small free
  // block at 8 is not counted. The allocated total is 30 times 260 plus 32768.
  want +=
      "    2014      8014      P\n"
      "    A024     15FD0      F\n"
      "Free: totSize 90060, maxSize 90060, nBlocks 1\n"
      "Allocated: totSize 40568, maxSize 32768\n"
      "    nPointers 31, nUnlockedHdls 0, nLockedHdls 0\n";
  int32_t r = -1;
  EXPECT_EQ(Captured([&] { r = AZMemCheck(1); }), want);
  EXPECT_EQ(r, 0);
  // An argument of 0 still checks the zone and returns a result; it just prints nothing when all
  // is well.
  EXPECT_EQ(Captured([&] { r = AZMemCheck(0); }), "") << "no listing, no statistics";
  EXPECT_EQ(gMem.heapCheckEnabled, 0) << "put back afterwards";
  EXPECT_EQ(Captured([&] { MemCheck(MAppZone(), 1, nullptr); }), "")
      << "outside an explicit check MemCheck does nothing";
}

TEST_F(CheckTest, HandleLinesAndStatistics) {
  Handle a = AZNewHandle(20);
  // 17 bytes and a 12-byte header make 29, rounded up to 32 with 3 spare, which is the raw length
  // 23 in the listing. The 20 bytes of the first handle fill their 32 exactly and show as 20.
  Handle b = AZNewHandle(17);
  ASSERT_EQ(AZLockHandle(b), 0);
  Ptr p = AZNewPtr(100);
  (void)p;
  std::string out = Captured([] { AZMemCheck(1); });
  EXPECT_NE(out.find(Line("    A024        20      H        %8X\n", a.addr, 0)), std::string::npos)
      << out;
  EXPECT_NE(out.find(Line("    A044        23      H L      %8X\n", b.addr, 0)), std::string::npos)
      << out;
  EXPECT_NE(out.find("    A064        70      P\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    nPointers 32, nUnlockedHdls 1, nLockedHdls 1\n"), std::string::npos);
  // Unlocking must change only the lock mark: address, raw length and master pointer are expected
  // as before.
  ASSERT_EQ(AZUnlockHandle(b), 0);
  out = Captured([] { AZMemCheck(1); });
  EXPECT_NE(out.find(Line("    A044        23      H        %8X\n", b.addr, 0)), std::string::npos)
      << out;

  MemStats s;
  ASSERT_EQ(AZMemStats(&s), 0);
  EXPECT_EQ(s.nPointers, 32);
  EXPECT_EQ(s.nUnlockedHdls, 2);
  EXPECT_EQ(s.nLockedHdls, 0);
  // Allocated totals count the bytes asked for: 20, 17 and 100, with no header or rounding.
  EXPECT_EQ(s.allocTotSize, 40568 + 20 + 17 + 100);
  EXPECT_EQ(s.allocMaxSize, 32768);
  EXPECT_EQ(s.nFreeBlocks, 1);
  // The free total shrinks by whole blocks instead: 32, 32 and 112 bytes, with the same 4 taken
  // off as in the listing.
  EXPECT_EQ(s.freeTotSize, 90064 - 32 - 32 - 112 - 4);
  EXPECT_EQ(s.dsZone, MDSZone());
  EXPECT_EQ(s.appZone, MAppZone());
  ASSERT_EQ(DSMemStats(&s), 0);
  EXPECT_EQ(s.nPointers, 30);
  // The other zone holds only its 30 master pointer blocks of 260 bytes; the allocations above did
  // not touch it.
  EXPECT_EQ(s.allocTotSize, 30 * 260);
}

// One way of breaking the zone and the report it must end with.
struct Corruption {
  const char* name;
  std::function<void()> breakIt;
  // Most patterns are anchored at the start, so an extra line printed ahead of the expected report
  // fails the case.
  const char* report;  // regular expression over the whole output
};

TEST_F(CheckTest, EveryBrokenInvariantIsReportedWithItsContext) {
  Handle h = AZNewHandle(20);  // block a024; the top free block is now at a044
  MAddr app = MAppZone();
  MAddr top = 0xA044;
  // Several cases write straight to this address. If the layout moved, they would damage something
  // other than the free block, so the test stops here first.
  ASSERT_EQ(ZRd(app, kZFirstFree), top);
  // The counts are broken on both sides of their true values: 32 blocks, of which 30 hold master
  // pointers. Raw length 0x30 in place of 0x20 makes the walk go on at A054, inside the free block
  // at A044. A free master pointer holds the address of the next one with the low bit set, so 3
  // leads to address 2, below the zone, and 1 has no next address and ends the chain too soon. The
  // unlinked handle's back link names the neighbouring master pointer instead of its own.
  const Corruption cases[] = {
      {"raw size below 16", [&] { MWr(BlockOf(h), 0); },
       "^In MemCheck: bad allocated block at A024, \"raw\" size; 0\n"
       "previous allocated block at 2014;  \"raw\" size; 8014\n"
       "Memory zone bounds are 8 to 1FFF4\n"
       "ASSERT bad allocated block: line [0-9]+, memcheck\n$"},
      {"block past the zone end", [&] { MWr(BlockOf(h), 0x7FFF0); },
       "^In MemCheck: bad allocated block at A024, \"raw\" size; 7FFF0\n"
       "previous allocated block at 2014;  \"raw\" size; 8014\n"
       "Memory zone bounds are 8 to 1FFF4\nASSERT bad allocated block"},
      {"free block size", [&] { MWr(top, 8); },
       "^In MemCheck: bad free block at A044, size; 8\n"
       "previous allocated block at A024;  \"raw\" size; 20\n"
       "Memory zone bounds are 8 to 1FFF4\n"
       "ASSERT bad free block: line [0-9]+, memcheck\n$"},
      {"free list loops back", [&] { MWr(top + kFNext, top); },
       "^In MemCheck: bad free block at A044, size; 15FB0\n"
       "previous allocated block at A024;  \"raw\" size; 20\n"
       "Memory zone bounds are 8 to 1FFF4\nASSERT bad free block"},
      {"handle unlinked", [&] { MWr(BlockOf(h) + kBBackLink, h.addr + 4); },
       "^ASSERT Handle no longer linked to master pointer!: line [0-9]+, memcheck\n$"},
      {"sizes overlap", [&] { MWr(BlockOf(h), 0x30); },
       "^ASSERT Total block sizes don't add up in MemCheck!: line"},
      {"block count high", [&] { ZWr(app, kZBlockCount, 33); },
       "^ASSERT Discrepancy in task block count in MemCheck!: line"},
      {"block count low", [&] { ZWr(app, kZBlockCount, 31); },
       "^ASSERT MemCheck error: Discrepancy in task count: line"},
      {"master block count low", [&] { ZWr(app, kZMasterBlockCount, 29); },
       "^ASSERT MemCheck error, m.p. block chain error 1: line"},
      {"master block count high", [&] { ZWr(app, kZMasterBlockCount, 31); },
       "^ASSERT MemCheck error, m.p. block chain error 2: line"},
      {"free master leaves the zone", [&] { MWr(h.addr + 4, 0x3); },
       "^ASSERT freemaster chain has been broken: line [0-9]+, memcheck\n$"},
      {"free master chain ends early", [&] { MWr(h.addr + 4, 1); },
       "^ASSERT freemaster chain has been broken: line"},
      {"free master count short", [&] { MZoneSide(app).freeMasterCount -= 1; },
       "^ASSERT freemaster chain isn't NULL terminated!: line"},
      {"free master count negative", [&] { MZoneSide(app).freeMasterCount = -1; },
       "^ASSERT bad freemaster count: line"},
  };
  for (const Corruption& c : cases) {
    // No case repairs what it broke, and the later reports expect the rest of the zone intact. The
    // table therefore depends on EXPECT_FATAL keeping each case's damage away from the next.
    EXPECT_FATAL(
        {
          c.breakIt();
          AZMemCheck(0);
        },
        c.report)
        << c.name;
  }
}

TEST_F(CheckTest, CorruptionIsNoticedOnlyByTheNextExplicitCheck) {
  Handle h = AZNewHandle(20);
  // Clears the block's link back to its master pointer. The zone is now inconsistent, yet the
  // allocation and the free that follow still succeed.
  MWr(BlockOf(h) + kBBackLink, 0);
  // The allocation operations run their checks only inside an explicit check.
  Handle more = AZNewHandle(50);
  EXPECT_TRUE(more);
  EXPECT_EQ(AZFreeHandle(more), 0);
  EXPECT_FATAL(AZMemCheck(0), "ASSERT Handle no longer linked to master pointer!");
  // With the heap check switched on, the same damage is reported by the next allocation, with no
  // call to AZMemCheck.
  EXPECT_FATAL(
      {
        MTestSetHeapCheck(1);
        AZNewHandle(8);
      },
      "ASSERT Handle no longer linked to master pointer!");
  MAddr zone = FreshZone(256);
  EXPECT_FATAL(
      {
        MTestSetHeapCheck(1);
        MCheckFreeMasters(zone);
      },
      "^ASSERT  bad membase: line");
}

TEST_F(CheckTest, BlapFillAndTest) {
  // Large enough for the byte past the end to be inside the buffer in each round: the highest
  // index used is 3 + 31 = 34.
  uint8_t buf[64];
  // Offsets 0 to 3 cover each alignment within a 4-byte word, and the counts include ones below a
  // word and ones that leave a remainder, so bytes at both ends are tested.
  for (int32_t off = 0; off < 4; ++off) {
    for (int32_t n : {0, 1, 2, 3, 5, 8, 13, 31}) {
      std::memset(buf, 0, sizeof buf);
      MBlapFill(buf + off, n);
      // A count of 0 passes as filled, since there is no byte to disagree.
      EXPECT_EQ(MIsBlapped(buf + off, n), 1);
      if (off > 0) {
        EXPECT_EQ(buf[off - 1], 0);
      }
      EXPECT_EQ(buf[off + n], 0) << "no byte past the count";
      if (n > 0) {
        // Spoiling the very last byte shows that the test looks at the tail and not just at whole
        // words.
        buf[off + n - 1] = 0xFE;
        EXPECT_EQ(MIsBlapped(buf + off, n), 0);
      }
    }
  }
}

class BlapTest : public memfix::MemTest {
 protected:
  void SetUp() override {
    MemTest::SetUp();
    // Filling is switched on before Init, so the free blocks that Init creates are made with it
    // already in force. The checks on the untouched zones below depend on that.
    MTestSetFreeListBlapping(1);
    Init();
  }
};

TEST_F(BlapTest, FreedMemoryIsFilledInEveryCase) {
  ASSERT_EQ(gMem.freeListBlapping, 1);
  EXPECT_EQ(AZMemCheck(0), 0);
  EXPECT_EQ(DSMemCheck(0), 0);
  // Every free and resize case leaves the free blocks filled from their ninth byte.
  Handle a = DSNewHandle(40), b = DSNewHandle(40), c = DSNewHandle(40), d = DSNewHandle(40);
  Ptr p = DSNewPtr(40);
  // Gives the blocks contents other than the fill, so a freed part that was not filled is noticed
  // by the next check.
  for (Handle h : {a, b, c, d}) std::memset(DSDeref(h), 0x11, 40);
  // The order matters, because each step works on the holes left by those before it: freeing b
  // opens the gap that a then joins, and c later grows down into it. Removing or moving a step
  // changes which case the later ones reach.
  const std::function<void()> steps[] = {
      [&] { DSFreeHandle(b); },           // no free neighbour
      [&] { DSFreeHandle(a); },           // free block right above
      [&] { DSSetHandleSize(c, 100); },   // grow down into the hole below
      [&] { DSSetHandleSize(c, 4); },     // shrink before an allocated block
      [&] { DSSetHandleSize(c, 40); },    // grow into the following free block
      [&] { DSSetHandleSize(d, 5000); },  // copy; the old place joins the block below
      [&] { DSFreeHandle(c); },           // between two free blocks
      [&] { DSFreePtr(p); },              // free block right below
  };
  for (const auto& step : steps) {
    step();
    // The check also verifies the fill of the free blocks. It stops at the first failure, as later
    // steps would only repeat it.
    ASSERT_EQ(DSMemCheck(0), 0);
  }
  // Byte 20 of the first free block lies past the first eight bytes, which are not filled, so
  // changing it damages the fill and nothing else.
  EXPECT_FATAL(
      {
        MAddr f = ZRd(MDSZone(), kZFirstFree);
        MHostPtr(f)[20] = 0;
        DSMemCheck(0);
      },
      "^ASSERT free list not blapped right: line");
  MemStats s;
  ASSERT_EQ(DSMemStats(&s), 0);
  EXPECT_EQ(s.nFreeBlocks, 0) << "with filling on the free statistics stay 0";
}

TEST_F(CheckTest, DSDiagnoseReports) {
  MAddr ds = MDSZone();
  MAddr lo = ds, hi = ZoneEnd(ds);
  Handle h = DSNewHandle(10);
  char want[512];
  // The handle takes one of 1920 master pointers, 64 for each of the 30 blocks, which leaves 1919
  // on the free chain.
  std::snprintf(want, sizeof want,
                "DSDiagnose: freemaster chain OK, length 1919\n"
                "DSDiagnose: handle in masterblock 0\n"
                "DSDiagnose: masterblock chain OK, length 30\n"
                "DSDiagonse OK, DSMemZone %X, see handle location above.\n",
                ds);
  EXPECT_EQ(Captured([&] { DSDiagnose(h); }), want);

  // Positions on the free chain count from 0. The entry at h.addr + 4 is now the first, so this
  // one is reported as number 1. It still lies in a master block, yet being free is enough for the
  // closing error line.
  Handle freeOne(h.addr + 8);  // second on the free chain
  std::snprintf(want, sizeof want,
                "DSDiagnose: hdl %X as freemaster hdl 1\n"
                "DSDiagnose: freemaster chain OK, length 1919\n"
                "DSDiagnose: handle in masterblock 0\n"
                "DSDiagnose: masterblock chain OK, length 30\n"
                "DSDiagnose errors shown above.\n",
                freeOne.addr);
  EXPECT_EQ(Captured([&] { DSDiagnose(freeOne); }), want);

  // A handle outside the zone does not end the diagnosis: both chains are still walked and
  // reported as good, and only the handle lines and the verdict change.
  std::snprintf(want, sizeof want,
                "DSDiagnose: hdl 4 out of bounds %X & %X\n"
                "DSDiagnose: freemaster chain OK, length 1919\n"
                "DSDiagnose: masterblock chain OK, length 30\n"
                "DSDiagnose: handle 4 not in masterblock\n"
                "DSDiagnose errors shown above.\n",
                lo, hi);
  EXPECT_EQ(Captured([&] { DSDiagnose(Handle(4)); }), want);

  // A handle whose master pointer leaves the zone, and a count that disagrees.
  MWr(h.addr, 0x10);
  // The chain still has 1919 entries while the count now says 1917. The report then has a line for
  // each of 1917, 1918 and 1919, the last one as too long.
  MZoneSide(ds).freeMasterCount -= 2;
  ZWr(ds, kZMasterBlockCount, 31);
  std::snprintf(want, sizeof want,
                "DSDiagnose: hdl %X points to 10, out of bounds %X & %X\n"
                "DSDiagnose: freemaster chain corrupt (short), found 1917, expected 1917\n"
                "DSDiagnose: freemaster chain corrupt (short), found 1918, expected 1917\n"
                "DSDiagnose: freemaster chain corrupt (long), found 1919, expected 1917\n"
                "DSDiagnose: handle in masterblock 0\n"
                "DSDiagnose: corrupt master block chain, 30 found, expected 31\n"
                "DSDiagnose errors shown above.\n",
                h.addr, lo, hi);
  EXPECT_EQ(Captured([&] { DSDiagnose(h); }), want);

  // A chain that goes round is followed a bounded number of steps; nothing ends.
  MWr(h.addr + 4, (h.addr + 4) | 1);
  std::string out = Captured([&] { DSDiagnose(h); });
  // Only the closing line is looked for, so the test does not depend on how many steps are taken
  // round the loop.
  EXPECT_NE(out.find("DSDiagnose errors shown above.\n"), std::string::npos);
}

class ShadowTest : public CheckTest {};

TEST_F(ShadowTest, LeakReports) {
  EXPECT_EQ(Captured([] { MReportLeaks(); }), " Memory shadowing not turned on!\n");
  MStartShadowing();
  ASSERT_TRUE(gMem.shadowTable);
  // 1000 records of 16 bytes and 16 bytes in front of them.
  EXPECT_EQ(AZGetHandleSize(gMem.shadowTable), 16016);
  Handle first = AZNewHandle(10);
  Handle second = AZNewHandle(20);
  // The freed handle's record is gone, but the other keeps its number: #2 is the order of
  // allocation, not the place in the table.
  ASSERT_EQ(AZFreeHandle(first), 0);
  char want[512];
  std::snprintf(want, sizeof want,
                "The following 1 handle(s), and 0 pointer(s) were allocated but not released\n"
                " allocation #2 pc=0 for 20 bytes at %X not released  \n"
                "We've lost at least 20 bytes of memory!!!\n",
                second.addr);
  EXPECT_EQ(Captured([] { MReportLeaks(); }), want);

  Ptr p = AZNewPtr(30);
  MAddr pa = MAddrOf(p);
  // Releases the block without touching its shadow record, so the handle is still listed. Its size
  // of -1 is left out of the sum, which stays at 30. The pointer, though newer, is listed first
  // because records are used from the end of the table downwards.
  ASSERT_EQ(AZFreeHandleBlock(second), 0);  // no longer a valid handle: size -1
  std::snprintf(want, sizeof want,
                "The following 1 handle(s), and 1 pointer(s) were allocated but not released\n"
                " allocation #3 pc=0 for 30 bytes at %X not released (Pointer)\n"
                " allocation #2 pc=0 for -1 bytes at %X not released  \n"
                "We've lost at least 30 bytes of memory!!!\n",
                pa, second.addr);
  EXPECT_EQ(Captured([] { MReportLeaks(); }), want);

  ASSERT_EQ(AZFreePtr(p), 0);
  // Removes the leftover record by hand; without this the next report would still list the handle.
  MShadowFree(0, 1, second.addr);
  EXPECT_EQ(Captured([] { MReportLeaks(); }), "All allocations have been accounted for.\n");

  // Blocks made before shadowing started are not recorded.
  MStopShadowing();
  Handle early = AZNewHandle(12);
  Ptr earlyP = AZNewPtr(44);
  MStartShadowing();
  // Freeing something that has no record is reported with its size, but the free itself goes
  // ahead.
  std::snprintf(want, sizeof want,
                " freeing HANDLE %X, size 12 not shadowed \n"
                " freeing POINTER %X, size 44 not shadowed \n",
                early.addr, MAddrOf(earlyP));
  EXPECT_EQ(Captured([&] {
              AZFreeHandle(early);
              AZFreePtr(earlyP);
            }),
            want);
  // A pointer outside the zone has no header to read: its size shows as -1.
  uint8_t outside[16];
  EXPECT_EQ(Captured([&] { EXPECT_EQ(AZFreePtr(outside), kBadHandleErr); }),
            " freeing POINTER 0, size -1 not shadowed \n");
  // The handle is kept in a local because stopping clears gMem.shadowTable, and the test then has
  // to show that the table itself was released.
  Handle t = gMem.shadowTable;
  MStopShadowing();
  EXPECT_FALSE(gMem.shadowTable);
  EXPECT_EQ(AZCheckHandle(t), kBadHandleErr) << "the table was freed";
  EXPECT_EQ(Captured([] { MReportLeaks(); }), " Memory shadowing not turned on!\n");
}

TEST_F(ShadowTest, TableGrowsBy200AndRestartKeepsItsSize) {
  MStartShadowing();
  std::vector<Handle> hs;
  // Exactly as many handles as the table has records, so the next allocation is the one that makes
  // it grow.
  for (int i = 0; i < 1000; ++i) hs.push_back(AZNewHandle(4));
  // An unused record has address 0, so looking for 0 finds a free place, or -1 when the table is
  // full.
  EXPECT_EQ(MFindShadow(0), -1) << "all 1000 records in use";
  EXPECT_EQ(MFindShadow(hs[0].addr), 999) << "records are used from the last down";
  Handle h1001 = AZNewHandle(4);
  EXPECT_EQ(MFindShadow(h1001.addr), 1000) << "the first new record";
  // 200 more records of 16 bytes add 3200. The record count at the start of the table must follow,
  // here to 1200.
  EXPECT_EQ(AZGetHandleSize(gMem.shadowTable), 16016 + 3200);
  EXPECT_EQ(MRd(MAddrOf(AZDeref(gMem.shadowTable))), 1200u);
  // After growth the free places are again found from the end: 1199 comes next, although the
  // allocation that caused the growth took 1000.
  EXPECT_EQ(MFindShadow(0), 1199);
  // Leaves the 1001st handle as the single one outstanding, so the report shows that its record
  // works in the enlarged part.
  for (Handle h : hs) ASSERT_EQ(AZFreeHandle(h), 0);
  std::string out = Captured([] { MReportLeaks(); });
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "The following 1 handle(s), and 0 pointer(s) were allocated but not released");
  EXPECT_NE(out.find(" allocation #1001 pc=0 for 4 bytes"), std::string::npos);

  // Starting again empties the records but keeps the enlarged table. The 1001st handle is still
  // allocated, yet it no longer counts as a leak.
  MStartShadowing();
  EXPECT_EQ(AZGetHandleSize(gMem.shadowTable), 16016 + 3200);
  EXPECT_EQ(MFindShadow(h1001.addr), -1);
  EXPECT_EQ(Captured([] { MReportLeaks(); }), "All allocations have been accounted for.\n");
  Handle again = AZNewHandle(4);
  out = Captured([] { MReportLeaks(); });
  EXPECT_NE(out.find(" allocation #1 pc=0"), std::string::npos) << "the counter restarted";
  (void)again;
  EXPECT_EQ(AZMemCheck(0), 0);
}

TEST_F(ShadowTest, TableThatCannotGrow) {
  MStartShadowing();
  for (int i = 0; i < 1000; ++i) AZNewHandle(4);
  MTestFailNthAlloc(2);  // the 1001st handle succeeds, the table's growth fails
  Handle h;
  std::string out = Captured([&] { h = AZNewHandle(4); });
  // Failure to record must not fail the caller: the handle is valid, and only the message tells
  // that it is not tracked.
  EXPECT_TRUE(h);
  EXPECT_EQ(out, "Memory full!\n can't shadow alloc\n");
  // The old table keeps its size when growing fails, so the 1000 records already in it are not
  // given up.
  EXPECT_EQ(AZGetHandleSize(gMem.shadowTable), 16016);
  char want[128];
  std::snprintf(want, sizeof want, " freeing HANDLE %X, size 4 not shadowed \n", h.addr);
  EXPECT_EQ(Captured([&] { AZFreeHandle(h); }), want);
  // An unrecorded invalid handle is read for its size: MGERR 3 instead of 3.
  EXPECT_FATAL(AZFreeHandle(h), "^MGERR ,3: line [0-9]+, memzone\n$");
}

}  // namespace
