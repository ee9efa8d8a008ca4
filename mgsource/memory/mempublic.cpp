// Memory set-up and the public operations: MInitMemory, the AZ operations on the
// application zone and the DS operations on DSMemZone, and the test switches.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hooks.h"
#include "memory/memory_internal.h"
#include "memory/memtest.h"
#include "support/strutil.h"
#include "support/textfmt.h"

void MNotSetUp() { MG_ASSERT("memory manager not set up"); }

MAddr MAppZone() { return gMem.appZone; }
MAddr MDSZone() { return gMem.dsZone; }

// ---- Set-up --------------------------------------------------------------------------

namespace {

// Asks the host to back [p, p + n) with large pages where it can: the arena of a big
// -m is filled by one read of the whole code image, and 2 MiB pages make that read
// fault a few hundred times instead of thousands. Only advice; refusals are ignored.
void AdviseLargePages(void* p, size_t n) {
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  if (n < 2 * kLarge) return;
  uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
  uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + n) & ~(kLarge - 1);
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

// The default host allocator: 16-aligned, zeroed blocks (so that the words the manager
// never initialises read the same every run); sizes of 0 or less are refused. calloc
// hands out fresh pages without touching them, so a large arena costs only the pages
// that are used; should it ever give a block that is not 16-aligned, the block is
// allocated aligned and cleared instead.
void* DefaultHostAlloc(int32_t size) {
  if (size <= 0) return nullptr;
  if (gMemTest.refuseAbove > 0 && size > gMemTest.refuseAbove) return nullptr;
  size_t n = (static_cast<size_t>(size) + 15) & ~size_t{15};
  void* p = std::calloc(1, n);
  if (p != nullptr && reinterpret_cast<uintptr_t>(p) % 16 != 0) {
    std::free(p);
    p = std::aligned_alloc(16, n);
    if (p != nullptr) std::memset(p, 0, n);
  }
  if (p != nullptr) AdviseLargePages(p, n);
  return p;
}
void DefaultHostRelease(void* p) { std::free(p); }

void* HostAlloc(int32_t size) {
  return gMemTest.hostAlloc ? gMemTest.hostAlloc(size) : DefaultHostAlloc(size);
}

// Asks a preference into *value; any nonzero answer keeps the default.
void AskPref(int32_t kind, const char* key, int32_t* value) {
  uint8_t sKey[256];
  AscStrToSStr(key, sKey);
  int32_t v = *value;
  if (PrefLookup(kind, sKey, &v) == kNoErr) *value = v;
}

// Start and size of a zone laid over the block [b, b + size): the start is 8 more than
// a multiple of 16 (1 to 16 bytes in), the end 12 below the last 16-boundary.
void ZonePlace(MAddr b, int32_t size, MAddr* start, int32_t* zoneSize) {
  uint32_t d = 16 - (b % 16);
  *start = b + (d > 8 ? d - 8 : d + 8);
  MAddr end = ((b + static_cast<uint32_t>(size)) & ~uint32_t{15}) - 12;
  *zoneSize = static_cast<int32_t>(end - *start);
}

// Makes the host block the arena: MAddr 0 is the 16-boundary at or below its start.
void AdoptArena(void* block, int32_t size) {
  uintptr_t u = reinterpret_cast<uintptr_t>(block);
  gMem.hostBlock = block;
  gMem.base = u & ~uintptr_t{15};
  gMem.arenaLo = static_cast<MAddr>(u - gMem.base);
  gMem.arenaHi = gMem.arenaLo + static_cast<uint32_t>(size);
  gMem.arenaSpan = gMem.arenaHi - gMem.arenaLo;
}

// The text engine's %H reaches handles through this: the data and size of a handle of
// either zone, or nullptr when h is no handle of either.
const uint8_t* HandleBytes(Handle h, int32_t* size) {
  MAddr zone = MIsHandle(MAppZone(), h) ? MAppZone() : MIsHandle(MDSZone(), h) ? MDSZone() : 0;
  if (zone == 0) return nullptr;
  *size = MGetHandleSize(zone, h);
  return AZDeref(h);
}

}  // namespace

