// Zones, blocks and master pointers: the zone-level allocator beneath the AZ and DS
// operations. Blocks lie end to end after the zone header; the free blocks form one
// list in ascending address order headed by the header itself.
#include <cstring>

#include "memory/memory_internal.h"
#include "support/strutil.h"

MemState gMem;
MemTestState gMemTest;

void MArenaFault(MAddr /*a*/) { MG_ASSERT("address outside the memory arena"); }

Ptr MHostPtr(MAddr a) { return a == 0 ? nullptr : MBytes(a, 0); }

MAddr MAddrOf(const void* p) {
  uintptr_t u = reinterpret_cast<uintptr_t>(p);
  if (p == nullptr || gMem.hostBlock == nullptr || u < gMem.base + gMem.arenaLo ||
      u >= gMem.base + gMem.arenaHi) {
    return 0;
  }
  return static_cast<MAddr>(u - gMem.base);
}

Ptr AZDeref(Handle h) {
  if (!h) return nullptr;
  MAddr v = MRd(h.addr);
  return (v == 0 || (v & 1)) ? nullptr : MBytes(v, 0);
}

ZoneSide* MFindSideAfterFirst(MAddr zone) {
  if (zone == 0) return nullptr;
  for (int32_t i = 1; i < kMaxZones; ++i) {
    if (gMem.sides[i].zone == zone) return &gMem.sides[i];
  }
  return nullptr;
}

void MNoZoneSide() { MG_ASSERT("zone was not set up"); }

int32_t MFreeMasterCount(MAddr zone) { return MZoneSide(zone).freeMasterCount; }

bool MTestAllocFails() {
  if (gMemTest.countSuspended || gMem.compacting) return false;
  ++gMemTest.allocCount;
  return gMemTest.failNth != 0 && gMemTest.allocCount == gMemTest.failNth;
}

// Asks the zone's out-of-memory callback for n bytes; true when it wants a retry.
static bool AskOutOfMemory(MAddr zone, int32_t n) {
  uint32_t token = ZRd(zone, kZOutOfMemoryProc);
  if (token == 0 || token > static_cast<uint32_t>(kMaxZones)) return false;
  OutOfMemoryProc proc = gMem.sides[token - 1].proc;
  return proc != nullptr && proc(n) != 0;
}

static void SetZoneError(MAddr zone) {
  uint16_t e = kMemFullErr;
  std::memcpy(MBytes(zone + kZZoneError, 2), &e, 2);
}

int32_t MInitZone(MAddr zone, int32_t size) {
  if (gMem.freeListBlapping) MBlapFill(MBytes(zone, static_cast<uint32_t>(size)), size);
  ZWr(zone, kZHeaderSize, kZoneHeaderSize);
  ZWr(zone, kZFirstFree, zone + kZoneHeaderSize);
  ZWr(zone, kZSignature, MakeOSType("BRUC"));
  ZWr(zone, kZMasterBlocks, 0);
  ZWr(zone, kZFreeMasters, 0);
  ZWr(zone, kZZoneSize, static_cast<uint32_t>(size));
  ZWr(zone, kZOutOfMemoryProc, 0);
  ZWr(zone, kZBlockCount, 0);
  ZWr(zone, kZMasterBlockCount, 0);
  MWr(zone + kZoneHeaderSize + kFSize, static_cast<uint32_t>(size) - kZoneHeaderSize);
  MWr(zone + kZoneHeaderSize + kFNext, 0);

  // The record beside the zone: a zone laid again over the same place keeps its slot.
  ZoneSide* side = nullptr;
  for (ZoneSide& s : gMem.sides) {
    if (s.zone == zone) side = &s;
  }
  for (ZoneSide& s : gMem.sides) {
    if (side == nullptr && s.zone == 0) side = &s;
  }
  if (side == nullptr) MG_ASSERT("too many zones");
  side->zone = zone;
  side->freeMasterCount = 0;
  side->proc = nullptr;
  MIndexZone(*side, zone + kZoneHeaderSize, static_cast<uint32_t>(size) - kZoneHeaderSize);
  return kNoErr;
}

// Stores the zone's callback in its side record and its token in the header.
void MSetOutOfMemoryProc(MAddr zone, OutOfMemoryProc proc) {
  ZoneSide& side = MZoneSide(zone);
  side.proc = proc;
  ZWr(zone, kZOutOfMemoryProc, proc ? static_cast<uint32_t>(&side - gMem.sides) + 1 : 0);
}

// Adds d to the zone's blockCount.
static void CountBlocks(MAddr zone, uint32_t d) {
  uint8_t* w = MBytes(zone + kZBlockCount, 4);
  HWr(w, 0, HRd(w, 0) + d);
}

