// MInitMemory's sizes, retries and layout, and the public AZ/DS operations with their
// checks.
#include <cstdlib>
#include <functional>

#include "memfixture.h"

namespace {

using memfix::BlockOf;
using memfix::Captured;
using memfix::DataOf;
using memfix::Fill;
using memfix::HasFill;
using memfix::Layout;

using SetupTest = memfix::MemTest;

TEST_F(SetupTest, DefaultSizeLayout) {
  Init(0);
  EXPECT_EQ(gMem.arenaHi - gMem.arenaLo, 131072u);
  EXPECT_EQ(gMem.totalMemSize, 131072);
  EXPECT_EQ(gMem.dataMemSize, 32768);
  // A zone address is 8 past a multiple of 16, so the first block's data, 44 bytes of zone header
  // and 12 of block header further on, falls on a multiple of 16: 8 + 44 + 12 = 64. Blocks are
  // whole multiples of 16 long, which puts the zone's end 4 past a multiple: 8 + 44 = 52.
  MAddr app = MAppZone();
  EXPECT_EQ(app % 16, 8u);
  EXPECT_EQ(ZoneEnd(app) % 16, 4u);
  EXPECT_EQ(ZRd(app, kZSignature), MakeOSType("BRUC"));
  // Each of the 30 master blocks holds 64 master pointers, so a fresh zone starts with 30 * 64 =
  // 1920 free ones.
  EXPECT_EQ(MFreeMasterCount(app), 1920);
  EXPECT_EQ(MFreeMasterCount(MDSZone()), 1920);
  EXPECT_EQ(ZRd(app, kZMasterBlockCount), 30u);
  EXPECT_EQ(ZRd(MDSZone(), kZMasterBlockCount), 30u);

  // Header, 30 master blocks, the block of DSMemZone, one free block.
  auto blocks = Layout(app);
  ASSERT_EQ(blocks.size(), 32u);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(blocks[i].raw, 272u);
    EXPECT_EQ(blocks[i].flags, kBlockIsPtr);
  }
  // 32768 bytes plus the 12-byte block header make 32780, rounded up to 32784; the 4 bytes of
  // rounding are the slack that BlockLogical takes off again.
  EXPECT_EQ(blocks[30].raw, 32784u);
  EXPECT_EQ(blocks[30].slack, 4u);
  EXPECT_EQ(BlockLogical(blocks[30].addr), 32768);
  // Block data starts on a multiple of 16, but a zone has to start 8 past one, so DSMemZone begins
  // 8 bytes into its block.
  EXPECT_EQ(MDSZone(), blocks[30].addr + kBlockHeaderSize + 8);
  EXPECT_TRUE(blocks[31].free);
  EXPECT_EQ(blocks[31].addr + blocks[31].raw, ZoneEnd(app));
  auto ds = Layout(MDSZone());
  ASSERT_EQ(ds.size(), 31u);
  EXPECT_TRUE(ds[30].free);
  EXPECT_EQ(AZMemCheck(0), 0);
  EXPECT_EQ(DSMemCheck(0), 0);
}

TEST_F(SetupTest, FirstHandleTakesFirstMasterPointerOfLastMasterBlock) {
  Init(0);
  Handle h = AZNewHandle(10);
  // The first word of a master block links to the block before it, so its first master pointer
  // sits at offset 4.
  EXPECT_EQ(h.addr, ZRd(MAppZone(), kZMasterBlocks) + 4);
  EXPECT_EQ(DataOf(h) % 16, 0u);
  Handle d = DSNewHandle(10);
  EXPECT_EQ(d.addr, ZRd(MDSZone(), kZMasterBlocks) + 4);
  EXPECT_EQ(MIsInZone(MDSZone(), DataOf(d)), 1);
}

