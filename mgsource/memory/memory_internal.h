// Internals of the memory manager: record layouts, the manager's state and the word
// access into the arena. Only the memory manager's own files and its tests include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hooks.h"
#include "memory/memindex.h"
#include "memory/memory.h"
#include "support/report.h"

// ---- Record layouts --------------------------------------------------------------------
//
// Every word is 32 bits at a 4-aligned arena address. The structs mirror the records
// for the layout asserts; the code reads and writes the words through MRd/MWr.
//
// ZoneHeader (44 bytes)
//   OFFSET SIZE MEANING
//   0      4    zoneHeaderSize: 44 (the header reads as the free list's head block)
//   4      4    firstFree: lowest free block, or 0
//   8      4    zoneSignature: 'B' 'R' 'U' 'C' in memory order
//   12     4    masterBlocks: the most recent MasterBlock, or 0
//   16     4    freeMasters: first free master pointer, or 0
//   20     4    zoneSize: bytes from the zone's start to its end
//   24     2+2  zoneError (low 16 bits; the high half is never touched)
//   28     4    outOfMemoryProc: token of the zone's callback (0 none)
//   32     4    zoneLock: handed to ZoneHook; never initialised
//   36     4    blockCount: allocated blocks
//   40     4    masterBlockCount
struct ZoneHeader {
  uint32_t zoneHeaderSize, firstFree, zoneSignature, masterBlocks, freeMasters, zoneSize;
  uint32_t zoneError, outOfMemoryProc, zoneLock, blockCount, masterBlockCount;
};
inline constexpr MAddr kZHeaderSize = 0, kZFirstFree = 4, kZSignature = 8, kZMasterBlocks = 12,
                       kZFreeMasters = 16, kZZoneSize = 20, kZZoneError = 24,
                       kZOutOfMemoryProc = 28, kZZoneLock = 32, kZBlockCount = 36,
                       kZMasterBlockCount = 40;
inline constexpr uint32_t kZoneHeaderSize = 44;
static_assert(sizeof(ZoneHeader) == kZoneHeaderSize);
static_assert(offsetof(ZoneHeader, firstFree) == kZFirstFree);
static_assert(offsetof(ZoneHeader, freeMasters) == kZFreeMasters);
static_assert(offsetof(ZoneHeader, zoneError) == kZZoneError);
static_assert(offsetof(ZoneHeader, zoneLock) == kZZoneLock);
static_assert(offsetof(ZoneHeader, masterBlockCount) == kZMasterBlockCount);

// BlockHeader (12 bytes), then the data
//   0  4  sizeWord: raw size (multiple of 16, >= 16) in bits 4-31, slack in bits 0-3
//   4  4  flagsWord: bit 0 blockLocked, bit 1 blockIsPtr
//   8  4  backLink: the master pointer of a handle's block, 0 for a Ptr
struct BlockHeader {
  uint32_t sizeWord, flagsWord, backLink;
};
inline constexpr MAddr kBSizeWord = 0, kBFlagsWord = 4, kBBackLink = 8;
inline constexpr uint32_t kBlockHeaderSize = 12;
static_assert(sizeof(BlockHeader) == kBlockHeaderSize);
static_assert(offsetof(BlockHeader, backLink) == kBBackLink);
inline constexpr uint32_t kBlockLocked = 1, kBlockIsPtr = 2;

// FreeBlock: 0 size (multiple of 16, >= 16), 4 next free block above it or 0.
struct FreeBlock {
  uint32_t size, next;
};
inline constexpr MAddr kFSize = 0, kFNext = 4;
static_assert(sizeof(FreeBlock) == 8);

// MasterBlock: the data of a fixed block of 260 bytes: 0 link to the MasterBlock made
// before it (0 for the first), 4 the 64 master-pointer words.
struct MasterBlock {
  uint32_t link;
  uint32_t masters[64];
};
inline constexpr int32_t kMastersPerBlock = 64;
inline constexpr int32_t kMasterBlockSize = 260;
static_assert(sizeof(MasterBlock) == kMasterBlockSize);

