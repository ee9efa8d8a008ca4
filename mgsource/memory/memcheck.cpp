// Heap checks, free-list filling, DSDiagnose and the shadowing of application-zone
// allocations. The checks run only while heapCheckEnabled is set, which only the
// explicit check operations do; a failed check prints its context and ends the program.
#include <cstring>

#include "memory/memory_internal.h"

// ---- Free-list filling ---------------------------------------------------------------

void MBlapFill(void* p, int32_t count) {
  // A count of zero or less writes nothing; as a size_t, a negative count would become a huge
  // length.
  if (count > 0) std::memset(p, 0xFF, static_cast<size_t>(count));
}

// Stops at the first byte that is not 0xFF. A count of zero or less has nothing to contradict it
// and answers 1.
int32_t MIsBlapped(const void* p, int32_t count) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (int32_t i = 0; i < count; ++i) {
    if (b[i] != 0xFF) return 0;
  }
  return 1;
}

// ---- MemCheck --------------------------------------------------------------------------

namespace {

// What the walk of MemCheck has seen so far, for the context lines of a failure.
struct CheckWalk {
  MAddr zone;
  MAddr lastAlloc = 0;  // the last allocated block seen, 0 before the first
  // Sizes of the zone header, the free blocks and the allocated blocks together; MemCheck compares
  // it with the zone's size at the end. It has 64 bits so that adding 32-bit sizes does not wrap.
  uint64_t sizeSum = 0;
  uint32_t blocks = 0;
  MemStats stats = {};
};

// Gives the place of a failure relative to the last allocated block passed. sayFirstFree matters
// only when no allocated block has been seen yet.
void PrintPreviousAndBounds(const CheckWalk& w, bool sayFirstFree) {
  if (w.lastAlloc != 0) {
    MsgPrintf("previous allocated block at %lx;  \"raw\" size; %lx", w.lastAlloc,
              MRd(w.lastAlloc + kBSizeWord));
  } else if (sayFirstFree) {
    MsgPrintf("first free block");
  }
  MsgPrintf("Memory zone bounds are %lx to %lx", w.zone, ZoneEnd(w.zone));
}

[[noreturn]] void BadFreeBlock(const CheckWalk& w, MAddr f, uint32_t size) {
  MsgPrintf("In MemCheck: bad free block at %lx, size; %lx", f, size);
  PrintPreviousAndBounds(w, true);
  MG_ASSERT("bad free block");
}

// Ends the program when free block f (not the header) cannot be walked: it must lie at
// or above lowest, the end of the free block before it, so that the walk cannot go
// round, and inside the zone.
void CheckFreeBlockPlace(const CheckWalk& w, MAddr f, MAddr lowest) {
  MAddr end = ZoneEnd(w.zone);
  if (f < lowest || f >= end) {
    // The size is read only when f lies in the zone; for an f outside it, 0 is printed instead of
    // reading through a bad address.
    BadFreeBlock(w, f, (f >= w.zone && f < end) ? MRd(f + kFSize) : 0);
  }
}

// Checks free block f (not the header) of the given size and counts it.
void CheckFreeBlock(CheckWalk& w, MAddr f, uint32_t size, bool wantStats) {
  // CheckFreeBlockPlace has already put f below the zone's end, so the subtraction cannot go below
  // zero, whereas f + size could wrap for a corrupt size.
  if ((size & 15) != 0 || size < 16 || size > ZoneEnd(w.zone) - f) BadFreeBlock(w, f, size);
  // Bytes from offset 8 to the block's end must still hold the 0xFF filling, 40 bytes for a block
  // of 48. While filling is on, this test takes the place of the free statistics, which stay zero.
  if (gMem.freeListBlapping) {
    if (!MIsBlapped(MBytes(f + 8, size - 8), static_cast<int32_t>(size - 8))) {
      MG_ASSERT("free list not blapped right");
    }
  } else if (wantStats) {
    // Four bytes of each free block are left out of the statistics, so a block of 48 counts as 44.
    int32_t v = static_cast<int32_t>(size - 4);
    w.stats.freeTotSize += v;
    if (v > w.stats.freeMaxSize) w.stats.freeMaxSize = v;
    w.stats.nFreeBlocks += 1;
  }
}

// Checks and lists the allocated blocks from x up to limit.
void CheckAllocatedRun(CheckWalk& w, MAddr x, MAddr limit, int32_t listing, bool wantStats) {
  MAddr zone = w.zone;
  MAddr end = ZoneEnd(zone);
  uint32_t blockCount = ZRd(zone, kZBlockCount);
  while (x < limit) {
    uint32_t word = MRd(x + kBSizeWord);
    uint32_t flags = MRd(x + kBFlagsWord);
    MAddr back = MRd(x + kBBackLink);
    bool isPtr = (flags & kBlockIsPtr) != 0;
    // A handle's block and its master point at each other: the back link names the master, and the
    // master must hold the address of the block's data. The link's range is tested before it is
    // followed, with end - 4 leaving room for a whole word.
    if (!isPtr && (back < zone || back > end - 4 || MRd(back) != x + kBlockHeaderSize)) {
      MG_ASSERT("Handle no longer linked to master pointer!");
    }
    if (listing && isPtr) {
      MsgPrintf("%8lx  %8lx      %c", x, word, int32_t{'P'});
    } else if (listing) {
      MsgPrintf("%8lx  %8lx      %c %c      %8lx", x, word, int32_t{'H'},
                int32_t{(flags & kBlockLocked) ? 'L' : ' '}, back);
    }
    // The low four bits of the size word are not part of the size: 0x35 gives a raw size of 0x30,
    // or 48 bytes. Requiring at least 16 also keeps the walk moving, since a size of 0 would hold
    // x in place.
    uint32_t raw = word & ~uint32_t{15};
    if (raw < 16 || raw > end - x) {
      MsgPrintf("In MemCheck: bad allocated block at %lx, \"raw\" size; %lx", x, word);
      PrintPreviousAndBounds(w, false);
      MG_ASSERT("bad allocated block");
    }
    w.sizeSum += raw;
    if (wantStats) {
      int32_t logical = BlockLogical(x);
      w.stats.allocTotSize += logical;
      if (logical > w.stats.allocMaxSize) w.stats.allocMaxSize = logical;
      if (isPtr) {
        w.stats.nPointers += 1;
      } else if (flags & kBlockLocked) {
        w.stats.nLockedHdls += 1;
      } else {
        w.stats.nUnlockedHdls += 1;
      }
    }
    // Too many blocks are caught here during the walk; too few show up in MemCheck once the walk
    // is over.
    if (++w.blocks > blockCount) MG_ASSERT("MemCheck error: Discrepancy in task count");
    w.lastAlloc = x;
    // A block that reaches past limit ends the loop like any other; the overlap then makes sizeSum
    // too large.
    x += raw;
  }
}

// Follows the link in the first word of each master block. Error 1 means more blocks than the
// zone's count, which also stops a chain that loops; error 2 means the chain ended early.
void CheckMasterBlockChain(MAddr zone) {
  uint32_t expected = ZRd(zone, kZMasterBlockCount);
  uint32_t count = 0;
  for (MAddr mb = ZRd(zone, kZMasterBlocks); mb != 0; mb = MRd(mb)) {
    if (++count > expected) MG_ASSERT("MemCheck error, m.p. block chain error 1");
  }
  if (count < expected) MG_ASSERT("MemCheck error, m.p. block chain error 2");
}

void PrintStats(const MemStats& s) {
  MsgPrintf("Free: totSize %ld, maxSize %ld, nBlocks %ld", s.freeTotSize, s.freeMaxSize,
            s.nFreeBlocks);
  MsgPrintf("Allocated: totSize %ld, maxSize %ld", s.allocTotSize, s.allocMaxSize);
  MsgPrintf("    nPointers %ld, nUnlockedHdls %ld, nLockedHdls %ld", s.nPointers, s.nUnlockedHdls,
            s.nLockedHdls);
}

}  // namespace