MAddr MFindRoom(MAddr zone, int32_t n) {
  uint32_t raw = RawSizeFor(n);
  MAddr prev;
  MAddr f = MFreeFirstFit(zone, raw, &prev);
  if (f == 0) return 0;
  uint8_t* fp = MBytes(f, 8);  // both words of F are read, and its first written
  uint32_t size = HRd(fp, kFSize);
  MAddr next = HRd(fp, kFNext);
  if (size - raw >= 16) {
    // The new block takes the low bytes; the remainder keeps F's place in the list.
    uint8_t* rest = MBytes(f + raw, 8);
    HWr(rest, kFSize, size - raw);
    HWr(rest, kFNext, next);
    MWr(prev + kFNext, f + raw);
    MFreeChanged(zone, f, f + raw, size - raw);
  } else {
    MWr(prev + kFNext, next);
    MFreeRemoved(zone, f);
  }
  HWr(fp, kBSizeWord, SizeWordFor(n));
  CountBlocks(zone, 1);
  return f;
}

MAddr MNewPtrCore(MAddr zone, int32_t n, bool counted, bool forceFail) {
  if (n < 0) return 0;
  bool fail = forceFail || (counted && MTestAllocFails());
  for (;;) {
    if (MemCheckIfOn(zone) != 0) return 0;
    MAddr b = fail ? 0 : MFindRoom(zone, n);
    fail = false;
    if (b != 0) {
      MWr(b + kBFlagsWord, kBlockIsPtr);
      MWr(b + kBBackLink, 0);
      return b + kBlockHeaderSize;
    }
    if (AskOutOfMemory(zone, n)) continue;
    MsgPrintf("Memory full!");
    SetZoneError(zone);
    return 0;
  }
}

MAddr MNewPtr(MAddr zone, int32_t n) { return MNewPtrCore(zone, n, true, false); }

// Puts master pointer m at the front of the zone's free chain.
static void PushFreeMaster(MAddr zone, MAddr m) {
  uint8_t* head = MBytes(zone + kZFreeMasters, 4);
  MWr(m, HRd(head, 0) | 1);
  HWr(head, 0, m);
  MZoneSide(zone).freeMasterCount += 1;
}

// MNewMasterPointer, inline in MNewHandle.
[[gnu::always_inline]] static inline MAddr NewMasterPointer(MAddr zone) {
  for (;;) {
    if (MCheckFreeMastersIfOn(zone) != 0) return 0;
    uint8_t* head = MBytes(zone + kZFreeMasters, 4);
    MAddr m = HRd(head, 0);
    if (m != 0) {
      uint8_t* mp = MBytes(m, 4);
      HWr(head, 0, HRd(mp, 0) & ~uint32_t{1});
      MZoneSide(zone).freeMasterCount -= 1;
      HWr(mp, 0, 0);
      if (MCheckFreeMastersIfOn(zone) != 0) return 0;
      return m;
    }
    if (MNewMasterBlock(zone) != kNoErr) return 0;
  }
}

Handle MNewHandle(MAddr zone, int32_t n) {
  if (n < 0) return Handle();
  bool fail = MTestAllocFails();
  for (;;) {
    if (MemCheckIfOn(zone) != 0) return Handle();
    MAddr m = NewMasterPointer(zone);
    if (m != 0) {
      MAddr b = fail ? 0 : MFindRoom(zone, n);
      if (b != 0) {
        uint8_t* words = MBytes(b + kBFlagsWord, 8);  // flags and back link
        HWr(words, 0, 0);
        HWr(words, 4, m);
        MWr(m, b + kBlockHeaderSize);
        return Handle(m);
      }
      // Give the master pointer back, so that failures do not drain the chain.
      PushFreeMaster(zone, m);
    }
    fail = false;
    if (AskOutOfMemory(zone, n)) continue;
    SetZoneError(zone);
    return Handle();
  }
}

MAddr MNewMasterPointer(MAddr zone) { return NewMasterPointer(zone); }

int32_t MNewMasterBlock(MAddr zone) {
  for (;;) {
    MAddr p = MNewPtr(zone, kMasterBlockSize);
    if (p == 0) {
      if (AskOutOfMemory(zone, kMasterBlockSize)) continue;
      return kMemFullErr;
    }
    // Chain the 64 new master pointers in address order in front of the old chain.
    MAddr first = p + 4;
    for (int32_t i = 0; i < kMastersPerBlock - 1; ++i) {
      MWr(first + 4 * i, (first + 4 * (i + 1)) | 1);
    }
    MWr(first + 4 * (kMastersPerBlock - 1), ZRd(zone, kZFreeMasters) | 1);
    MWr(p, ZRd(zone, kZMasterBlocks));
    ZWr(zone, kZMasterBlocks, p);
    ZWr(zone, kZFreeMasters, first);
    MZoneSide(zone).freeMasterCount += kMastersPerBlock;
    ZWr(zone, kZMasterBlockCount, ZRd(zone, kZMasterBlockCount) + 1);
    MMasterAdded(zone, p);
    return kNoErr;
  }
}