// ShadowTable handle: 0 capacity, 4 handles outstanding, 8 pointers outstanding,
// 12 allocation counter, then capacity ShadowEntry records of 16 bytes.
struct ShadowEntry {
  uint32_t pc, kind, address, number;
};
static_assert(sizeof(ShadowEntry) == 16);
inline constexpr int32_t kShadowHeaderSize = 16;
inline constexpr int32_t kShadowFirstCapacity = 1000;
inline constexpr int32_t kShadowGrowth = 200;

inline constexpr int32_t kMaxZones = 16;
inline constexpr int32_t kSelectorCount = 8192;

// What the manager keeps beside a zone: its free master count, its callback (the zone
// header's outOfMemoryProc word holds the 1-based index of this record) and the indexes
// of its free blocks and master blocks.
struct ZoneSide {
  MAddr zone = 0;
  int32_t freeMasterCount = 0;
  OutOfMemoryProc proc = nullptr;
  bool indexed = false;     // false: lookups walk the zone's own list and chain, always
  bool indexBuilt = false;  // the free index holds the list now (else it is empty)
  int32_t freeCount = 0;    // blocks on the free list (kept while indexed)
  MAddr firstBlock = 0;     // the zone's first block and its possible block starts
  uint32_t blockSlots = 0;
  FreeIndex free;
  // The lengths of the list for which the built index keeps its form.
  int32_t formFrom = INT32_MIN;
  int32_t formTo = INT32_MAX;
  MasterIndex masters;
};

// The memory manager's state, one instance for the program.
struct MemState {
  uintptr_t base = 0;  // host address of MAddr 0 (16-aligned)
  void* hostBlock = nullptr;
  MAddr arenaLo = 0;  // the host block is [arenaLo, arenaHi)
  MAddr arenaHi = 0;
  MAddr arenaSpan = 0;  // arenaHi - arenaLo, for the one compare of MBytes
  MAddr appZone = 0;
  MAddr dsZone = 0;
  int16_t heapCheckEnabled = 0;
  int32_t freeListBlapping = 0;
  Handle shadowTable;
  int32_t totalMemSize = 0;
  int32_t dataMemSize = 0;
  int32_t memCheckRunning = 0;
  int32_t compacting = 0;  // compaction's own moves are no allocations of a caller
  ZoneSide sides[kMaxZones] = {};
};
extern MemState gMem;

// Test switches (memtest.h sets them); they outlive a teardown only where noted there.
struct MemTestState {
  void* (*hostAlloc)(int32_t size) = nullptr;  // nullptr: the default allocator
  void (*hostRelease)(void* p) = nullptr;
  int32_t refuseAbove = 0;     // default allocator refuses sizes above this (0: off)
  int32_t forceBlapping = 0;   // free-list filling on at the next MInitMemory
  int32_t failNth = 0;         // fail the failNth counted allocation (0: off)
  int32_t allocCount = 0;      // counted allocations since the switch was set
  int32_t countSuspended = 0;  // MInitMemory's own allocations are not counted
  int32_t linearWalk = 0;      // zones set up from now on keep no index
  int32_t indexAlways = 0;     // the free index is built however short the list
  int32_t indexForm = 0;       // 1: free indexes are kept as runs, 2: as the tree, 0: by length
};
extern MemTestState gMemTest;

// ---- Word access -----------------------------------------------------------------------

// Ends the program on an access outside the arena: only a corrupt record can lead there.
[[noreturn]] void MArenaFault(MAddr a);

// Host pointer of count bytes at a, all inside the arena. One compare: an address below
// arenaLo wraps to an offset above any span, and the sum cannot wrap in 64 bits.
inline uint8_t* MBytes(MAddr a, uint32_t count) {
  if (uint64_t{a - gMem.arenaLo} + count > gMem.arenaSpan) MArenaFault(a);
  return reinterpret_cast<uint8_t*>(gMem.base + a);
}
// Words at byte offset off of a host pointer from MBytes, for several words of one record
// checked at once.
inline uint32_t HRd(const uint8_t* p, uint32_t off) {
  uint32_t v;
  std::memcpy(&v, p + off, 4);
  return v;
}
inline void HWr(uint8_t* p, uint32_t off, uint32_t v) { std::memcpy(p + off, &v, 4); }
inline uint32_t MRd(MAddr a) {
  uint32_t v;
  std::memcpy(&v, MBytes(a, 4), 4);
  return v;
}
inline void MWr(MAddr a, uint32_t v) { std::memcpy(MBytes(a, 4), &v, 4); }