int32_t MInitMemory(int32_t size) {
  if (size == 0) size = 131072;
  int32_t total = size;
  AskPref(kPrefInt32, "totalMemSize", &total);
  int32_t data = total >> 2;
  AskPref(kPrefInt32, "dataMemSize", &data);

  // Ask for less and less while the host refuses, down to a sixth of the request.
  int32_t step = size / 6;
  void* block = HostAlloc(total);
  while (block == nullptr && step > 0 && total >= step) {
    total -= step;
    block = HostAlloc(total);
  }
  if (block == nullptr) return kMemFullErr;

  gMem.totalMemSize = total;
  gMem.dataMemSize = data;
  AdoptArena(block, total);
  gMem.heapCheckEnabled = 0;
  int32_t blap = 0;
  AskPref(kPrefFlag, "freeListBlapping", &blap);
  gMem.freeListBlapping = blap || gMemTest.forceBlapping;
  if (static_cast<int64_t>(total) - data <= 40000) MG_ASSERT("App heap too small");

  ++gMemTest.countSuspended;
  MAddr app;
  int32_t appSize;
  ZonePlace(gMem.arenaLo, total, &app, &appSize);
  MInitZone(app, appSize);
  gMem.appZone = app;
  MZoneSide(app).freeMasterCount = 0;
  for (int32_t i = 0; i < 30; ++i) AZNewMasterBlock();

  MAddr d = MAddrOf(AZNewPtr(data));
  if (d == 0) MG_ASSERT("App heap too small");
  MAddr ds;
  int32_t dsSize;
  ZonePlace(d, data, &ds, &dsSize);
  MInitZone(ds, dsSize);
  gMem.dsZone = ds;
  MZoneSide(ds).freeMasterCount = 0;
  for (int32_t i = 0; i < 30; ++i) DSNewMasterBlock();
  --gMemTest.countSuspended;

  SetHandleBytesProc(HandleBytes);
  InitHook();
  InitHook();
  return kNoErr;
}

// ---- Test switches -----------------------------------------------------------------------

void MTestTeardown() {
  if (gMem.hostBlock != nullptr) {
    (gMemTest.hostRelease ? gMemTest.hostRelease : DefaultHostRelease)(gMem.hostBlock);
  }
  gMem = MemState();
  gMemTest = MemTestState();
}

void MTestSetHostAllocator(void* (*alloc)(int32_t size), void (*release)(void* p)) {
  gMemTest.hostAlloc = alloc;
  gMemTest.hostRelease = alloc ? release : nullptr;
}

void MTestRefuseHostAbove(int32_t maxSize) { gMemTest.refuseAbove = maxSize; }

void MTestSetFreeListBlapping(int32_t on) { gMemTest.forceBlapping = on; }

void MTestFailNthAlloc(int32_t n) {
  gMemTest.failNth = n;
  gMemTest.allocCount = 0;
}

int32_t MTestAllocCount() { return gMemTest.allocCount; }

int32_t MTestSetHeapCheck(int32_t on) {
  int32_t old = gMem.heapCheckEnabled;
  gMem.heapCheckEnabled = static_cast<int16_t>(on != 0);
  return old;
}

// ---- Shared pieces of the public operations ------------------------------------------------