// Returns kNoErr with stats untouched when checks are off or a check is already running. A failed
// check does not return, so the result does not tell whether the zone was examined.
int32_t MemCheck(MAddr zone, int32_t listing, MemStats* stats) {
  if (gMem.heapCheckEnabled == 0 || gMem.memCheckRunning) return kNoErr;
  gMem.memCheckRunning = 1;
  // Comes before the walk because it also rejects a zone that is neither the application zone nor
  // the DS zone.
  MCheckFreeMasters(zone);
  if (listing) MsgPrintf("Start    Raw Length     Type    Master Ptr.");

  CheckWalk w;
  w.zone = zone;
  bool wantStats = stats != nullptr;
  MAddr end = ZoneEnd(zone);
  // The header heads the list as a free block of 44 bytes.
  MAddr f = zone;
  MAddr lowest = zone;
  for (;;) {
    // The header is exempt from the place and size tests: it starts the list, and its 44 bytes are
    // no multiple of 16.
    if (f != zone) CheckFreeBlockPlace(w, f, lowest);
    uint32_t size = MRd(f + kFSize);
    MAddr next = MRd(f + kFNext);
    w.sizeSum += size;
    // Listed before its size is checked, so that a bad block is the last line of the listing when
    // the program ends.
    if (listing) MsgPrintf("%8lx  %8lx      %c", f, size, int32_t{'F'});
    if (f != zone) CheckFreeBlock(w, f, size, wantStats);
    // Whatever lies between two free blocks must be allocated. With a free block of 48 bytes at f
    // and the next at f + 112, the run covers the 64 bytes from f + 48.
    CheckAllocatedRun(w, f + size, next != 0 ? next : end, listing, wantStats);
    if (next == 0) break;
    // The next free block may not start before this one ends, which forces the list into ascending
    // order and rules out a loop.
    lowest = f + size;
    f = next;
  }
  if (w.sizeSum != ZRd(zone, kZZoneSize)) {
    MG_ASSERT("Total block sizes don't add up in MemCheck!");
  }
  if (w.blocks != ZRd(zone, kZBlockCount)) {
    MG_ASSERT("Discrepancy in task block count in MemCheck!");
  }
  CheckMasterBlockChain(zone);
  if (wantStats) {
    // The caller's stats are filled in only here, after all checks have passed.
    w.stats.dsZone = gMem.dsZone;
    w.stats.appZone = gMem.appZone;
    *stats = w.stats;
    if (listing) PrintStats(*stats);
  }
  gMem.memCheckRunning = 0;
  return kNoErr;
}