// Zone header words.
inline uint32_t ZRd(MAddr zone, MAddr field) { return MRd(zone + field); }
inline void ZWr(MAddr zone, MAddr field, uint32_t v) { MWr(zone + field, v); }
inline MAddr ZoneEnd(MAddr zone) { return zone + ZRd(zone, kZZoneSize); }

// Block sizes: a request of n bytes takes raw = (n + 27) & ~15 and slack = raw - n - 12.
inline uint32_t RawSizeFor(int32_t n) {
  return static_cast<uint32_t>((static_cast<int64_t>(n) + 27) & ~int64_t{15});
}
inline uint32_t SizeWordFor(int32_t n) {
  uint32_t raw = RawSizeFor(n);
  return raw | (raw - static_cast<uint32_t>(n) - kBlockHeaderSize);
}
inline uint32_t BlockRaw(MAddr b) { return MRd(b + kBSizeWord) & ~uint32_t{15}; }
inline int32_t BlockLogical(MAddr b) {
  uint32_t w = MRd(b + kBSizeWord);
  return static_cast<int32_t>((w & ~uint32_t{15}) - (w & 15) - kBlockHeaderSize);
}

// ---- Shared internals ------------------------------------------------------------------

// MemCheck without listing or statistics, as the zone-level operations run it first:
// outside an explicit check it answers 0 at once.
inline int32_t MemCheckIfOn(MAddr zone) {
  return gMem.heapCheckEnabled == 0 || gMem.memCheckRunning ? kNoErr : MemCheck(zone, 0, nullptr);
}
// MCheckFreeMasters, answering 0 at once outside an explicit check.
inline int32_t MCheckFreeMastersIfOn(MAddr zone) {
  return gMem.heapCheckEnabled == 0 ? kNoErr : MCheckFreeMasters(zone);
}

// The first record beside zone set up by MInitZone, or nullptr. The application zone's
// record comes first, so the common case costs one compare.
ZoneSide* MFindSideAfterFirst(MAddr zone);
inline ZoneSide* MFindSide(MAddr zone) {
  ZoneSide& first = gMem.sides[0];
  return first.zone == zone && zone != 0 ? &first : MFindSideAfterFirst(zone);
}
// Ends the program: an operation on a zone that MInitZone did not set up.
[[noreturn]] void MNoZoneSide();
// The record beside a zone set up by MInitZone; ends the program for any other zone.
inline ZoneSide& MZoneSide(MAddr zone) {
  ZoneSide* s = MFindSide(zone);
  if (s == nullptr) MNoZoneSide();
  return *s;
}
// Fills count bytes at a with 0xFF when free-list filling is on.
inline void MBlapIfOn(MAddr a, uint32_t count) {
  if (gMem.freeListBlapping && count > 0) MBlapFill(MBytes(a, count), static_cast<int32_t>(count));
}
// First fit of a block for n bytes: answers the block (header) address with its sizeWord
// written and blockCount counted, or 0.
MAddr MFindRoom(MAddr zone, int32_t n);
// MNewPtr with its retries; counted says whether the fault switch may fail it, and
// forceFail makes the first search find no room.
MAddr MNewPtrCore(MAddr zone, int32_t n, bool counted, bool forceFail);
// Counts one allocation for the fault switch; true when this one is to fail.
bool MTestAllocFails();
// Stores a zone's out-of-memory callback (nullptr: none) beside the zone.
void MSetOutOfMemoryProc(MAddr zone, OutOfMemoryProc proc);