TEST_F(SetupTest, AppHeapTooSmallBoundary) {
  // The two sizes stand on either side of the limit. A quarter of 53333, rounded down, is 13333,
  // which leaves 40000 and is refused; 53334 has the same quarter and leaves 40001, which is
  // enough.
  EXPECT_FATAL(MInitMemory(53333), "^ASSERT App heap too small: line [0-9]+, mempublic\n$");
  Init(53334);
  EXPECT_EQ(AZMemCheck(0), 0);
  EXPECT_EQ(DSMemCheck(0), 0);
}

TEST_F(SetupTest, RetriesWithSmallerSizes) {
  // The request for 600000 is refused, and the retry asks for a sixth less: 600000 - 100000 =
  // 500000, which the limit still lets through.
  MTestRefuseHostAbove(500000);
  Init(600000);
  EXPECT_EQ(gMem.totalMemSize, 500000);
  // This is a quarter of the 600000 first asked for, not of the 500000 obtained: the smaller arena
  // does not shrink the data zone.
  EXPECT_EQ(gMem.dataMemSize, 150000);
  EXPECT_EQ(gMem.arenaHi - gMem.arenaLo, 500000u);
  // Going back 8 bytes from the zone to its block's data, and then over the block header, gives
  // the block that holds DSMemZone.
  EXPECT_EQ(BlockLogical(MDSZone() - 8 - kBlockHeaderSize), 150000);
  EXPECT_EQ(AZMemCheck(0), 0);
}

TEST_F(SetupTest, RefusedEverywhereAnswersMemFull) {
  MTestRefuseHostAbove(1);
  EXPECT_EQ(MInitMemory(600000), kMemFullErr);
  // A failed setup leaves no zone behind, which is why the allocation at the end of this test
  // stops with an assertion instead of returning null.
  EXPECT_EQ(MAppZone(), 0u);
  EXPECT_EQ(MInitMemory(5), kMemFullErr) << "a sixth of 5 is 0: no endless retry";
  EXPECT_EQ(MInitMemory(-100), kMemFullErr);
  EXPECT_FATAL(AZNewHandle(4), "ASSERT memory manager not set up");
}

// A host that hands out blocks 4 bytes past a 16-boundary.
void* OffsetAlloc(int32_t size) {
  // The 16 extra bytes make room for the shift, so the caller still has size usable bytes after p
  // + 4.
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(16, static_cast<size_t>(size) + 16));
  return p ? p + 4 : nullptr;
}
// The shift has to be undone first, because free accepts only the address that aligned_alloc
// returned.
void OffsetRelease(void* p) { std::free(static_cast<uint8_t*>(p) - 4); }

TEST_F(SetupTest, ZoneAlignmentHoldsForAnyHostBlock) {
  MTestSetHostAllocator(OffsetAlloc, OffsetRelease);
  Init(0);
  MAddr b = gMem.arenaLo;
  EXPECT_EQ(b % 16, 4u);
  EXPECT_EQ(MAppZone() % 16, 8u);
  // Any 16 consecutive addresses contain exactly one that is 8 past a multiple of 16, so b + 1 to
  // b + 16 is as far as the zone start may move. With b at 4 past a multiple, it is b + 4.
  EXPECT_GE(MAppZone(), b + 1);
  EXPECT_LE(MAppZone(), b + 16);
  EXPECT_EQ(ZoneEnd(MAppZone()) % 16, 4u);
  EXPECT_LE(ZoneEnd(MAppZone()), gMem.arenaHi - 12);
  Ptr p = AZNewPtr(5);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << "host data addresses too";
  EXPECT_EQ(AZMemCheck(0), 0);
  EXPECT_EQ(DSMemCheck(0), 0);
}

class PublicTest : public memfix::MemTest {
 protected:
  void SetUp() override {
    MemTest::SetUp();
    Init();
  }
};