// Follows exactly as many links as the zone's recorded count of free masters, then expects the
// chain to end. A chain that loops therefore stops too, and fails the final test for a null link.
int32_t MCheckFreeMasters(MAddr zone) {
  if (gMem.heapCheckEnabled == 0) return kNoErr;
  if (zone == 0 || (zone != gMem.appZone && zone != gMem.dsZone)) MG_ASSERT(" bad membase");
  int32_t count = MZoneSide(zone).freeMasterCount;
  if (count < 0) MG_ASSERT("bad freemaster count");
  MAddr end = ZoneEnd(zone);
  MAddr m = ZRd(zone, kZFreeMasters);
  for (int32_t i = 0; i < count; ++i) {
    if (m == 0 || m < zone || m > end) MG_ASSERT("freemaster chain has been broken");
    // Bit 0 of the stored word is a mark and not part of the address, so 0x1235 leads to 0x1234.
    m = MRd(m) & ~uint32_t{1};
  }
  if (m != 0) MG_ASSERT("freemaster chain isn't NULL terminated!");
  return kNoErr;
}

// ---- DSDiagnose --------------------------------------------------------------------------

void DSDiagnose(Handle h) {
  MAddr zone = gMem.dsZone;
  ZoneBracket bracket(zone);
  MAddr lo = zone, hi = ZoneEnd(zone);
  MAddr a = h.addr;
  bool error = false;
  // The handle is followed to its master only when it lies within the zone; otherwise only its
  // address is reported.
  if (a < lo || a > hi) {
    MsgPrintf("DSDiagnose: hdl %lx out of bounds %lx & %lx", a, lo, hi);
    error = true;
  } else {
    MAddr v = MRd(a);
    if (v < lo || v > hi) {
      MsgPrintf("DSDiagnose: hdl %lx points to %lx, out of bounds %lx & %lx", a, v, lo, hi);
      error = true;
    }
  }

  // The free master chain. A corrupt chain may leave the zone or go round: the walk
  // stops there, never reading outside the zone.
  int32_t count = MZoneSide(zone).freeMasterCount;
  int32_t pos = 0;
  // A master takes four bytes, so a chain without a loop cannot have more links than this: 1024
  // for a zone of 4096 bytes. The master block walk below uses the same limit.
  int32_t maxSteps = static_cast<int32_t>(ZRd(zone, kZZoneSize) / 4);
  for (MAddr m = ZRd(zone, kZFreeMasters); m != 0 && m >= lo && m <= hi && pos < maxSteps;
       m = MRd(m) & ~uint32_t{1}, ++pos) {
    if (m == a) {
      MsgPrintf("DSDiagnose: hdl %lx as freemaster hdl %ld", a, pos);
      error = true;
    }
    // Reported for each master beyond the count: with a count of 3 and five masters in the chain,
    // the message appears at positions 3 and 4.
    if (pos >= count) {
      MsgPrintf("DSDiagnose: freemaster chain corrupt (short), found %ld, expected %ld", pos,
                count);
      error = true;
    }
  }
  if (pos != count) {
    MsgPrintf("DSDiagnose: freemaster chain corrupt (long), found %ld, expected %ld", pos, count);
  } else {
    MsgPrintf("DSDiagnose: freemaster chain OK, length %ld", pos);
  }

  int32_t blocks = 0;
  bool found = false;
  int32_t expected = static_cast<int32_t>(ZRd(zone, kZMasterBlockCount));
  for (MAddr mb = ZRd(zone, kZMasterBlocks); mb != 0 && mb >= lo && mb < hi && blocks < maxSteps;
       mb = MRd(mb), ++blocks) {
    // The word at mb is the link to the next block and the masters follow it, so the first is at
    // mb + 4 and the last at mb + 4 * kMastersPerBlock, which is included.
    if (a > mb && a <= mb + 4 * kMastersPerBlock) {
      MsgPrintf("DSDiagnose: handle in masterblock %ld", blocks);
      found = true;
    }
  }
  if (blocks != expected) {
    MsgPrintf("DSDiagnose: corrupt master block chain, %ld found, expected %ld", blocks, expected);
  } else {
    MsgPrintf("DSDiagnose: masterblock chain OK, length %ld", blocks);
  }
  if (!found) MsgPrintf("DSDiagnose: handle %lx not in masterblock", a);
  if (error || !found) {
    MsgPrintf("DSDiagnose errors shown above.");
  } else {
    MsgPrintf("DSDiagonse OK, DSMemZone %lx, see handle location above.", zone);
  }
}