namespace {

MAddr App() { return gMem.appZone; }
MAddr DS() { return gMem.dsZone; }

// MGERR 3 unless h is a valid handle of the zone.
void RequireHandle(MAddr zone, Handle h) {
  if (!MIsHandle(zone, h)) MG_ERR(kBadHandleErr, nullptr);
}

// Runs fn with heapCheckEnabled set, then puts the old value back.
template <typename F>
int32_t WithHeapCheck(F fn) {
  int16_t old = gMem.heapCheckEnabled;
  gMem.heapCheckEnabled = 1;
  int32_t r = fn();
  gMem.heapCheckEnabled = old;
  return r;
}

void AssertHandleAligned(Handle h) {
  if (!gMem.heapCheckEnabled) return;
  if (h.addr % 4 != 0) MG_ASSERT("Handle's MP not long-aligned");
  if (h && MRd(h.addr) % 4 != 0) MG_ASSERT("Handle's block not long-aligned");
}

void AssertPtrAligned(MAddr p) {
  if (gMem.heapCheckEnabled && p % 4 != 0) MG_ASSERT("Ptr block not long-aligned");
}

// Inside a public operation the zone is set up, so with no shadow table MShadowAlloc
// would do nothing: it is not called.
void ShadowHandle(Handle h) {
  if (h && gMem.shadowTable) MShadowAlloc(0, 1, h.addr);
}

// Where bytes lie inside h's data, their offset there (so that they can be found again
// after h moves), else -1.
int64_t OffsetInHandle(Handle h, const void* bytes) {
  Ptr data = AZDeref(h);
  MAddr b = MAddrOf(bytes);
  MAddr d = MAddrOf(data);
  if (b == 0 || d == 0 || b < d) return -1;
  uint32_t size = static_cast<uint32_t>(BlockLogical(d - kBlockHeaderSize));
  return b - d < size ? static_cast<int64_t>(b - d) : -1;
}

// The zone-level core of AppendBytes on either zone: grows h by n and copies the bytes in
// (bytes may lie inside h itself).
int32_t AppendBytesIn(MAddr zone, const void* bytes, Handle h, int32_t n) {
  int32_t old = MGetHandleSize(zone, h);
  int64_t want = static_cast<int64_t>(old) + n;
  if (want > INT32_MAX) return kMemFullErr;
  int64_t inside = OffsetInHandle(h, bytes);
  if (int32_t e = MSetHandleSize(zone, h, static_cast<int32_t>(want))) return e;
  const void* src = inside >= 0 ? AZDeref(h) + inside : bytes;
  MoveBytes(src, AZDeref(h) + old, n);
  return kNoErr;
}

// The zone-level core of SetHandleBytes: h becomes the n bytes (which may lie inside h).
int32_t SetHandleBytesIn(MAddr zone, const void* bytes, Handle h, int32_t n) {
  int64_t inside = OffsetInHandle(h, bytes);
  if (inside >= 0 && n <= MGetHandleSize(zone, h)) {
    // Shrinking may write a free block over the tail: move the bytes first.
    MoveBytes(bytes, AZDeref(h), n);
    return MSetHandleSize(zone, h, n);
  }
  if (int32_t e = MSetHandleSize(zone, h, n)) return e;
  MoveBytes(inside >= 0 ? AZDeref(h) + inside : bytes, AZDeref(h), n);
  return kNoErr;
}

int32_t DuplicateIn(MAddr zone, Handle* hVar, bool shadow) {
  Handle old = *hVar;
  int32_t size = MGetHandleSize(zone, old);
  Handle h = MNewHandle(zone, size);
  if (!h) return kMemFullErr;
  MoveBytes(AZDeref(old), AZDeref(h), size);
  if (shadow) ShadowHandle(h);
  *hVar = h;
  return kNoErr;
}

int32_t NewHandleFromBytesIn(MAddr zone, const void* bytes, Handle* hVar, int32_t n, bool shadow) {
  Handle h = MNewHandle(zone, n);
  *hVar = h;
  if (!h) return kMemFullErr;
  MoveBytes(bytes, AZDeref(h), n);
  if (shadow) ShadowHandle(h);
  return kNoErr;
}

int32_t FreeHandleBlockIn(MAddr zone, Handle h) {
  MAddr v = MRd(h.addr);
  if (v == 0) return kNoErr;
  int32_t e = MFreePtr(zone, v);
  if (e == kNoErr) MWr(h.addr, 0);
  return e;
}

}  // namespace

// ---- Application zone -----------------------------------------------------------------------

Handle AZNewHandle(int32_t n) {
  ZoneBracket zb(App());
  Handle h = MNewHandle(App(), n);
  AssertHandleAligned(h);
  ShadowHandle(h);
  return h;
}

Handle AZNewHandleClear(int32_t n) {
  ZoneBracket zb(App());
  Handle h = MNewHandle(App(), n);
  AssertHandleAligned(h);
  if (h) ClearBytes(AZDeref(h), n);
  ShadowHandle(h);
  return h;
}

Ptr AZNewPtr(int32_t n) {
  ZoneBracket zb(App());
  MAddr p = MNewPtr(App(), n);
  AssertPtrAligned(p);
  if (p && gMem.shadowTable) MShadowAlloc(0, 0, p);
  return MHostPtr(p);
}

Ptr AZNewPtrClear(int32_t n) {
  ZoneBracket zb(App());
  MAddr p = MNewPtr(App(), n);
  AssertPtrAligned(p);
  if (p) {
    ClearBytes(MHostPtr(p), n);
    if (gMem.shadowTable) MShadowAlloc(0, 0, p);
  }
  return MHostPtr(p);
}

int32_t AZFreeHandle(Handle h) {
  ZoneBracket zb(App());
  if (gMem.shadowTable) MShadowFree(0, 1, h.addr);
  return MFreeHandle(App(), h);
}

int32_t AZFreePtr(Ptr p) {
  ZoneBracket zb(App());
  if (gMem.shadowTable) MShadowFree(0, 0, MAddrOf(p));
  return MFreePtr(App(), MAddrOf(p));
}

int32_t AZGetHandleSize(Handle h) {
  ZoneBracket zb(App());
  return MGetHandleSize(App(), h);
}

int32_t AZSetHandleSize(Handle h, int32_t n) {
  ZoneBracket zb(App());
  if (n < 0) return kBadArgErr;
  RequireHandle(App(), h);
  return MSetHandleSize(App(), h, n);
}

