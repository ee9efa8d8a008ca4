// The index beside a zone: in a zone large enough for every level of it, the same
// operations give the same blocks as the walk of the free list, and a zone written
// behind the manager's back goes on with the walk.
#include <algorithm>
#include <random>
#include <vector>

#include "memfixture.h"
#include "support/report.h"

namespace {

using memfix::Captured;
using memfix::FreeList;
using memfix::Layout;

class IndexTest : public memfix::MemTest {
 protected:
  // Where first fit must put n bytes: after the header of the lowest free block in the
  // zone's own list that is large enough (0 when none is).
  static MAddr WalkFirstFit(MAddr zone, int32_t n) {
    for (auto [f, size] : FreeList(zone)) {
      if (size >= RawSizeFor(n)) return f + kBlockHeaderSize;
    }
    return 0;
  }

  void TearDown() override {
    gMsg.msgEnabled = 1;
    MemTest::TearDown();
  }

  // Random fixed blocks and handles from 0 bytes to 3 MiB in a 48 MiB zone (block starts
  // in four levels of index words), freed, resized and compacted. Answers every address
  // the operations gave, then the final free list; with the index, checks it after
  // every operation. always: the index is built however short the list. eachStep: the
  // largest free block is asked after every operation, else only at the end, so that
  // nothing but the searches reads the index's largest sizes in between. form: the
  // index's form (MTestIndexForm).
  std::vector<MAddr> Run(bool linear, bool always, bool eachStep, int32_t form = 0) {
    MTestTeardown();
    MTestUseLinearWalk(linear);
    MTestIndexAlways(always);
    MTestIndexForm(form);
    Init(48 << 20);
    gMsg.msgEnabled = 0;
    MAddr zone = MAppZone();
    std::mt19937 rng(7);
    auto rand = [&](int32_t lo, int32_t hi) {
      return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    };
    std::vector<MAddr> ptrs;
    std::vector<Handle> handles;
    std::vector<MAddr> out;
    for (int32_t step = 0; step < 3000; ++step) {
      int32_t k = rand(0, 99);
      int32_t n = rand(0, 2) == 0 ? rand(0, 3 << 20) : rand(0, 5000);
      if (k < 30) {
        out.push_back(MNewPtr(zone, n));
        if (out.back() != 0) ptrs.push_back(out.back());
      } else if (k < 50) {
        Handle h = MNewHandle(zone, n);
        out.push_back(h.addr);
        if (h) handles.push_back(h);
      } else if (k < 70 && !ptrs.empty()) {
        size_t i = static_cast<size_t>(rand(0, static_cast<int32_t>(ptrs.size()) - 1));
        EXPECT_EQ(MFreePtr(zone, ptrs[i]), 0);
        ptrs.erase(ptrs.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (k < 80 && !handles.empty()) {
        size_t i = static_cast<size_t>(rand(0, static_cast<int32_t>(handles.size()) - 1));
        EXPECT_EQ(MFreeHandle(zone, handles[i]), 0);
        handles.erase(handles.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (k < 98 && !handles.empty()) {
        Handle h = handles[static_cast<size_t>(rand(0, static_cast<int32_t>(handles.size()) - 1))];
        out.push_back(static_cast<MAddr>(MSetHandleSize(zone, h, n)));
        out.push_back(MRd(h.addr));
      } else {
        out.push_back(static_cast<MAddr>(MCompactZone(zone)));
      }
      if (eachStep) out.push_back(static_cast<MAddr>(MMaxFreeBlock(zone)));
      if (!linear) {
        EXPECT_EQ(MTestIndexAgrees(zone), 1) << "step " << step;
        if (testing::Test::HasFailure()) return out;
      }
    }
    out.push_back(static_cast<MAddr>(MMaxFreeBlock(zone)));
    EXPECT_EQ(MTestZoneIndexed(zone), linear ? 0 : 1);
    EXPECT_EQ(AZMemCheck(0), 0);
    Layout(zone);
    for (auto [f, size] : FreeList(zone)) {
      out.push_back(f);
      out.push_back(size);
    }
    EXPECT_GT(FreeList(zone).size(), 50u) << "the zone must stay fragmented to test much";
    return out;
  }
};

TEST_F(IndexTest, LargeZoneGivesTheBlocksOfTheWalk) {
  for (bool eachStep : {true, false}) {
    std::vector<MAddr> walked = Run(true, false, eachStep);
    ASSERT_FALSE(HasFailure());
    // The lists here stay below a thousand blocks: runs by their length, and the tree.
    for (int32_t form : {0, 2}) {
      for (bool always : {true, false}) {
        std::vector<MAddr> indexed = Run(false, always, eachStep, form);
        ASSERT_FALSE(HasFailure())
            << "form " << form << " always " << always << " eachStep " << eachStep;
        ASSERT_EQ(walked.size(), indexed.size());
        for (size_t i = 0; i < walked.size(); ++i) {
          ASSERT_EQ(walked[i], indexed[i])
              << "form " << form << " always " << always << " eachStep " << eachStep
              << ": first difference at answer " << i;
        }
      }
    }
  }
}

TEST_F(IndexTest, ZoneWrittenBehindTheManagersBackGoesOnWithTheWalk) {
  MTestIndexAlways(1);
  Init();
  MAddr zone = MAppZone();
  MAddr top = FreeList(zone).back().first;
  uint32_t size = MRd(top + kFSize);
  // The top free block now claims 32 bytes: the index still thinks it large.
  MWr(top + kFSize, 32);
  MAddr p = 1;
  EXPECT_EQ(Captured([&] { p = MNewPtr(zone, 1000); }), "Memory full!\n");
  EXPECT_EQ(p, 0u) << "as the walk finds";
  EXPECT_EQ(MTestZoneIndexed(zone), 0);
  MWr(top + kFSize, size);
  EXPECT_EQ(MNewPtr(zone, 1000), top + kBlockHeaderSize);
  EXPECT_EQ(MMaxFreeBlock(zone), static_cast<int32_t>(size - RawSizeFor(1000) - kBlockHeaderSize));
  EXPECT_EQ(AZMemCheck(0), 0);
}

TEST_F(IndexTest, BuiltWhileTheListIsLongAndPutAwayWhenItIsShort) {
  Init();
  MAddr zone = FreshZone(64 * 1024);
  std::vector<MAddr> blocks;
  for (int32_t i = 0; i < 200; ++i) blocks.push_back(MNewPtr(zone, 20 + i % 7 * 16));
  for (int32_t cycle = 0; cycle < 3; ++cycle) {
    // Every other block freed: the list grows one block at a time past the bound.
    for (size_t i = 0; i < blocks.size(); i += 2) {
      ASSERT_EQ(MFreePtr(zone, blocks[i]), 0);
      ASSERT_EQ(MTestIndexAgrees(zone), 1) << "cycle " << cycle << ", block " << i;
    }
    EXPECT_EQ(MTestIndexBuilt(zone), 1) << "100 free blocks";
    // Filled again by first fit: the list shrinks below the other bound.
    for (size_t i = 0; i < blocks.size(); i += 2) {
      int32_t n = 20 + static_cast<int32_t>(i) % 7 * 16;
      MAddr want = WalkFirstFit(zone, n);
      blocks[i] = MNewPtr(zone, n);
      ASSERT_EQ(blocks[i], want) << "first fit, cycle " << cycle << ", block " << i;
      ASSERT_EQ(MTestIndexAgrees(zone), 1) << "cycle " << cycle << ", block " << i;
    }
    EXPECT_EQ(MTestIndexBuilt(zone), 0) << FreeList(zone).size() << " free blocks";
  }
  Layout(zone);
}

// A hundred thousand free blocks side by side, far more than any other test leaves,
// filled in part by first fit (checked against the walk at every allocation), then all
// freed in a scattered order until the holes have joined: in the form the length asks
// for (the tree) and in runs, whose runs and the nodes above them split, grow levels and
// lose them again.
class IndexFormTest : public IndexTest, public testing::WithParamInterface<int32_t> {};

INSTANTIATE_TEST_SUITE_P(Forms, IndexFormTest, testing::Values(0, 1));

TEST_P(IndexFormTest, TensOfThousandsOfFreeBlocksAgreeWithTheWalk) {
  Init(32 << 20);
  MTestIndexForm(GetParam());
  MAddr zone = FreshZone(12 << 20);
  std::vector<MAddr> blocks;
  for (int32_t i = 0; i < 200000; ++i) {
    blocks.push_back(MNewPtr(zone, 4 + i % 3 * 16));
    ASSERT_NE(blocks.back(), 0u) << i;
  }
  for (size_t i = 0; i < blocks.size(); i += 2) ASSERT_EQ(MFreePtr(zone, blocks[i]), 0);
  ASSERT_EQ(MTestIndexBuilt(zone), 1);
  ASSERT_EQ(MTestIndexAgrees(zone), 1);
  EXPECT_EQ(MTestIndexFormOf(zone), GetParam() == 1 ? 1 : 2);
  auto list = FreeList(zone);
  ASSERT_GT(list.size(), 100000u);
  // Refill a stretch of the holes with larger and smaller requests: each takes the
  // lowest hole large enough, which the list tells.
  for (int32_t i = 0; i < 3000; ++i) {
    int32_t n = i % 5 == 0 ? 40 : 4;
    MAddr want = WalkFirstFit(zone, n);
    ASSERT_EQ(MNewPtr(zone, n), want) << i;
    if (i % 500 == 0) {
      ASSERT_EQ(MTestIndexAgrees(zone), 1) << i;
    }
  }
  // Free the odd blocks in a scattered order: holes join, runs empty and join.
  std::mt19937 rng(11);
  std::vector<MAddr> odd;
  for (size_t i = 1; i < blocks.size(); i += 2) odd.push_back(blocks[i]);
  std::shuffle(odd.begin(), odd.end(), rng);
  for (size_t i = 0; i < odd.size(); ++i) {
    ASSERT_EQ(MFreePtr(zone, odd[i]), 0);
    if (i % 20000 == 0) {
      ASSERT_EQ(MTestIndexAgrees(zone), 1) << i;
    }
  }
  EXPECT_EQ(MTestIndexAgrees(zone), 1);
  uint32_t largest = 0;
  for (auto [f, size] : FreeList(zone)) largest = std::max(largest, size);
  EXPECT_EQ(MMaxFreeBlock(zone), static_cast<int32_t>(largest - kBlockHeaderSize));
  // Some 1,200 holes stay: the tree is kept down to 768.
  EXPECT_EQ(MTestIndexFormOf(zone), GetParam() == 1 ? 1 : 2)
      << FreeList(zone).size() << " free blocks";
  EXPECT_EQ(MemCheck(zone, 0, nullptr), 0);
}

TEST_F(IndexTest, RunsUpToAThousandBlocksAndTheTreeAbove) {
  // Every other of 3,000 blocks freed one by one: the index goes from runs to the tree
  // once the list passes 1,024 blocks. Refilled by first fit, it goes back to runs below
  // 768 and is put away below 12; each step agrees with the zone and each request takes
  // the lowest hole that fits.
  Init(8 << 20);
  MAddr zone = FreshZone(1 << 20);
  std::vector<MAddr> blocks;
  for (int32_t i = 0; i < 3000; ++i) blocks.push_back(MNewPtr(zone, 20 + i % 5 * 16));
  ASSERT_NE(blocks.back(), 0u);
  std::vector<int32_t> forms;  // the form after each step, when it changed
  auto note = [&] {
    int32_t f = MTestIndexFormOf(zone);
    if (forms.empty() || forms.back() != f) forms.push_back(f);
  };
  for (size_t i = 0; i < blocks.size(); i += 2) {
    ASSERT_EQ(MFreePtr(zone, blocks[i]), 0);
    ASSERT_EQ(MTestIndexAgrees(zone), 1) << "block " << i;
    note();
  }
  EXPECT_EQ(FreeList(zone).size(), 1501u);
  for (size_t i = 0; i < blocks.size(); i += 2) {
    int32_t n = 20 + static_cast<int32_t>(i) % 5 * 16;
    MAddr want = WalkFirstFit(zone, n);
    ASSERT_EQ(MNewPtr(zone, n), want) << "block " << i;
    ASSERT_EQ(MTestIndexAgrees(zone), 1) << "block " << i;
    note();
  }
  EXPECT_EQ(forms, (std::vector<int32_t>{0, 1, 2, 1, 0}));
  Layout(zone);
}

TEST_F(IndexTest, SmallerHolesBelowAreSteppedOver) {
  // Thirty-two holes of 4096 to 4592 bytes, ascending by address 64 KiB apart (so in
  // different words at two levels of the index): a request takes the lowest hole large
  // enough, past the smaller ones below it, as the walk does.
  Init(16 << 20);
  MAddr zone = FreshZone(4 << 20);
  std::vector<MAddr> holes;
  for (int32_t i = 0; i < 32; ++i) {
    holes.push_back(MNewPtr(zone, 4096 + 16 * i - 12));
    ASSERT_NE(MNewPtr(zone, 64 << 10), 0u);
  }
  for (MAddr h : holes) ASSERT_EQ(MFreePtr(zone, h), 0);
  // The top of the zone taken too, so that a request no hole fits finds no room.
  ASSERT_NE(MNewPtr(zone, MMaxFreeBlock(zone)), 0u);
  ASSERT_EQ(MTestIndexBuilt(zone), 1);
  EXPECT_EQ(MMaxFreeBlock(zone), 4592 - 12);
  for (int32_t j = 31; j >= 0; j -= 3) {
    // The hole's own size, or 8 bytes less (the same raw size, more slack).
    int32_t n = 4096 + 16 * j - 12 - (j % 2 == 0 ? 8 : 0);
    EXPECT_EQ(MNewPtr(zone, n), holes[static_cast<size_t>(j)]) << "hole " << j;
    // A search that gave up at a too small hole would leave the index for the walk.
    EXPECT_EQ(MTestIndexBuilt(zone), 1) << "hole " << j;
    EXPECT_EQ(MTestIndexAgrees(zone), 1) << "hole " << j;
  }
  // Hole 30 is the largest left; none takes 4600 bytes.
  MAddr p = 1;
  EXPECT_EQ(Captured([&] { p = MNewPtr(zone, 4600 - 12); }), "Memory full!\n");
  EXPECT_EQ(p, 0u);
  EXPECT_EQ(MTestZoneIndexed(zone), 1) << "no room is no disagreement";
  EXPECT_EQ(MMaxFreeBlock(zone), 4576 - 12);
  EXPECT_EQ(MemCheck(zone, 0, nullptr), 0);
}

TEST_F(IndexTest, PlaceOfALargeBlockThatWasTakenIsPassed) {
  // A 1 MiB hole low in the zone and a 64 KiB hole 4 MiB above it (other stretches of
  // the index at every level); the 1 MiB one is taken, so the largest sizes over its
  // place must come down. A request for 32 KiB passes that place for the hole above,
  // twice, and the largest block is the 64 KiB hole's rest.
  MTestIndexAlways(1);
  Init(32 << 20);
  MAddr zone = FreshZone(16 << 20);
  MAddr big = MNewPtr(zone, (1 << 20) - 12);
  ASSERT_NE(MNewPtr(zone, 4 << 20), 0u);
  MAddr small = MNewPtr(zone, (64 << 10) - 12);
  ASSERT_NE(MNewPtr(zone, MMaxFreeBlock(zone)), 0u);
  ASSERT_EQ(MFreePtr(zone, big), 0);
  ASSERT_EQ(MFreePtr(zone, small), 0);
  ASSERT_EQ(MNewPtr(zone, (1 << 20) - 12), big);
  EXPECT_EQ(MNewPtr(zone, (32 << 10) - 12), small);
  EXPECT_EQ(MNewPtr(zone, (16 << 10) - 12), small + (32 << 10));
  EXPECT_EQ(MTestIndexBuilt(zone), 1);
  EXPECT_EQ(MTestIndexAgrees(zone), 1);
  EXPECT_EQ(MMaxFreeBlock(zone), (16 << 10) - 12);
  EXPECT_EQ(MemCheck(zone, 0, nullptr), 0);
}

TEST_F(IndexTest, EveryAddressFindsTheMasterBlockTheChainFinds) {
  Init();
  MAddr zone = FreshZone(32 * 1024);
  // Master blocks back to back and after fixed blocks of every size up to 300 bytes, so
  // that they start at every offset within the index's stretches.
  for (int32_t i = 0; i < 40; ++i) {
    ASSERT_EQ(MNewMasterBlock(zone), 0);
    if (i % 3 != 0) {
      ASSERT_NE(MNewPtr(zone, i * 23 % 301), 0u);
    }
  }
  ASSERT_EQ(MTestZoneIndexed(zone), 1);
  std::vector<MAddr> chain;
  for (MAddr mb = ZRd(zone, kZMasterBlocks); mb != 0; mb = MRd(mb)) chain.push_back(mb);
  ASSERT_EQ(chain.size(), 40u);
  for (MAddr a = zone - 300; a < ZoneEnd(zone) + 300; ++a) {
    MAddr want = 0;
    for (MAddr mb : chain) {
      if (a > mb && a <= mb + 4 * kMastersPerBlock) want = mb;
    }
    ASSERT_EQ(MMasterBlockOf(zone, a), want)
        << "at zone + " << static_cast<int64_t>(a) - static_cast<int64_t>(zone);
  }
}

TEST_F(IndexTest, MasterBlockHeaderChangedBehindTheManagersBackIsWalked) {
  Init();
  MAddr zone = FreshZone(4096);
  ASSERT_EQ(MNewMasterBlock(zone), 0);
  Handle first = MNewHandle(zone, 8);
  ASSERT_EQ(MNewMasterBlock(zone), 0);
  Handle second = MNewHandle(zone, 8);
  ASSERT_EQ(MIsHandle(zone, first), 1);
  // With the count cut to one, the walk stops after the newest block, as it always did.
  ZWr(zone, kZMasterBlockCount, 1);
  EXPECT_EQ(MIsHandle(zone, first), 0);
  EXPECT_EQ(MIsHandle(zone, second), 1);
  ZWr(zone, kZMasterBlockCount, 2);
  EXPECT_EQ(MIsHandle(zone, first), 1);
  EXPECT_EQ(MTestIndexAgrees(zone), 1);
}

}  // namespace