// ---- Shadowing -----------------------------------------------------------------------------

namespace {

// Words of the shadow table: header word i, and word w of record i.
uint32_t ShadowWord(Handle t, int32_t off) {
  // The table is dereferenced afresh at each access, so no host address is kept while the block
  // might move.
  uint32_t v;
  std::memcpy(&v, AZDeref(t) + off, 4);
  return v;
}
void SetShadowWord(Handle t, int32_t off, uint32_t v) { std::memcpy(AZDeref(t) + off, &v, 4); }
// A record is four words of 4 bytes: word 3 of record 2 lies 32 + 12 = 44 bytes past the table's
// header.
int32_t RecordOffset(int32_t i, int32_t word) { return kShadowHeaderSize + 16 * i + 4 * word; }
// Byte offsets into the table's header, for direct use with ShadowWord.
constexpr int32_t kCapacity = 0, kHandlesOut = 4, kPointersOut = 8, kCounter = 12;
// Word numbers within a record, not byte offsets; they go through RecordOffset.
constexpr int32_t kRecPc = 0, kRecKind = 1, kRecAddress = 2, kRecNumber = 3;

// Logical size of the fixed block whose data address is p.
int32_t PtrLogicalSize(MAddr p) { return BlockLogical(p - kBlockHeaderSize); }

}  // namespace

