// Zone-level allocator: block sizes, first fit, freeing and merging, the resize cases,
// master pointers, the out-of-memory path and the fault switch.
#include "memfixture.h"

namespace {

using memfix::Blk;
using memfix::BlockOf;
using memfix::Captured;
using memfix::DataOf;
using memfix::Fill;
using memfix::FreeList;
using memfix::HasFill;
using memfix::Layout;

class ZoneTest : public memfix::MemTest {
 protected:
  void SetUp() override {
    MemTest::SetUp();
    Init();
  }
};

TEST_F(ZoneTest, RawSizeAndSlackOfSmallRequests) {
  struct Case {
    int32_t n;
    uint32_t raw;
    uint32_t slack;
  };
  const Case cases[] = {{0, 16, 4},  {4, 16, 0},    {5, 32, 15},  {17, 32, 3},
                        {20, 32, 0}, {100, 112, 0}, {260, 272, 0}};
  for (const Case& c : cases) {
    MAddr zone = FreshZone(1024);
    Handle h = MNewHandle(zone, c.n);
    ASSERT_TRUE(h) << c.n;
    uint32_t word = MRd(BlockOf(h));
    EXPECT_EQ(word & ~15u, c.raw) << c.n;
    EXPECT_EQ(word & 15u, c.slack) << c.n;
    EXPECT_EQ(MGetHandleSize(zone, h), c.n);
    EXPECT_EQ(DataOf(h) % 16, 0u) << "data addresses are multiples of 16";
    MAddr p = MNewPtr(zone, c.n);
    EXPECT_EQ(MRd(p - kBlockHeaderSize), word) << "a Ptr is sized the same way";
    EXPECT_EQ(MRd(p - kBlockHeaderSize + kBFlagsWord), kBlockIsPtr);
    EXPECT_EQ(MRd(p - kBlockHeaderSize + kBBackLink), 0u);
  }
}

TEST_F(ZoneTest, FirstFitSplitsTakesWholeAndMergesOnFree) {
  MAddr zone = FreshZone(1024);
  MAddr start = zone + kZoneHeaderSize;
  MAddr a = MNewPtr(zone, 20), b = MNewPtr(zone, 100), c = MNewPtr(zone, 20), d = MNewPtr(zone, 20);
  EXPECT_EQ(a - 12, start);
  EXPECT_EQ(b - 12, start + 32);
  EXPECT_EQ(c - 12, start + 144);
  EXPECT_EQ(d - 12, start + 176);
  EXPECT_EQ(ZRd(zone, kZBlockCount), 4u);

  ASSERT_EQ(MFreePtr(zone, b), 0);
  using FL = std::vector<std::pair<MAddr, uint32_t>>;
  EXPECT_EQ(FreeList(zone), (FL{{start + 32, 112}, {start + 208, 1024 - 208}}));
  // Exactly the hole's raw size takes it off the list.
  EXPECT_EQ(MNewPtr(zone, 100), b);
  EXPECT_EQ(FreeList(zone), (FL{{start + 208, 1024 - 208}}));
  // Sixteen or more to spare leave the remainder above the new block, in its place.
  ASSERT_EQ(MFreePtr(zone, b), 0);
  EXPECT_EQ(MNewPtr(zone, 20), b);
  EXPECT_EQ(FreeList(zone), (FL{{start + 64, 80}, {start + 208, 1024 - 208}}));
  // A block too big for the 80-byte hole (raw 96) goes on to the next free block.
  EXPECT_EQ(MNewPtr(zone, 80) - 12, start + 208);
  ASSERT_EQ(MFreePtr(zone, start + 208 + 12), 0);

  // Merges: c joins the free block below it; b joins the one above it; a, right after
  // the header, joins the one above it but never the header.
  ASSERT_EQ(MFreePtr(zone, c), 0);
  EXPECT_EQ(FreeList(zone), (FL{{start + 64, 112}, {start + 208, 1024 - 208}}));
  ASSERT_EQ(MFreePtr(zone, b), 0);
  EXPECT_EQ(FreeList(zone), (FL{{start + 32, 144}, {start + 208, 1024 - 208}}));
  ASSERT_EQ(MFreePtr(zone, a), 0);
  EXPECT_EQ(FreeList(zone), (FL{{start, 176}, {start + 208, 1024 - 208}}));
  EXPECT_EQ(ZRd(zone, kZHeaderSize), 44u);
  // d lies between two free blocks: one free block remains, the lower one grown.
  ASSERT_EQ(MFreePtr(zone, d), 0);
  EXPECT_EQ(FreeList(zone), (FL{{start, 1024}}));
  EXPECT_EQ(ZRd(zone, kZBlockCount), 0u);
  Layout(zone);
}

TEST_F(ZoneTest, FreePtrRefusesOutsideAddressesAndDoubleFrees) {
  MAddr zone = FreshZone(512);
  MAddr p = MNewPtr(zone, 40);
  EXPECT_EQ(MFreePtr(zone, zone), kBadHandleErr);
  EXPECT_EQ(MFreePtr(zone, ZoneEnd(zone)), kBadHandleErr);
  EXPECT_EQ(MFreePtr(zone, 0), kBadHandleErr);
  ASSERT_EQ(MFreePtr(zone, p), 0);
  // The block is on the free list now: freeing it again must not link it twice.
  EXPECT_EQ(MFreePtr(zone, p), kBadHandleErr);
  EXPECT_EQ(FreeList(zone).size(), 1u);
  EXPECT_EQ(ZRd(zone, kZBlockCount), 0u);
}

// The four blocks of the resize scenario in a fresh zone: a master block, H1 (20 bytes),
// H2 (100, then freed), H3 (50), P4 (30), then the top free block.
struct Scenario {
  MAddr zone, mb, h1b, hole, h3b, p4b, top;
  Handle h1, h3;
  MAddr p4;
};

class ResizeTest : public ZoneTest {
 protected:
  Scenario Make() {
    Scenario s{};
    s.zone = FreshZone(2048);
    s.h1 = MNewHandle(s.zone, 20);
    Handle h2 = MNewHandle(s.zone, 100);
    s.h3 = MNewHandle(s.zone, 50);
    s.p4 = MNewPtr(s.zone, 30);
    s.mb = s.zone + kZoneHeaderSize;
    s.h1b = s.mb + 272;
    s.hole = s.h1b + 32;
    s.h3b = s.hole + 112;
    s.p4b = s.h3b + 64;
    s.top = s.p4b + 48;
    EXPECT_EQ(BlockOf(s.h1), s.h1b);
    EXPECT_EQ(BlockOf(h2), s.hole);
    EXPECT_EQ(BlockOf(s.h3), s.h3b);
    EXPECT_EQ(s.p4 - 12, s.p4b);
    EXPECT_EQ(MFreeHandle(s.zone, h2), 0);
    Fill(s.h1, 20, 1);
    Fill(s.h3, 50, 2);
    return s;
  }
  uint32_t TopSize(const Scenario& s) { return ZoneEnd(s.zone) - s.top; }
};

using FL = std::vector<std::pair<MAddr, uint32_t>>;

TEST_F(ResizeTest, GrowIntoFollowingHole) {
  Scenario s = Make();
  ASSERT_EQ(MSetHandleSize(s.zone, s.h1, 50), 0);  // raw 64: 32 of the hole's 112
  EXPECT_EQ(BlockOf(s.h1), s.h1b);
  EXPECT_EQ(FreeList(s.zone), (FL{{s.h1b + 64, 80}, {s.top, TopSize(s)}}));
  EXPECT_TRUE(HasFill(s.h1, 20, 1));
  ASSERT_EQ(MSetHandleSize(s.zone, s.h1, 132), 0);  // raw 144: the whole hole
  EXPECT_EQ(BlockOf(s.h1), s.h1b);
  EXPECT_EQ(FreeList(s.zone), (FL{{s.top, TopSize(s)}}));
  EXPECT_EQ(MGetHandleSize(s.zone, s.h1), 132);
  EXPECT_TRUE(HasFill(s.h1, 20, 1));
  Layout(s.zone);
}

TEST_F(ResizeTest, GrowDownIntoPrecedingHole) {
  Scenario s = Make();
  ASSERT_EQ(MSetHandleSize(s.zone, s.h3, 80), 0);  // raw 96: 32 more than it had
  EXPECT_EQ(BlockOf(s.h3), s.hole + 80);
  EXPECT_EQ(BlockOf(s.h3) + 96, s.p4b) << "it still ends where it ended";
  EXPECT_EQ(FreeList(s.zone), (FL{{s.hole, 80}, {s.top, TopSize(s)}}));
  EXPECT_TRUE(HasFill(s.h3, 50, 2));
  ASSERT_EQ(MSetHandleSize(s.zone, s.h3, 162), 0);  // raw 176: uses the hole up
  EXPECT_EQ(BlockOf(s.h3), s.hole);
  EXPECT_EQ(FreeList(s.zone), (FL{{s.top, TopSize(s)}}));
  EXPECT_TRUE(HasFill(s.h3, 50, 2));
  Layout(s.zone);
}

TEST_F(ResizeTest, GrowByCopyWhenNothingNearFits) {
  Scenario s = Make();
  uint32_t topSize = TopSize(s);
  ASSERT_EQ(MSetHandleSize(s.zone, s.h3, 300), 0);  // raw 320 > hole + own 176
  EXPECT_EQ(BlockOf(s.h3), s.top) << "first fit past the too small hole";
  EXPECT_TRUE(HasFill(s.h3, 50, 2));
  EXPECT_EQ(MGetHandleSize(s.zone, s.h3), 300);
  EXPECT_EQ(MRd(BlockOf(s.h3) + kBBackLink), s.h3.addr);
  // The old place merged with the hole below it.
  EXPECT_EQ(FreeList(s.zone), (FL{{s.hole, 176}, {s.top + 320, topSize - 320}}));
  EXPECT_EQ(ZRd(s.zone, kZBlockCount), 4u);
  Layout(s.zone);
}

TEST_F(ResizeTest, ShrinkAndSlackOnlyChanges) {
  Scenario s = Make();
  ASSERT_EQ(MSetHandleSize(s.zone, s.h1, 17), 0);  // raw 32 both: only the slack
  EXPECT_EQ(MRd(s.h1b), 32u | 3u);
  EXPECT_EQ(MGetHandleSize(s.zone, s.h1), 17);
  EXPECT_EQ(FreeList(s.zone).size(), 2u);
  // Shrinking before a free block merges the freed tail into it.
  ASSERT_EQ(MSetHandleSize(s.zone, s.h1, 4), 0);
  EXPECT_EQ(FreeList(s.zone), (FL{{s.h1b + 16, 128}, {s.top, TopSize(s)}}));
  // Shrinking before an allocated block leaves a new free block between them.
  ASSERT_EQ(MSetHandleSize(s.zone, s.h3, 20), 0);
  EXPECT_EQ(FreeList(s.zone), (FL{{s.h1b + 16, 128}, {s.h3b + 32, 32}, {s.top, TopSize(s)}}));
  EXPECT_TRUE(HasFill(s.h3, 20, 2));
  Layout(s.zone);
}

TEST_F(ResizeTest, LockedHandleStillMovesAndFailureChangesNothing) {
  Scenario s = Make();
  MWr(s.h3b + kBFlagsWord, kBlockLocked);
  ASSERT_EQ(MSetHandleSize(s.zone, s.h3, 80), 0);
  EXPECT_EQ(BlockOf(s.h3), s.hole + 80);
  EXPECT_EQ(MRd(BlockOf(s.h3) + kBFlagsWord), kBlockLocked) << "flags travel with the block";

  // No room anywhere: 2, "Memory full!", zoneError 2, handle and zone as they were.
  MAddr before = BlockOf(s.h3);
  auto list = FreeList(s.zone);
  int32_t r = -1;
  std::string out = Captured([&] { r = MSetHandleSize(s.zone, s.h3, 100000); });
  EXPECT_EQ(r, kMemFullErr);
  EXPECT_EQ(out, "Memory full!\n");
  EXPECT_EQ(MRd(s.zone + kZZoneError) & 0xFFFF, 2u);
  EXPECT_EQ(BlockOf(s.h3), before);
  EXPECT_EQ(MGetHandleSize(s.zone, s.h3), 80);
  EXPECT_EQ(FreeList(s.zone), list);
  EXPECT_TRUE(HasFill(s.h3, 50, 2));
  EXPECT_EQ(MSetHandleSize(s.zone, s.h3, -1), kBadArgErr);
  Layout(s.zone);
}

TEST_F(ZoneTest, MasterPointersComeInAddressOrderAndFreedOnesFirst) {
  MAddr zone = FreshZone(4096);
  ASSERT_EQ(MNewMasterBlock(zone), 0);
  MAddr mb = ZRd(zone, kZMasterBlocks);
  EXPECT_EQ(mb, zone + kZoneHeaderSize + kBlockHeaderSize);
  EXPECT_EQ(MFreeMasterCount(zone), 64);
  EXPECT_EQ(ZRd(zone, kZMasterBlockCount), 1u);
  std::vector<Handle> hs;
  for (int32_t i = 0; i < 64; ++i) {
    hs.push_back(MNewHandle(zone, 8));
    EXPECT_EQ(hs.back().addr, mb + 4 + 4 * static_cast<uint32_t>(i));
  }
  EXPECT_EQ(MFreeMasterCount(zone), 0);
  EXPECT_EQ(ZRd(zone, kZFreeMasters), 0u);
  ASSERT_EQ(MFreeHandle(zone, hs[10]), 0);
  EXPECT_EQ(MFreeMasterCount(zone), 1);
  EXPECT_EQ(MRd(hs[10].addr), 1u) << "the last free master pointer holds 1";
  EXPECT_EQ(MIsHandle(zone, hs[10]), 0);
  EXPECT_EQ(MFreeHandle(zone, hs[10]), kBadHandleErr);
  EXPECT_EQ(MNewHandle(zone, 8), hs[10]);
  // The chain is empty again: the next handle brings a new master block, placed first.
  MAddr hole = MNewPtr(zone, 500);
  ASSERT_EQ(MFreePtr(zone, hole), 0);
  Handle h = MNewHandle(zone, 8);
  MAddr mb2 = ZRd(zone, kZMasterBlocks);
  EXPECT_EQ(mb2, hole) << "the master block takes the lowest fitting place";
  EXPECT_EQ(MRd(mb2), mb) << "linked to the one before it";
  EXPECT_EQ(h.addr, mb2 + 4);
  EXPECT_EQ(BlockOf(h), mb2 - 12 + 272);
  Layout(zone);
}

TEST_F(ZoneTest, ValidityTests) {
  MAddr zone = FreshZone(2048);
  Handle h = MNewHandle(zone, 10);
  MAddr p = MNewPtr(zone, 10);
  EXPECT_EQ(MIsHandle(zone, h), 1);
  EXPECT_EQ(MIsHandle(0, h), 0);
  EXPECT_EQ(MIsHandle(zone, Handle(h.addr + 1)), 0) << "inside a master pointer word";
  EXPECT_EQ(MIsHandle(zone, Handle(h.addr + 4)), 0) << "a free master pointer";
  EXPECT_EQ(MIsHandle(zone, Handle(p)), 0);
  EXPECT_EQ(MIsHandle(MAppZone(), h), 0) << "a handle of another zone";
  EXPECT_EQ(MIsInZone(zone, zone + 43), 0);
  EXPECT_EQ(MIsInZone(zone, zone + 44), 1);
  EXPECT_EQ(MIsInZone(zone, ZoneEnd(zone) - 1), 1);
  EXPECT_EQ(MIsInZone(zone, ZoneEnd(zone)), 0);
  EXPECT_EQ(MIsInZone(0, zone + 44), 0);
  EXPECT_EQ(BRecoverHandle(zone, DataOf(h)), h);
  EXPECT_EQ(BRecoverHandle(zone, zone + 2), Handle());
  EXPECT_EQ(BRecoverHandle(zone, ZoneEnd(zone) + 16), Handle());
  EXPECT_FATAL(BRecoverHandle(zone, p),
               "ASSERT Pointer passed to BRecoverHandle not linked to master pointer!: "
               "line [0-9]+, memzone");
  EXPECT_FATAL(MGetHandleSize(zone, Handle(p)), "MGERR ,3: line [0-9]+, memzone");
}

TEST_F(ZoneTest, MaxFreeBlock) {
  MAddr zone = FreshZone(320);
  EXPECT_EQ(MMaxFreeBlock(zone), 320 - 12);
  MAddr a = MNewPtr(zone, 100);       // 112
  MAddr b = MNewPtr(zone, 20);        // 32
  ASSERT_NE(MNewPtr(zone, 160), 0u);  // 176: the zone is full
  EXPECT_EQ(FreeList(zone).size(), 0u);
  EXPECT_EQ(MMaxFreeBlock(zone), -12);
  ASSERT_EQ(MFreePtr(zone, b), 0);
  ASSERT_EQ(MFreePtr(zone, a), 0);
  EXPECT_EQ(MMaxFreeBlock(zone), 144 - 12);
}

// The callback of the out-of-memory tests: frees the blocker on its first call.
int32_t gOomCalls = 0;
MAddr gOomZone = 0;
MAddr gOomBlocker = 0;
int32_t gOomAnswer = 0;
int32_t FreeBlockerOnce(int32_t /*bytes*/) {
  ++gOomCalls;
  if (gOomBlocker != 0) {
    MFreePtr(gOomZone, gOomBlocker);
    gOomBlocker = 0;
    return 1;
  }
  return gOomAnswer;
}

TEST_F(ZoneTest, OutOfMemoryCallbackRetriesUntilItDeclines) {
  MAddr zone = FreshZone(1024);
  ASSERT_EQ(MNewMasterBlock(zone), 0);  // 272 bytes
  gOomZone = zone;
  gOomBlocker = MNewPtr(zone, 700);  // 720 of the 752 left
  gOomCalls = 0;
  gOomAnswer = 0;
  MSetOutOfMemoryProc(zone, FreeBlockerOnce);
  EXPECT_NE(ZRd(zone, kZOutOfMemoryProc), 0u) << "the header holds a token";
  // The callback frees the blocker and asks for a retry: the allocation succeeds.
  std::string out = Captured([&] { EXPECT_NE(MNewPtr(zone, 600), 0u); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(gOomCalls, 1);

  // Declined: MNewPtr prints, MNewHandle does not; both set zoneError.
  MWr(zone + kZZoneError, 0);
  out = Captured([&] { EXPECT_EQ(MNewPtr(zone, 600), 0u); });
  EXPECT_EQ(out, "Memory full!\n");
  EXPECT_EQ(gOomCalls, 2);
  EXPECT_EQ(MRd(zone + kZZoneError), 2u);
  MWr(zone + kZZoneError, 0);
  MAddr chainHead = ZRd(zone, kZFreeMasters);
  int32_t count = MFreeMasterCount(zone);
  out = Captured([&] { EXPECT_FALSE(MNewHandle(zone, 600)); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(gOomCalls, 3);
  EXPECT_EQ(MRd(zone + kZZoneError), 2u);
  // The master pointer it took went back to the chain.
  EXPECT_EQ(ZRd(zone, kZFreeMasters), chainHead);
  EXPECT_EQ(MFreeMasterCount(zone), count);
  for (int i = 0; i < 100; ++i) Captured([&] { MNewHandle(zone, 600); });
  EXPECT_EQ(MFreeMasterCount(zone), count) << "repeated failures do not drain the chain";
  MSetOutOfMemoryProc(zone, nullptr);
  EXPECT_EQ(ZRd(zone, kZOutOfMemoryProc), 0u);
  Layout(zone);
}

TEST_F(ZoneTest, FaultSwitchFailsTheNthCountedAllocation) {
  MTestFailNthAlloc(3);
  Handle a = AZNewHandle(10);
  Ptr b = AZNewPtr(10);
  Handle c;
  std::string out = Captured([&] { c = AZNewHandle(10); });
  Handle d = AZNewHandle(10);
  EXPECT_TRUE(a);
  EXPECT_NE(b, nullptr);
  EXPECT_FALSE(c);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(d);
  EXPECT_EQ(AZSetHandleSize(d, 5), 0) << "shrinking is not counted";
  EXPECT_EQ(MTestAllocCount(), 4);
  // A growing resize is counted; failing it leaves the handle as it was.
  MTestFailNthAlloc(1);
  Fill(d, 5, 9);
  int32_t r = -1;
  out = Captured([&] { r = AZSetHandleSize(d, 5000); });
  EXPECT_EQ(r, kMemFullErr);
  EXPECT_EQ(out, "Memory full!\n");
  EXPECT_EQ(AZGetHandleSize(d), 5);
  EXPECT_TRUE(HasFill(d, 5, 9));
  EXPECT_EQ(AZSetHandleSize(d, 5000), 0) << "only the Nth fails";
  MTestFailNthAlloc(1);
  out = Captured([&] { EXPECT_EQ(DSNewPtr(8), nullptr); });
  EXPECT_EQ(out, "Memory full!\n");
  EXPECT_EQ(AZMemCheck(0), 0);
  EXPECT_EQ(DSMemCheck(0), 0);
}

}  // namespace