// ---- The free list and the master blocks (memindex.cpp) ---------------------------------
//
// The zone-level operations find free blocks and master blocks through these and report
// every change they make to the zone's free list, so that the index beside the zone
// follows. A zone without an index answers by walking its list, as the index must.

// true when the zone's free index is built now (else its lookups walk).
bool MZoneIndexed(MAddr zone);
// Sets up the indexes of a new zone whose only free block is first (size bytes).
void MIndexZone(ZoneSide& side, MAddr first, uint32_t size);
// A short free list is walked faster than any index is kept: the index is built when
// the list grows past kIndexAbove blocks and put away when it shrinks below kWalkBelow
// (the gap keeps a zone near one bound from building it again and again). Built, it is
// kept as runs up to kTreeAbove blocks and as the tree above, back to runs below
// kRunsBelow.
inline constexpr int32_t kIndexAbove = 32;
inline constexpr int32_t kWalkBelow = 12;
inline constexpr int32_t kTreeAbove = 1024;
inline constexpr int32_t kRunsBelow = 768;

// Whether the free list's length has passed a bound, so that the index is to be built,
// put away or given its other form now.
inline bool MIndexUnsettled(const ZoneSide& s) {
  bool build = s.freeCount > kIndexAbove || gMemTest.indexAlways;
  if (build != s.indexBuilt) return build || s.freeCount < kWalkBelow;
  return s.indexBuilt && (s.freeCount > s.formTo || s.freeCount < s.formFrom);
}
// The zone's side record when its index is built now (without settling it); else nullptr.
inline ZoneSide* MBuiltIndex(MAddr zone) {
  ZoneSide* s = MFindSide(zone);
  return s != nullptr && s->indexed && s->indexBuilt ? s : nullptr;
}
// The zone's side record when its index is built and stays so at this length of the
// list, so that a lookup may ask it at once; else nullptr.
inline ZoneSide* MReadyIndex(MAddr zone) {
  ZoneSide* s = MBuiltIndex(zone);
  return s != nullptr && !MIndexUnsettled(*s) ? s : nullptr;
}
// The zone goes on without its index, which cannot follow it (no host memory for it, or
// a zone written behind the manager's back): the walk answers the same.
void MDropIndex(ZoneSide& s);