// The first call makes the table, and a later one empties it but keeps the capacity it has grown
// to. If the table cannot be allocated, shadowing silently stays off.
void MStartShadowing() {
  ZoneBracket bracket(gMem.appZone);
  Handle t = gMem.shadowTable;
  if (!t) {
    t = AZNewHandleClear(kShadowHeaderSize + 16 * kShadowFirstCapacity);
    if (!t) return;
    SetShadowWord(t, kCapacity, kShadowFirstCapacity);
    // Set only once the table is complete; until then MShadowAlloc finds no table and returns at
    // once.
    gMem.shadowTable = t;
    return;
  }
  int32_t cap = static_cast<int32_t>(ShadowWord(t, kCapacity));
  SetShadowWord(t, kHandlesOut, 0);
  SetShadowWord(t, kPointersOut, 0);
  SetShadowWord(t, kCounter, 0);
  // An address of 0 marks a record as free, so the other three words can keep their old values.
  for (int32_t i = 0; i < cap; ++i) SetShadowWord(t, RecordOffset(i, kRecAddress), 0);
}

void MStopShadowing() {
  ZoneBracket bracket(gMem.appZone);
  Handle t = gMem.shadowTable;
  if (!t) return;
  // The table is taken out of use before it is freed, so that MShadowFree does not work on the
  // block being released.
  gMem.shadowTable = Handle();
  AZFreeHandle(t);
}

// Searches from the last record down and answers its index, or -1 when there is no match or no
// table. Looking for address 0 finds a free record.
int32_t MFindShadow(MAddr address) {
  Handle t = gMem.shadowTable;
  if (!t) return -1;
  for (int32_t i = static_cast<int32_t>(ShadowWord(t, kCapacity)) - 1; i >= 0; --i) {
    if (ShadowWord(t, RecordOffset(i, kRecAddress)) == address) return i;
  }
  return -1;
}

void MShadowAlloc(uint32_t pc, int32_t kind, MAddr address) {
  ZoneBracket bracket(gMem.appZone);
  Handle t = gMem.shadowTable;
  if (!t) return;
  int32_t i = MFindShadow(0);
  if (i < 0) {
    // Out of records: grow by 200 with the table out of use, so that the growth itself
    // is not recorded.
    int32_t cap = static_cast<int32_t>(ShadowWord(t, kCapacity));
    gMem.shadowTable = Handle();
    // The added bytes must be cleared, because a zero address is what makes the new records free.
    int32_t err = AZSetHandleSizeClear(t, AZGetHandleSize(t) + 16 * kShadowGrowth);
    // Put back whether or not the growth worked, so after a failure the existing records remain in
    // use and just this allocation goes unrecorded.
    gMem.shadowTable = t;
    if (err != kNoErr) {
      MsgPrintf(" can't shadow alloc");
      return;
    }
    // The first added record has the old capacity as its index: with 400 records, numbered 0 to
    // 399, the new one is 400.
    i = cap;
    SetShadowWord(t, kCapacity, static_cast<uint32_t>(cap + kShadowGrowth));
  }
  int32_t countOff = kind == 1 ? kHandlesOut : kPointersOut;
  SetShadowWord(t, countOff, ShadowWord(t, countOff) + 1);
  // Frees do not lower this counter, so the number gives an allocation's place in order since
  // shadowing began, even when its record is reused.
  uint32_t number = ShadowWord(t, kCounter) + 1;
  SetShadowWord(t, kCounter, number);
  SetShadowWord(t, RecordOffset(i, kRecPc), pc);
  SetShadowWord(t, RecordOffset(i, kRecKind), static_cast<uint32_t>(kind));
  SetShadowWord(t, RecordOffset(i, kRecAddress), address);
  SetShadowWord(t, RecordOffset(i, kRecNumber), number);
}

