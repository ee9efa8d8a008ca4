// Compaction of the application zone and MHugeBlockMove.
#include <algorithm>
#include <vector>

#include "memfixture.h"

namespace {

using memfix::BlockOf;
using memfix::Captured;
using memfix::Fill;
using memfix::FreeList;
using memfix::HasFill;
using memfix::Layout;
using FL = std::vector<std::pair<MAddr, uint32_t>>;

// The application zone after set-up ends with the DSMemZone block and a free block at
// 0xA024. Each layout is built from there.
constexpr MAddr kFirst = 0xA024;

// The offsets in these tests follow from the block sizes: a request grows by 12 bytes and is
// rounded up to a multiple of 16, so 20 bytes take 32, 100 take 112 and 50 take 64. The same 12
// lies between a block's start and its Ptr, and is left out of the size that MCompactZone returns.
class CompactTest : public memfix::MemTest {
 protected:
  void SetUp() override {
    MemTest::SetUp();
    Init();
  }
  MAddr App() { return MAppZone(); }
  uint32_t TopSize(MAddr top) { return ZoneEnd(App()) - top; }

  // header ... H1 (32), hole (128), H2 (112), H3 (64), P4 (48), top.
  struct Layout1 {
    Handle h1, h2, h3;
    Ptr p4;
  };
  // The gap is disposed of after the later blocks exist; freed sooner, it could be taken by one of
  // them and there would be no hole. The two address checks make sure that the blocks lie back to
  // back, H3 at 32 + 128 + 112 = 272 from the first, since the tests compute their offsets from
  // that.
  Layout1 Make(bool lockH2) {
    Layout1 l;
    l.h1 = AZNewHandle(20);
    Handle gap = AZNewHandle(116);
    l.h2 = AZNewHandle(100);
    l.h3 = AZNewHandle(50);
    l.p4 = AZNewPtr(30);
    EXPECT_EQ(BlockOf(l.h1), kFirst);
    EXPECT_EQ(BlockOf(l.h3), kFirst + 32 + 128 + 112);
    Fill(l.h1, 20, 1);
    Fill(l.h2, 100, 2);
    Fill(l.h3, 50, 3);
    EXPECT_EQ(AZFreeHandle(gap), 0);
    if (lockH2) {
      EXPECT_EQ(AZLockHandle(l.h2), 0);
    }
    return l;
  }
  void ExpectBytes(const Layout1& l) {
    EXPECT_TRUE(HasFill(l.h1, 20, 1));
    EXPECT_TRUE(HasFill(l.h2, 100, 2));
    EXPECT_TRUE(HasFill(l.h3, 50, 3));
    EXPECT_EQ(AZMemCheck(0), 0);
    Layout(App());
  }
};

// H2 and H3 move down by the 128 bytes of the hole, which ends up above H3 at 32 + 112 + 64 = 208.
// It cannot rise past P4, so it stays apart from the free block at the top.
TEST_F(CompactTest, UnlockedRunSlidesDownBelowThePtr) {
  Layout1 l = Make(false);
  MAddr p4b = MAddrOf(l.p4) - 12;
  MAddr top = p4b + 48;
  int32_t r = MCompactZone(App());
  EXPECT_EQ(BlockOf(l.h1), kFirst);
  EXPECT_EQ(BlockOf(l.h2), kFirst + 32);
  EXPECT_EQ(BlockOf(l.h3), kFirst + 32 + 112);
  EXPECT_EQ(MAddrOf(l.p4) - 12, p4b) << "a Ptr never moves";
  EXPECT_EQ(FreeList(App()), (FL{{kFirst + 32 + 112 + 64, 128}, {top, TopSize(top)}}));
  EXPECT_EQ(r, static_cast<int32_t>(TopSize(top)) - 12);
  EXPECT_EQ(ZRd(App(), kZBlockCount), 31u + 4u);
  ExpectBytes(l);
}

TEST_F(CompactTest, LockedHandleIsABarrierAndLaterHandlesFillTheHole) {
  Layout1 l = Make(true);
  // H2 stays at offset 160, so the hole below it cannot rise. H3 takes the first 64 of its 128
  // bytes, which leaves 64 free at 96, and H3's old place becomes a free block of 64 at 272, shut
  // in between H2 and P4.
  MAddr h2b = BlockOf(l.h2), h3b = BlockOf(l.h3);
  MAddr top = MAddrOf(l.p4) - 12 + 48;
  MCompactZone(App());
  EXPECT_EQ(BlockOf(l.h2), h2b);
  EXPECT_EQ(BlockOf(l.h3), kFirst + 32) << "moved into the hole below the locked handle";
  EXPECT_EQ(FreeList(App()), (FL{{kFirst + 32 + 64, 64}, {h3b, 64}, {top, TopSize(top)}}));
  EXPECT_EQ(AZGetHandleFlags(l.h2), kBlockLocked);
  EXPECT_EQ(ZRd(App(), kZBlockCount), 31u + 4u) << "one block added and one freed";
  ExpectBytes(l);
}

TEST_F(CompactTest, FlaggedHandleIsABarrierToo) {
  Layout1 l = Make(false);
  // AZLockHandle is not called here: setting a flag is enough to keep the block in place.
  AZSetHandleFlags(l.h2, 0x100);
  MAddr h2b = BlockOf(l.h2);
  MCompactZone(App());
  EXPECT_EQ(BlockOf(l.h2), h2b);
  ExpectBytes(l);
}

TEST_F(CompactTest, SlidingHoleMergesWithTheFreeBlockAboveTheRun) {
  Handle h1 = AZNewHandle(20);
  Handle gap1 = AZNewHandle(20);
  Handle h2 = AZNewHandle(40);
  Handle gap2 = AZNewHandle(40);
  Handle h3 = AZNewHandle(60);
  // The lock on h3 ends the run at h2. h2 slides from offset 64 to 32, and its hole of 32 bytes
  // rises to 96 and joins the 64 bytes of gap2, which gives one free block of 96 below h3.
  ASSERT_EQ(AZLockHandle(h3), 0);
  Fill(h2, 40, 4);
  AZFreeHandle(gap1);
  AZFreeHandle(gap2);
  MAddr h3b = BlockOf(h3);
  MCompactZone(App());
  EXPECT_EQ(BlockOf(h1), kFirst);
  EXPECT_EQ(BlockOf(h2), kFirst + 32);
  MAddr top = h3b + 80;
  EXPECT_EQ(FreeList(App()), (FL{{kFirst + 32 + 64, 32 + 64}, {top, TopSize(top)}}));
  EXPECT_TRUE(HasFill(h2, 40, 4));
  EXPECT_EQ(AZMemCheck(0), 0);
}

// A zone state before compaction, built from the first free block on, and where every
// block that is left lies afterwards. Offsets count from that first block; a free size of
// 0 means "to the zone's end".
struct CompactCase {
  const char* name;
  std::vector<int32_t> blocks;  // n >= 0: a handle of n bytes; n < 0: a Ptr of -n bytes
  std::vector<size_t> freed;    // indexes of the blocks disposed of before compaction
  std::vector<size_t> locked;
  std::vector<std::pair<size_t, uint32_t>> after;  // block index, offset afterwards
  FL freeAfter;
};

void PrintTo(const CompactCase& c, std::ostream* os) { *os << c.name; }

// CompactTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class CompactTableTest : public CompactTest, public testing::WithParamInterface<CompactCase> {};

TEST_P(CompactTableTest, BlocksLandWhereTheRegionsTakeThem) {
  const CompactCase& c = GetParam();
  std::vector<Handle> hs(c.blocks.size());
  std::vector<Ptr> ps(c.blocks.size());
  for (size_t i = 0; i < c.blocks.size(); ++i) {
    int32_t n = c.blocks[i];
    if (n >= 0) {
      hs[i] = AZNewHandle(n);
      Fill(hs[i], n, static_cast<uint8_t>(i));
    } else {
      ps[i] = AZNewPtr(-n);
    }
  }
  for (size_t i : c.freed) ASSERT_EQ(AZFreeHandle(hs[i]), 0);
  for (size_t i : c.locked) ASSERT_EQ(AZLockHandle(hs[i]), 0);
  std::vector<MAddr> before(c.blocks.size());
  for (size_t i = 0; i < c.blocks.size(); ++i)
    before[i] = c.blocks[i] >= 0 ? BlockOf(hs[i]) : MAddrOf(ps[i]) - 12;

  int32_t r = MCompactZone(App());
  for (auto [i, off] : c.after) {
    MAddr at = c.blocks[i] >= 0 ? BlockOf(hs[i]) : MAddrOf(ps[i]) - 12;
    EXPECT_EQ(at, kFirst + off) << "block " << i;
    if (c.blocks[i] >= 0) {
      EXPECT_TRUE(HasFill(hs[i], c.blocks[i], static_cast<uint8_t>(i)));
    }
  }
  // Works on a copy, as the case is const: offsets become addresses, and a size of 0 becomes the
  // rest of the zone. The largest size less 12 is the result expected of MCompactZone.
  FL want = c.freeAfter;
  int32_t best = 0;
  for (auto& [f, size] : want) {
    f += kFirst;
    if (size == 0) size = TopSize(f);
    best = std::max(best, static_cast<int32_t>(size) - 12);
  }
  EXPECT_EQ(FreeList(App()), want);
  EXPECT_EQ(r, best);
  // A moved block's old place is freed as it was: inside a free block its flags word
  // still reads as the unlocked handle's 0.
  for (auto [i, off] : c.after) {
    bool inside = false;
    // The old place has to lie strictly above the free block's start: a block that began right
    // there shares its header with the free block, so the flags word is no longer its own.
    for (auto [f, size] : want) inside |= before[i] > f && before[i] < f + size;
    if (inside && kFirst + off != before[i]) {
      EXPECT_EQ(MRd(before[i] + 4), 0u) << "block " << i;
    }
  }
  EXPECT_EQ(AZMemCheck(0), 0);
  Layout(App());
}

// h1 (512) p2 (48) h3..h8 (32 each) with h1, h3, h5, h7 disposed of: every region's
// free block takes in the next hole through the frees, and each later region is still
// visited.
const std::vector<int32_t> kSpread = {500, -30, 20, 20, 20, 20, 20, 20};

// In kSpread the Ptr starts at 512, the small handles at 560 and the top free block at 752. With
// block 5 locked at 656, blocks 3 and 7 go to 0 and 32, the first hole keeps 512 - 64 = 448 bytes,
// 560 to 656 becomes one free block of 96, and the top begins at 688. In the last case the
// 112-byte block does not fit the 32-byte hole, and the locked block keeps it from sliding.
INSTANTIATE_TEST_SUITE_P(Regions, CompactTableTest,
                         testing::Values(CompactCase{"HolesMergeAndLaterRegionsStillMove",
                                                     kSpread,
                                                     {0, 2, 4, 6},
                                                     {},
                                                     {{1, 512}, {3, 0}, {5, 32}, {7, 64}},
                                                     {{96, 416}, {560, 0}}},
                                         CompactCase{"ALockedHandleBetweenMergedHoles",
                                                     kSpread,
                                                     {0, 2, 4, 6},
                                                     {5},
                                                     {{1, 512}, {3, 0}, {5, 656}, {7, 32}},
                                                     {{64, 448}, {560, 96}, {688, 0}}},
                                         CompactCase{"SlidesReachTheNextRegionThroughTheRisingHole",
                                                     {20, 20, 20, 20, 20, 20, -30},
                                                     {1, 4},
                                                     {},
                                                     {{0, 0}, {2, 32}, {3, 64}, {5, 96}, {6, 192}},
                                                     {{128, 64}, {240, 0}}},
                                         CompactCase{"HolesRiseToThePtr",
                                                     {20, 100, 20, 500, -30},
                                                     {0, 2},
                                                     {},
                                                     {{1, 0}, {3, 112}, {4, 688}},
                                                     {{624, 64}, {736, 0}}},
                                         CompactCase{"ABlockLargerThanEveryLowerHoleStays",
                                                     {20, 20, 100, -30},
                                                     {0},
                                                     {1},
                                                     {{1, 32}, {2, 64}, {3, 176}},
                                                     {{0, 32}, {224, 0}}}),
                         [](const testing::TestParamInfo<CompactCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(CompactTest, PackedZoneAndZoneWithoutFreeBlocks) {
  auto before = Layout(App());
  EXPECT_EQ(MCompactZone(App()), 90064 - 12) << "only the top free block";
  EXPECT_EQ(Layout(App()), before);
  Handle h = AZNewHandle(100);
  Fill(h, 100, 7);
  // A Ptr of the largest size that fits uses up the top free block, so the free list is empty and
  // its head is 0. Compaction then has nothing to fill and returns 0.
  Ptr rest = AZNewPtr(AZMaxFreeBlock());
  ASSERT_NE(rest, nullptr);
  ASSERT_EQ(ZRd(App(), kZFirstFree), 0u);
  before = Layout(App());
  EXPECT_EQ(MCompactZone(App()), 0);
  EXPECT_EQ(Layout(App()), before);
  EXPECT_TRUE(HasFill(h, 100, 7));
  std::string out = Captured([&] { EXPECT_EQ(AZCompact(), 0); });
  EXPECT_EQ(out, "Compacted Memory\n");
  EXPECT_FATAL(MCompactZone(MDSZone()),
               "^ASSERT Must update the aquire memory manager: line [0-9]+, memcompact\n$");
}

TEST_F(CompactTest, ManyHolesEndInOneFreeBlock) {
  std::vector<Handle> keep, gaps;
  for (int i = 0; i < 60; ++i) {
    Handle k = AZNewHandle(10 + i * 3);
    Fill(k, 10 + i * 3, static_cast<uint8_t>(i));
    keep.push_back(k);
    // The gaps ask for 5 to 125 bytes and the kept handles for 10 to 187, so holes meet blocks of
    // many sizes. None of these blocks is locked or a Ptr, so nothing stops a hole on its way to
    // the top free block.
    gaps.push_back(AZNewHandle(5 + (i % 7) * 20));
  }
  for (Handle g : gaps) AZFreeHandle(g);
  int32_t r = MCompactZone(App());
  auto free = FreeList(App());
  ASSERT_EQ(free.size(), 1u) << "every hole rose to the top";
  EXPECT_EQ(r, static_cast<int32_t>(free[0].second) - 12);
  for (int i = 0; i < 60; ++i) EXPECT_TRUE(HasFill(keep[i], 10 + i * 3, static_cast<uint8_t>(i)));
  EXPECT_EQ(AZMemCheck(0), 0);
  Layout(App());
}

class BlapCompactTest : public CompactTest {
 protected:
  // Calls MemTest::SetUp and not CompactTest::SetUp, which would run Init at once: the setting has
  // to go in between the two.
  void SetUp() override {
    MemTest::SetUp();
    MTestSetFreeListBlapping(1);
    Init();
  }
};

TEST_F(BlapCompactTest, SlidesLeaveTheHoleFilled) {
  Layout1 l = Make(false);
  MCompactZone(App());
  ExpectBytes(l);  // the heap check verifies the fill
}

// The locked H2 makes H3 move into the lower hole, so two free blocks come out of it: the rest of
// that hole and H3's old place.
TEST_F(BlapCompactTest, MovesIntoLowerHolesLeaveTheHolesFilled) {
  Layout1 l = Make(true);
  MCompactZone(App());
  ExpectBytes(l);
}

// ---- MHugeBlockMove -------------------------------------------------------------------------

class HugeMoveTest : public testing::Test {
 protected:
  void SetUp() override {
    src_.resize(3 * 65536);
    // The term i * 31 repeats after 256 bytes, so by itself it would make the three pieces of
    // 65536 alike. Adding the number of the piece makes them differ, and a copy through the wrong
    // selector shows.
    for (size_t i = 0; i < src_.size(); ++i) src_[i] = static_cast<uint8_t>(i * 31 + i / 65536);
    for (int i = 0; i < 3; ++i)
      MSetSelectorBase(static_cast<uint16_t>(0x10 + 8 * i), &src_[65536 * i]);
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) MSetSelectorBase(static_cast<uint16_t>(0x10 + 8 * i), nullptr);
  }
  std::vector<uint8_t> src_;
};

TEST_F(HugeMoveTest, FromOffsetZeroCopiesWholePieces) {
  std::vector<uint8_t> dst(100000 + 16, 0xEE);
  FarAddr far{0, 0x10};
  // The move takes two rounds, 65536 bytes through selector 10 and the other 34464 through 18. The
  // trace prints sizes in decimal but offsets and selectors in hex, where 34464 is 86A0.
  std::string out = memfix::Captured([&] { MHugeBlockMove(&far, dst.data(), 100000); });
  EXPECT_EQ(out,
            "MHugeBlockMove in (size=100000 offset=0 seg=10)\n"
            "loopSize=65536  seg=10\n"
            "**completed a round: offset=10000 seg=10\n"
            "loopSize=34464  seg=18\n"
            "**completed a round: offset=86A0 seg=18\n"
            "MHugeBlockMove out (seg=20)\n");
  EXPECT_EQ(far.offset, 0u);
  // The selector goes on by 8 after the last round too, though that piece was not used up, so the
  // address left behind does not tell where the copy stopped.
  EXPECT_EQ(far.selector, 0x20);
  EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + 100000, src_.begin()));
  EXPECT_EQ(dst[100000], 0xEE) << "not a byte more";
}