int32_t MIsInZone(MAddr zone, MAddr a) {
  if (zone == 0) return 0;
  return (a >= zone + kZoneHeaderSize && a < ZoneEnd(zone)) ? 1 : 0;
}

// The data address that h holds when it is a handle of the zone, else 0.
static MAddr HandleData(MAddr zone, Handle h) {
  if (zone == 0) return 0;
  MAddr mb = MMasterBlockOf(zone, h.addr);
  // Only the master-pointer words themselves are handles.
  if (mb == 0 || (h.addr - mb) % 4 != 0) return 0;
  MAddr v = MRd(h.addr);
  return (v != 0 && (v & 1) == 0) ? v : 0;
}

int32_t MIsHandle(MAddr zone, Handle h) { return HandleData(zone, h) != 0 ? 1 : 0; }

// MFreePtr after its heap check.
static int32_t FreeBlock(MAddr zone, MAddr p) {
  // The zone's bounds, as MIsInZone takes them.
  MAddr lo = zone + kZoneHeaderSize;
  if (zone == 0 || p < lo || p >= ZoneEnd(zone) || p < lo + kBlockHeaderSize) {
    return kBadHandleErr;
  }
  MAddr b = p - kBlockHeaderSize;
  MAddr prev, next;
  MFreeAround(zone, b, &prev, &next);
  // A block that is itself on the free list was freed already: linking it again
  // would make the list a cycle.
  if (prev == b) return kBadHandleErr;
  uint8_t* bp = MBytes(b, 4);
  uint32_t raw = HRd(bp, kBSizeWord) & ~uint32_t{15};
  CountBlocks(zone, ~uint32_t{0});
  uint8_t* pp = nullptr;  // prev's size word, when prev is a free block
  uint32_t prevSize = 0;
  if (prev != zone) {
    pp = MBytes(prev, 4);
    prevSize = HRd(pp, kFSize);
  }
  bool prevAdj = pp != nullptr && prev + prevSize == b;
  bool nextAdj = next != 0 && b + raw == next;
  if (prevAdj && nextAdj) {
    uint8_t* np = MBytes(next, 8);
    uint32_t size = prevSize + raw + HRd(np, kFSize);
    HWr(pp, kFSize, size);
    MWr(prev + kFNext, HRd(np, kFNext));
    MFreeRemoved(zone, next);
    MFreeChanged(zone, prev, prev, size);
    MBlapIfOn(b, raw + 8);
  } else if (nextAdj) {
    uint8_t* np = MBytes(next, 8);
    uint32_t size = raw + HRd(np, kFSize);
    MAddr after = HRd(np, kFNext);
    uint8_t* fp = MBytes(b, 8);
    HWr(fp, kFSize, size);
    HWr(fp, kFNext, after);
    MWr(prev + kFNext, b);
    MFreeChanged(zone, next, b, size);
    MBlapIfOn(b + 8, raw);
  } else if (prevAdj) {
    HWr(pp, kFSize, prevSize + raw);
    MFreeChanged(zone, prev, prev, prevSize + raw);
    MBlapIfOn(b, raw);
  } else {
    uint8_t* fp = MBytes(b, 8);
    HWr(fp, kFSize, raw);
    HWr(fp, kFNext, next);
    MWr(prev + kFNext, b);
    MFreeAdded(zone, b, raw);
    MBlapIfOn(b + 8, raw - 8);
  }
  return kNoErr;
}

int32_t MFreePtr(MAddr zone, MAddr p) {
  if (int32_t e = MemCheckIfOn(zone)) return e;
  return FreeBlock(zone, p);
}

int32_t MFreeHandle(MAddr zone, Handle h) {
  // One heap check serves the free of the block too: nothing changes in between.
  if (int32_t e = MemCheckIfOn(zone)) return e;
  MAddr v = HandleData(zone, h);
  if (v == 0) return kBadHandleErr;
  if (int32_t e = FreeBlock(zone, v)) return e;
  PushFreeMaster(zone, h.addr);
  return kNoErr;
}

int32_t MGetHandleSize(MAddr zone, Handle h) {
  if (MemCheckIfOn(zone) != 0) return -1;
  if (!MIsHandle(zone, h)) MG_ERR(kBadHandleErr, nullptr);
  return BlockLogical(MRd(h.addr) - kBlockHeaderSize);
}