void MShadowFree(uint32_t pc, int32_t kind, MAddr address) {
  ZoneBracket bracket(gMem.appZone);
  Handle t = gMem.shadowTable;
  if (!t) return;
  // Address 0 must not be looked up, since it would match a free record and lower a count wrongly.
  int32_t i = address != 0 ? MFindShadow(address) : -1;
  if (i >= 0) {
    SetShadowWord(t, RecordOffset(i, kRecAddress), 0);
    // The recorded kind decides, not the argument, so the count lowered is the one MShadowAlloc
    // raised. The kind is still readable because only the address was cleared.
    int32_t countOff = ShadowWord(t, RecordOffset(i, kRecKind)) == 1 ? kHandlesOut : kPointersOut;
    SetShadowWord(t, countOff, ShadowWord(t, countOff) - 1);
    return;
  }
  // No record fits: the block may predate shadowing, or the table could not grow for it. It is
  // reported and the counts stay as they are.
  int32_t size;
  if (kind == 1) {
    size = AZGetHandleSize(Handle(address));
  } else {
    // A pointer outside the zone has no header to read.
    size = MIsInZone(gMem.appZone, address) ? PtrLogicalSize(address) : -1;
  }
  MsgPrintf(" freeing %s %lx, size %ld not shadowed ", kind == 1 ? "HANDLE" : "POINTER", address,
            size);
  uint8_t name[256];
  int32_t offset = 0;
  if (MLookupSymbol(pc, name, &offset)) {
    MsgPrintf("   freeing in 0x%06lx [%p+%04lx]", pc, name, offset);
  }
}

// Knows no symbols: it answers 0 and leaves name and offset unset, so callers must test the result
// before using them.
int32_t MLookupSymbol(uint32_t /*pc*/, uint8_t* /*name*/, int32_t* /*offset*/) { return 0; }

// The two counts decide whether there is anything to list. Records are listed from the highest
// index down, so the allocation number, not the position in the list, tells the order.
void MReportLeaks() {
  ZoneBracket bracket(gMem.appZone);
  Handle t = gMem.shadowTable;
  if (!t) {
    MsgPrintf(" Memory shadowing not turned on!");
    return;
  }
  int32_t handles = static_cast<int32_t>(ShadowWord(t, kHandlesOut));
  int32_t pointers = static_cast<int32_t>(ShadowWord(t, kPointersOut));
  if (handles == 0 && pointers == 0) {
    MsgPrintf("All allocations have been accounted for.");
    return;
  }
  MsgPrintf("The following %ld handle(s), and %ld pointer(s) were allocated but not released",
            handles, pointers);
  int64_t total = 0;
  for (int32_t i = static_cast<int32_t>(ShadowWord(t, kCapacity)) - 1; i >= 0; --i) {
    MAddr address = ShadowWord(t, RecordOffset(i, kRecAddress));
    if (address == 0) continue;
    uint32_t pc = ShadowWord(t, RecordOffset(i, kRecPc));
    bool isHandle = ShadowWord(t, RecordOffset(i, kRecKind)) == 1;
    int32_t size;
    if (isHandle) {
      // The recorded address may no longer name a valid block, so the size is read only after a
      // check; -1 stands for unknown.
      size = AZCheckHandle(Handle(address)) == kNoErr ? AZGetHandleSize(Handle(address)) : -1;
    } else {
      size = AZCheckPtr(MHostPtr(address)) == kNoErr ? PtrLogicalSize(address) : -1;
    }
    MsgPrintf(" allocation #%ld pc=%lx for %ld bytes at %lx not released %s",
              ShadowWord(t, RecordOffset(i, kRecNumber)), pc, size, address,
              isHandle ? " " : "(Pointer)");
    uint8_t name[256];
    int32_t offset = 0;
    if (MLookupSymbol(pc, name, &offset)) MsgPrintf("      [%p+%04lx]", name, offset);
    // Blocks of unknown size are left out of the total, which is why the closing message says "at
    // least".
    if (size >= 0) total += size;
  }
  if (total != 0) {
    MsgPrintf("We've lost at least %ld bytes of memory!!!", static_cast<int32_t>(total));
  }
}