TEST_F(HugeMoveTest, FromAnInnerOffsetCopiesExactlyTheSize) {
  std::vector<uint8_t> dst(70000 + 16, 0xEE);
  // The first round can go only to the end of its piece, 65536 - 100 = 65436 bytes; the other 4564
  // come from the start of the next one.
  FarAddr far{100, 0x10};
  std::string out = memfix::Captured([&] { MHugeBlockMove(&far, dst.data(), 70000); });
  EXPECT_EQ(out,
            "MHugeBlockMove in (size=70000 offset=64 seg=10)\n"
            "loopSize=65436  seg=10\n"
            "**completed a round: offset=10000 seg=10\n"
            "loopSize=4564  seg=18\n"
            "**completed a round: offset=11D4 seg=18\n"
            "MHugeBlockMove out (seg=20)\n");
  EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + 70000, src_.begin() + 100));
  EXPECT_EQ(dst[70000], 0xEE);
  // A small move inside one piece.
  far = FarAddr{500, 0x18};
  memfix::Captured([&] { MHugeBlockMove(&far, dst.data(), 50); });
  EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + 50, src_.begin() + 65536 + 500));
  EXPECT_EQ(far.selector, 0x20);
  // 0x28 is the next selector after the three that SetUp gave a base, so the move ends the
  // program.
  far = FarAddr{0, 0x28};
  EXPECT_FATAL(MHugeBlockMove(&far, dst.data(), 4), "ASSERT bad selector in MHugeBlockMove");
}

}  // namespace