// Moves handle h's block b (old raw bytes) down into the free block prev below it, so
// that it ends where b and its following free space ended; next is that following free
// block, or 0 when none was used. after is the free block beyond the space used.
static void MoveDownIntoPrev(MAddr zone, Handle h, MAddr b, uint32_t old, uint32_t newWord,
                             MAddr prev, uint32_t total, MAddr next, MAddr after) {
  if (next != 0) MFreeRemoved(zone, next);
  MAddr dst;
  if (total >= 16) {
    dst = prev + total;
    MWr(prev + kFSize, total);
    MWr(prev + kFNext, after);
    MFreeChanged(zone, prev, prev, total);
  } else {
    dst = prev;
    MWr(MFreeLinkTo(zone, prev) + kFNext, after);
    MFreeRemoved(zone, prev);
  }
  MWr(dst + kBSizeWord, newWord);
  MoveBytes(MBytes(b + 4, old - 4), MBytes(dst + 4, old - 4), static_cast<int32_t>(old - 4));
  MWr(h.addr, dst + kBlockHeaderSize);
}

// Copies handle h's block into a new block found by first fit and frees the old place.
static int32_t CopyToNewBlock(MAddr zone, Handle h, int32_t n, bool forceFail) {
  MAddr p = MNewPtrCore(zone, n, false, forceFail);
  if (p == 0) return kMemFullErr;
  // Read the block again: a callback asked for room may have moved it.
  MAddr b = MRd(h.addr) - kBlockHeaderSize;
  uint32_t old = BlockRaw(b);
  MoveBytes(MBytes(b + 4, old - 4), MBytes(p - kBlockHeaderSize + 4, old - 4),
            static_cast<int32_t>(old - 4));
  MWr(h.addr, p);
  MWr(b + kBFlagsWord, MRd(b + kBFlagsWord) | kBlockIsPtr);
  return MFreePtr(zone, b + kBlockHeaderSize);
}

int32_t MSetHandleSize(MAddr zone, Handle h, int32_t n) {
  if (int32_t e = MemCheckIfOn(zone)) return e;
  if (n < 0) return kBadArgErr;
  MAddr b = MRd(h.addr) - kBlockHeaderSize;
  int64_t old = BlockRaw(b);
  int64_t want = RawSizeFor(n);
  uint32_t newWord = SizeWordFor(n);
  if (want == old) {
    MWr(b + kBSizeWord, newWord);
    return kNoErr;
  }
  bool fail = want > old && MTestAllocFails();

  MAddr prev, next;
  MFreeAround(zone, b, &prev, &next);
  int64_t follow = 0;
  MAddr after = next;
  if (next != 0 && b + old == next) {
    follow = MRd(next + kFSize);
    after = MRd(next + kFNext);
  }
  int64_t room = old + follow - want;
  if (room >= 0 && !fail) {
    MWr(b + kBSizeWord, newWord);
    if (room >= 16) {
      MAddr f = b + static_cast<uint32_t>(want);
      MWr(f + kFSize, static_cast<uint32_t>(room));
      MWr(f + kFNext, after);
      MWr(prev + kFNext, f);
      if (follow != 0) {
        MFreeChanged(zone, next, f, static_cast<uint32_t>(room));
      } else {
        MFreeAdded(zone, f, static_cast<uint32_t>(room));
      }
      if (want < old) MBlapIfOn(f + 8, static_cast<uint32_t>(old - want - (follow ? 0 : 8)));
    } else if (follow != 0) {
      MWr(prev + kFNext, after);
      MFreeRemoved(zone, next);
    }
    return kNoErr;
  }
  if (!fail && prev != zone && prev + MRd(prev + kFSize) == b) {
    int64_t total = MRd(prev + kFSize) + old + follow - want;
    if (total >= 0) {
      MoveDownIntoPrev(zone, h, b, static_cast<uint32_t>(old), newWord, prev,
                       static_cast<uint32_t>(total), follow != 0 ? next : 0, after);
      return kNoErr;
    }
  }
  return CopyToNewBlock(zone, h, n, fail);
}

Handle BRecoverHandle(MAddr zone, MAddr p) {
  if (MemCheckIfOn(zone) != 0) return Handle();
  if (!MIsInZone(zone, p) || p < zone + kZoneHeaderSize + kBlockHeaderSize) return Handle();
  MAddr m = MRd(p - kBlockHeaderSize + kBBackLink);
  if (m == 0 || !MIsInZone(zone, m) || MRd(m) != p) {
    MG_ASSERT("Pointer passed to BRecoverHandle not linked to master pointer!");
  }
  return Handle(m);
}

int32_t MMaxFreeBlock(MAddr zone) {
  if (MemCheckIfOn(zone) != 0) return -1;
  return static_cast<int32_t>(static_cast<int64_t>(MFreeLargest(zone)) - kBlockHeaderSize);
}