// Each block is filled with a nonzero pattern and freed before the clearing call asks for the same
// size. First fit then hands out the same place again, so zeros can only come from the clearing
// and not from memory that was never used.
TEST_F(PublicTest, ClearVariantsZeroReusedMemory) {
  Handle dirty = AZNewHandle(64);
  std::memset(AZDeref(dirty), 0xAB, 64);
  ASSERT_EQ(AZFreeHandle(dirty), 0);
  Handle h = AZNewHandleClear(64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(AZDeref(h)[i], 0);
  std::memset(AZDeref(h), 0xAB, 64);
  ASSERT_EQ(AZFreeHandle(h), 0);
  Ptr p = AZNewPtrClear(64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0);

  Handle d = DSNewHandle(32);
  std::memset(DSDeref(d), 0xCD, 32);
  ASSERT_EQ(DSFreeHandle(d), 0);
  Ptr q = DSNewPtrClear(32);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(q[i], 0);
  EXPECT_EQ(DSCheckPtr(q), 0);
  EXPECT_EQ(AZCheckPtr(q), 0) << "DSMemZone lies inside the application zone";
  // The nesting works one way only: p is in the application zone but outside the block of
  // DSMemZone, so the DS check refuses it.
  EXPECT_EQ(DSCheckPtr(p), kBadHandleErr);
  EXPECT_EQ(AZFreePtr(nullptr), kBadHandleErr);
  EXPECT_EQ(DSFreePtr(p), kBadHandleErr) << "not in DSMemZone";
  // The refused DSFreePtr above must have left p allocated, or this free would fail as well.
  EXPECT_EQ(AZFreePtr(p), 0);
  EXPECT_EQ(DSFreePtr(q), 0);
  EXPECT_EQ(AZMemCheck(0), 0);
  EXPECT_EQ(DSMemCheck(0), 0);
}

TEST_F(PublicTest, SetHandleSizeClearAndNegativeSizes) {
  Handle h = AZNewHandle(20);
  std::memset(AZDeref(h), 0xAA, 20);
  EXPECT_EQ(AZSetHandleSize(h, -1), kBadArgErr);
  EXPECT_EQ(AZSetHandleSizeClear(h, -1), kBadArgErr);
  EXPECT_EQ(AZGetHandleSize(h), 20);
  EXPECT_EQ(AZSetHandleSizeClear(h, 20), 0);
  EXPECT_EQ(AZDeref(h)[19], 0xAA) << "same size changes nothing";
  ASSERT_EQ(AZSetHandleSize(h, 10), 0);  // raw 32 both: bytes 10..19 stay behind
  // The raw size stays at 32 here, so no block grows or moves. Clearing has to go by the logical
  // sizes, from the old 10 to the new 20, or the old 0xAA bytes would show again.
  ASSERT_EQ(AZSetHandleSizeClear(h, 20), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(AZDeref(h)[i], 0xAA);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(AZDeref(h)[i], 0);
  Handle d = DSNewHandle(10);
  std::memset(DSDeref(d), 0x55, 10);
  ASSERT_EQ(DSSetHandleSizeClear(d, 300), 0);
  EXPECT_EQ(DSGetHandleSize(d), 300);
  EXPECT_EQ(DSDeref(d)[9], 0x55);
  for (int i = 10; i < 300; ++i) ASSERT_EQ(DSDeref(d)[i], 0);
}

TEST_F(PublicTest, LockUnlockAndFlags) {
  Handle h = AZNewHandle(8);
  EXPECT_EQ(AZLockHandle(h), 0);
  EXPECT_EQ(AZGetHandleFlags(h), kBlockLocked);
  EXPECT_EQ(AZUnlockHandle(h), 0);
  EXPECT_EQ(AZGetHandleFlags(h), 0u);
  AZSetHandleFlags(h, 0x101);
  EXPECT_EQ(AZGetHandleFlags(h), 0x101u);
  // Invalid: 3, no report, nothing changed.
  Handle bad(h.addr + 4);
  // Master pointers are handed out in address order, so the one after h is still free and its word
  // belongs to the free chain. Comparing that word afterwards shows that the refused calls did not
  // damage the chain.
  uint32_t word = MRd(bad.addr);
  EXPECT_EQ(AZUnlockHandle(bad), kBadHandleErr);
  EXPECT_EQ(AZLockHandle(bad), kBadHandleErr);
  EXPECT_EQ(AZCheckHandle(bad), kBadHandleErr);
  EXPECT_EQ(AZFreeHandle(bad), kBadHandleErr);
  EXPECT_EQ(MRd(bad.addr), word);
  EXPECT_EQ(AZCheckHandle(h), 0);
  EXPECT_EQ(AZGetHandleFlags(h), 0x101u);
}

TEST_F(PublicTest, FreeHandleBlockLeavesAnEmptyHandle) {
  Handle h = AZNewHandle(100);
  // Counted after the allocation, so h's own master pointer is already off the chain; an unchanged
  // count later means that it was not put back.
  int32_t before = MFreeMasterCount(MAppZone());
  MAddr head = ZRd(MAppZone(), kZFreeMasters);
  ASSERT_EQ(AZFreeHandleBlock(h), 0);
  EXPECT_EQ(MRd(h.addr), 0u);
  EXPECT_EQ(AZDeref(h), nullptr);
  EXPECT_EQ(AZCheckHandle(h), kBadHandleErr);
  // An empty handle no longer counts as valid, so AZFreeHandle refuses it, while a second
  // DSFreeHandleBlock below accepts one and returns 0.
  EXPECT_EQ(AZFreeHandle(h), kBadHandleErr);
  EXPECT_EQ(MFreeMasterCount(MAppZone()), before) << "the master pointer stays out";
  EXPECT_EQ(ZRd(MAppZone(), kZFreeMasters), head);
  EXPECT_EQ(AZMemCheck(0), 0);

  Handle d = DSNewHandle(30);
  ASSERT_EQ(DSFreeHandleBlock(d), 0);
  EXPECT_EQ(MRd(d.addr), 0u);
  EXPECT_EQ(DSFreeHandleBlock(d), 0) << "an empty handle: nothing to free";
  EXPECT_EQ(DSMemCheck(0), 0);
}

TEST_F(PublicTest, DuplicateAppendAndBytes) {
  Handle h = AZNewHandle(40);
  Fill(h, 40, 3);
  // AZDuplicateHandle reads the handle to copy from this variable and writes the new handle back
  // into it, so h is kept apart for comparison.
  Handle var = h;
  ASSERT_EQ(AZDuplicateHandle(&var), 0);
  EXPECT_NE(var, h);
  EXPECT_EQ(AZGetHandleSize(var), 40);
  EXPECT_TRUE(HasFill(var, 40, 3));
  EXPECT_EQ(AZCheckHandle(h), 0) << "the original stays allocated";

  // Bytes taken from the handle itself survive the handle's move: h below and the
  // blocker above keep var from growing where it is.
  Handle blocker = AZNewHandle(16);
  // The 40 bytes and the 12-byte header round up to 64, so the blocker starts exactly where var's
  // block ends.
  ASSERT_EQ(BlockOf(blocker), BlockOf(var) + 64);
  MAddr oldBlock = BlockOf(var);
  // The source address points into var's own block, and growing from 40 to 72 bytes moves that
  // block. The call has to keep hold of the right bytes through the move, since the address passed
  // in then refers to the old place.
  ASSERT_EQ(AZAppendBytes(AZDeref(var) + 8, var, 32), 0);
  EXPECT_NE(BlockOf(var), oldBlock);
  EXPECT_TRUE(HasFill(var, 40, 3));
  EXPECT_EQ(std::memcmp(AZDeref(var) + 40, AZDeref(h) + 8, 32), 0);

  // Appending a handle to itself appends its bytes as they were.
  ASSERT_EQ(AZAppendHandle(h, h), 0);
  ASSERT_EQ(AZGetHandleSize(h), 80);
  EXPECT_TRUE(HasFill(h, 40, 3));
  EXPECT_EQ(std::memcmp(AZDeref(h), AZDeref(h) + 40, 40), 0);

  const char text[] = "abcdefghij";
  Handle n;
  ASSERT_EQ(AZNewHandleFromBytes(text, &n, 10), 0);
  EXPECT_EQ(std::memcmp(AZDeref(n), text, 10), 0);
  ASSERT_EQ(AZSetHandleBytes("xyz", n, 3), 0);
  EXPECT_EQ(AZGetHandleSize(n), 3);
  EXPECT_EQ(std::memcmp(AZDeref(n), "xyz", 3), 0);
  // From inside itself, shrinking (the tail is freed) and growing (the block moves).
  ASSERT_EQ(AZSetHandleBytes(AZDeref(var) + 40, var, 20), 0);
  EXPECT_EQ(std::memcmp(AZDeref(var), AZDeref(h) + 8, 20), 0);
  Fill(var, 20, 11);
  Handle other = AZNewHandle(4);
  (void)other;
  ASSERT_EQ(AZSetHandleBytes(AZDeref(var) + 4, var, 300), 0);
  EXPECT_EQ(AZGetHandleSize(var), 300);
  // The source starts at byte 4 of the 20 that were filled, so only the first 16 results have a
  // known pattern. Result 0 is old byte 4: 11 + 4 * 7 = 39.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(AZDeref(var)[i], static_cast<uint8_t>(11 + (i + 4) * 7));

  Handle d;
  ASSERT_EQ(DSNewHandleFromBytes(text, &d, 10), 0);
  ASSERT_EQ(DSAppendHandle(d, d), 0);
  EXPECT_EQ(std::memcmp(DSDeref(d), "abcdefghijabcdefghij", 20), 0);
  Handle dv = d;
  ASSERT_EQ(DSDuplicateHandle(&dv), 0);
  EXPECT_EQ(DSGetHandleSize(dv), 20);
  EXPECT_EQ(MIsInZone(MDSZone(), DataOf(dv)), 1);
  EXPECT_EQ(AZMemCheck(0), 0);
  EXPECT_EQ(DSMemCheck(0), 0);
}

TEST_F(PublicTest, FailuresLeaveTheVariableAndHandle) {
  Handle h = AZNewHandle(10);
  Handle var = h;
  MTestFailNthAlloc(1);
  Captured([&] { EXPECT_EQ(AZDuplicateHandle(&var), kMemFullErr); });
  EXPECT_EQ(var, h);
  // The variable starts with a nonzero value to show that a failed AZNewHandleFromBytes sets it to
  // null, whereas a failed AZDuplicateHandle leaves its variable alone.
  Handle n(12345);
  MTestFailNthAlloc(1);
  Captured([&] { EXPECT_EQ(AZNewHandleFromBytes("ab", &n, 2), kMemFullErr); });
  EXPECT_FALSE(n);
  Fill(h, 10, 5);
  MTestFailNthAlloc(1);
  Captured([&] { EXPECT_EQ(AZAppendBytes("abc", h, 3000), kMemFullErr); });
  EXPECT_EQ(AZGetHandleSize(h), 10);
  EXPECT_TRUE(HasFill(h, 10, 5));
  // The armed fault has already been used up, so this failure comes from the size itself: 10 +
  // INT32_MAX does not fit in an int32_t.
  EXPECT_EQ(AZAppendBytes("abc", h, INT32_MAX), kMemFullErr) << "no size overflow";
}

TEST_F(PublicTest, ReallocAndRecover) {
  Handle h = AZNewHandle(10);
  Ptr data = AZDeref(h);
  EXPECT_EQ(AZRecoverHandle(data), h);
  EXPECT_EQ(AZReallocHandle(h, 500), 0);
  EXPECT_EQ(AZGetHandleSize(h), 500);
  // A master pointer holding an address outside the zone: 1, nothing done.
  MAddr saved = MRd(h.addr);
  // The master pointer is damaged on purpose and put back right after the call, because the later
  // uses of h need the real address.
  MWr(h.addr, ZoneEnd(MAppZone()) + 4);
  EXPECT_EQ(AZReallocHandle(h, 20), kBadArgErr);
  MWr(h.addr, saved);
  Handle d = DSNewHandle(10);
  EXPECT_EQ(DSRecoverHandle(DSDeref(d)), d);
  EXPECT_EQ(DSReallocHandle(d, 100), 0);
  EXPECT_EQ(DSGetHandleSize(d), 100);
  EXPECT_EQ(DSRecoverHandle(AZDeref(h)), Handle()) << "outside DSMemZone";
  EXPECT_EQ(DSCheckHandle(d), 0);
  EXPECT_EQ(DSCheckHandle(h), kBadHandleErr);
  EXPECT_EQ(DSFreeHandle(h), kBadHandleErr);
  EXPECT_EQ(DSNewMasterBlock(), 0);
  // The zone starts with 1920 free master pointers, d holds one, and the new master block adds 64,
  // which gives 1983. Reallocating d keeps its master pointer, so it does not change the count.
  EXPECT_EQ(MFreeMasterCount(MDSZone()), 1920 - 1 + 64);
  EXPECT_EQ(AZNewMasterBlock(), 0);
  EXPECT_GT(AZMaxFreeBlock(), 80000);
  EXPECT_GT(DSMaxFreeBlock(), 20000);
  // The 31 master blocks of 272 bytes take 8432 of the zone's 32768, so no free block can be
  // larger than 24336.
  EXPECT_LT(DSMaxFreeBlock(), 32768);
}

TEST_F(PublicTest, InvalidHandlesEndWithMgErr3) {
  // This is the second master pointer of the block. A case that allocates a handle of its own
  // takes the first one, at offset 4, and bad stays free.
  Handle bad(ZRd(MAppZone(), kZMasterBlocks) + 8);  // a free master pointer
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"AZGetHandleSize", [&] { AZGetHandleSize(bad); }},
      {"AZSetHandleSize", [&] { AZSetHandleSize(bad, 4); }},
      {"AZSetHandleSizeClear", [&] { AZSetHandleSizeClear(bad, 4); }},
      {"AZDuplicateHandle", [&] { AZDuplicateHandle(&bad); }},
      {"AZAppendHandle", [&] { AZAppendHandle(bad, AZNewHandle(4)); }},
      {"AZAppendHandle dst", [&] { AZAppendHandle(AZNewHandle(4), bad); }},
      {"AZAppendBytes", [&] { AZAppendBytes("a", bad, 1); }},
      {"AZSetHandleBytes", [&] { AZSetHandleBytes("a", bad, 1); }},
      {"AZReallocHandle", [&] { AZReallocHandle(bad, 4); }},
      {"AZFreeHandleBlock", [&] { AZFreeHandleBlock(bad); }},
      {"AZRecoverHandle", [&] { AZRecoverHandle(MHostPtr(MAppZone())); }},
      {"AZGetHandleFlags", [&] { AZGetHandleFlags(bad); }},
      {"AZSetHandleFlags", [&] { AZSetHandleFlags(bad, 0); }},
      {"AZReservedHandleOp1", [&] { AZReservedHandleOp1(bad); }},
      {"AZReservedHandleOp2", [&] { AZReservedHandleOp2(bad); }},
      {"DSGetHandleSize", [&] { DSGetHandleSize(bad); }},
  };
  for (const auto& [name, fn] : cases) {
    // These calls have no error return for a bad handle and stop the program, unlike the check,
    // lock and free calls, which return kBadHandleErr. Either module name is accepted because the
    // validity test may sit in the public layer or in the zone layer.
    EXPECT_FATAL(fn(), "^MGERR ,3: line [0-9]+, (mempublic|memzone)\n$") << name;
  }
}

}  // namespace