int32_t AZSetHandleSizeClear(Handle h, int32_t n) {
  ZoneBracket zb(App());
  int32_t old = AZGetHandleSize(h);
  if (n == old) return kNoErr;
  int32_t e = AZSetHandleSize(h, n);
  if (e == kNoErr && n > old) ClearBytes(AZDeref(h) + old, n - old);
  return e;
}

int32_t AZDuplicateHandle(Handle* hVar) {
  ZoneBracket zb(App());
  RequireHandle(App(), *hVar);
  return DuplicateIn(App(), hVar, true);
}

int32_t AZAppendHandle(Handle src, Handle dst) {
  ZoneBracket zb(App());
  RequireHandle(App(), src);
  RequireHandle(App(), dst);
  return AZAppendBytes(AZDeref(src), dst, AZGetHandleSize(src));
}

int32_t AZAppendBytes(const void* bytes, Handle h, int32_t n) {
  ZoneBracket zb(App());
  RequireHandle(App(), h);
  return AppendBytesIn(App(), bytes, h, n);
}

int32_t AZNewHandleFromBytes(const void* bytes, Handle* hVar, int32_t n) {
  ZoneBracket zb(App());
  return NewHandleFromBytesIn(App(), bytes, hVar, n, true);
}

int32_t AZSetHandleBytes(const void* bytes, Handle h, int32_t n) {
  ZoneBracket zb(App());
  RequireHandle(App(), h);
  return SetHandleBytesIn(App(), bytes, h, n);
}

int32_t AZReallocHandle(Handle h, int32_t n) {
  ZoneBracket zb(App());
  RequireHandle(App(), h);
  if (!BRecoverHandle(App(), MRd(h.addr))) return kBadArgErr;
  return MSetHandleSize(App(), h, n);
}

int32_t AZFreeHandleBlock(Handle h) {
  ZoneBracket zb(App());
  RequireHandle(App(), h);
  return FreeHandleBlockIn(App(), h);
}

Handle AZRecoverHandle(Ptr p) {
  ZoneBracket zb(App());
  MAddr a = MAddrOf(p);
  if (!MIsInZone(App(), a)) MG_ERR(kBadHandleErr, nullptr);
  return BRecoverHandle(App(), a);
}

int32_t AZNewMasterBlock() {
  ZoneBracket zb(App());
  return MNewMasterBlock(App());
}

int32_t AZCheckHandle(Handle h) {
  ZoneBracket zb(App());
  return MIsHandle(App(), h) ? kNoErr : kBadHandleErr;
}

int32_t AZCheckPtr(const void* p) {
  ZoneBracket zb(App());
  return MIsInZone(App(), MAddrOf(p)) ? kNoErr : kBadHandleErr;
}

int32_t AZMaxFreeBlock() {
  ZoneBracket zb(App());
  return MMaxFreeBlock(App());
}

int32_t AZMemCheck(int32_t listing) {
  ZoneBracket zb(App());
  return WithHeapCheck([&] {
    MemStats stats;
    return MemCheck(App(), listing, listing ? &stats : nullptr);
  });
}

int32_t AZMemStats(MemStats* stats) {
  ZoneBracket zb(App());
  return WithHeapCheck([&] { return MemCheck(App(), 0, stats); });
}

void AZSetOutOfMemoryProc(OutOfMemoryProc proc) {
  ZoneBracket zb(App());
  MSetOutOfMemoryProc(App(), proc);
}

int32_t AZLockHandle(Handle h) {
  ZoneBracket zb(App());
  if (!MIsHandle(App(), h)) return kBadHandleErr;
  MAddr b = MRd(h.addr) - kBlockHeaderSize;
  MWr(b + kBFlagsWord, MRd(b + kBFlagsWord) | kBlockLocked);
  return kNoErr;
}

int32_t AZUnlockHandle(Handle h) {
  ZoneBracket zb(App());
  if (!MIsHandle(App(), h)) return kBadHandleErr;
  MAddr b = MRd(h.addr) - kBlockHeaderSize;
  MWr(b + kBFlagsWord, MRd(b + kBFlagsWord) & ~kBlockLocked);
  return kNoErr;
}

uint32_t AZGetHandleFlags(Handle h) {
  ZoneBracket zb(App());
  RequireHandle(App(), h);
  return MRd(MRd(h.addr) - kBlockHeaderSize + kBFlagsWord);
}

void AZSetHandleFlags(Handle h, uint32_t flags) {
  ZoneBracket zb(App());
  RequireHandle(App(), h);
  MWr(MRd(h.addr) - kBlockHeaderSize + kBFlagsWord, flags);
}

void AZReservedHandleOp1(Handle h) {
  ZoneBracket zb(App());
  RequireHandle(App(), h);
}