// The lowest free block of at least raw bytes, or 0; *prev is the block (or the header)
// whose link points at it. The inline part asks a ready index; the rest settles the
// index first or walks the list.
MAddr MFreeFirstFitRest(MAddr zone, uint32_t raw, MAddr* prev);
// First fit through the zone's built index: true with *f and *prev set, else false with
// the index dropped (the zone's sizes no longer agree with it).
inline bool MIndexFirstFit(ZoneSide& s, MAddr zone, uint32_t raw, MAddr* prev, MAddr* f) {
  MAddr below;
  bool found;
  *f = s.free.FirstFit(raw, &below, &found);
  if (!found) {
    MDropIndex(s);
    return false;
  }
  *prev = below != 0 ? below : zone;
  return true;
}
inline MAddr MFreeFirstFit(MAddr zone, uint32_t raw, MAddr* prev) {
  MAddr hit;
  if (ZoneSide* s = MReadyIndex(zone); s != nullptr && MIndexFirstFit(*s, zone, raw, prev, &hit)) {
    return hit;
  }
  // The index is to be built or put away first, or the list is walked.
  return MFreeFirstFitRest(zone, raw, prev);
}
// The last free block at or below b (*prev, the header when none) and the first above b
// (*next, 0 when none). As MFreeFirstFit, in two parts.
void MFreeAroundRest(MAddr zone, MAddr b, MAddr* prev, MAddr* next);
inline void MFreeAround(MAddr zone, MAddr b, MAddr* prev, MAddr* next) {
  if (ZoneSide* s = MReadyIndex(zone)) {
    MAddr lo;
    s->free.Around(b, &lo, next);
    *prev = lo != 0 ? lo : zone;
    return;
  }
  MFreeAroundRest(zone, b, prev, next);
}
// The free block (or the header) whose link points at free block f.
MAddr MFreeLinkTo(MAddr zone, MAddr f);
// The highest free block at or below a, or 0.
MAddr MFreeAtOrBelow(MAddr zone, MAddr a);
// The largest free block's size (0 when none).
uint32_t MFreeLargest(MAddr zone);
// A free block was written at a; the free block at a left the list; the free block at a
// now lies at to with the given size, in the same place of the list. A change the index
// cannot follow drops it.
inline void MFreeAdded(MAddr zone, MAddr a, uint32_t size) {
  ZoneSide* s = MFindSide(zone);
  if (s == nullptr || !s->indexed) return;
  ++s->freeCount;
  if (s->indexBuilt && !s->free.Insert(a, size)) MDropIndex(*s);
}
inline void MFreeRemoved(MAddr zone, MAddr a) {
  ZoneSide* s = MFindSide(zone);
  if (s == nullptr || !s->indexed) return;
  --s->freeCount;
  if (s->indexBuilt && !s->free.Erase(a)) MDropIndex(*s);
}
inline void MFreeChanged(MAddr zone, MAddr a, MAddr to, uint32_t size) {
  ZoneSide* s = MBuiltIndex(zone);
  if (s != nullptr && !s->free.Replace(a, to, size)) MDropIndex(*s);
}
// A master block was made at data address mb.
void MMasterAdded(MAddr zone, MAddr mb);
// The master block whose 64 master-pointer words hold address a, or 0, by a walk of the
// chain from head, at most left blocks long.
MAddr MMasterBlockWalk(MAddr head, uint32_t left, MAddr a);
// The master block whose 64 master-pointer words hold address a, or 0.
inline MAddr MMasterBlockOf(MAddr zone, MAddr a) {
  // The index answers while the header still names its newest block and its count; a
  // header changed behind the manager's back is followed by the walk, as before.
  // Both header words are read, so one check covers the words from the first to the last.
  const uint8_t* hdr = MBytes(zone + kZMasterBlocks, kZMasterBlockCount + 4 - kZMasterBlocks);
  uint32_t left = HRd(hdr, kZMasterBlockCount - kZMasterBlocks);
  MAddr head = HRd(hdr, 0);
  ZoneSide* s = MFindSide(zone);
  if (s == nullptr || !s->indexed || s->masters.newest != head ||
      s->masters.blocks.size() != left) {
    return MMasterBlockWalk(head, left, a);
  }
  const MasterIndex& m = s->masters;
  if (a <= m.origin) return 0;
  // Both candidates are read and one is chosen without a branch: which stretch holds
  // the block follows no pattern. An unsigned a - mb - 1 below the words' span is
  // mb < a <= mb + 256; a byStretch entry of 0 never passes for an a above origin.
  size_t i = (a - 1 - m.origin) / MasterIndex::kStretch;
  size_t n = m.byStretch.size();
  MAddr hi = i < n ? m.byStretch[i] : 0;
  MAddr lo = i > 0 && i - 1 < n ? m.byStretch[i - 1] : 0;
  constexpr uint32_t kSpan = 4 * kMastersPerBlock;
  MAddr found = a - lo - 1 < kSpan && lo != 0 ? lo : 0;
  return a - hi - 1 < kSpan && hi != 0 ? hi : found;
}

// Ends the program: a public operation before MInitMemory.
[[noreturn]] void MNotSetUp();

// Brackets a public operation with ZoneHook calls on the zone's zoneLock word.
class ZoneBracket {
 public:
  explicit ZoneBracket(MAddr zone) {
    if (zone == 0) MNotSetUp();
    lock_ = MBytes(zone + kZZoneLock, 4);
    ZoneHook(static_cast<int32_t>(HRd(lock_, 0)));
  }
  // The lock word passed the arena check on the way in, and the arena does not move
  // while an operation runs.
  ~ZoneBracket() { ZoneHook(static_cast<int32_t>(HRd(lock_, 0))); }
  ZoneBracket(const ZoneBracket&) = delete;
  ZoneBracket& operator=(const ZoneBracket&) = delete;

 private:
  const uint8_t* lock_;
};