void AZReservedHandleOp2(Handle h) {
  ZoneBracket zb(App());
  RequireHandle(App(), h);
}

// ---- DSMemZone ---------------------------------------------------------------------------------

Handle DSNewHandle(int32_t n) {
  ZoneBracket zb(DS());
  return MNewHandle(DS(), n);
}

Handle DSNewHandleClear(int32_t n) {
  ZoneBracket zb(DS());
  Handle h = MNewHandle(DS(), n);
  if (h) ClearBytes(AZDeref(h), n);
  return h;
}

Ptr DSNewPtr(int32_t n) {
  ZoneBracket zb(DS());
  return MHostPtr(MNewPtr(DS(), n));
}

Ptr DSNewPtrClear(int32_t n) {
  ZoneBracket zb(DS());
  Ptr p = MHostPtr(MNewPtr(DS(), n));
  if (p) ClearBytes(p, n);
  return p;
}

int32_t DSFreeHandle(Handle h) {
  ZoneBracket zb(DS());
  return MFreeHandle(DS(), h);
}

int32_t DSFreePtr(Ptr p) {
  ZoneBracket zb(DS());
  return MFreePtr(DS(), MAddrOf(p));
}

int32_t DSGetHandleSize(Handle h) {
  ZoneBracket zb(DS());
  return MGetHandleSize(DS(), h);
}

int32_t DSSetHandleSize(Handle h, int32_t n) {
  ZoneBracket zb(DS());
  return MSetHandleSize(DS(), h, n);
}

int32_t DSSetHandleSizeClear(Handle h, int32_t n) {
  ZoneBracket zb(DS());
  int32_t old = DSGetHandleSize(h);
  if (n == old) return kNoErr;
  int32_t e = DSSetHandleSize(h, n);
  if (e == kNoErr && n > old) ClearBytes(AZDeref(h) + old, n - old);
  return e;
}

int32_t DSDuplicateHandle(Handle* hVar) {
  ZoneBracket zb(DS());
  return DuplicateIn(DS(), hVar, false);
}

int32_t DSAppendHandle(Handle src, Handle dst) {
  ZoneBracket zb(DS());
  return DSAppendBytes(AZDeref(src), dst, DSGetHandleSize(src));
}

int32_t DSAppendBytes(const void* bytes, Handle h, int32_t n) {
  ZoneBracket zb(DS());
  return AppendBytesIn(DS(), bytes, h, n);
}

int32_t DSNewHandleFromBytes(const void* bytes, Handle* hVar, int32_t n) {
  ZoneBracket zb(DS());
  return NewHandleFromBytesIn(DS(), bytes, hVar, n, false);
}

int32_t DSSetHandleBytes(const void* bytes, Handle h, int32_t n) {
  ZoneBracket zb(DS());
  return SetHandleBytesIn(DS(), bytes, h, n);
}

int32_t DSReallocHandle(Handle h, int32_t n) {
  ZoneBracket zb(DS());
  if (!BRecoverHandle(DS(), MRd(h.addr))) return kBadArgErr;
  return MSetHandleSize(DS(), h, n);
}

int32_t DSFreeHandleBlock(Handle h) {
  ZoneBracket zb(DS());
  return FreeHandleBlockIn(DS(), h);
}

Handle DSRecoverHandle(Ptr p) {
  ZoneBracket zb(DS());
  return BRecoverHandle(DS(), MAddrOf(p));
}

int32_t DSNewMasterBlock() {
  ZoneBracket zb(DS());
  return MNewMasterBlock(DS());
}

int32_t DSCheckHandle(Handle h) {
  ZoneBracket zb(DS());
  return MIsHandle(DS(), h) ? kNoErr : kBadHandleErr;
}

int32_t DSCheckPtr(const void* p) {
  ZoneBracket zb(DS());
  return MIsInZone(DS(), MAddrOf(p)) ? kNoErr : kBadHandleErr;
}

int32_t DSMaxFreeBlock() {
  ZoneBracket zb(DS());
  return MMaxFreeBlock(DS());
}

int32_t DSMemCheck(int32_t listing) {
  ZoneBracket zb(DS());
  return WithHeapCheck([&] {
    MemStats stats;
    return MemCheck(DS(), listing, listing ? &stats : nullptr);
  });
}

int32_t DSMemStats(MemStats* stats) {
  ZoneBracket zb(DS());
  return WithHeapCheck([&] { return MemCheck(DS(), 0, stats); });
}

void DSSetOutOfMemoryProc(OutOfMemoryProc proc) {
  ZoneBracket zb(DS());
  MSetOutOfMemoryProc(DS(), proc);
}
